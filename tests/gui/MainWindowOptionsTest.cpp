#include <gtest/gtest.h>

#include <functional>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "AboutDialog.h"
#include "AppEvents.h"
#include "AppSettingsDialog.h"
#include "GuiTestSupport.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "support/ControlEvents.h"
#include "support/LogCapture.h"
#include "support/WindowTestSupport.h"

// The settings command in the running window: what the dialog gives back on OK reaches the open
// pages, and nothing changes otherwise. The tests of one run share one program, and the shut-down
// test of MainWindowTest.cpp ends it: this file sorts before that one.

namespace
{
constexpr int kTransitionsPage = 3;  // indices of the settings' page list
constexpr int kObjectsPage = 4;

NotebookWebviewPage* PageById(int id)
{
    for (size_t i = 0; i < Notebook()->GetPageCount(); ++i)
        if (Notebook()->GetPage(i)->GetId() == id)
            return Notebook()->GetWebviewPage(i);
    return nullptr;
}

// Every page that has a view shows the active panel.
bool PagesUpToDate()
{
    return ProgramFrame()->ArePagesUpToDate();
}

// Sets the analyses list's item of a settings page index.
void CheckPage(AppSettingsDialog& dialog, int page, bool used)
{
    dialog.analysesList->Check(static_cast<unsigned>(page - 2), used);
    Fire(dialog.analysesList, wxEVT_CHECKLISTBOX, page - 2);
}

// Presses OK as the user can: only while it is enabled.
int PressOk(AppSettingsDialog& dialog)
{
    return dialog.FindWindow(wxID_OK)->IsEnabled() ? wxID_OK : wxID_ABORT;
}

// The axis titles of every chart of every page, and the column titles of every table.
wxString ChartTitles(NotebookWebviewPage* page)
{
    wxString titles;
    for (const ChartVariant& chart : page->charts)
    {
        const wxString script = "(function(){const c = chartManager.getChart(" +
                                ScriptUtils::QuotedText(PageScripts::ChartId(chart)) +
                                "); return c && c.chart ? Object.values(c.chart.options.scales || {})"
                                ".map((s) => s.title && s.title.text).join('|') : '';})()";
        titles += Platform::RunScriptAndWait(page->webView, script).value_or("?") + "|";
    }
    return titles;
}

wxString ColumnTitles(NotebookWebviewPage* page)
{
    wxString titles;
    for (const auto& [id, table] : page->tables)
    {
        const wxString script =
            "(function(){const t = Tabulator.findTable(" + ScriptUtils::QuotedText("#" + id) +
            ")[0]; return t ? t.getColumns(true).flatMap((c) => [c, ...(c.getSubColumns ? c.getSubColumns() : [])])"
            ".map((c) => String(c.getDefinition().title)).join('|') : '';})()";
        titles += Platform::RunScriptAndWait(page->webView, script).value_or("?") + "|";
    }
    return titles;
}

wxString AllTitles()
{
    wxString titles;
    for (size_t i = 0; i < Notebook()->GetPageCount(); ++i)
        titles += ChartTitles(Notebook()->GetWebviewPage(i)) + ColumnTitles(Notebook()->GetWebviewPage(i));
    return titles;
}

class MainWindowOptions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartProgram());
        frame = ProgramFrame();
        ASSERT_TRUE(frame && Notebook());
        saved = wxGetApp().GetSettings();
        statusText = frame->GetStatusBar()->GetStatusText(0);
        ASSERT_TRUE(WaitUntil(PagesUpToDate, 20000));
    }

    void TearDown() override
    {
        if (!frame)
            return;
        frame->answerOptionsDialog = nullptr;
        frame->answerMessage = nullptr;
        frame->SetModified(false);
        frame->ClearSession();
        wxGetApp().GetSettings() = saved;
        frame->UpdateOptionalNotebookPages();
        WaitUntil(PagesUpToDate, 20000);
        PumpEvents(300);
        frame->GetStatusBar()->SetStatusText(statusText, 0);
    }

    void LoadPanel()
    {
        ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
        ASSERT_TRUE(WaitUntil(PagesUpToDate, 20000));
        PumpEvents(500);
    }

    // Runs the settings command with the dialog driven by the steps, which give its answer.
    void Options(const std::function<int(AppSettingsDialog&)>& steps, int page = 0)
    {
        int asked = 0;
        frame->answerOptionsDialog = [&](AppSettingsDialog& dialog) {
            ++asked;
            return steps(dialog);
        };
        wxCommandEvent event(wxEVT_MENU);
        event.SetInt(page);
        frame->OnOptions(event);
        frame->answerOptionsDialog = nullptr;
        EXPECT_EQ(asked, 1);
    }

    MainFrame* frame = nullptr;
    AppSettings saved;
    wxString statusText;
};
}  // namespace

// A new unit reaches the charts and table columns of the pages that stay, also when the page set
// changes with it.
TEST_F(MainWindowOptions, UnitReachesThePagesThatStayWhenThePageSetChangesToo)
{
    LoadPanel();
    ASSERT_TRUE(WaitUntil([] { return AllTitles().Contains("(m)"); }, 10000)) << AllTitles();
    EXPECT_FALSE(AllTitles().Contains("(cm)"));

    Options([](AppSettingsDialog& dialog) {
        Select(dialog.distUnitChoice, 1);
        CheckPage(dialog, kTransitionsPage, false);
        return PressOk(dialog);
    });
    const AppSettings& settings = wxGetApp().GetSettings();
    EXPECT_EQ(settings.distUnit, DistUnit::Centimetres);
    EXPECT_FALSE(settings.usedPages[kTransitionsPage].used);
    EXPECT_EQ(PageById(ID_TRANSITION_STATS_PAGE), nullptr);
    // The page was removed with scripts still running in it: its window goes once they answered.
    EXPECT_TRUE(WaitUntil([] { return !Notebook()->FindWindow(ID_TRANSITION_STATS_PAGE); }, 10000));
    ASSERT_TRUE(PageById(ID_VARIOGRAM_PAGE));
    ASSERT_TRUE(PageById(ID_OBJECT_STATS_PAGE));

    // Every unit title of the charts and tables that stayed now says centimetres.
    ASSERT_TRUE(WaitUntil([] { return !AllTitles().Contains("(m)"); }, 10000)) << AllTitles();
    const wxString variogram = ChartTitles(PageById(ID_VARIOGRAM_PAGE));
    EXPECT_TRUE(variogram.Contains("Lag Distance (cm)")) << variogram;
    const wxString columns = ColumnTitles(PageById(ID_VARIOGRAM_PAGE)) + ColumnTitles(PageById(ID_OBJECT_STATS_PAGE));
    EXPECT_TRUE(columns.Contains("(cm)")) << columns;
}

// The Objects page switched off goes; switched on again it comes back in its place, its analysis
// runs at once, and it is filled once it has loaded.
TEST_F(MainWindowOptions, ObjectsPageOffIsRemovedAndOnIsAnalysedAndFilled)
{
    Options([](AppSettingsDialog& dialog) {
        CheckPage(dialog, kObjectsPage, false);
        return PressOk(dialog);
    });
    EXPECT_EQ(PageById(ID_OBJECT_STATS_PAGE), nullptr);
    EXPECT_EQ(Notebook()->GetPageCount(), 4u);

    // Without the page, the panel's objects are not measured.
    LoadPanel();
    Corvane& engine = frame->GetActivePanel().engine;
    ASSERT_TRUE(engine.IsValid());
    EXPECT_TRUE(engine.contours.empty());

    Options([](AppSettingsDialog& dialog) {
        CheckPage(dialog, kObjectsPage, true);
        return PressOk(dialog);
    });
    ASSERT_EQ(Notebook()->GetPageCount(), 5u);
    EXPECT_EQ(Notebook()->GetPage(4)->GetId(), ID_OBJECT_STATS_PAGE);
    EXPECT_FALSE(frame->GetActivePanel().engine.contours.empty());
    NotebookWebviewPage* objects = PageById(ID_OBJECT_STATS_PAGE);
    ASSERT_TRUE(objects);
    ASSERT_FALSE(objects->tables.empty());
    const wxString tableId = objects->tables.begin()->first;
    EXPECT_TRUE(WaitUntil([&] { return TableRowCount(objects, tableId) > 0; }, 20000))
        << TableRowCount(objects, tableId);
}

// A change of the wheel direction alone reaches every page that shows images; a change of the
// colour mode only says that it needs a restart.
TEST_F(MainWindowOptions, ZoomDirectionReachesThePagesWithImages)
{
    const auto reverseZoom = [](NotebookWebviewPage* page) {
        return Platform::RunScriptAndWait(page->webView, "String(reverseZoom)").value_or("?");
    };
    std::vector<NotebookWebviewPage*> withImages;
    for (size_t i = 0; i < Notebook()->GetPageCount(); ++i)
        if (!Notebook()->GetWebviewPage(i)->images.empty())
            withImages.push_back(Notebook()->GetWebviewPage(i));
    ASSERT_FALSE(withImages.empty());
    for (NotebookWebviewPage* page : withImages)
        EXPECT_EQ(reverseZoom(page), "-1");

    LogCapture log;
    Options([](AppSettingsDialog& dialog) {
        dialog.reverseZoomCheck->SetValue(true);
        Fire(dialog.reverseZoomCheck, wxEVT_CHECKBOX, 1);
        Select(dialog.colourModeChoice, 1);
        return PressOk(dialog);
    });
    EXPECT_TRUE(wxGetApp().GetSettings().reverseMouseZoom);
    EXPECT_EQ(wxGetApp().GetSettings().appearance, Appearance::Dark);
    EXPECT_TRUE(log.Contains("Appearance changed. The app must be restarted for this to take effect"));
    for (NotebookWebviewPage* page : withImages)
        EXPECT_TRUE(WaitUntil([&] { return reverseZoom(page) == "1"; }, 5000)) << reverseZoom(page);

    Options([](AppSettingsDialog& dialog) {
        dialog.reverseZoomCheck->SetValue(false);
        Fire(dialog.reverseZoomCheck, wxEVT_CHECKBOX, 0);
        return PressOk(dialog);
    });
    for (NotebookWebviewPage* page : withImages)
        EXPECT_TRUE(WaitUntil([&] { return reverseZoom(page) == "-1"; }, 5000)) << reverseZoom(page);
}

// Reset then Cancel leaves the program as it was; Reset then OK brings the defaults and their
// pages.
TEST_F(MainWindowOptions, ResetTakesEffectOnlyWithOk)
{
    LoadPanel();
    Options([](AppSettingsDialog& dialog) {
        Select(dialog.distUnitChoice, 3);
        CheckPage(dialog, kObjectsPage, false);
        return PressOk(dialog);
    });
    const AppSettings before = wxGetApp().GetSettings();
    ASSERT_EQ(before.distUnit, DistUnit::Feet);
    ASSERT_EQ(PageById(ID_OBJECT_STATS_PAGE), nullptr);
    ASSERT_TRUE(WaitUntil([] { return AllTitles().Contains("(ft)"); }, 10000)) << AllTitles();

    int questions = 0;
    auto reset = [&](AppSettingsDialog& dialog) {
        dialog.answerMessage = [&](const wxString&) {
            ++questions;
            return wxYES;
        };
        wxCommandEvent press(wxEVT_BUTTON, dialog.resetButton->GetId());
        press.SetEventObject(dialog.resetButton);
        dialog.resetButton->ProcessWindowEvent(press);
    };
    Options([&](AppSettingsDialog& dialog) {
        reset(dialog);
        EXPECT_EQ(dialog.distUnitChoice->GetSelection(), 0);
        return wxID_CANCEL;
    });
    EXPECT_EQ(questions, 1);
    EXPECT_FALSE(wxGetApp().GetSettings() != before);
    EXPECT_EQ(PageById(ID_OBJECT_STATS_PAGE), nullptr);
    PumpEvents(300);
    EXPECT_TRUE(AllTitles().Contains("(ft)")) << AllTitles();

    Options([&](AppSettingsDialog& dialog) {
        reset(dialog);
        return PressOk(dialog);
    });
    EXPECT_EQ(questions, 2);
    EXPECT_FALSE(wxGetApp().GetSettings() != AppSettings());
    ASSERT_TRUE(PageById(ID_OBJECT_STATS_PAGE));
    EXPECT_EQ(Notebook()->GetPageCount(), 5u);
    EXPECT_FALSE(frame->GetActivePanel().engine.contours.empty());
    EXPECT_TRUE(WaitUntil([] { return PagesUpToDate() && !AllTitles().Contains("(ft)"); }, 20000)) << AllTitles();
}

// The status bar's gear opens the settings on their first page; F1 shows the about box, which
// closes with OK.
TEST_F(MainWindowOptions, GearOpensTheSettingsAndF1TheAboutBox)
{
    wxButton* gear = nullptr;
    for (wxWindow* child : frame->GetStatusBar()->GetChildren())
        if (auto* button = dynamic_cast<wxButton*>(child); button && button->GetLabel() == wxString::FromUTF8("\xE2\x9A\x99"))
            gear = button;
    ASSERT_NE(gear, nullptr);
    int asked = 0;
    frame->answerOptionsDialog = [&](AppSettingsDialog& dialog) {
        ++asked;
        EXPECT_EQ(dialog.treebook->GetSelection(), 0);
        EXPECT_EQ(dialog.GetTitle(), "Options");
        return wxID_CANCEL;
    };
    Fire(gear, wxEVT_BUTTON, 0);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(wxGetApp().GetSettings() != saved);

    wxString title;
    wxTimer close;
    close.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* about = dynamic_cast<AboutDialog*>(window); about && about->IsModal())
            {
                title = about->GetTitle();
                wxWindow* ok = about->FindWindow(wxID_OK);
                wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
                click.SetEventObject(ok);
                ok->GetEventHandler()->ProcessEvent(click);
            }
    });
    close.Start(100);
    NotebookWebviewPage* page = Notebook()->GetWebviewPage(0);
    page->webView->SetFocus();
    PumpEvents(300);
    wxUIActionSimulator keys;
    keys.Char(WXK_F1);
    EXPECT_TRUE(WaitUntil([&] { return !title.empty(); }, 10000));
    close.Stop();
    EXPECT_EQ(title, "About Tavro");
    PumpEvents(300);
    for (wxWindow* window : wxTopLevelWindows)
        EXPECT_EQ(dynamic_cast<AboutDialog*>(window), nullptr);
}

// The settings dialog opens centred on the main window every time, also after the window moved.
TEST_F(MainWindowOptions, DialogOpensCentredOnTheWindowEveryTime)
{
    // Places where the dialog, wider than the window, fits on the screen centred on it.
    const wxPoint home = frame->GetPosition();
    for (int round = 0; round < 8; ++round)
    {
        if (round % 4 == 0)
        {
            frame->Move(round == 0 ? wxPoint(256, 102) : wxPoint(376, 42));
            PumpEvents(300);
        }
        const wxRect window = frame->GetScreenRect();
        wxRect shown;
        wxTimer close;
        close.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            for (wxWindow* each : wxTopLevelWindows)
                if (auto* dialog = dynamic_cast<AppSettingsDialog*>(each);
                    dialog && dialog->IsModal() && dialog->IsShownOnScreen())
                {
                    shown = dialog->GetScreenRect();
                    dialog->EndModal(wxID_CANCEL);
                }
        });
        close.Start(150);
        wxCommandEvent event(wxEVT_MENU);
        frame->OnOptions(event);
        close.Stop();
        ASSERT_FALSE(shown.IsEmpty()) << round;
        const wxPoint offset = shown.GetPosition() + shown.GetSize() / 2 - (window.GetPosition() + window.GetSize() / 2);
        EXPECT_LE(std::abs(offset.x), 1) << round << ": " << shown.x << "," << shown.y;
        EXPECT_LE(std::abs(offset.y), 1) << round << ": " << shown.x << "," << shown.y;
    }
    frame->Move(home);
    PumpEvents(300);
}
