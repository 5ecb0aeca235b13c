#include "WorkRunner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/popupwin.h>
#include <wx/progdlg.h>
#include <wx/stopwatch.h>
#include <wx/thread.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "LogCollector.h"
#include "Platform/PopupCursor.h"
#include "WorkerTask.h"

struct WorkProgress::Shared
{
    std::mutex mutex;
    std::condition_variable answered;
    int done = 0;
    wxString text;
    bool changed = false;
    // The user is being asked whether to stop: reports wait until the answer.
    bool asking = false;
    // With a test's answers: the report waiting for its answer.
    bool waitForAnswers = false;
    std::optional<int> asked;
};

namespace
{
// How often the window handles its events while it waits, and how often a shown dialog is
// updated at most.
constexpr auto kEventStep = std::chrono::milliseconds(20);
constexpr long kDialogStepMs = 50;

// One run in progress, as the window's thread sees it.
struct RunState
{
    WorkProgress::Shared shared;
    std::atomic<bool> stop{false};
    wxString note;
};

// The runs in progress, innermost last, and the watches of their end; the window's thread only.
std::vector<RunState*>& Runs()
{
    static std::vector<RunState*> runs;
    return runs;
}

std::vector<std::pair<unsigned, WorkRunner::EndWatch*>>& Watches()
{
    static std::vector<std::pair<unsigned, WorkRunner::EndWatch*>> watches;
    return watches;
}

wxString& LastFailureText()
{
    static wxString text;
    return text;
}

void ServeEvents()
{
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_ALL);
    else if (wxTheApp)
        wxTheApp->Yield(true);
}

// The popups shown when the work starts (settings and filter popups, children of the top-level
// windows), for the time the work runs. A popup's own window is never disabled: GTK ends a
// popup's grab when its window is disabled, and it would close on a click outside no more. Its
// controls are disabled instead, and it shows the busy cursor, for the pointer is often over it.
// While the runner's dialog is shown the popups step aside, since they lie above every ordinary
// window, the dialog included, and their grab would take the dialog's clicks; they come back
// where they were once the work has ended, unless they were dismissed meanwhile. The keyboard
// focus, which GTK takes from a control that is disabled, goes back to where it was in the popup:
// the keys go to the popup while it is shown, Escape among them.
class PopupsDuringWork
{
public:
    PopupsDuringWork()
    {
        wxWindow* focus = wxWindow::FindFocus();
        for (wxWindow* top : wxTopLevelWindows)
            for (wxWindow* child : top->GetChildren())
                if (auto* popup = dynamic_cast<wxPopupTransientWindow*>(child); popup && popup->IsShown())
                {
                    Held& kept = held.emplace_back();
                    kept.popup = popup;
                    if (focus && (focus == popup || popup->IsDescendant(focus)))
                        kept.focus = focus;
                    for (wxWindow* control : popup->GetChildren())
                        if (control->IsThisEnabled())
                        {
                            control->Disable();
                            kept.disabled.emplace_back(control);
                        }
                    Platform::SetPopupCursor(popup, wxHOURGLASS_CURSOR);
                }
    }
    ~PopupsDuringWork()
    {
        for (Held& kept : held)
        {
            for (const wxWeakRef<wxWindow>& control : kept.disabled)
                if (control)
                    control->Enable();
            wxPopupTransientWindow* popup = kept.popup.get();
            if (!popup)
                continue;
            Platform::SetPopupCursor(popup, nullptr);
            // Shown again with its grab once the caller is done with it; a popup dismissed
            // meanwhile is destroyed first, its destruction being queued before.
            if (kept.aside)
                popup->CallAfter([shown = kept.popup, focus = kept.focus] {
                    if (shown && !shown->IsShown())
                    {
                        shown->Show();
                        FocusIn(shown.get(), focus.get());
                    }
                });
            else if (popup->IsShown())
                FocusIn(popup, kept.focus.get());
        }
    }
    PopupsDuringWork(const PopupsDuringWork&) = delete;
    PopupsDuringWork& operator=(const PopupsDuringWork&) = delete;

    void StepAside()
    {
        for (Held& kept : held)
            if (kept.popup && kept.popup->IsShown())
            {
                kept.popup->Hide();
                kept.aside = true;
            }
    }

private:
    struct Held
    {
        wxWeakRef<wxPopupTransientWindow> popup;
        std::vector<wxWeakRef<wxWindow>> disabled;
        wxWeakRef<wxWindow> focus;
        bool aside = false;
    };

    // The control that had the focus, or the popup itself when there was none or it can take
    // none now.
    static void FocusIn(wxWindow* popup, wxWindow* focus)
    {
        if (focus && focus->IsEnabled() && focus->IsShownOnScreen())
            focus->SetFocus();
        else if (focus)
            popup->SetFocus();
    }

    std::vector<Held> held;
};

// Counts a run for the time it lives, and tells the watches when the last has ended.
class Registered
{
public:
    explicit Registered(RunState& run) : run(run) { Runs().push_back(&run); }
    ~Registered()
    {
        auto& runs = Runs();
        runs.erase(std::remove(runs.begin(), runs.end(), &run), runs.end());
        if (!runs.empty() || !wxTheApp)
            return;
        // Queued, so that no watch runs inside the caller's code; a watch gone meanwhile is skipped.
        for (const auto& [id, watch] : Watches())
            wxTheApp->CallAfter([id = id] {
                for (const auto& [each, watching] : Watches())
                    if (each == id)
                    {
                        watching->Call();
                        return;
                    }
            });
    }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

private:
    RunState& run;
};
}  // namespace

bool WorkProgress::Update(int done, const wxString& text)
{
    return Report(done, text, true);
}

bool WorkProgress::Say(const wxString& text)
{
    return Report(0, text, false);
}

bool WorkProgress::Report(int done, const wxString& text, bool counted)
{
    std::unique_lock<std::mutex> lock(shared.mutex);
    if (counted)
        shared.done = done;
    if (!text.empty())
        shared.text = text.Clone();
    shared.changed = true;
    if (shared.waitForAnswers)
    {
        shared.asked = done;
        shared.answered.wait(lock, [this] { return !shared.asked || stop.load(); });
    }
    shared.answered.wait(lock, [this] { return !shared.asking; });
    return !stop.load();
}

WorkRunner::Outcome WorkRunner::Run(const Task& task, Work work)
{
    RunState run;
    run.shared.text = task.text;
    run.shared.waitForAnswers = static_cast<bool>(task.answerProgress);
    const bool counted = task.total > 0;
    const int range = std::max(task.total, 1);
    bool cancelled = false;
    LogRecords records;
    wxString failure;
    {
        Registered registered(run);
        wxBusyCursor busy;
        PopupsDuringWork popups;
        // Every window stays disabled until the worker has ended; the dialogs made later (the
        // progress dialog, the question about a Cancel) are not.
        wxWindowDisabler disabled;
        WorkerTask worker(
            [&run, &records, &work] {
                LogCollector collect(records);
                WorkProgress progress(run.shared, run.stop);
                work(progress);
            },
            task.what);
        std::unique_ptr<wxProgressDialog> dialog;
        const auto showDialog = [&] {
            popups.StepAside();
            dialog = std::make_unique<wxProgressDialog>(
                task.title.empty() ? wxTheApp->GetAppDisplayName() : task.title, task.text, range, task.parent,
                wxPD_APP_MODAL | wxPD_ELAPSED_TIME | (counted ? wxPD_SMOOTH : 0) | (task.canCancel ? wxPD_CAN_ABORT : 0));
            // A Cancel that needs no question stops the work as the button is pressed, not at the
            // dialog's next update: the window may handle other events before that.
            if (task.canCancel && !task.confirmCancel)
                dialog->Bind(
                    wxEVT_BUTTON,
                    [&](wxCommandEvent& event) {
                        cancelled = true;
                        run.stop = true;
                        event.Skip();
                    },
                    wxID_CANCEL);
        };
        // A dialog wanted at once is there before the window handles any event.
        if (task.dialogDelay <= 0 && !task.answerProgress)
            showDialog();
        const wxStopWatch clock;
        long updated = -kDialogStepMs;
        wxString message = task.text;
        while (!worker.WaitFor(kEventStep))
        {
            ServeEvents();
            if (task.answerProgress)
            {
                std::unique_lock<std::mutex> lock(run.shared.mutex);
                if (!run.shared.asked)
                    continue;
                const int done = *run.shared.asked;
                const wxString text = run.shared.text.Clone();
                lock.unlock();
                const bool goOn = task.answerProgress(text, done, task.total);
                lock.lock();
                if (!goOn && !cancelled)
                {
                    cancelled = true;
                    run.stop = true;
                }
                run.shared.asked.reset();
                run.shared.answered.notify_all();
                continue;
            }
            const long now = clock.Time();
            if (now < task.dialogDelay || now - updated < kDialogStepMs)
                continue;
            // Work that ended while the events were served needs no dialog.
            if (!dialog && worker.WaitFor(std::chrono::milliseconds(0)))
                break;
            if (!dialog)
                showDialog();
            updated = now;
            int done = 0;
            {
                std::lock_guard<std::mutex> lock(run.shared.mutex);
                done = run.shared.done;
                if (run.shared.changed && !run.shared.text.empty())
                    message = run.shared.text.Clone();
                run.shared.changed = false;
            }
            const wxString shown =
                cancelled ? wxString(_("Cancelling...")) : run.note.empty() ? message : message + "\n\n" + run.note;
            // The dialog's update paints it and takes the Cancel button's click. A count never
            // reaches the maximum while the work runs, so the dialog never ends itself.
            const bool goOn = counted ? dialog->Update(std::clamp(done, 0, range - 1), shown) : dialog->Pulse(shown);
            if (goOn || cancelled)
                continue;
            if (!task.confirmCancel)
            {
                cancelled = true;
                run.stop = true;
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(run.shared.mutex);
                run.shared.asking = true;
            }
            const bool stopIt = task.confirmCancel();
            {
                std::lock_guard<std::mutex> lock(run.shared.mutex);
                run.shared.asking = false;
                if (stopIt)
                {
                    cancelled = true;
                    run.stop = true;
                }
            }
            run.shared.answered.notify_all();
            if (!stopIt)
                dialog->Resume();
            updated = -kDialogStepMs;
        }
        failure = worker.Failure();
    }
    LogCollector::Replay(records);
    if (!failure.empty())
    {
        LastFailureText() = failure;
        wxLogWarning("%s", failure);
        if (task.showFailure)
            task.showFailure(failure);
        else
            wxMessageBox(failure, wxTheApp->GetAppDisplayName(), wxOK | wxICON_ERROR, task.parent);
        return Outcome::Failed;
    }
    return cancelled || run.stop ? Outcome::Cancelled : Outcome::Done;
}

wxString WorkRunner::LastFailure()
{
    return LastFailureText();
}

bool WorkRunner::IsRunning()
{
    return !Runs().empty();
}

void WorkRunner::StopAll()
{
    for (RunState* run : Runs())
    {
        std::lock_guard<std::mutex> lock(run->shared.mutex);
        run->stop = true;
        run->shared.answered.notify_all();
    }
}

void WorkRunner::Tell(const wxString& text)
{
    for (RunState* run : Runs())
        run->note = text;
}

WorkRunner::EndWatch::EndWatch(std::function<void()> ended) : ended(std::move(ended))
{
    static unsigned next = 0;
    Watches().emplace_back(++next, this);
}

WorkRunner::EndWatch::~EndWatch()
{
    auto& watches = Watches();
    watches.erase(std::remove_if(watches.begin(), watches.end(), [this](const auto& each) { return each.second == this; }),
                  watches.end());
}
