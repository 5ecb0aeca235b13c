#pragma once

#include <cstdint>
#include <vector>

#include "Class.h"

// One histogram bin: the middle of its interval and the number of values in it.
struct HistogramBin
{
    double centre = 0.0;
    int count = 0;
};

struct ClassHistogram
{
    Class cls;
    std::vector<HistogramBin> bins;  // consecutive bins of one width, centres ascending
};

struct ClassDistributionStats
{
    Class cls;
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    double median = 0.0;
    double mode = 0.0;
    double p10 = 0.0;
    double p50 = 0.0;
    double p90 = 0.0;
    double variance = 0.0;
    double stddev = 0.0;
};

// Summary statistics of lists of values; every function gives 0 (or no bins) for no values.
namespace StatsUtils
{
// Histograms needing more bins than this are refused rather than allocated.
inline constexpr double MaxHistogramBins = 100000;

// Bins of binWidth from min; the last bin may reach beyond max. Values below min count in the
// first bin, values at or above max in the last; NaN values are not counted. Empty when there
// are no values, the width is not positive, min is not below max, or the range needs more than
// MaxHistogramBins bins.
std::vector<HistogramBin> Histogram(const std::vector<double>& values, double binWidth, double min, double max);
double Median(const std::vector<double>& values);
// The most frequent value; of several equally frequent values the first in input order.
double Mode(const std::vector<double>& values);
// Population variance (divided by the number of values).
double Variance(const std::vector<double>& values);
// Linear interpolation between the sorted values at position (n - 1) * q, q clamped to [0, 1].
double Percentile(const std::vector<double>& sorted, double q);
// The summary statistics of one class's values; all 0 for no values.
ClassDistributionStats Summarise(const Class& cls, const std::vector<double>& values);

// The same two of values that repeat: values[i] stands for counts[i] equal values, the values in
// the order of their first occurrence (a panel of millions of objects has a few hundred distinct
// sizes). The bins and the order statistics are those of the repeated values; the mean and the
// variance are summed by value. The summary takes numbers only (no NaN).
std::vector<HistogramBin> Histogram(const std::vector<double>& values, const std::vector<std::uint32_t>& counts,
                                    double binWidth, double min, double max);
ClassDistributionStats Summarise(const Class& cls, const std::vector<double>& values,
                                 const std::vector<std::uint32_t>& counts);
}  // namespace StatsUtils
