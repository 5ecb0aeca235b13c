// The transition counts of every direction on one core, in plain passes over the same pixels
// (bench::PlainPassSeconds):
// - BM_TransitionsPasses: the 8-class panels of BenchPanels.h, layered and speckled, as analysed.
// - BM_TransitionsShortRunsPasses: the same classes in runs of 1 to 4 pixels, where most row
//   pairs are counted pixel by pixel instead of by merging runs.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <wx/colour.h>

#include "BenchPanels.h"
#include "PassReference.h"

namespace
{
// The transition counts run on the calling thread; OpenCV's own pool is held at one thread too
// while the benchmark runs, so that nothing in the engine can spread to other cores.
class OneThread
{
public:
    OneThread() : previous_(cv::getNumThreads())
    {
        cv::setNumThreads(1);
    }
    ~OneThread()
    {
        cv::setNumThreads(previous_);
    }
    OneThread(const OneThread&) = delete;
    OneThread& operator=(const OneThread&) = delete;

private:
    int previous_;
};

Corvane AnalysedPanel(const benchmark::State& state)
{
    Corvane engine = MakePanel(state);
    engine.Analyse(false);
    return engine;
}

// Rewrites the panel's pixels in runs of 1 to 4 pixels of its class colours.
void ShortenRuns(Corvane& engine)
{
    std::vector<cv::Vec4b> colours;
    for (const auto& cls : engine.classes)
    {
        const wxColour c(cls->Colour);
        colours.emplace_back(c.Blue(), c.Green(), c.Red(), 255);
    }
    cv::RNG rng(7);
    for (int y = 0; y < engine.image.rows; ++y)
    {
        auto* row = engine.image.ptr<cv::Vec4b>(y);
        int x = 0;
        while (x < engine.image.cols)
        {
            const int run = 1 + rng.uniform(0, 4);
            const cv::Vec4b colour = colours[size_t(rng.uniform(0, int(colours.size())))];
            for (int i = 0; i < run && x < engine.image.cols; ++i, ++x)
                row[x] = colour;
        }
    }
}

void RunTransitions(benchmark::State& state, Corvane& engine)
{
    const OneThread oneThread;
    const double reference = bench::PlainPassSeconds(engine.image, 21);
    bench::RunAgainstReference(state, reference,
                               [&] { benchmark::DoNotOptimize(engine.CalcTransitionStats(Direction::All, false)); });
    state.counters["pixels/s"] =
        benchmark::Counter(double(state.range(0) * state.range(1)), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TransitionsPasses(benchmark::State& state)
{
    Corvane engine = AnalysedPanel(state);
    RunTransitions(state, engine);
}

void BM_TransitionsShortRunsPasses(benchmark::State& state)
{
    Corvane engine = MakeBenchPanel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ShortenRuns(engine);
    engine.Analyse(false);
    RunTransitions(state, engine);
}
}  // namespace

BENCHMARK(BM_TransitionsPasses)
    ->Apply([](auto* b) { BothPanels(b, 4000, 3000); })
    ->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransitionsShortRunsPasses)->Args({4000, 3000})->UseRealTime()->Unit(benchmark::kMillisecond);
