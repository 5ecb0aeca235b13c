#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <wx/colour.h>
#include <wx/string.h>

#include "Class.h"
#include "JsonText.h"

class Corvane;

// The Chart.js chart kinds.
enum class ChartType : std::int32_t
{
    Line = 0,
    Pie = 1,
    Bar = 2,
    Doughnut = 3,
    Bubble = 4,
    PolarArea = 5,
    Radar = 6,
    Scatter = 7,
};

// Whether a distance axis counts pixels or shows lengths in the settings' distance unit.
enum class AxisUnit : std::int32_t
{
    Pixels = 0,
    AppUnits = 1,
};

// The Chart.js name of a chart kind; "unknown" for values outside the enumeration.
std::string ChartTypeName(ChartType type);

// "voChart%d" with a process-wide counter that starts at 0.
wxString MakeChartId();

// The complete Chart.js configuration of one chart.
struct ChartConfig
{
    // The parts are taken over: a chart's points handed over as temporaries are not copied.
    ChartConfig(ChartType type, nlohmann::json data, nlohmann::json options, nlohmann::json plugins);

    ChartType type;
    nlohmann::json data;     // null when there is nothing to show
    nlohmann::json options;
    nlohmann::json plugins;  // null, or plug-in names the page replaces by its plug-ins
};

void to_json(nlohmann::json& j, const ChartConfig& config);
// The same from a configuration about to go (`return ChartConfig(...)` as JSON): its parts moved.
void to_json(nlohmann::json& j, ChartConfig&& config);

// One chart of a result page: its element id, title and kind; it turns a panel's results into
// a Chart.js configuration.
class ChartBase
{
public:
    ChartBase(const wxString& title, ChartType type);
    ChartBase(const ChartBase&) = default;
    ChartBase& operator=(const ChartBase&) = default;
    virtual ~ChartBase() = default;

    virtual nlohmann::json MakeOptions();
    virtual nlohmann::json MakeConfig(const Corvane& engine) = 0;
    virtual void Reset() {}

    wxString id;
    wxString title;
    ChartType type;
    // The configuration the chart's page was last sent for it (made anew or recoloured), from
    // which a change of datasets alone is told (Charts/DatasetChanges.h); none before that.
    std::shared_ptr<const nlohmann::json> shownConfig;
};

// 0.2126 R + 0.7152 G + 0.0722 B on the channel values, 0.0 to 255.0; alpha is ignored.
// A colour that is not valid gives 0.0.
double Luminance(const wxColour& colour);

// The name and the colour text of a class, for Corvane::GetClassAttributes.
extern const std::function<wxString(const Class&)> ClassNameProjection;
extern const std::function<wxString(const Class&)> ClassColourProjection;

// "customSettingsButton": the page plug-in that draws a chart's settings button.
nlohmann::json MakeSettingsButtonPluginId();

// A curve of more positions than this is sent to its page as the means of runs of neighbouring
// points, at most this many: a chart is at most a few thousand device pixels across, so what a
// result costs the window's thread (the points made, written out and quoted) and the page (parsed
// and drawn) follows what the page can show, not the panel's length (a panel of 1048576 x 1 has a
// million positions and a million lags). The exact figures stay with the engine, for the tables,
// their copies and the exports.
inline constexpr size_t kMostCurvePoints = 2048;

// The run of neighbouring points whose means leave at most `most` of `count` points: 1 when there
// are no more.
inline size_t MeanRun(size_t count, size_t most)
{
    return count > most ? (count + most - 1) / most : 1;
}

// Takes points one by one and calls emit(x, y) with the means of each run of `run` of them as a
// run is complete, and of the shorter last run at Finish: for points that are not held anywhere
// (a curve of some of a result's entries), so that no copy of a million of them is made first.
template <typename Emit>
class RunMeans
{
public:
    RunMeans(size_t run, Emit emit) : run(std::max<size_t>(run, 1)), emit(std::move(emit)) {}

    void Add(double x, double y)
    {
        sumX += x;
        sumY += y;
        if (++taken == run)
            Finish();
    }

    void Finish()
    {
        if (taken == 0)
            return;
        emit(sumX / double(taken), sumY / double(taken));
        sumX = sumY = 0.0;
        taken = 0;
    }

private:
    size_t run;
    Emit emit;
    double sumX = 0.0, sumY = 0.0;
    size_t taken = 0;
};

// Calls emit(x, y) with the means of each run of `run` neighbouring points of the `count` points
// point(j) gives as {x, y} (the last run may be shorter): each point stands for its run at the
// run's middle, with the run's mean value.
template <typename Point, typename Emit>
void ForEachRunMean(size_t count, size_t run, Point point, Emit emit)
{
    RunMeans means(run, [&emit](double x, double y) { emit(x, y); });
    for (size_t j = 0; j < count; ++j)
    {
        const auto [x, y] = point(j);
        means.Add(double(x), double(y));
    }
    means.Finish();
}
