#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/string.h>

#include "Class.h"

// Random classified panels for checking the fast analyses against their direct definitions.
inline const std::vector<cv::Vec4b>& RandomPalette()
{
    static const std::vector<cv::Vec4b> palette{{0, 0, 255, 255}, {0, 255, 0, 255},  {255, 0, 0, 255},
                                                {0, 255, 255, 255}, {255, 0, 255, 255}, {40, 40, 40, 255},
                                                {7, 7, 7, 255}};
    return palette;
}

// The class of a palette entry, as "#RRGGBB".
inline Class PaletteClass(size_t index, bool use = true)
{
    const cv::Vec4b& c = RandomPalette()[index];
    return Class(true, wxString::Format("#%02X%02X%02X", c[2], c[1], c[0]), wxString::Format("K%zu", index), use);
}

// A panel of the first nColours palette colours in runs of random length (1 to maxRun) along the
// rows, so that objects with holes and touching borders occur.
inline cv::Mat RandomPanel(int cols, int rows, int nColours, int maxRun, std::uint64_t seed)
{
    cv::RNG rng(seed);
    cv::Mat img(rows, cols, CV_8UC4);
    for (int y = 0; y < rows; ++y)
    {
        int x = 0;
        while (x < cols)
        {
            const int run = 1 + rng.uniform(0, maxRun);
            const cv::Vec4b colour = RandomPalette()[rng.uniform(0, nColours)];
            for (int i = 0; i < run && x < cols; ++i, ++x)
                img.at<cv::Vec4b>(y, x) = colour;
        }
    }
    return img;
}

// A speckled panel: independent random pixels of the first nColours palette colours, every row in
// one-pixel runs, with many tiny objects touching at corners (a classified photo never cleaned).
inline cv::Mat SpeckledPanel(int cols, int rows, int nColours, std::uint64_t seed)
{
    return RandomPanel(cols, rows, nColours, 1, seed);
}

// Sizes that catch edge handling: one pixel, one row, one column, odd and word-straddling sizes.
inline const std::vector<cv::Size>& AwkwardSizes()
{
    static const std::vector<cv::Size> sizes{{1, 1}, {1, 9}, {13, 1}, {2, 2}, {7, 5}, {31, 17}, {65, 3}, {3, 70}, {67, 66}};
    return sizes;
}
