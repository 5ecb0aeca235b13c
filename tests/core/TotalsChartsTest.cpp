/*
 * Compares the chart configurations for panel and column totals with the full JSON expected of
 * them. The engine is given an image and classes and is usually analysed first; MakeConfig then
 * turns its counts into labels, values and colours. The cases without usable data matter as much
 * as the ordinary ones, since the chart must still get its type, options and plugins. The column
 * chart also depends on the engine's last picked profile and logs why it has nothing to draw.
 */
#include <gtest/gtest.h>

#include "Charts/ColumnTotalsChart.h"
#include "Charts/PanelTotalsChart.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "support/JsonDoc.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

namespace
{
// Two by two: red red / red green; the blue class has no pixel.
Corvane SmallPanel()
{
    Corvane engine;
    engine.SetImage(MakeImage(2, 2, {kRed, kRed, kRed, kGreen}), 1.0, 1.0);
    // Class C has its first flag off but is in use, so the charts below still list it, with a
    // zero.
    engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}, {false, "#0000FF", "C", true}});
    engine.Analyse(false);
    return engine;
}

// The pie options without the tooltip callback, which the charts below have when there is no data
// to show.
const char* const kPieOptions =
    R"({"animation":false,"plugins":{"legend":{"display":false},"title":{"display":true,"text":"Class Totals"}},"responsive":true})";
}  // namespace

TEST(PanelTotalsChart, PercentagesPie)
{
    PanelTotalsChart chart("Class Totals", ChartType::Pie, ValueMode::Percentages);
    // Three of the four pixels are red, hence 75 and 25. The class without a pixel keeps its
    // place, so labels, data and colours stay aligned by position.
    EXPECT_TRUE(SameJson(chart.MakeConfig(SmallPanel()), R"({
        "type": "pie",
        "data": {"labels": ["A", "B", "C"],
                 "datasets": [{"label": "Totals", "data": [75.0, 25.0, 0.0],
                               "backgroundColor": ["#FF0000", "#00FF00", "#0000FF"]}]},
        "options": {"animation": false, "responsive": true,
                    "plugins": {"legend": {"display": false}, "title": {"display": true, "text": "Class Totals"},
                                "tooltip": {"callbacks": {"label": "percentageTooltipValueLabel"}}}},
        "plugins": ["pieDoughnutBorder", "customSettingsButton"]})"));
}

TEST(PanelTotalsChart, CountsBarHasIntegersAndNoTooltip)
{
    // An empty title leaves the title entry out of the plugins altogether, instead of showing a
    // blank one.
    PanelTotalsChart chart("", ChartType::Bar, ValueMode::Counts);
    EXPECT_TRUE(SameJson(chart.MakeConfig(SmallPanel()), R"({
        "type": "bar",
        "data": {"labels": ["A", "B", "C"],
                 "datasets": [{"label": "Totals", "data": [3, 1, 0], "backgroundColor": ["#FF0000", "#00FF00", "#0000FF"]}]},
        "options": {"animation": false, "responsive": true, "plugins": {"legend": {"display": false}},
                    "scales": {"x": {"title": {"display": true}}, "y": {"title": {"display": true}}}},
        "plugins": ["pieDoughnutBorder", "customSettingsButton"]})"));
}

TEST(PanelTotalsChart, EmptyPanelsAndUnusedClasses)
{
    PanelTotalsChart chart("Class Totals", ChartType::Pie, ValueMode::Percentages);
    EXPECT_TRUE(SameJson(chart.MakeConfig(Corvane()),
                         std::string(R"({"type":"pie","data":null,"plugins":["pieDoughnutBorder","customSettingsButton"],"options":)") +
                             kPieOptions + "}"));

    Corvane unclassified;
    unclassified.SetImage(MakeImage(2, 1, {kBlue, kBlue}), 1.0, 1.0);
    // No pixel belongs to a used class, so the total that the shares are divided by is 0. The
    // share must come out as 0.0 and not as NaN; B is not used and gets no label.
    unclassified.classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", false}});
    unclassified.Analyse(false);
    const json config = chart.MakeConfig(unclassified);
    EXPECT_TRUE(SameJson(config["data"], R"({"labels":["A"],"datasets":[{"label":"Totals","data":[0.0],"backgroundColor":["#FF0000"]}]})"));
}

TEST(PanelTotalsChart, PercentagesOfLargeTotalsAreSummedWithoutOverflow)
{
    // Two classes of 1.5 billion pixels each would overflow a 32-bit sum.
    Corvane engine;
    engine.SetImage(MakeImage(2, 1, {kRed, kGreen}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}});
    // Writes the counts directly, without calling Analyse, as an image of that size would be
    // impractical. Each figure fits a 32-bit int, whose largest value is 2147483647, but their sum
    // of 3000000000 does not.
    engine.counts = {{{1500000000, 0}, {1500000000}}, {{0, 1500000000}, {1500000000}}};
    PanelTotalsChart chart("", ChartType::Pie, ValueMode::Percentages);
    EXPECT_TRUE(SameJson(chart.MakeConfig(engine)["data"]["datasets"][0]["data"], "[50.0, 50.0]"));
}

TEST(ColumnTotalsChart, BarAtPickedColumn)
{
    Corvane engine = SmallPanel();
    // Columns count from 0, so this is the right-hand one, with one red and one green pixel: data
    // 1, 1, 0.
    engine.lastProfile = 1;
    ColumnTotalsChart chart("Cumulative Totals", ChartType::Bar);
    // The raw string needs the delimiter J because the axis title "Content (#pixels)" contains a
    // bracket followed by a quote, which would end a plain raw string early.
    EXPECT_TRUE(SameJson(chart.MakeConfig(engine), R"J({
        "type": "bar",
        "data": {"labels": ["A", "B", "C"],
                 "datasets": [{"label": "Column 1 Totals", "data": [1, 1, 0], "backgroundColor": ["#FF0000", "#00FF00", "#0000FF"]}]},
        "options": {"animation": false, "responsive": true, "maintainAspectRatio": false,
                    "plugins": {"legend": {"display": false}, "title": {"display": true, "text": "Cumulative Totals"}},
                    "scales": {"x": {"title": {"display": true, "text": "Class"}},
                               "y": {"title": {"display": true, "text": "Content (#pixels)"}, "suggestedMin": 0, "suggestedMax": 100}}},
        "plugins": null})J"));
}

TEST(ColumnTotalsChart, PieFallbacksLogTheirReason)
{
    ColumnTotalsChart chart("Class Totals", ChartType::Pie);
    // Left without its braces, so that each case below can add the data it expects.
    const std::string pie = std::string(R"("type":"pie","plugins":["pieDoughnutBorder"],"options":)") + kPieOptions;
    {
        LogCapture log;
        EXPECT_TRUE(SameJson(chart.MakeConfig(Corvane()), "{" + pie + R"(,"data":null})"));
        EXPECT_TRUE(log.Contains("No panel data available"));
    }
    Corvane engine = SmallPanel();
    for (int column : {-1, 2})
    {
        LogCapture log;
        // The panel has columns 0 and 1, so -1 and 2 are the nearest values outside on either
        // side. The labels remain but there are no datasets, unlike the null data of an engine
        // without a panel.
        engine.lastProfile = column;
        EXPECT_TRUE(SameJson(chart.MakeConfig(engine), "{" + pie + R"(,"data":{"labels":["A","B","C"]}})")) << column;
        EXPECT_TRUE(log.Contains("No valid panel profile provided")) << column;
    }
    {
        // Column 1 holds only blue and an unclassified pixel; blue is not used.
        Corvane other;
        other.SetImage(MakeImage(2, 2, {kRed, kBlue, kRed, cv::Vec4b(1, 2, 3, 255)}), 1.0, 1.0);
        other.classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#0000FF", "C", false}});
        other.Analyse(false);
        // This column exists, unlike those above, but the one used class has no pixel in it. The
        // result has the same form, and just the logged reason tells the two cases apart.
        other.lastProfile = 1;
        LogCapture log;
        EXPECT_TRUE(SameJson(chart.MakeConfig(other), "{" + pie + R"(,"data":{"labels":["A"]}})"));
        EXPECT_TRUE(log.Contains("No used data at column 1"));
    }
}
