#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/colour.h>

#include "Corvane.h"

// A panel of 8 classes in irregular horizontal beds with lenses, like a classified outcrop.
inline Corvane MakeBenchPanel(int cols, int rows)
{
    static const char* const kColours[8] = {"#E41A1C", "#377EB8", "#4DAF4A", "#984EA3",
                                            "#FF7F00", "#FFFF33", "#A65628", "#F781BF"};
    cv::Mat img(rows, cols, CV_8UC4);
    cv::RNG rng(42);
    std::vector<cv::Vec4b> colours;
    std::vector<std::shared_ptr<Class>> classes;
    for (int k = 0; k < 8; ++k)
    {
        const wxColour c(kColours[k]);
        colours.emplace_back(c.Blue(), c.Green(), c.Red(), 255);
        classes.push_back(std::make_shared<Class>(true, kColours[k], wxString::Format("C%d", k), true));
    }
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
