#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/filename.h>
#include <wx/statusbr.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "AppEvents.h"
#include "AppSettings.h"
#include "GuiTestSupport.h"
#include "JsonText.h"
#include "LegendModel.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "ParallelFailure.h"
#include "WorkRunner.h"
#include "WorkerTask.h"
#include "support/LogCapture.h"
#include "support/WindowTestSupport.h"

// While work runs off the window's thread the session is locked: the windows stay disabled and
// the commands that would replace or edit the session refuse, until the worker has ended. A work
// that fails on its worker ends with a message naming what failed and the session as it was.
// (This file sorts before MainWindowTest.cpp, whose last test ends the program.)

namespace
{
// The optional pages shown for the time it lives, the settings' own afterwards.
class ShownOptionalPages
{
public:
    ShownOptionalPages(MainFrame& frame, bool variogram, bool transitions, bool objects) : frame(frame)
    {
        AppSettings& settings = wxGetApp().GetSettings();
        for (int i = 2; i < 5; ++i)
            was.push_back(settings.usedPages[i].used);
        settings.SetActivePageState(2, variogram);
        settings.SetActivePageState(3, transitions);
        settings.SetActivePageState(4, objects);
        frame.UpdateOptionalNotebookPages();
    }
    ~ShownOptionalPages()
    {
        AppSettings& settings = wxGetApp().GetSettings();
        for (int i = 2; i < 5; ++i)
            settings.SetActivePageState(i, was[i - 2]);
        frame.UpdateOptionalNotebookPages();
    }

private:
    MainFrame& frame;
    std::vector<bool> was;
};

// Waits on the worker, at most twenty seconds, for the window's thread to open it.
void WaitFor(const std::atomic<bool>& open)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!open && std::chrono::steady_clock::now() < end)
        wxMilliSleep(5);
}
}  // namespace

// The transitions alone, whose one report comes before they count: the window stays disabled and
// busy until they have ended, and a New Project sent meanwhile, as a menu command and as a
// shortcut forwarded from a page, is refused with a word in the status line.
TEST(WorkOffTheWindow, WhileTheAnalysesRunTheSessionIsLockedAndItsCommandsRefused)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(WaitForPages(*frame));
    ShownOptionalPages pages(*frame, false, true, false);
    ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
    frame->SetModified(true);
    int questions = 0;
    frame->answerMessage = [&](const wxString&, long) {
        ++questions;
        return wxNO;
    };
    Corvane& engine = frame->GetActivePanel().engine;
    engine.transitions.clear();
    const cv::Mat* image = &engine.image;

    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    int steps = 0;
    frame->onAnalysisStep = [&](int, int) {
        ++steps;
        held = true;
        WaitFor(released);
    };
    bool running = false;
    bool disabled = false;
    bool sameSession = false;
    wxString status;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!held || released)
            return;
        running = WorkRunner::IsRunning();
        disabled = !frame->IsEnabled();
        wxCommandEvent command(wxEVT_MENU, wxID_NEW);
        command.SetEventObject(frame);
        frame->ProcessWindowEvent(command);
        NotebookWebviewPage* page = Notebook()->GetWebviewPage(0);
        HandlePageEvent(*frame, *page,
                        {{"eventType", "evt_keyDown"}, {"key", "n"}, {"ctrl", true}, {"shift", false},
                         {"alt", false}, {"meta", false}});
        sameSession = frame->GetPanels().size() == 1 && &frame->GetActivePanel().engine.image == image &&
                      frame->IsModified();
        status = frame->GetStatusBar()->GetStatusText(0);
        released = true;
    });
    look.Start(10);
    const bool done = frame->DoOptionalAnalysis(engine, true);
    look.Stop();
    frame->onAnalysisStep = nullptr;

    EXPECT_TRUE(done);
    EXPECT_EQ(steps, 1);
    EXPECT_TRUE(running);
    EXPECT_TRUE(disabled);
    EXPECT_TRUE(sameSession) << "a New Project went through while the analyses ran";
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(status.StartsWith("Busy")) << status;
    EXPECT_FALSE(engine.transitions.empty());
    EXPECT_FALSE(WorkRunner::IsRunning());
    EXPECT_TRUE(frame->IsEnabled());
    // Once the work has ended the same command goes through.
    wxCommandEvent command(wxEVT_MENU, wxID_NEW);
    frame->ProcessWindowEvent(command);
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(frame->GetPanels().empty());
    frame->answerMessage = nullptr;
    frame->SetModified(false);
    frame->ClearSession();
}

// A legend edit and a page's action that arrive while the analyses run on their worker (sent then,
// not queued before) are refused with a word in the status line: the Use toggle changes nothing of
// the session and queues no rebuild, the image gear opens no filter popup. Once the work has
// ended both go through.
TEST(WorkOffTheWindow, ALegendEditAndAPageActionSentWhileWorkRunsAreRefused)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(WaitForPages(*frame));
    ShownOptionalPages pages(*frame, false, true, true);
    ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
    const wxString statusBefore = frame->GetStatusBar()->GetStatusText(0);
    frame->SetModified(false);
    auto* legend = dynamic_cast<wxDataViewCtrl*>(wxWindow::FindWindowByName("dataviewCtrl", frame));
    ASSERT_TRUE(legend);
    wxDataViewColumn* useColumn = nullptr;
    for (unsigned i = 0; i < legend->GetColumnCount(); ++i)
        if (legend->GetColumn(i)->GetModelColumn() == LegendColumn::Use)
            useColumn = legend->GetColumn(i);
    ASSERT_TRUE(useColumn);
    const wxDataViewItem row = dynamic_cast<LegendModel*>(legend->GetModel())->GetItem(1);
    auto* objects = dynamic_cast<NotebookWebviewPage*>(Notebook()->FindWindow(ID_OBJECT_STATS_PAGE));
    ASSERT_TRUE(objects);
    const nlohmann::json gear{{"eventType", "evt_imageSettingsBtn"},
                              {"objectType", "image"},
                              {"element", PageScripts::ImageId(objects->images[0]).utf8_string()}};
    int rebuilds = 0;
    auto countRebuilds = [&](wxCommandEvent& event) {
        ++rebuilds;
        event.Skip();
    };
    const auto sendBoth = [&] {
        wxDataViewEvent toggle(wxEVT_DATAVIEW_ITEM_VALUE_CHANGED, legend, useColumn, row);
        legend->GetEventHandler()->ProcessEvent(toggle);
        HandlePageEvent(*frame, *objects, gear);
    };

    Corvane& engine = frame->GetActivePanel().engine;
    engine.transitions.clear();
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    frame->onAnalysisStep = [&](int, int) {
        held = true;
        WaitFor(released);
    };
    bool running = false;
    bool modified = true;
    size_t popups = 1;
    wxString status;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!held || released)
            return;
        running = WorkRunner::IsRunning();
        frame->Bind(EVT_PANEL_CHANGED, countRebuilds);
        sendBoth();
        modified = frame->IsModified();
        popups = OpenPopups().size();
        status = frame->GetStatusBar()->GetStatusText(0);
        released = true;
    });
    look.Start(10);
    const bool done = frame->DoOptionalAnalysis(engine, true);
    look.Stop();
    frame->onAnalysisStep = nullptr;
    wxTheApp->ProcessPendingEvents();
    frame->Unbind(EVT_PANEL_CHANGED, countRebuilds);

    EXPECT_TRUE(done);
    EXPECT_TRUE(released) << "the analyses never reached their step";
    EXPECT_TRUE(running);
    EXPECT_FALSE(modified) << "the legend edit went through while the analyses ran";
    EXPECT_EQ(rebuilds, 0) << "the legend edit queued a rebuild while the analyses ran";
    EXPECT_EQ(popups, 0u) << "the page's gear opened its popup while the analyses ran";
    EXPECT_TRUE(status.StartsWith("Busy")) << status;
    // Once the work has ended both go through.
    sendBoth();
    EXPECT_TRUE(frame->IsModified());
    EXPECT_EQ(OpenPopups().size(), 1u);
    DismissPopupsAndClearSession(frame);
    frame->GetStatusBar()->SetStatusText(statusBefore, 0);
}

// Every kind of work that fails on its worker, with a failed allocation or an error of the image
// library: the program goes on, the message names what failed, and the session is as it was (the
// panel that was there before an import, the panel without the analysis that failed).
TEST(WorkOffTheWindow, AWorkThatFailsOnItsWorkerSaysWhatFailedAndLeavesTheSessionAsItWas)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(WaitForPages(*frame));
    const wxString statusBefore = frame->GetStatusBar()->GetStatusText(0);
    const wxString picture = HomeFile("failing.png");
    ASSERT_TRUE(ThreeBands().SaveFile(picture, wxBITMAP_TYPE_PNG));
    const wxString exported = HomeFile("failing export.png");

    struct Work
    {
        const char* name;
        const char* what;
        // Starts the work; true once it has ended.
        std::function<bool(MainFrame&)> start;
        // What else holds once it has failed.
        std::function<void(MainFrame&)> check;
    };
    const std::vector<Work> works{
        {"import: reading and preparing", "import failing.png",
         [&](MainFrame& f) { return f.LoadImageFile(picture); }, {}},
        {"import: the new panel's analysis", "analyse failing",
         [&](MainFrame& f) {
             ColourDialogAccepter accept;
             return f.LoadImageFile(picture);
         },
         {}},
        {"optional analyses", "analyse this panel",
         [](MainFrame& f) {
             f.GetActivePanel().engine.contours.clear();
             return f.DoOptionalAnalysis(f.GetActivePanel().engine, true);
         },
         [](MainFrame& f) { EXPECT_TRUE(f.GetActivePanel().engine.contours.empty()); }},
        {"export", "finish the export",
         [&](MainFrame& f) {
             wxCommandEvent command;
             f.OnExportImage(command);
             return true;
         },
         [&](MainFrame&) { EXPECT_FALSE(wxFileName::FileExists(exported)); }},
        {"the panel's picture", "draw the panel's picture",
         [](MainFrame& f) {
             wxQueueEvent(&f, new wxCommandEvent(EVT_PANEL_CHANGED));
             return true;
         },
         {}},
    };
    struct Fault
    {
        const char* name;
        std::function<void()> raise;
        std::string said;  // what the message says before "to <what>"
    };
    const std::vector<Fault> faults{
        {"failed allocation", [] { throw std::bad_alloc(); }, "Not enough memory to "},
        {"image library", [] { throw cv::Exception(cv::Error::StsBadArg, "bad size", "f", "", 1); }, "Could not "},
    };
    for (const Work& work : works)
        for (const Fault& fault : faults)
        {
            SCOPED_TRACE(::testing::Message() << work.name << ", " << fault.name);
            ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
            frame->SetModified(false);
            const cv::Mat* image = &frame->GetActivePanel().engine.image;
            std::vector<wxString> said;
            frame->answerMessage = [&](const wxString& message, long) {
                said.push_back(message);
                return wxOK;
            };
            frame->answerFilePrompt = [&](const wxString&, long) { return exported; };
            WorkerTask::SetTestFault([&](const wxString& what) {
                if (what == work.what)
                    fault.raise();
            });
            EXPECT_TRUE(work.start(*frame));
            EXPECT_TRUE(WaitUntil([&] { return !said.empty(); }, 10000));
            WorkerTask::SetTestFault(nullptr);
            PumpEvents(100);
            ASSERT_EQ(said.size(), 1u);
            const std::string expected = fault.said + work.what;
            EXPECT_EQ(said[0].utf8_string().rfind(expected, 0), 0u) << said[0];
            EXPECT_FALSE(WorkRunner::IsRunning());
            EXPECT_TRUE(frame->IsEnabled());
            ASSERT_EQ(frame->GetPanels().size(), 1u);
            EXPECT_EQ(frame->GetActivePanel().name, "bands");
            EXPECT_EQ(&frame->GetActivePanel().engine.image, image);
            EXPECT_TRUE(frame->GetActivePanel().engine.IsValid());
            if (work.check)
                work.check(*frame);
            frame->answerMessage = nullptr;
            frame->answerFilePrompt = nullptr;
            ASSERT_TRUE(WaitForPages(*frame));
        }
    frame->SetModified(false);
    frame->ClearSession();
    frame->GetStatusBar()->SetStatusText(statusBefore, 0);
}

// A failed allocation inside a parallel loop of a work on its worker (thrown on a thread of the
// loop's team) ends that work with a message naming what failed, and the program goes on with the
// session as it was: the panel without the analysis that failed, no file for the export.
TEST(WorkOffTheWindow, AFailureInsideAParallelLoopOfAWorkEndsItWithAMessageAndTheProgramGoesOn)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(WaitForPages(*frame));
    ShownOptionalPages pages(*frame, true, true, true);
    const wxString exported = HomeFile("parallel failure.csv");
    struct Work
    {
        const char* name;
        const char* region;
        const char* what;
        std::function<void(MainFrame&)> start;
        std::function<void(MainFrame&)> check;
    };
    const std::vector<Work> works{
        {"the semivariogram of the optional analyses", "semivariogram", "analyse this panel",
         [](MainFrame& f) {
             Corvane& engine = f.GetActivePanel().engine;
             engine.variograms.clear();
             EXPECT_TRUE(f.DoOptionalAnalysis(engine, true));
         },
         [](MainFrame& f) {
             EXPECT_TRUE(f.GetActivePanel().engine.GetSemivariogramData().empty());
             EXPECT_FALSE(f.GetActivePanel().engine.contours.empty());
         }},
        {"the object statistics export", "object statistics export", "finish the export",
         [](MainFrame& f) {
             wxCommandEvent command;
             f.OnExportObjectStats(command);
         },
         [&](MainFrame&) { EXPECT_FALSE(wxFileName::FileExists(exported)); }},
    };
    for (const Work& work : works)
    {
        SCOPED_TRACE(work.name);
        ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
        frame->SetModified(false);
        const cv::Mat* image = &frame->GetActivePanel().engine.image;
        std::vector<wxString> said;
        frame->answerMessage = [&](const wxString& message, long) {
            said.push_back(message);
            return wxOK;
        };
        frame->answerFilePrompt = [&](const wxString&, long) { return exported; };
        std::atomic<bool> offTheWindow{false};
        ParallelFailure::SetTestFault([&](const char* region) {
            if (std::string(region) != work.region)
                return;
            if (!wxThread::IsMain())
                offTheWindow = true;
            throw std::bad_alloc();
        });
        work.start(*frame);
        EXPECT_TRUE(WaitUntil([&] { return !said.empty(); }, 10000));
        ParallelFailure::SetTestFault(nullptr);
        PumpEvents(100);
        EXPECT_TRUE(offTheWindow);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].utf8_string().rfind(std::string("Not enough memory to ") + work.what, 0), 0u) << said[0];
        EXPECT_FALSE(WorkRunner::IsRunning());
        EXPECT_TRUE(frame->IsEnabled());
        ASSERT_EQ(frame->GetPanels().size(), 1u);
        EXPECT_EQ(frame->GetActivePanel().name, "bands");
        EXPECT_EQ(&frame->GetActivePanel().engine.image, image);
        EXPECT_TRUE(frame->GetActivePanel().engine.IsValid());
        work.check(*frame);
        frame->answerMessage = nullptr;
        frame->answerFilePrompt = nullptr;
        ASSERT_TRUE(WaitForPages(*frame));
    }
    frame->SetModified(false);
    frame->ClearSession();
}

// A failure that reaches the toolkit's event loop (a handler that throws, whatever the event) is
// the application's last net: it is logged and told, and the program goes on.
TEST(WorkOffTheWindow, AFailureThatReachesTheEventLoopIsToldAndTheProgramGoesOn)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    std::vector<wxString> told;
    MessageBoxAnswer answer(wxID_OK, [&](const wxString& message) { told.push_back(message); });
    LogCapture log;
    struct Case
    {
        const char* name;
        std::function<void()> raise;
    };
    const std::vector<Case> cases{
        {"a queued call", [frame] { frame->CallAfter([] { throw std::bad_alloc(); }); }},
        {"a timer",
         [] {
             auto* timer = new wxTimer();
             timer->Bind(wxEVT_TIMER, [timer](wxTimerEvent&) {
                 wxTheApp->CallAfter([timer] { delete timer; });
                 throw std::runtime_error("the disk went away");
             });
             timer->StartOnce(10);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        told.clear();
        c.raise();
        EXPECT_TRUE(WaitUntil([&] { return !told.empty(); }, 5000));
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].StartsWith("Not enough memory to") || told[0].StartsWith("Could not")) << told[0];
        EXPECT_TRUE(log.Contains(told[0].utf8_string()));
    }
    EXPECT_TRUE(frame->IsShown());
}
