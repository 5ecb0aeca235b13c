// The class count of a real-sized panel on one core, layered and speckled (BenchPanels.h), against
// two references timed in the same run: "ratio" in plain passes over the same pixels
// (bench::PlainPassSeconds), and "vs_direct" over the direct count ("direct_ms"), one pixel at a
// time with a linear search of the class colours and a column and a row tally per pixel.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchPanels.h"
#include "OpenCv2WxUtils.h"
#include "PassReference.h"

namespace
{
// The fastest of several direct counts of a BGRA panel.
double DirectCountSeconds(const cv::Mat& bgra, const std::vector<std::uint32_t>& packed, int repeats = 3)
{
    const int n = static_cast<int>(packed.size());
    const size_t cols = size_t(bgra.cols), rows = size_t(bgra.rows);
    std::vector<int> colCounts((size_t(n) + 1) * cols), rowCounts((size_t(n) + 1) * rows);
    double best = 1e30;
    for (int r = 0; r < repeats; ++r)
    {
        std::fill(colCounts.begin(), colCounts.end(), 0);
        std::fill(rowCounts.begin(), rowCounts.end(), 0);
        const bench::Clock::time_point start = bench::Clock::now();
        for (size_t y = 0; y < rows; ++y)
        {
            const auto* row = bgra.ptr<std::uint32_t>(int(y));
            for (size_t x = 0; x < cols; ++x)
            {
                const std::uint32_t pixel = row[x];
                int k = 0;
                while (k < n && packed[size_t(k)] != pixel)
                    ++k;
                ++colCounts[size_t(k) * cols + x];
                ++rowCounts[size_t(k) * rows + y];
            }
        }
        benchmark::DoNotOptimize(colCounts.data());
        benchmark::DoNotOptimize(rowCounts.data());
        best = std::min(best, bench::SecondsSince(start));
    }
    return best;
}

void BM_ClassCountPasses(benchmark::State& state)
{
    // The count runs on the calling thread only, so this is one core.
    Corvane engine = MakePanel(state);
    const auto classes = engine.GetClasses(Corvane::All);
    std::vector<std::uint32_t> packed;
    for (const cv::Vec4b& colour : GetClassColours(classes))
        packed.push_back(PackBGRA(colour));
    const double reference = bench::PlainPassSeconds(engine.image);
    const double direct = DirectCountSeconds(engine.image, packed);
    bench::RunAgainstReference(state, reference, [&] { benchmark::DoNotOptimize(engine.Analyse(classes, false)); });
    state.counters["direct_ms"] = direct * 1e3;
    state.counters["vs_direct"] = state.counters["ratio"] * reference / direct;
    state.counters["pixels/s"] =
        benchmark::Counter(double(state.range(0) * state.range(1)), benchmark::Counter::kIsIterationInvariantRate);
}
}  // namespace

BENCHMARK(BM_ClassCountPasses)->Apply([](auto* b) { BothPanels(b, 4000, 3000); })->Unit(benchmark::kMillisecond)->UseRealTime();
