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
#include "support/Panels.h"

// The optional pages follow the settings, the ready notice waits for every page's own
// document, and a page switched on later is rebuilt once it has loaded.

namespace
{

std::vector<int> PageIds()
{
    std::vector<int> ids;
    for (size_t i = 0; i < Notebook()->GetPageCount(); ++i)
        ids.push_back(Notebook()->GetPage(i)->GetId());
    return ids;
}

bool AllPagesLoaded()
{
    for (size_t i = 0; i < Notebook()->GetPageCount(); ++i)
        if (!Notebook()->GetWebviewPage(i) || !Notebook()->GetWebviewPage(i)->IsPageLoaded())
            return false;
    return true;
}
}  // namespace

TEST(OptionalPages, ShownAtStartFollowTheSettingsAndAreRebuiltWhenAddedLater)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    MainNotebook* notebook = Notebook();
    ASSERT_TRUE(notebook);
    EXPECT_EQ(PageIds(), (std::vector<int>{ID_PANEL_STATS_PAGE, ID_COLUMN_STATS_PAGE, ID_VARIOGRAM_PAGE,
                                           ID_TRANSITION_STATS_PAGE, ID_OBJECT_STATS_PAGE}));
    EXPECT_EQ(notebook->GetPageText(2), "Semivariogram");
    EXPECT_EQ(notebook->GetPageText(4), "Objects");
    // Every page has loaded its own document, and only then went the ready notice.
    ASSERT_TRUE(WaitUntil(AllPagesLoaded, 30000));
    EXPECT_TRUE(WaitUntil([&] { return frame->IsReadyNoticeSent(); }, 5000));
    EXPECT_EQ(notebook->GetWebviewPage(3)->images.size(), 1u);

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

    // Switched on again: back in its place, and once its document has loaded (not its blank
    // page) every page is rebuilt.
    settings.SetActivePageState(2, true);
    frame->UpdateOptionalNotebookPages();
    ASSERT_EQ(PageIds().size(), 5u);
    EXPECT_EQ(PageIds()[2], ID_VARIOGRAM_PAGE);
    EXPECT_EQ(notebook->GetPageText(2), "Semivariogram");
    EXPECT_EQ(panelChanges, 0);
    ASSERT_TRUE(WaitUntil(AllPagesLoaded, 30000));
    EXPECT_TRUE(WaitUntil([&] { return panelChanges == 1; }, 5000)) << panelChanges;
    PumpEvents(500);
    EXPECT_EQ(panelChanges, 1);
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
    ASSERT_TRUE(WaitUntil(AllPagesLoaded, 30000));
    PumpEvents(500);
}
