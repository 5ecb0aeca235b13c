#include "Images/ImageReader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <wx/file.h>
#include <wx/log.h>

#include "Images/ReaderCore.h"

// The reader's entry points: the format told from the content, the header read by its format's
// scan and held to the limits, and the picture handed to its format's decoder.
namespace ImageReader
{
namespace
{
using namespace detail;

constexpr const char* kReadFormats = "PNG, JPEG, TIFF, BMP, GIF and WebP";

// Formats the program does not read, told by their first bytes so that the refusal can name them.
wxString OtherFormatName(const unsigned char* b, std::size_t n)
{
    auto starts = [&](const char* magic, std::size_t length, std::size_t at = 0) {
        return n >= at + length && std::memcmp(b + at, magic, length) == 0;
    };
    if (starts("#?RADIANCE", 10) || starts("#?RGBE", 6))
        return "a Radiance HDR image";
    if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' &&
        (b[2] == ' ' || b[2] == '\t' || b[2] == '\n' || b[2] == '\r'))
        return "a PNM image (PBM, PGM, PPM or PAM)";
    if (n >= 3 && b[0] == 'P' && (b[1] == 'F' || b[1] == 'f') && (b[2] == '\n' || b[2] == '\r' || b[2] == ' '))
        return "a PFM image";
    if (starts("\x59\xA6\x6A\x95", 4))
        return "a Sun raster image";
    if (starts("\x00\x00\x00\x0CjP  \r\n\x87\n", 12) || starts("\xFF\x4F\xFF\x51", 4))
        return "a JPEG 2000 image";
    if (starts("\xFF\x0A", 2) || starts("\x00\x00\x00\x0CJXL \r\n\x87\n", 12))
        return "a JPEG XL image";
    if (starts("\x76\x2F\x31\x01", 4))
        return "an OpenEXR image";
    if (starts("8BPS", 4))
        return "a Photoshop image";
    if (starts("RIFF", 4) && starts("ACON", 4, 8))
        return "an animated cursor";
    if (starts("\x00\x00\x01\x00", 4))
        return "an icon (ICO)";
    if (starts("\x00\x00\x02\x00", 4))
        return "a cursor (CUR)";
    if (starts("/* XPM */", 9))
        return "an XPM image";
    if (starts("ftyp", 4, 4) && (starts("avif", 4, 8) || starts("avis", 4, 8)))
        return "an AVIF image";
    if (starts("ftyp", 4, 4) && (starts("heic", 4, 8) || starts("heix", 4, 8) || starts("mif1", 4, 8)))
        return "a HEIF image";
    if (starts("qoif", 4))
        return "a QOI image";
    if (starts("DDS ", 4))
        return "a DirectDraw surface";
    if (starts("%PDF", 4))
        return "a PDF document";
    if (starts("PK\x03\x04", 4))
        return "a zip archive";
    if (starts("<svg", 4) || starts("<?xml", 5))
        return "an XML or SVG document";
    if (starts("<!DOCTYPE", 9) || starts("<!doctype", 9) || starts("<html", 5) || starts("<HTML", 5))
        return "an HTML document";
    return wxString();
}

Format TellFormat(const unsigned char* b, std::size_t n)
{
    if (OpenCv2WxUtils::HasPngSignature(b, n))
        return Format::Png;
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return Format::Jpeg;
    if (n >= 4 && ((std::memcmp(b, "II", 2) == 0 && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                   (std::memcmp(b, "MM", 2) == 0 && b[2] == 0 && (b[3] == 42 || b[3] == 43))))
        return Format::Tiff;
    if (n >= 2 && b[0] == 'B' && b[1] == 'M')
        return Format::Bmp;
    if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0))
        return Format::Gif;
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0)
        return Format::WebP;
    return Format::Unknown;
}


// Tells the format and reads its header. Short means the source ends within the header, which
// for a file read in part says only that more of it must be read.
Scan ScanHeader(Source& source, HeaderScan& scan)
{
    if (source.Size() == 0)
        return Refuse(scan, "it is empty");
    unsigned char start[16] = {};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(start), source.Size()));
    if (!source.Read(0, start, n))
        return Scan::Short;
    scan = HeaderScan();
    scan.header.format = TellFormat(start, n);
    scan.decodeEnd = source.Size();
    switch (scan.header.format)
    {
        case Format::Png: return detail::ScanPng(source, scan);
        case Format::Jpeg: return detail::ScanJpeg(source, scan);
        case Format::Tiff: return detail::ScanTiff(source, scan);
        case Format::Bmp: return detail::ScanBmp(source, scan);
        case Format::Gif: return detail::ScanGif(source, scan);
        case Format::WebP: return detail::ScanWebP(source, scan);
        case Format::Unknown: break;
    }
    const wxString other = OtherFormatName(start, n);
    if (!other.empty())
        return Refuse(scan, wxString::Format("it is %s, which the program does not read (it reads %s)", other,
                                             kReadFormats));
    return Refuse(scan, wxString::Format("it is not a picture the program reads (%s)", kReadFormats));
}

// Decodes the picture whose header has been read and found within the limits into a BGRA
// picture of the size checked, by its format's decoder. The error is set when it could not be.
cv::Mat DecodeChecked(Source& source, HeaderScan& scan, wxString& error)
{
    const Header& header = scan.header;
    // All but a TIFF are decoded from bytes in memory (a file's read whole, after its header).
    if (header.format != Format::Tiff && !source.Data())
    {
        error = NotDecoded(header);
        return cv::Mat();
    }
    switch (header.format)
    {
        case Format::Png: return DecodePng(source, scan, error);
        case Format::Jpeg: return DecodeJpeg(source, scan, error);
        case Format::Tiff: return DecodeTiff(source, scan, error);
        case Format::Bmp: return DecodeBmp(source, scan, error);
        case Format::Gif: return DecodeGif(source, scan, error);
        case Format::WebP: return DecodeWebP(source, scan, error);
        case Format::Unknown: break;
    }
    error = NotDecoded(header);
    return cv::Mat();
}

Result Decode(Source& source, HeaderScan& scan)
{
    Result result;
    result.format = scan.header.format;
    try
    {
        result.image = DecodeChecked(source, scan, result.error);
    }
    catch (const std::bad_alloc&)
    {
        result.image.release();
        result.error = "there was not enough memory to decode " + Decoded(scan.header);
    }
    catch (const cv::Exception&)
    {
        result.image.release();
        result.error = NotDecoded(scan.header);
    }
    catch (const std::exception&)
    {
        result.image.release();
        result.error = Decoded(scan.header) + " could not be decoded";
    }
    if (!result.error.empty())
        result.image.release();
    else if (result.image.empty())
        result.error = NotDecoded(scan.header);
    return result;
}

// Why bytes that end within their header are refused.
wxString EndsWithinHeader(Format format)
{
    return format == Format::Unknown ? wxString("it is not a picture the program reads")
                                     : wxString::Format("it ends within its %s header", FormatName(format));
}

Result Refused(Format format, const wxString& error)
{
    Result result;
    result.format = format;
    result.error = error;
    return result;
}
}  // namespace

wxString FormatName(Format format)
{
    switch (format)
    {
        case Format::Png: return "PNG";
        case Format::Jpeg: return "JPEG";
        case Format::Tiff: return "TIFF";
        case Format::Bmp: return "BMP";
        case Format::Gif: return "GIF";
        case Format::WebP: return "WebP";
        case Format::Unknown: break;
    }
    return wxString();
}

bool ReadHeader(const unsigned char* bytes, std::size_t size, Header& header, wxString& error)
{
    MemorySource source(bytes, size);
    HeaderScan scan;
    switch (ScanHeader(source, scan))
    {
        case Scan::Read:
            header = scan.header;
            return true;
        case Scan::Short:
            error = EndsWithinHeader(scan.header.format);
            return false;
        case Scan::Refused: break;
    }
    error = scan.error;
    return false;
}

namespace
{
// The refusal of a picture for its encoded size, its header or what its header declares, before
// any of its pixels is decoded; nothing when it may be decoded as the scan describes.
std::optional<Result> RefusedBeforeDecoding(Source& source, HeaderScan& scan)
{
    if (source.Size() > MaxEncodedBytes)
        return Refused(Format::Unknown, wxString::Format("it is larger than the %llu MiB a picture may be",
                                                         static_cast<unsigned long long>(MaxEncodedBytes >> 20)));
    switch (ScanHeader(source, scan))
    {
        case Scan::Read: break;
        case Scan::Short:
            return Refused(scan.header.format, EndsWithinHeader(scan.header.format));
        case Scan::Refused: return Refused(scan.header.format, scan.error);
    }
    wxString error;
    if (!WithinLimits(scan.header, error))
        return Refused(scan.header.format, error);
    return std::nullopt;
}

// format: the format told from the header, kept for a refusal by an exception.
Result ReadBytesUnguarded(const unsigned char* bytes, std::size_t size, Format& format)
{
    MemorySource source(bytes, size);
    HeaderScan scan;
    std::optional<Result> refused = RefusedBeforeDecoding(source, scan);
    format = scan.header.format;
    if (refused)
        return std::move(*refused);
    return Decode(source, scan);
}
}  // namespace

Result ReadBytes(const unsigned char* bytes, std::size_t size)
{
    Format format = Format::Unknown;
    try
    {
        return ReadBytesUnguarded(bytes, size, format);
    }
    catch (const std::bad_alloc&)
    {
        return Refused(format, "there was not enough memory to read it");
    }
    catch (const std::exception&)
    {
        return Refused(format, "it could not be read");
    }
}

Result ReadFile(const wxString& path)
{
    try
    {
        wxFile file;
        {
            wxLogNull quiet;  // a file that cannot be opened is reported below
            if (!file.Open(path))
                return Refused(Format::Unknown, "it cannot be opened");
        }
        FileSource source(file);
        // The header first, from the file itself: a file refused by its header is not read whole.
        HeaderScan scan;
        if (std::optional<Result> refused = RefusedBeforeDecoding(source, scan))
            return std::move(*refused);
        // A TIFF is decoded from the file as libtiff opened it for its header, a strip or tile at
        // a time.
        if (scan.header.format == Format::Tiff)
            return Decode(source, scan);
        // Then the bytes the decoder needs, checked again as they are decoded: read in pieces into
        // a buffer that nothing fills before, the stop looked at between them (the first touch of
        // the memory of a large file takes seconds, a piece of it tens of milliseconds).
        const auto size = static_cast<std::size_t>(scan.decodeEnd);
        const std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
        for (std::size_t at = 0; at < size; at += FileReadPiece)
        {
            if (ReadingStopped())
                return Refused(scan.header.format, NotDecoded(scan.header, kStopped));
            if (!source.Read(at, bytes.get() + at, std::min(FileReadPiece, size - at)))
                return Refused(scan.header.format, "it could not be read");
        }
        return ReadBytes(bytes.get(), size);
    }
    catch (const std::bad_alloc&)
    {
        return Refused(Format::Unknown, "there was not enough memory to read it");
    }
    catch (const std::exception&)
    {
        return Refused(Format::Unknown, "it could not be read");
    }
}
}  // namespace ImageReader
