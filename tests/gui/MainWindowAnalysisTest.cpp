#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/utils.h>

#include "AppEvents.h"
#include "Corvane.h"
#include "GuiTestSupport.h"
#include "support/WindowTestSupport.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "Platform/PageWebView.h"
#include "support/Panels.h"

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
    Corvane engine;
    engine.SetImage(MakeImage(4, 2, {kRed, kRed, kGreen, kBlue, kGreen, kRed, kBlue, kBlue}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "Sand", true}, {true, "#00FF00", "Shale", true},
                                  {true, "#0000FF", "Silt", true}});
    ASSERT_TRUE(engine.Analyse(false));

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
