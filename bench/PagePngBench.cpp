/*
 * Times the in-memory encoding of a large class picture to PNG, by PagePng and by OpenCV's
 * encoder. Both benchmarks build their picture before the timed loop, so the panel and its
 * filtering stay out of the figures. Each reports its last output's size beside its pixel rate.
 */
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include "BenchPanels.h"
#include "Images/PagePng.h"

namespace
{
// A page picture of a classified panel: its class image with the unused classes translucent.
cv::Mat PagePicture(int cols, int rows, int kind = 0)
{
    Corvane engine = MakePanel(kind, cols, rows);
    // Must come before the filtering, which picks classes by their use; the panel needs at least
    // two classes.
    engine.classes[1]->Use = false;
    return engine.GetFilteredClassImage(Corvane::NotUsed, 128);
}

void BM_PagePngEncode(benchmark::State& state)
{
    const cv::Mat picture = PagePicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                        static_cast<int>(state.range(2)));
    size_t bytes = 0;
    for (auto _ : state)
    {
        const std::vector<unsigned char> png = PagePng::Encode(picture);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    // Items are pixels: 5000 x 4000 gives 20 million per iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
// The last argument: 0 layered, 1 speckled (bench/BenchPanels.h).
BENCHMARK(BM_PagePngEncode)->Args({5000, 4000, 0})->Args({5000, 4000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// The image library's PNG writer at compression level 0, as a reference.
void BM_PagePngReferenceLevel0(benchmark::State& state)
{
    // Without a third argument the kind stays 0, so this compares with the layered case above.
    const cv::Mat picture = PagePicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    size_t bytes = 0;
    for (auto _ : state)
    {
        std::vector<unsigned char> png;
        cv::imencode(".png", picture, png, {cv::IMWRITE_PNG_COMPRESSION, 0});
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_PagePngReferenceLevel0)->Args({5000, 4000})->Unit(benchmark::kMillisecond);
}  // namespace
