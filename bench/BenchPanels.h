#pragma once

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <wx/colour.h>

#include "Corvane.h"

// The classes of the benchmark panels: 8 colours.
inline std::vector<std::shared_ptr<Class>> BenchClasses(std::vector<cv::Vec4b>* colours = nullptr)
{
    static const char* const kColours[8] = {"#E41A1C", "#377EB8", "#4DAF4A", "#984EA3",
                                            "#FF7F00", "#FFFF33", "#A65628", "#F781BF"};
    std::vector<std::shared_ptr<Class>> classes;
    for (int k = 0; k < 8; ++k)
    {
        const wxColour c(kColours[k]);
        if (colours)
            colours->emplace_back(c.Blue(), c.Green(), c.Red(), 255);
        classes.push_back(std::make_shared<Class>(true, kColours[k], wxString::Format("C%d", k), true));
    }
    return classes;
}

// A panel of 8 classes in irregular horizontal beds with lenses, like a classified outcrop.
inline Corvane MakeBenchPanel(int cols, int rows)
{
    cv::Mat img(rows, cols, CV_8UC4);
    cv::RNG rng(42);
    std::vector<cv::Vec4b> colours;
    std::vector<std::shared_ptr<Class>> classes = BenchClasses(&colours);
    for (int y = 0; y < rows; ++y)
    {
        auto* row = img.ptr<cv::Vec4b>(y);
        int x = 0;
        while (x < cols)
        {
            const int run = 1 + rng.uniform(0, 200);
            const cv::Vec4b colour = colours[(y / 37 + rng.uniform(0, 3)) % 8];
            for (int i = 0; i < run && x < cols; ++i, ++x)
                row[x] = colour;
        }
    }
    Corvane engine;
    engine.SetImage(img, 0.01, 1.0);
    engine.classes = classes;
    return engine;
}

// A panel of independent random pixels of the same 8 classes, like a classified photo that was
// not cleaned: rows of one-pixel runs and millions of tiny objects.
inline Corvane MakeSpeckledPanel(int cols, int rows)
{
    cv::Mat img(rows, cols, CV_8UC4);
    cv::RNG rng(43);
    std::vector<cv::Vec4b> colours;
    std::vector<std::shared_ptr<Class>> classes = BenchClasses(&colours);
    for (int y = 0; y < rows; ++y)
    {
        auto* row = img.ptr<cv::Vec4b>(y);
        for (int x = 0; x < cols; ++x)
            row[x] = colours[size_t(rng.uniform(0, 8))];
    }
    Corvane engine;
    engine.SetImage(img, 0.01, 1.0);
    engine.classes = classes;
    return engine;
}

// The panels every engine benchmark measures, side by side: a benchmark's third argument picks one.
enum BenchPanelKind
{
    kLayered = 0,
    kSpeckled = 1,
};

inline Corvane MakePanel(int kind, int cols, int rows)
{
    return kind == kSpeckled ? MakeSpeckledPanel(cols, rows) : MakeBenchPanel(cols, rows);
}

// The panel of a benchmark whose arguments are (columns, rows, kind).
inline Corvane MakePanel(const benchmark::State& state)
{
    return MakePanel(static_cast<int>(state.range(2)), static_cast<int>(state.range(0)),
                     static_cast<int>(state.range(1)));
}

// Both panels at one size, named in the benchmark's output ("speckled:0" layered, "speckled:1"
// speckled).
inline void BothPanels(benchmark::internal::Benchmark* b, int cols, int rows)
{
    b->ArgNames({"cols", "rows", "speckled"});
    b->Args({cols, rows, kLayered});
    b->Args({cols, rows, kSpeckled});
}
