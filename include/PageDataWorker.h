#pragma once

// One worker thread that builds a result page's data beside the window, the newest work first:
// the Objects page of a panel of millions of objects takes seconds to build, which the window
// must not wait for. Work that has not started when newer work comes is dropped, and running
// work is told to stop at its next look, so that only the newest is finished. Nothing the work
// throws leaves the thread: its failure is handed over in words (WorkerTask::RunGuarded).
//
// The work may read what the window's thread holds (a panel's objects) as long as the window's
// thread changes it only after Abandon, which returns once no work reads it any more.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <wx/string.h>

class PageDataWorker
{
public:
    // stop says whether the work is to give up; it should be asked every few milliseconds.
    using Work = std::function<void(const std::function<bool()>& stop)>;
    // Runs on the worker once the work has ended: failure empty when it ended without throwing,
    // stopped when it was told to stop (what it made is then to be thrown away).
    using Done = std::function<void(const wxString& failure, bool stopped)>;

    // what names the work in a failure's message ("show the objects page").
    explicit PageDataWorker(const wxString& what);
    // Abandons the work and ends the thread.
    ~PageDataWorker();
    PageDataWorker(const PageDataWorker&) = delete;
    PageDataWorker& operator=(const PageDataWorker&) = delete;

    void Submit(Work work, Done done);
    // Drops the waiting work and stops the running one; returns once it has ended (its done
    // has run), so that what it read may be changed.
    void Abandon();
    // Work is running or waiting.
    bool Busy() const;

private:
    void Run();
    bool Told() const;

    struct Job
    {
        Work work;
        Done done;
    };
    wxString what;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::optional<Job> next;
    bool running = false;
    bool stopRunning = false;
    bool stopping = false;
    std::thread thread;
};
