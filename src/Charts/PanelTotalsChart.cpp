/*
 * Shows the totals of the used classes over the whole panel, as plain counts or as percentages of
 * their sum. An engine without valid data leaves the data null, while options and plugins are
 * still passed on.
 */
#include "Charts/PanelTotalsChart.h"

#include <cstdint>
#include <numeric>

#include "Corvane.h"
#include "JsonForms.h"

PanelTotalsChart::PanelTotalsChart(const wxString& title, ChartType type, ValueMode mode)
    : ChartBase(title, type), mode(mode)
{
}

nlohmann::json PanelTotalsChart::MakeOptions()
{
    return ChartBase::MakeOptions();
}

nlohmann::json PanelTotalsChart::MakeConfig(const Corvane& engine)
{
    json data;  // null
    json options = MakeOptions();
    if (engine.IsValid())
    {
        data["labels"] = engine.GetClassAttributes(ClassNameProjection, Corvane::Used);
        const std::vector<int> totals = engine.GetClassTotals();
        json values = json::array();
        if (mode == ValueMode::Percentages)
        {
            // The sum is 64 bits wide because int totals together can exceed an int. Totals of 30,
            // 0 and 90 add up to 120 and become 25, 0 and 75; when all are 0, each share is 0
            // instead of a division by zero.
            const std::int64_t sum = std::accumulate(totals.begin(), totals.end(), std::int64_t(0));
            for (int total : totals)
                values.push_back(total == 0 || sum == 0 ? 0.0 : double(total) / double(sum) * 100.0);
            options["plugins"]["tooltip"]["callbacks"]["label"] = "percentageTooltipValueLabel";
        }
        else
            for (int total : totals)
                values.push_back(total);
        data["datasets"] = json::array({json{{"label", "Totals"},
                                             {"data", values},
                                             {"backgroundColor",
                                              engine.GetClassAttributes(ClassColourProjection, Corvane::Used)}}});
    }
    const json plugins = json::array({"pieDoughnutBorder", MakeSettingsButtonPluginId()});
    return ChartConfig(type, data, options, plugins);
}
