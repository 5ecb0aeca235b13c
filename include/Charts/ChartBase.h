#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
    ChartConfig(ChartType type, const nlohmann::json& data, const nlohmann::json& options,
                const nlohmann::json& plugins);

    ChartType type;
    nlohmann::json data;     // null when there is nothing to show
    nlohmann::json options;
    nlohmann::json plugins;  // null, or plug-in names the page replaces by its plug-ins
};

void to_json(nlohmann::json& j, const ChartConfig& config);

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

// A curve of more positions than this (the longest side of an ordinary panel) is sent to its page
// as the means of runs of neighbouring points, at most this many: a page shows far fewer across,
// and what a result costs the window and the page then follows what the page can show, not the
// panel's length (a panel of 1048576 x 1 has a million positions and a million lags).
inline constexpr size_t kMostCurvePoints = 16384;

// The run of neighbouring points whose means leave at most `most` of `count` points: 1 when there
// are no more.
inline size_t MeanRun(size_t count, size_t most)
{
    return count > most ? (count + most - 1) / most : 1;
}

// Calls emit(x, y) with the means of each run of `run` neighbouring points of the `count` points
// point(j) gives as {x, y} (the last run may be shorter): each point stands for its run at the
// run's middle, with the run's mean value.
template <typename Point, typename Emit>
void ForEachRunMean(size_t count, size_t run, Point point, Emit emit)
{
    run = std::max<size_t>(run, 1);
    for (size_t first = 0; first < count; first += run)
    {
        const size_t last = std::min(first + run, count);
        double sumX = 0.0, sumY = 0.0;
        for (size_t j = first; j < last; ++j)
        {
            const auto [x, y] = point(j);
            sumX += double(x);
            sumY += double(y);
        }
        emit(sumX / double(last - first), sumY / double(last - first));
    }
}
