#pragma once

// The reference the engine benchmarks are measured against: one plain pass over a panel's 32-bit
// pixels on one core, timed in the same run as the benchmark, so that shared and noisy machines
// still give comparable figures ("passes": the benchmark's time per iteration in plain passes).

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

namespace bench
{
using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest of several single-core passes that read every pixel as one 32-bit word and fold it
// into a sum, so the compiler cannot skip the reads.
inline double PlainPassSeconds(const cv::Mat& bgra, int repeats = 7)
{
    double best = 1e30;
    for (int r = 0; r < repeats; ++r)
    {
        const Clock::time_point start = Clock::now();
        std::uint64_t sum = 0;
        for (int y = 0; y < bgra.rows; ++y)
        {
            const auto* row = bgra.ptr<std::uint32_t>(y);
            for (int x = 0; x < bgra.cols; ++x)
                sum += row[x];
        }
        benchmark::DoNotOptimize(sum);
        best = std::min(best, SecondsSince(start));
    }
    return best;
}

// Times the body per iteration (wall clock) and reports it next to a reference: "ref_ms" the
// reference's time, "ratio" the body's time over it (in passes when the reference is a plain pass).
template <typename Body>
void RunAgainstReference(benchmark::State& state, double referenceSeconds, Body&& body)
{
    double total = 0;
    std::int64_t iterations = 0;
    for (auto _ : state)
    {
        const Clock::time_point start = Clock::now();
        body();
        total += SecondsSince(start);
        ++iterations;
    }
    const double perIteration = iterations ? total / double(iterations) : 0.0;
    state.counters["ref_ms"] = referenceSeconds * 1e3;
    state.counters["ratio"] = referenceSeconds > 0 ? perIteration / referenceSeconds : 0.0;
}
}  // namespace bench
