#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "Charts/ChartBase.h"
#include "Charts/ObjectMeasuresChart.h"
#include "ObjectMeasures.h"
#include "StatsUtils.h"

// How the proportion histograms are drawn.
enum class HistogramDisplay : std::int32_t
{
    Line = 0,
    Bar = 1,
    StackedBar = 2,
};

// The object measure that the object histogram shows.
enum class ObjectMetric : std::int32_t
{
    Width = 0,
    Height = 1,   // thickness
    WhRatio = 2,  // width / thickness
};

// A closed interval of values: x the lower bound, y the upper.
struct DataRange
{
    double x = std::numeric_limits<double>::max();
    double y = -std::numeric_limits<double>::max();

    // True when the lower bound is below the upper one, so the range can hold bins.
    bool IsValid() const { return x < y; }
};

// The range of one metric: computed from the objects, and the user's own if set.
struct MetricRange
{
    DataRange autoRange;
    std::optional<DataRange> userRange;
};

struct ObjPropsOptions
{
    ObjectMetric metric = ObjectMetric::Width;
    std::array<MetricRange, 3> ranges;  // indexed by ObjectMetric
};

// The display options of the class histograms and the builder of their configuration: area
// curves or bars per class, with optional normal-distribution curves.
class ProportionsChart : public ChartBase
{
public:
    ProportionsChart(const wxString& title, ChartType type, HistogramDisplay mode, int binSize, bool showNormCurves);

    nlohmann::json MakeOptions() override;

    nlohmann::json MakeProportionsConfig(nlohmann::json& options, const std::vector<ClassHistogram>& histograms,
                                         const std::vector<ClassDistributionStats>& statistics) const;
    nlohmann::json MakeLineDatasets(const std::vector<ClassHistogram>& histograms) const;
    nlohmann::json MakeBarDatasets(const std::vector<ClassHistogram>& histograms) const;
    // Null when the two lists are empty or of different lengths.
    nlohmann::json MakeNormalDistCurveConfig(const std::vector<ClassHistogram>& histograms,
                                             const std::vector<ClassDistributionStats>& statistics) const;
    static wxString MakeCurveLabel(const wxString& name);

    HistogramDisplay mode;
    int binSize;
    bool showNormCurves;

private:
    nlohmann::json MakeDatasetBase(const Class& cls) const;
};

// The distribution of each used class's share of the columns it occurs in.
class ContentProportionsChart : public ProportionsChart
{
public:
    ContentProportionsChart(const wxString& title, ChartType type = ChartType::Line,
                            HistogramDisplay mode = HistogramDisplay::Line, int binSize = 2,
                            bool showNormCurves = false);

    nlohmann::json MakeConfig(const Corvane& engine) override;
};

// The distribution of one measure of each used class's objects.
class ObjProportionsChart : public ProportionsChart, public ObjectMeasuresChart
{
public:
    ObjProportionsChart(const wxString& title, ChartType type = ChartType::Bar,
                        HistogramDisplay mode = HistogramDisplay::StackedBar, int binSize = 1,
                        bool showNormCurves = false);

    // Also recomputes the three automatic ranges from the objects.
    nlohmann::json MakeConfig(const Corvane& engine) override;
    nlohmann::json MakeTitledOptions() override;
    // valid is not read: the histogram shows what the measures hold.
    nlohmann::json MakeConfigFrom(nlohmann::json chartOptions, const ObjectClasses& classes,
                                  const ObjectMeasures& measures, bool valid) override;
    void Reset() override;
    wxString GetAxisTitle() const;

    // A new chart shows the width-to-thickness ratio, with no ranges calculated or set.
    ObjPropsOptions options{ObjectMetric::WhRatio, {}};
};

// The normal density at each x; scaled to a maximum of peak when peak > 0. Empty when sigma <= 0.
std::vector<double> NormalDistValue(double mean, double sigma, const std::vector<double>& xs, double peak);
