// The semivariogram against references timed in the same run, so that the figures stay
// comparable on shared, noisy machines:
// - BM_SemivariogramPasses: every lag and direction of the 8-class panels of BenchPanels.h,
//   layered and speckled, on 2 threads, "ratio" in plain single-core passes over the panel's
//   pixels (bench::PlainPassSeconds).
// - BM_SemivariogramVsDirect: the same on smaller panels against the direct definition of the
//   tests; here "ratio" is the direct time over the fast time, the speed-up.
// - BM_SemivariogramThin: panels a million pixels long and one pixel across (a million lags),
//   "ratio" in plain single-core passes over the panel's pixels as above.
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchPanels.h"
#include "ImageUtils.h"
#include "OpenCv2WxUtils.h"
#include "PassReference.h"
#include "support/SemivariogramReference.h"

namespace
{
constexpr int kThreads = 2;

struct SemivariogramInput
{
    cv::Mat image;
    std::vector<cv::Vec4b> colours;
};

SemivariogramInput BenchInput(const benchmark::State& state)
{
    Corvane engine = MakePanel(state);
    engine.Analyse(false);
    return {engine.image, GetClassColours(engine.GetClasses(Corvane::All))};
}

void RunFast(const SemivariogramInput& input)
{
    std::vector<VariogramResult> results;
    benchmark::DoNotOptimize(
        ImageUtils::ComputeSemivariogram(input.image, input.colours, {kThreads, 1}, results, {}));
    benchmark::DoNotOptimize(results.data());
}

void BM_SemivariogramPasses(benchmark::State& state)
{
    const SemivariogramInput input = BenchInput(state);
    // The fastest of many passes: on a shared machine a few of them run undisturbed.
    const double pass = bench::PlainPassSeconds(input.image, 21);
    bench::RunAgainstReference(state, pass, [&] { RunFast(input); });
}

void BM_SemivariogramVsDirect(benchmark::State& state)
{
    const SemivariogramInput input = BenchInput(state);
    const bench::Clock::time_point start = bench::Clock::now();
    benchmark::DoNotOptimize(DirectSemivariograms(input.image, input.colours, {kThreads, 1}));
    const double direct = bench::SecondsSince(start);
    bench::RunAgainstReference(state, direct, [&] { RunFast(input); });
    // RunAgainstReference gives fast over direct; the figure wanted is the speed-up.
    const double fastOverDirect = state.counters["ratio"];
    state.counters["fast_ms"] = fastOverDirect * direct * 1e3;
    state.counters["ratio"] = fastOverDirect > 0 ? 1.0 / fastOverDirect : 0.0;
}
}  // namespace

BENCHMARK(BM_SemivariogramPasses)
    ->Apply([](auto* b) { BothPanels(b, 4000, 3000); })
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemivariogramPasses)
    ->Name("BM_SemivariogramThin")
    ->ArgNames({"cols", "rows", "speckled"})
    ->Args({1048576, 1, 0})
    ->Args({1, 1048576, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemivariogramVsDirect)
    ->Apply([](auto* b) { BothPanels(b, 1000, 500); })
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
