#pragma once

#include <opencv2/core.hpp>

// Small operations on panel images shared by the import road, dialogs and exports.
namespace ImageUtils
{
// A new four-channel image: a copy of a BGRA image, or BGR / grey converted with alpha 255.
// Throws std::runtime_error("Unsupported number of channels") for other channel counts.
cv::Mat ToBGRA(const cv::Mat& src);
}  // namespace ImageUtils
