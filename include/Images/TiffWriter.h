#pragma once

// The TIFF form of a panel, as the Export Panel command writes it: 8-bit RGB with its alpha as a
// fourth sample, uncompressed, in strips of about 8 KiB (the layout the toolkit's TIFF writer
// gave these files), written strip by strip so that a long export reports and can be stopped.

#include <vector>

#include <opencv2/core.hpp>

#include "ExportProgress.h"

namespace TiffWriter
{
enum class Result
{
    Written,
    Cancelled,  // progress said to stop: bytes is empty
    Failed,     // not an 8-bit picture of one, three or four channels, or libtiff refused it
};

// The TIFF bytes of the picture (grey, BGR or BGRA). progress, when given, is called after each
// strip with the rows written of the picture's rows.
Result Encode(const cv::Mat& image, std::vector<unsigned char>& bytes, const ExportProgress& progress = {});
}  // namespace TiffWriter
