#include "Charts/ClassCountsChart.h"

#include <algorithm>
#include <cstdint>

#include <wx/log.h>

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
// unstacked chart gets them beyond kMostCurvePoints positions). The means keep what a stacked
// chart shows: each class's pixels (a point's value times its run's length), and the stack of
// the classes at every point (the mean of the totals there; 100 for percentages).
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

// A used class's counts along the columns or rows, read where the engine holds them: a panel of a
// million columns would otherwise be copied (and its copy's memory first touched) for each chart.
struct CountsView
{
    const std::vector<int>* counts = nullptr;
    size_t size() const { return counts->size(); }
    int operator[](size_t j) const { return (*counts)[j]; }
};

// The same counts as percentages of the used classes' pixels at each position.
struct SharesView
{
    const std::vector<int>* counts = nullptr;
    const std::vector<std::int64_t>* totals = nullptr;
    size_t size() const { return counts->size(); }
    double operator[](size_t j) const
    {
        const double count = (*counts)[j];
        const std::int64_t total = (*totals)[j];
        return count != 0.0 && total > 0 ? count / double(total) * 100.0 : 0.0;
    }
};

template <typename View>
struct SeriesEntry
{
    Class cls;
    View values;
};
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
    // The used classes' counts as the engine holds them (GetClassProfiles without its copies).
    std::vector<std::pair<Class, const std::vector<int>*>> used;
    if (engine.counts.size() >= engine.classes.size())
        for (size_t i = 0; i < engine.classes.size(); ++i)
            if (engine.classes[i] && engine.classes[i]->Use)
                used.emplace_back(*engine.classes[i], rows ? &engine.counts[i].rowCounts : &engine.counts[i].colCounts);
    json data;
    if (mode == ValueMode::Counts)
    {
        std::vector<SeriesEntry<CountsView>> entries;
        for (const auto& [cls, counts] : used)
            entries.push_back({cls, CountsView{counts}});
        data = MakeDatasets(options, entries, pixelLength, [](const auto& e) -> const auto& { return e.values; });
    }
    else
    {
        // As GetPixelPercentages gives them: nothing when the classes' series differ in length or
        // no position has a pixel of them.
        std::vector<SeriesEntry<SharesView>> entries;
        const size_t length = used.empty() ? 0 : used.front().second->size();
        bool matching = true;
        for (const auto& each : used)
            matching = matching && each.second->size() == length;
        std::vector<std::int64_t> totals;
        bool anyTotal = false;
        if (!matching)
            wxLogWarning("GetPixelPercentages: Class count arrays do not match");
        else if (!used.empty())
        {
            totals.assign(length, 0);
            for (const auto& each : used)
                for (size_t j = 0; j < length; ++j)
                    totals[j] += (*each.second)[j];
            anyTotal = std::any_of(totals.begin(), totals.end(), [](std::int64_t t) { return t != 0; });
        }
        if (matching && anyTotal)
            for (const auto& [cls, counts] : used)
                entries.push_back({cls, SharesView{counts, &totals}});
        data = MakeDatasets(options, entries, pixelLength, [](const auto& e) -> const auto& { return e.values; });
    }
    return ChartConfig(ChartType::Line, std::move(data), std::move(options), json::array({MakeSettingsButtonPluginId()}));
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
        {
            points = json::array();
            points.get_ref<json::array_t&>().reserve((m + run - 1) / run);
        }
        // Each point's object made in place: thousands of points a class, built from
        // initialiser lists, cost the window's thread a temporary array a member.
        const auto add = [&](double position, auto y) {
            json point(json::value_t::object);
            auto& members = point.get_ref<json::object_t&>();
            members.emplace(index, position);
            members.emplace(value, y);
            points.push_back(std::move(point));
        };
        for (size_t j = 0; j < m && run == 1; ++j)
            add(double(j + 1) * (appUnits ? pixelLength : 1.0), at(j));
        if (run > 1)
            ForEachRunMean(
                m, run, [&](size_t j) { return std::pair<double, double>(double(j + 1), double(at(j))); },
                [&](double position, double mean) { add(position * (appUnits ? pixelLength : 1.0), mean); });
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
