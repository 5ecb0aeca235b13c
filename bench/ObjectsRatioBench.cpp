// The objects with statistics of a real-sized panel on one core, layered and speckled
// (BenchPanels.h), against what OpenCV takes to label and trace the same classes, timed in the
// same run: for every class its mask (cv::inRange), its 8-connected components
// (cv::connectedComponents) and its contours in the engine's mode (cv::findContours, RETR_CCOMP,
// CHAIN_APPROX_SIMPLE), with every buffer allocated once before the timing. "ratio" is the
// engine's time over that reference ("ref_ms"), each the fastest of the runs; "stats_ratio" the
// same over the reference with cv::connectedComponentsWithStats in place of the labelling
// ("stats_ref_ms"). Memory, per pixel of the panel: "peak_bpp" what the process's resident memory
// rose by during the engine's first run (VmHWM, reset just before), "held_bpp" the bytes of the
// result the engine keeps (its vectors' capacities), "contours" the number of contours.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchPanels.h"
#include "OpenCv2WxUtils.h"
#include "PassReference.h"
#include "ProcessMemory.h"

namespace
{
// Labels and traces every class as OpenCV does, into buffers allocated by the caller.
struct OpenCvObjects
{
    cv::Mat mask, labels, stats, centroids;
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;

    explicit OpenCvObjects(const cv::Size& size) : mask(size, CV_8UC1), labels(size, CV_32SC1) {}

    double Seconds(const cv::Mat& bgra, const std::vector<cv::Vec4b>& colours, bool withStats)
    {
        const bench::Clock::time_point start = bench::Clock::now();
        for (const cv::Vec4b& c : colours)
        {
            const cv::Scalar value(c[0], c[1], c[2], c[3]);
            cv::inRange(bgra, value, value, mask);
            if (withStats)
                benchmark::DoNotOptimize(cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S));
            else
                benchmark::DoNotOptimize(cv::connectedComponents(mask, labels, 8, CV_32S));
            cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
            benchmark::DoNotOptimize(contours.data());
        }
        return bench::SecondsSince(start);
    }
};

// The bytes the engine's objects hold.
double HeldBytes(const std::vector<ContourSet>& sets)
{
    double bytes = double(sets.capacity() * sizeof(ContourSet));
    for (const ContourSet& set : sets)
        bytes += double(set.HeldBytes());
    return bytes;
}

void BM_ObjectsRatio(benchmark::State& state)
{
    Corvane engine = MakePanel(state);
    engine.Analyse(false);
    const std::vector<cv::Vec4b> colours = GetClassColours(engine.GetClasses(Corvane::All));
    const double pixels = double(engine.image.total());
    // One core for both: OpenCV's labelling would otherwise run in parallel; the engine's
    // objects run on the calling thread.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    double peakBytes = -1;
    {
        // The engine's first run alone, from a trimmed heap.
        malloc_trim(0);
        const long baseline = StatusKb("VmRSS");
        if (ResetPeak())
        {
            benchmark::DoNotOptimize(engine.CalcContourData({}));
            peakBytes = double(StatusKb("VmHWM") - baseline) * 1024.0;
        }
    }
    OpenCvObjects reference(engine.image.size());
    reference.Seconds(engine.image, colours, true);  // first touches of the buffers
    // The three alternate, so that a busy spell of the machine slows them alike; the fastest
    // run of each is compared.
    double fast = 1e30, lean = 1e30, withStats = 1e30;
    for (auto _ : state)
    {
        const bench::Clock::time_point start = bench::Clock::now();
        benchmark::DoNotOptimize(engine.CalcContourData({}));
        fast = std::min(fast, bench::SecondsSince(start));
        state.PauseTiming();
        lean = std::min(lean, reference.Seconds(engine.image, colours, false));
        withStats = std::min(withStats, reference.Seconds(engine.image, colours, true));
        state.ResumeTiming();
    }
    cv::setNumThreads(threads);
    state.counters["ref_ms"] = lean * 1e3;
    state.counters["ratio"] = fast / lean;
    state.counters["stats_ref_ms"] = withStats * 1e3;
    state.counters["stats_ratio"] = fast / withStats;
    state.counters["engine_ms"] = fast * 1e3;
    std::size_t objects = 0;
    for (const auto& set : engine.contours)
        objects += set.contours.size();
    state.counters["contours"] = double(objects);
    state.counters["peak_bpp"] = peakBytes / pixels;
    state.counters["held_bpp"] = HeldBytes(engine.contours) / pixels;
}
}  // namespace

BENCHMARK(BM_ObjectsRatio)
    ->Apply([](auto* b) { BothPanels(b, 4000, 3000); })
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
