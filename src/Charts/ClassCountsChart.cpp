#include "Charts/ClassCountsChart.h"

#include <algorithm>

#include "AppSettings.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "SettingsProvider.h"

namespace
{
// Above this many positions an unstacked chart asks Chart.js to thin its lines.
constexpr size_t DecimationThreshold = 500;
// Chart.js thins no stacked lines (and no lines along the rows), and stacks thousands of points
// a class slowly: above the threshold a stacked chart gets at most this many points a class,
// each the mean of a run of neighbouring positions at the run's middle (ForEachRunMean; an
// unstacked chart gets them beyond kMostCurvePoints positions). The means keep what a
// stacked chart shows: each class's pixels (a point's value times its run's length), and the
// stack of the classes at every point (the mean of the totals there; 100 for percentages).
constexpr size_t StackedPoints = 500;

// A darker edge for light classes and a lighter one for dark classes.
wxString EdgeColour(const wxString& colourText)
{
    const wxColour colour(colourText);
    if (!colour.IsOk())
        return colourText;
    const wxColour edge = colour.ChangeLightness(Luminance(colour) > 128.0 ? 75 : 125);
    return wxColour(edge.Red(), edge.Green(), edge.Blue()).GetAsString(wxC2S_HTML_SYNTAX);
}
}  // namespace

ClassCountsChart::ClassCountsChart(const wxString& title, ProfileDirection direction, bool filled)
    : ChartBase(title, ChartType::Line), direction(direction), filled(filled)
{
}

std::string ClassCountsChart::GetIndexAxis() const
{
    return direction == ProfileDirection::Rows ? "y" : "x";
}

std::string ClassCountsChart::GetValueAxis() const
{
    return direction == ProfileDirection::Rows ? "x" : "y";
}

wxString ClassCountsChart::MakeAxisTitle(const wxString& word, const wxString& unitName)
{
    return wxString::Format("%s (%s)", word, unitName);
}

nlohmann::json ClassCountsChart::MakeOptions()
{
    const std::string index = GetIndexAxis();
    const std::string value = GetValueAxis();
    const bool rows = direction == ProfileDirection::Rows;

    json options = ChartBase::MakeOptions();
    options["maintainAspectRatio"] = false;
    options["parsing"] = false;
    options["elements"]["point"]["radius"] = 0;
    options["elements"]["point"]["hitRadius"] = 10;
    if (unit == AxisUnit::AppUnits)
        options["scales"][index]["title"]["text"] =
            MakeAxisTitle(rows ? "Height" : "Width", GetAppSettings().GetDistUnitName(true));
    else
        options["scales"][index]["title"]["text"] = wxString::Format("%s number (pixels)", rows ? "Row" : "Column");
    options["scales"][index]["type"] = "linear";
    options["scales"][value]["type"] = "linear";
    options["scales"][value]["title"]["text"] =
        wxString::Format("Count (%s)", mode == ValueMode::Percentages ? "%" : "pixels");
    options["indexAxis"] = index;
    return options;
}

nlohmann::json ClassCountsChart::MakeConfig(const Corvane& engine)
{
    json options = MakeOptions();
    const bool rows = direction == ProfileDirection::Rows;
    const double pixelLength = rows ? engine.pixelSize * engine.scaleFactor : engine.pixelSize;
    const json data = mode == ValueMode::Counts
                          ? MakeCountsDatasets(options, engine.GetClassProfiles(rows), pixelLength)
                          : MakePercentageDatasets(options, engine.GetPixelPercentages(rows), pixelLength);
    return ChartConfig(ChartType::Line, data, options, json::array({MakeSettingsButtonPluginId()}));
}

nlohmann::json ClassCountsChart::MakeCountsDatasets(nlohmann::json& options, const std::vector<ClassProfile>& profiles,
                                                    double pixelLength) const
{
    return MakeDatasets(options, profiles, pixelLength, [](const ClassProfile& p) -> const auto& { return p.counts; });
}

nlohmann::json ClassCountsChart::MakePercentageDatasets(nlohmann::json& options,
                                                        const std::vector<ClassPercentages>& percentages,
                                                        double pixelLength) const
{
    return MakeDatasets(options, percentages, pixelLength,
                        [](const ClassPercentages& p) -> const auto& { return p.values; });
}

template <typename Entry, typename ValuesOf>
nlohmann::json ClassCountsChart::MakeDatasets(nlohmann::json& options, const std::vector<Entry>& entries,
                                              double pixelLength, ValuesOf valuesOf) const
{
    const std::string index = GetIndexAxis();
    const std::string value = GetValueAxis();
    const bool rows = direction == ProfileDirection::Rows;
    const bool appUnits = unit == AxisUnit::AppUnits;

    if (entries.empty())
    {
        options["scales"][index]["suggestedMin"] = 0;
        options["scales"][index]["suggestedMax"] = 1500;
        options["scales"][value]["suggestedMin"] = 0;
        options["scales"][value]["suggestedMax"] = 100;
        return json();
    }

    const size_t m0 = valuesOf(entries.front()).size();
    const size_t run = MeanRun(m0, stacked ? StackedPoints : kMostCurvePoints);
    json data = {{"datasets", json::array()}};
    for (size_t k = 0; k < entries.size(); ++k)
    {
        const auto& values = valuesOf(entries[k]);
        const size_t m = values.size();
        // A row profile starts at the bottom row of the image.
        const auto at = [&](size_t j) { return values[rows ? m - 1 - j : j]; };
        json points;  // null when the class has no values
        if (m > 0)
            points = json::array();
        for (size_t j = 0; j < m && run == 1; ++j)
            points.push_back(json{{index, double(j + 1) * (appUnits ? pixelLength : 1.0)}, {value, at(j)}});
        if (run > 1)
            ForEachRunMean(
                m, run, [&](size_t j) { return std::pair<double, double>(double(j + 1), double(at(j))); },
                [&](double position, double mean) {
                    points.push_back(json{{index, position * (appUnits ? pixelLength : 1.0)}, {value, mean}});
                });
        data["datasets"].push_back(MakeDataset(entries[k].cls, std::move(points), entries.size(), k));
    }

    if (m0 > DecimationThreshold && !stacked)
        options["plugins"]["decimation"] = {{"enabled", true}, {"algorithm", "lttb"}, {"samples", 100}, {"threshold", 100}};
    if (stacked)
        options["scales"][value]["stacked"] = true;
    options["scales"][index]["max"] = double(m0) * (appUnits ? pixelLength : 1.0);
    if (!stacked && mode == ValueMode::Percentages)
        options["scales"][value]["max"] = 100.0;
    return data;
}

nlohmann::json ClassCountsChart::MakeDataset(const Class& cls, nlohmann::json points, size_t count, size_t index) const
{
    const bool rows = direction == ProfileDirection::Rows;
    json dataset = {{"label", cls.Name},
                    {"data", std::move(points)},
                    {"tension", 0.3},
                    {"order", count - index},
                    {"segment", {{"borderColor", rows ? "processZeroX" : "processZeroY"}}}};
    if (filled)
    {
        if (rows)
            dataset["borderWidth"] = 0;
        else
            dataset["borderWidth"] = 0.5;
        dataset["fill"] = true;
        dataset["backgroundColor"] = cls.Colour;
        dataset["borderColor"] = EdgeColour(cls.Colour);
    }
    else
    {
        dataset["borderWidth"] = count < 8 ? 2 : 1;
        dataset["borderColor"] = cls.Colour;
    }
    return dataset;
}
