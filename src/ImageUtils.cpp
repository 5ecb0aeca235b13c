#include "ImageUtils.h"

#include <array>
#include <iostream>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "OpenCv2WxUtils.h"

namespace
{
// Rotated outputs above this many pixels are refused rather than allocated (four times the
// largest image the program reads, more than any turn of such an image needs).
constexpr double kMaxRotatedPixels = 4.0 * double(OpenCv2WxUtils::MaxImagePixels);

// Whether a packed pixel is one of a short list of packed colours.
bool IsListed(std::uint32_t pixel, const std::vector<std::uint32_t>& packed)
{
    for (const std::uint32_t colour : packed)
        if (pixel == colour)
            return true;
    return false;
}

std::vector<std::uint32_t> PackAll(const std::vector<cv::Vec4b>& colours)
{
    std::vector<std::uint32_t> packed;
    packed.reserve(colours.size());
    for (const auto& colour : colours)
        packed.push_back(PackBGRA(colour));
    return packed;
}

// 255 where a pixel of an 8-bit BGRA image is the colour, 0 elsewhere (what cv::inRange gives for
// the colour as both bounds), the rows shared among OpenCV's threads.
cv::Mat ColourMask(const cv::Mat& image, const cv::Vec4b& colour)
{
    cv::Mat mask(image.rows, image.cols, CV_8UC1);
    const std::uint32_t packed = PackBGRA(colour);
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
        {
            const auto* row = image.ptr<cv::Vec4b>(y);
            auto* out = mask.ptr<uchar>(y);
            for (int x = 0; x < image.cols; ++x)
                out[x] = PackBGRA(row[x]) == packed ? 255 : 0;
        }
    });
    return mask;
}

// Calls visit(pixel) for every pixel of an 8-bit BGRA image that equals one of colours.
template <typename Visit>
void ForEachListedPixel(cv::Mat& image, const std::vector<cv::Vec4b>& colours, Visit visit)
{
    const std::vector<std::uint32_t> packed = PackAll(colours);
    for (int y = 0; y < image.rows; ++y)
    {
        auto* row = image.ptr<cv::Vec4b>(y);
        for (int x = 0; x < image.cols; ++x)
            if (IsListed(PackBGRA(row[x]), packed))
                visit(row[x]);
    }
}
}  // namespace

namespace ImageUtils
{
cv::Mat ToBGRA(const cv::Mat& src)
{
    cv::Mat dst;
    switch (src.channels())
    {
        case 4: dst = src.clone(); break;
        case 3: cv::cvtColor(src, dst, cv::COLOR_BGR2BGRA); break;
        case 1: cv::cvtColor(src, dst, cv::COLOR_GRAY2BGRA); break;
        default: throw std::runtime_error("Unsupported number of channels");
    }
    return dst;
}

bool RotateImage(const cv::Mat& src, cv::Mat& dst, double angle, const cv::Size& size)
{
    if (src.empty())
    {
        std::cerr << "RotateImage: invalid input" << std::endl;
        return false;
    }
    if (angle == 0.0)
    {
        dst = src.clone();
        return true;
    }

    const bool emptySize = size.width == 0 && size.height == 0;
    cv::Size outSize;
    if (emptySize && (angle == 90.0 || angle == 270.0))
        outSize = cv::Size(src.rows, src.cols);
    else if (emptySize && angle == 180.0)
        outSize = src.size();
    else
    {
        // The bounding box of the turned rectangle, measured about the geometric centre.
        const cv::Point2f centre(float(src.cols) * 0.5f, float(src.rows) * 0.5f);
        const cv::Size2f box = emptySize ? cv::Size2f(float(src.cols), float(src.rows)) : cv::Size2f(size);
        outSize = cv::RotatedRect(centre, box, float(-angle)).boundingRect().size();
    }
    if (double(outSize.width) * double(outSize.height) > kMaxRotatedPixels)
    {
        std::cerr << "RotateImage: output image too large" << std::endl;
        return false;
    }

    // Turn about the centre of the pixel grid, (cols - 1) / 2, and put it on the output grid's
    // centre: right-angle turns then map pixel centres onto pixel centres and lose no row.
    const cv::Point2f pivot(float(src.cols - 1) * 0.5f, float(src.rows - 1) * 0.5f);
    cv::Mat m = cv::getRotationMatrix2D(pivot, -angle, 1.0);
    m.at<double>(0, 2) += (outSize.width - 1) * 0.5 - pivot.x;
    m.at<double>(1, 2) += (outSize.height - 1) * 0.5 - pivot.y;

    cv::Mat out;
    cv::warpAffine(src, out, m, outSize, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    dst = out;
    return true;
}

int CleanSmallObjects(cv::Mat& image, const cv::Vec4b& colour, int threshold, CleanMethod method)
{
    if (image.empty() || threshold <= 0)
        return 0;
    if (image.type() != CV_8UC4)
    {
        std::cerr << "Clean small objects: invalid input" << std::endl;
        return 0;
    }

    const cv::Mat mask = ColourMask(image, colour);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 4, CV_32S);

    const cv::Rect bounds(0, 0, image.cols, image.rows);
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    const std::uint32_t cleaned = PackBGRA(colour);
    int repainted = 0;
    for (int label = 1; label < count; ++label)
    {
        if (stats.at<int>(label, cv::CC_STAT_AREA) >= threshold)
            continue;
        const cv::Rect box = cv::Rect(stats.at<int>(label, cv::CC_STAT_LEFT) - 1,
                                      stats.at<int>(label, cv::CC_STAT_TOP) - 1,
                                      stats.at<int>(label, cv::CC_STAT_WIDTH) + 2,
                                      stats.at<int>(label, cv::CC_STAT_HEIGHT) + 2) &
                             bounds;
        cv::Mat region = image(box);
        const cv::Mat regionLabels = labels(box);

        // Counts, plus the order of first appearance so that ties are settled the same way on
        // every run, whatever the hash map's order.
        ColourCountMap counts;
        std::vector<cv::Vec4b> seen;
        auto add = [&](const cv::Vec4b& c) {
            if (++counts[c] == 1)
                seen.push_back(c);
        };
        if (method == CleanMethod::Boundary)
        {
            const cv::Mat own = regionLabels == label;
            cv::Mat grown;
            cv::dilate(own, grown, cross, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
            for (int y = 0; y < region.rows; ++y)
                for (int x = 0; x < region.cols; ++x)
                    if (grown.at<uchar>(y, x) && !own.at<uchar>(y, x))
                        add(region.at<cv::Vec4b>(y, x));
        }
        else
        {
            for (int y = 0; y < region.rows; ++y)
                for (int x = 0; x < region.cols; ++x)
                    if (PackBGRA(region.at<cv::Vec4b>(y, x)) != cleaned)
                        add(region.at<cv::Vec4b>(y, x));
        }
        if (seen.empty())
            continue;

        cv::Vec4b best = seen.front();
        int bestCount = 0;
        for (const auto& c : seen)
        {
            const int n = counts[c];
            if (n > bestCount)
            {
                best = c;
                bestCount = n;
            }
        }
        for (int y = 0; y < region.rows; ++y)
            for (int x = 0; x < region.cols; ++x)
                if (regionLabels.at<int>(y, x) == label)
                    region.at<cv::Vec4b>(y, x) = best;
        ++repainted;
    }
    return repainted;
}

void ReplaceColours(cv::Mat& image, const std::vector<cv::Vec4b>& colours, const cv::Vec4b& replacement)
{
    if (image.empty() || image.type() != CV_8UC4 || colours.empty())
    {
        std::cerr << "Replace colours: invalid input" << std::endl;
        return;
    }
    ForEachListedPixel(image, colours, [&](cv::Vec4b& pixel) { pixel = replacement; });
}

cv::Mat ExtractColour(const cv::Mat& src, const cv::Vec4b& colour, const std::optional<cv::Vec4b>& fill)
{
    if (src.empty() || src.type() != CV_8UC4)
    {
        std::cerr << "Extract colour: Invalid input" << std::endl;
        return cv::Mat();
    }
    cv::Mat dst(src.size(), CV_8UC4, cv::Scalar::all(0));
    const std::uint32_t wanted = PackBGRA(colour);
    const cv::Vec4b value = fill.value_or(colour);
    for (int y = 0; y < src.rows; ++y)
    {
        const auto* in = src.ptr<cv::Vec4b>(y);
        auto* out = dst.ptr<cv::Vec4b>(y);
        for (int x = 0; x < src.cols; ++x)
            if (PackBGRA(in[x]) == wanted)
                out[x] = value;
    }
    return dst;
}

void BlendColours(cv::Mat& image, const std::vector<cv::Vec4b>& colours, const cv::Vec4b& blend)
{
    if (image.empty() || image.type() != CV_8UC4 || colours.empty())
    {
        std::cerr << "Blend colours: invalid input" << std::endl;
        return;
    }
    // Single-precision weights just below 128/255 and just above 127/255 (bit patterns 0x3F008080
    // and 0x3EFEFEFF), truncated toward zero: about half of each colour.
    constexpr float kOld = 0x1.0101p-1f;
    constexpr float kBlend = 0x1.fdfdfep-2f;
    std::array<std::array<uchar, 256>, 4> lut{};
    for (int c = 0; c < 4; ++c)
        for (int v = 0; v < 256; ++v)
            lut[c][v] = static_cast<uchar>(static_cast<int>(float(v) * kOld + float(blend[c]) * kBlend));
    ForEachListedPixel(image, colours, [&](cv::Vec4b& pixel) {
        for (int c = 0; c < 4; ++c)
            pixel[c] = lut[c][pixel[c]];
    });
}
}  // namespace ImageUtils
