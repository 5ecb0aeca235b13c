/*
 * Carries chart options to a settings popup and back. ChartSettingsVisitor writes a chart's
 * options into data and returns the popup that edits them; UpdateChartOptionsVisitor reads a
 * payload into the chart under the same keys, so a key has to change on both sides together.
 * Payload values are read before the chart is modified, so one that throws leaves the chart
 * untouched.
 */
#include "Charts/ChartOptionsVisitors.h"

#include <wx/intl.h>
#include <wx/log.h>

#include "Charts/ChartOptionsJson.h"

namespace
{
// A missing key reads as null, which the typed conversions refuse (enumerations take their
// first value).
const nlohmann::json& Key(const nlohmann::json& payload, const char* key)
{
    // Static because a reference to it is returned. A found value is a reference into the payload
    // and lives only as long as that does.
    static const nlohmann::json null;
    if (payload.is_object())
    {
        const auto it = payload.find(key);
        if (it != payload.end())
            return *it;
    }
    return null;
}

void WriteProportions(nlohmann::json& data, const ProportionsChart& chart)
{
    data["mode"] = chart.mode;
    data["binSize"] = chart.binSize;
    data["showNormCurves"] = chart.showNormCurves;
}

// Holds the values until all are read, so a caller can read further keys before anything is
// applied.
struct ProportionsAnswer
{
    HistogramDisplay mode;
    int binSize;
    bool showNormCurves;
};

ProportionsAnswer ReadProportions(const nlohmann::json& payload)
{
    // A missing or unknown mode reads as the first display form, whereas a missing binSize or
    // showNormCurves is null and throws.
    const HistogramDisplay mode = Key(payload, "mode").get<HistogramDisplay>();
    // Read as a double and truncated, so 2.7 becomes 2.
    const int binSize = static_cast<int>(Key(payload, "binSize").get<double>());
    const bool showNormCurves = Key(payload, "showNormCurves").get<bool>();
    return {mode, binSize, showNormCurves};
}

// The chart type follows the display form: curves are line charts, the bar forms bar charts.
void ApplyProportions(ProportionsChart& chart, const ProportionsAnswer& answer)
{
    chart.mode = answer.mode;
    chart.binSize = answer.binSize;
    chart.showNormCurves = answer.showNormCurves;
    // Plain and stacked bars share the Bar type; only mode tells them apart, so the two fields
    // must change together.
    chart.type = answer.mode == HistogramDisplay::Line ? ChartType::Line : ChartType::Bar;
}
}  // namespace

ChartSettingsPopup ChartSettingsVisitor::operator()(const PanelTotalsChart& chart) const
{
    data["mode"] = chart.mode;
    return ChartSettingsPopup::PieChart;
}

ChartSettingsPopup ChartSettingsVisitor::operator()(const ClassCountsChart& chart) const
{
    data["stacked"] = chart.stacked;
    data["filled"] = chart.filled;
    data["mode"] = chart.mode;
    data["unit"] = chart.unit;
    return ChartSettingsPopup::LineChart;
}

ChartSettingsPopup ChartSettingsVisitor::operator()(const ContentProportionsChart& chart) const
{
    WriteProportions(data, chart);
    return ChartSettingsPopup::Proportions;
}

ChartSettingsPopup ChartSettingsVisitor::operator()(const VariogramChart& chart) const
{
    data["xShown"] = chart.xShown;
    data["normalised"] = chart.normalised;
    data["countShown"] = chart.countShown;
    return ChartSettingsPopup::Variogram;
}

ChartSettingsPopup ChartSettingsVisitor::operator()(const ObjWidthHeightChart& chart) const
{
    // Packs the two flags into one value, stored as a two-element array that the update visitor
    // reads back as a LogScale.
    data["logScale"] = LogScale{chart.logX, chart.logY};
    return ChartSettingsPopup::ObjWidthHeight;
}

ChartSettingsPopup ChartSettingsVisitor::operator()(const ObjProportionsChart& chart) const
{
    WriteProportions(data, chart);
    data["options"] = chart.options;
    return ChartSettingsPopup::ObjProportions;
}

// Receives, by conversion to the base class, a chart type with no overload of its own. Nothing is
// written to data.
ChartSettingsPopup ChartSettingsVisitor::operator()(const ChartBase&) const
{
    wxLogWarning("Chart settings: No valid chart found");
    return ChartSettingsPopup::None;
}

void UpdateChartOptionsVisitor::operator()(PanelTotalsChart& chart) const
{
    chart.mode = Key(payload, "mode").get<ValueMode>();
}

// The payload is not read and the chart stays as it is; only the warning is logged.
void UpdateChartOptionsVisitor::operator()(ColumnTotalsChart&) const
{
    wxLogWarning("Update options: no valid chart found");
}

void UpdateChartOptionsVisitor::operator()(ColumnVerticalClassesChart&) const
{
    wxLogWarning("Update options: no valid chart found");
}

void UpdateChartOptionsVisitor::operator()(ClassCountsChart& chart) const
{
    // Any of the booleans can throw, so all four values are read first: a valid stacked beside a
    // missing filled changes nothing.
    const bool stacked = Key(payload, "stacked").get<bool>();
    const bool filled = Key(payload, "filled").get<bool>();
    const ValueMode mode = Key(payload, "mode").get<ValueMode>();
    const AxisUnit unit = Key(payload, "unit").get<AxisUnit>();
    chart.stacked = stacked;
    chart.filled = filled;
    chart.mode = mode;
    chart.unit = unit;
}

void UpdateChartOptionsVisitor::operator()(ContentProportionsChart& chart) const
{
    ApplyProportions(chart, ReadProportions(payload));
}

void UpdateChartOptionsVisitor::operator()(VariogramChart& chart) const
{
    const bool xShown = Key(payload, "xShown").get<bool>();
    const bool normalised = Key(payload, "normalised").get<bool>();
    const bool countShown = Key(payload, "countShown").get<bool>();
    chart.xShown = xShown;
    chart.normalised = normalised;
    chart.countShown = countShown;
    // The title names the direction shown, so it has to be rebuilt whenever xShown may have
    // changed.
    chart.title = wxString::Format(_("Semivariogram: %s"), xShown ? _("Horizontal") : _("Vertical"));
}

// Accepts any payload and ignores it without a warning, unlike the two column charts above.
void UpdateChartOptionsVisitor::operator()(TransitionsChart&) const {}

void UpdateChartOptionsVisitor::operator()(ObjWidthHeightChart& chart) const
{
    // Without a logScale key the value is null, which the LogScale reader refuses because it is no
    // array.
    const LogScale logScale = Key(payload, "logScale").get<LogScale>();
    chart.logX = logScale.x;
    chart.logY = logScale.y;
}

void UpdateChartOptionsVisitor::operator()(ObjProportionsChart& chart) const
{
    // Both parts are read before either is applied; otherwise a bad options value would leave the
    // new bin size beside the old metric and ranges.
    const ProportionsAnswer answer = ReadProportions(payload);
    const ObjPropsOptions options = Key(payload, "options").get<ObjPropsOptions>();
    ApplyProportions(chart, answer);
    chart.options = options;
}
