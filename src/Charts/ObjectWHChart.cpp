#include "Charts/ObjectWHChart.h"

#include <wx/log.h>

#include "AppSettings.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "SettingsProvider.h"

ObjWidthHeightChart::ObjWidthHeightChart(const wxString& title, ChartType type) : ChartBase(title, type) {}

nlohmann::json ObjWidthHeightChart::MakeOptions()
{
    json options = ChartBase::MakeOptions();
    const wxString unit = GetAppSettings().GetDistUnitName(true);
    options["maintainAspectRatio"] = false;
    options["scales"]["x"]["title"]["text"] = wxString::Format("Width (%s)", unit);
    options["scales"]["y"]["title"]["text"] = wxString::Format("Thickness (%s)", unit);
    return options;
}

nlohmann::json ObjWidthHeightChart::MakeConfig(const Corvane& engine)
{
    json data;
    json options = MakeOptions();
    options["interaction"]["mode"] = "nearest";
    options["scales"]["x"]["type"] = logX ? "logarithmic" : "linear";
    options["scales"]["y"]["type"] = logY ? "logarithmic" : "linear";
    const json plugins = json::array({MakeSettingsButtonPluginId()});

    const std::vector<ClassContours> sets = engine.GetContourData(Corvane::Used);
    if (!engine.IsValid() || sets.empty())
    {
        options["scales"]["x"]["suggestedMin"] = 0;
        options["scales"]["x"]["suggestedMax"] = 100;
        options["scales"]["y"]["suggestedMin"] = 0;
        options["scales"]["y"]["suggestedMax"] = 100;
        return ChartConfig(type, data, options, plugins);
    }

    const auto [sx, sy] = engine.GetUnitScale();
    for (const ClassContours& entry : sets)
    {
        const ContourSet& set = entry.contours;
        if (set.stats.empty())
        {
            wxLogWarning("Object w/h scatter plot: no stats available for class %s", entry.cls.Name);
            continue;
        }
        json points = json::array();
        for (size_t i = 0; i < set.stats.size() && i < set.hierarchy.size(); ++i)
            if (set.hierarchy[i][3] == -1)  // outer boundaries only, holes left out
                points.push_back({{"x", set.stats[i].WidthBB * sx}, {"y", set.stats[i].HeightBB * sy}});
        data["datasets"].push_back({{"label", entry.cls.Name}, {"data", std::move(points)},
                                    {"backgroundColor", entry.cls.Colour}});
    }
    return ChartConfig(type, data, options, plugins);
}
