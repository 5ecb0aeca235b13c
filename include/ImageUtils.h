#pragma once

#include <opencv2/core.hpp>

// How small objects are repainted: from the colours of their grown bounding box, or of the ring
// of 4-neighbours around them.
enum class CleanMethod
{
    BoundingBox = 0,
    Boundary = 1,
};

// Small operations on panel images shared by the import road, dialogs and exports.
namespace ImageUtils
{
// A new four-channel image: a copy of a BGRA image, or BGR / grey converted with alpha 255.
// Throws std::runtime_error("Unsupported number of channels") for other channel counts.
cv::Mat ToBGRA(const cv::Mat& src);
}  // namespace ImageUtils
