#include "Images/ImageReader.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <wx/file.h>
#include <wx/log.h>

#include "OutsideText.h"
#include "Platform/ImageCodecs.h"

namespace ImageReader
{
namespace
{
// The stop of the reading on this thread (StopScope), and how often a decoder looks at it.
thread_local const std::atomic<bool>* readingStop = nullptr;
constexpr std::uint32_t kRowsPerStopCheck = 64;
const char* const kStopped = "its reading was stopped";

bool ReadingStopped()
{
    return readingStop && readingStop->load(std::memory_order_relaxed);
}

using OpenCv2WxUtils::SaturatingProduct;

constexpr const char* kReadFormats = "PNG, JPEG, TIFF, BMP, GIF and WebP";

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b)
{
    return b == 0 ? 0 : a / b + (a % b != 0 ? 1 : 0);
}

// The program's picture of a header's size: eight-bit BGRA.
std::uint64_t BgraBytes(std::uint64_t width, std::uint64_t height)
{
    return SaturatingProduct(SaturatingProduct(width, height), 4);
}

// Bytes at offsets of an encoded picture, in memory or in a file. Headers are read through this,
// so that a file's header is checked before the rest of the file is read.
class Source
{
public:
    virtual ~Source() = default;
    std::uint64_t Size() const { return size; }
    // Copies count bytes at offset into out; false when the source does not hold them all.
    virtual bool Read(std::uint64_t offset, void* out, std::size_t count) = 0;

    bool Byte(std::uint64_t offset, unsigned& value)
    {
        unsigned char b = 0;
        if (!Read(offset, &b, 1))
            return false;
        value = b;
        return true;
    }

protected:
    std::uint64_t size = 0;
};

class MemorySource : public Source
{
public:
    MemorySource(const unsigned char* bytes, std::size_t count) : bytes(bytes) { size = count; }
    bool Read(std::uint64_t offset, void* out, std::size_t count) override
    {
        if (offset > size || count > size - offset)
            return false;
        if (count > 0)
            std::memcpy(out, bytes + offset, count);
        return true;
    }

private:
    const unsigned char* bytes;
};

// A file read through a window of its bytes, since headers are walked in small steps.
class FileSource : public Source
{
public:
    explicit FileSource(wxFile& file) : file(file)
    {
        wxLogNull quiet;
        const wxFileOffset length = file.Length();
        size = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    }
    bool Read(std::uint64_t offset, void* out, std::size_t count) override
    {
        if (offset > size || count > size - offset)
            return false;
        if (count > kWindow)
            return ReadDirect(offset, out, count);
        if (offset < windowStart || offset + count > windowStart + window.size())
        {
            windowStart = offset;
            window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size - offset)));
            if (!ReadDirect(offset, window.data(), window.size()))
            {
                window.clear();
                return false;
            }
        }
        std::memcpy(out, window.data() + (offset - windowStart), count);
        return true;
    }

private:
    static constexpr std::size_t kWindow = 64 * 1024;

    // A read error is the caller's to report: the toolkit's file class would log it.
    bool ReadDirect(std::uint64_t offset, void* out, std::size_t count)
    {
        wxLogNull quiet;
        return file.Seek(static_cast<wxFileOffset>(offset)) != wxInvalidOffset &&
               file.Read(out, count) == static_cast<ssize_t>(count);
    }

    wxFile& file;
    std::vector<unsigned char> window;
    std::uint64_t windowStart = 0;
};

std::uint32_t Le16(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
}
std::uint32_t Le24(const unsigned char* p)
{
    return Le16(p) | (std::uint32_t(p[2]) << 16);
}
std::uint32_t Le32(const unsigned char* p)
{
    return Le24(p) | (std::uint32_t(p[3]) << 24);
}
std::uint32_t Be16(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 8) | std::uint32_t(p[1]);
}

// How reading a header ended.
enum class Scan
{
    Read,     // the header is whole
    Refused,  // the bytes are no picture the program reads, or a damaged one: the reason is set
    Short,    // the source ends within the header
};

struct HeaderScan
{
    Header header;
    wxString error;
    // The bytes the decoder needs from the start: all of them, or a GIF up to the end of its
    // first picture.
    std::uint64_t decodeEnd = 0;
    // A JPEG's coefficients, which its decoder holds when the picture comes in more than one
    // scan; the header counts them when its frame or first scan says so.
    std::uint64_t jpegCoefficientBytes = 0;
    bool jpegCoefficientsCounted = false;
    // A BMP's bits a pixel.
    unsigned bmpBits = 0;
};

Scan Refuse(HeaderScan& scan, const wxString& error)
{
    scan.error = error;
    return Scan::Refused;
}

Scan Damaged(HeaderScan& scan, const char* format)
{
    return Refuse(scan, wxString::Format("its %s header is damaged", format));
}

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


Scan ScanPng(Source& source, HeaderScan& scan)
{
    unsigned char b[OpenCv2WxUtils::PngHeaderBytes];
    if (!source.Read(0, b, sizeof(b)))
        return Scan::Short;
    OpenCv2WxUtils::PngHeader png;
    if (!OpenCv2WxUtils::ReadPngHeader(b, sizeof(b), png))
        return Damaged(scan, "PNG");
    scan.header.width = png.width;
    scan.header.height = png.height;
    // The picture, and the decoder's two rows of the stored samples.
    const std::uint64_t rowBytes = CeilDiv(SaturatingProduct(SaturatingProduct(png.width, 4), png.bitDepth * 2), 8) + 1;
    scan.header.decodeBytes = SaturatingSum(BgraBytes(png.width, png.height), SaturatingProduct(rowBytes, 2));
    return Scan::Read;
}

// The markers up to the frame and the first scan: the frame gives the size and the components;
// a progressive frame, or a first scan of fewer components than the frame (more scans follow),
// makes the decoder hold every coefficient of the picture. Later scans are counted before the
// picture is decoded (CountJpegScans), which needs the whole file.
Scan ScanJpeg(Source& source, HeaderScan& scan)
{
    std::uint64_t pos = 2;
    bool haveFrame = false;
    bool progressive = false;
    unsigned components = 0;
    std::uint64_t width = 0, height = 0;
    std::uint64_t coefficientBytes = 0;
    for (;;)
    {
        unsigned prefix = 0;
        if (!source.Byte(pos, prefix))
            return Scan::Short;
        if (prefix != 0xFF)
            return Damaged(scan, "JPEG");
        unsigned marker = 0xFF;
        while (marker == 0xFF)  // fill bytes
        {
            ++pos;
            if (!source.Byte(pos, marker))
                return Scan::Short;
        }
        ++pos;  // past the marker
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;  // no length
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x00)
            return Damaged(scan, "JPEG");
        unsigned char lengthBytes[2];
        if (!source.Read(pos, lengthBytes, 2))
            return Scan::Short;
        const std::uint32_t length = Be16(lengthBytes);
        if (length < 2)
            return Damaged(scan, "JPEG");
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
        {
            if (haveFrame)
                return Damaged(scan, "JPEG");
            unsigned char f[6];
            if (length < 8 || !source.Read(pos + 2, f, sizeof(f)))
                return length < 8 ? Damaged(scan, "JPEG") : Scan::Short;
            height = Be16(f + 1);
            width = Be16(f + 3);
            components = f[5];
            if (width == 0 || height == 0 || components == 0 || length < 8 + 3 * components)
                return Damaged(scan, "JPEG");
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            std::vector<unsigned char> c(3 * components);
            if (!source.Read(pos + 8, c.data(), c.size()))
                return Scan::Short;
            unsigned hMax = 1, vMax = 1;
            for (unsigned i = 0; i < components; ++i)
            {
                hMax = std::max(hMax, unsigned(c[3 * i + 1] >> 4));
                vMax = std::max(vMax, unsigned(c[3 * i + 1] & 0x0F));
            }
            // Blocks of 64 two-byte coefficients per component, rounded up to whole units.
            for (unsigned i = 0; i < components; ++i)
            {
                const std::uint64_t h = std::max(1u, unsigned(c[3 * i + 1] >> 4));
                const std::uint64_t v = std::max(1u, unsigned(c[3 * i + 1] & 0x0F));
                const std::uint64_t columns = CeilDiv(CeilDiv(width * h, hMax), 8) + h;
                const std::uint64_t rows = CeilDiv(CeilDiv(height * v, vMax), 8) + v;
                coefficientBytes = SaturatingSum(coefficientBytes, SaturatingProduct(columns * rows, 128));
            }
            haveFrame = true;
        }
        else if (marker == 0xDA)
        {
            if (!haveFrame)
                return Damaged(scan, "JPEG");
            unsigned scanComponents = 0;
            if (!source.Byte(pos + 2, scanComponents))
                return Scan::Short;
            const bool allCoefficients = progressive || scanComponents < components;
            scan.header.width = width;
            scan.header.height = height;
            // The picture as BGRA, a few rows of the decoder's, and the coefficients.
            scan.jpegCoefficientBytes = coefficientBytes;
            scan.jpegCoefficientsCounted = allCoefficients;
            scan.header.decodeBytes = SaturatingSum(SaturatingSum(BgraBytes(width, height), SaturatingProduct(width, 64)),
                                                    allCoefficients ? coefficientBytes : 0);
            return Scan::Read;
        }
        pos += length;
    }
}

// The scans of a whole JPEG, told by its markers; stops counting past limit. The entropy-coded
// data between markers holds a 0xFF only before a zero byte, a restart marker or fill bytes.
int CountJpegScans(const unsigned char* bytes, std::size_t size, int limit)
{
    int scans = 0;
    std::size_t pos = 2;
    while (pos + 1 < size)
    {
        const void* found = std::memchr(bytes + pos, 0xFF, size - pos);
        if (!found)
            break;
        pos = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
        std::size_t at = pos + 1;
        while (at < size && bytes[at] == 0xFF)
            ++at;
        if (at >= size)
            break;
        const unsigned marker = bytes[at];
        pos = at + 1;
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0xD8)
            continue;
        if (marker == 0xD9)
            break;
        if (pos + 2 > size)
            break;
        const std::size_t length = Be16(bytes + pos);
        if (marker == 0xDA && ++scans > limit)
            return scans;
        pos += std::max<std::size_t>(length, 2);
    }
    return scans;
}

// libtiff's client functions over a source, and its messages: the first error is kept for the
// refusal, nothing goes to the library's process-wide handlers (where the toolkit's TIFF handler
// logs).
struct TiffClient
{
    Source* source = nullptr;
    std::uint64_t pos = 0;
    char error[256] = {};
};

tmsize_t TiffRead(thandle_t handle, void* out, tmsize_t count)
{
    auto* client = static_cast<TiffClient*>(handle);
    const std::uint64_t size = client->source->Size();
    if (count <= 0 || client->pos >= size)
        return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), size - client->pos));
    if (!client->source->Read(client->pos, out, n))
        return 0;
    client->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* client = static_cast<TiffClient*>(handle);
    const std::uint64_t base = whence == SEEK_CUR ? client->pos : whence == SEEK_END ? client->source->Size() : 0;
    client->pos = base + offset;
    return client->pos;
}

int TiffClose(thandle_t)
{
    return 0;
}

toff_t TiffSize(thandle_t handle)
{
    return static_cast<TiffClient*>(handle)->source->Size();
}

// The library reads every source through the calls above, never a mapping of it: bytes and the
// same bytes in a file then take one road through its directory reading and give one answer.
int TiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void TiffUnmap(thandle_t, void*, toff_t)
{
}

int TiffError(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
    auto* client = static_cast<TiffClient*>(user);
    if (client->error[0] == '\0')
        std::vsnprintf(client->error, sizeof(client->error), format, arguments);
    return 1;
}

int TiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// A TIFF opened on a source with its first directory read, closed with itself.
class OpenTiff
{
public:
    explicit OpenTiff(Source& source)
    {
        client.source = &source;
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options)
            return;
        // No single buffer of the library's beyond what a picture may take.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(MaxDecodeBytes));
        TIFFOpenOptionsSetErrorHandlerExtR(options, TiffError, &client);
        TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarning, &client);
        tiff = TIFFClientOpenExt("picture", "rm", &client, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                                 TiffUnmap, options);
        TIFFOpenOptionsFree(options);
    }
    ~OpenTiff()
    {
        if (tiff)
            TIFFClose(tiff);
    }
    OpenTiff(const OpenTiff&) = delete;
    OpenTiff& operator=(const OpenTiff&) = delete;

    TIFF* tiff = nullptr;
    TiffClient client;
};

// The library's message, cut for the user: it may quote the file.
wxString LibraryMessage(const char* text)
{
    return OutsideText::Cut(wxString::FromUTF8(text).empty() ? wxString(text, wxConvISO8859_1) : wxString::FromUTF8(text));
}

// The header as the decoder reads it: by the decoder's own library, which reads each entry by
// its type and count, inside the entry or at the offset it holds, classic or BigTIFF alike.
Scan ScanTiff(Source& source, HeaderScan& scan)
{
    OpenTiff open(source);
    if (!open.tiff)
    {
        if (open.client.error[0] != '\0')
            return Refuse(scan, "its TIFF header is damaged: " + LibraryMessage(open.client.error));
        return Damaged(scan, "TIFF");
    }
    TIFF* tiff = open.tiff;
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0)
        return Damaged(scan, "TIFF");
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (format == SAMPLEFORMAT_IEEEFP)
        return Refuse(scan, "its samples are floating-point numbers, which the program does not read");
    if (bits > 16)
        return Refuse(scan, "its samples are of a size the program does not read");
    scan.header.width = width;
    scan.header.height = height;
    // The picture, one strip or tile of the stored samples (of every plane, when they are stored
    // apart), and the offsets and sizes of the strips or tiles.
    const std::uint64_t piece = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    const std::uint64_t pieces = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    const std::uint64_t buffers =
        SaturatingProduct(piece, planar == PLANARCONFIG_SEPARATE ? std::max<std::uint64_t>(samples, 1) : 1);
    scan.header.decodeBytes =
        SaturatingSum(SaturatingSum(BgraBytes(width, height), buffers), SaturatingProduct(pieces, 16));
    return Scan::Read;
}

Scan ScanBmp(Source& source, HeaderScan& scan)
{
    unsigned char b[30];
    if (!source.Read(0, b, 18))
        return Scan::Short;
    const std::uint32_t infoSize = Le32(b + 14);
    std::int64_t width = 0, height = 0;
    std::uint32_t bitsPerPixel = 24;
    if (infoSize == 12)
    {
        if (!source.Read(0, b, 26))
            return Scan::Short;
        width = Le16(b + 18);
        height = Le16(b + 20);
    }
    else if (infoSize >= 40 && infoSize <= 124)
    {
        if (!source.Read(0, b, 30))
            return Scan::Short;
        width = static_cast<std::int32_t>(Le32(b + 18));
        height = static_cast<std::int32_t>(Le32(b + 22));
        bitsPerPixel = Le16(b + 28);
    }
    else
        return Damaged(scan, "BMP");
    if (height < 0)
        height = -height;  // stored top-down
    if (width <= 0 || height == 0)
        return Damaged(scan, "BMP");
    scan.header.width = static_cast<std::uint64_t>(width);
    scan.header.height = static_cast<std::uint64_t>(height);
    scan.bmpBits = bitsPerPixel;
    // The picture as BGRA (the decoder's BGR pixels are made in it), and a row of the file's.
    scan.header.decodeBytes = SaturatingSum(BgraBytes(scan.header.width, scan.header.height),
                                            SaturatingProduct(scan.header.width, 8));
    return Scan::Read;
}

// Skips the data sub-blocks that start at pos; pos ends past their terminator.
Scan SkipGifSubBlocks(Source& source, std::uint64_t& pos)
{
    for (;;)
    {
        unsigned length = 0;
        if (!source.Byte(pos, length))
            return Scan::Short;
        ++pos;
        if (length == 0)
            return Scan::Read;
        pos += length;
    }
}

// The blocks up to the end of the first picture, which alone is decoded: the toolkit's decoder
// would hold every picture of an animation.
Scan ScanGif(Source& source, HeaderScan& scan)
{
    unsigned char screen[13];
    if (!source.Read(0, screen, sizeof(screen)))
        return Scan::Short;
    std::uint64_t pos = sizeof(screen);
    if (screen[10] & 0x80)
        pos += 3u << ((screen[10] & 0x07) + 1);  // the global colour table
    for (;;)
    {
        unsigned block = 0;
        if (!source.Byte(pos, block))
            return Scan::Short;
        if (block == 0x21)
        {
            pos += 2;  // the introducer and the label
            const Scan skipped = SkipGifSubBlocks(source, pos);
            if (skipped != Scan::Read)
                return skipped;
        }
        else if (block == 0x2C)
        {
            unsigned char d[10];
            if (!source.Read(pos, d, sizeof(d)))
                return Scan::Short;
            const std::uint64_t width = Le16(d + 5);
            const std::uint64_t height = Le16(d + 7);
            if (width == 0 || height == 0)
                return Damaged(scan, "GIF");
            pos += sizeof(d);
            if (d[9] & 0x80)
                pos += 3u << ((d[9] & 0x07) + 1);  // the local colour table
            pos += 1;                               // the code size
            const Scan skipped = SkipGifSubBlocks(source, pos);
            if (skipped != Scan::Read)
                return skipped;
            scan.header.width = width;
            scan.header.height = height;
            // The picture, decoded straight into its BGRA pixels.
            scan.header.decodeBytes = BgraBytes(width, height);
            scan.decodeEnd = pos;
            return Scan::Read;
        }
        else
            return block == 0x3B ? Refuse(scan, "it is a GIF file without a picture") : Damaged(scan, "GIF");
    }
}


Scan ScanWebP(Source& source, HeaderScan& scan)
{
    unsigned char b[30];
    if (!source.Read(0, b, 21))
        return Scan::Short;
    std::uint64_t width = 0, height = 0;
    // The picture as BGRA and, for lossless data, the decoder's own ARGB picture: eight bytes a
    // pixel, and one more for an alpha plane of an extended file.
    std::uint64_t pixelBytes = 8;
    if (std::memcmp(b + 12, "VP8 ", 4) == 0)
    {
        pixelBytes = 4;  // lossy without alpha: decoded into the picture, a few rows at a time
        if (!source.Read(0, b, 30))
            return Scan::Short;
        if ((b[20] & 0x01) != 0 || std::memcmp(b + 23, "\x9D\x01\x2A", 3) != 0)
            return Damaged(scan, "WebP");
        width = Le16(b + 26) & 0x3FFF;
        height = Le16(b + 28) & 0x3FFF;
    }
    else if (std::memcmp(b + 12, "VP8L", 4) == 0)
    {
        if (!source.Read(0, b, 25))
            return Scan::Short;
        if (b[20] != 0x2F)
            return Damaged(scan, "WebP");
        const std::uint32_t bits = Le32(b + 21);
        width = (bits & 0x3FFF) + 1;
        height = ((bits >> 14) & 0x3FFF) + 1;
    }
    else if (std::memcmp(b + 12, "VP8X", 4) == 0)
    {
        if (!source.Read(0, b, 30))
            return Scan::Short;
        if (b[20] & 0x02)
            return Refuse(scan, "it is an animated WebP image; the program reads still pictures only");
        pixelBytes = 9;
        width = std::uint64_t(Le24(b + 24)) + 1;
        height = std::uint64_t(Le24(b + 27)) + 1;
    }
    else
        return Damaged(scan, "WebP");
    if (width == 0 || height == 0)
        return Damaged(scan, "WebP");
    scan.header.width = width;
    scan.header.height = height;
    scan.header.decodeBytes = SaturatingSum(SaturatingProduct(SaturatingProduct(width, height), pixelBytes),
                                            SaturatingProduct(width, 64));
    return Scan::Read;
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
        case Format::Png: return ScanPng(source, scan);
        case Format::Jpeg: return ScanJpeg(source, scan);
        case Format::Tiff: return ScanTiff(source, scan);
        case Format::Bmp: return ScanBmp(source, scan);
        case Format::Gif: return ScanGif(source, scan);
        case Format::WebP: return ScanWebP(source, scan);
        case Format::Unknown: break;
    }
    const wxString other = OtherFormatName(start, n);
    if (!other.empty())
        return Refuse(scan, wxString::Format("it is %s, which the program does not read (it reads %s)", other,
                                             kReadFormats));
    return Refuse(scan, wxString::Format("it is not a picture the program reads (%s)", kReadFormats));
}

wxString DecodeBytesText(const Header& header)
{
    return wxString::Format("at %llu x %llu pixels it would take %llu MiB to decode, more than the %llu MiB a "
                            "picture may take",
                            static_cast<unsigned long long>(header.width),
                            static_cast<unsigned long long>(header.height),
                            static_cast<unsigned long long>(CeilDiv(header.decodeBytes, 1 << 20)),
                            static_cast<unsigned long long>(MaxDecodeBytes >> 20));
}

// Refuses a header whose picture has more pixels, or whose decoding holds more bytes, than a
// picture may. True when it may be decoded.
bool WithinLimits(const Header& header, wxString& error)
{
    const std::uint64_t pixels = SaturatingProduct(header.width, header.height);
    if (pixels > MaxPixels)
    {
        error = wxString::Format("it declares %llu x %llu pixels, more than the %llu pixels a picture may have",
                                 static_cast<unsigned long long>(header.width),
                                 static_cast<unsigned long long>(header.height),
                                 static_cast<unsigned long long>(MaxPixels));
        return false;
    }
    if (header.width > MaxSide || header.height > MaxSide)
    {
        error = wxString::Format("it declares %llu x %llu pixels; a side may have at most %llu",
                                 static_cast<unsigned long long>(header.width),
                                 static_cast<unsigned long long>(header.height),
                                 static_cast<unsigned long long>(MaxSide));
        return false;
    }
    if (header.decodeBytes > MaxDecodeBytes)
    {
        error = DecodeBytesText(header);
        return false;
    }
    return true;
}

// The first picture of a GIF, which ScanGif has walked: its colour table (the picture's own or the
// file's), its transparent colour (from a graphic control block before it) and its LZW data,
// decoded straight into the BGRA picture of the size ScanGif found. The image library reads no
// GIF, and the toolkit's decoder holds every picture of an animation and leaks what it allocated
// for a damaged one.
bool DecodeGifInto(const unsigned char* bytes, std::size_t size, cv::Mat& bgra, wxString& error)
{
    auto damaged = [&](const char* what) {
        error = wxString::Format("its GIF picture is damaged: %s", what);
        return false;
    };
    std::size_t pos = 13;
    const unsigned char* palette = nullptr;
    unsigned colours = 0;
    if (bytes[10] & 0x80)
    {
        palette = bytes + pos;
        colours = 2u << (bytes[10] & 0x07);
        pos += 3 * colours;
    }
    int transparent = -1;
    // The blocks before the picture; ScanGif has seen that they are whole, and the reads below
    // stay within the bytes all the same.
    while (pos < size && bytes[pos] == 0x21)
    {
        const unsigned label = pos + 1 < size ? bytes[pos + 1] : 0;
        pos += 2;
        if (label == 0xF9 && pos + 4 < size && bytes[pos] >= 4)
            transparent = (bytes[pos + 1] & 0x01) ? bytes[pos + 4] : -1;
        while (pos < size && bytes[pos] != 0)
            pos += 1 + bytes[pos];
        ++pos;
    }
    if (pos + 11 > size)
        return damaged("it ends within its descriptor");
    const unsigned char* d = bytes + pos;  // the image descriptor
    const int width = static_cast<int>(Le16(d + 5));
    const int height = static_cast<int>(Le16(d + 7));
    const bool interlaced = (d[9] & 0x40) != 0;
    pos += 10;
    if (d[9] & 0x80)
    {
        palette = bytes + pos;
        colours = 2u << (d[9] & 0x07);
        pos += 3 * colours;
    }
    if (palette == nullptr)
        return damaged("it has no colour table");
    if (pos >= size)
        return damaged("it ends within its descriptor");
    const unsigned minimumCodeSize = bytes[pos++];
    if (minimumCodeSize < 1 || minimumCodeSize > 11)
        return damaged("its code size is out of range");

    if (width != bgra.cols || height != bgra.rows)
        return damaged("its picture is not the size of its descriptor");
    unsigned char* pixels = bgra.data;
    const std::size_t stride = bgra.step;

    // The rows in the order the data gives them: interlaced pictures in four passes.
    const std::uint64_t total = std::uint64_t(width) * std::uint64_t(height);
    std::uint64_t written = 0;
    int row = 0, column = 0, pass = 0;
    const int passStart[4] = {0, 4, 2, 1};
    const int passStep[4] = {8, 8, 4, 2};
    auto put = [&](unsigned index) {
        unsigned char* p = pixels + std::size_t(row) * stride + 4 * std::size_t(column);
        if (index < colours)
        {
            p[0] = palette[3 * index + 2];
            p[1] = palette[3 * index + 1];
            p[2] = palette[3 * index];
        }
        else
            p[0] = p[1] = p[2] = 0;
        p[3] = static_cast<int>(index) == transparent ? 0 : 255;
        ++written;
        if (++column == width)
        {
            column = 0;
            row += interlaced ? passStep[pass] : 1;
            while (interlaced && row >= height && pass < 3)
                row = passStart[++pass];
        }
    };

    // LZW codes, least significant bit first, across the data sub-blocks.
    const unsigned clear = 1u << minimumCodeSize;
    const unsigned end = clear + 1;
    unsigned codeSize = minimumCodeSize + 1;
    unsigned next = clear + 2;
    int previous = -1;
    std::vector<std::uint16_t> prefix(4096);
    std::vector<unsigned char> suffix(4096), first(4096), stack(4097);
    for (unsigned i = 0; i < clear; ++i)
    {
        suffix[i] = static_cast<unsigned char>(i);
        first[i] = static_cast<unsigned char>(i);
    }
    std::uint32_t bits = 0;
    unsigned count = 0;
    std::size_t blockLeft = 0;
    while (written < total)
    {
        while (count < codeSize)
        {
            if (pos >= size)
                return damaged("its data ends before its last pixel");
            if (blockLeft == 0)
            {
                blockLeft = bytes[pos++];
                if (blockLeft == 0 || pos >= size)
                    return damaged("its data ends before its last pixel");
            }
            bits |= std::uint32_t(bytes[pos++]) << count;
            --blockLeft;
            count += 8;
        }
        const unsigned code = bits & ((1u << codeSize) - 1);
        bits >>= codeSize;
        count -= codeSize;
        if (code == clear)
        {
            codeSize = minimumCodeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end)
            return damaged("its data ends before its last pixel");
        if (previous < 0)
        {
            if (code >= clear)
                return damaged("its data starts with a code it has not defined");
            put(code);
            previous = static_cast<int>(code);
            continue;
        }
        if (code > next || (code == next && next >= 4096))
            return damaged("its data holds a code it has not defined");
        // The string of the code, last character first; a code just being defined is the
        // previous string and its own first character.
        std::size_t depth = 0;
        unsigned walk = code;
        if (code == next)
        {
            stack[depth++] = first[previous];
            walk = static_cast<unsigned>(previous);
        }
        while (walk >= clear)
        {
            stack[depth++] = suffix[walk];
            walk = prefix[walk];
        }
        stack[depth++] = static_cast<unsigned char>(walk);
        if (next < 4096)
        {
            prefix[next] = static_cast<std::uint16_t>(previous);
            suffix[next] = stack[depth - 1];
            first[next] = first[previous];
            ++next;
            if (next == (1u << codeSize) && codeSize < 12)
                ++codeSize;
        }
        while (depth > 0 && written < total)
            put(stack[--depth]);
        previous = static_cast<int>(code);
    }
    return true;
}


wxString Decoded(const Header& header)
{
    return wxString::Format("the %llu x %llu %s picture", static_cast<unsigned long long>(header.width),
                            static_cast<unsigned long long>(header.height), FormatName(header.format));
}

wxString NotDecoded(const Header& header, const wxString& why = wxString())
{
    return Decoded(header) + " could not be decoded: " +
           (why.empty() ? wxString("it is damaged, or of a kind the program does not read") : why);
}

const char* const kOtherSize = "its size is not the size its header declares";

// PNG through libpng straight into the BGRA picture: its ancillary chunks (text, colour
// profiles and the rest, which may inflate to gigabytes) are skipped unread, and the rows are
// expanded to eight-bit BGRA as they are decoded. Its errors come back through longjmp, so no
// object with a destructor lives in this frame.
struct PngInput
{
    const unsigned char* bytes;
    std::size_t size;
    std::size_t pos;
    char error[256];
};

void PngReadData(png_structp png, png_bytep out, png_size_t count)
{
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (count > input->size - input->pos)
        png_error(png, "the data ends before the last row");
    std::memcpy(out, input->bytes + input->pos, count);
    input->pos += count;
}

void PngError(png_structp png, png_const_charp message)
{
    auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
    std::snprintf(input->error, sizeof(input->error), "%s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp)
{
}

// False with input->error set (empty for a picture of another size than expected).
bool DecodePngInto(PngInput* input, unsigned char* out, std::size_t stride, std::uint32_t width, std::uint32_t height)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, input, PngError, PngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, input, PngReadData);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_user_limits(png, static_cast<png_uint_32>(MaxSide), static_cast<png_uint_32>(MaxSide));
    png_set_chunk_malloc_max(png, 1 << 20);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height)
    {
        std::snprintf(input->error, sizeof(input->error), "%s", kOtherSize);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const int colourType = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16)
        png_set_scale_16(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparency)
        png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(width) * 4)
        png_error(png, "its samples do not become eight-bit BGRA");
    // Interlaced pictures come in passes over the same rows.
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < height; ++y)
        {
            if (y % kRowsPerStopCheck == 0 && ReadingStopped())
                png_error(png, kStopped);
            png_read_row(png, out + std::size_t(y) * stride, nullptr);
        }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// JPEG through libjpeg straight into the BGRA picture, its coefficient buffers held to what the
// budget leaves beside the picture and its scans to MaxJpegScans: the decoder stops when either
// is reached. As for PNG, no object with a destructor lives in this frame.
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char error[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr common)
{
    auto* errors = reinterpret_cast<JpegErrors*>(common->err);
    (*common->err->format_message)(common, errors->error);
    std::longjmp(errors->jump, 1);
}

void JpegOutputMessage(j_common_ptr)
{
}

void JpegProgress(j_common_ptr common)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(common);
    auto* errors = reinterpret_cast<JpegErrors*>(common->err);
    if (decompress->input_scan_number > MaxJpegScans)
    {
        std::snprintf(errors->error, sizeof(errors->error), "it has more than %d scans", MaxJpegScans);
        std::longjmp(errors->jump, 1);
    }
    // Called every few rows of a scan, also while a progressive picture's scans are taken in.
    if (ReadingStopped())
    {
        std::snprintf(errors->error, sizeof(errors->error), "%s", kStopped);
        std::longjmp(errors->jump, 1);
    }
}

bool DecodeJpegInto(const unsigned char* bytes, std::size_t size, unsigned char* out, std::size_t stride,
                    std::uint32_t width, std::uint32_t height, std::uint64_t memoryLimit, char* error,
                    std::size_t errorSize)
{
    jpeg_decompress_struct decompress;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    errors.error[0] = '\0';
    decompress.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegErrorExit;
    errors.manager.output_message = JpegOutputMessage;
    progress.progress_monitor = JpegProgress;
    if (setjmp(errors.jump))
    {
        std::snprintf(error, errorSize, "%s", errors.error);
        jpeg_destroy_decompress(&decompress);
        return false;
    }
    jpeg_create_decompress(&decompress);
    decompress.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(memoryLimit, LONG_MAX));
    decompress.progress = &progress;
    jpeg_mem_src(&decompress, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&decompress, TRUE);
    const bool cmyk = decompress.jpeg_color_space == JCS_CMYK || decompress.jpeg_color_space == JCS_YCCK;
    decompress.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    if (decompress.image_width != width || decompress.image_height != height)
    {
        std::snprintf(error, errorSize, "%s", kOtherSize);
        jpeg_destroy_decompress(&decompress);
        return false;
    }
    jpeg_start_decompress(&decompress);
    if (decompress.output_width != width || decompress.output_height != height || decompress.output_components != 4)
    {
        std::snprintf(error, errorSize, "%s", kOtherSize);
        jpeg_destroy_decompress(&decompress);
        return false;
    }
    while (decompress.output_scanline < height)
    {
        unsigned char* row = out + std::size_t(decompress.output_scanline) * stride;
        if (jpeg_read_scanlines(&decompress, &row, 1) != 1)
            break;
        if (cmyk)
        {
            // Inverted CMYK, as Adobe writes it, made BGRA in place.
            for (std::uint32_t x = 0; x < width; ++x)
            {
                unsigned char* p = row + 4 * x;
                const int c = p[0], m = p[1], y = p[2], k = p[3];
                p[0] = static_cast<unsigned char>(k - ((255 - y) * k >> 8));
                p[1] = static_cast<unsigned char>(k - ((255 - m) * k >> 8));
                p[2] = static_cast<unsigned char>(k - ((255 - c) * k >> 8));
                p[3] = 255;
            }
        }
    }
    jpeg_destroy_decompress(&decompress);
    return true;
}

// The RGBA pixels of libtiff (R, G, B, A bytes in memory) made BGRA in place.
void SwapRedAndBlue(cv::Mat& image)
{
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
        {
            unsigned char* p = image.ptr<unsigned char>(y);
            for (int x = 0; x < image.cols; ++x, p += 4)
                std::swap(p[0], p[2]);
        }
    });
}

// The image library's matrices, held to the bytes of the picture that was checked: a decoder
// that would allocate for another size is stopped before it decodes.
class HeldAllocator : public cv::MatAllocator
{
public:
    explicit HeldAllocator(std::uint64_t most) : most(most) {}
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override
    {
        std::uint64_t bytes = CV_ELEM_SIZE(type);
        for (int i = 0; i < dims; ++i)
            bytes = SaturatingProduct(bytes, static_cast<std::uint64_t>(std::max(sizes[i], 0)));
        if (!data && bytes > most)
            throw std::bad_alloc();
        return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return cv::Mat::getStdAllocator()->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { cv::Mat::getStdAllocator()->deallocate(data); }

private:
    std::uint64_t most;
};

// A BMP through the image library, decoded into the BGRA picture where the decoder's pixels
// are BGR or BGRA (expanded in place from the last pixel back), into a matrix of its own
// otherwise (grey palettes), which is then converted.
bool DecodeBmpInto(const unsigned char* bytes, std::size_t size, const HeaderScan& scan, cv::Mat& bgra)
{
    const int width = bgra.cols, height = bgra.rows;
    cv::Mat decoded(height, width, scan.bmpBits == 32 ? CV_8UC4 : CV_8UC3, bgra.data);
    const HeldAllocator held(BgraBytes(scan.header.width, scan.header.height));
    decoded.allocator = const_cast<HeldAllocator*>(&held);
    const cv::Mat encoded(1, static_cast<int>(size), CV_8UC1, const_cast<unsigned char*>(bytes));
    Platform::DecodeImage(encoded, cv::IMREAD_UNCHANGED, &decoded);
    decoded.allocator = nullptr;
    if (decoded.empty() || decoded.depth() != CV_8U || decoded.cols != width || decoded.rows != height)
        return false;
    if (decoded.data == bgra.data)
    {
        if (decoded.channels() == 3)
        {
            // Each BGRA pixel lies at or after its BGR pixel: from the end, none is overwritten
            // before it is read.
            const std::size_t pixels = std::size_t(width) * std::size_t(height);
            unsigned char* p = bgra.data;
            for (std::size_t i = pixels; i-- > 0;)
            {
                p[4 * i + 3] = 255;
                p[4 * i + 2] = p[3 * i + 2];
                p[4 * i + 1] = p[3 * i + 1];
                p[4 * i] = p[3 * i];
            }
        }
        return true;
    }
    switch (decoded.channels())
    {
        case 1: cv::cvtColor(decoded, bgra, cv::COLOR_GRAY2BGRA); return true;
        case 3: cv::cvtColor(decoded, bgra, cv::COLOR_BGR2BGRA); return true;
        case 4: decoded.copyTo(bgra); return true;
        default: return false;
    }
}

// Decodes bytes whose header has been read and found within the limits into a BGRA picture of
// the size checked. The error is set when it could not be.
cv::Mat DecodeChecked(const unsigned char* bytes, std::size_t size, HeaderScan& scan, wxString& error)
{
    const Header& header = scan.header;
    if (header.format == Format::Jpeg)
    {
        // Every scan of the file, counted before any is decoded: more than one makes the decoder
        // hold the coefficients, however the first scan looked.
        const int scans = CountJpegScans(bytes, size, MaxJpegScans);
        if (scans > MaxJpegScans)
        {
            error = wxString::Format("it has more than the %d scans a JPEG picture may have", MaxJpegScans);
            return cv::Mat();
        }
        if (scans > 1 && !scan.jpegCoefficientsCounted)
        {
            scan.header.decodeBytes = SaturatingSum(scan.header.decodeBytes, scan.jpegCoefficientBytes);
            scan.jpegCoefficientsCounted = true;
            if (!WithinLimits(scan.header, error))
                return cv::Mat();
        }
    }
    const int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
    cv::Mat bgra(height, width, CV_8UC4);
    const std::size_t stride = bgra.step;
    switch (header.format)
    {
        case Format::Png:
        {
            PngInput input{bytes, size, 0, {}};
            if (!DecodePngInto(&input, bgra.data, stride, static_cast<std::uint32_t>(width),
                               static_cast<std::uint32_t>(height)))
            {
                error = NotDecoded(header, input.error[0] ? LibraryMessage(input.error) : wxString());
                return cv::Mat();
            }
            return bgra;
        }
        case Format::Jpeg:
        {
            char message[JMSG_LENGTH_MAX] = {};
            const std::uint64_t left = MaxDecodeBytes - std::min(MaxDecodeBytes, BgraBytes(header.width, header.height));
            if (!DecodeJpegInto(bytes, size, bgra.data, stride, static_cast<std::uint32_t>(width),
                                static_cast<std::uint32_t>(height), left, message, sizeof(message)))
            {
                error = NotDecoded(header, message[0] ? LibraryMessage(message) : wxString());
                return cv::Mat();
            }
            return bgra;
        }
        case Format::Tiff:
        {
            MemorySource source(bytes, size);
            OpenTiff open(source);
            char message[1024] = {};
            TIFFRGBAImage picture;
            if (!open.tiff || !TIFFRGBAImageOK(open.tiff, message) ||
                !TIFFRGBAImageBegin(&picture, open.tiff, 1, message))
            {
                error = NotDecoded(header, message[0] ? LibraryMessage(message) : wxString());
                return cv::Mat();
            }
            picture.req_orientation = ORIENTATION_TOPLEFT;
            const bool sameSize = picture.width == header.width && picture.height == header.height;
            const int got = sameSize && TIFFRGBAImageGet(&picture, reinterpret_cast<std::uint32_t*>(bgra.data),
                                                         picture.width, picture.height);
            TIFFRGBAImageEnd(&picture);
            if (!got)
            {
                error = NotDecoded(header, !sameSize                      ? wxString(kOtherSize)
                                           : open.client.error[0] != '\0' ? LibraryMessage(open.client.error)
                                                                          : wxString());
                return cv::Mat();
            }
            SwapRedAndBlue(bgra);
            return bgra;
        }
        case Format::WebP:
        {
            WebPBitstreamFeatures features;
            if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK)
            {
                error = NotDecoded(header);
                return cv::Mat();
            }
            if (std::uint64_t(features.width) != header.width || std::uint64_t(features.height) != header.height)
            {
                error = NotDecoded(header, kOtherSize);
                return cv::Mat();
            }
            if (!WebPDecodeBGRAInto(bytes, size, bgra.data, stride * std::size_t(height), static_cast<int>(stride)))
            {
                error = NotDecoded(header);
                return cv::Mat();
            }
            return bgra;
        }
        case Format::Bmp:
            if (!DecodeBmpInto(bytes, size, scan, bgra))
            {
                error = NotDecoded(header);
                return cv::Mat();
            }
            return bgra;
        case Format::Gif:
            if (!DecodeGifInto(bytes, size, bgra, error))
                return cv::Mat();
            return bgra;
        case Format::Unknown: break;
    }
    error = NotDecoded(header);
    return cv::Mat();
}

Result Decode(const unsigned char* bytes, HeaderScan& scan)
{
    Result result;
    result.format = scan.header.format;
    const std::size_t size = static_cast<std::size_t>(scan.decodeEnd);
    try
    {
        result.image = DecodeChecked(bytes, size, scan, result.error);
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

Result ReadBytesUnguarded(const unsigned char* bytes, std::size_t size)
{
    MemorySource source(bytes, size);
    HeaderScan scan;
    if (std::optional<Result> refused = RefusedBeforeDecoding(source, scan))
        return std::move(*refused);
    return Decode(bytes, scan);
}
}  // namespace

Result ReadBytes(const unsigned char* bytes, std::size_t size)
{
    try
    {
        return ReadBytesUnguarded(bytes, size);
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
        // Then the bytes the decoder needs, checked again as they are decoded.
        std::vector<unsigned char> bytes(static_cast<std::size_t>(scan.decodeEnd));
        if (!source.Read(0, bytes.data(), bytes.size()))
            return Refused(scan.header.format, "it could not be read");
        return ReadBytes(bytes);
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
StopScope::StopScope(const std::atomic<bool>& stop) : previous(readingStop)
{
    readingStop = &stop;
}

StopScope::~StopScope()
{
    readingStop = previous;
}
}  // namespace ImageReader
