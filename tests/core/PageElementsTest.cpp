/*
 * Checks what each kind of result page is made of and which scripts its elements send to the page.
 * MakePageElements builds the charts, tables and images of a page with fresh ids, and the
 * PageScripts functions turn them into script calls that name those ids. A recording target keeps
 * the scripts in the order they were sent, so the tests can check both their text and their
 * sequence. Containers have to be sent before the charts that go into them.
 */
#include <gtest/gtest.h>

#include <limits>

#include "AppSettings.h"
#include "Corvane.h"
#include "PageElements.h"
#include "support/Panels.h"

namespace
{
// Stores each script instead of running it, so the order of the calls and their exact text can be
// compared afterwards.
class RecordingTarget : public ScriptTarget
{
public:
    void RunScriptAsync(const wxString& script) override { scripts.push_back(script.utf8_string()); }
    // The scripts that call the page function.
    std::vector<std::string> Calls(const std::string& function) const
    {
        // The opening bracket is part of the match, so asking for addChart would not return
        // addChartContainer. A script that starts with anything else, such as a variable
        // declaration, is left out even if it calls the function later.
        std::vector<std::string> result;
        for (const auto& script : scripts)
            if (script.rfind(function + "(", 0) == 0)
                result.push_back(script);
        return result;
    }
    std::vector<std::string> scripts;
};

std::vector<std::string> ChartTitles(const PageElements& page)
{
    std::vector<std::string> titles;
    // The charts are held as variants, so the title is read through their common base, whichever
    // type each one holds.
    for (const ChartVariant& chart : page.charts)
        titles.push_back(std::visit([](const ChartBase& c) { return c.title.utf8_string(); }, chart));
    return titles;
}

// Three red and three green pixels, analysed without the optional results: transitions are still
// missing, which the table test relies on.
Corvane AnalysedPanel()
{
    Corvane engine;
    engine.SetImage(MakeImage(3, 2, {kRed, kRed, kGreen, kGreen, kRed, kGreen}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "Sand", true}, {true, "#00FF00", "Shale", true}});
    EXPECT_TRUE(engine.Analyse(false));
    engine.lastProfile = 1;
    return engine;
}
}  // namespace

TEST(PageElements, EachPageHasItsChartsTableAndImages)
{
    // The expected content of one page. Chart titles are compared in order, because later code
    // picks charts by their index.
    struct Case
    {
        ResultPageKind kind;
        std::vector<std::string> charts;
        std::string table;
        bool tableSettings;
        size_t images;
    };
    const Case cases[] = {
        {ResultPageKind::Panel,
         {"Lateral Variability", "Vertical Variability", "Class Totals", "Class Proportions Across Profiles"},
         "Class Proportions Distribution Statistics", false, 0},
        {ResultPageKind::Column,
         {"Vertical Class Profile", "Cumulative Totals", "Class Totals", "Class Totals (Entire Panel)"},
         "Class Totals for Profile", false, 0},
        {ResultPageKind::Variogram, {"Semivariogram: Horizontal"}, "Semivariogram Key Parameters", false, 0},
        {ResultPageKind::Transitions, {"Transition Data"}, "Transition Statistics by Class", true, 1},
        {ResultPageKind::Objects, {"Object Width vs Thickness", "Histogram of Class Objects"},
         "Summary Object Statistics", false, 1},
    };
    for (const Case& c : cases)
    {
        const PageElements page = MakePageElements(c.kind);
        EXPECT_EQ(ChartTitles(page), c.charts);
        ASSERT_EQ(page.tables.size(), 1u);
        // The lambda names a reference as its return type; without it the table would be copied
        // and cut down to its base. The reference stays valid because page lives to the end of the
        // loop body.
        const TableBase& table = std::visit([](const TableBase& t) -> const TableBase& { return t; },
                                            page.tables.begin()->second);
        EXPECT_EQ(table.title, c.table);
        EXPECT_EQ(table.showSettingsButton, c.tableSettings);
        EXPECT_EQ(page.images.size(), c.images);
    }

    // The starting options that differ from the classes' defaults, and the settings glyphs.
    const PageElements panel = MakePageElements(ResultPageKind::Panel);
    // Index 3 is the fourth title listed above. std::get throws if the chart there has another
    // type, so this line also checks the type.
    const auto& proportions = std::get<ContentProportionsChart>(panel.charts[3]);
    EXPECT_EQ(proportions.type, ChartType::Line);
    EXPECT_EQ(proportions.mode, HistogramDisplay::Line);
    EXPECT_EQ(proportions.binSize, 2);
    EXPECT_FALSE(proportions.showNormCurves);
    const PageElements transitions = MakePageElements(ResultPageKind::Transitions);
    // The bytes are UTF-8 and are converted explicitly, because a plain narrow string would be
    // read in the current locale.
    EXPECT_EQ(std::get<TransitionNeighbourImage>(transitions.images[0]).GetOptions().SettingsIcon,
              wxString::FromUTF8("\xE2\xAB\xA7"));
    // Cardinal is the starting direction, and the value that clearing the image must bring back.
    EXPECT_EQ(std::get<TransitionNeighbourImage>(transitions.images[0]).GetFilter().Direction,
              static_cast<std::uint8_t>(Direction::Cardinal));
    const PageElements objects = MakePageElements(ResultPageKind::Objects);
    EXPECT_EQ(std::get<ObjectStatsImage>(objects.images[0]).GetOptions().SettingsIcon,
              wxString::FromUTF8("\xE2\x9A\x99"));
    // The object histogram starts on the width-to-thickness ratio with no range calculated or set.
    const auto& scatter = std::get<ObjWidthHeightChart>(objects.charts[0]);
    EXPECT_FALSE(scatter.logX || scatter.logY);
    auto histogram = std::get<ObjProportionsChart>(objects.charts[1]);
    EXPECT_EQ(histogram.type, ChartType::Bar);
    EXPECT_EQ(histogram.mode, HistogramDisplay::StackedBar);
    EXPECT_EQ(histogram.binSize, 1);
    EXPECT_FALSE(histogram.showNormCurves);
    EXPECT_EQ(histogram.options.metric, ObjectMetric::WhRatio);
    // With nothing calculated, x holds the largest double and y its negative. The range is upside
    // down, so it cannot be mistaken for a real one, and an empty userRange means that no limits
    // were chosen.
    for (const MetricRange& range : histogram.options.ranges)
    {
        EXPECT_EQ(range.autoRange.x, std::numeric_limits<double>::max());
        EXPECT_EQ(range.autoRange.y, -std::numeric_limits<double>::max());
        EXPECT_FALSE(range.userRange.has_value());
    }
    // The axis title follows the chosen metric, and the configuration can be made even for an
    // engine without an image.
    EXPECT_EQ(histogram.MakeConfig(Corvane())["options"]["scales"]["x"]["title"]["text"], "Width/Thickness Ratio");

    // A page made again gets new ids.
    const PageElements again = MakePageElements(ResultPageKind::Transitions);
    // Elements are found by id in the page, so two pages of the same kind must not share one.
    EXPECT_NE(PageScripts::ChartId(again.charts[0]), PageScripts::ChartId(transitions.charts[0]));
    EXPECT_NE(PageScripts::ImageId(again.images[0]), PageScripts::ImageId(transitions.images[0]));
    EXPECT_NE(again.tables.begin()->first, transitions.tables.begin()->first);
}

TEST(PageElements, LoadScriptsPlaceContainersBeforeChartsAndZoomOnlyWithImages)
{
    PageElements column = MakePageElements(ResultPageKind::Column);
    RecordingTarget target;
    PageScripts::AddCharts(target, column.charts, ".chart-holder");
    PageScripts::AddImages(target, column.images, ".chart-holder", true);
    PageScripts::AddTables(target, column.tables, ".chart-holder");
    // Four containers, four charts and one table make nine. The column page has no images, so
    // AddImages adds nothing although it is given true.
    ASSERT_EQ(target.scripts.size(), 9u);
    for (size_t i = 0; i < 4; ++i)
    {
        // Scripts 0 to 3 are the containers and 4 to 7 the charts, in the same order: chart i
        // follows its container by four places.
        EXPECT_EQ(target.scripts[i], "addChartContainer('" + PageScripts::ChartId(column.charts[i]).utf8_string() +
                                         "', '.chart-holder');");
        EXPECT_EQ(target.scripts[4 + i].rfind("makeChart('" + PageScripts::ChartId(column.charts[i]).utf8_string(), 0),
                  0u);
    }
    // rfind with position 0 can only match at the very start, so a result of 0 means that the
    // script begins with this text.
    EXPECT_EQ(target.scripts[8].rfind("addTable('" + column.tables.begin()->first.utf8_string() + "', '.chart-holder'", 0),
              0u);
    EXPECT_TRUE(target.Calls("updateZoomDirection").empty());

    PageElements transitions = MakePageElements(ResultPageKind::Transitions);
    RecordingTarget page;
    PageScripts::AddCharts(page, transitions.charts, ".main");
    PageScripts::AddImages(page, transitions.images, ".main", true);
    // For .main the container call leaves the second argument out, unlike the .chart-holder calls
    // above.
    EXPECT_EQ(page.scripts[0], "addChartContainer('" + PageScripts::ChartId(transitions.charts[0]).utf8_string() + "');");
    EXPECT_EQ(page.Calls("addImageElement").size(), 1u);
    // The zoom direction is sent once, after an image was added, and carries the flag passed to
    // AddImages.
    EXPECT_EQ(page.Calls("updateZoomDirection"), std::vector<std::string>{"updateZoomDirection(true);"});
}

TEST(PageElements, TablesAreFilledByKindAndClearForgetsTheImageFilter)
{
    const Corvane engine = AnalysedPanel();
    PageElements column = MakePageElements(ResultPageKind::Column);
    PageElements transitions = MakePageElements(ResultPageKind::Transitions);
    // The profile's rows; transitions not computed yet: none.
    EXPECT_TRUE(PageScripts::MakeTableRows(column.tables.begin()->second, engine).is_array());
    // Null says that the result was never computed, which differs from the array a table with data
    // gives.
    EXPECT_TRUE(PageScripts::MakeTableRows(transitions.tables.begin()->second, engine).is_null());

    RecordingTarget target;
    PageScripts::UpdateTables(target, column.tables, engine);
    ASSERT_EQ(target.scripts.size(), 1u);
    EXPECT_EQ(target.scripts[0].rfind("var table = Tabulator.findTable('#" + column.tables.begin()->first.utf8_string(), 0),
              0u);

    // This must be a reference: ClearElements changes the image inside transitions, and a copy
    // would not show the reset.
    auto& image = std::get<TransitionNeighbourImage>(transitions.images[0]);
    // All differs from the starting direction, so the last check can only pass if clearing really
    // resets the filter.
    image.SetFilterConditions(FilterConditions({}, {}, static_cast<std::uint8_t>(Direction::All)));
    image.SetFilterApplied(true);
    RecordingTarget cleared;
    PageScripts::ClearElements(cleared, transitions.tables, transitions.images, transitions.charts);
    EXPECT_EQ(cleared.Calls("clearTableData").size(), 1u);
    EXPECT_EQ(cleared.Calls("setImageURL").size(), 1u);
    EXPECT_EQ(image.GetFilter().Direction, static_cast<std::uint8_t>(Direction::Cardinal));
}
