// Distribution statistics of the classes' contents over the panel's columns.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include <wx/log.h>

#include "Corvane.h"

namespace
{
// Per used class, its percentage of the used classes' pixels in every column where both the
// class and the column have pixels.
std::vector<std::pair<Class, std::vector<double>>> ClassContents(const Corvane& engine)
{
    const std::vector<ClassProfile> profiles = engine.GetClassProfiles(false);
    std::vector<std::int64_t> columnTotals;
    if (!profiles.empty())
    {
        columnTotals.resize(profiles.front().counts.size());
        for (size_t i = 0; i < columnTotals.size(); ++i)
        {
            const std::vector<int> counts = engine.GetColumnClassCounts(static_cast<int>(i));
            columnTotals[i] = std::accumulate(counts.begin(), counts.end(), std::int64_t(0));
        }
    }
    std::vector<std::pair<Class, std::vector<double>>> contents;
    contents.reserve(profiles.size());
    for (const auto& profile : profiles)
    {
        std::vector<double> values;
        for (size_t i = 0; i < profile.counts.size() && i < columnTotals.size(); ++i)
            if (profile.counts[i] > 0 && columnTotals[i] > 0)
                values.push_back(double(profile.counts[i]) / double(columnTotals[i]) * 100.0);
        contents.emplace_back(profile.cls, std::move(values));
    }
    return contents;
}
}  // namespace

std::vector<ClassHistogram> Corvane::GetProportionHistograms(int binSize) const
{
    std::vector<ClassHistogram> result;
    if (binSize <= 0)
        return result;
    for (auto& [cls, values] : ClassContents(*this))
        result.push_back({cls, StatsUtils::Histogram(values, binSize, 0.0, 100.0)});
    return result;
}

std::vector<ClassDistributionStats> Corvane::GetDistributionStats() const
{
    std::vector<ClassDistributionStats> result;
    for (auto& [cls, values] : ClassContents(*this))
    {
        ClassDistributionStats stats = StatsUtils::Summarise(cls, values);
        wxLogVerbose("Min %.3f, max %.3f, mean %.3f, var %.3f, stdDev %.3f", stats.min, stats.max, stats.mean,
                     stats.variance, stats.stddev);
        result.push_back(std::move(stats));
    }
    return result;
}
