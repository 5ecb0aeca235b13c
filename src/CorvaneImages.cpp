// The panel image for display: unused classes faded, transition filter pixels highlighted, or
// one class's objects drawn.
#include <algorithm>
#include <atomic>
#include <iostream>

#include <wx/colour.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "ContourAnalyser.h"
#include "Corvane.h"
#include "ImageUtils.h"
#include "ObjDrawOptions.h"
#include "OpenCv2WxUtils.h"
#include "TransitionAnalyser.h"

Corvane::ClassFade Corvane::GetClassFade(FilterType filter) const
{
    ClassFade fade;
    fade.faded = GetClassAttributes<cv::Vec4b>([](const Class& cls) { return GetClassColours({cls}).front(); }, filter);
    // Classes are matched on blue, green and red so that translucent copies of a faded colour
    // fade too; but a pixel that is exactly one of the other classes (say opaque black next to
    // the transparent black background of a rotated panel) belongs to that class and stays.
    for (const auto& cls : classes)
        if (cls && !PassesFilter(*cls, filter))
            fade.kept.push_back(PackBGRA(GetClassColours({*cls}).front()));
    return fade;
}

std::vector<cv::Vec4b> Corvane::GetClassPalette(FilterType filter, std::uint8_t alpha) const
{
    std::vector<cv::Vec4b> palette;
    std::vector<std::uint32_t> packed;
    for (const auto& cls : classes)
    {
        if (!cls)
            return {};
        cv::Vec4b colour = GetClassColours({*cls}).front();
        packed.push_back(PackBGRA(colour));
        // As the fade takes a pixel of this colour: lowered when its class passes and it is not
        // already below alpha.
        if (PassesFilter(*cls, filter) && colour[3] >= alpha)
            colour[3] = alpha;
        palette.push_back(colour);
    }
    std::sort(packed.begin(), packed.end());
    if (std::adjacent_find(packed.begin(), packed.end()) != packed.end())
        return {};
    return palette;
}

namespace
{
// Fades the pixels of bgra, copied first from source when there is one, in bands of about a
// million pixels, each on the library's threads, with stop asked on the calling thread before
// each: a band takes tens of milliseconds on a loaded machine, its copy's first touches of fresh
// memory included. False once stop said yes.
bool FadeBands(const cv::Mat* source, cv::Mat& bgra, const Corvane::ClassFade& fade, std::uint8_t alpha,
               const std::function<bool()>& stop)
{
    const auto fadePixel = [&](cv::Vec4b& pixel) {
        if (pixel[3] < alpha)
            return;
        const std::uint32_t packed = PackBGRA(pixel);
        for (std::uint32_t k : fade.kept)
            if (k == packed)
                return;
        for (const auto& c : fade.faded)
            if (c[0] == pixel[0] && c[1] == pixel[1] && c[2] == pixel[2])
            {
                pixel[3] = alpha;
                return;
            }
    };
    constexpr int kBandPixels = 1 << 20;
    const int bandRows = std::max(1, kBandPixels / std::max(bgra.cols, 1));
    for (int top = 0; top < bgra.rows; top += bandRows)
    {
        if (stop && stop())
            return false;
        const int bottom = std::min(bgra.rows, top + bandRows);
        cv::parallel_for_(cv::Range(top, bottom), [&](const cv::Range& rows) {
            if (source)
                source->rowRange(rows.start, rows.end).copyTo(bgra.rowRange(rows.start, rows.end));
            for (int y = rows.start; y < rows.end; ++y)
            {
                cv::Vec4b* row = bgra.ptr<cv::Vec4b>(y);
                for (int x = 0; x < bgra.cols; ++x)
                    fadePixel(row[x]);
            }
        });
    }
    return true;
}
}  // namespace

bool Corvane::ApplyClassFade(cv::Mat& bgra, const ClassFade& fade, std::uint8_t alpha, const std::function<bool()>& stop)
{
    if (fade.faded.empty() || bgra.empty() || bgra.type() != CV_8UC4)
        return true;
    return FadeBands(nullptr, bgra, fade, alpha, stop);
}

namespace
{
std::atomic<int> windowClassPictures{0};
}  // namespace

int Corvane::WindowClassPictures()
{
    return windowClassPictures.load();
}

const cv::Mat Corvane::GetFilteredClassImage(FilterType filter, const std::uint8_t& alpha,
                                             const std::function<bool()>& stop) const
{
    if (wxIsMainThread())
        ++windowClassPictures;
    const ClassFade fade = GetClassFade(filter);
    if (fade.faded.empty())
        return image.clone();
    if (image.empty())
    {
        ImageUtils::Errors() << "Replace alpha: invalid input" << std::endl;
        return cv::Mat();
    }
    // A BGRA panel is copied band by band with its fade; another is converted first.
    cv::Mat result;
    bool faded = false;
    if (image.type() == CV_8UC4)
    {
        result.create(image.size(), CV_8UC4);
        faded = FadeBands(&image, result, fade, alpha, stop);
    }
    else
    {
        result = ImageUtils::ToBGRA(image);
        faded = ApplyClassFade(result, fade, alpha, stop);
    }
    // A half-faded picture is never shown.
    return faded ? result : cv::Mat();
}

cv::Mat Corvane::GetTransitionFilterImage(FilterConditions conditions, const wxColour& highlight,
                                          const std::uint8_t& alpha, const std::function<bool()>& stop) const
{
    const cv::Mat mask = TransitionAnalyser::ApplyFilter(*this, conditions, stop);
    if (stop && stop())
        return cv::Mat();
    const cv::Vec4b colour = OpenCv2WxUtils::ColourToVec4b(highlight);
    const cv::Mat base = GetFilteredClassImage(NotUsed, alpha, stop);
    if (stop && stop())
        return cv::Mat();
    if (base.empty() || mask.empty() || base.size() != mask.size() || base.type() != CV_8UC4)
    {
        ImageUtils::Errors() << "Replace colour at mask: invalid input" << std::endl;
        return cv::Mat();
    }
    cv::Mat result = base.clone();
    const int maskType = mask.type();
    if (maskType != CV_8UC1 && maskType != CV_8UC4)
        return result;
    for (int y = 0; y < result.rows; ++y)
    {
        auto* row = result.ptr<cv::Vec4b>(y);
        const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
        for (int x = 0; x < result.cols; ++x)
        {
            const std::uint8_t value = maskType == CV_8UC1 ? m[x] : m[4 * x + 3];
            if (value == 255)
                row[x] = colour;
        }
    }
    return result;
}

cv::Mat Corvane::MakeAnnotatedContourImage(const Class& cls, const ObjDrawOptions& options,
                                           const std::uint8_t& alpha, const std::function<bool()>& stop) const
{
    const int index = GetClassIndex(cls);
    if (index == -1)
    {
        wxLogWarning(_("AnnotateObjectImage: invalid class provided"));
        return cv::Mat();
    }
    cv::Mat result = GetFilteredClassImage(NotUsed, alpha, stop);
    if (stop && stop())
        return cv::Mat();
    // Before the objects are computed, or for a class without objects, the faded image alone.
    if (index < static_cast<int>(contours.size()) && !contours[index].contours.empty())
        ContourAnalyser::DrawAnnotatedContourImage(result, contours[index], options, -1, stop);
    // A half-drawn picture is never shown.
    if (stop && stop())
        return cv::Mat();
    return result;
}
