/*
 * Turns the engine's transitions into a chart configuration with directions along the x axis and,
 * for each class in use, one stack split by the second class of the pair. MakeConfig extends the
 * options from MakeOptions, gets the percentages from TransitionAnalyser and pairs them with the
 * classes by index. With fewer than two classes, no transitions or a size mismatch, it returns a
 * configuration without labels or datasets.
 */
#include "Charts/TransitionsChart.h"

#include <wx/log.h>

#include "Corvane.h"
#include "JsonForms.h"
#include "TransitionAnalyser.h"

TransitionsChart::TransitionsChart(const wxString& title, ChartType type) : ChartBase(title, type) {}

nlohmann::json TransitionsChart::MakeOptions()
{
    json options = ChartBase::MakeOptions();
    options["maintainAspectRatio"] = false;
    options["scales"]["x"]["title"]["text"] = "Direction";
    options["scales"]["y"]["title"]["text"] = "Neighbourhood (%)";
    return options;
}

nlohmann::json TransitionsChart::MakeConfig(const Corvane& engine)
{
    json data = {{"voChartType", "transitions"}};
    json options = MakeOptions();
    options["scales"]["y"]["suggestedMin"] = 0;
    options["scales"]["y"]["max"] = 100;

    // Unused classes are fetched too, because i and j below index both this list and the
    // percentages; filtering here would shift them.
    const std::vector<Class> classes = engine.GetClasses(Corvane::All);
    if (classes.size() < 2 || engine.transitions.empty())
        return ChartConfig(type, data, options, json());
    const std::vector<TransitionPercentages> pct = TransitionAnalyser::GetPercentages(engine.transitions);
    if (pct.size() != classes.size())
    {
        wxLogWarning("Transition stats table: #classes does not match #statistics classes");
        return ChartConfig(type, data, options, json());
    }

    data["labels"] = json::array();
    // The labels come from the first class alone, so the other classes' values line up only if
    // their entries run through the same directions in the same order.
    for (const auto& entry : pct.front())
        data["labels"].push_back(Direction(entry.first));
    options["scales"]["x"]["stacked"] = true;
    options["scales"]["y"]["stacked"] = true;

    data["datasets"] = json::array();
    // Counts only classes in use: with the second of three unused, the first and third get stacks
    // 0 and 1.
    int stack = 0;
    for (size_t i = 0; i < classes.size(); ++i)
    {
        if (!classes[i].Use)
            continue;
        for (size_t j = 0; j < classes.size(); ++j)
        {
            if (!classes[j].Use || (j == i && includeSelf == 0))
                continue;
            json values = json::array();
            // One value per direction; a row too short to hold class j gives 0, which keeps the
            // values aligned with the labels.
            for (const auto& entry : pct[i])
                values.push_back(j < entry.second.size() ? entry.second[j] : 0.0);
            data["datasets"].push_back({{"label", classes[j].Name},
                                        {"data", std::move(values)},
                                        {"backgroundColor", classes[j].Colour},
                                        {"stack", stack},
                                        {"fromClass", classes[i].Name}});
        }
        ++stack;
    }
    options["plugins"]["tooltip"]["callbacks"]["title"] = "transitionGroupTooltipTitle";
    options["plugins"]["tooltip"]["callbacks"]["label"] = "percentageTooltipValueLabel";
    return ChartConfig(type, data, options, json());
}
