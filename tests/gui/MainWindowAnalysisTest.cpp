#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/statusbr.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include "AppEvents.h"
#include "Corvane.h"
#include "GuiTestSupport.h"
#include "support/WindowTestSupport.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "PanelPicture.h"
#include "Platform/PageWebView.h"
#include "Project.h"
#include "Serializers/voProjectLoader.h"
#include "support/LogCapture.h"
#include "support/Panels.h"
#include "Tables/TransitionStatsTable.h"
#include "WorkerTask.h"

// The optional pages follow the settings, the ready notice waits for the documents of the pages
// that have views, and a page switched on later makes its view when it has something to show and
// is filled once it has loaded.

namespace
{

std::vector<int> PageIds()
{
    std::vector<int> ids;
    for (size_t i = 0; i < Notebook()->GetPageCount(); ++i)
        ids.push_back(Notebook()->GetPage(i)->GetId());
    return ids;
}

// A 4 x 2 panel of three classes, analysed but for the optional analyses.
Corvane ThreeClassPanel()
{
    Corvane engine = EngineOf(MakeImage(4, 2, {kRed, kRed, kGreen, kBlue, kGreen, kRed, kBlue, kBlue}),
                              MakeClasses({{true, "#FF0000", "Sand", true}, {true, "#00FF00", "Shale", true},
                                           {true, "#0000FF", "Silt", true}}));
    EXPECT_TRUE(engine.Analyse(false));
    return engine;
}

// Whether a progress dialog is shown.
bool ProgressDialogShown()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<wxProgressDialog*>(window) && window->IsShown())
            return true;
    return false;
}

// Counts the progress dialogs shown while it lives.
class ProgressDialogCount : public wxEventFilter
{
public:
    ProgressDialogCount() { wxEvtHandler::AddFilter(this); }
    ~ProgressDialogCount() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        // Shown from inside its base's constructor, when it is no wxProgressDialog yet.
        if (event.GetEventType() == wxEVT_SHOW && static_cast<wxShowEvent&>(event).IsShown() &&
            dynamic_cast<wxGenericProgressDialog*>(event.GetEventObject()))
            ++shown;
        return Event_Skip;
    }
    int shown = 0;
};

// Holds one thread until another opens it.
class Latch
{
public:
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    // Whether it was opened; a test gone wrong is not held for more than half a minute.
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return opened.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

// While it lives, holds the analyses' first step on their worker, presses Cancel in their progress
// dialog meanwhile and answers the question that confirms it with the given button; the step goes
// on once the question has been answered. It records the questions and the steps.
class CancelAtFirstStep
{
public:
    CancelAtFirstStep(MainFrame& frame, int answer)
        : frame(frame), reply(answer, [this](const wxString& message) {
              asked.push_back(message);
              confirmed.Open();
          })
    {
        frame.onAnalysisStep = [this](int done, int all) {
            steps.push_back(done);
            total = all;
            if (steps.size() > 1 || wxThread::IsMain())
                return;
            held = true;
            EXPECT_TRUE(confirmed.Wait());
        };
        press.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            // The dialog shows once the analyses have taken more than a moment.
            if (!held || !ProgressDialogShown())
                return;
            press.Stop();
            PressProgressCancel();
        });
        press.Start(10);
    }
    ~CancelAtFirstStep() { frame.onAnalysisStep = nullptr; }
    CancelAtFirstStep(const CancelAtFirstStep&) = delete;
    CancelAtFirstStep& operator=(const CancelAtFirstStep&) = delete;

    std::vector<wxString> asked;
    std::vector<int> steps;
    int total = 0;

private:
    MainFrame& frame;
    Latch confirmed;
    MessageBoxAnswer reply;
    std::atomic<bool> held{false};
    wxTimer press;
};

// While it lives, a thread that calls Hold waits there (20 s at the most) until the window has
// pressed Cancel in the progress dialog, from a timer once the dialog shows.
class CancelWhileHeld
{
public:
    CancelWhileHeld()
    {
        press.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (!held || pressed || !ProgressDialogShown())
                return;
            PressProgressCancel();
            pressed = true;
        });
        press.Start(10);
    }
    void Hold()
    {
        held = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pressed && std::chrono::steady_clock::now() < end)
            wxMilliSleep(5);
    }
    bool Pressed() const { return pressed; }

private:
    std::atomic<bool> held{false};
    std::atomic<bool> pressed{false};
    wxTimer press;
};

// A project file in the test home holding the one panel "cored" of the engine; empty when it
// could not be written.
wxString SavedProject(const Corvane& engine, const std::string& name)
{
    Project project;
    project.Version = "0.6";
    Panel panel;
    panel.name = "cored";
    panel.filename = "images/cored.png";
    panel.engine = engine;
    project.Panels = {panel};
    project.Active = "cored";
    const wxString path = wxString::FromUTF8(TestHome() + "/" + name);
    return voProjectLoader::SaveProject(path, project) ? path : wxString();
}

// What a confirmed Cancel of a project's opening leaves: the session emptied (nothing unsaved,
// no file, the base title), said in the log and the status line, and nothing busy.
void ExpectTheOpeningCancelled(MainFrame& frame, const LogCapture& log)
{
    EXPECT_TRUE(log.Contains("Cancelled"));
    EXPECT_FALSE(log.Contains("Error loading project"));
    EXPECT_TRUE(frame.GetPanels().empty());
    EXPECT_FALSE(frame.GetActivePanel().engine.IsValid());
    EXPECT_EQ(frame.GetTitle(), MainFrame::BaseTitle());
    EXPECT_TRUE(frame.GetProjectPath().empty());
    EXPECT_FALSE(frame.IsModified());
    EXPECT_EQ(frame.GetStatusBar()->GetStatusText(0), "Project opening cancelled: the session was emptied");
    EXPECT_TRUE(WaitForPages(frame));
    EXPECT_FALSE(frame.IsSessionBusy());
}

// The shown GTK message dialog, or null.
GtkDialog* ShownMessageBox()
{
    GtkDialog* shown = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node && !shown; node = node->next)
        if (GTK_IS_MESSAGE_DIALOG(node->data) && gtk_widget_get_visible(GTK_WIDGET(node->data)))
            shown = GTK_DIALOG(node->data);
    g_list_free(windows);
    return shown;
}
}  // namespace

TEST(OptionalPages, ShownAtStartFollowTheSettingsAndAreFilledWhenAddedLater)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    MainNotebook* notebook = Notebook();
    ASSERT_TRUE(notebook);
    EXPECT_EQ(PageIds(), (std::vector<int>{ID_PANEL_STATS_PAGE, ID_COLUMN_STATS_PAGE, ID_VARIOGRAM_PAGE,
                                           ID_TRANSITION_STATS_PAGE, ID_OBJECT_STATS_PAGE}));
    EXPECT_EQ(notebook->GetPageText(2), "Semivariogram");
    EXPECT_EQ(notebook->GetPageText(4), "Objects");
    // The pages that have views have loaded their own documents, and only then went the ready
    // notice.
    ASSERT_TRUE(WaitForPages(*frame));
    EXPECT_TRUE(WaitUntil([&] { return frame->IsReadyNoticeSent(); }, 5000));
    EXPECT_EQ(notebook->GetWebviewPage(3)->images.size(), 1u);
    frame->ClearSession();
    // The profile page, shown once, has its view.
    notebook->SetSelection(1);
    notebook->SetSelection(0);
    ASSERT_TRUE(WaitForPages(*frame));

    int panelChanges = 0;
    auto countChanges = [&](wxCommandEvent& event) {
        ++panelChanges;
        event.Skip();
    };
    frame->Bind(EVT_PANEL_CHANGED, countChanges);

    // Switched off while selected: the page before it is selected and the page goes.
    AppSettings& settings = wxGetApp().GetSettings();
    notebook->SetSelection(2);
    settings.SetActivePageState(2, false);
    frame->UpdateOptionalNotebookPages();
    EXPECT_EQ(PageIds(), (std::vector<int>{ID_PANEL_STATS_PAGE, ID_COLUMN_STATS_PAGE, ID_TRANSITION_STATS_PAGE,
                                           ID_OBJECT_STATS_PAGE}));
    EXPECT_EQ(notebook->GetSelection(), 1);

    // Switched on again: back in its place; with no panel to show and not selected, it makes no
    // view (and so starts no web process) until it is shown.
    settings.SetActivePageState(2, true);
    frame->UpdateOptionalNotebookPages();
    ASSERT_EQ(PageIds().size(), 5u);
    EXPECT_EQ(PageIds()[2], ID_VARIOGRAM_PAGE);
    EXPECT_EQ(notebook->GetPageText(2), "Semivariogram");
    NotebookWebviewPage* added = notebook->GetWebviewPage(2);
    PumpEvents(300);
    EXPECT_FALSE(added->HasView());
    EXPECT_EQ(panelChanges, 0);

    // Shown, it loads its document and is filled alone: the page before it draws nothing again.
    NotebookWebviewPage* before = notebook->GetWebviewPage(1);
    ASSERT_TRUE(before->IsPageLoaded());
    ASSERT_TRUE(Platform::RunScriptAndWait(before->webView,
                                           "window.drawn = 0; const make = window.makeChart;"
                                           "window.makeChart = function (...a) { ++window.drawn; return make(...a); };"
                                           "true"));
    notebook->SetSelection(2);
    EXPECT_TRUE(added->HasView());
    ASSERT_TRUE(WaitUntil([&] { return added->IsPageLoaded(); }, 30000));
    EXPECT_TRUE(WaitUntil([&] { return panelChanges == 1; }, 5000)) << panelChanges;
    ASSERT_TRUE(WaitForPages(*frame));
    PumpEvents(500);
    EXPECT_EQ(panelChanges, 1);
    EXPECT_GE(ChartDatasetCount(added, PageScripts::ChartId(added->charts[0])), 0);
    EXPECT_EQ(Platform::RunScriptAndWait(before->webView, "String(window.drawn)").value_or(""), "0");
    frame->Unbind(EVT_PANEL_CHANGED, countChanges);
    // Without a panel to draw, a transitions update only shows and closes its busy window.
    static_cast<wxEvtHandler*>(frame)->QueueEvent(new wxCommandEvent(EVT_TRANSITIONS_UPDATE));
    PumpEvents(300);
    notebook->SetSelection(0);
}

TEST(OptionalPages, AnalysesRunOnlyForShownPagesWithMissingResults)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    AppSettings& settings = wxGetApp().GetSettings();
    Corvane engine = ThreeClassPanel();

    EXPECT_FALSE(frame->DoOptionalAnalysis(*std::make_unique<Corvane>(), false));
    settings.SetActivePageState(3, false);
    frame->UpdateOptionalNotebookPages();
    EXPECT_TRUE(frame->DoOptionalAnalysis(engine, false));
    EXPECT_FALSE(engine.GetSemivariogramData().empty());
    EXPECT_TRUE(engine.transitions.empty());
    EXPECT_FALSE(engine.contours.empty());

    settings.SetActivePageState(3, true);
    frame->UpdateOptionalNotebookPages();
    EXPECT_TRUE(frame->DoOptionalAnalysis(engine, true));
    EXPECT_FALSE(engine.transitions.empty());
    ASSERT_TRUE(WaitForPages(*frame));
    PumpEvents(500);
}

// The analyses' progress dialog comes only once they have taken more than a moment, not at once:
// a small panel's end before it would be drawn, and making it cost the window more than they did.
// The analyses' first step waits on their worker until the window has looked for the dialog, in
// the first events it handles while they run.
TEST(OptionalPages, TheAnalysesProgressDialogDoesNotShowAtOnce)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(WaitForPages(*frame));
    Corvane engine = ThreeClassPanel();
    ProgressDialogCount dialogs;
    Latch looked;
    int shownAtTheLook = -1;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        shownAtTheLook = dialogs.shown;
        looked.Open();
    });
    std::atomic<int> steps{0};
    frame->onAnalysisStep = [&](int, int) {
        if (!wxThread::IsMain() && ++steps == 1)
        {
            EXPECT_TRUE(looked.Wait());
        }
    };
    look.StartOnce(1);
    EXPECT_TRUE(frame->DoOptionalAnalysis(engine, true));
    frame->onAnalysisStep = nullptr;
    EXPECT_FALSE(engine.contours.empty());
    EXPECT_EQ(shownAtTheLook, 0);
    ASSERT_TRUE(WaitForPages(*frame));
}

// The analyses run on their own thread while the window handles its events: a timer started
// before them fires while their first step is held there, the pages' rebuild that waited for
// them goes on after them, and a close that comes meanwhile waits for their end and then asks
// about the unsaved work as any close does.
TEST(OptionalPages, AnalysesLeaveTheWindowAnsweringAndACloseWaitsForThem)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
    Corvane engine = ThreeClassPanel();
    frame->SetModified(true);
    int questions = 0;
    frame->answerMessage = [&](const wxString& message, long) {
        ++questions;
        EXPECT_TRUE(message.StartsWith("Unsaved changes")) << message;
        return wxCANCEL;
    };
    Latch served;
    bool closeVetoed = false;
    int questionsMeanwhile = -1;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxCloseEvent close(wxEVT_CLOSE_WINDOW, frame->GetId());
        close.SetEventObject(frame);
        close.SetCanVeto(true);
        frame->GetEventHandler()->ProcessEvent(close);
        closeVetoed = close.GetVeto();
        questionsMeanwhile = questions;
        served.Open();
    });
    std::vector<bool> servedAtStep;  // on the analyses' thread, read once they have ended
    bool onWindowThread = false;
    frame->onAnalysisStep = [&](int, int) {
        if (wxThread::IsMain())
            onWindowThread = true;
        else
            servedAtStep.push_back(served.Wait());
    };
    // Every page's charts are to be drawn again, from a timer that comes before the test's.
    frame->UpdateAllCharts();
    timer.StartOnce(50);
    const bool done = frame->DoOptionalAnalysis(engine, true);
    frame->onAnalysisStep = nullptr;
    EXPECT_TRUE(done);
    EXPECT_FALSE(onWindowThread) << "the analyses ran on the window's thread";
    EXPECT_TRUE(!servedAtStep.empty() && servedAtStep.front())
        << "the window handled no event while the analyses ran";
    EXPECT_TRUE(closeVetoed);
    EXPECT_EQ(questionsMeanwhile, 0) << "the close asked while the analyses ran";
    EXPECT_FALSE(engine.GetSemivariogramData().empty());
    EXPECT_FALSE(engine.transitions.empty());
    EXPECT_FALSE(engine.contours.empty());
    EXPECT_TRUE(WaitForPages(*frame, 5000)) << "the pages' rebuild stayed stopped after the analyses";
    // The close comes once they have ended; its question is answered Cancel, so the window stays.
    PumpEvents(200);
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(frame->IsShown());
    frame->answerMessage = nullptr;
    frame->SetModified(false);
    frame->ClearSession();
}

// A Cancel pressed in the analyses' progress dialog holds them at their next step while it is
// confirmed: No lets them go on to their end; Yes stops them there, keeps none of their results
// and leaves the panel as it was.
TEST(OptionalPages, ACancelOfTheAnalysesStopsThemWhereItWasPressed)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(WaitForPages(*frame));
    for (const int answer : {wxID_NO, wxID_YES})
    {
        SCOPED_TRACE(answer == wxID_YES ? "Yes" : "No");
        Corvane engine = ThreeClassPanel();
        const cv::Mat pixels = engine.image.clone();
        CancelAtFirstStep cancel(*frame, answer);
        const std::vector<int>& steps = cancel.steps;
        LogCapture log;
        const bool done = frame->DoOptionalAnalysis(engine, true);
        ASSERT_EQ(cancel.asked.size(), 1u);
        EXPECT_EQ(cancel.asked[0], "Are you sure you want to cancel the panel analysis?");
        EXPECT_EQ(done, answer == wxID_NO);
        EXPECT_EQ(log.Contains("Cancelled"), answer == wxID_YES);
        if (answer == wxID_NO)
        {
            EXPECT_EQ(steps.size(), static_cast<size_t>(cancel.total));
            EXPECT_FALSE(engine.GetSemivariogramData().empty());
            EXPECT_FALSE(engine.transitions.empty());
            EXPECT_FALSE(engine.contours.empty());
        }
        else
        {
            EXPECT_EQ(steps, std::vector<int>{1});
            EXPECT_TRUE(engine.GetSemivariogramData().empty());
            EXPECT_TRUE(engine.transitions.empty());
            EXPECT_TRUE(engine.contours.empty());
        }
        EXPECT_TRUE(engine.IsValid());
        EXPECT_EQ(engine.classes.size(), 3u);
        EXPECT_TRUE(SamePixels(engine.image, pixels));
        PumpEvents(100);
        EXPECT_FALSE(frame->IsSessionBusy());
    }
}

// The window's queued handlers that use the active panel's engine wait while the analyses run,
// also in the nested loop of the question that confirms a Cancel while the worker is still at its
// step, and run once the analyses have ended, whatever the answer: a transitions update (here
// counting same-class neighbours, which changes the counts) and a change of the panel (which
// queues the pages' rebuild).
TEST(OptionalPages, QueuedHandlersWaitForTheAnalysesWhileTheirCancelIsConfirmed)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
    auto* page = dynamic_cast<NotebookWebviewPage*>(Notebook()->FindWindow(ID_TRANSITION_STATS_PAGE));
    ASSERT_TRUE(page);
    TransitionStatsTable* table = nullptr;
    for (auto& [id, each] : page->tables)
        if (auto* transitions = std::get_if<TransitionStatsTable>(&each))
            table = transitions;
    ASSERT_TRUE(table);
    const Corvane& active = frame->GetActivePanel().engine;
    for (const int answer : {wxID_NO, wxID_YES})
    {
        SCOPED_TRACE(answer == wxID_YES ? "Yes" : "No");
        ASSERT_TRUE(WaitForPages(*frame));
        const std::vector<TransitionCounts> before = active.transitions;
        table->neighbour = table->neighbour == NeighbourInclusion::Include ? NeighbourInclusion::Exclude
                                                                           : NeighbourInclusion::Include;
        Corvane engine = ThreeClassPanel();
        Latch answered;
        std::atomic<bool> held{false};
        int steps = 0;
        frame->onAnalysisStep = [&](int, int) {
            // The first step goes on working until the question has been answered.
            if (++steps > 1 || wxThread::IsMain())
                return;
            held = true;
            EXPECT_TRUE(answered.Wait());
        };
        int questions = 0;
        bool ranMeanwhile = false;
        int ticks = 0;
        wxTimer reply;
        reply.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            GtkDialog* box = ShownMessageBox();
            // The question's own loop has had a while to run what was queued.
            if (!box || ++ticks < 6)
                return;
            reply.Stop();
            ++questions;
            ranMeanwhile = active.transitions != before || !frame->ArePagesUpToDate();
            gtk_dialog_response(box, answer == wxID_YES ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
            answered.Open();
        });
        wxTimer press;
        press.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!held || !ProgressDialogShown())
                return;
            press.Stop();
            wxQueueEvent(frame, new wxCommandEvent(EVT_TRANSITIONS_UPDATE));
            wxQueueEvent(frame, new wxCommandEvent(EVT_PANEL_CHANGED));
            PressProgressCancel();
            reply.Start(50);
        });
        press.Start(10);
        const bool done = frame->DoOptionalAnalysis(engine, true);
        frame->onAnalysisStep = nullptr;
        EXPECT_EQ(done, answer == wxID_NO);
        EXPECT_EQ(questions, 1);
        EXPECT_FALSE(ranMeanwhile) << "a queued handler ran while the analyses were running";
        EXPECT_EQ(active.transitions, before);
        wxTheApp->ProcessPendingEvents();
        EXPECT_NE(active.transitions, before) << "the transitions update was lost";
        EXPECT_FALSE(frame->ArePagesUpToDate()) << "the change of the panel was lost";
        EXPECT_TRUE(WaitForPages(*frame));
    }
    table->neighbour = NeighbourInclusion::Exclude;
    frame->ClearSession();
}

// A confirmed Cancel of a fresh import's analyses ends the import with an empty session (it was
// replaced on the acceptance of the colours): the base title, nothing unsaved, no record but the
// cancel's, and the status line says so. The file road counts it as no failure;
// AddPanelFromImage tells its caller that no panel came.
TEST(OptionalPages, AConfirmedCancelOfAnImportsAnalysesEndsTheImportWithAnEmptySession)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    const wxString path = wxString::FromUTF8(TestHome() + "/cancelled.png");
    ASSERT_TRUE(BandImage().SaveFile(path, wxBITMAP_TYPE_PNG));
    const wxString statusBefore = frame->GetStatusBar()->GetStatusText(0);
    for (const bool fromFile : {true, false})
    {
        SCOPED_TRACE(fromFile ? "LoadImageFile" : "AddPanelFromImage");
        ASSERT_TRUE(ImportAccepted(*frame, ThreeBands(), "kept.png"));
        CancelAtFirstStep cancel(*frame, wxID_YES);
        ColourDialogAccepter accept;
        LogCapture log;
        const bool result = fromFile ? frame->LoadImageFile(path) : frame->AddPanelFromImage(BandImage(), "bands.png");
        EXPECT_EQ(accept.Accepted(), 1);
        EXPECT_EQ(result, fromFile);
        EXPECT_EQ(cancel.asked.size(), 1u);
        EXPECT_TRUE(log.Contains("Cancelled"));
        EXPECT_FALSE(log.Contains("failed"));
        EXPECT_FALSE(log.Contains("Loaded"));
        EXPECT_TRUE(frame->GetPanels().empty());
        EXPECT_FALSE(frame->GetActivePanel().engine.IsValid());
        EXPECT_EQ(frame->GetTitle(), MainFrame::BaseTitle());
        EXPECT_FALSE(frame->IsModified());
        EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Import cancelled: the session was emptied");
        EXPECT_TRUE(WaitForPages(*frame));
        EXPECT_FALSE(frame->IsSessionBusy());
    }
    frame->SetStatusText(statusBefore, 0);
}

// A confirmed Cancel of the analyses of an opened project's panel does what the same Cancel of
// an import does: the user agreed to leave the session before the project was read, and the
// session is left empty, with the status line saying so. It is no failure: the load says so (no
// error for the user), and the project does not become the session's file.
TEST(OptionalPages, AConfirmedCancelOfAProjectsAnalysesEmptiesTheSession)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    const wxString path = SavedProject(ThreeClassPanel(), "cancelled.vorn");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(ImportAccepted(*frame, ThreeBands(), "kept.png"));
    const wxString statusBefore = frame->GetStatusBar()->GetStatusText(0);

    CancelAtFirstStep cancel(*frame, wxID_YES);
    LogCapture log;
    EXPECT_TRUE(frame->LoadProject(path));
    EXPECT_EQ(cancel.asked.size(), 1u);
    EXPECT_TRUE(frame->GetLastLoadFailure().empty());
    EXPECT_FALSE(frame->IsReadOnly());
    ExpectTheOpeningCancelled(*frame, log);
    frame->SetStatusText(statusBefore, 0);
    wxRemoveFile(path);
}

// A Cancel pressed while the opening copies the pixels of the panel shown first (a gigabyte's
// copy on a large panel) is heard at the copy's next band, not after the whole panel: the copy
// of a panel of three bands stops at its second, and the opening ends as any confirmed Cancel of
// it does, the session emptied and nothing left busy.
TEST(OptionalPages, ACancelDuringTheOpeningsCopyOfThePanelStopsItAtItsNextBand)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    cv::Mat image(1536, 2048, CV_8UC4, cv::Scalar(kRed));
    image.rowRange(512, 1024).setTo(cv::Scalar(kGreen));
    image.rowRange(1024, 1536).setTo(cv::Scalar(kBlue));
    const wxString path = SavedProject(
        EngineOf(image, MakeClasses({{true, "#FF0000", "Sand", true}, {true, "#00FF00", "Shale", true},
                                     {true, "#0000FF", "Silt", true}})),
        "copy cancelled.vorn");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(ImportAccepted(*frame, ThreeBands(), "kept.png"));
    const wxString statusBefore = frame->GetStatusBar()->GetStatusText(0);

    // The worker's copy is held at its second band until Cancel has been pressed in its dialog.
    std::atomic<int> bands{0};
    CancelWhileHeld cancel;
    SetPanelCopyTestHook([&] {
        if (!wxThread::IsMain() && ++bands == 2)
            cancel.Hold();
    });
    LogCapture log;
    EXPECT_TRUE(frame->LoadProject(path));
    SetPanelCopyTestHook(nullptr);
    EXPECT_TRUE(cancel.Pressed()) << "the copy was not held at its second band with Cancel offered";
    EXPECT_EQ(bands.load(), 2) << "the copy went on after the Cancel";
    ExpectTheOpeningCancelled(*frame, log);
    frame->SetStatusText(statusBefore, 0);
    wxRemoveFile(path);
}

// The same Cancel pressed earlier in the opening, while the project file is read or while its
// panels are analysed again, empties the session too: one rule for a confirmed Cancel, wherever
// the opening is when it comes.
TEST(OptionalPages, ACancelWhileAProjectIsReadOrItsPanelsAnalysedEmptiesTheSession)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    const wxString path = SavedProject(ThreeClassPanel(), "cancelled early.vorn");
    ASSERT_FALSE(path.empty());
    const wxString statusBefore = frame->GetStatusBar()->GetStatusText(0);

    for (const char* work : {"open cancelled early.vorn", "analyse the panels of cancelled early.vorn"})
    {
        SCOPED_TRACE(work);
        ASSERT_TRUE(ImportAccepted(*frame, ThreeBands(), "kept.png"));
        frame->SetModified(true);
        // The worker named is held at its start until Cancel has been pressed in its dialog.
        CancelWhileHeld cancel;
        WorkerTask::SetTestFault([&](const wxString& what) {
            if (what == work)
                cancel.Hold();
        });
        LogCapture log;
        EXPECT_TRUE(frame->LoadProject(path));
        WorkerTask::SetTestFault(nullptr);
        EXPECT_TRUE(cancel.Pressed()) << "no progress dialog with Cancel was shown";
        ExpectTheOpeningCancelled(*frame, log);
    }
    frame->SetStatusText(statusBefore, 0);
    wxRemoveFile(path);
}
