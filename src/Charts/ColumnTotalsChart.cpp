/*
 * Builds the configuration of a chart that shows how much of each used class lies in one image
 * column, the one in engine.lastProfile. MakeConfig takes the options first, then adds labels and,
 * last, the counts. Each check that fails returns the config as far as it is filled, so the caller
 * gets one in every case.
 */
#include "Charts/ColumnTotalsChart.h"

#include <algorithm>

#include <wx/log.h>

#include "Corvane.h"
#include "JsonForms.h"

ColumnTotalsChart::ColumnTotalsChart(const wxString& title, ChartType type) : ChartBase(title, type)
{
}

nlohmann::json ColumnTotalsChart::MakeOptions()
{
    json options = ChartBase::MakeOptions();
    if (type == ChartType::Bar)
    {
        options["maintainAspectRatio"] = false;
        options["scales"]["x"]["title"]["text"] = "Class";
        options["scales"]["y"]["title"]["text"] = "Content (#pixels)";
        options["scales"]["y"]["suggestedMin"] = 0;
        options["scales"]["y"]["suggestedMax"] = 100;
    }
    return options;
}

nlohmann::json ColumnTotalsChart::MakeConfig(const Corvane& engine)
{
    json data;  // null
    const json options = MakeOptions();
    const json plugins = type == ChartType::Pie ? json::array({"pieDoughnutBorder"}) : json();
    if (!engine.IsValid())
    {
        wxLogVerbose("No panel data available");
        return ChartConfig(type, data, options, plugins);
    }
    data["labels"] = engine.GetClassAttributes(ClassNameProjection, Corvane::Used);

    const int column = engine.lastProfile;
    // With 500 columns the profile may be 0 to 499. Outside that, the config keeps its labels but
    // has no datasets.
    if (column < 0 || column >= engine.image.cols)
    {
        wxLogVerbose("No valid panel profile provided");
        return ChartConfig(type, data, options, plugins);
    }
    const std::vector<int> counts = engine.GetColumnClassCounts(column);
    // This also holds for an empty list, so a panel without used classes ends here too.
    if (std::all_of(counts.begin(), counts.end(), [](int count) { return count == 0; }))
    {
        wxLogVerbose("No used data at column %d", column);
        return ChartConfig(type, data, options, plugins);
    }
    // Counts, colours and labels are matched by position, so they must list the same classes in
    // one order.
    data["datasets"].push_back(json{{"label", wxString::Format("Column %d Totals", column)},
                                    {"data", counts},
                                    {"backgroundColor", engine.GetClassAttributes(ClassColourProjection, Corvane::Used)}});
    return ChartConfig(type, data, options, plugins);
}
