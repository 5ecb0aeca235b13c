#include <algorithm>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "BenchPanels.h"
#include "ImageUtils.h"
#include "PassReference.h"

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

// A photo of an outcrop: a few broad beds whose colours drift across the picture, lit by a slow
// gradient, with sensor noise on every pixel, so nearly every pixel value occurs and the colours
// cluster only loosely.
cv::Mat MakePhotoImage(int cols, int rows)
{
    const cv::Vec3f beds[5] = {{70, 110, 150}, {120, 140, 165}, {60, 80, 95}, {150, 170, 190}, {90, 100, 120}};
    cv::Mat image(rows, cols, CV_8UC4);
    cv::RNG rng(1234);
    cv::Mat noise(1, cols * 3, CV_32F);
    for (int y = 0; y < rows; ++y)
    {
        rng.fill(noise, cv::RNG::NORMAL, 0.0, 6.0);
        const float* n = noise.ptr<float>();
        auto* row = image.ptr<cv::Vec4b>(y);
        for (int x = 0; x < cols; ++x)
        {
            // Wavy bed boundaries; the bed index and the light vary smoothly with position.
            const float u = float(x) / float(cols), v = float(y) / float(rows);
            const float depth = 5.0f * v + 0.35f * std::sin(9.0f * u + 4.0f * v) + 0.15f * std::sin(31.0f * u);
            const int bed = std::clamp(int(depth), 0, 4);
            const float light = 0.75f + 0.35f * u - 0.15f * v + 0.05f * std::sin(17.0f * v + 3.0f * u);
            for (int c = 0; c < 3; ++c)
            {
                const float drift = 18.0f * std::sin(2.0f * u + 1.7f * float(c) + 3.0f * v);
                row[x][c] = cv::saturate_cast<uchar>((beds[bed][c] + drift) * light + n[3 * x + c]);
            }
            row[x][3] = 255;
        }
    }
    return image;
}

// Auto-mode quantisation of a 20-megapixel photo, in plain single-core passes over its pixels
// (k-means and the nearest-centre pass use OpenCV's threads).
void BM_QuantisePasses(benchmark::State& state)
{
    const cv::Mat image = MakePhotoImage(int(state.range(0)), int(state.range(1)));
    KMeansSettings settings;  // the dialog's defaults: the elbow rule up to 10 classes, 3 attempts
    settings.classesToFind = 10;
    settings.attempts = 3;
    settings.autoOptimise = true;
    const double reference = bench::PlainPassSeconds(image);
    std::size_t found = 0;
    bench::RunAgainstReference(state, reference, [&] {
        // Every call seeds k-means as the first call of a thread does, so each does the same work.
        cv::theRNG() = cv::RNG();
        cv::Mat dst;
        QuantiseResult result;
        benchmark::DoNotOptimize(ImageUtils::QuantiseColours(image, dst, settings, result));
        found = result.colours.size();
    });
    state.counters["classes"] = double(found);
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

// The import's cleaning of objects below 10 pixels, every class one after the other, as the colour
// dialog does by default: on a speckled panel nearly every pixel is such an object.
void BM_CleanSmallObjects(benchmark::State& state)
{
    const cv::Mat panel = MakePanel(state).image;
    std::vector<cv::Vec4b> colours;
    BenchClasses(&colours);
    int cleaned = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        cv::Mat image = panel.clone();
        state.ResumeTiming();
        cleaned = ImageUtils::CleanSmallObjects(image, colours, 10, CleanMethod::BoundingBox);
    }
    state.counters["cleaned"] = double(cleaned);
}
}  // namespace

// Columns, rows, auto optimise (0 fixed count of 10, 1 elbow rule up to 10).
BENCHMARK(BM_QuantiseColours)
    ->ArgNames({"cols", "rows", "auto"})
    ->Args({4000, 3000, 0})
    ->Args({4000, 3000, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_QuantisePasses)->ArgNames({"cols", "rows"})->Args({5000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CleanSmallObjects)
    ->Apply([](benchmark::internal::Benchmark* b) { BothPanels(b, 5000, 4000); })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
