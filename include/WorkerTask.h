#pragma once

// Work that runs on a thread of its own while the thread that started it goes on (the window's,
// which keeps handling its events). The work owns what it reads and writes (copies, shared
// pointers): a task given up on may outlive the one who started it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class WorkerTask
{
public:
    // The work is told through the flag when it is no longer wanted, and may then end early.
    using Work = std::function<void(const std::atomic<bool>& stop)>;

    // Starts the work at once.
    explicit WorkerTask(Work work);
    // Asks the work to stop and waits for its end.
    ~WorkerTask();
    WorkerTask(const WorkerTask&) = delete;
    WorkerTask& operator=(const WorkerTask&) = delete;

    // Waits at most the given time for the work's end; true once it has ended.
    bool WaitFor(std::chrono::milliseconds time);
    bool Done() const;
    // Tells the work that it is no longer wanted.
    void Stop();

private:
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::atomic<bool> stop{false};
    };
    std::shared_ptr<Shared> shared;
    std::thread thread;
};
