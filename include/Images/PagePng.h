#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ExportProgress.h"

// PNG encoding for the pictures that the result pages show. Page pictures are remade on every
// panel change, so they must be quick to write and small to hand over: a classified panel has
// few distinct colours, so it is written as an indexed picture (one byte a pixel, with the
// palette's transparency), and any other picture as 8-bit RGBA; both without filtering and with
// zlib's fastest level. Lossless: decoding gives back the same BGRA pixels.
namespace PagePng
{
// The PNG bytes of an 8-bit picture of one, three or four channels (grey, BGR, BGRA); empty for
// an empty matrix or any other type, and once stop (asked every few dozen rows, on the calling
// thread) has said to give up.
std::vector<unsigned char> Encode(const cv::Mat& image, const std::function<bool()>& stop = {});
// The same bytes, telling progress (on the calling thread, every few dozen rows) how many of the
// picture's rows are compressed, and a last time with them all; empty once it answered false.
std::vector<unsigned char> EncodeReporting(const cv::Mat& image, const ExportProgress& progress);

// An 8-bit picture of one, three or four channels as BGRA (a four-channel one as it is, not
// copied); an empty matrix for an empty one or any other type.
cv::Mat AsBGRA(const cv::Mat& image);

// PNG bytes as a data address ("data:image/png;base64,..."), as UTF-8; empty for no bytes.
std::string DataUrl(const std::vector<unsigned char>& png);
}  // namespace PagePng
