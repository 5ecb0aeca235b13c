#pragma once

// An undo step's copy of the colour dialog's class image, kept compactly: a class image holds a
// colour per class and the background, so each pixel is kept as its colour's place in the list of
// the image's colours, a byte where the pixel takes four (49 MB for a 49-megapixel panel, not
// 196). An image of more than 256 colours is kept whole. Restore gives back the very pixels.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

class ClassImageSnapshot
{
public:
    // The snapshot of an 8-bit BGRA image; an empty one once stop is set (looked at before every
    // band of rows). What a band throws, on any thread, is thrown here.
    static ClassImageSnapshot Make(const cv::Mat& image, const std::atomic<bool>* stop = nullptr);

    // A new image of the pixels kept; empty for an empty snapshot and once stop is set.
    cv::Mat Restore(const std::atomic<bool>* stop = nullptr) const;

    bool Empty() const { return indices.empty() && whole.empty(); }
    // The bytes it holds.
    std::size_t Bytes() const;

private:
    cv::Mat indices;                   // CV_8U: each pixel's place in palette
    std::vector<std::uint32_t> palette;  // packed BGRA
    cv::Mat whole;                     // the image itself when it has more colours than a byte tells
};
