#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/eventfilter.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/progdlg.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "WorkRunner.h"
#include "support/LogCapture.h"
#include "support/WindowTestSupport.h"

// Work leaves the window's thread through one runner: the program is busy and its windows
// disabled from the start of the work until the worker has ended, whatever its count says; what
// the work logs is logged on the window's thread after; a failure on the worker ends the work
// with a message naming it; a Cancel asks once, holds the work meanwhile and waits for its end.

namespace
{
// A shown window of the program, gone at the end of the test.
struct ShownFrame
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "runner");
    ShownFrame() { frame->Show(); }
    ~ShownFrame() { frame->Destroy(); }
};

// Calls check on the window's thread every 10 ms while it lives.
class Ticker
{
public:
    explicit Ticker(std::function<void()> check)
    {
        timer.Bind(wxEVT_TIMER, [check](wxTimerEvent&) { check(); });
        timer.Start(10);
    }

private:
    wxTimer timer;
};

wxProgressDialog* ShownProgressDialog()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxProgressDialog*>(window); dialog && dialog->IsShown())
            return dialog;
    return nullptr;
}

// Waits on the worker, at most ten seconds, for the window's thread to set the flag.
void WaitFor(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 2000 && !flag; ++i)
        wxMilliSleep(5);
}
}  // namespace

TEST(WorkRunner, KeepsTheProgramBusyAndItsWindowsDisabledUntilTheWorkerHasEnded)
{
    struct Case
    {
        const char* name;
        int total;
    };
    for (const Case& c : {Case{"counted", 5}, Case{"not counted", 0}})
    {
        SCOPED_TRACE(c.name);
        ShownFrame shown;
        std::atomic<bool> reachedTotal{false};
        std::atomic<bool> looked{false};
        bool busy = false;
        bool disabled = false;
        bool dialogShown = false;
        bool logThreadMain = false;
        wxLongLong reachedAt = 0;
        // Looked at on the window's thread a while after the count reached its total, with the
        // worker still running.
        Ticker ticker([&] {
            if (!reachedTotal || looked)
                return;
            if (reachedAt == 0)
                reachedAt = wxGetLocalTimeMillis();
            if (wxGetLocalTimeMillis() - reachedAt < 200)
                return;
            busy = WorkRunner::IsRunning();
            disabled = !shown.frame->IsEnabled();
            dialogShown = ShownProgressDialog() != nullptr;
            looked = true;
        });
        WorkRunner::Task task;
        task.parent = shown.frame;
        task.text = "Working";
        task.what = "work";
        task.total = c.total;
        task.dialogDelay = 0;
        struct MainThreadLog : LogCapture
        {
            bool& main;
            explicit MainThreadLog(bool& main) : main(main) {}
            void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info) override
            {
                if (text == "from the worker")
                    main = wxThread::IsMain();
                LogCapture::DoLogRecord(level, text, info);
            }
        } log(logThreadMain);
        const WorkRunner::Outcome outcome = WorkRunner::Run(task, [&](WorkProgress& progress) {
            wxLogMessage("from the worker");
            for (int i = 1; i <= c.total; ++i)
                progress.Update(i);
            progress.Say("almost done");
            reachedTotal = true;
            WaitFor(looked);
        });
        EXPECT_EQ(outcome, WorkRunner::Outcome::Done);
        EXPECT_TRUE(looked);
        EXPECT_TRUE(busy);
        EXPECT_TRUE(disabled);
        EXPECT_TRUE(dialogShown);
        EXPECT_FALSE(WorkRunner::IsRunning());
        EXPECT_TRUE(shown.frame->IsEnabled());
        EXPECT_EQ(ShownProgressDialog(), nullptr);
        EXPECT_TRUE(log.Contains("from the worker"));
        EXPECT_TRUE(logThreadMain);
    }
}

TEST(WorkRunner, AFailureOnTheWorkerEndsTheWorkWithAMessageNamingWhatFailed)
{
    struct Case
    {
        const char* name;
        std::function<void()> fail;
        std::string message;
    };
    const std::vector<Case> cases{
        {"failed allocation", [] { throw std::bad_alloc(); }, "Not enough memory to analyse the panel"},
        {"image library out of memory",
         [] { throw cv::Exception(cv::Error::StsNoMem, "Failed to allocate 99 bytes", "OutOfMemoryError", "", 1); },
         "Not enough memory to analyse the panel"},
        {"image library error",
         [] { throw cv::Exception(cv::Error::StsBadArg, "bad size", "resize", "", 1); },
         "Could not analyse the panel: bad size"},
        {"other exception", [] { throw std::runtime_error("disk gone"); }, "Could not analyse the panel: disk gone"},
        {"a reason too long to read", [] { throw std::runtime_error(std::string(5000, 'x')); },
         "Could not analyse the panel: " + std::string(300, 'x') + "\xE2\x80\xA6"},
        {"anything else", [] { throw 7; }, "Could not analyse the panel"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShownFrame shown;
        std::vector<wxString> shownMessages;
        WorkRunner::Task task;
        task.parent = shown.frame;
        task.what = "analyse the panel";
        task.showFailure = [&](const wxString& message) { shownMessages.push_back(message); };
        LogCapture log;
        const WorkRunner::Outcome outcome = WorkRunner::Run(task, [&](WorkProgress&) { c.fail(); });
        EXPECT_EQ(outcome, WorkRunner::Outcome::Failed);
        ASSERT_EQ(shownMessages.size(), 1u);
        EXPECT_EQ(shownMessages[0].utf8_string(), c.message);
        EXPECT_EQ(WorkRunner::LastFailure().utf8_string(), c.message);
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_FALSE(WorkRunner::IsRunning());
        EXPECT_TRUE(shown.frame->IsEnabled());
    }
}

TEST(WorkRunner, OneCancelAsksOneQuestionHoldsTheWorkWhileAskingAndWaitsForTheWorkersEnd)
{
    for (const bool stop : {false, true})
    {
        SCOPED_TRACE(stop ? "confirmed" : "declined");
        ShownFrame shown;
        std::atomic<int> reports{0};
        std::atomic<bool> sawStop{false};
        int asked = 0;
        int reportsWhileAsking = 0;
        bool pressed = false;
        Ticker ticker([&] {
            if (!pressed && reports > 5 && ShownProgressDialog())
            {
                pressed = true;
                PressProgressCancel();
            }
        });
        WorkRunner::Task task;
        task.parent = shown.frame;
        task.what = "count";
        task.total = 400;
        task.canCancel = true;
        task.dialogDelay = 0;
        task.confirmCancel = [&] {
            ++asked;
            // The work waits at its next report until this has been answered.
            const int before = reports;
            wxMilliSleep(150);
            reportsWhileAsking = reports - before;
            return stop;
        };
        // Held by the work only: gone once the worker has ended.
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> heldByWork = held;
        const WorkRunner::Outcome outcome =
            WorkRunner::Run(task, [&, held = std::move(held)](WorkProgress& progress) mutable {
                // The work goes on for a while after a stop, reporting all the while.
                int after = 0;
                for (int i = 1; i <= 400 && after < 30; ++i)
                {
                    ++reports;
                    if (!progress.Update(i))
                        sawStop = true;
                    if (sawStop)
                        ++after;
                    wxMilliSleep(3);
                }
                held.reset();
            });
        EXPECT_TRUE(heldByWork.expired());
        EXPECT_TRUE(pressed);
        EXPECT_EQ(asked, 1);
        EXPECT_LE(reportsWhileAsking, 1);
        EXPECT_EQ(outcome, stop ? WorkRunner::Outcome::Cancelled : WorkRunner::Outcome::Done);
        EXPECT_EQ(sawStop.load(), stop);
        EXPECT_EQ(reports == 400, !stop);
    }
}

// A Cancel that needs no question reaches the work as its button is pressed, counted or not: the
// window may handle other events before the dialog's next update, and the work must not wait
// for them.
TEST(WorkRunner, ACancelWithoutQuestionStopsTheWorkAsItsButtonIsPressed)
{
    for (const int total : {0, 400})
    {
        SCOPED_TRACE(total == 0 ? "not counted" : "counted");
        ShownFrame shown;
        std::atomic<const std::atomic<bool>*> stopFlag{nullptr};
        bool pressed = false;
        bool stoppedAtThePress = false;
        Ticker ticker([&] {
            if (!pressed && stopFlag && ShownProgressDialog())
            {
                pressed = true;
                PressProgressCancel();
                stoppedAtThePress = stopFlag.load()->load();
            }
        });
        WorkRunner::Task task;
        task.parent = shown.frame;
        task.what = "wait";
        task.total = total;
        task.canCancel = true;
        task.dialogDelay = 0;
        const WorkRunner::Outcome outcome = WorkRunner::Run(task, [&](WorkProgress& progress) {
            stopFlag = &progress.StopFlag();
            for (int i = 0; i < 2000 && !progress.Stopped(); ++i)
            {
                if (total > 0)
                    progress.Update(i % total);
                wxMilliSleep(5);
            }
        });
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(stoppedAtThePress);
        EXPECT_EQ(outcome, WorkRunner::Outcome::Cancelled);
    }
}

TEST(WorkRunner, StopAllEndsEveryRunningWorkAndTheEndIsWatched)
{
    ShownFrame shown;
    int ended = 0;
    WorkRunner::EndWatch watch([&] { ++ended; });
    bool stopped = false;
    Ticker ticker([&] {
        if (!stopped && WorkRunner::IsRunning())
        {
            stopped = true;
            WorkRunner::StopAll();
        }
    });
    WorkRunner::Task task;
    task.parent = shown.frame;
    const WorkRunner::Outcome outcome = WorkRunner::Run(task, [](WorkProgress& progress) {
        for (int i = 0; i < 2000 && !progress.Stopped(); ++i)
            wxMilliSleep(5);
    });
    EXPECT_EQ(outcome, WorkRunner::Outcome::Cancelled);
    EXPECT_EQ(ended, 0);
    PumpEventsFor(50);
    EXPECT_EQ(ended, 1);
}

// Work that ends while the window handles its events, past the dialog's delay, is not given a
// dialog once the events have been handled: an event of the window holds it past the delay while
// the work ends.
TEST(WorkRunner, WorkThatEndedWhileTheEventsWereHandledGetsNoDialog)
{
    ShownFrame shown;
    WorkRunner::Task task;
    task.parent = shown.frame;
    task.text = "short work";
    task.dialogDelay = 100;
    std::atomic<bool> handling{false};
    // Counts the progress dialogs shown (from inside their base's constructor).
    struct Dialogs : wxEventFilter
    {
        int shown = 0;
        Dialogs() { wxEvtHandler::AddFilter(this); }
        ~Dialogs() override { wxEvtHandler::RemoveFilter(this); }
        int FilterEvent(wxEvent& event) override
        {
            if (event.GetEventType() == wxEVT_SHOW && static_cast<wxShowEvent&>(event).IsShown() &&
                dynamic_cast<wxGenericProgressDialog*>(event.GetEventObject()))
                ++shown;
            return Event_Skip;
        }
    } dialogs;
    wxTimer hold;
    hold.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        handling = true;
        // The work ends meanwhile; the handler outlasts the dialog's delay.
        wxMilliSleep(400);
    });
    hold.StartOnce(1);
    const WorkRunner::Outcome outcome = WorkRunner::Run(task, [&](WorkProgress&) {
        WaitFor(handling);
    });
    EXPECT_EQ(outcome, WorkRunner::Outcome::Done);
    EXPECT_EQ(dialogs.shown, 0);
}
