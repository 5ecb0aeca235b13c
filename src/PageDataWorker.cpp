/*
 * Runs jobs one at a time on a thread of its own, with a single slot for the job that waits:
 * Submit fills it and replaces a job not yet started, whose callbacks are then not called. Run
 * empties the slot and works without the lock, while Abandon and the destructor empty it and wait
 * for the running job to end.
 */
#include "PageDataWorker.h"

#include "WorkerTask.h"

PageDataWorker::PageDataWorker(const wxString& what) : what(what.Clone()), thread([this] { Run(); }) {}

PageDataWorker::~PageDataWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        next.reset();
    }
    wake.notify_all();
    thread.join();
}

void PageDataWorker::Submit(Work work, Done done)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        next = Job{std::move(work), std::move(done)};
    }
    wake.notify_all();
}

void PageDataWorker::Abandon()
{
    std::unique_lock<std::mutex> lock(mutex);
    next.reset();
    if (!running)
        return;
    stopRunning = true;
    ended.wait(lock, [this] { return !running; });
}

bool PageDataWorker::Busy() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return running || next.has_value();
}

bool PageDataWorker::Told() const
{
    // A waiting job counts as a stop too, so a running job gives way to a newer one.
    std::lock_guard<std::mutex> lock(mutex);
    return stopping || stopRunning || next.has_value();
}

void PageDataWorker::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true)
    {
        wake.wait(lock, [this] { return stopping || next.has_value(); });
        if (stopping)
            return;
        Job job = std::move(*next);
        next.reset();
        running = true;
        stopRunning = false;
        lock.unlock();
        const std::function<bool()> stop = [this] { return Told(); };
        const wxString failure = WorkerTask::RunGuarded([&] { job.work(stop); }, what);
        const bool stopped = failure.empty() && Told();
        // Nothing that goes wrong here may end the thread, which the window waits for.
        if (job.done)
            WorkerTask::RunGuarded([&] { job.done(failure, stopped); }, what);
        // Destroys what the callbacks captured before Abandon is woken.
        job = Job();
        lock.lock();
        running = false;
        stopRunning = false;
        ended.notify_all();
    }
}
