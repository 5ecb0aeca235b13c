#pragma once

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "Corvane.h"

// Small panels for tests, written row by row as lists of BGRA pixels.
inline cv::Mat MakeImage(int cols, int rows, std::initializer_list<cv::Vec4b> pixels)
{
    cv::Mat image(rows, cols, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    auto it = pixels.begin();
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols && it != pixels.end(); ++x, ++it)
            image.at<cv::Vec4b>(y, x) = *it;
    return image;
}

inline std::vector<std::shared_ptr<Class>> MakeClasses(std::initializer_list<Class> classes)
{
    std::vector<std::shared_ptr<Class>> result;
    for (const auto& cls : classes)
        result.push_back(std::make_shared<Class>(cls));
    return result;
}

// An engine of the image and the classes, at one unit a pixel, not yet analysed.
inline Corvane EngineOf(const cv::Mat& image, std::vector<std::shared_ptr<Class>> classes)
{
    Corvane engine;
    engine.SetImage(image, 1.0, 1.0);
    engine.classes = std::move(classes);
    return engine;
}

inline const cv::Vec4b kRed{0, 0, 255, 255};
inline const cv::Vec4b kGreen{0, 255, 0, 255};
inline const cv::Vec4b kBlue{255, 0, 0, 255};
