#pragma once

#include <functional>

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
// Eight-bit BGRA (opaque without an alpha plane) in one conversion, so that no intermediate copy
// stands beside the picture: the panel image of an imported picture.
cv::Mat WxImageToBgra(const wxImage& image);
cv::Mat WxBitmapToMat(const wxBitmap& bitmap);

cv::Mat FromInputStream(wxInputStream* stream);
// Decodes encoded image bytes (keeping channels and depth), refusing images above
// MaxImagePixels before their pixels are allocated when a PNG or JPEG header declares their
// size, and after decoding otherwise. Empty on failure. Pictures that come into the program are
// read by ImageReader, which checks every format it decodes from its header.
cv::Mat DecodeImage(const std::vector<unsigned char>& bytes);

// a × b, or the largest value when the product does not fit. Sizes a file declares are multiplied
// with this, so that no header can make them wrap around into a small number.
inline std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

// What the IHDR chunk of a PNG declares.
struct PngHeader
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;    // bits per sample, or per palette index
    int colourType = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
};

// The signature and the IHDR chunk, which every PNG starts with.
inline constexpr std::size_t PngHeaderBytes = 33;

bool HasPngSignature(const unsigned char* bytes, std::size_t size);
// Reads the header from the first PngHeaderBytes of bytes. False when they are not the PNG
// signature and an IHDR chunk with its checksum, a width and height above 0, and a bit depth,
// colour type, compression, filter and interlace method the format defines. The size is not
// limited here: the caller decides what it is willing to allocate.
bool ReadPngHeader(const unsigned char* bytes, std::size_t size, PngHeader& header);
// The channels and bytes per sample of the image DecodeImage makes of such a PNG. RGB and palette
// images have three channels, or four when a transparency chunk (after the header) is present.
int PngDecodedChannels(const PngHeader& header, bool transparencyChunk);
int PngDecodedSampleBytes(const PngHeader& header);
// The bytes of the filtered rows the PNG's compressed data inflates to: a filter byte and the
// packed samples of each row (an interlaced image has a little more). Saturates.
std::uint64_t PngFilteredBytes(const PngHeader& header);

wxString ToBase64(const cv::Mat& mat);
wxString ToDataUrl(const cv::Mat& mat);
// Writes the picture in the format its extension names, whole or not at all (ExportFile). PNG goes
// through the program's own writer (PagePng), which takes any size the format does (libpng's
// writer refuses more than a million pixels a side). False, with why in `reason` when given
// (else in a warning), when nothing was written; once stop, when given, says so (asked every few
// dozen rows of a PNG), false with an empty reason.
bool WriteImage(const wxString& filename, const cv::Mat& mat, wxString* reason = nullptr,
                const std::function<bool()>& stop = {});
// Why the format of the extension cannot hold a picture of the size (WebP at most 16383 pixels a
// side); empty when it can.
wxString ImageSizeRefusal(const wxString& extension, const cv::Size& size);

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

// The pixel that PackBGRA packed.
inline cv::Vec4b UnpackBGRA(std::uint32_t packed)
{
    return cv::Vec4b(uchar(packed), uchar(packed >> 8), uchar(packed >> 16), uchar(packed >> 24));
}
