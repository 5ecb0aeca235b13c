#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "Class.h"

// The measures of one contour, in pixels or in distance units.
struct ContourStats
{
    double Perimeter = 0.0;
    double Area = 0.0;
    float XBB = 0.0f;
    float YBB = 0.0f;
    float WidthBB = 0.0f;
    float HeightBB = 0.0f;
    cv::RotatedRect minAreaRect{cv::Point2f(0.0f, 0.0f), cv::Size2f(0.0f, 0.0f), 0.0f};
    float CentroidX = 0.0f;
    float CentroidY = 0.0f;
    double Circularity = 0.0;
    cv::RotatedRect ellipse{cv::Point2f(0.0f, 0.0f), cv::Size2f(0.0f, 0.0f), 0.0f};
    double Feret = 0.0;
};

// The objects of one class: outer boundaries and their holes, with per-contour statistics.
struct ContourSet
{
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    std::vector<ContourStats> stats;
};

struct ContourAggregateStats
{
    double minWidth = 0.0, maxWidth = 0.0, meanWidth = 0.0, medianWidth = 0.0;
    double minHeight = 0.0, maxHeight = 0.0, meanHeight = 0.0, medianHeight = 0.0;
    double minArea = 0.0, maxArea = 0.0, meanArea = 0.0, medianArea = 0.0;
    double meanPerimeter = 0.0, medianPerimeter = 0.0;
    double meanCircularity = 0.0, medianCircularity = 0.0;
};

// One class's objects as the engine holds them: the set is the engine's own, not a copy (the
// contours of a large panel run to millions of points), so an entry lives no longer than the
// engine's results.
struct ClassContours
{
    Class cls;
    const ContourSet& contours;
};
