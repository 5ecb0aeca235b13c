#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "AppEvents.h"
#include "AppSettings.h"
#include "GuiTestSupport.h"
#include "IdentifyColourDialog.h"
#include "LegendModel.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "MainImagePanel.h"
#include "OpenCv2WxUtils.h"
#include "WorkRunner.h"
#include "WorkerTask.h"
#include "support/ClipboardOffer.h"
#include "support/LogCapture.h"
#include "support/WindowTestSupport.h"

// The roads into the session that do not come through the menus: the file named on the command
// line, a context menu left open, a drop. Each waits for, or is refused by, the lock that work
// and an open import hold on the session. (This file sorts before MainWindowTest.cpp, whose last
// test ends the program.)

namespace
{
// The transitions page shown for the time it lives (its analysis is the one held here), the
// settings' own pages afterwards.
class TransitionsShown
{
public:
    explicit TransitionsShown(MainFrame& frame) : frame(frame)
    {
        AppSettings& settings = wxGetApp().GetSettings();
        was = settings.usedPages[3].used;
        settings.SetActivePageState(3, true);
        frame.UpdateOptionalNotebookPages();
    }
    ~TransitionsShown()
    {
        wxGetApp().GetSettings().SetActivePageState(3, was);
        frame.UpdateOptionalNotebookPages();
    }

private:
    MainFrame& frame;
    bool was = false;
};

IdentifyColourDialog* OpenColourDialog()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<IdentifyColourDialog*>(window); dialog && dialog->IsModal())
            return dialog;
    return nullptr;
}

// Waits on the worker, at most twenty seconds, for the window's thread to let it go.
void WaitFor(const std::atomic<bool>& released)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!released && std::chrono::steady_clock::now() < end)
        wxMilliSleep(5);
}

std::vector<cv::Vec4b> Pixels(const cv::Mat& image)
{
    return std::vector<cv::Vec4b>(image.begin<cv::Vec4b>(), image.end<cv::Vec4b>());
}
}  // namespace

// The frame-loaded notice comes while the analyses' worker uses the session (its pages loaded
// late, on a busy machine): the file named on the command line is neither opened then, which
// would put its colour dialog beside the worker, nor lost; the status line and the log say that
// it waits, and it opens once the work has ended.
TEST(SessionLockRoads, TheCommandLineFileWaitsForTheWorkUnderWayAndOpensAfterIt)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(WaitForPages(*frame));
    TransitionsShown pages(*frame);
    ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
    frame->SetModified(false);
    // A project: the recent-image list, which the shut-down test reads, stays as it is.
    const wxString file = HomeFile("named on the command line.vorn");
    ASSERT_TRUE(frame->SaveProject(file));
    frame->SetModified(false);
    Corvane& engine = frame->GetActivePanel().engine;
    engine.transitions.clear();
    LogCapture log;
    const std::string opened = "Loading project file from command line: " + file.utf8_string();

    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    frame->onAnalysisStep = [&](int, int) {
        held = true;
        WaitFor(released);
    };
    // The project's reading begun on a worker of its own beside the held one.
    std::atomic<bool> readWhileHeld{false};
    WorkerTask::SetTestFault([&](const wxString& what) {
        if (!released && what == "open " + wxFileName(file).GetFullName())
            readWhileHeld = true;
    });
    int ticks = 0;
    bool dialogWhileHeld = false;
    bool openedWhileHeld = false;
    wxString status;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (IdentifyColourDialog* dialog = OpenColourDialog(); dialog && !released)
        {
            dialogWhileHeld = true;
            dialog->EndModal(wxID_CANCEL);
        }
        if (!held || released)
            return;
        if (ticks++ == 0)
        {
            wxGetApp().SetCommandLineFile(file);
            wxTheApp->QueueEvent(new wxCommandEvent(EVT_FRAME_LOADED));
            return;
        }
        // Half a second of held work with the notice handled.
        if (ticks < 10)
            return;
        status = frame->GetStatusBar()->GetStatusText(0);
        openedWhileHeld = log.Contains(opened);
        released = true;
    });
    look.Start(50);
    EXPECT_TRUE(frame->DoOptionalAnalysis(engine, true));
    look.Stop();
    frame->onAnalysisStep = nullptr;
    WorkerTask::SetTestFault(nullptr);
    EXPECT_TRUE(released);
    EXPECT_FALSE(dialogWhileHeld) << "the file's import began while the work ran";
    EXPECT_FALSE(readWhileHeld) << "the project's reading began while the work ran";
    EXPECT_FALSE(openedWhileHeld);
    EXPECT_TRUE(status.StartsWith("Busy")) << status;
    EXPECT_TRUE(log.Contains(file.utf8_string() + " opens once the work under way has ended"));

    // Once the work has ended the project opens.
    EXPECT_TRUE(WaitUntil([&] { return log.Contains(opened); }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return frame->GetProjectPath() == file; }, 10000));
    ASSERT_EQ(frame->GetPanels().size(), 1u);
    frame->ClearSession();
    // Its entry in the recent-project list now names a file that is gone, which the project tests
    // offer for removal like every other.
    wxRemoveFile(file);
}

// A legend menu that stays open while an import begins (a download that completed, the file of
// the command line): its commands, chosen with the import's colour dialog up, are refused with
// the lock's word and change nothing; the panel's pixels and classes stay as they were.
TEST(SessionLockRoads, ALegendMenuLeftOpenRunsNothingOnceAnImportHasBegun)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(WaitForPages(*frame));
    ASSERT_TRUE(ImportAccepted(*frame, ThreeBands(), "legend menu.png"));
    frame->SetModified(false);
    auto* legend = dynamic_cast<wxDataViewCtrl*>(wxWindow::FindWindowByName("dataviewCtrl", frame));
    ASSERT_NE(legend, nullptr);
    auto* model = dynamic_cast<LegendModel*>(legend->GetModel());
    ASSERT_NE(model, nullptr);
    wxDataViewColumn* colourColumn = nullptr;
    for (unsigned i = 0; i < legend->GetColumnCount(); ++i)
        if (legend->GetColumn(i)->GetModelColumn() == LegendColumn::Colour)
            colourColumn = legend->GetColumn(i);
    ASSERT_NE(colourColumn, nullptr);
    const Corvane& engine = frame->GetActivePanel().engine;
    const std::vector<cv::Vec4b> pixels = Pixels(engine.image);
    const wxString colour = engine.classes[1]->Colour;
    const wxString picture = HomeFile("imported under a menu.png");
    ASSERT_TRUE(BandImage().SaveFile(picture, wxBITMAP_TYPE_PNG));

    bool chosen = false;
    bool changedUnderTheDialog = true;
    wxString status;
    frame->answerMenu = [&](wxMenu& menu) {
        const int background = menu.FindItem("Set As Background");
        EXPECT_NE(background, wxNOT_FOUND);
        // The import begins with the menu open; the item is chosen under its colour dialog.
        wxTimer choose;
        choose.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            IdentifyColourDialog* dialog = OpenColourDialog();
            if (!dialog)
                return;
            choose.Stop();
            wxCommandEvent item(wxEVT_MENU, background);
            item.SetEventObject(&menu);
            menu.ProcessEvent(item);
            chosen = true;
            changedUnderTheDialog = Pixels(engine.image) != pixels || engine.classes[1]->Colour != colour;
            status = frame->GetStatusBar()->GetStatusText(0);
            dialog->EndModal(wxID_CANCEL);
        });
        choose.Start(50);
        frame->AddPanelFromImage(BandImage(), picture);
        choose.Stop();
        return wxID_NONE;
    };
    wxDataViewEvent click(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, legend, colourColumn, model->GetItem(1));
    legend->ProcessWindowEvent(click);
    frame->answerMenu = nullptr;
    ASSERT_TRUE(chosen);
    EXPECT_FALSE(changedUnderTheDialog) << "the menu's command ran under the import's dialog";
    EXPECT_TRUE(status.StartsWith("Busy")) << status;
    EXPECT_TRUE(Pixels(frame->GetActivePanel().engine.image) == pixels) << "the panel's pixels changed";
    EXPECT_EQ(frame->GetActivePanel().name, "legend menu");
    EXPECT_FALSE(frame->IsModified());
    frame->ClearSession();
}

// A picture that another program offers on the clipboard comes in pieces (about a second here,
// seconds for a large one): the paste takes them while the window goes on handling its events,
// the session locked meanwhile as for any work, and its Cancel stops the paste with the session as
// it was; a paste that is let finish becomes the panel.
TEST(SessionLockRoads, APasteOfferedInPiecesLocksTheSessionWhileTheyComeAndCanBeCancelled)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(WaitForPages(*frame));
    ASSERT_TRUE(ImportAccepted(*frame, ThreeBands(), "before the paste.png"));
    frame->SetModified(false);
    // Bands of two colours with noise the encoder cannot squeeze: some 500 KB.
    cv::Mat picture(300, 600, CV_8UC3);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(8));
    picture.rowRange(0, 150) += cv::Scalar(200, 40, 30);
    picture.rowRange(150, 300) += cv::Scalar(30, 160, 220);
    const std::string file = (HomeFile("offered.png")).utf8_string();
    ASSERT_TRUE(cv::imwrite(file, picture));

    for (const bool cancel : {true, false})
    {
        SCOPED_TRACE(cancel ? "cancelled" : "let finish");
        // Some 250 KB in 16 KB pieces: 1.3 s, well after the Cancel below.
        ClipboardOfferer offerer("tavro_gui_tests", file, 16 << 10, 80);
        ASSERT_TRUE(offerer.offered);
        // The toolkit hears that this program no longer holds the clipboard before it asks.
        PumpEvents(300);
        LogCapture log;
        int ticks = 0;
        int lockedTicks = 0;
        bool pressed = false;
        wxTimer look;
        look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            ++ticks;
            lockedTicks += WorkRunner::IsRunning() && !frame->IsEnabled();
            if (cancel && !pressed && ticks >= 12)
            {
                pressed = true;
                PressProgressCancel();
            }
        });
        look.Start(50);
        // A cancelled paste opens no colour dialog; should one open, it is closed, not waited on.
        bool dialogAfterCancel = false;
        std::unique_ptr<ColourDialogAccepter> accept = std::make_unique<ColourDialogAccepter>([&] {
            if (!cancel)
                return;
            dialogAfterCancel = true;
            if (IdentifyColourDialog* dialog = OpenColourDialog())
                dialog->EndModal(wxID_CANCEL);
        });
        frame->OnImagePanelPaste();
        look.Stop();
        EXPECT_FALSE(dialogAfterCancel);
        // The window handled its timer all along, the session locked.
        EXPECT_GE(ticks, 10);
        EXPECT_GE(lockedTicks, 8);
        ASSERT_EQ(frame->GetPanels().size(), 1u);
        if (cancel)
        {
            EXPECT_TRUE(pressed);
            EXPECT_TRUE(log.Contains("The paste was cancelled"));
            EXPECT_EQ(frame->GetActivePanel().name, "before the paste");
        }
        else
        {
            ASSERT_TRUE(accept && accept->Accepted() == 1);
            EXPECT_EQ(frame->GetActivePanel().engine.image.cols, 600);
            EXPECT_EQ(frame->GetActivePanel().engine.image.rows, 300);
        }
        frame->SetModified(false);
    }
    frame->ClearSession();
}

// A paste from another program is bounded as a download is, and says which bound it met: an
// owner that keeps sending small pieces is too slow, one that sends large pieces past the bound
// (or announces more) is too large, one that stops is silent. The pieces are taken on the paste's
// worker: the window handles its timer all along, however large they are, and the session stays.
TEST(SessionLockRoads, APasteFromAnotherProgramIsBoundedAndSaysWhy)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(WaitForPages(*frame));
    ASSERT_TRUE(ImportAccepted(*frame, ThreeBands(), "before the paste.png"));
    frame->SetModified(false);
    cv::Mat picture(300, 600, CV_8UC3);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(8));
    const std::string file = (HomeFile("offered.png")).utf8_string();
    ASSERT_TRUE(cv::imwrite(file, picture));
    const std::size_t fileSize = static_cast<std::size_t>(wxFileName::GetSize(wxString::FromUTF8(file)).GetValue());
    ASSERT_GT(fileSize, 100000u);

    struct Case
    {
        const char* what;
        std::size_t piece;
        int pauseMs;
        bool endless;
        Platform::ClipboardReader::Limits limits;
        const char* words;
    };
    const Case cases[] = {
        {"small pieces without end", 4 << 10, 0, true, {std::size_t(1) << 30, 10, 2},
         "the program that holds it did not send it whole within 2 seconds"},
        {"large pieces without end", 1 << 20, 0, true, {std::size_t(6) << 20, 10, 60}, "it is larger than 6.3 MB"},
        {"more announced than taken", 16 << 10, 0, false, {100000, 10, 60}, "it is larger than 100.0 KB"},
        {"a holder that stops", 16 << 10, 3000, false, {std::size_t(1) << 30, 1, 60},
         "the program that holds it stopped sending it (nothing came for 1 seconds)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ClipboardOfferer offerer("tavro_gui_tests", file, c.piece, c.pauseMs, c.endless);
        ASSERT_TRUE(offerer.offered);
        PumpEvents(300);
        frame->pasteLimits = c.limits;
        LogCapture log;
        int ticks = 0;
        wxTimer look;
        look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
        look.Start(50);
        bool dialog = false;
        ColourDialogAccepter accept([&] {
            dialog = true;
            if (IdentifyColourDialog* open = OpenColourDialog())
                open->EndModal(wxID_CANCEL);
        });
        const auto start = std::chrono::steady_clock::now();
        frame->OnImagePanelPaste();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        look.Stop();
        frame->pasteLimits = Platform::ClipboardReader::Limits();
        EXPECT_TRUE(log.Contains(std::string("Cannot paste the image on the clipboard: ") + c.words))
            << (log.messages.empty() ? std::string() : log.messages.back());
        EXPECT_FALSE(dialog);
        // The window went on answering: about one tick in 50 ms, counted loosely.
        EXPECT_GE(ticks, static_cast<int>(seconds * 20 / 4));
        ASSERT_EQ(frame->GetPanels().size(), 1u);
        EXPECT_EQ(frame->GetActivePanel().name, "before the paste");
        EXPECT_FALSE(frame->IsModified());
    }
    frame->ClearSession();
}

// A file dragged from another program onto the image panel (through the X server, as a file
// manager drops it): under the import's colour dialog the drop is taken and refused with the
// lock's words in the dialog's pane; while work runs the disabled window does not take it at all,
// and the drag shows it (no drop accepted). Neither touches the session.
TEST(SessionLockRoads, ADropFromAnotherProgramIsRefusedUnderTheColourDialogAndNotTakenWhileWorkRuns)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(WaitForPages(*frame));
    TransitionsShown pages(*frame);
    ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
    frame->SetModified(false);
    auto* imagePanel = FindFirstWindow<MainImagePanel>(frame);
    ASSERT_NE(imagePanel, nullptr);
    const wxString dropped = HomeFile("dropped from another program.png");
    ASSERT_TRUE(ThreeBands().SaveFile(dropped, wxBITMAP_TYPE_PNG));
    const wxString picture = HomeFile("importing.png");
    ASSERT_TRUE(ThreeBands().SaveFile(picture, wxBITMAP_TYPE_PNG));

    // Under the colour dialog of an import.
    DropThroughX underDialog;
    bool refused = false;
    wxTimer drop;
    drop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        IdentifyColourDialog* dialog = OpenColourDialog();
        if (!dialog)
            return;
        drop.Stop();
        LogCapture log;  // after the dialog's own pane took the records
        underDialog = DropFileThroughX(imagePanel, dropped.utf8_string());
        PumpEvents(300);
        refused = log.Contains("Please finish the import that is open first");
        dialog->EndModal(wxID_CANCEL);
    });
    drop.Start(50);
    frame->AddPanelFromImage(ThreeBands(), picture);
    drop.Stop();
    EXPECT_TRUE(underDialog.answered);
    EXPECT_TRUE(underDialog.accepted && underDialog.finished);
    EXPECT_TRUE(refused);
    ASSERT_EQ(frame->GetPanels().size(), 1u);
    EXPECT_EQ(frame->GetActivePanel().name, "bands");

    // While the analyses run.
    Corvane& engine = frame->GetActivePanel().engine;
    engine.transitions.clear();
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    frame->onAnalysisStep = [&](int, int) {
        held = true;
        WaitFor(released);
    };
    DropThroughX duringWork;
    LogCapture log;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!held || released)
            return;
        look.Stop();
        duringWork = DropFileThroughX(imagePanel, dropped.utf8_string());
        released = true;
    });
    look.Start(50);
    EXPECT_TRUE(frame->DoOptionalAnalysis(engine, true));
    look.Stop();
    frame->onAnalysisStep = nullptr;
    EXPECT_TRUE(duringWork.answered);
    EXPECT_FALSE(duringWork.accepted);
    PumpEvents(300);
    EXPECT_FALSE(log.Contains("Dropped file"));
    ASSERT_EQ(frame->GetPanels().size(), 1u);
    EXPECT_EQ(frame->GetActivePanel().name, "bands");
    frame->ClearSession();
}
