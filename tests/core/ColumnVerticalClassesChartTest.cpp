#include <gtest/gtest.h>

#include "Charts/ColumnVerticalClassesChart.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "support/JsonDoc.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

namespace
{
const cv::Vec4b kWhite{255, 255, 255, 255};
const cv::Vec4b kBlack{0, 0, 0, 255};
const cv::Vec4b kOther{1, 2, 3, 255};

// Two columns, four rows; column 0 from the top: white, white, black, unclassified; column 1
// black. Rows are 1.0 high (pixel size 0.5, scale factor 2). The analysis puts the larger
// class, black, first.
Corvane ProfilePanel()
{
    Corvane engine;
    engine.SetImage(MakeImage(2, 4, {kWhite, kBlack, kWhite, kBlack, kBlack, kBlack, kOther, kBlack}), 0.5, 2.0);
    engine.classes = MakeClasses({{true, "#FFFFFF", "White", true}, {true, "#000000", "Black", true}});
    engine.Analyse(false);
    engine.lastProfile = 0;
    return engine;
}

Class& ClassNamed(Corvane& engine, const wxString& name)
{
    for (auto& cls : engine.classes)
        if (cls->Name == name)
            return *cls;
    throw std::runtime_error("no such class");
}

const char* const kOptions = R"J({"animation": false, "responsive": true, "maintainAspectRatio": false, "indexAxis": "y",
    "plugins": {"legend": {"display": false}, "title": {"display": true, "text": "Vertical Class Profile"}},
    "scales": {"x": {"title": {"display": true, "text": "Luminosity"}, "suggestedMin": 0, "suggestedMax": 10,
                     "ticks": {"precision": 0}},
               "y": {"title": {"display": true, "text": "Height (m)"}, "suggestedMin": 0, "suggestedMax": 100,
                     "type": "linear", "grid": {"offset": false}, "offset": false}}})J";
}  // namespace

TEST(ColumnVerticalClassesChart, ZonesFromTheBottomUp)
{
    ColumnVerticalClassesChart chart("Vertical Class Profile", ChartType::Bar);
    json expectedOptions = json::parse(kOptions);
    expectedOptions["scales"]["x"]["suggestedMax"] = 4u;
    expectedOptions["scales"]["y"]["max"] = 4.0;
    expectedOptions["plugins"]["tooltip"]["callbacks"] = {{"title", "columnVerticalClassesChartTooltipTitle"},
                                                         {"label", "columnVerticalClassesChartTooltipLabel"}};
    json expected = json::parse(R"J({
        "type": "bar",
        "plugins": ["horizontalBarWidth"],
        "data": {"labels": ["Black", "White"],
                 "datasets": [{"label": "Column 0 Vertical Profile",
                               "data": [0.0, 0.0, 2.0],
                               "backgroundColor": ["#00000000", "#000000", "#FFFFFF"],
                               "labels": ["", "Black", "White"],
                               "barHeights": [1.0, 1.0, 2.0],
                               "barStarts": [0.0, 1.0, 2.0],
                               "borderWidth": 0, "barPercentage": 1, "categoryPercentage": 1, "inflateAmount": 0,
                               "units": "m"}]}})J");
    expected["options"] = expectedOptions;
    EXPECT_TRUE(SameJson(chart.MakeConfig(ProfilePanel()), expected.dump()));
}

TEST(ColumnVerticalClassesChart, OneClassSpansThePanel)
{
    Corvane engine = ProfilePanel();
    engine.lastProfile = 1;
    const json dataset = ColumnVerticalClassesChart("", ChartType::Bar).MakeConfig(engine)["data"]["datasets"][0];
    EXPECT_TRUE(SameJson(dataset["barStarts"], "[0.0]"));
    EXPECT_TRUE(SameJson(dataset["barHeights"], "[4.0]"));
    EXPECT_TRUE(SameJson(dataset["data"], "[0.0]"));
}

TEST(ColumnVerticalClassesChart, HiddenClassesAreBackgroundZonesAndFiveClassesKeepTheScale)
{
    Corvane engine = ProfilePanel();
    ClassNamed(engine, "Black").Show = false;
    const json config = ColumnVerticalClassesChart("", ChartType::Bar).MakeConfig(engine);
    const json& dataset = config["data"]["datasets"][0];
    EXPECT_TRUE(SameJson(dataset["backgroundColor"], R"(["#00000000", "#FFFFFF"])"));
    EXPECT_TRUE(SameJson(dataset["barHeights"], "[2.0, 2.0]"));
    EXPECT_TRUE(SameJson(dataset["data"], "[0.0, 1.0]"));  // one shown class: white is 1.0 long
    EXPECT_EQ(config["options"]["scales"]["x"]["suggestedMax"].dump(), "3");

    for (int i = 0; i < 3; ++i)
        engine.classes.push_back(std::make_shared<Class>(true, wxString::Format("#0%d0000", i + 1), "Spare", true));
    ClassNamed(engine, "Black").Show = true;
    engine.Analyse(false);
    engine.lastProfile = 0;
    const json five = ColumnVerticalClassesChart("", ChartType::Bar).MakeConfig(engine);
    EXPECT_EQ(five["options"]["scales"]["x"]["suggestedMax"].dump(), "10");
    EXPECT_TRUE(SameJson(five["data"]["datasets"][0]["data"], "[0.0, 0.0, 5.0]"));
}

TEST(ColumnVerticalClassesChart, PanelHeightRoundsUp)
{
    for (const auto& [pixelSize, max] : {std::pair{0.2, "30.0"}, std::pair{0.21, "32.0"}})
    {
        Corvane engine;
        engine.SetImage(cv::Mat(150, 1, CV_8UC4, cv::Scalar(255, 255, 255, 255)), pixelSize, 1.0);
        engine.classes = MakeClasses({{true, "#FFFFFF", "White", true}});
        engine.Analyse(false);
        engine.lastProfile = 0;
        EXPECT_EQ(ColumnVerticalClassesChart("", ChartType::Bar).MakeConfig(engine)["options"]["scales"]["y"]["max"].dump(), max);
    }
}

// Below a unit the axis follows the panel's height to its first two significant digits: a core
// plug or a thin section fills its chart instead of the bottom of a 0 to 1 axis or nothing.
TEST(ColumnVerticalClassesChart, HeightAxisFollowsASmallPanel)
{
    struct Case
    {
        int rows;
        double pixelSize, scaleFactor;
        const char* max;
    } cases[] = {
        {150, 0.01, 1.0, "2.0"},      {150, 0.01, 2.0, "3.0"},     {37, 0.01, 1.0, "0.37"},
        {37, 0.001, 1.0, "0.037"},    {300, 0.000123, 1.0, "0.037"}, {100, 0.000123, 1.0, "0.013"},
        {20, 2e-07, 1.0, "4e-06"},    {7, 2e-07, 1.5, "2.1e-06"},   {33, 2e-07, 1.0, "6.6e-06"},
    };
    for (const Case& c : cases)
    {
        Corvane engine;
        engine.SetImage(cv::Mat(c.rows, 1, CV_8UC4, cv::Scalar(255, 255, 255, 255)), c.pixelSize, c.scaleFactor);
        engine.classes = MakeClasses({{true, "#FFFFFF", "White", true}});
        engine.Analyse(false);
        engine.lastProfile = 0;
        const json config = ColumnVerticalClassesChart("", ChartType::Bar).MakeConfig(engine);
        const json& max = config["options"]["scales"]["y"]["max"];
        EXPECT_EQ(max.dump(), c.max) << c.rows << " rows of " << c.pixelSize;
        // The one zone spans the panel, inside the axis.
        const double height = config["data"]["datasets"][0]["barHeights"][0].get<double>();
        EXPECT_NEAR(height, c.rows * c.pixelSize * c.scaleFactor, 1e-12 * height);
        EXPECT_LE(height, max.get<double>() * (1 + 1e-12));
    }
}

TEST(ColumnVerticalClassesChart, FallbacksHaveNullDataAndPlugins)
{
    ColumnVerticalClassesChart chart("Vertical Class Profile", ChartType::Bar);
    const std::string fallback = std::string(R"({"type": "bar", "data": null, "plugins": null, "options": )") + kOptions + "}";
    {
        LogCapture log;
        EXPECT_TRUE(SameJson(chart.MakeConfig(Corvane()), fallback));
        EXPECT_TRUE(log.Contains("No panel data available"));
    }
    Corvane engine = ProfilePanel();
    for (int column : {-1, 2})
    {
        LogCapture log;
        engine.lastProfile = column;
        EXPECT_TRUE(SameJson(chart.MakeConfig(engine), fallback)) << column;
        EXPECT_TRUE(log.Contains("No valid panel profile provided"));
    }
    engine.lastProfile = 0;
    for (auto& cls : engine.classes)
        cls->Show = false;
    EXPECT_TRUE(SameJson(chart.MakeConfig(engine), fallback));
}

// A column of a million rows holds tens of thousands of beds: the chart sends at most
// kMostProfileBars bars (each slice of the column as the class covering most of it, neighbours
// of one class joined) that still span the whole column, and the zones the profile's export
// writes keep every bed.
TEST(ColumnVerticalClassesChart, AMillionRowsOfBedsGoAsABoundedNumberOfBars)
{
    constexpr int kRows = 1048576;
    cv::Mat image(kRows, 1, CV_8UC4, cv::Scalar(kBlack));
    // White beds of 1 to 60 rows between black ones; a thick white bed at the top.
    int beds = 0;
    for (int y = 0, i = 0; y < kRows; y += 2 * (i % 60 + 1), ++i, ++beds)
        image.rowRange(y, std::min(kRows, y + i % 60 + 1)).setTo(cv::Scalar(kWhite));
    image.rowRange(0, kRows / 4).setTo(cv::Scalar(kWhite));
    Corvane engine;
    engine.SetImage(image, 0.5, 2.0);
    engine.classes = MakeClasses({{true, "#FFFFFF", "White", true}, {true, "#000000", "Black", true}});
    ASSERT_TRUE(engine.Analyse(false));
    engine.lastProfile = 0;

    const std::vector<ProfileZone> zones = engine.GetVerticalProfileZones(0, Corvane::Shown);
    ASSERT_GT(zones.size(), 10 * ColumnVerticalClassesChart::kMostProfileBars);
    double exported = 0;
    for (const ProfileZone& zone : zones)
        exported += zone.thickness;
    EXPECT_DOUBLE_EQ(exported, kRows * 1.0);

    ColumnVerticalClassesChart chart("", ChartType::Bar);
    const json config = chart.MakeConfig(engine);
    const json& dataset = config["data"]["datasets"][0];
    const json& heights = dataset["barHeights"];
    const json& starts = dataset["barStarts"];
    ASSERT_GT(heights.size(), 1u);
    EXPECT_LE(heights.size(), ColumnVerticalClassesChart::kMostProfileBars);
    EXPECT_EQ(dataset["backgroundColor"].size(), heights.size());
    EXPECT_EQ(dataset["labels"].size(), heights.size());
    // From the bottom up, each bar where the one below it ends, the last at the top.
    double top = 0;
    for (size_t i = 0; i < heights.size(); ++i)
    {
        EXPECT_NEAR(starts[i].get<double>(), top, 1e-6) << i;
        top = starts[i].get<double>() + heights[i].get<double>();
        if (i > 0)
        {
            EXPECT_NE(dataset["labels"][i], dataset["labels"][i - 1]) << i;
        }
    }
    EXPECT_NEAR(top, kRows * 1.0, 1e-6);
    // The thick bed at the top is one bar of its own thickness, to a slice.
    const double slice = double(kRows) / double(ColumnVerticalClassesChart::kMostProfileBars);
    EXPECT_EQ(dataset["labels"].back(), "White");
    EXPECT_NEAR(heights.back().get<double>(), kRows / 4.0, slice);
}
