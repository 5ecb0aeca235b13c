/*
 * Checks the JSON that the transitions chart and the transition statistics table build from an
 * engine's neighbour counts. RowPanel supplies an analysed engine holding one pixel of each class.
 * A test then runs CalcTransitionStats, which keeps its counts in the engine, and asks the chart
 * or table for its configuration. Both read the engine's class list when asked, so several tests
 * switch a class off or remove it after counting and check how the output follows. Without that
 * counting step there is a fallback instead of data.
 */
#include <gtest/gtest.h>

#include "Charts/TransitionsChart.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "Tables/TransitionStatsTable.h"
#include "support/JsonDoc.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

namespace
{
// One row: red green blue.
Corvane RowPanel()
{
    Corvane engine;
    engine.SetImage(MakeImage(3, 1, {kRed, kGreen, kBlue}), 1.0, 1.0);
    // Each class owns a single pixel, so expected values can be read off the row: A has just a
    // right neighbour (B), B has A on its left and C on its right, and C has just a left neighbour
    // (B).
    engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}, {true, "#0000FF", "C", true}});
    engine.Analyse(false);
    return engine;
}
}  // namespace

TEST(TransitionsChart, FallbackWithoutCounts)
{
    TransitionsChart chart("Transition Data");
    // RowPanel does not count transitions, so the data holds its chart type marker without labels
    // or datasets, while titles and axes are still filled in.
    EXPECT_TRUE(SameJson(chart.MakeConfig(RowPanel()), R"J({
        "type": "bar", "plugins": null, "data": {"voChartType": "transitions"},
        "options": {"animation": false, "responsive": true, "maintainAspectRatio": false,
            "plugins": {"legend": {"display": false}, "title": {"display": true, "text": "Transition Data"}},
            "scales": {"x": {"title": {"display": true, "text": "Direction"}},
                       "y": {"title": {"display": true, "text": "Neighbourhood (%)"}, "suggestedMin": 0, "max": 100}}}})J"));
}

TEST(TransitionsChart, StacksPerUsedSourceClass)
{
    Corvane engine = RowPanel();
    // The result is 2 for two directions here and also for Left alone in the last test, so it is
    // not a number of directions.
    ASSERT_EQ(engine.CalcTransitionStats(Direction::LeftRight, false), 2);
    TransitionsChart chart("");
    json config = chart.MakeConfig(engine);
    // Three sources with two other targets each give six datasets, and the stack number follows
    // the source. B lies right of A, so A to B is [0, 100]; A has no left neighbour, so its left
    // shares stay 0 instead of dividing by zero.
    EXPECT_TRUE(SameJson(config["data"], R"J({"voChartType": "transitions", "labels": ["Left", "Right"], "datasets": [
        {"label": "B", "data": [0.0, 100.0], "backgroundColor": "#00FF00", "stack": 0, "fromClass": "A"},
        {"label": "C", "data": [0.0, 0.0], "backgroundColor": "#0000FF", "stack": 0, "fromClass": "A"},
        {"label": "A", "data": [100.0, 0.0], "backgroundColor": "#FF0000", "stack": 1, "fromClass": "B"},
        {"label": "C", "data": [0.0, 100.0], "backgroundColor": "#0000FF", "stack": 1, "fromClass": "B"},
        {"label": "A", "data": [0.0, 0.0], "backgroundColor": "#FF0000", "stack": 2, "fromClass": "C"},
        {"label": "B", "data": [100.0, 0.0], "backgroundColor": "#00FF00", "stack": 2, "fromClass": "C"}]})J"));
    EXPECT_TRUE(SameJson(config["options"]["plugins"]["tooltip"],
                         R"X({"callbacks": {"title": "transitionGroupTooltipTitle", "label": "percentageTooltipValueLabel"}})X"));
    EXPECT_EQ(config["options"]["scales"]["x"]["stacked"], true);
    EXPECT_TRUE(config["plugins"].is_null());

    // With self pairs shown, each source also gets a dataset for itself: 3 x 3 = 9. The counts in
    // the engine are not made again.
    chart.includeSelf = 1;
    json self = chart.MakeConfig(engine)["data"]["datasets"];
    ASSERT_EQ(self.size(), 9u);
    EXPECT_EQ(self[0]["label"], "A");
    EXPECT_EQ(self[0]["fromClass"], "A");

    // An unused class is neither source nor target, and the stacks close up.
    engine.classes[0]->Use = false;
    // The counts still cover three classes, but B to C and C to B are the pairs left, in stacks 0
    // and 1.
    json unused = TransitionsChart("").MakeConfig(engine)["data"]["datasets"];
    ASSERT_EQ(unused.size(), 2u);
    EXPECT_EQ(unused[0]["fromClass"], "B");
    EXPECT_EQ(unused[0]["stack"], 0);
    EXPECT_EQ(unused[1]["stack"], 1);
}

TEST(TransitionStatsTable, ColumnsPerDirectionAndMode)
{
    TransitionStatsTable table("Transition Statistics by Class", true);
    table.direction = Direction::LeftRight;
    EXPECT_TRUE(SameJson(table.MakeColumnsConfig(), R"X([
        {"title": "Class (From-To)", "field": "class", "headerHozAlign": "center", "width": 150, "headerSort": false},
        {"title": "Colour", "field": "col", "headerHozAlign": "center", "hozAlign": "center",
         "formatter": "__colourFormatter__", "resizable": false, "headerSort": false},
        {"title": "Left (%)", "field": "left", "headerHozAlign": "center", "hozAlign": "center", "resizable": false,
         "headerSort": false, "headerTooltip": "[0-100]", "formatter": "__percentFormatter__"},
        {"title": "Right (%)", "field": "right", "headerHozAlign": "center", "hozAlign": "center", "resizable": false,
         "headerSort": false, "headerTooltip": "[0-100]", "formatter": "__percentFormatter__"}])X"));
    table.mode = ValueMode::Counts;
    table.direction = Direction::All;
    json columns = table.MakeColumnsConfig();
    // Two fixed columns plus one for each of the eight directions; index 9 is therefore the last
    // direction. Counts mode drops the percent formatter and changes the unit in title and
    // tooltip.
    ASSERT_EQ(columns.size(), 10u);
    EXPECT_TRUE(SameJson(columns[9], R"X({"title": "Below right (#)", "field": "below right", "headerHozAlign": "center",
        "hozAlign": "center", "resizable": false, "headerSort": false, "headerTooltip": "[#pixels]"})X"));
    json config = table.MakeConfig();
    EXPECT_EQ(config["dataTree"], true);
    EXPECT_EQ(config["dataTreeStartExpanded"], true);
    EXPECT_EQ(config["minHeight"], 200);
    EXPECT_EQ(config["placeholder"], "No Data");
}

TEST(TransitionStatsTable, TreeRows)
{
    Corvane engine = RowPanel();
    TransitionStatsTable table("", true);
    EXPECT_TRUE(table.MakeDataConfig(engine).is_null());  // never counted
    ASSERT_EQ(engine.CalcTransitionStats(Direction::LeftRight, false), 2);
    // Switching B off after counting removes it as a parent and as a child. A and C do not touch,
    // so what remains is 0.
    engine.classes[1]->Use = false;
    // Ids keep the positions in the full class list, so the unused B leaves a gap.
    EXPECT_TRUE(SameJson(table.MakeDataConfig(engine), R"X([
        {"id": 1, "class": "A", "col": "#FF0000", "_children": [
            {"class": "C", "col": "#0000FF", "left": 0.0, "right": 0.0}]},
        {"id": 3, "class": "C", "col": "#0000FF", "_children": [
            {"class": "A", "col": "#FF0000", "left": 0.0, "right": 0.0}]}])X"));
    engine.classes[1]->Use = true;
    table.mode = ValueMode::Counts;
    // Include adds the class itself as a child row. For B it holds zeros, since B has one pixel
    // and the counts were made without self pairs.
    table.neighbour = NeighbourInclusion::Include;
    json rows = table.MakeDataConfig(engine);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(SameJson(rows[1], R"X({"id": 2, "class": "B", "col": "#00FF00", "_children": [
        {"class": "A", "col": "#FF0000", "left": 1, "right": 0},
        {"class": "B", "col": "#00FF00", "left": 0, "right": 0},
        {"class": "C", "col": "#0000FF", "left": 0, "right": 1}]})X"));
}

TEST(TransitionStatsTable, CountsOutOfStepWithTheClasses)
{
    Corvane engine = RowPanel();
    ASSERT_EQ(engine.CalcTransitionStats(Direction::Left, false), 2);
    // The counts still describe three classes while the list now has two, so indices would no
    // longer match; the table gives null and logs the mismatch.
    engine.classes.pop_back();
    LogCapture log;
    EXPECT_TRUE(TransitionStatsTable("", true).MakeDataConfig(engine).is_null());
    EXPECT_TRUE(log.Contains("Transition stats table: #classes does not match #statistics classes"));
    // The chart falls back to its marker alone.
    EXPECT_TRUE(SameJson(TransitionsChart("").MakeConfig(engine)["data"], R"({"voChartType": "transitions"})"));
}
