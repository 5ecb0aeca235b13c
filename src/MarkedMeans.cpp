#include "MarkedMeans.h"

#include <atomic>

#include <opencv2/core/utility.hpp>

#include "ParallelFailure.h"

namespace MarkedMeans
{
namespace
{
// A picture's pixel as four BGRA bytes: grey and BGR are opaque, as is BGRA without alpha.
template <int channels, Alpha alpha>
inline void Read(const std::uint8_t* row, int x, std::uint8_t* out)
{
    const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * channels;
    if constexpr (channels == 1)
        out[0] = out[1] = out[2] = p[0];
    else
        out[0] = p[0], out[1] = p[1], out[2] = p[2];
    out[3] = channels == 4 && alpha != Alpha::None ? p[channels - 1] : 255;
}

// The mean of the block [x0, x1) x [y0, y1) of the picture, into out.
template <int channels, Alpha alpha>
void BlockMean(const cv::Mat& picture, int x0, int x1, int y0, int y1, std::uint8_t* out)
{
    BlockSum<alpha == Alpha::Premultiplied> sum;
    std::uint8_t pixel[4];
    for (int y = y0; y < y1; ++y)
    {
        const std::uint8_t* row = picture.ptr<std::uint8_t>(y);
        for (int x = x0; x < x1; ++x)
        {
            Read<channels, alpha>(row, x, pixel);
            sum.Add(pixel);
        }
    }
    sum.Mean(out);
}

// The pixel shown for the block [x0, x1) x [y0, y1) of the picture, into out: its mean pulled
// towards its pixel that differs most from context, the mean of the block's surroundings. Told
// from the surroundings, not from the block's own mean, the mark of a block half line and half
// ground is the line, which the block's own mean cannot tell from the ground.
// The block's mean is given (null: taken here).
template <int channels, Alpha alpha>
void ShowBlock(const cv::Mat& picture, int x0, int x1, int y0, int y1, const std::uint8_t* context,
               const std::uint8_t* givenMean, std::uint8_t* out)
{
    constexpr bool premultiplied = alpha == Alpha::Premultiplied;
    if (x1 <= x0 || y1 <= y0)
    {
        std::fill(out, out + 4, std::uint8_t(0));
        return;
    }
    if (x1 - x0 == 1 && y1 - y0 == 1)
    {
        Read<channels, alpha>(picture.ptr<std::uint8_t>(y0), x0, out);
        return;
    }
    std::uint8_t mean[4];
    if (givenMean)
        std::copy(givenMean, givenMean + 4, mean);
    else
        BlockMean<channels, alpha>(picture, x0, x1, y0, y1, mean);
    std::uint8_t pixel[4];
    std::uint8_t mark[4] = {mean[0], mean[1], mean[2], mean[3]};
    int farthest = -1;
    for (int y = y0; y < y1; ++y)
    {
        const std::uint8_t* row = picture.ptr<std::uint8_t>(y);
        for (int x = x0; x < x1; ++x)
        {
            Read<channels, alpha>(row, x, pixel);
            const int d = Distance<premultiplied>(pixel, context);
            if (d > farthest)
            {
                farthest = d;
                std::copy(pixel, pixel + 4, mark);
            }
        }
    }
    Shown<premultiplied>(mean, mark, out);
}

// The reduction and the view of a picture of these channels and alpha.
template <int channels, Alpha alpha>
struct Drawer
{
    static cv::Mat Reduce(const cv::Mat& picture, int shift, const std::function<bool()>& stop);
    static void Gather(const cv::Mat& picture, const std::vector<int>& columnBegins, const std::vector<int>& columnEnds,
                       const std::vector<int>& rowBegins, const std::vector<int>& rowEnds, cv::Mat& view);
};

// Calls body with an object of the Drawer for the picture's channels and alpha.
template <class Body>
void WithDrawer(const cv::Mat& picture, Alpha alpha, Body&& body)
{
    switch (picture.channels())
    {
    case 1:
        body(Drawer<1, Alpha::None>());
        break;
    case 3:
        body(Drawer<3, Alpha::None>());
        break;
    default:
        if (alpha == Alpha::Premultiplied)
            body(Drawer<4, Alpha::Premultiplied>());
        else if (alpha == Alpha::None)
            body(Drawer<4, Alpha::None>());
        else
            body(Drawer<4, Alpha::Straight>());
        break;
    }
}

// Rows of out in parallel once there are enough pixels to read (read in all); before each row,
// stop (if given) says whether to give up, and once it has said so no row more is drawn. Returns
// whether every row was drawn. What a row throws, on any thread, is thrown here once the rows
// under way have ended; region names the loop to the tests' fault.
template <class Row>
bool ForRows(const char* region, const cv::Mat& out, double read, Row&& row, const std::function<bool()>& stop = {})
{
    std::atomic<bool> stopped{false};
    ParallelFailure failure(region);
    const auto rows = [&](const cv::Range& range) {
        failure.Run([&] {
            for (int y = range.start; y < range.end && !failure.Failed(); ++y)
            {
                if (stopped.load(std::memory_order_relaxed) || (stop && stop()))
                {
                    stopped = true;
                    return;
                }
                row(y);
            }
        });
    };
    if (out.rows > 1 && read >= 65536)
        cv::parallel_for_(cv::Range(0, out.rows), rows);
    else
        rows(cv::Range(0, out.rows));
    failure.Rethrow();
    return !stopped;
}

template <int channels, Alpha alpha>
cv::Mat Drawer<channels, alpha>::Reduce(const cv::Mat& picture, int shift, const std::function<bool()>& stop)
{
    constexpr bool premultiplied = alpha == Alpha::Premultiplied;
    const int side = 1 << shift;
    const cv::Size size((picture.cols + side - 1) / side, (picture.rows + side - 1) / side);
    // Each row of blocks asks the stop first (ForRows): a row of a wide picture is millions of pixels.
    // The blocks' means first: a block's surroundings are the blocks around it.
    cv::Mat means(size, CV_8UC4);
    const bool meant = ForRows(
        "marked copy", means, static_cast<double>(picture.total()),
        [&](int y) {
            std::uint8_t* out = means.ptr<std::uint8_t>(y);
            const int y0 = y * side, y1 = std::min(picture.rows, y0 + side);
            for (int x = 0; x < means.cols; ++x)
                BlockMean<channels, alpha>(picture, x * side, std::min(picture.cols, x * side + side), y0, y1,
                                           out + 4 * x);
        },
        stop);
    if (!meant)
        return cv::Mat();
    cv::Mat reduced(size, CV_8UC4);
    const bool drawn = ForRows("marked copy", reduced, static_cast<double>(picture.total()), [&](int y) {
        std::uint8_t* out = reduced.ptr<std::uint8_t>(y);
        const int y0 = y * side, y1 = std::min(picture.rows, y0 + side);
        for (int x = 0; x < reduced.cols; ++x)
        {
            BlockSum<premultiplied> around;
            for (int j = std::max(0, y - 1); j <= std::min(means.rows - 1, y + 1); ++j)
                for (int i = std::max(0, x - 1); i <= std::min(means.cols - 1, x + 1); ++i)
                    around.Add(means.ptr<std::uint8_t>(j) + 4 * i);
            std::uint8_t context[4];
            around.Mean(context);
            ShowBlock<channels, alpha>(picture, x * side, std::min(picture.cols, x * side + side), y0, y1, context,
                                       means.ptr<std::uint8_t>(y) + 4 * x, out + 4 * x);
        }
    }, stop);
    return drawn ? reduced : cv::Mat();
}

template <int channels, Alpha alpha>
void Drawer<channels, alpha>::Gather(const cv::Mat& picture, const std::vector<int>& columnBegins,
                                     const std::vector<int>& columnEnds, const std::vector<int>& rowBegins,
                                     const std::vector<int>& rowEnds, cv::Mat& view)
{
    const auto clamp = [](int value, int extent) { return std::clamp(value, 0, extent); };
    ForRows("marked view", view, 16.0 * static_cast<double>(view.total()), [&](int y) {
        std::uint8_t* out = view.ptr<std::uint8_t>(y);
        const size_t j = static_cast<size_t>(y);
        const int y0 = clamp(rowBegins[j], picture.rows), y1 = clamp(rowEnds[j], picture.rows);
        for (int x = 0; x < view.cols; ++x)
        {
            const size_t i = static_cast<size_t>(x);
            const int x0 = clamp(columnBegins[i], picture.cols), x1 = clamp(columnEnds[i], picture.cols);
            // The surroundings: the block and a pixel more on every side.
            std::uint8_t context[4] = {0, 0, 0, 0};
            if (x1 > x0 && y1 > y0 && (x1 - x0 > 1 || y1 - y0 > 1))
                BlockMean<channels, alpha>(picture, std::max(0, x0 - 1), std::min(picture.cols, x1 + 1),
                                           std::max(0, y0 - 1), std::min(picture.rows, y1 + 1), context);
            ShowBlock<channels, alpha>(picture, x0, x1, y0, y1, context, nullptr, out + 4 * x);
        }
    });
}
}  // namespace

bool Readable(const cv::Mat& picture)
{
    const int channels = picture.channels();
    return !picture.empty() && picture.depth() == CV_8U && (channels == 1 || channels == 3 || channels == 4);
}

namespace
{
thread_local std::uint64_t reducedHere = 0;
}  // namespace

cv::Mat Reduce(const cv::Mat& picture, Alpha alpha, int shift, const std::function<bool()>& stop)
{
    if (!Readable(picture) || shift < 1 || shift > 30)
        return cv::Mat();
    reducedHere += picture.total();
    cv::Mat reduced;
    WithDrawer(picture, alpha, [&](auto drawer) { reduced = drawer.Reduce(picture, shift, stop); });
    return reduced;
}

std::uint64_t PixelsReducedOnThisThread()
{
    return reducedHere;
}

int CopyShift(cv::Size size)
{
    int shift = 0;
    while (shift < 30 && static_cast<double>((size.width + (std::int64_t(1) << shift) - 1) >> shift) *
                                 static_cast<double>((size.height + (std::int64_t(1) << shift) - 1) >> shift) >
                             static_cast<double>(kCopyPixels))
        ++shift;
    return shift;
}

Copy MakeCopy(const cv::Mat& picture, Alpha alpha, const std::function<bool()>& stop)
{
    Copy copy;
    const int shift = CopyShift(picture.size());
    if (shift < 1 || !Readable(picture))
        return copy;
    // An opaque picture's copy holds alpha 255, read as straight alpha.
    copy.pixels = Reduce(picture, alpha, shift, stop);
    if (!copy.pixels.empty())
    {
        copy.shift = shift;
        copy.alpha = alpha == Alpha::None ? Alpha::Straight : alpha;
        copy.source = picture.size();
    }
    return copy;
}

void GatherBlocks(const cv::Mat& picture, Alpha alpha, const std::vector<int>& columnBegins,
                  const std::vector<int>& columnEnds, const std::vector<int>& rowBegins,
                  const std::vector<int>& rowEnds, cv::Mat& view)
{
    view.create(static_cast<int>(rowBegins.size()), static_cast<int>(columnBegins.size()), CV_8UC4);
    if (view.empty())
        return;
    if (!Readable(picture) || columnEnds.size() != columnBegins.size() || rowEnds.size() != rowBegins.size())
    {
        view.setTo(cv::Scalar::all(0));
        return;
    }
    WithDrawer(picture, alpha,
               [&](auto drawer) { drawer.Gather(picture, columnBegins, columnEnds, rowBegins, rowEnds, view); });
}
}  // namespace MarkedMeans
