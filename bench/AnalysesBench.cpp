#include <chrono>

#include <benchmark/benchmark.h>

#include "BenchPanels.h"
#include "ImageUtils.h"
#include "OpenCv2WxUtils.h"
#include "support/SemivariogramReference.h"

namespace
{
constexpr int kThreads = 2;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

Corvane AnalysedPanel(const benchmark::State& state)
{
    Corvane engine = MakeBenchPanel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    engine.Analyse(false);
    return engine;
}

// The fast and the direct semivariogram of the same panel, each timed once per iteration; the
// counters give both times and how many times faster the fast form is.
void BM_SemivariogramFastVsDirect(benchmark::State& state)
{
    const Corvane engine = AnalysedPanel(state);
    const auto colours = GetClassColours(engine.GetClasses(Corvane::All));
    const VariogramParams params{kThreads, 1};
    double fast = 0.0, direct = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        std::vector<VariogramResult> results;
        benchmark::DoNotOptimize(ImageUtils::ComputeSemivariogram(engine.image, colours, params, results, {}));
        fast += Seconds(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(DirectSemivariograms(engine.image, colours, params));
        direct += Seconds(start);
    }
    state.counters["fast_s"] = fast / double(state.iterations());
    state.counters["direct_s"] = direct / double(state.iterations());
    state.counters["ratio"] = fast > 0.0 ? direct / fast : 0.0;
}

void BM_Semivariogram(benchmark::State& state)
{
    const Corvane engine = AnalysedPanel(state);
    const auto colours = GetClassColours(engine.GetClasses(Corvane::All));
    for (auto _ : state)
    {
        std::vector<VariogramResult> results;
        benchmark::DoNotOptimize(ImageUtils::ComputeSemivariogram(engine.image, colours, {kThreads, 1}, results, {}));
    }
}

void BM_Transitions(benchmark::State& state)
{
    Corvane engine = AnalysedPanel(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.CalcTransitionStats(Direction::All, false));
}

void BM_Objects(benchmark::State& state)
{
    Corvane engine = AnalysedPanel(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.CalcContourData({}));
    std::size_t objects = 0;
    for (const auto& set : engine.contours)
        objects += set.contours.size();
    state.counters["contours"] = double(objects);
}

void BM_DistributionStats(benchmark::State& state)
{
    const Corvane engine = AnalysedPanel(state);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(engine.GetDistributionStats());
        benchmark::DoNotOptimize(engine.GetProportionHistograms(5));
    }
}
}  // namespace

BENCHMARK(BM_SemivariogramFastVsDirect)->Args({1000, 500})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Semivariogram)
    ->Args({2000, 1000})
    ->Args({4000, 3000})
    ->Args({8000, 4000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transitions)->Args({2000, 1000})->Args({4000, 3000})->Args({8000, 4000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Objects)->Args({2000, 1000})->Args({4000, 3000})->Args({8000, 4000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistributionStats)->Args({2000, 1000})->Args({8000, 4000})->Unit(benchmark::kMillisecond);
