#pragma once

// The WebP form of a panel, as the Export Panel command writes it: lossless, with the settings of
// the image library's lossless writer (libwebp's default lossless encoding), reporting as it goes
// so that a long export can be cancelled.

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

// The WebP bytes of the picture (grey, BGR or BGRA). progress, when given, is called with the
// percent libwebp has reported, out of 100, as it reports and every 50 ms between: libwebp runs on
// a thread of its own, since some of its lossless steps report nothing for seconds, and a cancel
// returns at once, leaving that thread to end (and free its copy of the picture) at libwebp's
// next report.
Result Encode(const cv::Mat& image, std::vector<unsigned char>& bytes, const ExportProgress& progress = {});

// The encodings a cancel left to end that have not ended yet.
int AbandonedEncodingsRunning();
}  // namespace WebPWriter
