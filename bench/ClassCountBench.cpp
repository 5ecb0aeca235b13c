#include <benchmark/benchmark.h>

#include "BenchPanels.h"

namespace
{
void BM_ClassCount(benchmark::State& state)
{
    Corvane engine = MakeBenchPanel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto classes = engine.GetClasses(Corvane::All);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.Analyse(classes, false));
    state.counters["pixels/s"] =
        benchmark::Counter(double(state.range(0) * state.range(1)), benchmark::Counter::kIsIterationInvariantRate);
}
}  // namespace

BENCHMARK(BM_ClassCount)->Args({2000, 1000})->Args({8000, 4000})->Unit(benchmark::kMillisecond);
