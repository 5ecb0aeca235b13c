#include "Charts/VariogramChart.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "AppSettings.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "SettingsProvider.h"

namespace
{
// Curves from this many lags on are drawn smoother.
constexpr size_t SmoothLagCount = 50;

// A point {"x": x, "y": y}, its object made in place (an initialiser list costs a temporary
// array a member, thousands of times a chart).
template <typename Y>
nlohmann::json MakePoint(double x, Y y)
{
    nlohmann::json point(nlohmann::json::value_t::object);
    auto& members = point.get_ref<nlohmann::json::object_t&>();
    members.emplace("x", x);
    members.emplace("y", y);
    return point;
}
}  // namespace

VariogramChart::VariogramChart(const wxString& title, ChartType type) : ChartBase(title, type) {}

nlohmann::json VariogramChart::MakeOptions()
{
    json options = ChartBase::MakeOptions();
    options["maintainAspectRatio"] = false;
    options["parsing"] = false;
    options["elements"]["point"]["radius"] = 0;
    options["elements"]["point"]["hitRadius"] = 10;
    options["scales"]["x"]["title"]["text"] =
        wxString::Format("Lag Distance (%s)", GetAppSettings().GetDistUnitName(true));
    options["scales"]["x"]["type"] = "linear";
    // The letter itself: the configuration reaches the page escaped for a JavaScript string, so
    // an escape sequence in the text would arrive as six plain characters.
    options["scales"]["y"]["title"]["text"] = "Semivariance (\xCE\xB3)";
    return options;
}

nlohmann::json VariogramChart::MakeConfig(const Corvane& engine)
{
    json data;
    json options = MakeOptions();
    const std::vector<UsedVariogram> entries = engine.GetUsedSemivariograms();
    const json plugins = json::array({MakeSettingsButtonPluginId()});
    if (entries.empty())
    {
        options["scales"]["x"]["suggestedMin"] = 0;
        options["scales"]["x"]["suggestedMax"] = 1500;
        options["scales"]["y"]["suggestedMin"] = 0.0;
        options["scales"]["y"]["suggestedMax"] = 0.5;
        return ChartConfig(type, data, options, plugins);
    }

    const double step = xShown ? engine.pixelSize : engine.pixelSize * engine.scaleFactor;
    const double tension = entries.front().result->lags.size() >= SmoothLagCount ? 0.3 : 0.1;
    data["datasets"] = json::array();
    for (const UsedVariogram& entry : entries)
    {
        const VariogramResult& result = *entry.result;
        // A variance of 0 (a class absent or filling the panel) cannot normalise: such a class
        // keeps its raw semivariances.
        const bool divide = normalised && result.variance != 0.0;
        // The lags with a semivariance, read where the engine holds them: a copy of a million
        // of them for each class would cost the window's thread its memory's first touches.
        const auto kept = [&](const LagEntry& lag) {
            return lag.lag == 0.0 || (xShown ? lag.gammaH : lag.gammaV) != 0.0;
        };
        const size_t keptCount = size_t(std::count_if(result.lags.begin(), result.lags.end(), kept));
        json points;  // null when no lag has a semivariance
        if (keptCount > 0)
        {
            const size_t run = MeanRun(keptCount, kMostCurvePoints);
            points = json::array();
            points.get_ref<json::array_t&>().reserve((keptCount + run - 1) / run);
            RunMeans means(run, [&](double x, double y) { points.push_back(MakePoint(x, y)); });
            for (const LagEntry& lag : result.lags)
                if (kept(lag))
                {
                    const double gamma = xShown ? lag.gammaH : lag.gammaV;
                    means.Add(lag.lag * step, divide ? gamma / result.variance : gamma);
                }
            means.Finish();
        }
        data["datasets"].push_back({{"label", entry.cls.Name},
                                    {"data", std::move(points)},
                                    {"borderColor", entry.cls.Colour},
                                    {"tension", tension},
                                    {"borderWidth", 2},
                                    {"yAxisID", "y"}});
    }

    const std::vector<LagEntry>& firstLags = entries.front().result->lags;
    if (countShown)
    {
        // The pair counts depend only on the image size: the first class's serve all.
        json points;
        if (!firstLags.empty())
        {
            const size_t run = MeanRun(firstLags.size(), kMostCurvePoints);
            points = json::array();
            points.get_ref<json::array_t&>().reserve((firstLags.size() + run - 1) / run);
            if (run == 1)
                for (const LagEntry& lag : firstLags)
                    points.push_back(MakePoint(lag.lag * step, xShown ? lag.nH : lag.nV));
            else
                ForEachRunMean(
                    firstLags.size(), run,
                    [&](size_t j) {
                        const LagEntry& lag = firstLags[j];
                        return std::pair<double, double>(lag.lag * step, xShown ? lag.nH : lag.nV);
                    },
                    [&](double x, double count) { points.push_back(MakePoint(x, count)); });
        }
        data["datasets"].push_back({{"label", "Count"},
                                    {"data", std::move(points)},
                                    {"borderColor", "#40404080"},
                                    {"borderWidth", 2},
                                    {"borderDash", {10, 10}},
                                    {"yAxisID", "y1"}});
    }
    if (normalised)
        options["scales"]["y"]["title"]["text"] = "Normalised Semivariance (\xCE\xB3)";

    // Without lag rows the axis minimum is left to Chart.js.
    if (!firstLags.empty())
        options["scales"]["x"]["min"] = std::floor(step * firstLags.front().lag);
    options["scales"]["x"]["max"] = xShown ? std::ceil(engine.image.cols * engine.pixelSize)
                                           : std::ceil(engine.image.rows * engine.pixelSize * engine.scaleFactor);
    options["scales"]["y"]["min"] = 0;
    if (countShown)
    {
        options["scales"]["y1"]["position"] = "right";
        options["scales"]["y1"]["grid"]["drawOnChartArea"] = false;
        options["scales"]["y1"]["min"] = 0;
    }
    return ChartConfig(type, std::move(data), std::move(options), plugins);
}
