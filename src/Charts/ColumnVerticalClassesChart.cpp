#include "Charts/ColumnVerticalClassesChart.h"

#include <algorithm>
#include <cmath>

#include <wx/log.h>

#include "AppSettings.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "NumberText.h"
#include "OpenCv2WxUtils.h"
#include "SettingsProvider.h"

ColumnVerticalClassesChart::ColumnVerticalClassesChart(const wxString& title, ChartType type) : ChartBase(title, type)
{
}

nlohmann::json ColumnVerticalClassesChart::MakeOptions()
{
    json options = ChartBase::MakeOptions();
    options["maintainAspectRatio"] = false;
    json& x = options["scales"]["x"];
    json& y = options["scales"]["y"];
    x["title"]["text"] = "Luminosity";
    y["title"]["text"] = wxString::Format("Height (%s)", GetAppSettings().GetDistUnitName(true));
    x["suggestedMin"] = 0;
    x["suggestedMax"] = 10;
    x["ticks"]["precision"] = 0;
    y["suggestedMin"] = 0;
    y["suggestedMax"] = 100;
    y["type"] = "linear";
    y["grid"]["offset"] = false;
    y["offset"] = false;
    options["indexAxis"] = "y";
    return options;
}

namespace
{
// The top of the height axis: the panel's height rounded up to a whole unit, or below one unit
// to its first two significant digits, so that a core plug of 0.037 m fills its axis and a thin
// section's is not empty. The height is read as its 15-digit decimal before it is rounded up (a
// height of 37 rows of 0.001 is 0.037, not a step above it).
double AxisTop(double height)
{
    if (!(height > 0.0) || !std::isfinite(height))
        return std::ceil(height);
    if (height >= 1.0)
        return std::ceil(NumberText::Decimal(height));
    const int places = 1 - static_cast<int>(std::floor(std::log10(height)));
    const double scale = std::pow(10.0, places);
    return std::ceil(NumberText::Decimal(height * scale)) / scale;
}

// The zones of a column of more zones than `most` (from the top down) as `most` bars: the
// column's rows cut into `most` equal slices, each showing the class that covers most of it,
// neighbouring slices of one class joined. A page draws no more bars than it has pixels of
// height, and a column of a million rows may hold tens of thousands of beds; the profile's export
// keeps every zone. Empty when the column has no more zones than that (or none of a class).
std::vector<ProfileZone> SlicedZones(const Corvane& engine, int column, size_t most)
{
    const ColumnClassIndices indices = engine.GetColumnClassIndices(column, Corvane::Shown);
    // Classes of one colour text make one zone, as GetVerticalProfileZones joins them; -1 is the
    // background (no class, or a class of the background's colour text).
    const size_t n = indices.classes.size();
    std::vector<int> group(n, -1);
    for (size_t k = 0; k < n; ++k)
    {
        if (indices.classes[k].Colour == TransparentColourString())
            continue;
        group[k] = static_cast<int>(k);
        for (size_t j = 0; j < k; ++j)
            if (indices.classes[j].Colour == indices.classes[k].Colour)
            {
                group[k] = group[j];
                break;
            }
    }
    const auto groupOf = [&](int idx) { return idx < 0 ? -1 : group[static_cast<size_t>(idx)]; };
    size_t runs = 0;
    int last = -2;
    for (const int idx : indices.rowClass)
        if (const int g = groupOf(idx); g != last)
        {
            ++runs;
            last = g;
        }
    const size_t rows = indices.rowClass.size();
    if (runs <= most || rows <= most)
        return {};

    const double ps = engine.pixelSize;
    const double sf = engine.scaleFactor;
    std::vector<ProfileZone> bars;
    std::vector<size_t> tally(n + 1);
    int shownLast = -2;
    size_t barFirst = 0;
    for (size_t s = 0; s < most; ++s)
    {
        const size_t first = rows * s / most;
        const size_t end = rows * (s + 1) / most;
        std::fill(tally.begin(), tally.end(), 0);
        for (size_t y = first; y < end; ++y)
            ++tally[static_cast<size_t>(groupOf(indices.rowClass[y]) + 1)];
        const int shown = static_cast<int>(std::max_element(tally.begin(), tally.end()) - tally.begin()) - 1;
        if (shown != shownLast)
        {
            const Class* cls = shown < 0 ? nullptr : &indices.classes[static_cast<size_t>(shown)];
            bars.push_back({0.0, double(rows) * ps * sf - double(first) * ps * sf,
                            cls ? cls->Colour : TransparentColourString(), cls ? cls->Name : wxString()});
            barFirst = first;
            shownLast = shown;
        }
        bars.back().thickness = double(end - barFirst) * ps * sf;
    }
    return bars;
}
}  // namespace

nlohmann::json ColumnVerticalClassesChart::MakeConfig(const Corvane& engine)
{
    json options = MakeOptions();
    const json fallback = ChartConfig(type, json(), options, json());
    if (!engine.IsValid())
    {
        wxLogVerbose("No panel data available");
        return fallback;
    }
    options["scales"]["y"]["max"] = AxisTop(engine.image.rows * engine.pixelSize * engine.scaleFactor);

    const int column = engine.lastProfile;
    if (column < 0 || column >= engine.image.cols)
    {
        wxLogVerbose("No valid panel profile provided");
        return fallback;
    }
    const int shown = engine.CountClasses(Corvane::Shown);
    std::vector<ProfileZone> zones = SlicedZones(engine, column, kMostProfileBars);
    if (zones.empty())
        zones = engine.GetVerticalProfileZones(column, Corvane::Shown);
    if (shown == 0 || zones.empty())
        return fallback;
    // The lowest zone comes first, so the bars rise from the bottom of the panel.
    std::reverse(zones.begin(), zones.end());

    json lengths = json::array(), colours = json::array(), names = json::array(), heights = json::array(),
         starts = json::array();
    for (const ProfileZone& zone : zones)
    {
        const bool background = zone.colour == TransparentColourString();
        lengths.push_back(background ? 0.0 : Luminance(wxColour(zone.colour)) / 255.0 * shown);
        colours.push_back(zone.colour);
        names.push_back(zone.name);
        heights.push_back(zone.thickness);
        starts.push_back(zone.top - zone.thickness);
    }
    const json dataset = {{"label", wxString::Format("Column %d Vertical Profile", column)},
                          {"data", lengths},
                          {"backgroundColor", colours},
                          {"labels", names},
                          {"barHeights", heights},
                          {"barStarts", starts},
                          {"borderWidth", 0},
                          {"barPercentage", 1},
                          {"categoryPercentage", 1},
                          {"inflateAmount", 0},
                          {"units", GetAppSettings().GetDistUnitName(true)}};
    const json data = {{"labels", engine.GetClassAttributes(ClassNameProjection, Corvane::Used)},
                       {"datasets", json::array({dataset})}};

    if (shown < 5)
        options["scales"]["x"]["suggestedMax"] = static_cast<unsigned>(shown + 2);
    options["plugins"]["tooltip"]["callbacks"]["title"] = "columnVerticalClassesChartTooltipTitle";
    options["plugins"]["tooltip"]["callbacks"]["label"] = "columnVerticalClassesChartTooltipLabel";
    return ChartConfig(type, data, options, json::array({"horizontalBarWidth"}));
}
