#include "StatsUtils.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <wx/log.h>

namespace StatsUtils
{
namespace
{
// The bins of the values, values[i] counted weight(i) times.
template <typename Weight>
std::vector<HistogramBin> Binned(const std::vector<double>& values, Weight weight, double binWidth, double min,
                                 double max)
{
    if (values.empty() || !(binWidth > 0.0) || !(min < max) || !std::isfinite(binWidth) || !std::isfinite(min) ||
        !std::isfinite(max))
        return {};
    const double binCount = std::ceil((max - min) / binWidth);
    if (!(binCount <= MaxHistogramBins))
    {
        wxLogWarning("Histogram: a bin width of %g over %g to %g needs too many bins", binWidth, min, max);
        return {};
    }
    const int n = std::max(1, static_cast<int>(binCount));
    std::vector<HistogramBin> bins(n);
    for (int i = 0; i < n; ++i)
        bins[i].centre = (i + 0.5) * binWidth + min;
    for (size_t i = 0; i < values.size(); ++i)
    {
        const double v = values[i];
        if (std::isnan(v))
            continue;
        int bin = n - 1;
        if (v < min)
            bin = 0;
        else if (v < max)
            bin = static_cast<int>(std::min(std::floor((v - min) / binWidth), double(n - 1)));
        bins[bin].count += weight(i);
    }
    return bins;
}
}  // namespace

std::vector<HistogramBin> Histogram(const std::vector<double>& values, double binWidth, double min, double max)
{
    return Binned(values, [](size_t) { return 1; }, binWidth, min, max);
}

std::vector<HistogramBin> Histogram(const std::vector<double>& values, const std::vector<std::uint32_t>& counts,
                                    double binWidth, double min, double max)
{
    return Binned(values, [&counts](size_t i) { return i < counts.size() ? static_cast<int>(counts[i]) : 0; },
                  binWidth, min, max);
}

double Median(const std::vector<double>& values)
{
    if (values.empty())
        return 0.0;
    std::vector<double> sorted(values);
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

double Mode(const std::vector<double>& values)
{
    std::unordered_map<double, int> counts;
    for (double v : values)
        if (!std::isnan(v))
            ++counts[v];
    double mode = 0.0;
    int best = 0;
    for (double v : values)
    {
        if (std::isnan(v))
            continue;
        const int count = counts[v];
        if (count > best)
        {
            best = count;
            mode = v;
        }
    }
    return mode;
}

namespace
{
// Mode(values) from the values' sorted copy: the longest run of equal values, and of several
// runs that long the value that comes first in the values.
double ModeOfSorted(const std::vector<double>& sorted, const std::vector<double>& values)
{
    // NaN has no place in a sorted order: the direct count copes with it.
    if (std::any_of(sorted.begin(), sorted.end(), [](double v) { return std::isnan(v); }))
        return Mode(values);
    std::vector<double> candidates;
    size_t best = 0;
    for (size_t i = 0; i < sorted.size();)
    {
        size_t j = i + 1;
        while (j < sorted.size() && sorted[j] == sorted[i])
            ++j;
        if (j - i > best)
        {
            best = j - i;
            candidates.assign(1, sorted[i]);
        }
        else if (j - i == best)
            candidates.push_back(sorted[i]);
        i = j;
    }
    // The value as the values hold it (0.0 and -0.0 are equal, but are written differently).
    for (double v : values)
        if (std::binary_search(candidates.begin(), candidates.end(), v))
            return v;
    return candidates.front();
}

// The sum divided by the count, summed as differences from the first value: equal values have
// their own value as their mean, and so no spread at all (their plain sum divided by their count
// may miss it by a step of the double, which left a deviation of 1e-14 for a constant share).
double MeanOf(const std::vector<double>& values)
{
    const double first = values.front();
    double offsets = 0.0;
    for (double v : values)
        offsets += v - first;
    return first + offsets / double(values.size());
}
}  // namespace

double Variance(const std::vector<double>& values)
{
    if (values.empty())
        return 0.0;
    const double mean = MeanOf(values);
    double squares = 0.0;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    return squares / double(values.size());
}

double Percentile(const std::vector<double>& sorted, double q)
{
    if (sorted.empty())
        return 0.0;
    q = std::isnan(q) ? 0.0 : std::clamp(q, 0.0, 1.0);
    const double p = double(sorted.size() - 1) * q;
    const size_t lo = static_cast<size_t>(std::floor(p));
    const size_t hi = static_cast<size_t>(std::ceil(p));
    if (lo == hi)
        return sorted[lo];
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (p - double(lo));
}
ClassDistributionStats Summarise(const Class& cls, const std::vector<double>& values)
{
    ClassDistributionStats stats;
    stats.cls = cls;
    if (values.empty())
        return stats;
    // One sorted copy serves the median, the mode and the percentiles: a class may have millions
    // of values.
    std::vector<double> sorted(values);
    std::sort(sorted.begin(), sorted.end());
    stats.min = sorted.front();
    stats.max = sorted.back();
    stats.mean = MeanOf(values);
    const size_t n = sorted.size();
    stats.median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
    stats.mode = ModeOfSorted(sorted, values);
    stats.p10 = Percentile(sorted, 0.1);
    stats.p50 = Percentile(sorted, 0.5);
    stats.p90 = Percentile(sorted, 0.9);
    stats.variance = Variance(values);
    stats.stddev = std::sqrt(stats.variance);
    return stats;
}

ClassDistributionStats Summarise(const Class& cls, const std::vector<double>& values,
                                 const std::vector<std::uint32_t>& counts)
{
    ClassDistributionStats stats;
    stats.cls = cls;
    const size_t distinct = std::min(values.size(), counts.size());
    // The distinct values ascending, equal ones merged, with where each one's run ends in the
    // sorted repetition.
    std::vector<std::pair<double, std::uint64_t>> sorted;
    sorted.reserve(distinct);
    for (size_t i = 0; i < distinct; ++i)
        if (counts[i] > 0)
            sorted.emplace_back(values[i], counts[i]);
    if (sorted.empty())
        return stats;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t merged = 0;
    for (size_t i = 1; i < sorted.size(); ++i)
    {
        if (sorted[i].first == sorted[merged].first)
            sorted[merged].second += sorted[i].second;
        else
            sorted[++merged] = sorted[i];
    }
    sorted.resize(merged + 1);
    std::vector<std::uint64_t> ends(sorted.size());
    std::uint64_t n = 0;
    for (size_t i = 0; i < sorted.size(); ++i)
        ends[i] = n += sorted[i].second;
    // The value at a place of the sorted repetition.
    const auto at = [&](std::uint64_t place) {
        return sorted[size_t(std::upper_bound(ends.begin(), ends.end(), place) - ends.begin())].first;
    };
    const auto percentile = [&](double q) {
        const double p = double(n - 1) * q;
        const auto lo = static_cast<std::uint64_t>(std::floor(p));
        const auto hi = static_cast<std::uint64_t>(std::ceil(p));
        return lo == hi ? at(lo) : at(lo) + (at(hi) - at(lo)) * (p - double(lo));
    };
    stats.min = sorted.front().first;
    stats.max = sorted.back().first;
    const double first = values[0];
    double offsets = 0.0;
    for (size_t i = 0; i < distinct; ++i)
        offsets += double(counts[i]) * (values[i] - first);
    stats.mean = first + offsets / double(n);
    stats.median = n % 2 == 1 ? at(n / 2) : (at(n / 2 - 1) + at(n / 2)) / 2.0;
    // The longest run, and of several runs that long the value that comes first.
    std::uint64_t best = 0;
    for (const auto& entry : sorted)
        best = std::max(best, entry.second);
    for (size_t i = 0; i < distinct; ++i)
    {
        const auto found = std::lower_bound(sorted.begin(), sorted.end(), values[i],
                                            [](const auto& entry, double v) { return entry.first < v; });
        if (counts[i] > 0 && found != sorted.end() && found->first == values[i] && found->second == best)
        {
            stats.mode = values[i];
            break;
        }
    }
    stats.p10 = percentile(0.1);
    stats.p50 = percentile(0.5);
    stats.p90 = percentile(0.9);
    double squares = 0.0;
    for (size_t i = 0; i < distinct; ++i)
        squares += double(counts[i]) * (values[i] - stats.mean) * (values[i] - stats.mean);
    stats.variance = squares / double(n);
    stats.stddev = std::sqrt(stats.variance);
    return stats;
}
}  // namespace StatsUtils
