#include <gtest/gtest.h>

#include "AppSettings.h"
#include "Charts/ProportionsChart.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "SettingsProvider.h"
#include "support/JsonDoc.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

namespace
{
// Four columns of four rows: column c holds c + 1 red pixels at the top, green below, so red
// takes 25, 50, 75 and 100 % of the columns. Class C (blue) is used but has no pixels.
Corvane ContentPanel()
{
    cv::Mat image(4, 4, CV_8UC4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            image.at<cv::Vec4b>(r, c) = r <= c ? kRed : kGreen;
    Corvane engine;
    engine.SetImage(image, 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}, {true, "#0000FF", "C", true}});
    engine.Analyse(false);
    return engine;
}

// On blue: a green 10 x 4 block (columns 1-10, rows 1-4) with a red pixel inside it, and a
// green 2 x 2 block at the right edge; class D (yellow) has no pixels. Pixel 0.5 by 1.0.
Corvane ObjectPanel()
{
    cv::Mat image(6, 14, CV_8UC4, cv::Scalar(kBlue));
    image(cv::Rect(1, 1, 10, 4)).setTo(cv::Scalar(kGreen));
    image.at<cv::Vec4b>(2, 5) = kRed;
    image(cv::Rect(12, 1, 2, 2)).setTo(cv::Scalar(kGreen));
    Corvane engine;
    engine.SetImage(image, 0.5, 2.0);
    engine.classes = MakeClasses({{true, "#0000FF", "Blue", true}, {true, "#00FF00", "Green", true},
                                  {true, "#FF0000", "Red", true}, {true, "#FFFF00", "D", true}});
    engine.Analyse(false);
    return engine;
}

const json& DatasetOf(const json& config, const std::string& label)
{
    for (const json& dataset : config["data"]["datasets"])
        if (dataset["label"] == label)
            return dataset;
    static const json none;
    return none;
}
}  // namespace

TEST(ContentProportionsChart, BarsWithLabelsAndEmptyRuns)
{
    ContentProportionsChart chart("Class Proportions Across Profiles", ChartType::Bar, HistogramDisplay::Bar, 10, false);
    json config = chart.MakeConfig(ContentPanel());
    EXPECT_TRUE(SameJson(config["data"]["labels"],
                         R"X(["0-10", "10-20", "20-30", "30-40", "40-50", "50-60", "60-70", "70-80", "80-90", "90-100"])X"));
    // 100 % counts in the last bin; a zero beside a filled bin stays 0, inside an empty run it is "NaN".
    EXPECT_TRUE(SameJson(DatasetOf(config, "A"), R"X({"label": "A", "data": ["NaN", 0, 1, 0, 0, 1, 0, 1, 0, 1],
        "borderColor": "#FF0000", "backgroundColor": "#FF000050", "borderWidth": 0, "barPercentage": 1,
        "categoryPercentage": 1})X"));
    // A used class without pixels has no bins: null data.
    EXPECT_TRUE(DatasetOf(config, "C")["data"].is_null());
    EXPECT_EQ(config["options"]["scales"]["x"]["type"], "category");
    EXPECT_EQ(config["options"]["scales"]["x"]["stacked"], true);
    EXPECT_EQ(config["options"]["scales"]["y"]["stacked"], false);
    EXPECT_TRUE(SameJson(config["plugins"], R"X(["customSettingsButton"])X"));
}

TEST(ContentProportionsChart, LineFormClosesTheCurvesAndSetsTheRange)
{
    ContentProportionsChart chart("", ChartType::Line, HistogramDisplay::Line, 2, true);
    LogCapture log;
    json config = chart.MakeConfig(ContentPanel());
    const json& a = DatasetOf(config, "A");
    ASSERT_EQ(a["data"].size(), 52u);
    EXPECT_TRUE(SameJson(a["data"].front(), R"X({"x": -1.0, "y": "NaN"})X"));
    EXPECT_TRUE(SameJson(a["data"].back(), R"X({"x": 101.0, "y": 0})X"));  // beside the filled last bin
    EXPECT_EQ(a["linkedDataset"], "A Curve");
    EXPECT_EQ(a["tension"], 0.2);
    EXPECT_EQ(config["options"]["scales"]["x"]["min"], 0.0);
    EXPECT_EQ(config["options"]["scales"]["x"]["max"], 100.0);
    // The class without pixels: no line, and its curve has no points.
    EXPECT_TRUE(DatasetOf(config, "C")["data"].is_null());
    const json& curveC = DatasetOf(config, "C Curve");
    ASSERT_TRUE(curveC.is_object());
    EXPECT_TRUE(curveC["data"].is_null());
    const json& curveA = DatasetOf(config, "A Curve");
    EXPECT_EQ(curveA["type"], "line");
    EXPECT_TRUE(SameJson(curveA["borderDash"], "[4, 4]"));
}

TEST(ContentProportionsChart, CurvePositionsOfUnitBins)
{
    // Bins of width 1 over 0-100: the accumulated tenth position reaches the upper edge in 29 bins.
    ContentProportionsChart chart("", ChartType::Line, HistogramDisplay::Line, 1, true);
    json config = chart.MakeConfig(ContentPanel());
    const json& curve = DatasetOf(config, "A Curve");
    ASSERT_TRUE(curve["data"].is_array());
    EXPECT_EQ(curve["data"].size(), 100u * 9u + 29u);
    EXPECT_EQ(curve["tension"], 0.2);
    EXPECT_EQ(curve["data"][0]["x"], 0.0);
}

TEST(ContentProportionsChart, StackedBarsNeverGetCurves)
{
    ContentProportionsChart chart("", ChartType::Bar, HistogramDisplay::StackedBar, 10, true);
    json config = chart.MakeConfig(ContentPanel());
    EXPECT_EQ(config["data"]["datasets"].size(), 3u);
    EXPECT_EQ(DatasetOf(config, "A")["linkedDataset"], "A Curve");
    EXPECT_EQ(config["options"]["scales"]["y"]["stacked"], true);
}

TEST(ProportionsChart, NormalCurvesRefuseMismatchedInput)
{
    ContentProportionsChart chart("");
    LogCapture log;
    EXPECT_TRUE(chart.MakeNormalDistCurveConfig({}, {}).is_null());
    EXPECT_TRUE(log.Contains("Normal distribution curves: invalid input"));
    EXPECT_TRUE(NormalDistValue(1.0, 0.0, {1.0}, 3.0).empty());
    const std::vector<double> scaled = NormalDistValue(2.0, 1.0, {2.0, 3.0}, 4.0);
    ASSERT_EQ(scaled.size(), 2u);
    EXPECT_DOUBLE_EQ(scaled[0], 4.0);
    EXPECT_DOUBLE_EQ(scaled[1], 4.0 * std::exp(-0.5));
    EXPECT_NEAR(NormalDistValue(0.0, 1.0, {0.0}, 0.0)[0], 0.3989422804014327, 1e-15);
}

TEST(ObjProportionsChart, WithoutObjects)
{
    ObjProportionsChart chart("Histogram of Class Objects");
    json config = chart.MakeConfig(ObjectPanel());
    EXPECT_TRUE(config["data"].is_null());
    EXPECT_EQ(config["options"]["scales"]["y"]["suggestedMax"], 50);
    // A new chart shows the objects' width-to-thickness ratios.
    EXPECT_EQ(config["options"]["scales"]["x"]["title"]["text"], "Width/Thickness Ratio");
}

TEST(ObjProportionsChart, RangesAndUserRange)
{
    Corvane engine = ObjectPanel();
    ASSERT_EQ(engine.CalcContourData(nullptr), 2);
    ObjProportionsChart chart("", ChartType::Bar, HistogramDisplay::Bar, 1, false);
    chart.options.metric = ObjectMetric::Width;
    LogCapture log;
    json config = chart.MakeConfig(engine);
    // Widths: blue 7 (14 x 0.5), green 5 and 1, red 0.5; thickness uses 1.0 per row.
    EXPECT_DOUBLE_EQ(chart.options.ranges[0].autoRange.x, 0.5);
    EXPECT_DOUBLE_EQ(chart.options.ranges[0].autoRange.y, 7.0);
    EXPECT_DOUBLE_EQ(chart.options.ranges[1].autoRange.x, 1.0);
    EXPECT_DOUBLE_EQ(chart.options.ranges[1].autoRange.y, 6.0);
    EXPECT_TRUE(SameJson(config["data"]["labels"], R"X(["0-1", "1-2", "2-3", "3-4", "4-5", "5-6", "6-7"])X"));
    EXPECT_TRUE(DatasetOf(config, "D")["data"].is_null());  // no objects, no bins
    EXPECT_EQ(config["options"]["scales"]["x"]["title"]["text"], "Width (m)");

    // A user range narrower than the data: the values outside fill the end bins.
    chart.options.ranges[0].userRange = DataRange{1.0, 3.0};
    config = chart.MakeConfig(engine);
    EXPECT_TRUE(SameJson(DatasetOf(config, "Green")["data"], "[1, 1]"));
    EXPECT_DOUBLE_EQ(chart.options.ranges[0].autoRange.y, 7.0);

    // A user range whose Min is not below its Max is refused: the objects' range is used.
    chart.options.ranges[0].userRange = DataRange{3.0, 3.0};
    config = chart.MakeConfig(engine);
    EXPECT_EQ(config["data"]["labels"].size(), 7u);
    EXPECT_TRUE(log.Contains("minimum is not below its maximum"));

    chart.Reset();
    EXPECT_FALSE(chart.options.ranges[0].userRange.has_value());
    EXPECT_FALSE(chart.options.ranges[0].autoRange.IsValid());
}

TEST(ObjProportionsChart, ObjectsAllOfOneSizeHaveNoBins)
{
    // Only red squares of one size on blue, measured by the ratio: every ratio is 1.
    cv::Mat image(4, 4, CV_8UC4, cv::Scalar(kRed));
    Corvane engine;
    engine.SetImage(image, 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "Red", true}});
    engine.Analyse(false);
    ASSERT_EQ(engine.CalcContourData(nullptr), 2);
    ObjProportionsChart chart("", ChartType::Line, HistogramDisplay::Line, 1, true);
    LogCapture log;
    json config = chart.MakeConfig(engine);
    EXPECT_TRUE(DatasetOf(config, "Red")["data"].is_null());
    EXPECT_TRUE(DatasetOf(config, "Red Curve")["data"].is_null());
    EXPECT_FALSE(config["options"]["scales"]["x"].contains("min"));
}
