// The class count of a real-sized panel on one core, in plain passes over the same pixels.

#include <benchmark/benchmark.h>

#include "BenchPanels.h"
#include "PassReference.h"

namespace
{
void BM_ClassCountPasses(benchmark::State& state)
{
    // The count runs on the calling thread only, so this is one core.
    Corvane engine = MakeBenchPanel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto classes = engine.GetClasses(Corvane::All);
    const double reference = bench::PlainPassSeconds(engine.image);
    bench::RunAgainstReference(state, reference, [&] { benchmark::DoNotOptimize(engine.Analyse(classes, false)); });
    state.counters["pixels/s"] =
        benchmark::Counter(double(state.range(0) * state.range(1)), benchmark::Counter::kIsIterationInvariantRate);
}
}  // namespace

BENCHMARK(BM_ClassCountPasses)->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();
