/*
 * Checks how chart settings travel to the page and back as JSON. ChartSettingsVisitor adds the
 * settings of the chart held in a ChartVariant to a JSON object and returns the popup that edits
 * them; UpdateChartOptionsVisitor reads the same keys from an answer and changes the held chart in
 * place. Enum values travel as names, where an unknown name gives a default, while a missing key
 * or a value of the wrong shape throws.
 */
#include <gtest/gtest.h>

#include "Charts/ChartOptionsJson.h"
#include "Charts/ChartOptionsVisitors.h"
#include "JsonText.h"
#include "support/LogCapture.h"

namespace
{
// Builds the object as it stands before the visitor runs; the visitor adds its keys beside these
// two. Each alternative of the variant converts to ChartBase, so one lambda reads the id of them
// all.
nlohmann::json Data(const ChartVariant& chart)
{
    return {{"chart", std::visit([](const ChartBase& c) { return c.id; }, chart)}, {"targetPage", 2}};
}
}  // namespace

TEST(ChartVariantTest, IndexOrderAndCopiesKeepIdAndSettings)
{
    ObjProportionsChart chart("Histogram of Class Objects");
    chart.options.metric = ObjectMetric::Height;
    chart.options.ranges[0].autoRange = {1.0, 4.0};
    chart.options.ranges[1].userRange = DataRange{0.5, 2.5};
    chart.options.ranges[2].autoRange = {0.1, 9.0};
    const ChartVariant held = chart;
    // The positions 8, 0 and 6 checked in this test pin the order of the variant's alternatives,
    // so moving one of them fails here.
    EXPECT_EQ(held.index(), 8u);
    const ChartVariant copy = held;
    const auto& back = std::get<ObjProportionsChart>(copy);
    EXPECT_EQ(back.id, chart.id);
    // The mode was not set above: stacked bars are the default of this chart.
    EXPECT_EQ(back.mode, HistogramDisplay::StackedBar);
    EXPECT_EQ(back.options.metric, ObjectMetric::Height);
    EXPECT_EQ(back.options.ranges[0].autoRange.y, 4.0);
    ASSERT_TRUE(back.options.ranges[1].userRange);
    EXPECT_EQ(back.options.ranges[1].userRange->x, 0.5);
    EXPECT_EQ(back.options.ranges[2].autoRange.x, 0.1);
    EXPECT_EQ(ChartVariant(PanelTotalsChart("t", ChartType::Pie, ValueMode::Counts)).index(), 0u);
    EXPECT_EQ(ChartVariant(TransitionsChart("t")).index(), 6u);
}

TEST(ChartOptionsJsonTest, NamesAndFallbacks)
{
    EXPECT_EQ(nlohmann::json(ValueMode::Percentages), "percentages");
    // A value without a name is written as "counts", the same fallback that reading uses.
    EXPECT_EQ(nlohmann::json(static_cast<ValueMode>(7)), "counts");
    // Names match by exact case, and a number or null falls back as well instead of throwing.
    for (const nlohmann::json& bad : {nlohmann::json("Percentages"), nlohmann::json(1), nlohmann::json()})
    {
        EXPECT_EQ(bad.get<ValueMode>(), ValueMode::Counts);
        EXPECT_EQ(bad.get<AxisUnit>(), AxisUnit::Pixels);
        EXPECT_EQ(bad.get<HistogramDisplay>(), HistogramDisplay::Line);
        EXPECT_EQ(bad.get<ObjectMetric>(), ObjectMetric::Width);
    }
    EXPECT_EQ(nlohmann::json("appunits").get<AxisUnit>(), AxisUnit::AppUnits);
    EXPECT_EQ(nlohmann::json("stackedbar").get<HistogramDisplay>(), HistogramDisplay::StackedBar);
    EXPECT_EQ(nlohmann::json("whRatio").get<ObjectMetric>(), ObjectMetric::WhRatio);

    ObjPropsOptions options;
    options.ranges[2].userRange = DataRange{1, 2};
    const nlohmann::json j = options;
    EXPECT_EQ(j.at("metric"), "width");  // the default measure
    // An unset user range is written as null, so the list keeps its three places and range 2 comes
    // back as range 2.
    EXPECT_TRUE(j.at("ranges").at(0).at("userRange").is_null());
    const auto back = j.get<ObjPropsOptions>();
    EXPECT_EQ(back.ranges[2].userRange->y, 2.0);
    EXPECT_FALSE(back.ranges[0].userRange);
    // The fallback covers enum names only; a number in place of the list of ranges throws.
    EXPECT_THROW(nlohmann::json({{"metric", "width"}, {"ranges", 3}}).get<ObjPropsOptions>(), nlohmann::json::type_error);
}

TEST(ChartSettingsVisitorTest, EachKindWritesItsSettings)
{
    ClassCountsChart counts("Counts", ProfileDirection::Columns, true);
    counts.stacked = true;
    ChartVariant chart = counts;
    nlohmann::json data = Data(chart);
    EXPECT_EQ(std::visit(ChartSettingsVisitor{data}, chart), ChartSettingsPopup::LineChart);
    EXPECT_EQ(data, (nlohmann::json{{"chart", counts.id}, {"targetPage", 2}, {"stacked", true}, {"filled", true},
                                    {"mode", "percentages"}, {"unit", "appunits"}}));

    ObjWidthHeightChart wh("WH");
    wh.logY = true;
    chart = wh;
    data = Data(chart);
    EXPECT_EQ(std::visit(ChartSettingsVisitor{data}, chart), ChartSettingsPopup::ObjWidthHeight);
    // The pair is in x, y order, so only the second entry is true.
    EXPECT_EQ(data.at("logScale"), nlohmann::json::array({false, true}));

    chart = ObjProportionsChart("P");
    data = Data(chart);
    EXPECT_EQ(std::visit(ChartSettingsVisitor{data}, chart), ChartSettingsPopup::ObjProportions);
    EXPECT_EQ(data.at("mode"), "stackedbar");
    EXPECT_EQ(data.at("binSize"), 1);
    EXPECT_EQ(data.at("options").at("ranges").size(), 3u);

    // These kinds have no settings popup, so the object must come back exactly as it went in.
    for (const ChartVariant& none : {ChartVariant(TransitionsChart("T")), ChartVariant(ColumnTotalsChart("C", ChartType::Bar)),
                                     ChartVariant(ColumnVerticalClassesChart("V", ChartType::Bar))})
    {
        nlohmann::json d = Data(none);
        const nlohmann::json before = d;
        LogCapture log;
        EXPECT_EQ(std::visit(ChartSettingsVisitor{d}, none), ChartSettingsPopup::None);
        EXPECT_TRUE(log.Contains("Chart settings: No valid chart found"));
        EXPECT_EQ(d, before);
    }
}

TEST(UpdateChartOptionsVisitorTest, ReadsAnswersAndKeepsTheChartOnErrors)
{
    ChartVariant chart = ContentProportionsChart("C");
    // The page's number arrives as 5.0 and is stored as the integer 5.
    nlohmann::json payload{{"chart", "c"}, {"targetPage", 1}, {"mode", "stackedbar"}, {"binSize", 5.0},
                           {"showNormCurves", true}};
    std::visit(UpdateChartOptionsVisitor{payload}, chart);
    // The reference stays good through the next visit because the visitor edits the held chart in
    // place. Assigning another kind to the variant further down ends it.
    auto& proportions = std::get<ContentProportionsChart>(chart);
    EXPECT_EQ(proportions.mode, HistogramDisplay::StackedBar);
    // The chart type follows the mode: stacked bars need Bar, and the line mode below switches it
    // back to Line.
    EXPECT_EQ(proportions.type, ChartType::Bar);
    EXPECT_EQ(proportions.binSize, 5);
    payload["mode"] = "line";
    std::visit(UpdateChartOptionsVisitor{payload}, chart);
    EXPECT_EQ(proportions.type, ChartType::Line);

    chart = VariogramChart("S");
    payload = {{"xShown", false}, {"normalised", true}, {"countShown", false}};
    std::visit(UpdateChartOptionsVisitor{payload}, chart);
    // The title is rebuilt from xShown and replaces the "S" given at construction.
    EXPECT_EQ(std::get<VariogramChart>(chart).title, "Semivariogram: Vertical");
    EXPECT_TRUE(std::get<VariogramChart>(chart).normalised);

    chart = ObjWidthHeightChart("W");
    payload = {{"logScale", {true, false}}};
    std::visit(UpdateChartOptionsVisitor{payload}, chart);
    EXPECT_TRUE(std::get<ObjWidthHeightChart>(chart).logX);
    EXPECT_FALSE(std::get<ObjWidthHeightChart>(chart).logY);

    ClassCountsChart counts("K", ProfileDirection::Rows, false);
    chart = counts;
    // The capital in "Percentages" matches no name, so the mode becomes Counts. The chart started
    // in Percentages, so the fallback is stored and the old value is not kept.
    payload = {{"stacked", true}, {"filled", true}, {"mode", "Percentages"}, {"unit", "pixels"}};
    std::visit(UpdateChartOptionsVisitor{payload}, chart);
    EXPECT_EQ(std::get<ClassCountsChart>(chart).mode, ValueMode::Counts);
    EXPECT_EQ(std::get<ClassCountsChart>(chart).unit, AxisUnit::Pixels);
    // A missing key fails after nothing was set.
    payload = {{"stacked", false}, {"mode", "percentages"}, {"unit", "appunits"}};
    EXPECT_THROW(std::visit(UpdateChartOptionsVisitor{payload}, chart), nlohmann::json::type_error);
    // The failed payload held false for stacked; it would show here if that value had been stored
    // before the missing "filled" was read.
    EXPECT_TRUE(std::get<ClassCountsChart>(chart).stacked);
    EXPECT_EQ(std::get<ClassCountsChart>(chart).unit, AxisUnit::Pixels);

    {
        chart = TransitionsChart("T");
        LogCapture log;
        // The payload still lacks "filled", which does no harm because this kind reads no keys.
        // The silence has to be checked before the next visit, which logs into the same capture.
        std::visit(UpdateChartOptionsVisitor{payload}, chart);
        EXPECT_TRUE(log.messages.empty());
        chart = ColumnTotalsChart("C", ChartType::Bar);
        std::visit(UpdateChartOptionsVisitor{payload}, chart);
        EXPECT_TRUE(log.Contains("Update options: no valid chart found"));
    }
}
