#pragma once

// How a picture drawn smaller keeps its marks visible: a pixel that stands for a block of pixels
// is the block's mean, pulled half-way towards the pixel of the block that differs most from
// that mean, when that one stands out from it. A one-pixel object or a line one pixel wide thus
// still shows in a copy many times smaller, where a plain mean (or one pixel picked out of the
// block) would leave a trace too faint to see, or none. The page pictures' levels and the
// pan-and-zoom panels both draw by this rule.
//
// Pixels are BGRA bytes, either straight (colour and alpha apart) or premultiplied (colour
// already times alpha, as a Cairo surface holds them); means are taken in premultiplied colour,
// so that a transparent pixel adds no colour.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

namespace MarkedMeans
{
// How far a pixel must stand from its block's mean (in 8-bit steps of a premultiplied channel or
// of alpha) to count as a mark that the smaller copy keeps visible.
inline constexpr int kMarkDistance = 16;

// How far two pixels stand apart: the largest difference of their premultiplied channels and
// alpha, in 8-bit steps times 255.
template <bool premultiplied>
inline int Distance(const std::uint8_t* p, const std::uint8_t* q)
{
    int d = std::abs(p[3] - q[3]) * 255;
    for (int c = 0; c < 3; ++c)
        d = std::max(d, premultiplied ? std::abs(p[c] - q[c]) * 255 : std::abs(p[c] * p[3] - q[c] * q[3]));
    return d;
}

// Whether a block's most distant pixel stands out from its mean as a mark.
template <bool premultiplied>
inline bool StandsOut(const std::uint8_t* mark, const std::uint8_t* mean)
{
    return Distance<premultiplied>(mark, mean) > kMarkDistance * 255;
}

// The pixel shown for a block: its mean pulled half-way towards its mark (half the mean and
// half the mark, premultiplied), or the mean itself where the mark does not stand out.
template <bool premultiplied>
inline void Shown(const std::uint8_t* mean, const std::uint8_t* mark, std::uint8_t* out)
{
    if (!StandsOut<premultiplied>(mark, mean))
    {
        std::copy(mean, mean + 4, out);
        return;
    }
    const int a = mean[3] + mark[3];
    out[3] = static_cast<std::uint8_t>((a + 1) / 2);
    for (int c = 0; c < 3; ++c)
        if constexpr (premultiplied)
            out[c] = static_cast<std::uint8_t>((mean[c] + mark[c] + 1) / 2);
        else
            out[c] = static_cast<std::uint8_t>(a > 0 ? (mean[c] * mean[3] + mark[c] * mark[3] + a / 2) / a : 0);
}

// The sums of a block's pixels, for their mean in premultiplied colour. A block of one colour
// keeps it exactly.
template <bool premultiplied>
struct BlockSum
{
    std::int64_t alpha = 0;
    std::int64_t colour[3] = {0, 0, 0};
    std::int64_t count = 0;

    void Add(const std::uint8_t* p)
    {
        const int a = p[3];
        alpha += a;
        for (int c = 0; c < 3; ++c)
            colour[c] += premultiplied ? p[c] : p[c] * a;
        ++count;
    }
    void Mean(std::uint8_t* out) const
    {
        if (count == 0)
        {
            std::fill(out, out + 4, std::uint8_t(0));
            return;
        }
        out[3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
        for (int c = 0; c < 3; ++c)
            if constexpr (premultiplied)
                out[c] = static_cast<std::uint8_t>((colour[c] + count / 2) / count);
            else
                out[c] = static_cast<std::uint8_t>(alpha > 0 ? (colour[c] + alpha / 2) / alpha : 0);
    }
};

// The form of a picture's pixels: 8-bit grey, BGR or BGRA; for BGRA, whether the fourth bytes
// are premultiplied alpha, straight alpha, or no alpha at all (every pixel opaque).
enum class Alpha
{
    Straight,
    Premultiplied,
    None,
};

// A picture whose pixels the rule reads: 8 bits, one, three or four channels.
bool Readable(const cv::Mat& picture);

// The picture reduced by 2^shift on each axis (rounded up), each pixel drawn by the rule from
// its block: BGRA, premultiplied when the picture's alpha is, else straight (opaque pictures
// give alpha 255). Empty for a picture that is not readable or a shift below 1, and once stop
// (asked before each row of blocks, from any of the threads at work) says so.
cv::Mat Reduce(const cv::Mat& picture, Alpha alpha, int shift, const std::function<bool()>& stop = {});

// The picture's pixels the calling thread has reduced so far: what a view's drawing costs the
// thread it runs on.
std::uint64_t PixelsReducedOnThisThread();

// A smaller copy of a large picture, made ahead by whoever makes the picture, off the window's
// thread, so that a view of the picture scaled down draws from it without reading the picture
// whole: the picture reduced by the smallest power of two that leaves at most kCopyPixels.
inline constexpr std::int64_t kCopyPixels = std::int64_t(4) << 20;
struct Copy
{
    cv::Mat pixels;  // empty when the picture needs none (it has at most kCopyPixels)
    int shift = 0;
    Alpha alpha = Alpha::Straight;  // how the copy's pixels hold their alpha
    cv::Size source;                // the size of the picture it was made of
};
// The shift of a picture's copy: 0 for a picture of at most kCopyPixels.
int CopyShift(cv::Size size);
// The copy of a picture whose pixels hold alpha as said; an empty copy for a small picture, and
// once stop says so.
Copy MakeCopy(const cv::Mat& picture, Alpha alpha, const std::function<bool()>& stop = {});

// The pixels of a view drawn by the rule into view (8-bit BGRA of rows x columns, premultiplied
// when the picture's alpha is): pixel (x, y) shows the picture's block of columns
// [columnBegins[x], columnEnds[x]) and rows [rowBegins[y], rowEnds[y]), all bytes 0 for an
// empty block. Blocks are clamped to the picture.
void GatherBlocks(const cv::Mat& picture, Alpha alpha, const std::vector<int>& columnBegins,
                  const std::vector<int>& columnEnds, const std::vector<int>& rowBegins,
                  const std::vector<int>& rowEnds, cv::Mat& view);
}  // namespace MarkedMeans
