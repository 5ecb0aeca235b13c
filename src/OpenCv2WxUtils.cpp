#include "OpenCv2WxUtils.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <wx/base64.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace
{
std::uint32_t ReadBE32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint32_t ReadBE16(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 8) | std::uint32_t(p[1]);
}

// Width × height from a PNG or JPEG header, or -1 when the header does not say.
std::int64_t DeclaredPixels(const std::vector<unsigned char>& b)
{
    static const unsigned char pngSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 24 && std::memcmp(b.data(), pngSig, 8) == 0 && std::memcmp(b.data() + 12, "IHDR", 4) == 0)
        return std::int64_t(ReadBE32(b.data() + 16)) * std::int64_t(ReadBE32(b.data() + 20));
    if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8)
    {
        size_t pos = 2;
        while (pos + 9 < b.size())
        {
            if (b[pos] != 0xFF)
                return -1;
            const unsigned char marker = b[pos + 1];
            if (marker == 0xFF)
            {
                ++pos;
                continue;
            }
            const std::uint32_t length = ReadBE16(b.data() + pos + 2);
            const bool isSof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                               marker != 0xCC;
            if (isSof)
                return std::int64_t(ReadBE16(b.data() + pos + 5)) * std::int64_t(ReadBE16(b.data() + pos + 7));
            pos += 2 + length;
        }
    }
    return -1;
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
    const wxColour colour(SaturateByte(scalar[2]), SaturateByte(scalar[1]), SaturateByte(scalar[0]),
                          SaturateByte(scalar[3]));
    return colour.GetAsString(wxC2S_HTML_SYNTAX);
}

wxImage MatToWxImage(const cv::Mat& mat)
{
    if (mat.empty() || mat.depth() != CV_8U)
        return wxImage();
    const int channels = mat.channels();
    if (channels != 1 && channels != 3 && channels != 4)
        return wxImage();
    wxImage result(mat.cols, mat.rows, false);
    // Convert straight into the image's own RGB buffer, so the result owns its data.
    cv::Mat rgb(mat.rows, mat.cols, CV_8UC3, result.GetData());
    if (channels == 1)
        cv::cvtColor(mat, rgb, cv::COLOR_GRAY2RGB);
    else if (channels == 3)
        cv::cvtColor(mat, rgb, cv::COLOR_BGR2RGB);
    else
    {
        cv::cvtColor(mat, rgb, cv::COLOR_BGRA2RGB);
        result.SetAlpha();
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
    const cv::Mat rgb(h, w, CV_8UC3, const_cast<unsigned char*>(image.GetData()));
    cv::Mat result;
    if (image.HasAlpha())
    {
        const cv::Mat alpha(h, w, CV_8UC1, const_cast<unsigned char*>(image.GetAlpha()));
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
    const std::int64_t declared = DeclaredPixels(bytes);
    if (declared > MaxImagePixels)
    {
        wxLogError("Image is too large: %lld pixels (the limit is %lld)", static_cast<long long>(declared),
                   static_cast<long long>(MaxImagePixels));
        return cv::Mat();
    }
    cv::Mat result;
    try
    {
        result = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    }
    catch (const cv::Exception& e)
    {
        wxLogWarning("Could not decode image: %s", e.what());
        return cv::Mat();
    }
    if (!result.empty() && std::int64_t(result.cols) * result.rows > MaxImagePixels)
    {
        wxLogError("Image is too large: %lld pixels (the limit is %lld)",
                   static_cast<long long>(std::int64_t(result.cols) * result.rows),
                   static_cast<long long>(MaxImagePixels));
        return cv::Mat();
    }
    return result;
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
    if (static_cast<std::uint64_t>(length) > MaxStreamBytes)
    {
        wxLogError("Image data too large: %lld bytes", static_cast<long long>(length));
        return cv::Mat();
    }
    std::vector<unsigned char> buffer(static_cast<size_t>(length));
    stream->Read(buffer.data(), buffer.size());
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
        ok = cv::imencode(".png", mat, png, {cv::IMWRITE_PNG_COMPRESSION, 0});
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

bool WriteImage(const wxString& filename, const cv::Mat& mat)
{
    if (filename.empty() || mat.empty())
    {
        wxLogWarning("Could not write file");
        return false;
    }
    const wxString ext = wxFileName(filename).GetExt();
    std::vector<int> params;
    if (ext.IsSameAs("png", false))
        params = {cv::IMWRITE_PNG_COMPRESSION, 1, cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_RLE};
    else if (ext.IsSameAs("webp", false))
        params = {cv::IMWRITE_WEBP_QUALITY, 101};
    try
    {
        if (cv::imwrite(std::string(filename.utf8_str()), mat, params))
            return true;
    }
    catch (const cv::Exception&)
    {
    }
    wxLogWarning("Could not write file");
    return false;
}
}  // namespace OpenCv2WxUtils

std::vector<cv::Vec4b> GetClassColours(const std::vector<Class>& classes)
{
    std::vector<cv::Vec4b> colours;
    colours.reserve(classes.size());
    for (const auto& cls : classes)
        colours.push_back(OpenCv2WxUtils::ColourToVec4b(wxColour(cls.Colour)));
    return colours;
}

const wxString& TransparentColourString()
{
    static const wxString text = wxColour(0, 0, 0, 0).GetAsString(wxC2S_HTML_SYNTAX);
    return text;
}
