#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "Variogram.h"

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

// The 0/1 indicator of one class, packed 64 pixels to a word twice: row by row and column by
// column, each line padded with zero bits (rows with one spare zero word), so that the pairs of
// pixels at a lag are counted with XOR and population counts.
struct PackedIndicator
{
    int cols = 0;
    int rows = 0;
    size_t rowStride = 0;  // words per packed row
    size_t colStride = 0;  // words per packed column
    std::vector<std::uint64_t> byRow;
    std::vector<std::uint64_t> byCol;
    std::int64_t ones = 0;  // pixels of the class
};

// The indicator of the pixels of an eight-bit BGRA image equal to the colour in all four bytes.
PackedIndicator MakePackedIndicator(const cv::Mat& image, const cv::Vec4b& colour);

// The semivariance of the indicator at lag h in the three directions with their pair counts.
LagEntry ComputeSemivariogramLags(const PackedIndicator& indicator, int h);

// One indicator semivariogram per colour, in colour order, over the lags 1, 1 + lagStep, ...
// below the image's larger dimension; the lags of a class are shared out over an OpenMP team of
// params.numThreads (0: the OpenMP default). progress is called after each class with the
// number of classes done, and returning false cancels. Returns 0 for invalid input, 1 when
// cancelled (results cleared), 2 when done.
int ComputeSemivariogram(const cv::Mat& image, const std::vector<cv::Vec4b>& colours, const VariogramParams& params,
                         std::vector<VariogramResult>& results, const std::function<bool(int)>& progress);
}  // namespace ImageUtils
