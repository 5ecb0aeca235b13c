/*
 * Draws histograms per class, as lines or bars, with normal distribution curves over them on
 * request. The two concrete charts gather ClassHistogram and ClassDistributionStats lists, one
 * from the engine's proportions and the other from object measures, and set up the axes. Both then
 * hand them to MakeProportionsConfig, which picks the dataset form by mode and adds the curves.
 * The two lists must run in the same class order, since they are paired by index.
 */
#include "Charts/ProportionsChart.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <wx/colour.h>
#include <wx/log.h>

#include "AppSettings.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "SettingsProvider.h"

namespace
{
// The fill of a class's histogram: its colour at alpha 80 of 255, as #RRGGBBAA.
wxString TranslucentColour(const wxString& colourText)
{
    const wxColour colour(colourText);
    // A text that wxColour cannot read is passed on as it is, so the fill is then not translucent.
    if (!colour.IsOk())
        return colourText;
    // The alpha of 80 is written in hexadecimal too: #FF0000 becomes #FF000050.
    return wxString::Format("#%02X%02X%02X%02X", colour.Red(), colour.Green(), colour.Blue(), 80);
}

// True when the value at i is "empty" and so are its neighbours where they exist.
template <typename Values, typename IsEmpty>
bool InEmptyRun(const Values& values, size_t i, IsEmpty isEmpty)
{
    // In 0, 0, 3, 0, 0 only the first and last values are in a run. The zeros beside the 3 are
    // not, so a line still comes down to zero there before it breaks off.
    if (!isEmpty(values[i]))
        return false;
    if (i > 0 && !isEmpty(values[i - 1]))
        return false;
    if (i + 1 < values.size() && !isEmpty(values[i + 1]))
        return false;
    return true;
}

}  // namespace

ProportionsChart::ProportionsChart(const wxString& title, ChartType type, HistogramDisplay mode, int binSize,
                                   bool showNormCurves)
    : ChartBase(title, type), mode(mode), binSize(binSize), showNormCurves(showNormCurves)
{
}

nlohmann::json ProportionsChart::MakeOptions()
{
    json options = ChartBase::MakeOptions();
    options["maintainAspectRatio"] = false;
    return options;
}

// Both the curve's own label and the linkedDataset entry of its histogram come from here, as the
// two must be the same text to refer to each other.
wxString ProportionsChart::MakeCurveLabel(const wxString& name)
{
    return wxString::Format("%s Curve", name);
}

// Changes the caller's options in place, so the axis titles and ranges must be set there before
// the call, and puts the config together from them.
nlohmann::json ProportionsChart::MakeProportionsConfig(nlohmann::json& options,
                                                       const std::vector<ClassHistogram>& histograms,
                                                       const std::vector<ClassDistributionStats>& statistics) const
{
    const bool line = mode == HistogramDisplay::Line;
    json data = line ? MakeLineDatasets(histograms) : MakeBarDatasets(histograms);
    // Line points carry their own x values and need a linear axis; bars have only a position and
    // take their text from the labels.
    options["scales"]["x"]["type"] = line ? "linear" : "category";
    options["scales"]["x"]["stacked"] = !line;
    options["scales"]["y"]["stacked"] = mode == HistogramDisplay::StackedBar;
    // Stacked bars get no curves, because a curve is scaled to the bins of its own class and would
    // not fit bars raised by the classes below.
    if (showNormCurves && mode != HistogramDisplay::StackedBar)
    {
        const json curves = MakeNormalDistCurveConfig(histograms, statistics);
        // Input that the curve maker refuses comes back as null, and the histograms are then drawn
        // without curves.
        if (curves.is_array())
            for (const json& curve : curves)
                data["datasets"].push_back(curve);
    }
    return ChartConfig(type, data, options, json::array({MakeSettingsButtonPluginId()}));
}

nlohmann::json ProportionsChart::MakeDatasetBase(const Class& cls) const
{
    json dataset = {{"label", cls.Name}, {"borderColor", cls.Colour}, {"backgroundColor", TranslucentColour(cls.Colour)}};
    if (showNormCurves)
        dataset["linkedDataset"] = MakeCurveLabel(cls.Name);
    return dataset;
}

nlohmann::json ProportionsChart::MakeLineDatasets(const std::vector<ClassHistogram>& histograms) const
{
    json data = {{"datasets", json::array()}};
    for (const ClassHistogram& histogram : histograms)
    {
        json points;  // a class without bins has no curve: null
        const std::vector<HistogramBin>& bins = histogram.bins;
        if (!bins.empty())
        {
            // A zero point one bin beyond either end closes the outline: with bins centred at 5
            // and 15 and a size of 10, zeros are added at -5 and 25.
            std::vector<HistogramBin> closed;
            closed.reserve(bins.size() + 2);
            closed.push_back({bins.front().centre - binSize, 0});
            closed.insert(closed.end(), bins.begin(), bins.end());
            closed.push_back({bins.back().centre + binSize, 0});
            const auto isEmpty = [](const HistogramBin& bin) { return bin.count == 0; };
            for (size_t i = 0; i < closed.size(); ++i)
            {
                // The text NaN leaves a gap, so no line is drawn along the axis through stretches
                // without counts.
                if (InEmptyRun(closed, i, isEmpty))
                    points.push_back({{"x", closed[i].centre}, {"y", "NaN"}});
                else
                    points.push_back({{"x", closed[i].centre}, {"y", closed[i].count}});
            }
        }
        json dataset = MakeDatasetBase(histogram.cls);
        dataset["data"] = std::move(points);
        dataset["fill"] = true;
        dataset["borderWidth"] = 1;
        dataset["pointRadius"] = 0;
        dataset["pointHoverRadius"] = 5;
        dataset["hitRadius"] = 8;
        dataset["tension"] = 0.2;
        data["datasets"].push_back(std::move(dataset));
    }
    return data;
}

// The values carry no position of their own, so value i of each dataset falls under label i.
nlohmann::json ProportionsChart::MakeBarDatasets(const std::vector<ClassHistogram>& histograms) const
{
    json data = {{"datasets", json::array()}, {"labels", json::array()}};
    for (const ClassHistogram& histogram : histograms)
    {
        json values;  // a class without bins keeps null
        const auto isEmpty = [](const HistogramBin& bin) { return bin.count == 0; };
        for (size_t i = 0; i < histogram.bins.size(); ++i)
        {
            if (InEmptyRun(histogram.bins, i, isEmpty))
                values.push_back("NaN");
            else
                values.push_back(histogram.bins[i].count);
        }
        json dataset = MakeDatasetBase(histogram.cls);
        dataset["data"] = std::move(values);
        dataset["borderWidth"] = 0;
        dataset["barPercentage"] = 1;
        dataset["categoryPercentage"] = 1;
        data["datasets"].push_back(std::move(dataset));
    }
    if (!histograms.empty())
    {
        // The labels come from the first histogram and give the bin edges, with decimals cut off:
        // a centre of 15 and a size of 10 give 10-20.
        const double h = binSize * 0.5;
        for (const HistogramBin& bin : histograms.front().bins)
            data["labels"].push_back(wxString::Format("%lld-%lld", static_cast<long long>(std::trunc(bin.centre - h)),
                                                      static_cast<long long>(std::trunc(bin.centre + h))));
    }
    return data;
}

nlohmann::json ProportionsChart::MakeNormalDistCurveConfig(const std::vector<ClassHistogram>& histograms,
                                                           const std::vector<ClassDistributionStats>& statistics) const
{
    // The statistics are looked up by the histogram's index, so lists of different length cannot
    // be paired and give null.
    if (histograms.empty() || statistics.empty() || histograms.size() != statistics.size())
    {
        wxLogWarning("Normal distribution curves: invalid input");
        return json();
    }
    const bool line = mode == HistogramDisplay::Line;
    json curves = json::array();
    for (size_t k = 0; k < histograms.size(); ++k)
    {
        const std::vector<HistogramBin>& bins = histograms[k].bins;
        // A class without bins has no positions, so its curve stays without points.
        double peak = 0.0;
        // The highest bin sets the height of the curve, which lets it be compared with counts
        // instead of running as a density near zero.
        for (const HistogramBin& bin : bins)
            peak = std::max(peak, double(bin.count));

        std::vector<double> xs;
        for (const HistogramBin& bin : bins)
        {
            if (!line)
            {
                xs.push_back(bin.centre);
                continue;
            }
            // For lines each bin is sampled from edge to edge in ninths of its width: a bin from 0
            // to 9 gives 0, 1, 2 and so on to 9. Bars have one category per bin, so there only the
            // centre will do.
            const double a = bin.centre - binSize / 2.0;
            const double b = bin.centre + binSize / 2.0;
            const double step = (b - a) / 9.0;
            for (double x = a; x <= b; x += step)
                xs.push_back(x);
        }

        const std::vector<double> ys = NormalDistValue(statistics[k].mean, statistics[k].stddev, xs, peak);
        json points;
        const auto isLow = [](double y) { return y < 0.1; };
        // The loop runs over ys and not xs, because ys is empty when the deviation is not above
        // zero; the points then stay null.
        for (size_t i = 0; i < ys.size(); ++i)
        {
            if (InEmptyRun(ys, i, isLow))
                points.push_back({{"x", xs[i]}, {"y", "NaN"}});
            else
                points.push_back({{"x", xs[i]}, {"y", ys[i]}});
        }
        // The type of line is set on the dataset itself, so that the curve stays a line in a bar
        // chart. From 25 positions on the points lie close enough for the lower tension.
        curves.push_back({{"label", MakeCurveLabel(histograms[k].cls.Name)},
                          {"data", std::move(points)},
                          {"borderColor", histograms[k].cls.Colour},
                          {"borderWidth", 1.5},
                          {"pointRadius", 0},
                          {"pointHoverRadius", 5},
                          {"hitRadius", 8},
                          {"borderDash", {4, 4}},
                          {"tension", xs.size() >= 25 ? 0.2 : 0.4},
                          {"type", "line"}});
    }
    return curves;
}

// Gives one value per position, scaled so that the mean reaches the peak: with mean 50, deviation
// 10 and peak 40, x = 50 gives 40 and x = 60 about 24.3. With a peak of 0 the values are the plain
// density.
std::vector<double> NormalDistValue(double mean, double sigma, const std::vector<double>& xs, double peak)
{
    std::vector<double> values;
    // Written as a negation so that a NaN deviation is turned away as well as zero or a negative
    // one.
    if (!(sigma > 0.0))
        return values;
    values.reserve(xs.size());
    const double twoVariance = 2.0 * sigma * sigma;
    const double norm = 1.0 / (sigma * std::sqrt(2.0 * M_PI));
    for (double x : xs)
    {
        const double shape = std::exp(-(x - mean) * (x - mean) / twoVariance);
        values.push_back(peak > 0.0 ? peak * shape : norm * shape);
    }
    return values;
}

ContentProportionsChart::ContentProportionsChart(const wxString& title, ChartType type, HistogramDisplay mode,
                                                 int binSize, bool showNormCurves)
    : ProportionsChart(title, type, mode, binSize, showNormCurves)
{
}

nlohmann::json ContentProportionsChart::MakeConfig(const Corvane& engine)
{
    json options = MakeOptions();
    options["scales"]["x"]["title"]["text"] = "Average content (%)";
    options["scales"]["y"]["title"]["text"] = "Frequency";
    options["scales"]["x"]["suggestedMin"] = 0;
    options["scales"]["x"]["suggestedMax"] = 100;
    options["scales"]["y"]["suggestedMin"] = 0;
    options["scales"]["y"]["suggestedMax"] = 100;
    // Without class totals there is nothing to count, so the config goes out with its suggested
    // ranges and null data.
    if (engine.GetClassTotals().empty())
        return ChartConfig(type, json(), options, json::array({MakeSettingsButtonPluginId()}));

    const std::vector<ClassHistogram> histograms = engine.GetProportionHistograms(binSize);
    const std::vector<ClassDistributionStats> statistics = engine.GetDistributionStats();
    if (mode == HistogramDisplay::Line)
    {
        // The range follows the bins, which all classes share; a class without pixels has none,
        // so the first class with bins sets it (none: the suggested range stays).
        const auto withBins = std::find_if(histograms.begin(), histograms.end(),
                                           [](const ClassHistogram& h) { return !h.bins.empty(); });
        if (withBins != histograms.end())
        {
            // The axis is kept within 0 to 100. Bins centred from 25 to 75 with a size of 10 give
            // 15 to 80, so the left end includes the closing zero point of the line.
            options["scales"]["x"]["min"] = std::max(0.0, withBins->bins.front().centre - binSize);
            options["scales"]["x"]["max"] = std::min(100.0, withBins->bins.back().centre + binSize / 2.0);
        }
    }
    return MakeProportionsConfig(options, histograms, statistics);
}

ObjProportionsChart::ObjProportionsChart(const wxString& title, ChartType type, HistogramDisplay mode, int binSize,
                                         bool showNormCurves)
    : ProportionsChart(title, type, mode, binSize, showNormCurves)
{
}

// Clears the measured range and the user's range of each metric. Making a config renews only the
// former, so a user range lasts from one config to the next until this is called.
void ObjProportionsChart::Reset()
{
    for (MetricRange& range : options.ranges)
    {
        range.autoRange = DataRange();
        range.userRange.reset();
    }
}

wxString ObjProportionsChart::GetAxisTitle() const
{
    switch (options.metric)
    {
    case ObjectMetric::Width:
        return wxString::Format("Width (%s)", GetAppSettings().GetDistUnitName(true));
    case ObjectMetric::Height:
        return wxString::Format("Thickness (%s)", GetAppSettings().GetDistUnitName(true));
    default:
        return "Width/Thickness Ratio";
    }
}

nlohmann::json ObjProportionsChart::MakeTitledOptions()
{
    json chartOptions = MakeOptions();
    chartOptions["scales"]["x"]["title"]["text"] = GetAxisTitle();
    chartOptions["scales"]["y"]["title"]["text"] = "Frequency";
    chartOptions["scales"]["x"]["suggestedMin"] = 0;
    chartOptions["scales"]["y"]["suggestedMin"] = 0;
    return chartOptions;
}

nlohmann::json ObjProportionsChart::MakeConfig(const Corvane& engine)
{
    return MakeConfigOf(engine);
}

// Besides making the config, this stores the measured ranges in the member options, for all three
// metrics and not just the one shown. Chart options are therefore named chartOptions here, apart
// from that member.
nlohmann::json ObjProportionsChart::MakeConfigFrom(nlohmann::json chartOptions, const ObjectClasses& classes,
                                                   const ObjectMeasures& measures, bool /*valid*/)
{
    std::vector<size_t> used;
    for (size_t k = 0; k < classes.size() && k < measures.classes.size(); ++k)
        if (classes[k] && Corvane::PassesFilter(*classes[k], Corvane::Used))
            used.push_back(k);
    // This return comes before the ranges are cleared, so the earlier measured ranges stay when no
    // class is used.
    if (used.empty())
    {
        chartOptions["scales"]["x"]["suggestedMax"] = 100;
        chartOptions["scales"]["y"]["suggestedMax"] = 50;
        return ChartConfig(type, json(), chartOptions, json::array({MakeSettingsButtonPluginId()}));
    }
    chartOptions["scales"]["x"]["suggestedMax"] = 100;
    chartOptions["scales"]["y"]["suggestedMax"] = 10;

    const auto [sx, sy] = measures.scale;
    // The ranges start afresh, as widen can only extend them and would otherwise keep the extremes
    // of earlier objects.
    for (MetricRange& range : options.ranges)
        range.autoRange = DataRange();
    const auto widen = [](DataRange& range, double value) {
        range.x = std::min(range.x, value);
        range.y = std::max(range.y, value);
    };
    // Each class's values of the metric, one for each distinct box size (with its objects'
    // count); every metric's range spans every object.
    std::vector<std::vector<double>> values(used.size());
    for (size_t j = 0; j < used.size(); ++j)
    {
        const ClassObjectMeasures& m = measures.classes[used[j]];
        values[j].reserve(m.sizes.size());
        for (const cv::Point2f& size : m.sizes)
        {
            const double width = size.x * sx;
            const double thickness = size.y * sy;
            // The ratio is taken after scaling, since the two axes may have different factors: a
            // box of 4 by 2 pixels with factors 0.5 and 0.25 is 2 wide and 0.5 thick, a ratio of 4
            // and not 2.
            const double ratio = width / thickness;
            widen(options.ranges[0].autoRange, width);
            widen(options.ranges[1].autoRange, thickness);
            widen(options.ranges[2].autoRange, ratio);
            values[j].push_back(options.metric == ObjectMetric::Width    ? width
                                : options.metric == ObjectMetric::Height ? thickness
                                                                         : ratio);
        }
    }

    // The metric's value serves as index, so its order must match the widen calls above: width,
    // thickness, ratio. Values beyond that are taken as the ratio.
    const size_t metricIndex = std::min<size_t>(static_cast<size_t>(options.metric), 2);
    const MetricRange& metricRange = options.ranges[metricIndex];
    // A user range whose Min is not below its Max holds no bins: it is refused, and the range
    // of the objects is used.
    DataRange range = metricRange.autoRange;
    if (metricRange.userRange)
    {
        if (metricRange.userRange->IsValid())
            range = *metricRange.userRange;
        else
            wxLogWarning("Object histogram: ignoring the range %g to %g, its minimum is not below its maximum",
                         metricRange.userRange->x, metricRange.userRange->y);
    }

    std::vector<ClassHistogram> histograms;
    std::vector<ClassDistributionStats> statistics;
    for (size_t j = 0; j < used.size(); ++j)
    {
        const Class& cls = *classes[used[j]];
        const std::vector<std::uint32_t>& counts = measures.classes[used[j]].counts;
        // Value i stands for counts[i] objects of the same box size, so values and counts must
        // stay in step.
        histograms.push_back({cls, StatsUtils::Histogram(values[j], counts, binSize, range.x, range.y)});
        // The summaries take the values in the range, in their order.
        std::vector<double> inside;
        std::vector<std::uint32_t> insideCounts;
        // Both ends belong to the range: with 10 to 50, values of exactly 10 and 50 are
        // summarised. The curves thus follow the chosen range and not all objects.
        for (size_t i = 0; i < values[j].size() && i < counts.size(); ++i)
            if (values[j][i] >= range.x && values[j][i] <= range.y)
            {
                inside.push_back(values[j][i]);
                insideCounts.push_back(counts[i]);
            }
        statistics.push_back(StatsUtils::Summarise(cls, inside, insideCounts));
    }
    // The limits are numbers on a linear axis; bars have a category axis, where the range already
    // shows in the bins.
    if (mode == HistogramDisplay::Line && range.IsValid())
    {
        chartOptions["scales"]["x"]["min"] = range.x;
        chartOptions["scales"]["x"]["max"] = range.y;
    }
    return MakeProportionsConfig(chartOptions, histograms, statistics);
}
