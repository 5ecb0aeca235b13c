#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/filename.h>
#include <wx/timer.h>

#include "AppEvents.h"
#include "GuiTestSupport.h"
#include "LegendEditing.h"
#include "LegendModel.h"
#include "MainFrame.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "ObjectMeasures.h"
#include "PageElements.h"
#include "Platform/PageWebView.h"
#include "ScriptUtils.h"
#include "WorkRunner.h"
#include "WorkerTask.h"
#include "support/WindowTestSupport.h"

namespace
{
constexpr int kObjectsPage = 4;

// Four plain bands of colour, 12 x 12 pixels: a panel other than ThreeBands'.
wxImage FourBands()
{
    wxImage image(12, 12);
    image.SetRGB(wxRect(0, 0, 12, 3), 220, 30, 30);
    image.SetRGB(wxRect(0, 3, 12, 3), 30, 200, 30);
    image.SetRGB(wxRect(0, 6, 12, 3), 30, 30, 210);
    image.SetRGB(wxRect(0, 9, 12, 3), 200, 200, 40);
    return image;
}

// The running window with the session cleared; the objects' measuring is watched through its
// hook, which each test sets, and left without one.
class ObjectsPageBuild : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartProgram());
        frame = ProgramFrame();
        frame->ClearSession();
        auto* legend = dynamic_cast<wxDataViewCtrl*>(wxWindow::FindWindowByName("dataviewCtrl", frame));
        ASSERT_NE(legend, nullptr);
        model = dynamic_cast<LegendModel*>(legend->GetModel());
        ASSERT_NE(model, nullptr);
    }
    void TearDown() override
    {
        SetObjectMeasuresTestHook(nullptr);
        WorkerTask::SetTestFault(nullptr);
        if (Notebook())
            Notebook()->SetSelection(0);
        if (frame)
        {
            frame->answerMessage = nullptr;
            WaitForPages(*frame);
            frame->ClearSession();
        }
    }

    NotebookWebviewPage* ObjectsPage() const
    {
        NotebookWebviewPage* page = Notebook() ? Notebook()->GetWebviewPage(kObjectsPage) : nullptr;
        return page && page->IsPageLoaded() && !page->charts.empty() ? page : nullptr;
    }
    wxString ScatterId() const { return PageScripts::ChartId(ObjectsPage()->charts[0]); }
    wxString TableId() const { return ObjectsPage()->tables.begin()->first; }

    // From now on the page keeps the number of datasets of every chart it is sent for the
    // scatter chart, in order.
    void RecordScatterCharts(NotebookWebviewPage& page)
    {
        const wxString id = ScriptUtils::QuotedText(ScatterId());
        page.RunScript("window.madeScatters = [];"
                       "if (!window.recordingMakeChart) {"
                       "  window.recordingMakeChart = true;"
                       "  const make = window.makeChart;"
                       "  window.makeChart = function (id, config, states) {"
                       "    if (id === " + id + ") {"
                       "      try { window.madeScatters.push(JSON.parse(config).data.datasets.length); }"
                       "      catch (e) { window.madeScatters.push(0); }"
                       "    }"
                       "    return make.apply(this, arguments);"
                       "  };"
                       "} true");
    }
    wxString MadeScatters(NotebookWebviewPage& page)
    {
        return Platform::RunScriptAndWait(page.webView, "JSON.stringify(window.madeScatters || null)").value_or("");
    }

    MainFrame* frame = nullptr;
    LegendModel* model = nullptr;
};
}  // namespace

// The Objects page's data are measured on a thread other than the window's, which goes on
// handling its events meanwhile: here the build waits inside the measuring until a timer of the
// window's thread lets it go on.
TEST_F(ObjectsPageBuild, TheDataAreBuiltBesideTheWindowWhichKeepsAnswering)
{
    const std::thread::id windowThread = std::this_thread::get_id();
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<bool> measuring{false};
    std::atomic<bool> released{false};
    SetObjectMeasuresTestHook([&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        // Only the first look waits.
        if (measuring.exchange(true))
            return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!released && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    wxTimer release;
    release.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { released = released || measuring.load(); });
    release.Start(50);

    ASSERT_TRUE(ImportAccepted(*frame, ThreeBands(), "three.png"));
    release.Stop();
    NotebookWebviewPage* page = ObjectsPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(released.load()) << "the window did not answer while the objects were measured";
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(threads.empty());
        EXPECT_EQ(threads.count(windowThread), 0u);
    }
    EXPECT_EQ(ChartDatasetCount(page, ScatterId()), 3);
    EXPECT_EQ(TableRowCount(page, TableId()), 3);
}

// Data finished for one change and taken in only after a newer change has begun never reach the
// page: it ends showing the newer one, having shown nothing of the older.
TEST_F(ObjectsPageBuild, DataOvertakenByANewerChangeNeverReachThePage)
{
    ASSERT_TRUE(ImportAccepted(*frame, ThreeBands(), "three.png"));
    NotebookWebviewPage* page = ObjectsPage();
    ASSERT_NE(page, nullptr);
    Corvane& engine = frame->GetActivePanel().engine;
    RecordScatterCharts(*page);

    // The newer change's measuring is held until the older change's data have been taken in.
    std::atomic<bool> hold{false};
    SetObjectMeasuresTestHook([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (hold && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    engine.classes[1]->Use = false;
    wxCommandEvent older(EVT_PANEL_CHANGED);
    frame->ProcessWindowEvent(older);
    // Its data are built meanwhile and wait to be taken in.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    hold = true;
    engine.classes[2]->Use = false;
    wxCommandEvent newer(EVT_PANEL_CHANGED);
    frame->ProcessWindowEvent(newer);
    PumpEvents(500);
    hold = false;
    ASSERT_TRUE(WaitForPages(*frame));
    PumpEvents(300);

    EXPECT_EQ(MadeScatters(*page).ToStdString(), "[1]");
    EXPECT_EQ(ChartDatasetCount(page, ScatterId()), 1);
}

// An import that comes while the page's data are being built for the panel before it waits for
// that building to end before its work changes the session, and the page shows the new panel,
// never the old one's data.
TEST_F(ObjectsPageBuild, AnImportMidBuildLeavesNothingOfTheOldPanel)
{
    ASSERT_TRUE(ImportAccepted(*frame, FourBands(), "four.png"));
    NotebookWebviewPage* page = ObjectsPage();
    ASSERT_NE(page, nullptr);
    RecordScatterCharts(*page);
    frame->SetModified(false);

    // Every look of the measuring takes a while, so that the import below finds it under way,
    // and so does the start of each of the import's analyses, during which no building may go on.
    std::atomic<int> looks{0};
    std::atomic<int> looksDuringWork{0};
    std::atomic<bool> inWork{false};
    SetObjectMeasuresTestHook([&] {
        ++looks;
        if (inWork)
            ++looksDuringWork;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    });
    WorkerTask::SetTestFault([&](const wxString& what) {
        // The import's analyses, not the pictures drawn beside the window.
        if (!what.StartsWith(_("analyse")))
            return;
        inWork = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        inWork = false;
    });
    {
        ColourDialogAccepter accept;
        ASSERT_TRUE(frame->AddPanelFromImage(ThreeBands(), "three.png"));
    }
    ASSERT_TRUE(WaitUntil([&] { return looks > 0; }, 10000));
    frame->SetModified(false);
    ASSERT_TRUE(ImportAccepted(*frame, FourBands(), "four again.png"));
    PumpEvents(300);

    EXPECT_EQ(looksDuringWork.load(), 0);
    const std::string made = MadeScatters(*page).ToStdString();
    EXPECT_EQ(made.find('3'), std::string::npos) << made;
    EXPECT_EQ(ChartDatasetCount(page, ScatterId()), 4);
    EXPECT_EQ(TableRowCount(page, TableId()), 4);
}

// The Objects page visited while its data are still being built for a new panel shows nothing
// of the panel before, and shows the busy cursor until it has drawn the new one.
TEST_F(ObjectsPageBuild, APageVisitedBeforeItsDataAreInShowsThatTheyAreComing)
{
    ASSERT_TRUE(ImportAccepted(*frame, FourBands(), "four.png"));
    NotebookWebviewPage* page = ObjectsPage();
    ASSERT_NE(page, nullptr);
    Notebook()->SetSelection(0);
    ASSERT_TRUE(WaitForPages(*frame));
    ASSERT_EQ(ChartDatasetCount(page, ScatterId()), 4);
    frame->SetModified(false);

    // The new panel's measuring takes over a second.
    SetObjectMeasuresTestHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    {
        ColourDialogAccepter accept;
        ASSERT_TRUE(frame->AddPanelFromImage(ThreeBands(), "three.png"));
    }
    Notebook()->SetSelection(kObjectsPage);
    bool busy = false;
    int oldShown = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            busy = busy || wxIsBusy();
            oldShown += ChartDatasetCount(page, ScatterId()) == 4 ? 1 : 0;
            return frame->ArePagesUpToDate() && !page->IsDrawingWatched() && !wxIsBusy();
        },
        15000));
    EXPECT_TRUE(busy);
    EXPECT_EQ(oldShown, 0);
    EXPECT_EQ(ChartDatasetCount(page, ScatterId()), 3);
}

// A failure inside the measuring is told once; the page is left without objects and the window
// and its session go on. The data are built again once the objects change.
TEST_F(ObjectsPageBuild, AFailureInsideTheMeasuringIsToldAndTheProgramGoesOn)
{
    ASSERT_TRUE(ImportAccepted(*frame, ThreeBands(), "three.png"));
    NotebookWebviewPage* page = ObjectsPage();
    ASSERT_NE(page, nullptr);
    std::vector<wxString> messages;
    frame->answerMessage = [&](const wxString& message, long) {
        messages.push_back(message);
        return wxOK;
    };
    std::atomic<bool> fail{true};
    SetObjectMeasuresTestHook([&] {
        if (fail.exchange(false))
            throw std::bad_alloc();
    });
    wxCommandEvent changed(EVT_PANEL_CHANGED);
    frame->ProcessWindowEvent(changed);
    ASSERT_TRUE(WaitForPages(*frame));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Not enough memory to show the objects page");
    EXPECT_FALSE(WorkRunner::IsRunning());
    EXPECT_EQ(ChartDatasetCount(page, ScatterId()), 0);
    EXPECT_EQ(TableRowCount(page, TableId()), 0);

    // A settings popup's change of the page's chart does not measure the objects on the
    // window's thread either.
    const std::thread::id windowThread = std::this_thread::get_id();
    std::atomic<int> windowLooks{0};
    SetObjectMeasuresTestHook([&] { windowLooks += std::this_thread::get_id() == windowThread ? 1 : 0; });
    const nlohmann::json logScale{{"chart", ScatterId().utf8_string()}, {"targetPage", kObjectsPage},
                                  {"logScale", {true, false}}};
    RequestOptionsUpdate(*frame, &logScale);
    ASSERT_TRUE(WaitForPages(*frame));
    EXPECT_EQ(windowLooks.load(), 0);
    EXPECT_TRUE(std::get<ObjWidthHeightChart>(page->charts[0]).logX);

    // The session is not locked: an edit is taken, and the failed data are not asked for again.
    Corvane& engine = frame->GetActivePanel().engine;
    ASSERT_TRUE(model->ChangeValue(wxVariant(false), model->GetItem(1), LegendColumn::Use));
    ASSERT_TRUE(WaitForPages(*frame));
    EXPECT_FALSE(engine.classes[1]->Use);
    EXPECT_EQ(messages.size(), 1u);

    wxCommandEvent again(EVT_PANEL_CHANGED);
    frame->ProcessWindowEvent(again);
    ASSERT_TRUE(WaitForPages(*frame));
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(ChartDatasetCount(page, ScatterId()), 2);
    EXPECT_EQ(TableRowCount(page, TableId()), 3);
}

// A recolour counts nothing again: every page's charts keep their objects and take the new
// colour, but for the chart whose data follow the colours; a Use toggle draws the charts anew
// without measuring the objects again.
TEST_F(ObjectsPageBuild, EditsCostWhatTheyChange)
{
    ASSERT_TRUE(ImportAccepted(*frame, ThreeBands(), "three.png"));
    ASSERT_NE(ObjectsPage(), nullptr);
    Corvane& engine = frame->GetActivePanel().engine;
    std::atomic<int> looks{0};
    SetObjectMeasuresTestHook([&] { ++looks; });

    struct Shown
    {
        NotebookWebviewPage* page;
        wxString id;
        bool followsColours;
    };
    std::vector<Shown> charts;
    MainNotebook* notebook = Notebook();
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        if (NotebookWebviewPage* page = notebook->GetWebviewPage(i); page && page->IsPageLoaded())
            for (const ChartVariant& chart : page->charts)
                charts.push_back({page, PageScripts::ChartId(chart), PageScripts::ChartDataFollowColours(chart)});
    ASSERT_GE(charts.size(), 8u);
    const auto run = [](const Shown& shown, const wxString& body) {
        const wxString script = "(function(){const c = chartManager.getChart(" + ScriptUtils::QuotedText(shown.id) +
                                "); if (!c || !c.chart) return 'none'; " + body + "})()";
        return Platform::RunScriptAndWait(shown.page->webView, script).value_or("").ToStdString();
    };
    const wxString colours = "return JSON.stringify(c.chart.data.datasets.map(d => [d.backgroundColor, "
                             "d.borderColor, d.pointBackgroundColor])).toLowerCase();";
    const std::string oldColour = engine.classes[0]->Colour.Lower().Mid(1, 6).ToStdString();
    std::vector<bool> hadColour;
    for (const Shown& shown : charts)
    {
        EXPECT_EQ(run(shown, "c.chart.keptMark = true; return 'marked';"), std::string("marked")) << shown.id;
        hadColour.push_back(run(shown, colours).find(oldColour) != std::string::npos);
    }
    ASSERT_GE(std::count(hadColour.begin(), hadColour.end(), true), 4);

    ASSERT_TRUE(::LegendEditing::RecolourPixels(engine.image, engine.classes[0]->Colour, "#102030"));
    ASSERT_TRUE(model->ChangeValue(wxVariant(wxString("#102030")), model->GetItem(0), LegendColumn::Colour));
    ASSERT_TRUE(WaitForPages(*frame));
    PumpEvents(300);
    EXPECT_EQ(looks.load(), 0);
    for (size_t i = 0; i < charts.size(); ++i)
    {
        const Shown& shown = charts[i];
        EXPECT_EQ(run(shown, "return c.chart.keptMark ? 'kept' : 'new';"),
                  std::string(shown.followsColours ? "new" : "kept"))
            << shown.id;
        if (hadColour[i])
        {
            const std::string now = run(shown, colours);
            EXPECT_NE(now.find("102030"), std::string::npos) << shown.id << " " << now;
            EXPECT_EQ(now.find(oldColour), std::string::npos) << shown.id << " " << now;
        }
    }

    // Work that only reads the objects, an export behind the runner, keeps their measures.
    const wxString exported = HomeFile("kept measures.csv");
    frame->answerFilePrompt = [&](const wxString&, long) { return exported; };
    wxCommandEvent command;
    frame->OnExportObjectStats(command);
    frame->answerFilePrompt = nullptr;
    EXPECT_TRUE(wxFileName::FileExists(exported));
    wxRemoveFile(exported);

    NotebookWebviewPage* objects = ObjectsPage();
    ASSERT_TRUE(model->ChangeValue(wxVariant(false), model->GetItem(2), LegendColumn::Use));
    ASSERT_TRUE(WaitForPages(*frame));
    EXPECT_EQ(looks.load(), 0);
    EXPECT_EQ(ChartDatasetCount(objects, ScatterId()), 2);
    EXPECT_EQ(TableRowCount(objects, TableId()), 3);
}

// A Use toggle that comes while the objects of a panel change are being measured does not have
// them measured again: the job it supersedes measures on for it.
TEST_F(ObjectsPageBuild, AnEditWhileTheObjectsAreMeasuredDoesNotMeasureThemAgain)
{
    ASSERT_TRUE(ImportAccepted(*frame, ThreeBands(), "three.png"));
    NotebookWebviewPage* page = ObjectsPage();
    ASSERT_NE(page, nullptr);
    std::atomic<int> looks{0};
    SetObjectMeasuresTestHook([&] { ++looks; });
    wxCommandEvent first(EVT_PANEL_CHANGED);
    frame->ProcessWindowEvent(first);
    ASSERT_TRUE(WaitForPages(*frame));
    const int oneMeasuring = looks.exchange(0);
    ASSERT_GT(oneMeasuring, 0);

    // The measuring waits at its first look until the edit has been taken.
    std::atomic<bool> measuring{false};
    std::atomic<bool> edited{false};
    SetObjectMeasuresTestHook([&] {
        ++looks;
        if (measuring.exchange(true))
            return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!edited && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    wxCommandEvent changed(EVT_PANEL_CHANGED);
    frame->ProcessWindowEvent(changed);
    ASSERT_TRUE(WaitUntil([&] { return measuring.load(); }, 10000));
    ASSERT_TRUE(model->ChangeValue(wxVariant(false), model->GetItem(1), LegendColumn::Use));
    PumpEvents(300);
    edited = true;
    ASSERT_TRUE(WaitForPages(*frame));
    PumpEvents(300);
    EXPECT_EQ(looks.load(), oneMeasuring) << "the objects were measured again";
    EXPECT_EQ(ChartDatasetCount(page, ScatterId()), 2);
    EXPECT_EQ(TableRowCount(page, TableId()), 3);
}
