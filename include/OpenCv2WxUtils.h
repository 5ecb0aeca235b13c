#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/image.h>
#include <wx/stream.h>
#include <wx/string.h>

#include "Class.h"

// The one place where the toolkit's colours, images and streams meet the image library's
// matrices and scalars.
namespace OpenCv2WxUtils
{
// Streams larger than this, or images with more pixels, are refused rather than decoded.
inline constexpr std::size_t MaxStreamBytes = std::size_t(1) << 30;  // 1 GiB
inline constexpr std::int64_t MaxImagePixels = std::int64_t(1) << 28;  // 268 megapixels

cv::Vec4b ColourToVec4b(const wxColour& colour);
wxString ScalarToColourString(const cv::Scalar& scalar);

wxImage MatToWxImage(const cv::Mat& mat);
wxBitmap MatToWxBitmap(const cv::Mat& mat);
cv::Mat WxImageToMat(const wxImage& image);
cv::Mat WxBitmapToMat(const wxBitmap& bitmap);

cv::Mat FromInputStream(wxInputStream* stream);
// Decodes encoded image bytes (keeping channels and depth), refusing images above
// MaxImagePixels before their pixels are allocated. Empty on failure.
cv::Mat DecodeImage(const std::vector<unsigned char>& bytes);

wxString ToBase64(const cv::Mat& mat);
wxString ToDataUrl(const cv::Mat& mat);
bool WriteImage(const wxString& filename, const cv::Mat& mat);

// Saturating conversion of a colour component to a byte: NaN gives 0.
unsigned char SaturateByte(double value);
}  // namespace OpenCv2WxUtils

// The pixel values (B, G, R, A) of the classes, in class order.
std::vector<cv::Vec4b> GetClassColours(const std::vector<Class>& classes);

// The colour text of the fully transparent background class, "#00000000".
const wxString& TransparentColourString();

// A BGRA pixel packed into 32 bits (B in the lowest byte), for fast exact comparisons.
inline std::uint32_t PackBGRA(const cv::Vec4b& v)
{
    return std::uint32_t(v[0]) | (std::uint32_t(v[1]) << 8) | (std::uint32_t(v[2]) << 16) |
           (std::uint32_t(v[3]) << 24);
}
