#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "Charts/ObjectWHChart.h"
#include "Charts/ProportionsChart.h"
#include "Corvane.h"
#include "ImageUtils.h"
#include "ObjectMeasures.h"
#include "NewestJobWorker.h"
#include "ObjectsPageData.h"
#include "OpenCv2WxUtils.h"
#include "PageElements.h"
#include "ScriptUtils.h"
#include "StatsUtils.h"
#include "Tables/ObjectStatsTable.h"
#include "voJsonBuilder.h"
#include "support/Panels.h"
#include "support/RandomPanels.h"

namespace
{
// A speckled panel of four classes: thousands of objects of a few sizes each.
Corvane SpeckledObjects(int cols, int rows)
{
    Corvane engine;
    engine.SetImage(SpeckledPanel(cols, rows, 4, 7), 0.5, 2.0);
    engine.classes = {std::make_shared<Class>(PaletteClass(0)), std::make_shared<Class>(PaletteClass(1)),
                      std::make_shared<Class>(PaletteClass(2)), std::make_shared<Class>(PaletteClass(3))};
    engine.Analyse(false);
    EXPECT_EQ(engine.CalcContourData(nullptr), 2);
    return engine;
}

// What the page's elements make of the engine directly.
std::vector<std::string> DirectScripts(const Corvane& engine, PageElements& page)
{
    std::vector<std::string> scripts;
    const nlohmann::json states = voJsonBuilder::GetClassStates(engine);
    for (ChartVariant& chart : page.charts)
        std::visit(
            [&](ChartBase& held) { scripts.push_back(ScriptUtils::MakeChartScriptUtf8(held.id, held.MakeConfig(engine), states)); },
            chart);
    for (const auto& [id, table] : page.tables)
        scripts.push_back(MakeReplaceDataScriptUtf8(std::get<ObjectStatsTable>(table), PageScripts::MakeTableRows(table, engine)));
    return scripts;
}
}  // namespace

// The measures taken once serve every later change of the classes' use and colours: the page
// built from them is the page built from the engine after the change.
TEST(ObjectsPageData, MeasuresTakenOnceServeChangesOfUseAndColour)
{
    Corvane engine = SpeckledObjects(300, 200);
    PageElements page = MakePageElements(ResultPageKind::Objects);
    ASSERT_TRUE(ReadsObjectsOnly(page.charts, page.tables));
    ObjectsPageData first;
    ASSERT_TRUE(BuildObjectsPage(MakeObjectsPageInput(engine, page.charts, page.tables, true, nullptr), first));
    ASSERT_TRUE(first.measures);
    EXPECT_EQ(first.scripts, DirectScripts(engine, page));

    engine.classes[1]->Use = false;
    engine.classes[2]->Colour = "#123456";
    ObjectsPageData later;
    ASSERT_TRUE(BuildObjectsPage(MakeObjectsPageInput(engine, page.charts, page.tables, true, first.measures), later));
    EXPECT_EQ(later.measures, first.measures);
    EXPECT_EQ(later.scripts, DirectScripts(engine, page));
    // The histogram keeps the ranges of the objects it showed.
    ASSERT_EQ(later.charts.size(), 2u);
    const auto& built = std::get<ObjProportionsChart>(later.charts[1]);
    EXPECT_TRUE(built.options.ranges[2].autoRange.IsValid());
}

// The page in pieces: the Panel page is no objects page; a page without tables sends no rows.
TEST(ObjectsPageData, OnlyObjectPagesAndOnlyWhatIsAskedFor)
{
    const PageElements panel = MakePageElements(ResultPageKind::Panel);
    EXPECT_FALSE(ReadsObjectsOnly(panel.charts, panel.tables));
    Corvane engine = SpeckledObjects(60, 40);
    const PageElements page = MakePageElements(ResultPageKind::Objects);
    ObjectsPageData data;
    ASSERT_TRUE(BuildObjectsPage(MakeObjectsPageInput(engine, page.charts, page.tables, false, nullptr), data));
    ASSERT_EQ(data.scripts.size(), page.charts.size());
    for (const std::string& script : data.scripts)
        EXPECT_EQ(script.rfind("makeChart(", 0), 0u) << script.substr(0, 40);
}

// A stop said while the objects are measured ends the building unfinished; what fails inside the
// measuring team (a failed allocation) comes out of it as itself.
TEST(ObjectsPageData, StopAndFailureInsideTheMeasuring)
{
    const Corvane engine = SpeckledObjects(300, 200);
    const PageElements page = MakePageElements(ResultPageKind::Objects);
    const ObjectsPageInput input = MakeObjectsPageInput(engine, page.charts, page.tables, true, nullptr);
    std::atomic<int> looks{0};
    SetObjectMeasuresTestHook([&] { ++looks; });
    ObjectsPageData data;
    EXPECT_FALSE(BuildObjectsPage(input, data, [&] { return looks > 2; }));
    EXPECT_TRUE(data.scripts.empty());

    SetObjectMeasuresTestHook([&] {
        if (++looks > 6)
            throw std::bad_alloc();
    });
    EXPECT_THROW(BuildObjectsPage(input, data), std::bad_alloc);
    SetObjectMeasuresTestHook({});
}

// A job told to stop because a newer job of the same objects came (an edit of the classes while
// the first measuring runs) measures on and hands its measures to that job: the objects are
// measured once. A job superseded by one of other objects, or abandoned, stops measuring at once.
TEST(ObjectsPageData, AnEditDuringTheMeasuringDoesNotMeasureAgain)
{
    const Corvane engine = SpeckledObjects(300, 200);
    const PageElements page = MakePageElements(ResultPageKind::Objects);
    std::atomic<int> looks{0};
    SetObjectMeasuresTestHook([&] { ++looks; });
    ObjectsPageData alone;
    ASSERT_TRUE(BuildObjectsPage(MakeObjectsPageInput(engine, page.charts, page.tables, true, nullptr), alone));
    const int oneMeasuring = looks.exchange(0);
    ASSERT_GT(oneMeasuring, 4);

    struct Case
    {
        const char* name;
        bool sameObjects;  // the newer job is of the same objects
        bool abandon;      // the newer job is dropped and the running one abandoned
        bool measuredOnce;
    };
    for (const Case& c : {Case{"an edit", true, false, true}, Case{"other objects", false, false, false},
                          Case{"abandoned", true, true, false}})
    {
        SCOPED_TRACE(c.name);
        std::atomic<int> stopped{0};
        std::atomic<int> finished{0};
        struct Job
        {
            std::shared_ptr<ObjectsPageInput> input;
        };
        NewestJobWorker<Job, ObjectsPageData> worker(
            "build the page",
            [&](Job& job, const std::function<bool()>& stop) {
                ObjectsPageData data;
                BuildObjectsPage(*job.input, data, stop);
                ++(stop() ? stopped : finished);
                return data;
            },
            {});
        const auto share = std::make_shared<ObjectMeasuresShare>();
        const auto makeInput = [&](std::shared_ptr<ObjectMeasuresShare> of) {
            auto input = std::make_shared<ObjectsPageInput>(
                MakeObjectsPageInput(engine, page.charts, page.tables, true, nullptr));
            input->share = ObjectMeasuresShare::Claim(std::move(of));
            return input;
        };
        ObjectsPageData newer;
        // The newer job's input, gone once the worker has dropped that job.
        std::weak_ptr<ObjectsPageInput> newerInput;
        const auto submit = [&](std::shared_ptr<ObjectsPageInput> input) { worker.Submit(Job{std::move(input)}); };
        std::atomic<bool> superseded{false};
        std::atomic<bool> submitted{false};
        std::atomic<bool> waited{false};
        SetObjectMeasuresTestHook([&] {
            ++looks;
            // At the first look of the first measuring the newer job comes; when the work is to be
            // abandoned, the second look waits until the newer job has been dropped, whatever
            // the load keeps the abandoning thread from.
            if (superseded.exchange(true))
            {
                if (c.abandon && !waited.exchange(true))
                {
                    while (!submitted)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    while (!newerInput.expired())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return;
            }
            std::shared_ptr<ObjectsPageInput> input =
                makeInput(c.sameObjects ? share : std::make_shared<ObjectMeasuresShare>());
            newerInput = input;
            submit(std::move(input));
            submitted = true;
        });
        submit(makeInput(share));
        if (c.abandon)
        {
            while (!submitted)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            worker.Abandon();
        }
        while (worker.Busy())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Only the newer job is handed over; the first was told to stop.
        if (std::optional<NewestJobWorker<Job, ObjectsPageData>::Delivery> delivered = worker.TakeDelivered())
        {
            EXPECT_TRUE(delivered->failure.empty()) << delivered->failure;
            newer = std::move(delivered->result);
        }
        EXPECT_EQ(stopped.load(), 1);
        EXPECT_EQ(looks.load() == oneMeasuring, c.measuredOnce) << looks.load() << " looks, " << oneMeasuring
                                                                 << " in one measuring";
        if (c.abandon)
        {
            EXPECT_EQ(finished.load(), 0);
            EXPECT_LT(looks.load(), oneMeasuring);
            EXPECT_FALSE(share->Get());
        }
        else
        {
            EXPECT_EQ(finished.load(), 1);
            EXPECT_EQ(newer.scripts, alone.scripts);
            EXPECT_EQ(newer.measures == share->Get(), c.sameObjects);
        }
        looks = 0;
    }
    SetObjectMeasuresTestHook({});
}

// Repeated values summarised by value give the order statistics of the repetition exactly, and
// its mean and variance.
TEST(StatsUtilsCounted, SummaryAndBinsOfRepeatedValues)
{
    struct Case
    {
        const char* name;
        std::vector<double> values;
        std::vector<std::uint32_t> counts;
    };
    const Case cases[] = {
        {"one value", {2.5}, {4}},
        {"a tie of runs: the first value met wins", {3.0, 1.0, 2.0}, {2, 2, 1}},
        {"equal values of two entries join", {1.0, 4.0, 1.0}, {1, 2, 2}},
        {"spread", {0.5, 7.0, 2.0, 3.5, 1.25}, {5, 1, 3, 9, 2}},
    };
    for (const Case& c : cases)
    {
        std::vector<double> repeated;
        for (size_t i = 0; i < c.values.size(); ++i)
            repeated.insert(repeated.end(), c.counts[i], c.values[i]);
        const Class cls = PaletteClass(0);
        const ClassDistributionStats direct = StatsUtils::Summarise(cls, repeated);
        const ClassDistributionStats counted = StatsUtils::Summarise(cls, c.values, c.counts);
        EXPECT_EQ(counted.min, direct.min) << c.name;
        EXPECT_EQ(counted.max, direct.max) << c.name;
        EXPECT_EQ(counted.median, direct.median) << c.name;
        EXPECT_EQ(counted.mode, direct.mode) << c.name;
        EXPECT_EQ(counted.p10, direct.p10) << c.name;
        EXPECT_EQ(counted.p50, direct.p50) << c.name;
        EXPECT_EQ(counted.p90, direct.p90) << c.name;
        EXPECT_NEAR(counted.mean, direct.mean, 1e-12) << c.name;
        EXPECT_NEAR(counted.variance, direct.variance, 1e-12) << c.name;
        const auto bins = StatsUtils::Histogram(c.values, c.counts, 1.0, 0.0, 5.0);
        const auto directBins = StatsUtils::Histogram(repeated, 1.0, 0.0, 5.0);
        ASSERT_EQ(bins.size(), directBins.size()) << c.name;
        for (size_t i = 0; i < bins.size(); ++i)
            EXPECT_EQ(bins[i].count, directBins[i].count) << c.name << " bin " << i;
    }
    EXPECT_EQ(StatsUtils::Summarise(PaletteClass(0), {}, {}).mean, 0.0);
}

// The worker finishes only the newest job, tells a running one to stop, says what failed, and
// Abandon returns once nothing runs.
TEST(NewestJobWorker, NewestWorkAbandonAndFailure)
{
    using Work = std::function<void(const std::function<bool()>& stop)>;
    std::atomic<int> finished{0};
    std::atomic<int> stopped{0};
    std::atomic<bool> started{false};
    NewestJobWorker<Work, bool> worker(
        "build the page",
        [](Work& work, const std::function<bool()>& stop) {
            work(stop);
            return true;
        },
        [&] { ++finished; });
    const Work slow = [&](const std::function<bool()>& stop) {
        started = true;
        for (int i = 0; i < 500 && !stop(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stopped += stop() ? 1 : 0;
    };
    worker.Submit(slow);
    while (!started)
        std::this_thread::yield();
    worker.Submit([](const std::function<bool()>&) {});
    while (worker.Busy())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(finished, 1);
    const std::optional<NewestJobWorker<Work, bool>::Delivery> newest = worker.TakeDelivered();
    ASSERT_TRUE(newest);
    EXPECT_TRUE(newest->failure.empty());
    EXPECT_TRUE(newest->result);
    EXPECT_FALSE(worker.TakeDelivered());

    started = false;
    worker.Submit(slow);
    while (!started)
        std::this_thread::yield();
    worker.Abandon();
    EXPECT_FALSE(worker.Busy());
    EXPECT_EQ(stopped, 2);
    EXPECT_EQ(finished, 1);

    worker.Submit([](const std::function<bool()>&) { throw std::bad_alloc(); });
    while (worker.Busy())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::optional<NewestJobWorker<Work, bool>::Delivery> failed = worker.TakeDelivered();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->failure, "Not enough memory to build the page");
    EXPECT_FALSE(failed->result);
}

// A recolour changes the colours of a chart's datasets alone, except where a chart's data follow
// the colours: the colour script carries them, dataset by dataset.
TEST(PageScripts, ARecolourChangesOnlyTheColoursOfChartsThatDoNotFollowThem)
{
    Corvane engine = SpeckledObjects(60, 40);
    engine.lastProfile = 10;
    engine.CalcTransitionStats(Direction::All, false);
    const auto stripped = [](nlohmann::json config) {
        for (nlohmann::json& dataset : config["data"]["datasets"])
            for (const char* key : {"backgroundColor", "borderColor", "pointBackgroundColor", "pointBorderColor"})
                dataset.erase(key);
        return config;
    };
    for (ResultPageKind kind : {ResultPageKind::Panel, ResultPageKind::Column, ResultPageKind::Transitions,
                                ResultPageKind::Objects})
    {
        PageElements page = MakePageElements(kind);
        std::vector<nlohmann::json> before;
        for (ChartVariant& chart : page.charts)
            before.push_back(std::visit([&](ChartBase& held) { return held.MakeConfig(engine); }, chart));
        Corvane recoloured = engine;
        const wxString old = recoloured.classes[1]->Colour;
        cv::Mat image = recoloured.image;
        ImageUtils::ReplaceColours(image, {OpenCv2WxUtils::ColourToVec4b(wxColour(old))},
                                   OpenCv2WxUtils::ColourToVec4b(wxColour("#123456")));
        recoloured.classes[1]->Colour = "#123456";
        for (size_t i = 0; i < page.charts.size(); ++i)
        {
            const nlohmann::json after =
                std::visit([&](ChartBase& held) { return held.MakeConfig(recoloured); }, page.charts[i]);
            const bool same = stripped(after) == stripped(before[i]);
            EXPECT_EQ(same, !PageScripts::ChartDataFollowColours(page.charts[i])) << PageScripts::ChartId(page.charts[i]);
        }
    }
    const nlohmann::json config = {
        {"data", {{"datasets", {{{"label", "A"}, {"data", {1, 2}}, {"backgroundColor", "#123456"}, {"borderColor", "#654321"}},
                                {{"label", "B"}, {"data", {3}}, {"backgroundColor", {"#111111", "#222222"}}}}}}}};
    EXPECT_EQ(ScriptUtils::MakeChartColoursScriptUtf8("voChart7", config),
              "chartManager.setDatasetColours('voChart7', "
              "[{\"backgroundColor\":\"#123456\",\"borderColor\":\"#654321\"},{\"backgroundColor\":[\"#111111\",\"#222222\"]}]);");
}
