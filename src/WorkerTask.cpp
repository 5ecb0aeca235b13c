#include "WorkerTask.h"

#include <utility>

WorkerTask::WorkerTask(Work work) : shared(std::make_shared<Shared>())
{
    thread = std::thread([shared = shared, work = std::move(work)]() mutable {
        work(shared->stop);
        // What the work holds goes before its end is told.
        work = nullptr;
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->done = true;
        shared->ended.notify_all();
    });
}

WorkerTask::~WorkerTask()
{
    Stop();
    if (thread.joinable())
        thread.join();
}

bool WorkerTask::WaitFor(std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    return shared->ended.wait_for(lock, time, [this] { return shared->done; });
}

bool WorkerTask::Done() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->done;
}

void WorkerTask::Stop()
{
    shared->stop = true;
}
