/*
 * Checks the JSON that ClassCountsChart builds for the page from an analysed panel: one dataset
 * for each used class, the axes, and the way long panels are shortened. A test gives a Corvane its
 * image and classes, calls Analyse, and passes it to MakeConfig, which reads the resulting counts.
 * Column charts run along x; row charts run along y from the bottom row up, so the tests reverse
 * the engine's rows before comparing. For long panels the expected run means are computed again
 * from the engine's profiles.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "AppSettings.h"
#include "Charts/ClassCountsChart.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "ScriptUtils.h"
#include "SettingsProvider.h"
#include "support/JsonDoc.h"
#include "support/Panels.h"
#include "support/ScopedSettings.h"

namespace
{
// Two by two: red red / red green, pixel size 0.5 and scale factor 2 (rows 1.0 high).
Corvane SmallPanel()
{
    Corvane engine;
    engine.SetImage(MakeImage(2, 2, {kRed, kRed, kRed, kGreen}), 0.5, 2.0);
    // No pixel is blue, so C shows how a used class without pixels is charted.
    engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}, {true, "#0000FF", "C", true}});
    // Analyse comes last because it counts the pixels of the image against the classes set above.
    engine.Analyse(false);
    return engine;
}

// A panel of `cols` columns and one row with `classes` used classes, all pixels of the first.
Corvane WidePanel(int cols, int classes)
{
    Corvane engine;
    // A red value of 1 is the colour "#010000", which the loop below gives to the first class; the
    // other classes get no pixels.
    engine.SetImage(cv::Mat(1, cols, CV_8UC4, cv::Scalar(0, 0, 1, 255)), 1.0, 1.0);
    for (int k = 0; k < classes; ++k)
        engine.classes.push_back(std::make_shared<Class>(true, wxString::Format("#%02X0000", k + 1), wxString::Format("K%d", k), true));
    engine.Analyse(false);
    return engine;
}
}  // namespace

TEST(ClassCountsChart, LateralCountsInPixels)
{
    ClassCountsChart chart("Lateral Variability", ProfileDirection::Columns, false);
    chart.mode = ValueMode::Counts;
    chart.unit = AxisUnit::Pixels;
    // Column 1 holds two red pixels, and column 2 one red and one green, so A runs 2, 1 and B runs
    // 0, 1. C still sends its zeros. Positions count from 1, and "order" counts down from the
    // number of classes to 1.
    EXPECT_TRUE(SameJson(chart.MakeConfig(SmallPanel()), R"J({
        "type": "line",
        "plugins": ["customSettingsButton"],
        "data": {"datasets": [
            {"label": "A", "data": [{"x": 1.0, "y": 2}, {"x": 2.0, "y": 1}], "tension": 0.3, "order": 3,
             "segment": {"borderColor": "processZeroY"}, "borderWidth": 2, "borderColor": "#FF0000"},
            {"label": "B", "data": [{"x": 1.0, "y": 0}, {"x": 2.0, "y": 1}], "tension": 0.3, "order": 2,
             "segment": {"borderColor": "processZeroY"}, "borderWidth": 2, "borderColor": "#00FF00"},
            {"label": "C", "data": [{"x": 1.0, "y": 0}, {"x": 2.0, "y": 0}], "tension": 0.3, "order": 1,
             "segment": {"borderColor": "processZeroY"}, "borderWidth": 2, "borderColor": "#0000FF"}]},
        "options": {"animation": false, "responsive": true, "maintainAspectRatio": false, "parsing": false,
                    "elements": {"point": {"radius": 0, "hitRadius": 10}}, "indexAxis": "x",
                    "plugins": {"legend": {"display": false}, "title": {"display": true, "text": "Lateral Variability"}},
                    "scales": {"x": {"title": {"display": true, "text": "Column number (pixels)"}, "type": "linear", "max": 2.0},
                               "y": {"title": {"display": true, "text": "Count (pixels)"}, "type": "linear"}}}})J"));
}

TEST(ClassCountsChart, VerticalPercentagesFilledInDistanceUnits)
{
    ScopedSettings scoped;
    // The unit changes only the name in the axis title. The row positions are still pixel size
    // times scale factor, 0.5 * 2.0 = 1.0 apart.
    scoped.settings.distUnit = DistUnit::Centimetres;
    ClassCountsChart chart("", ProfileDirection::Rows, true);
    // Rows from the bottom: the bottom row is half red, half green; the top row all red.
    EXPECT_TRUE(SameJson(chart.MakeConfig(SmallPanel()), R"J({
        "type": "line",
        "plugins": ["customSettingsButton"],
        "data": {"datasets": [
            {"label": "A", "data": [{"y": 1.0, "x": 50.0}, {"y": 2.0, "x": 100.0}], "tension": 0.3, "order": 3,
             "segment": {"borderColor": "processZeroX"}, "borderWidth": 0, "fill": true,
             "backgroundColor": "#FF0000", "borderColor": "#FF3F3F"},
            {"label": "B", "data": [{"y": 1.0, "x": 50.0}, {"y": 2.0, "x": 0.0}], "tension": 0.3, "order": 2,
             "segment": {"borderColor": "processZeroX"}, "borderWidth": 0, "fill": true,
             "backgroundColor": "#00FF00", "borderColor": "#00BF00"},
            {"label": "C", "data": [{"y": 1.0, "x": 0.0}, {"y": 2.0, "x": 0.0}], "tension": 0.3, "order": 1,
             "segment": {"borderColor": "processZeroX"}, "borderWidth": 0, "fill": true,
             "backgroundColor": "#0000FF", "borderColor": "#3F3FFF"}]},
        "options": {"animation": false, "responsive": true, "maintainAspectRatio": false, "parsing": false,
                    "elements": {"point": {"radius": 0, "hitRadius": 10}}, "indexAxis": "y",
                    "plugins": {"legend": {"display": false}},
                    "scales": {"y": {"title": {"display": true, "text": "Height (cm)"}, "type": "linear", "max": 2.0},
                               "x": {"title": {"display": true, "text": "Count (%)"}, "type": "linear", "max": 100.0}}}})J"));
}

TEST(ClassCountsChart, ColumnPositionsUsePixelSizeAndStackingDropsValueMax)
{
    ClassCountsChart chart("", ProfileDirection::Columns, true);
    chart.stacked = true;
    const json config = chart.MakeConfig(SmallPanel());
    // Columns use the pixel size alone, so they lie 0.5 apart; the scale factor applies to heights
    // only.
    EXPECT_TRUE(SameJson(config["data"]["datasets"][0]["data"], R"([{"x": 0.5, "y": 100.0}, {"x": 1.0, "y": 50.0}])"));
    // The dumped text also tells a floating-point number from an integer, which comparing the
    // values would not. A filled chart gets a thin edge when stacked and none otherwise.
    EXPECT_EQ(config["data"]["datasets"][0]["borderWidth"].dump(), "0.5");
    // An unstacked percentage chart caps this axis at 100; with stacking the "max" key must be
    // absent.
    EXPECT_TRUE(SameJson(config["options"]["scales"]["y"], R"J({"title": {"display": true, "text": "Count (%)"}, "type": "linear", "stacked": true})J"));
    EXPECT_EQ(config["options"]["scales"]["x"]["max"].dump(), "1.0");
    EXPECT_EQ(config["options"]["scales"]["x"]["title"]["text"], "Width (m)");
}

TEST(ClassCountsChart, NoUsedClassesGiveTheEmptyForm)
{
    for (const ValueMode mode : {ValueMode::Counts, ValueMode::Percentages})
    {
        ClassCountsChart chart("", ProfileDirection::Rows, false);
        chart.mode = mode;
        // An engine with no image, no classes and no analysis must still give a usable config:
        // null data, with suggested ranges that keep the axes visible.
        const json config = chart.MakeConfig(Corvane());
        EXPECT_TRUE(config["data"].is_null());
        json expected = json::parse(R"J({
            "y": {"title": {"display": true, "text": "Height (m)"}, "type": "linear", "suggestedMin": 0, "suggestedMax": 1500},
            "x": {"title": {"display": true}, "type": "linear", "suggestedMin": 0, "suggestedMax": 100}})J");
        // The mode changes only this title; the ranges are the same for counts and percentages.
        expected["x"]["title"]["text"] = mode == ValueMode::Counts ? "Count (pixels)" : "Count (%)";
        EXPECT_TRUE(SameJson(config["options"]["scales"], expected.dump()));
        EXPECT_FALSE(config["options"]["plugins"].contains("decimation"));
    }
}

TEST(ClassCountsChart, DecimationAboveFiveHundredPositionsUnlessStacked)
{
    // The limit lies between 500 and 501 positions. Chart.js thins each dataset by itself, so in a
    // stacked chart the classes could keep different positions and no longer add up.
    const struct
    {
        int cols;
        bool stacked;
        bool decimated;
    } cases[] = {{500, false, false}, {501, false, true}, {501, true, false}};
    for (const auto& c : cases)
    {
        ClassCountsChart chart("", ProfileDirection::Columns, false);
        chart.stacked = c.stacked;
        const json options = chart.MakeConfig(WidePanel(c.cols, 1))["options"];
        EXPECT_EQ(options["plugins"].contains("decimation"), c.decimated) << c.cols;
        if (c.decimated)
        {
            EXPECT_TRUE(SameJson(options["plugins"]["decimation"],
                                 R"({"enabled": true, "algorithm": "lttb", "samples": 100, "threshold": 100})"));
        }
    }
}

TEST(ClassCountsChart, LineWidthByNumberOfClasses)
{
    // Lines are 2 wide for up to seven classes here and 1 wide from eight.
    for (const auto& [classes, width] : {std::pair{7, "2"}, std::pair{8, "1"}})
    {
        ClassCountsChart chart("", ProfileDirection::Columns, false);
        const json datasets = chart.MakeConfig(WidePanel(3, classes))["data"]["datasets"];
        ASSERT_EQ(datasets.size(), static_cast<size_t>(classes));
        for (const auto& dataset : datasets)
            EXPECT_EQ(dataset["borderWidth"].dump(), width);
        EXPECT_EQ(datasets.front()["order"], classes);
        EXPECT_EQ(datasets.back()["order"], 1);
    }
}

TEST(ClassCountsChart, EdgeColoursOfWhiteAndBlack)
{
    Corvane engine;
    // White lies at the light end and black at the dark end, where an edge can move only one way:
    // 255 goes down to 191 (BF) and 0 goes up to 63 (3F).
    engine.SetImage(MakeImage(2, 1, {cv::Vec4b(255, 255, 255, 255), cv::Vec4b(0, 0, 0, 255)}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FFFFFF", "W", true}, {true, "#000000", "K", true}, {true, "nonsense", "X", true}});
    engine.Analyse(false);
    ClassCountsChart chart("", ProfileDirection::Columns, true);
    const json datasets = chart.MakeConfig(engine)["data"]["datasets"];
    EXPECT_EQ(datasets[0]["borderColor"], "#BFBFBF");
    EXPECT_EQ(datasets[1]["borderColor"], "#3F3F3F");
    EXPECT_EQ(datasets[2]["borderColor"], "nonsense");  // not a colour: left as it is
}

TEST(ClassCountsChart, AxesAndTitles)
{
    ClassCountsChart rows("", ProfileDirection::Rows, false);
    ClassCountsChart columns("", ProfileDirection::Columns, false);
    // The index axis carries the positions and the value axis the counts, so the two directions
    // swap x and y.
    EXPECT_EQ(rows.GetIndexAxis(), "y");
    EXPECT_EQ(rows.GetValueAxis(), "x");
    EXPECT_EQ(columns.GetIndexAxis(), "x");
    EXPECT_EQ(columns.GetValueAxis(), "y");
    EXPECT_EQ(ClassCountsChart::MakeAxisTitle("Width", "ft"), "Width (ft)");
    rows.unit = AxisUnit::Pixels;
    // In pixel units the title names the row number, not the height.
    EXPECT_EQ(rows.MakeOptions()["scales"]["y"]["title"]["text"], "Row number (pixels)");
    EXPECT_EQ(rows.type, ChartType::Line);
    EXPECT_EQ(rows.mode, ValueMode::Percentages);
    EXPECT_FALSE(rows.stacked);
}

TEST(ClassCountsChart, StackedChartsOfManyPositionsSendRunMeansThatKeepTheTotals)
{
    // A run is the length divided by 500, rounded up. 1200 positions give runs of 3 and 400
    // points; 1001 also give runs of 3, with 333 full ones and a last one of 2, so 334 points; 500
    // give runs of 1, so each position is sent as it is.
    const struct
    {
        ProfileDirection direction;
        int length;  // positions along the chart
        ValueMode mode;
        size_t points;
    } cases[] = {{ProfileDirection::Columns, 1200, ValueMode::Counts, 400},
                 {ProfileDirection::Columns, 1001, ValueMode::Counts, 334},
                 {ProfileDirection::Rows, 1001, ValueMode::Percentages, 334},
                 {ProfileDirection::Rows, 500, ValueMode::Counts, 500}};
    for (const auto& c : cases)
    {
        const bool rows = c.direction == ProfileDirection::Rows;
        const int across = 3;
        // The colours below repeat every five positions along the chart. Position 0 has two red
        // pixels and position 1 has one, so runs of three do not all have the same mean. Each
        // pixel belongs to A or B, which the check of the stack needs.
        cv::Mat image(rows ? c.length : across, rows ? across : c.length, CV_8UC4);
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x)
            {
                const int along = rows ? y : x;
                const int side = rows ? x : y;
                image.at<cv::Vec4b>(y, x) = (along * along + 3 * side) % 5 < 2 ? kRed : kGreen;
            }
        Corvane engine;
        engine.SetImage(image, 0.5, 2.0);
        engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}});
        ASSERT_TRUE(engine.Analyse(false));
        ClassCountsChart chart("", c.direction, false);
        chart.stacked = true;
        chart.mode = c.mode;
        // In pixel units the positions ignore the pixel size and scale factor given above, which
        // is why the checks use plain position numbers.
        chart.unit = AxisUnit::Pixels;
        const json config = chart.MakeConfig(engine);
        const std::string index = chart.GetIndexAxis();
        const std::string value = chart.GetValueAxis();
        const json& datasets = config["data"]["datasets"];
        ASSERT_EQ(datasets.size(), 2u) << c.length;
        // Adding 499 before dividing rounds up: (1001 + 499) / 500 = 3.
        const size_t run = (size_t(c.length) + 499) / 500;
        std::vector<double> stack(c.points, 0.0);
        for (size_t k = 0; k < 2; ++k)
        {
            // What the class holds along the chart, bottom row first for rows.
            std::vector<double> along;
            if (c.mode == ValueMode::Counts)
            {
                const std::vector<ClassProfile> profiles = engine.GetClassProfiles(rows);
                along.assign(profiles[k].counts.begin(), profiles[k].counts.end());
            }
            else
                along = engine.GetPixelPercentages(rows)[k].values;
            // The engine lists the top row first, but the chart starts at the bottom.
            if (rows)
                std::reverse(along.begin(), along.end());
            const json& points = datasets[k]["data"];
            ASSERT_EQ(points.size(), c.points) << c.length;
            for (size_t i = 0; i < c.points; ++i)
            {
                const size_t first = i * run;
                // The last run may be short; for 1001 positions it covers only 999 and 1000,
                // counted from 0.
                const size_t last = std::min(first + run, size_t(c.length));
                double sum = 0.0;
                for (size_t j = first; j < last; ++j)
                    sum += along[j];
                // A point sits in the middle of its run, with positions counted from 1: the first
                // run of three covers 1 to 3 and lies at 0.5 * (0 + 1 + 3) = 2.
                EXPECT_DOUBLE_EQ(points[i][index].get<double>(), 0.5 * double(first + 1 + last)) << c.length << " " << i;
                // The mean times the length of its run gives back the sum of the run, so no pixels
                // are lost or counted twice. Dividing the short last run by the full run length
                // would fail here.
                EXPECT_NEAR(points[i][value].get<double>() * double(last - first), sum, 1e-9) << c.length << " " << i;
                stack[i] += points[i][value].get<double>();
            }
        }
        // The stack of the classes at every point: the pixels across, or all of them.
        for (size_t i = 0; i < c.points; ++i)
            EXPECT_NEAR(stack[i], c.mode == ValueMode::Counts ? double(across) : 100.0, 1e-9) << c.length << " " << i;
        // The axis ends at the full length, not at the last point, which for 1001 positions lies
        // at 1000.5.
        EXPECT_EQ(config["options"]["scales"][index]["max"].get<double>(), double(c.length));
        EXPECT_FALSE(config["options"]["plugins"].contains("decimation"));
    }
}

// A panel of a million columns (or rows) sends an unstacked chart at most kMostCurvePoints points
// a class, each the mean of its run of positions at the run's middle, so that neither the window
// nor the page pays for a million; a class's pixels along the chart stay what they were.
TEST(ClassCountsChart, CurvesOfAMillionPositionsSendRunMeansOfAtMostTheBound)
{
    constexpr int kLength = 1048576;
    for (const ProfileDirection direction : {ProfileDirection::Columns, ProfileDirection::Rows})
        for (const ValueMode mode : {ValueMode::Counts, ValueMode::Percentages})
        {
            const bool rows = direction == ProfileDirection::Rows;
            // The panel is one pixel across, so a count is 0 or 1 at each position. The loops
            // below start with an empty bed, then paint one red pixel at position 9, two from 20,
            // three from 33 and so on, with green between them.
            cv::Mat image(rows ? kLength : 1, rows ? 1 : kLength, CV_8UC4, kGreen);
            // Beds of red of growing length, so that neighbouring runs differ.
            for (int i = 0, at = 0; at < kLength; at += 2 * ++i + 7)
                for (int j = at; j < std::min(kLength, at + i); ++j)
                    image.at<cv::Vec4b>(rows ? j : 0, rows ? 0 : j) = kRed;
            Corvane engine;
            engine.SetImage(image, 1.0, 1.0);
            engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}});
            ASSERT_TRUE(engine.Analyse(false));
            ClassCountsChart chart("", direction, false);
            chart.mode = mode;
            chart.unit = AxisUnit::Pixels;
            const json config = chart.MakeConfig(engine);
            const std::string index = chart.GetIndexAxis();
            const std::string value = chart.GetValueAxis();
            // The run is the smallest whole length that keeps the number of points within the
            // bound.
            const size_t run = (size_t(kLength) + kMostCurvePoints - 1) / kMostCurvePoints;
            const json& datasets = config["data"]["datasets"];
            ASSERT_EQ(datasets.size(), 2u);
            for (size_t k = 0; k < 2; ++k)
            {
                std::vector<double> along;
                if (mode == ValueMode::Counts)
                {
                    const std::vector<ClassProfile> profiles = engine.GetClassProfiles(rows);
                    along.assign(profiles[k].counts.begin(), profiles[k].counts.end());
                }
                else
                    along = engine.GetPixelPercentages(rows)[k].values;
                if (rows)
                    std::reverse(along.begin(), along.end());
                const json& points = datasets[k]["data"];
                ASSERT_LE(points.size(), kMostCurvePoints);
                // Rounding the run up can leave fewer points than the bound allows, so the exact
                // number is worked out from the run.
                ASSERT_EQ(points.size(), (size_t(kLength) + run - 1) / run);
                // Checks one point in 997, as each check sums a whole run. Both datasets start at
                // point 0, and the short last run is reached only if its index falls on a step.
                for (size_t i = 0; i < points.size(); i += 997)
                {
                    const size_t first = i * run;
                    const size_t last = std::min(first + run, size_t(kLength));
                    double sum = 0.0;
                    for (size_t j = first; j < last; ++j)
                        sum += along[j];
                    EXPECT_DOUBLE_EQ(points[i][index].get<double>(), 0.5 * double(first + 1 + last)) << i;
                    EXPECT_NEAR(points[i][value].get<double>() * double(last - first), sum, 1e-6) << i;
                }
            }
            // The axis still spans the whole panel, and Chart.js still thins what it is sent.
            EXPECT_EQ(config["options"]["scales"][index]["max"].get<double>(), double(kLength));
            EXPECT_TRUE(config["options"]["plugins"].contains("decimation"));
        }
}

// What the window's thread writes for the page follows what a chart can show, not the panel's
// length: a million columns or rows of eight classes give a script of well under a megabyte in
// every form of the chart (at 16384 points a class it was some 5 MB).
TEST(ClassCountsChart, ScriptOfAMillionPositionsIsBoundedByTheChartsWidth)
{
    constexpr int kLength = 1048576;
    constexpr int kClasses = 8;
    for (const bool rows : {false, true})
    {
        Corvane engine;
        cv::Mat image(rows ? kLength : 1, rows ? 1 : kLength, CV_8UC4);
        // Beds of seven positions pass through the eight classes in turn, and the pattern moves on
        // by one class at each thousand. Red values 1 to 8 match the colours "#010000" to
        // "#080000" given to the classes below, so each pixel is counted.
        for (int j = 0; j < kLength; ++j)
            image.at<cv::Vec4b>(rows ? j : 0, rows ? 0 : j) = cv::Vec4b(0, 0, uchar(1 + (j / 7 + j / 1000) % kClasses), 255);
        // These sizes give positions with many decimal digits, which make the script longer than
        // whole numbers would. The chart's unit is left at its default, so the positions are
        // distances and the sizes take effect.
        engine.SetImage(image, 0.37, 1.3);
        for (int k = 0; k < kClasses; ++k)
            engine.classes.push_back(
                std::make_shared<Class>(true, wxString::Format("#%02X0000", k + 1), wxString::Format("K%d", k), true));
        ASSERT_TRUE(engine.Analyse(false));
        for (const ValueMode mode : {ValueMode::Counts, ValueMode::Percentages})
            for (const bool stacked : {false, true})
            {
                // The last argument fills the areas, so row charts are measured filled and column
                // charts as plain lines.
                ClassCountsChart chart("", rows ? ProfileDirection::Rows : ProfileDirection::Columns, rows);
                chart.mode = mode;
                chart.stacked = stacked;
                const json config = chart.MakeConfig(engine);
                ASSERT_EQ(config["data"]["datasets"].size(), size_t(kClasses));
                // The script is UTF-8, so its size is the number of bytes, with the config written
                // out in full inside it.
                const std::string script = ScriptUtils::MakeChartScriptUtf8(chart.id, config, json::array());
                // With eight classes, 1000000 bytes leave 125000 for each, about an eighth of a
                // byte for each position, so sending the positions one by one could not pass.
                EXPECT_LT(script.size(), 1000000u) << rows << " " << int(mode) << " " << stacked;
            }
    }
}
