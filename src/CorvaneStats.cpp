// Distribution statistics of the classes' contents over the panel's columns.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>

#include <wx/log.h>
#include <wx/thread.h>

#include "Corvane.h"

namespace
{
// Counts the times GetContentTallies computes its tallies; an answer from the cache is not
// counted. The counter below takes only those made on the main thread.
std::atomic<int> contentPasses{0};
std::atomic<int> windowContentPasses{0};

// The tally of one class's contents: a column's content is the class's count over the column's
// total, so equal pairs give equal values and are looked up by the pair (neighbouring columns
// are mostly equal, and cost a comparison).
ClassContentTally TallyContents(const int* counts, const std::vector<std::int64_t>& totals)
{
    ClassContentTally tally;
    std::unordered_map<std::uint64_t, std::uint32_t> places;
    std::uint64_t lastKey = 0;
    std::uint32_t lastPlace = 0;
    bool any = false;
    for (size_t i = 0; i < totals.size(); ++i)
    {
        const int count = counts[i];
        const std::int64_t total = totals[i];
        // A column without the class adds nothing, not a zero, so the statistics describe only the
        // columns where the class occurs.
        if (count <= 0 || total <= 0)
            continue;
        // The count fills the upper half and the total the lower. Pairs are not reduced: 3 of 8
        // and 6 of 16 are both 37.5 but get an entry each, so values may hold repeats.
        const std::uint64_t key = (std::uint64_t(std::uint32_t(count)) << 32) | std::uint64_t(std::uint32_t(total));
        if (!any || key != lastKey)
        {
            // The size before the push is the index the new value will get, which keeps values and
            // counts parallel.
            const auto [place, added] = places.try_emplace(key, static_cast<std::uint32_t>(tally.values.size()));
            if (added)
            {
                tally.values.push_back(double(count) / double(total) * 100.0);
                tally.counts.push_back(0);
            }
            lastKey = key;
            lastPlace = place->second;
            any = true;
        }
        // Columns holding 2 of 8, 2 of 8 and 5 of 10 end as values 25 and 50 with counts 2 and 1.
        ++tally.counts[lastPlace];
    }
    return tally;
}
}  // namespace

int Corvane::ContentPasses(bool windowThreadOnly)
{
    return windowThreadOnly ? windowContentPasses.load() : contentPasses.load();
}

// Gives one tally per used class, in class order, or an empty list when there are fewer counts
// than classes. The list is shared, so a caller's copy of the pointer outlives its replacement in
// the cache.
std::shared_ptr<const std::vector<ClassContentTally>> Corvane::GetContentTallies() const
{
    std::vector<size_t> used;
    std::vector<const int*> sources;
    size_t columns = 0;
    if (counts.size() >= classes.size())
        for (size_t k = 0; k < classes.size(); ++k)
            if (classes[k] && classes[k]->Use)
            {
                // Seeded from the first used class, since a minimum taken against the initial 0
                // would stay 0.
                if (used.empty())
                    columns = counts[k].colCounts.size();
                used.push_back(k);
                sources.push_back(counts[k].colCounts.data());
                // Counts that do not span the same columns are counted over the shortest.
                columns = std::min(columns, counts[k].colCounts.size());
            }
    // A hit needs the same used classes, the same count arrays by address and the same number of
    // columns; the counts themselves are not compared.
    if (contentCache && contentCache->tallies && contentCache->used == used && contentCache->sources == sources &&
        contentCache->columns == columns)
        return contentCache->tallies;

    ++contentPasses;
    if (wxIsMainThread())
        ++windowContentPasses;
    std::vector<std::int64_t> totals(columns, 0);
    for (const int* source : sources)
        for (size_t i = 0; i < columns; ++i)
            totals[i] += source[i];
    auto tallies = std::make_shared<std::vector<ClassContentTally>>();
    tallies->reserve(sources.size());
    for (const int* source : sources)
        tallies->push_back(TallyContents(source, totals));
    // The vectors are moved out only after the loops above have read sources. Without a cache
    // object each call computes anew.
    if (contentCache)
    {
        contentCache->used = std::move(used);
        contentCache->sources = std::move(sources);
        contentCache->columns = columns;
        contentCache->tallies = tallies;
    }
    return tallies;
}

std::vector<ClassHistogram> Corvane::GetProportionHistograms(int binSize) const
{
    std::vector<ClassHistogram> result;
    if (binSize <= 0)
        return result;
    const auto tallies = GetContentTallies();
    const std::vector<Class> used = GetClasses(Used);
    // Pairing by position relies on GetClasses(Used) listing the classes in the order their
    // tallies were gathered.
    for (size_t k = 0; k < used.size() && k < tallies->size(); ++k)
        result.push_back({used[k], StatsUtils::Histogram((*tallies)[k].values, (*tallies)[k].counts, binSize, 0.0, 100.0)});
    return result;
}

std::vector<ClassDistributionStats> Corvane::GetDistributionStats() const
{
    std::vector<ClassDistributionStats> result;
    const auto tallies = GetContentTallies();
    const std::vector<Class> used = GetClasses(Used);
    for (size_t k = 0; k < used.size() && k < tallies->size(); ++k)
    {
        ClassDistributionStats stats = StatsUtils::Summarise(used[k], (*tallies)[k].values, (*tallies)[k].counts);
        wxLogVerbose("Min %.3f, max %.3f, mean %.3f, var %.3f, stdDev %.3f", stats.min, stats.max, stats.mean,
                     stats.variance, stats.stddev);
        result.push_back(std::move(stats));
    }
    return result;
}
