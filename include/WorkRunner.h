#pragma once

// The one way work leaves the window's thread. The runner starts the work on a worker and, until
// the worker has ended, keeps every window of the program disabled and the program marked busy
// (IsRunning), shows the work's progress (a progress dialog where the work can be counted, a
// pulsing one otherwise, once the work takes more than a moment), offers Cancel where the caller
// allows it, and handles the window's events meanwhile. Once the worker has ended it replays what
// the work logged, on the window's thread, and tells how the work ended: a failure (a failed
// allocation, a library's error, anything the work threw) ends the work with a message naming
// what failed, never the program. A cancelled work is told to stop and waited for: the runner
// returns only when the worker has ended, so the work may use what its caller holds.
//
// Only the end of the worker ends the run: the progress count reaching its maximum does not.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <wx/string.h>

class wxWindow;

// What the work sees of the runner, on its worker thread.
class WorkProgress
{
public:
    // The steps done, of the total the runner was given, and a new text when not empty. False
    // once the work is to stop. While the user is asked whether to stop, the work waits here.
    bool Update(int done, const wxString& text = wxString());
    // A new text for work that is not counted; false once the work is to stop.
    bool Say(const wxString& text);
    bool Stopped() const { return stop.load(); }
    // The flag that tells the work to stop, for code that takes one.
    const std::atomic<bool>& StopFlag() const { return stop; }

    // What the work and the runner share of one run.
    struct Shared;

private:
    friend class WorkRunner;
    WorkProgress(Shared& shared, std::atomic<bool>& stop) : shared(shared), stop(stop) {}
    bool Report(int done, const wxString& text, bool counted);
    Shared& shared;
    std::atomic<bool>& stop;
};

class WorkRunner
{
public:
    struct Task
    {
        // The progress dialog's parent.
        wxWindow* parent = nullptr;
        // The dialog's title (the program's name when empty) and its text from the start.
        wxString title;
        wxString text;
        // Names the work in the message of a failure: "analyse this panel" gives "Not enough
        // memory to analyse this panel".
        wxString what;
        // The number of steps; 0 for work that cannot be counted.
        int total = 0;
        bool canCancel = false;
        // How long the work runs before its dialog shows (milliseconds).
        long dialogDelay = 300;
        // Asked on the window's thread when Cancel is pressed, while the work waits at its next
        // report; true stops the work. Without it a Cancel stops the work at once. Asked once: a
        // confirmed Cancel is not asked about again.
        std::function<bool()> confirmCancel;
        // Shows a failure's message to the user; a message box when not set.
        std::function<void(const wxString& message)> showFailure;
        // Tests: takes every report in place of the dialog (its text, the steps done, the total)
        // on the window's thread while the work waits for the answer; false cancels.
        std::function<bool(const wxString& text, int done, int total)> answerProgress;
    };
    enum class Outcome
    {
        Done,
        Cancelled,
        Failed,
    };
    using Work = std::function<void(WorkProgress& progress)>;

    // Runs the work as the Task says and returns once the worker has ended. A failure has been
    // logged as a warning and shown (showFailure) by then; a cancel is the caller's to tell.
    static Outcome Run(const Task& task, Work work);
    // The message of the last failure that Run reported, for callers that word their own.
    static wxString LastFailure();

    // Work runs: the session must not be replaced or edited, and windows stay disabled.
    static bool IsRunning();
    // Asks every work that runs to stop, without waiting: the program is going.
    static void StopAll();
    // Puts a text in the dialog of every work that runs (say why the program waits).
    static void Tell(const wxString& text);

    // While it lives, its call is queued on the window's thread every time the last work that
    // runs has ended.
    class EndWatch
    {
    public:
        explicit EndWatch(std::function<void()> ended);
        ~EndWatch();
        EndWatch(const EndWatch&) = delete;
        EndWatch& operator=(const EndWatch&) = delete;
        void Call() const
        {
            if (ended)
                ended();
        }

    private:
        std::function<void()> ended;
    };
};
