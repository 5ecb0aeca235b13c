#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <gtk/gtk.h>

#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/display.h>
#include <wx/eventfilter.h>
#include <wx/filename.h>
#include <wx/notebook.h>
#include <wx/splash.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "AppEvents.h"
#include "E2eSupport.h"
#include "LegendModel.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "MainImagePanel.h"
#include "NotebookWebviewPage.h"
#include "Platform/PageWebView.h"
#include "ScriptUtils.h"
#include "support/ChildProcesses.h"
#include "support/LoopbackHttpServer.h"
#include "support/WindowTestSupport.h"

// A user starts the program with an image, accepts the proposed classes and reads the results.
TEST(ImportRoad, CommandLineImageBecomesTheAnalysedPanelWithLegendAndDrawnPages)
{
    // The main window is shown and drawn under the splash before the splash goes, so that it is
    // there, drawn, as the splash closes.
    struct SplashWatch : wxEventFilter
    {
        bool splashGone = false;
        bool frameShownThen = false;
        bool framePaintedThen = false;
        bool framePainted = false;
        int FilterEvent(wxEvent& event) override
        {
            auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
            wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
            if (event.GetEventType() == wxEVT_PAINT && dynamic_cast<MainFrame*>(top))
                framePainted = true;
            if (event.GetEventType() == wxEVT_SHOW && !static_cast<wxShowEvent&>(event).IsShown() &&
                window == top && dynamic_cast<wxSplashScreen*>(top) && !splashGone)
            {
                splashGone = true;
                for (const wxWindow* each : wxTopLevelWindows)
                    frameShownThen = frameShownThen || (dynamic_cast<const MainFrame*>(each) && each->IsShown());
                framePaintedThen = framePainted;
            }
            return Event_Skip;
        }
    } splash;
    wxEvtHandler::AddFilter(&splash);
    const bool started = wxGetApp().CallOnInit();
    wxEvtHandler::RemoveFilter(&splash);
    ASSERT_TRUE(started);
    EXPECT_TRUE(splash.splashGone);
    EXPECT_TRUE(splash.frameShownThen) << "the main window was shown only after the splash had gone";
    EXPECT_TRUE(splash.framePaintedThen) << "the main window was drawn only after the splash had gone";
    MainFrame* frame = ProgramFrame();
    ASSERT_NE(frame, nullptr);
    // The pages load behind the splash, but the ready notice that opens the command-line image
    // waits for the main loop: no colour identification before start-up has returned.
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(DialogsAccepted(), 0);
    // The window opens as large as it was left, centred, as the display shows it (asked of the
    // display at once: the event loop would let the ready notice open the image).
    wxRect shown;
    gdk_window_get_root_origin(gtk_widget_get_window(frame->GetHandle()), &shown.x, &shown.y);
    shown.SetSize(frame->GetSize());
    const wxRect screen = wxDisplay(0u).GetGeometry();
    const wxRect centred(screen.x + (screen.width - kStoredWindow.width) / 2,
                         screen.y + (screen.height - kStoredWindow.height) / 2, kStoredWindow.width,
                         kStoredWindow.height);
    EXPECT_EQ(shown, centred) << shown.x << "," << shown.y << " " << shown.width << "x" << shown.height;
    frame->SetSize(0, 0, 1280, 1000);

    // Before any panel only the selected page, the first, has a view: one web process, for the
    // page the user sees, and the ready notice waits for that page alone.
    std::vector<NotebookWebviewPage*> pages;
    for (wxWindow* child : FindFirstWindow<wxNotebook>(frame)->GetChildren())
        if (auto* each = dynamic_cast<NotebookWebviewPage*>(child))
            pages.push_back(each);
    ASSERT_EQ(pages.size(), 5u);
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(pages[i]->HasView(), i == 0) << pages[i]->pageName;
    // Counted before the event loop runs: once the first page has loaded, the ready notice opens
    // the command-line image, and an import on its way gives the other pages their views.
    EXPECT_LE(RunningWebProcesses(), 1);
    ASSERT_TRUE(WaitUntil([&] { return pages[0]->IsPageLoaded(); }, 60000));

    // Pages load, the ready notice opens the command-line file, the dialog is accepted and the
    // panel is analysed.
    ASSERT_TRUE(WaitUntil([&] { return frame->GetActivePanel().engine.IsValid(); }, 60000));
    EXPECT_EQ(DialogsAccepted(), 1);
    // The first dialog of the session: three quarters of the display, centred on it.
    const wxRect display = wxDisplay(0u).GetGeometry();
    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxRect dialog = FirstDialogRect();
    EXPECT_EQ(dialog.GetSize(), wxSize(wxRound(0.75 * display.width), wxRound(0.75 * display.height)));
    EXPECT_NEAR(dialog.x, area.x + (area.width - dialog.width) / 2, 1);
    EXPECT_NEAR(dialog.y, area.y + (area.height - dialog.height) / 2, 1);
    const Panel& panel = frame->GetActivePanel();
    EXPECT_EQ(panel.name, "core.a");
    EXPECT_EQ(panel.filename, "images/core.a.png");
    EXPECT_EQ(panel.metadata.SourceLink, wxString::FromUTF8(CommandLineImage()));
    EXPECT_EQ(panel.engine.image.cols, 90);
    EXPECT_EQ(panel.engine.image.rows, 60);
    EXPECT_TRUE(frame->GetTitle().StartsWith("Tavro 0.6 - Project")) << frame->GetTitle();

    // The legend lists the three facies as the engine's own records.
    auto* legend = FindFirstWindow<wxDataViewCtrl>(frame);
    ASSERT_NE(legend, nullptr);
    auto* model = dynamic_cast<LegendModel*>(legend->GetModel());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->GetCount(), 3u);
    ASSERT_EQ(panel.engine.classes.size(), 3u);
    for (unsigned row = 0; row < 3; ++row)
        EXPECT_EQ(model->classes[row], panel.engine.classes[row]);

    // The image panel shows the class image.
    auto* imagePanel = FindFirstWindow<MainImagePanel>(frame);
    ASSERT_NE(imagePanel, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return imagePanel->imageSize == wxSize(90, 60); }, 5000));

    // Every chart of the panel page was drawn, one dataset or more each.
    auto* page = dynamic_cast<NotebookWebviewPage*>(frame->FindWindow(ID_PANEL_STATS_PAGE));
    ASSERT_NE(page, nullptr);
    ASSERT_FALSE(page->charts.empty());
    for (const ChartVariant& variant : page->charts)
    {
        const wxString id = std::visit([](const auto& chart) { return chart.id; }, variant);
        EXPECT_TRUE(WaitUntil([&] { return ChartDatasetCount(page, id) > 0; }, 10000)) << id;
    }

    // The other pages made their views once a panel was on its way, loading while its colours
    // were identified, and show it.
    EXPECT_EQ(PageViewsAtFirstDialog(), 5);
    ASSERT_TRUE(WaitForPages(*frame));
    for (NotebookWebviewPage* each : pages)
    {
        ASSERT_TRUE(each->IsPageLoaded()) << each->pageName;
        if (each->GetId() == ID_COLUMN_STATS_PAGE)
            continue;  // no column picked yet
        for (const ChartVariant& variant : each->charts)
            EXPECT_GT(ChartDatasetCount(each, PageScripts::ChartId(variant)), 0) << each->pageName;
    }

    // The window as the user sees it is kept as a test artefact.
    const wxString shots = TAVRO_TEST_ARTEFACT_DIR;
    wxFileName::Mkdir(shots, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    PumpEventsFor(1500);
    EXPECT_EQ(wxExecute("import -window root " + shots + "/importRoad.png", wxEXEC_SYNC), 0);

    // Closing while a dropped address is still downloading: the transfer is stopped and the
    // window closes by itself within moments, answering no question for the stalled data.
    LoopbackHttpServer server;
    LoopbackHttpServer::Reply stalled = LoopbackHttpServer::Content("image/png", std::string(5000, 'x'));
    stalled.stallAfter = 10;
    server.Serve("/stalled.png", stalled);
    frame->SetModified(false);
    wxCommandEvent drop(EVT_URL_DROPPED);
    drop.SetString(wxString::FromUTF8(server.Url("/stalled.png")));
    frame->GetEventHandler()->ProcessEvent(drop);
    ASSERT_TRUE(frame->IsDownloading());
    wxWeakRef<MainFrame> alive(frame);
    frame->Close();
    for (int i = 0; i < 250 && alive; ++i)
        PumpEventsFor(20);
    EXPECT_FALSE(alive);
    EXPECT_EQ(wxGetApp().OnExit(), 0);
}
