/*
 * Converts pictures between OpenCV matrices, wxWidgets images and encoded bytes, and reads PNG
 * headers without decoding. OpenCV data is handled in B, G, R, A order and wxImage data as R, G, B
 * with a separate alpha plane, so the conversions reorder channels. Bytes from a stream go through
 * DecodeImage, which applies the pixel limit to the size the header declares and again to the
 * decoded result. Failures come back as empty matrices, images or strings, or as false, often with
 * a log line.
 */
#include "OpenCv2WxUtils.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <wx/base64.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <zlib.h>

#include "ExportFile.h"
#include "Images/PagePng.h"
#include "Platform/ImageCodecs.h"

namespace
{
const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

std::uint32_t ReadBE32(const unsigned char* p)
{
    // Widened before shifting, so a top byte of 0x80 or more does not run into the sign of an int.
    // Bytes 00 00 01 00 give 256. The caller must have checked that four bytes are there.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint32_t ReadBE16(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 8) | std::uint32_t(p[1]);
}

// Width × height from a PNG or JPEG header (saturated), or 0 when the header does not say.
std::uint64_t DeclaredPixels(const std::vector<unsigned char>& b)
{
    using OpenCv2WxUtils::SaturatingProduct;
    // The 8-byte signature and 4-byte chunk length put the type at 12, the width at 16 and the
    // height at 20, hence the minimum of 24 bytes.
    if (b.size() >= 24 && std::memcmp(b.data(), kPngSignature, 8) == 0 && std::memcmp(b.data() + 12, "IHDR", 4) == 0)
        return SaturatingProduct(ReadBE32(b.data() + 16), ReadBE32(b.data() + 20));
    if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8)
    {
        size_t pos = 2;
        // The frame header fields below are read up to pos + 8, which this bound keeps inside the
        // buffer.
        while (pos + 9 < b.size())
        {
            if (b[pos] != 0xFF)
                return 0;
            const unsigned char marker = b[pos + 1];
            // A marker may be preceded by extra 0xFF fill bytes; step over them one at a time.
            if (marker == 0xFF)
            {
                ++pos;
                continue;
            }
            const std::uint32_t length = ReadBE16(b.data() + pos + 2);
            // C0 to CF start a frame, except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
            // coding conditions), which carry no picture size.
            const bool isSof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                               marker != 0xCC;
            // After the marker come two bytes of length and one of precision, so the height is at
            // 5 and the width at 7.
            if (isSof)
                return SaturatingProduct(ReadBE16(b.data() + pos + 5), ReadBE16(b.data() + pos + 7));
            // The length counts its own two bytes but not the marker's. A segment at 2 with length
            // 16 leads to 20; even a length of 0 moves on by 2, so the loop ends.
            pos += 2 + length;
        }
    }
    return 0;
}

// The samples of one pixel as the file stores them (a palette index is one).
int PngStoredSamples(int colourType)
{
    switch (colourType)
    {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}
}  // namespace

namespace OpenCv2WxUtils
{
unsigned char SaturateByte(double value)
{
    if (!(value > 0.0))  // also NaN
        return 0;
    if (value >= 255.0)
        return 255;
    // Drops the fraction instead of rounding: 254.9 gives 254.
    return static_cast<unsigned char>(value);
}

cv::Vec4b ColourToVec4b(const wxColour& colour)
{
    // An invalid colour (a damaged colour text) has no components: treat it as transparent black.
    if (!colour.IsOk())
        return cv::Vec4b(0, 0, 0, 0);
    return cv::Vec4b(colour.Blue(), colour.Green(), colour.Red(), colour.Alpha());
}

wxString ScalarToColourString(const cv::Scalar& scalar)
{
    // The scalar is in B, G, R, A order, so red is element 2. A scalar built from three values has
    // 0 as its fourth and comes out fully transparent.
    const wxColour colour(SaturateByte(scalar[2]), SaturateByte(scalar[1]), SaturateByte(scalar[0]),
                          SaturateByte(scalar[3]));
    return colour.GetAsString(wxC2S_HTML_SYNTAX);
}

// Accepts 8-bit matrices of one, three or four channels, read as grey, BGR or BGRA; others give an
// invalid image.
wxImage MatToWxImage(const cv::Mat& mat)
{
    if (mat.empty() || mat.depth() != CV_8U)
        return wxImage();
    const int channels = mat.channels();
    if (channels != 1 && channels != 3 && channels != 4)
        return wxImage();
    // An image whose buffers could not be allocated is invalid (or lacks its alpha plane): it is
    // refused here, since the toolkit asserts on any use of it.
    wxImage result(mat.cols, mat.rows, false);
    if (!result.IsOk() || result.GetData() == nullptr)
        return wxImage();
    // Convert straight into the image's own RGB buffer, so the result owns its data.
    cv::Mat rgb(mat.rows, mat.cols, CV_8UC3, result.GetData());
    // rgb already has the size and type cvtColor produces, so it writes into the image's buffer
    // instead of allocating another.
    if (channels == 1)
        cv::cvtColor(mat, rgb, cv::COLOR_GRAY2RGB);
    else if (channels == 3)
        cv::cvtColor(mat, rgb, cv::COLOR_BGR2RGB);
    else
    {
        cv::cvtColor(mat, rgb, cv::COLOR_BGRA2RGB);
        // The colour conversion dropped the alpha channel. This allocates a plane without filling
        // it; mixChannels then copies channel 3 of the matrix into it.
        result.SetAlpha();
        if (result.GetAlpha() == nullptr)
            return wxImage();
        cv::Mat alpha(mat.rows, mat.cols, CV_8UC1, result.GetAlpha());
        const int fromTo[] = {3, 0};
        cv::mixChannels(&mat, 1, &alpha, 1, fromTo, 1);
    }
    return result;
}

wxBitmap MatToWxBitmap(const cv::Mat& mat)
{
    if (mat.empty())
        return wxBitmap();
    const wxImage image = MatToWxImage(mat);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

cv::Mat WxImageToMat(const wxImage& image)
{
    if (!image.IsOk() || image.GetWidth() == 0 || image.GetHeight() == 0)
        return cv::Mat();
    const int w = image.GetWidth();
    const int h = image.GetHeight();
    // The cast is needed only because cv::Mat takes a non-const pointer; the image's pixels are
    // just read. The result gets its own buffer, so it does not depend on the image afterwards.
    const cv::Mat rgb(h, w, CV_8UC3, const_cast<unsigned char*>(image.GetData()));
    cv::Mat result;
    if (image.HasAlpha())
    {
        const cv::Mat alpha(h, w, CV_8UC1, const_cast<unsigned char*>(image.GetAlpha()));
        // mixChannels does not allocate its output, so it must exist first. It numbers the source
        // channels in sequence: 0 to 2 are rgb and 3 is alpha.
        result.create(h, w, CV_8UC4);
        const cv::Mat sources[] = {rgb, alpha};
        // B, G, R from the image's blue, green and red; A from its alpha plane.
        const int fromTo[] = {2, 0, 1, 1, 0, 2, 3, 3};
        cv::mixChannels(sources, 2, &result, 1, fromTo, 4);
    }
    else
        cv::cvtColor(rgb, result, cv::COLOR_RGB2BGR);
    return result;
}

cv::Mat WxImageToBgra(const wxImage& image)
{
    // With an alpha plane the conversion is BGRA already.
    if (!image.IsOk() || image.GetWidth() == 0 || image.GetHeight() == 0 || image.HasAlpha())
        return WxImageToMat(image);
    const cv::Mat rgb(image.GetHeight(), image.GetWidth(), CV_8UC3, const_cast<unsigned char*>(image.GetData()));
    cv::Mat bgra;
    // The added alpha channel is filled with 255, fully opaque.
    cv::cvtColor(rgb, bgra, cv::COLOR_RGB2BGRA);
    return bgra;
}

cv::Mat WxBitmapToMat(const wxBitmap& bitmap)
{
    if (!bitmap.IsOk())
        return cv::Mat();
    return WxImageToMat(bitmap.ConvertToImage());
}

cv::Mat DecodeImage(const std::vector<unsigned char>& bytes)
{
    if (bytes.empty())
        return cv::Mat();
    // Checked before decoding, so that a small file declaring a huge picture is refused before its
    // pixels are allocated. A 0, for a header that does not say, passes here and is left to the
    // check after decoding.
    const std::uint64_t declared = DeclaredPixels(bytes);
    if (declared > static_cast<std::uint64_t>(MaxImagePixels))
    {
        wxLogError("Image is too large: %llu pixels (the limit is %lld)", static_cast<unsigned long long>(declared),
                   static_cast<long long>(MaxImagePixels));
        return cv::Mat();
    }
    cv::Mat result;
    try
    {
        result = Platform::DecodeImage(bytes, cv::IMREAD_UNCHANGED);
    }
    catch (const cv::Exception& e)
    {
        wxLogWarning("Could not decode image: %s", e.what());
        return cv::Mat();
    }
    const std::uint64_t pixels =
        SaturatingProduct(static_cast<std::uint64_t>(result.cols), static_cast<std::uint64_t>(result.rows));
    if (!result.empty() && pixels > static_cast<std::uint64_t>(MaxImagePixels))
    {
        wxLogError("Image is too large: %llu pixels (the limit is %lld)", static_cast<unsigned long long>(pixels),
                   static_cast<long long>(MaxImagePixels));
        return cv::Mat();
    }
    return result;
}

bool HasPngSignature(const unsigned char* bytes, std::size_t size)
{
    // The size is tested first, so a short buffer is never compared.
    return size >= sizeof(kPngSignature) && std::memcmp(bytes, kPngSignature, sizeof(kPngSignature)) == 0;
}

// Leaves header untouched unless it returns true.
bool ReadPngHeader(const unsigned char* bytes, std::size_t size, PngHeader& header)
{
    if (size < PngHeaderBytes || !HasPngSignature(bytes, size))
        return false;
    const unsigned char* chunk = bytes + 8;  // length, type, 13 bytes of data, checksum
    // The checksum covers the type and data, 4 + 13 = 17 bytes from chunk + 4, and is stored right
    // after them at chunk + 21. The length field is outside it and is compared separately.
    if (ReadBE32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0 ||
        crc32(0L, chunk + 4, 4 + 13) != ReadBE32(chunk + 21))
        return false;
    const unsigned char* data = chunk + 8;
    PngHeader read;
    read.width = ReadBE32(data);
    read.height = ReadBE32(data + 4);
    read.bitDepth = data[8];
    read.colourType = data[9];
    // PNG defines only method 0 for compression (data[10]) and filtering (data[11]); data[12] is
    // the interlace method, 0 or 1.
    if (read.width == 0 || read.height == 0 || data[10] != 0 || data[11] != 0 || data[12] > 1)
        return false;
    const int depth = read.bitDepth;
    bool allowed = false;
    // Bit depths are tied to the colour type: grey takes 1 to 16, a palette at most 8, and the
    // types with several samples only 8 or 16.
    switch (read.colourType)
    {
        case 0: allowed = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
        case 3: allowed = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
        case 2:
        case 4:
        case 6: allowed = depth == 8 || depth == 16; break;
        default: break;
    }
    if (!allowed)
        return false;
    header = read;
    return true;
}

int PngDecodedChannels(const PngHeader& header, bool transparencyChunk)
{
    switch (header.colourType)
    {
        // Grey stays at one channel even with a transparency chunk; only colour and palette
        // pictures gain an alpha channel from it.
        case 0: return 1;
        case 2:
        case 3: return transparencyChunk ? 4 : 3;
        default: return 4;  // grey and alpha comes as BGRA
    }
}

int PngDecodedSampleBytes(const PngHeader& header)
{
    // Depths below 8 are widened to a whole byte per sample.
    return header.bitDepth == 16 ? 2 : 1;
}

std::uint64_t PngFilteredBytes(const PngHeader& header)
{
    const std::uint64_t rowBits =
        SaturatingProduct(header.width, std::uint64_t(header.bitDepth) * PngStoredSamples(header.colourType));
    // Each row is one filter byte plus its bits rounded up to bytes. A grey 1-bit picture 10 wide
    // and 4 high has 10 bits a row, so 1 + 1 + 1 = 3 bytes, and 12 in all. Saturating keeps huge
    // sizes from wrapping to small ones.
    return SaturatingProduct(header.height, 1 + rowBits / 8 + (rowBits % 8 != 0 ? 1 : 0));
}

cv::Mat FromInputStream(wxInputStream* stream)
{
    if (stream == nullptr || !stream->IsOk() || stream->Eof() || !stream->CanRead())
    {
        wxLogError("Invalid input stream");
        return cv::Mat();
    }
    const wxFileOffset length = stream->GetLength();
    if (length == wxInvalidOffset || length <= 0)
    {
        wxLogError("Failed to determine the length of the stream");
        return cv::Mat();
    }
    // Must precede the buffer below, which is allocated at the length the stream reports.
    if (static_cast<std::uint64_t>(length) > MaxStreamBytes)
    {
        wxLogError("Image data too large: %lld bytes", static_cast<long long>(length));
        return cv::Mat();
    }
    std::vector<unsigned char> buffer(static_cast<size_t>(length));
    stream->Read(buffer.data(), buffer.size());
    // A short read is refused. Reaching the end is no error, since the whole length was asked for.
    if (stream->LastRead() != buffer.size() || (!stream->IsOk() && !stream->Eof()))
    {
        wxLogError("Failed to read the image data from the stream");
        return cv::Mat();
    }
    cv::Mat result = DecodeImage(buffer);
    if (result.empty())
        wxLogWarning("Could not read image from stream");
    return result;
}

wxString ToBase64(const cv::Mat& mat)
{
    if (mat.empty())
    {
        wxLogWarning("Convert base64: invalid image");
        return wxString();
    }
    std::vector<unsigned char> png;
    bool ok = false;
    try
    {
        // Level 0 stores the pixels uncompressed, trading a longer text for less encoding work.
        ok = Platform::EncodeImage(".png", mat, png, {cv::IMWRITE_PNG_COMPRESSION, 0});
    }
    catch (const cv::Exception&)
    {
        ok = false;
    }
    if (!ok || png.empty())
    {
        wxLogWarning("Convert base64: could not encode mat");
        return wxString();
    }
    return wxBase64Encode(png.data(), png.size());
}

wxString ToDataUrl(const cv::Mat& mat)
{
    const wxString base64 = ToBase64(mat);
    if (base64.empty())
        return wxString();
    return wxString::Format("data:image/png;base64,%s", base64);
}

// An empty result means the size is accepted. Only WebP is limited, whatever the case of the
// extension: 16383 a side passes, 16384 does not.
wxString ImageSizeRefusal(const wxString& extension, const cv::Size& size)
{
    // libwebp's own bound on a side.
    constexpr int kWebPSide = 16383;
    if (extension.IsSameAs("webp", false) && (size.width > kWebPSide || size.height > kWebPSide))
        return wxString::Format(_("a WebP picture is at most %d pixels a side, and this one is %d x %d; PNG and "
                                  "TIFF take it"),
                                kWebPSide, size.width, size.height);
    return wxString();
}

// With reason given, failures go there and are not logged here; without it they are logged. The
// reason can be empty on false, for a stop as well as for a failure with no text.
bool WriteImage(const wxString& filename, const cv::Mat& mat, wxString* reason, const std::function<bool()>& stop)
{
    const auto refuse = [reason](const wxString& why) {
        if (reason)
            *reason = why;
        else if (why.empty())
            wxLogWarning("Could not write file");
        else
            wxLogWarning("Could not write file (%s)", why);
        return false;
    };
    if (reason)
        reason->clear();
    if (filename.empty() || mat.empty())
        return refuse(wxString());
    const wxString ext = wxFileName(filename).GetExt();
    if (const wxString why = ImageSizeRefusal(ext, mat.size()); !why.empty())
        return refuse(why);
    std::vector<unsigned char> bytes;
    if (ext.IsSameAs("png", false) && mat.depth() == CV_8U)
    {
        // Only this path is given stop; the encoding in the other branch runs to its end.
        bytes = PagePng::Encode(mat, stop);
        // Stopped: nothing to say.
        if (bytes.empty() && stop && stop())
            return false;
    }
    else
    {
        // Stays empty for other extensions, which then use the encoder's defaults. For WebP, a
        // quality above 100 asks OpenCV for lossless compression.
        std::vector<int> params;
        if (ext.IsSameAs("png", false))
            params = {cv::IMWRITE_PNG_COMPRESSION, 1, cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_RLE};
        else if (ext.IsSameAs("webp", false))
            params = {cv::IMWRITE_WEBP_QUALITY, 101};
        try
        {
            // The extension picks the format. A false return and an exception both end as empty
            // bytes, so one check below covers them.
            if (!Platform::EncodeImage("." + std::string(ext.utf8_str()), mat, bytes, params))
                bytes.clear();
        }
        catch (const cv::Exception&)
        {
            bytes.clear();
        }
    }
    // Encoded in memory and written whole, so that a failed write leaves a replaced file as it was.
    wxString why;
    if (!bytes.empty() && ExportFile::WriteBytes(filename, bytes.data(), bytes.size(), &why))
        return true;
    return refuse(why);
}
}  // namespace OpenCv2WxUtils

std::vector<cv::Vec4b> GetClassColours(const std::vector<Class>& classes)
{
    std::vector<cv::Vec4b> colours;
    colours.reserve(classes.size());
    // One colour per class in the same order, so an index into the classes also fits the result; a
    // class with an unreadable colour keeps its place.
    for (const auto& cls : classes)
        colours.push_back(OpenCv2WxUtils::ColourToVec4b(wxColour(cls.Colour)));
    return colours;
}

const wxString& TransparentColourString()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const wxString text = wxColour(0, 0, 0, 0).GetAsString(wxC2S_HTML_SYNTAX);
    return text;
}
