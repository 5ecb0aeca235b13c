#pragma once

// One worker thread that serves the newest job only, beside the window: the Objects page of a
// panel of millions of objects, or the class picture of a large panel, takes seconds to make,
// which the window must not wait for. A job that has not started when a newer one comes is
// dropped, and a running one is told to stop at its next look, so that only the newest is
// finished and handed over. Nothing a job throws leaves the thread: its failure is handed over in
// words (WorkerTask::RunGuarded).
//
// A job may read what the submitting thread holds (a panel's objects) as long as that thread
// changes it only after Abandon, which returns once no job reads it any more.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <wx/string.h>

#include "WorkerTask.h"

template <typename Job, typename Result>
class NewestJobWorker
{
public:
    // What a job that was not told to stop hands over: the job as its making left it, and its
    // result, or what failed in words (failure not empty, the result then a default one).
    struct Delivery
    {
        Job job;
        Result result{};
        wxString failure;
    };
    // Makes a job's result on the worker; it may take what it needs out of the job. stop says
    // whether the job is to give up (what it makes is then thrown away): it should be asked every
    // few milliseconds.
    using Make = std::function<Result(Job& job, const std::function<bool()>& stop)>;

    // what names the work in a failure's message ("show the objects page"); delivered runs on the
    // worker whenever a delivery is ready to be taken (to wake the thread that takes it).
    NewestJobWorker(const wxString& what, Make make, std::function<void()> delivered)
        : what(what.Clone()), make(std::move(make)), delivered(std::move(delivered)), thread([this] { Run(); })
    {
    }
    // Abandons the job and ends the thread.
    ~NewestJobWorker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            next.reset();
        }
        wake.notify_all();
        thread.join();
    }
    NewestJobWorker(const NewestJobWorker&) = delete;
    NewestJobWorker& operator=(const NewestJobWorker&) = delete;

    void Submit(Job job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            next = std::move(job);
        }
        wake.notify_all();
    }
    // Drops the waiting job, stops the running one and drops what was not taken; returns once the
    // running one has ended, so that what it read may be changed.
    void Abandon()
    {
        std::unique_lock<std::mutex> lock(mutex);
        next.reset();
        if (running)
        {
            stopRunning = true;
            ended.wait(lock, [this] { return !running; });
        }
        ready.reset();
    }
    // A job is running or waiting.
    bool Busy() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return running || next.has_value();
    }
    // The newest delivery not taken yet, if any; any thread.
    std::optional<Delivery> TakeDelivered()
    {
        std::optional<Delivery> taken;
        std::lock_guard<std::mutex> lock(mutex);
        taken.swap(ready);
        return taken;
    }

private:
    bool Told() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping || stopRunning || next.has_value();
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (true)
        {
            wake.wait(lock, [this] { return stopping || next.has_value(); });
            if (stopping)
                return;
            std::optional<Delivery> delivery(Delivery{std::move(*next), Result{}, wxString()});
            next.reset();
            running = true;
            stopRunning = false;
            lock.unlock();
            const std::function<bool()> stop = [this] { return Told(); };
            delivery->failure =
                WorkerTask::RunGuarded([&] { delivery->result = make(delivery->job, stop); }, what);
            if (Told())
                delivery.reset();
            lock.lock();
            const bool deliver = delivery.has_value();
            if (deliver)
                ready = std::move(delivery);
            lock.unlock();
            // Nothing that goes wrong here may end the thread, which the window waits for.
            if (deliver && delivered)
                try
                {
                    delivered();
                }
                catch (...)
                {
                }
            delivery.reset();
            lock.lock();
            running = false;
            stopRunning = false;
            ended.notify_all();
        }
    }

    wxString what;
    Make make;
    std::function<void()> delivered;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::optional<Job> next;
    std::optional<Delivery> ready;
    bool running = false;
    bool stopRunning = false;
    bool stopping = false;
    std::thread thread;
};
