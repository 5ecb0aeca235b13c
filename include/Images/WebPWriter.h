#pragma once

// The WebP form of a panel, as the Export Panel command writes it: lossless, with the settings of
// the image library's lossless writer (libwebp's default lossless encoding), through libwebp's
// progress hook so that a long export reports and can be stopped.

#include <vector>

#include <opencv2/core.hpp>

#include "ExportProgress.h"

namespace WebPWriter
{
enum class Result
{
    Written,
    Cancelled,  // progress said to stop: bytes is empty
    Failed,     // not an 8-bit picture of one, three or four channels, too large, or libwebp refused it
};

// The WebP bytes of the picture (grey, BGR or BGRA). progress, when given, is called as libwebp
// reports with the percent encoded, out of 100.
Result Encode(const cv::Mat& image, std::vector<unsigned char>& bytes, const ExportProgress& progress = {});
}  // namespace WebPWriter
