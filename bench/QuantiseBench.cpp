#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "ImageUtils.h"

namespace
{
// An imported panel: eight colours in irregular beds, with compression noise on a tenth of the
// pixels and anti-aliased edges, so the image holds many more colours than classes.
cv::Mat MakeImportedImage(int cols, int rows)
{
    const cv::Vec4b colours[8] = {{28, 26, 228, 255}, {184, 126, 55, 255}, {74, 175, 77, 255},
                                  {163, 78, 152, 255}, {0, 127, 255, 255}, {51, 255, 255, 255},
                                  {40, 86, 166, 255},  {191, 129, 247, 255}};
    cv::Mat image(rows, cols, CV_8UC4);
    cv::RNG rng(42);
    for (int y = 0; y < rows; ++y)
    {
        auto* row = image.ptr<cv::Vec4b>(y);
        int x = 0;
        cv::Vec4b previous = colours[0];
        while (x < cols)
        {
            const int run = 1 + rng.uniform(0, 200);
            const cv::Vec4b colour = colours[(y / 37 + rng.uniform(0, 3)) % 8];
            for (int i = 0; i < run && x < cols; ++i, ++x)
            {
                cv::Vec4b pixel = colour;
                if (i == 0)  // an edge pixel between two beds
                    for (int c = 0; c < 3; ++c)
                        pixel[c] = uchar((int(colour[c]) + previous[c]) / 2);
                else if (rng.uniform(0, 10) == 0)
                    for (int c = 0; c < 3; ++c)
                        pixel[c] = cv::saturate_cast<uchar>(int(colour[c]) + rng.uniform(-6, 7));
                row[x] = pixel;
            }
            previous = colour;
        }
    }
    return image;
}

void BM_QuantiseColours(benchmark::State& state)
{
    const cv::Mat image = MakeImportedImage(int(state.range(0)), int(state.range(1)));
    KMeansSettings settings;
    settings.classesToFind = 10;
    settings.attempts = 3;
    settings.autoOptimise = state.range(2) != 0;
    std::size_t found = 0;
    for (auto _ : state)
    {
        cv::Mat dst;
        QuantiseResult result;
        benchmark::DoNotOptimize(ImageUtils::QuantiseColours(image, dst, settings, result));
        found = result.colours.size();
    }
    state.counters["colours"] = double(found);
    state.counters["pixels/s"] =
        benchmark::Counter(double(state.range(0) * state.range(1)), benchmark::Counter::kIsIterationInvariantRate);
}
}  // namespace

// Columns, rows, auto optimise (0 fixed count of 10, 1 elbow rule up to 10).
BENCHMARK(BM_QuantiseColours)
    ->ArgNames({"cols", "rows", "auto"})
    ->Args({4000, 3000, 0})
    ->Args({4000, 3000, 1})
    ->Unit(benchmark::kMillisecond);
