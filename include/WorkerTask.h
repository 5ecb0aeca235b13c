#pragma once

// Work that runs on a thread of its own while the thread that started it goes on (the window's,
// which keeps handling its events). Nothing the work throws leaves its thread: a failure ends the
// work and is kept as a sentence naming what failed, for the one who waits for it. The task's end
// waits for the work's end, so the work may use what its owner holds. How the work is told to stop
// is its owner's (the runner's one flag per run).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <wx/string.h>

class WorkerTask
{
public:
    using Work = std::function<void()>;

    // Starts the work at once; what names it in a failure's message ("analyse this panel").
    WorkerTask(Work work, const wxString& what);
    // Waits for the work's end.
    ~WorkerTask();
    WorkerTask(const WorkerTask&) = delete;
    WorkerTask& operator=(const WorkerTask&) = delete;

    // Waits at most the given time for the work's end; true once it has ended.
    bool WaitFor(std::chrono::milliseconds time);
    // Once done: empty when the work ended without throwing, else what failed, in words.
    wxString Failure() const;

    // Runs work on the calling thread, catching whatever it throws: empty when it ended, else the
    // sentence DescribeFailure makes of what it threw.
    static wxString RunGuarded(const std::function<void()>& work, const wxString& what);
    // The failure that is being handled (call inside a catch block), in words: "Not enough memory
    // to <what>" for a failed allocation, "Could not <what>: <reason>" otherwise, the reason cut
    // to a readable length.
    static wxString DescribeFailure(const wxString& what);

    // Tests: called before every guarded work on its thread with its what; what it throws is the
    // work's failure.
    static void SetTestFault(std::function<void(const wxString& what)> fault);

private:
    struct Shared
    {
        mutable std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        wxString failure;
    };
    std::shared_ptr<Shared> shared;
    std::thread thread;
};
