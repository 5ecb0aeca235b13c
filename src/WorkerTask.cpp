/*
 * Runs one piece of work on its own thread and turns whatever it throws into a message for the
 * user. The thread leaves the message and the end flag in a state it shares with the owner, under
 * one mutex; the owner waits for the flag, then reads the message, which is empty after success. A
 * fault set beforehand by a test runs just ahead of the work and fails in the same way.
 */
#include "WorkerTask.h"

#include <exception>
#include <new>
#include <utility>

#include <opencv2/core.hpp>
#include <wx/intl.h>

namespace
{
// Outside text in a message is cut here: a library's reason can run to pages.
constexpr size_t kReasonLength = 300;

wxString Cut(const wxString& text)
{
    wxString line = text;
    line.Trim(true).Trim(false);
    // A text of 300 characters stays whole; one of 301 becomes its first 300 and an ellipsis.
    return line.length() <= kReasonLength ? line : line.Left(kReasonLength) + wxString::FromUTF8("\u2026");
}

std::mutex& FaultMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const wxString&)>& TestFault()
{
    static std::function<void(const wxString&)> fault;
    return fault;
}
}  // namespace

WorkerTask::WorkerTask(Work work, const wxString& what) : shared(std::make_shared<Shared>())
{
    // Clone gives the thread a string that shares no buffer with the caller's.
    thread = std::thread([shared = shared, work = std::move(work), what = what.Clone()]() mutable {
        wxString failure = RunGuarded(work, what);
        // What the work holds goes before its end is told.
        work = nullptr;
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->failure = std::move(failure);
        shared->done = true;
        shared->ended.notify_all();
    });
}

WorkerTask::~WorkerTask()
{
    // Blocks until the work has ended: destroying a thread still joinable would terminate the
    // program.
    if (thread.joinable())
        thread.join();
}

bool WorkerTask::WaitFor(std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    // The flag is checked before waiting, so a zero time simply polls.
    return shared->ended.wait_for(lock, time, [this] { return shared->done; });
}

wxString WorkerTask::Failure() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->failure.Clone();
}

wxString WorkerTask::RunGuarded(const std::function<void()>& work, const wxString& what)
{
    try
    {
        // Copied under the lock and called outside it, so a slow or throwing fault does not hold
        // the mutex.
        std::function<void(const wxString&)> fault;
        {
            std::lock_guard<std::mutex> lock(FaultMutex());
            fault = TestFault();
        }
        if (fault)
            fault(what);
        work();
        return wxString();
    }
    catch (...)
    {
        return DescribeFailure(what);
    }
}

wxString WorkerTask::DescribeFailure(const wxString& what)
{
    try
    {
        // Throws the exception being handled again to sort it by type, so this may be called only
        // from within a catch block. The std::exception handler must stay below the two more
        // specific ones, which derive from it.
        throw;
    }
    catch (const std::bad_alloc&)
    {
        return wxString::Format(_("Not enough memory to %s"), what);
    }
    catch (const cv::Exception& error)
    {
        if (error.code == cv::Error::StsNoMem)
            return wxString::Format(_("Not enough memory to %s"), what);
        return wxString::Format(_("Could not %s: %s"), what, Cut(wxString::FromUTF8(error.err.c_str())));
    }
    catch (const std::exception& error)
    {
        return wxString::Format(_("Could not %s: %s"), what, Cut(wxString::FromUTF8(error.what())));
    }
    catch (...)
    {
        return wxString::Format(_("Could not %s"), what);
    }
}

void WorkerTask::SetTestFault(std::function<void(const wxString& what)> fault)
{
    std::lock_guard<std::mutex> lock(FaultMutex());
    TestFault() = std::move(fault);
}
