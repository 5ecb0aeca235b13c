#pragma once

// OpenCV's image codecs, loaded when the program first reads or writes an encoded picture.
// Debian's codec library brings some seventy libraries of its own (GDAL, GDCM, Poppler, HDF5 and
// what they need), whose loading and relocation cost every start about 0.3 s, twice with the
// huge-page restart, although a session may never decode a picture through OpenCV. Loading it on
// first use stands in for the delay-loaded libraries of the Windows linker.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace Platform
{
// cv::imdecode. An empty matrix, with an error record, when the codecs cannot be loaded; throws
// what the decoder throws.
cv::Mat DecodeImage(cv::InputArray bytes, int flags);
// The same into a matrix of the caller's: the decoder writes into its pixels when their size and
// type are those of the picture, and otherwise makes the matrix afresh through its allocator.
void DecodeImage(cv::InputArray bytes, int flags, cv::Mat* into);

// cv::imencode. False, with an error record, when the codecs cannot be loaded; throws what the
// encoder throws.
bool EncodeImage(const std::string& extension, cv::InputArray image, std::vector<unsigned char>& bytes,
                 const std::vector<int>& params = std::vector<int>());
}  // namespace Platform
