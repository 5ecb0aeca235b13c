#include <set>
#include <utility>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "AppSettings.h"
#include "Charts/ObjectWHChart.h"
#include "ContourAnalyser.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "NumberText.h"
#include "SettingsProvider.h"
#include "Tables/ObjectStatsTable.h"
#include "Tables/ProportionStatsTable.h"
#include "support/JsonDoc.h"
#include "support/LogCapture.h"
#include "support/Panels.h"
#include "support/RandomPanels.h"
#include "support/ScopedSettings.h"

namespace
{
// On blue: a green 10 x 4 block with a one-pixel red hole; yellow D has no pixels; E is unused.
// Pixel size 0.5, scale factor 2.
Corvane ObjectPanel()
{
    cv::Mat image(6, 12, CV_8UC4, cv::Scalar(kBlue));
    image(cv::Rect(1, 1, 10, 4)).setTo(cv::Scalar(kGreen));
    image.at<cv::Vec4b>(2, 5) = kRed;
    Corvane engine;
    engine.SetImage(image, 0.5, 2.0);
    engine.classes = MakeClasses({{true, "#0000FF", "Blue", true}, {true, "#00FF00", "Green", true},
                                  {true, "#FF0000", "Red", true}, {true, "#FFFF00", "D", true},
                                  {true, "#00FFFF", "E", false}});
    engine.Analyse(false);
    return engine;
}
}  // namespace

TEST(ObjWidthHeightChart, WithoutObjects)
{
    ObjWidthHeightChart chart("Object Width vs Thickness");
    EXPECT_TRUE(SameJson(chart.MakeConfig(ObjectPanel()), R"J({
        "type": "scatter", "data": null, "plugins": ["customSettingsButton"],
        "options": {"animation": false, "responsive": true, "maintainAspectRatio": false,
            "interaction": {"mode": "nearest"},
            "plugins": {"legend": {"display": false}, "title": {"display": true, "text": "Object Width vs Thickness"}},
            "scales": {"x": {"title": {"display": true, "text": "Width (m)"}, "type": "linear",
                             "suggestedMin": 0, "suggestedMax": 100},
                       "y": {"title": {"display": true, "text": "Thickness (m)"}, "type": "linear",
                             "suggestedMin": 0, "suggestedMax": 100}}}})J"));
}

TEST(ObjWidthHeightChart, OnePointPerOuterObject)
{
    Corvane engine = ObjectPanel();
    ASSERT_EQ(engine.CalcContourData(nullptr), 2);
    ObjWidthHeightChart chart("");
    chart.logX = true;
    LogCapture log;
    json config = chart.MakeConfig(engine);
    // The analysis sorts the classes by size: green first. The green block with its hole is one point: 10 x 0.5 wide, 4 x 1.0 high. D has no objects
    // and no dataset; the unused E none either.
    EXPECT_TRUE(SameJson(config["data"], R"X({"datasets": [
        {"label": "Green", "data": [{"x": 5.0, "y": 4.0}], "backgroundColor": "#00FF00"},
        {"label": "Blue", "data": [{"x": 6.0, "y": 6.0}], "backgroundColor": "#0000FF"},
        {"label": "Red", "data": [{"x": 0.5, "y": 1.0}], "backgroundColor": "#FF0000"}]})X"));
    EXPECT_TRUE(log.Contains("Object w/h scatter plot: no stats available for class D"));
    EXPECT_EQ(config["options"]["scales"]["x"]["type"], "logarithmic");
    EXPECT_EQ(config["options"]["scales"]["y"]["type"], "linear");
    EXPECT_FALSE(config["options"]["scales"]["x"].contains("suggestedMax"));
}

namespace
{
// A speckled panel of seven classes, the last unused, with more objects than the scatter draws.
Corvane ManyObjects()
{
    Corvane engine;
    engine.SetImage(SpeckledPanel(400, 300, 7, 5), 0.5, 2.0);
    for (size_t k = 0; k < 7; ++k)
        engine.classes.push_back(std::make_shared<Class>(PaletteClass(k, k < 6)));
    engine.Analyse(false);
    engine.CalcContourData(nullptr);
    return engine;
}

size_t OuterCount(const ContourSet& set)
{
    size_t n = 0;
    for (const cv::Vec4i& h : set.hierarchy)
        n += h[3] == -1 ? 1 : 0;
    return n;
}
}  // namespace

// Above the limit every class shows each of its box sizes once, in the order they first occur,
// and the title says how many points stand for how many objects; the same on any number of
// threads.
TEST(ObjWidthHeightChart, ManyObjectsAreDrawnAsTheirDistinctSizes)
{
    ScopedSettings scoped;
    const Corvane engine = ManyObjects();
    size_t objects = 0;
    std::vector<std::vector<std::pair<double, double>>> expected;
    for (const ClassContours& entry : engine.GetContourData(Corvane::Used))
    {
        objects += OuterCount(entry.contours);
        std::set<std::pair<int, int>> seen;
        expected.emplace_back();
        for (size_t i = 0; i < entry.contours.contours.size(); ++i)
        {
            const cv::Rect box = cv::boundingRect(entry.contours.contours[i].ToVector());
            if (entry.contours.hierarchy[i][3] == -1 && seen.insert({box.width, box.height}).second)
                expected.back().emplace_back(box.width * 0.5, box.height * 1.0);
        }
    }
    ASSERT_GT(objects, ObjWidthHeightChart::kMaxPoints);
    ASSERT_EQ(expected.size(), 6u);

    ObjWidthHeightChart chart("Object Width vs Thickness");
    const json config = chart.MakeConfig(engine);
    const json& datasets = config["data"]["datasets"];
    ASSERT_EQ(datasets.size(), expected.size());
    size_t drawn = 0;
    for (size_t k = 0; k < expected.size(); ++k)
    {
        std::vector<std::pair<double, double>> points;
        for (const json& p : datasets[k]["data"])
            points.emplace_back(p["x"].get<double>(), p["y"].get<double>());
        EXPECT_EQ(points, expected[k]) << k;
        drawn += points.size();
    }
    EXPECT_LT(drawn, 1000u);
    EXPECT_EQ(config["options"]["plugins"]["title"]["text"],
              "Object Width vs Thickness (decimated: " + std::to_string(drawn) + " points for " +
                  std::to_string(objects) + " objects)");

    scoped.settings.numThreads = 1;
    EXPECT_EQ(chart.MakeConfig(engine), config);
}

// Lists over the limit keep an evenly spaced share, in order, with each list's extremes.
TEST(ObjWidthHeightChart, ThinningKeepsOrderAndExtremes)
{
    std::vector<std::vector<cv::Point2f>> lists(2);
    for (int i = 0; i < 1000; ++i)
        lists[0].emplace_back(float(i % 97), float(i % 89));
    lists[0][500] = {-5.0f, 500.0f};  // least x, greatest y
    lists[0][501] = {300.0f, -7.0f};  // greatest x, least y
    for (int i = 0; i < 20; ++i)
        lists[1].emplace_back(float(i), 1.0f);
    const auto before = lists;

    ThinScatter(lists, 2000);
    EXPECT_EQ(lists, before);

    ThinScatter(lists, 100);
    size_t total = 0;
    for (size_t k = 0; k < lists.size(); ++k)
    {
        // A subsequence of the list it came from.
        size_t at = 0;
        for (const cv::Point2f& p : lists[k])
        {
            while (at < before[k].size() && before[k][at] != p)
                ++at;
            ASSERT_LT(at, before[k].size()) << k;
            ++at;
        }
        total += lists[k].size();
    }
    EXPECT_LE(total, 100u + 2 * 5);
    EXPECT_GE(total, 90u);
    EXPECT_EQ(lists[0].front(), before[0].front());
    for (const cv::Point2f& extreme : {cv::Point2f(-5.0f, 500.0f), cv::Point2f(300.0f, -7.0f)})
        EXPECT_NE(std::find(lists[0].begin(), lists[0].end(), extreme), lists[0].end());
    EXPECT_EQ(lists[1].back(), before[1].back());  // the greatest x of the second list
    EXPECT_LT(lists[1].size(), before[1].size());
}

// The table stays exact: every class's objects counted, and its measures the same on any number
// of threads.
TEST(ObjectStatsTable, ManyObjectsAreCountedExactly)
{
    ScopedSettings scoped;
    const Corvane engine = ManyObjects();
    const json rows = ObjectStatsTable("", false).MakeDataConfig(engine);
    ASSERT_EQ(rows.size(), 7u);
    for (size_t k = 0; k < 7; ++k)
        EXPECT_EQ(rows[k]["polys"].get<size_t>(), OuterCount(engine.contours[k])) << k;
    scoped.settings.numThreads = 1;
    EXPECT_EQ(ObjectStatsTable("", false).MakeDataConfig(engine), rows);
}

TEST(ObjectStatsTable, RowsOfAllClasses)
{
    Corvane engine = ObjectPanel();
    ObjectStatsTable table("Summary Object Statistics", false);
    EXPECT_TRUE(table.MakeDataConfig(engine).is_null());
    ASSERT_EQ(engine.CalcContourData(nullptr), 2);
    LogCapture log;
    json rows = table.MakeDataConfig(engine);
    ASSERT_EQ(rows.size(), 5u);
    // Classes sorted by size: green, blue, red, then the empty ones.
    EXPECT_EQ(rows[0]["id"], 1);
    EXPECT_EQ(rows[0]["class"], "Green");
    EXPECT_EQ(rows[0]["polys"], 1);
    // The measures are the aggregate of the outer objects in distance units, field by field, as
    // the decimals they stand for (boxes are measured in single precision, outlines in double).
    const ContourAggregateStats green = ContourAnalyser::CalcContourAggregateStats(
        ContourAnalyser::CalcContourStatsForUnit(engine.contours[0], engine.GetUnitScale()));
    EXPECT_EQ(rows[0]["meanWidth"], NumberText::SingleDecimal(green.meanWidth));
    EXPECT_EQ(rows[0]["maxHeight"], NumberText::SingleDecimal(green.maxHeight));
    EXPECT_EQ(rows[0]["minArea"], NumberText::Decimal(green.minArea));
    EXPECT_EQ(rows[0]["meanCircularity"], NumberText::Decimal(green.meanCircularity));
    EXPECT_GT(green.meanArea, 0.0);
    EXPECT_EQ(rows[1]["class"], "Blue");
    EXPECT_EQ(rows[1]["polys"], 1);  // the ring around the block
    // A class without objects: no objects and every measure 0.
    EXPECT_TRUE(SameJson(rows[3], R"X({"id": 4, "class": "D", "col": "#FFFF00", "polys": 0,
        "meanWidth": 0.0, "minWidth": 0.0, "maxWidth": 0.0, "meanHeight": 0.0, "minHeight": 0.0, "maxHeight": 0.0,
        "minArea": 0.0, "maxArea": 0.0, "meanArea": 0.0, "meanPerimeter": 0.0, "meanCircularity": 0.0})X"));
}

TEST(ObjectStatsTable, ColumnsCarryTheUnitAndAreasItsSquare)
{
    ScopedSettings scoped;
    scoped.settings.distUnit = DistUnit::Centimetres;
    ObjectStatsTable table("", false);
    json config = table.MakeConfig();
    const json& columns = config["columns"];
    ASSERT_EQ(columns.size(), 8u);
    EXPECT_EQ(columns[3]["title"], "Width (cm)");
    EXPECT_EQ(columns[4]["title"], "Height (cm)");
    EXPECT_EQ(columns[5]["title"], "Area (cm\xC2\xB2)");
    EXPECT_EQ(columns[6]["title"], "Mean Perimeter (cm)");
    EXPECT_EQ(columns[7]["title"], "Mean Circularity");
    EXPECT_EQ(columns[3]["columns"][0]["title"], "Mean");
    EXPECT_EQ(columns[5]["columns"][2]["title"], "Mean Area");
    EXPECT_TRUE(SameJson(columns[5]["columns"][0], R"X({"title": "Min Area", "field": "minArea",
        "headerHozAlign": "center", "hozAlign": "center", "formatter": "money",
        "formatterParams": {"precision": 3, "thousand": false}, "resizable": false, "headerSort": false,
        "headerTooltip": "[distance units]"})X"));
    EXPECT_EQ(config["columnHeaderVertAlign"], "bottom");
    EXPECT_EQ(config["minHeight"], 200);
}

TEST(ProportionStatsTable, RowsAndOptions)
{
    // Two columns: red fills the first, a quarter of the second (1 of 4 rows) with green the rest.
    Corvane engine;
    engine.SetImage(MakeImage(2, 4, {kRed, kRed, kRed, kGreen, kRed, kGreen, kRed, kGreen}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}});
    engine.Analyse(false);
    ProportionStatsTable table("", false);
    json rows = table.MakeDataConfig(engine);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(SameJson(rows[1], R"X({"id": 2, "class": "B", "col": "#00FF00", "min": 75.0, "max": 75.0,
        "mean": 75.0, "median": 75.0, "mode": 75.0, "p10": 75.0, "p50": 75.0, "p90": 75.0,
        "stddev": 0.0, "variance": 0.0})X"));
    EXPECT_DOUBLE_EQ(rows[0]["mean"].get<double>(), 62.5);
    EXPECT_DOUBLE_EQ(rows[0]["p10"].get<double>(), 32.5);
    json config = table.MakeConfig();
    EXPECT_FALSE(config.contains("minHeight"));
    EXPECT_EQ(config["columns"].size(), 12u);
    EXPECT_EQ(config["columns"][11]["title"], "Variance (\xCF\x83\xC2\xB2)");
    EXPECT_FALSE(config["columns"][2].contains("headerTooltip"));
    EXPECT_EQ(config["columns"][4]["headerTooltip"], "[unit %]");

    for (auto& cls : engine.classes)
        cls->Use = false;
    EXPECT_TRUE(table.MakeDataConfig(engine).is_null());
}

// Tables carry the decimal each value stands for: a width measured in single precision is 21.55,
// not 21.549999237060547, and an area loses the last bits of double arithmetic.
TEST(ObjectStatsTable, NumbersAreTheDecimalsTheyStandFor)
{
    cv::Mat image(4, 10, CV_8UC4, cv::Scalar(kBlue));
    image(cv::Rect(1, 1, 5, 2)).setTo(cv::Scalar(kRed));
    Corvane engine;
    engine.SetImage(image, 4.31, 1.0);
    engine.classes = MakeClasses({{true, "#0000FF", "Blue", true}, {true, "#FF0000", "Red", true}});
    engine.Analyse(false);
    ASSERT_EQ(engine.CalcContourData(nullptr), 2);
    const json rows = ObjectStatsTable("", false).MakeDataConfig(engine);
    ASSERT_EQ(rows.size(), 2u);
    const json& red = rows[1];
    ASSERT_EQ(red["class"], "Red");
    for (const auto& [field, text] : {std::pair{"meanWidth", "21.55"}, std::pair{"maxWidth", "21.55"},
                                      std::pair{"minHeight", "8.62"}, std::pair{"meanArea", "185.761"}})
        EXPECT_EQ(red[field].dump(), text) << field;
}
