#include <gtest/gtest.h>

#include <functional>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/popupwin.h>
#include <wx/radiobox.h>
#include <wx/stopwatch.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "AppEvents.h"
#include "GuiTestSupport.h"
#include "MainApp.h"
#include "LineChartSettingsPopup.h"
#include "MainFrame.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "ObjPropsChartSettingsPopup.h"
#include "ObjWHChartSettingsPopup.h"
#include "PageMessage.h"
#include "PanelStatsNotebookPage.h"
#include "PieChartSettingsPopup.h"
#include "ProportionsChartSettingsPopup.h"
#include "TransitionStatsTablePopup.h"
#include "VariogramChartSettingsPopup.h"
#include "support/LogCapture.h"
#include "support/WindowTestSupport.h"

// The tests of one run share one program, and the shut-down test of MainWindowTest.cpp ends it:
// this file sorts before that one.

namespace
{
template <typename T>
T* FindControl(wxWindow* window, const std::function<bool(T*)>& match)
{
    if (auto* found = dynamic_cast<T*>(window); found && match(found))
        return found;
    for (wxWindow* child : window->GetChildren())
        if (T* found = FindControl<T>(child, match))
            return found;
    return nullptr;
}

template <typename Control>
void Send(Control* control, wxEventType type)
{
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    event.SetInt(0);
    control->ProcessWindowEvent(event);
}

class MainWindowSettings : public ::testing::Test
{
public:
    NotebookWebviewPage* Page(size_t index) { return notebook->GetWebviewPage(index); }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartProgram());
        frame = ProgramFrame();
        notebook = Notebook();
        ASSERT_TRUE(frame && notebook);
        ASSERT_EQ(notebook->GetPageCount(), 5u);
        ASSERT_TRUE(WaitForPages(*frame));
        ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
        PumpEvents(500);
    }

    void TearDown() override { DismissPopupsAndClearSession(frame); }

    // A gear pressed in a page, as the page posts it.
    void PressGear(size_t pageIndex, const char* eventType, const char* objectType, const wxString& element)
    {
        HandlePageEvent(*frame, *notebook->GetWebviewPage(pageIndex),
                        {{"eventType", eventType}, {"objectType", objectType}, {"element", element.utf8_string()}});
        PumpEvents(100);
    }

    MainFrame* frame = nullptr;
    MainNotebook* notebook = nullptr;
};

using PopupCheck = std::function<bool(wxPopupTransientWindow*)>;
template <typename T>
PopupCheck Is()
{
    return [](wxPopupTransientWindow* popup) { return dynamic_cast<T*>(popup) != nullptr; };
}
}  // namespace

// Every gear opens its element's popup at the pointer, one popup at a time; elements without
// settings and messages that fit no element open nothing and say so in the log.
TEST_F(MainWindowSettings, GearsOpenTheirPopupsOneAtATime)
{
    struct Case
    {
        size_t page;
        const char* eventType;
        const char* objectType;
        std::function<wxString(MainWindowSettings&)> element;
        PopupCheck popup;  // null: none
        const char* record;
    };
    auto chart = [](size_t page, size_t index) {
        return [page, index](MainWindowSettings& t) { return PageScripts::ChartId(t.Page(page)->charts[index]); };
    };
    auto table = [](size_t page) {
        return [page](MainWindowSettings& t) { return t.Page(page)->tables.begin()->first; };
    };
    const Case cases[] = {
        {0, "evt_chartSettingsBtn", "chart", chart(0, 0), Is<LineChartSettingsPopup>(), "Processed a"},
        {0, "evt_chartSettingsBtn", "chart", chart(0, 2), Is<PieChartSettingsPopup>(), "Processed a"},
        {0, "evt_chartSettingsBtn", "chart", chart(0, 3), Is<ProportionsChartSettingsPopup>(), "Processed a"},
        {2, "evt_chartSettingsBtn", "chart", chart(2, 0), Is<VariogramChartSettingsPopup>(), "Processed a"},
        {4, "evt_chartSettingsBtn", "chart", chart(4, 0), Is<ObjWHChartSettingsPopup>(), "Processed a"},
        {4, "evt_chartSettingsBtn", "chart", chart(4, 1), Is<ObjPropsChartSettingsPopup>(), "Processed a"},
        {3, "evt_tableSettingsBtn", "table", table(3), Is<TransitionStatsTablePopup>(), "Processed a"},
        {1, "evt_chartSettingsBtn", "chart", chart(1, 0), nullptr, "Chart settings: No valid chart found"},
        {0, "evt_tableSettingsBtn", "table", table(0), nullptr, "Processed a"},
        {0, "evt_chartSettingsBtn", "table", chart(0, 0), nullptr, "Invalid object type received in payload"},
        // A chart of another page: the index names the page that posted.
        {1, "evt_chartSettingsBtn", "chart", chart(0, 0), nullptr, "Chart settings: no chart"},
    };
    for (const Case& c : cases)
    {
        const wxString element = c.element(*this);
        LogCapture log;
        PressGear(c.page, c.eventType, c.objectType, element);
        const std::vector<wxPopupTransientWindow*> open = OpenPopups();
        EXPECT_TRUE(log.Contains(c.record)) << element;
        if (!c.popup)
        {
            EXPECT_TRUE(open.empty()) << element;
            continue;
        }
        ASSERT_EQ(open.size(), 1u) << element;
        EXPECT_TRUE(c.popup(open[0])) << element;
        // The same gear again: still one popup, and the first goes once the loop is idle.
        PressGear(c.page, c.eventType, c.objectType, element);
        EXPECT_EQ(OpenPopups().size(), 1u) << element;
        wxWeakRef<wxPopupTransientWindow> second(OpenPopups().front());
        PumpEvents(100);
        EXPECT_EQ(OpenPopups().size(), 1u) << element;

        // A click outside closes and destroys it.
        wxUIActionSimulator sim;
        const wxRect window = frame->GetScreenRect();
        const wxRect inside = second ? second->GetScreenRect() : wxRect();
        wxPoint outside(window.GetLeft() + 20, window.GetBottom() - 20);
        if (inside.Contains(outside))
            outside = wxPoint(window.GetRight() - 20, window.GetTop() + 60);
        sim.MouseMove(outside);
        PumpEvents(50);
        sim.MouseClick();
        PumpEvents(300);
        EXPECT_TRUE(OpenPopups().empty()) << element;
        EXPECT_FALSE(second) << element;
    }
}

// A change in a popup redraws its chart, or refills its table after the transitions are counted
// again with the new settings.
TEST_F(MainWindowSettings, ChangesReachThePage)
{
    const wxString lateral = PageScripts::ChartId(Page(0)->charts[0]);
    frame->SetModified(false);
    PressGear(0, "evt_chartSettingsBtn", "chart", lateral);
    ASSERT_EQ(OpenPopups().size(), 1u);
    auto* stacked = FindControl<wxCheckBox>(OpenPopups()[0], [](wxCheckBox* box) { return box->GetLabel() == "Stacked"; });
    ASSERT_NE(stacked, nullptr);
    stacked->SetValue(true);
    Send(stacked, wxEVT_CHECKBOX);
    const wxString readStacked =
        "String(chartManager.getChart(" + ScriptUtils::QuotedText(lateral) + ").chart.options.scales.y.stacked)";
    EXPECT_TRUE(WaitUntil([&] { return Platform::RunScriptAndWait(Page(0)->webView, readStacked) == wxString("true"); },
                          5000));
    // Options are the pages' own, not the project's.
    EXPECT_FALSE(frame->IsModified());

    // Counts in four directions: the table is refilled with four direction columns of counts.
    const wxString tableId = Page(3)->tables.begin()->first;
    PressGear(3, "evt_tableSettingsBtn", "table", tableId);
    ASSERT_EQ(OpenPopups().size(), 1u);
    wxPopupTransientWindow* popup = OpenPopups()[0];
    auto* units = FindControl<wxRadioBox>(popup, [](wxRadioBox*) { return true; });
    auto* directions = FindControl<wxChoice>(popup, [](wxChoice*) { return true; });
    ASSERT_TRUE(units && directions);
    units->SetSelection(0);  // counts
    Send(units, wxEVT_RADIOBOX);
    directions->SetStringSelection("Cardinal");
    Send(directions, wxEVT_CHOICE);
    auto* includeSelf =
        FindControl<wxCheckBox>(popup, [](wxCheckBox* box) { return box->GetLabel() == "Include self"; });
    ASSERT_NE(includeSelf, nullptr);
    includeSelf->SetValue(true);
    Send(includeSelf, wxEVT_CHECKBOX);
    const auto& table = std::get<TransitionStatsTable>(Page(3)->tables.begin()->second);
    EXPECT_EQ(table.mode, ValueMode::Counts);
    EXPECT_EQ(table.direction, Direction::Cardinal);
    EXPECT_EQ(table.neighbour, NeighbourInclusion::Include);
    const wxString countColumns =
        "String(Tabulator.findTable(" + ScriptUtils::QuotedText("#" + tableId) +
        ")[0].getColumns(true).flatMap((c) => [c, ...(c.getSubColumns ? c.getSubColumns() : [])])"
        ".filter((c) => /\\(#\\)$/.test(String(c.getDefinition().title))).length)";
    EXPECT_TRUE(WaitUntil([&] { return Platform::RunScriptAndWait(Page(3)->webView, countColumns) == wxString("4"); },
                          10000))
        << Platform::RunScriptAndWait(Page(3)->webView, countColumns).value_or("?");
    // Each of the three classes has a row for every class, its own included, and the chart a
    // segment for it.
    const wxString childRows = "String(Tabulator.findTable(" + ScriptUtils::QuotedText("#" + tableId) +
                               ")[0].getData().reduce((n, row) => n + (row._children || []).length, 0))";
    EXPECT_TRUE(WaitUntil([&] { return Platform::RunScriptAndWait(Page(3)->webView, childRows) == wxString("9"); },
                          10000))
        << Platform::RunScriptAndWait(Page(3)->webView, childRows).value_or("?");
    EXPECT_EQ(std::get<TransitionsChart>(Page(3)->charts[0]).includeSelf, 1);
}

// A chart change the page takes longer than half a second to draw shows the busy cursor from
// half a second on until the page has drawn it; a quick one shows none.
TEST_F(MainWindowSettings, SlowPageUpdatesShowTheBusyCursorUntilDrawn)
{
    const wxString lateral = PageScripts::ChartId(Page(0)->charts[0]);
    const auto change = [&](bool stacked) {
        nlohmann::json payload{{"chart", lateral.utf8_string()}, {"targetPage", 0},     {"stacked", stacked},
                               {"filled", false},                {"mode", "percentages"}, {"unit", "appunits"}};
        wxCommandEvent event(EVT_UPDATE_OPTIONS_REQUESTED);
        event.SetClientData(&payload);
        frame->ProcessWindowEvent(event);
    };
    // The ceilings are generous: on a machine loaded by builds and other tests a chart may take
    // seconds to draw. What is timed is the cursor against the page's drawing, not the waits.
    constexpr int kDrawnWaitMs = 60000;
    bool busy = false;
    wxStopWatch clock;
    change(true);
    EXPECT_TRUE(Page(0)->IsDrawingWatched());
    ASSERT_TRUE(WaitUntil(
        [&] {
            busy = busy || wxIsBusy();
            return !Page(0)->IsDrawingWatched();
        },
        kDrawnWaitMs));
    if (clock.Time() < 400)
    {
        EXPECT_FALSE(busy) << "a chart drawn in " << clock.Time() << " ms";
    }

    // Nothing else holds a busy cursor or the pages when the timing starts, and the page has drawn
    // the first change to its end: a page held in the middle of a chart's animation has the
    // window wait for its frames, which on a loaded machine held the cursor's timer for a second.
    const wxString animating =
        "String(Object.values(Chart.instances).some((chart) => Chart.animator.running(chart)))";
    ASSERT_TRUE(WaitUntil(
        [&] {
            return frame->ArePagesUpToDate() && !wxIsBusy() &&
                   Platform::RunScriptAndWait(Page(0)->webView, animating) == wxString("false");
        },
        kDrawnWaitMs));

    // The page is kept busy for 1.5 s before it gets the change.
    Page(0)->RunScript("{ const end = Date.now() + 1500; while (Date.now() < end) {} } true");
    clock.Start();
    change(false);
    long busyFrom = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (busyFrom < 0 && wxIsBusy())
                busyFrom = clock.Time();
            return !Page(0)->IsDrawingWatched();
        },
        kDrawnWaitMs));
    const long drawn = clock.Time();
    EXPECT_GE(busyFrom, NotebookWebviewPage::kBusyDelayMs - 50);
    EXPECT_LT(busyFrom, 1400);
    EXPECT_GE(drawn, 1400);
    EXPECT_FALSE(wxIsBusy()) << "the busy cursor stayed after the page had drawn the chart";
}

// Quick changes in the transition table's popup each change the table, and the transitions are
// counted once, with the last settings; a later change is counted again.
TEST_F(MainWindowSettings, QuickTableChangesAreCountedOnce)
{
    // Sees every recount the main window dispatches.
    class RecountWatch : public wxEventFilter
    {
    public:
        RecountWatch() { wxEvtHandler::AddFilter(this); }
        ~RecountWatch() override { wxEvtHandler::RemoveFilter(this); }
        int FilterEvent(wxEvent& event) override
        {
            if (event.GetEventType() == EVT_TRANSITIONS_UPDATE)
                ++recounts;
            return Event_Skip;
        }
        int recounts = 0;
    };
    const std::string tableId = Page(3)->tables.begin()->first.utf8_string();
    auto change = [&](bool counts, const char* direction, const char* neighbour) {
        nlohmann::json payload{{"table", tableId}, {"targetPage", 3}, {"counts", counts}, {"direction", direction},
                               {"neighbour", neighbour}};
        RequestOptionsUpdate(*frame, &payload);
    };
    const auto& table = std::get<TransitionStatsTable>(Page(3)->tables.begin()->second);
    const auto& chart = std::get<TransitionsChart>(Page(3)->charts[0]);
    RecountWatch watch;
    change(true, "Cardinal", "exclude");
    change(false, "Left", "include");
    PumpEvents(500);
    EXPECT_EQ(watch.recounts, 1);
    EXPECT_EQ(table.mode, ValueMode::Percentages);
    EXPECT_EQ(table.direction, Direction::Left);
    EXPECT_EQ(chart.includeSelf, 1);
    change(false, "Left", "exclude");
    PumpEvents(500);
    EXPECT_EQ(watch.recounts, 2);
    EXPECT_EQ(chart.includeSelf, 0);
}

// A right click on an element that the page does not have, or from a page that is not in the
// notebook, shows no menu and says so.
TEST_F(MainWindowSettings, ContextMenusOfMissingElementsShowNothing)
{
    int menus = 0;
    frame->answerMenu = [&](wxMenu&) {
        ++menus;
        return wxID_NONE;
    };
    auto rightClick = [&](NotebookWebviewPage& page, const char* objectType, const wxString& element) {
        HandlePageEvent(*frame, page, {{"eventType", "evt_contextMenu"}, {"objectType", objectType},
                                       {"element", element.utf8_string()}});
    };
    struct Case
    {
        const char* what;
        size_t page;
        const char* objectType;
        wxString element;
        const char* record;
    };
    const Case cases[] = {
        {"a chart of another page", 1, "chart", PageScripts::ChartId(Page(0)->charts[0]), "no chart"},
        {"a table of another page", 0, "table", Page(3)->tables.begin()->first, "no table"},
        {"an image of another page", 4, "image", PageScripts::ImageId(Page(3)->images[0]), "no image"},
    };
    const bool modified = frame->IsModified();
    for (const Case& c : cases)
    {
        LogCapture log;
        rightClick(*Page(c.page), c.objectType, c.element);
        EXPECT_TRUE(log.Contains(std::string("Context menu: ") + c.record)) << c.what;
    }
    // A page that left the notebook (its index is no longer found).
    auto* stray = new PanelStatsNotebookPage(frame, wxID_ANY, true, wxGetApp().GetSettings());
    {
        LogCapture log;
        rightClick(*stray, "chart", PageScripts::ChartId(Page(0)->charts[0]));
        EXPECT_TRUE(log.Contains("Context menu: could not get notebook page"));
    }
    stray->Destroy();
    PumpEvents(100);
    frame->answerMenu = nullptr;
    EXPECT_EQ(menus, 0);
    EXPECT_EQ(frame->IsModified(), modified);
    EXPECT_TRUE(OpenPopups().empty());

    // The same clicks on elements the pages have show their menus.
    frame->answerMenu = [&](wxMenu&) {
        ++menus;
        return wxID_NONE;
    };
    rightClick(*Page(0), "chart", PageScripts::ChartId(Page(0)->charts[0]));
    rightClick(*Page(3), "table", Page(3)->tables.begin()->first);
    rightClick(*Page(3), "image", PageScripts::ImageId(Page(3)->images[0]));
    frame->answerMenu = nullptr;
    EXPECT_EQ(menus, 3);
}

// Updates that do not fit their element change nothing and say why; the program goes on.
TEST_F(MainWindowSettings, MalformedUpdatesChangeNothing)
{
    const wxString lateral = PageScripts::ChartId(Page(0)->charts[0]);
    auto send = [&](const nlohmann::json* payload) { RequestOptionsUpdate(*frame, payload); };
    struct Case
    {
        const char* what;
        nlohmann::json payload;
        const char* record;
    };
    const bool stackedBefore = std::get<ClassCountsChart>(Page(0)->charts[0]).stacked;
    const nlohmann::json good{{"chart", lateral.utf8_string()}, {"targetPage", 0}, {"stacked", !stackedBefore},
                              {"filled", true}, {"mode", "counts"}, {"unit", "pixels"}};
    nlohmann::json wrongType = good;
    wrongType["stacked"] = "yes";
    nlohmann::json otherPage = good;
    otherPage["targetPage"] = 1;
    nlohmann::json noPage = good;
    noPage["targetPage"] = 99;
    const Case cases[] = {
        {"a flag of the wrong type", wrongType, "Update options refused"},
        {"the chart's page is another one now", otherPage, "the chart is not on the page any more"},
        {"no such page", noPage, "the chart is not on the page any more"},
        {"nothing to update", nlohmann::json{{"targetPage", 0}}, "UpdateRequested: invalid type"},
        {"not an object", nlohmann::json::array({1}), "UpdateRequested: invalid type"},
        {"a table of the wrong kind", nlohmann::json{{"table", Page(0)->tables.begin()->first.utf8_string()},
                                                     {"targetPage", 0}}, "Update options: valid table type not found"},
        {"a table the page does not have",
         nlohmann::json{{"table", Page(3)->tables.begin()->first.utf8_string()}, {"targetPage", 0}, {"counts", true},
                        {"direction", "Left"}, {"neighbour", "include"}},
         "the table is not on the page any more"},
    };
    const auto& chart = std::get<ClassCountsChart>(Page(0)->charts[0]);
    const ClassCountsChart before = chart;
    for (const Case& c : cases)
    {
        LogCapture log;
        send(&c.payload);
        EXPECT_TRUE(log.Contains(c.record)) << c.what;
        EXPECT_FALSE(log.Contains("Updated options")) << c.what;
        EXPECT_EQ(chart.stacked, before.stacked) << c.what;
        EXPECT_EQ(chart.filled, before.filled) << c.what;
        EXPECT_EQ(chart.mode, before.mode) << c.what;
    }
    LogCapture log;
    send(nullptr);
    EXPECT_TRUE(log.Contains("UpdateRequested: Payload invalid"));

    // A popup input that does not fit its popup builds none.
    LogCapture refused;
    EXPECT_EQ(frame->MakeChartSettingsPopup(ChartSettingsPopup::LineChart,
                                            nlohmann::json{{"chart", "voChart0"}, {"targetPage", 0}, {"stacked", 1}}),
              nullptr);
    EXPECT_TRUE(refused.Contains("refused"));
    EXPECT_TRUE(OpenPopups().empty());
    LogCapture applied;
    send(&good);
    EXPECT_TRUE(applied.Contains("Updated options"));
    EXPECT_EQ(chart.stacked, !stackedBefore);
    EXPECT_EQ(chart.mode, ValueMode::Counts);
}
