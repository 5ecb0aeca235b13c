#include <benchmark/benchmark.h>
#include <wx/stream.h>

#include "BenchPanels.h"
#include "FileHandlers/PetrelPointSetHandler.h"

namespace
{
// Counts the bytes written and keeps none, so the benchmark measures formatting, not memory.
class CountingStream : public wxOutputStream
{
public:
    size_t bytes = 0;

protected:
    size_t OnSysWrite(const void*, size_t size) override
    {
        bytes += size;
        return size;
    }
};

// One point line per pixel: the point set of a panel of a few megapixels.
void BM_PetrelPointSet(benchmark::State& state)
{
    Corvane engine = MakeBenchPanel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    engine.Analyse(false);
    for (auto _ : state)
    {
        CountingStream stream;
        benchmark::DoNotOptimize(PetrelPointSetHandler::Write(stream, engine, AxisPlane::XZ).code);
        state.counters["MB"] = static_cast<double>(stream.bytes) / 1e6;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_PetrelPointSet)->Args({1000, 1000})->Args({2000, 1500})->Unit(benchmark::kMillisecond);
}  // namespace
