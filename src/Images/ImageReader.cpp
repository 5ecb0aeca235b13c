#include "Images/ImageReader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <wx/file.h>
#include <wx/log.h>

#include "Platform/ImageCodecs.h"

namespace ImageReader
{
namespace
{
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

    bool ReadDirect(std::uint64_t offset, void* out, std::size_t count)
    {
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
    // Palette and RGB pictures come with an alpha channel when a transparency chunk follows.
    const std::uint64_t pixelBytes = std::uint64_t(OpenCv2WxUtils::PngDecodedChannels(png, true)) *
                                     OpenCv2WxUtils::PngDecodedSampleBytes(png);
    scan.header.decodeBytes = SaturatingProduct(SaturatingProduct(png.width, png.height), pixelBytes);
    return Scan::Read;
}

// The markers up to the frame and the first scan: the frame gives the size and the components;
// a progressive frame, or a first scan of fewer components than the frame (more scans follow),
// makes the decoder hold every coefficient of the picture.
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
            const std::uint64_t pixels = SaturatingProduct(width, height);
            // Grey pictures come as one channel, all others as BGR.
            scan.header.width = width;
            scan.header.height = height;
            scan.header.decodeBytes =
                SaturatingSum(SaturatingProduct(pixels, components == 1 ? 1 : 3), allCoefficients ? coefficientBytes : 0);
            return Scan::Read;
        }
        pos += length;
    }
}

// The integer a TIFF directory entry holds, of the types a size or count may have.
struct TiffReader
{
    Source& source;
    bool bigEndian = false;
    bool big = false;  // BigTIFF: eight-byte offsets and counts

    bool Read(std::uint64_t offset, std::uint64_t& value, int bytes)
    {
        unsigned char b[8];
        if (!source.Read(offset, b, static_cast<std::size_t>(bytes)))
            return false;
        value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= std::uint64_t(b[bigEndian ? bytes - 1 - i : i]) << (8 * i);
        return true;
    }
};

Scan ScanTiff(Source& source, HeaderScan& scan)
{
    unsigned char head[4];
    if (!source.Read(0, head, 4))
        return Scan::Short;
    TiffReader r{source};
    r.bigEndian = head[0] == 'M';
    std::uint64_t version = 0, offset = 0;
    if (!r.Read(2, version, 2))
        return Scan::Short;
    r.big = version == 43;
    if (r.big)
    {
        std::uint64_t offsetSize = 0;
        if (!r.Read(4, offsetSize, 2) || !r.Read(8, offset, 8))
            return Scan::Short;
        if (offsetSize != 8)
            return Damaged(scan, "TIFF");
    }
    else if (!r.Read(4, offset, 4))
        return Scan::Short;
    const int countBytes = r.big ? 8 : 2;
    const int entryBytes = r.big ? 20 : 12;
    const int valueBytes = r.big ? 8 : 4;
    std::uint64_t entries = 0;
    if (offset < 8 || !r.Read(offset, entries, countBytes))
        return offset < 8 ? Damaged(scan, "TIFF") : Scan::Short;
    if (entries == 0 || entries > 65535)
        return Damaged(scan, "TIFF");

    // The first entry of a tag counts, as for the decoder.
    std::uint64_t width = 0, height = 0, bits = 1, samples = 1, rowsPerStrip = 0, tileWidth = 0, tileHeight = 0;
    std::uint64_t planar = 1;
    bool seenWidth = false, seenHeight = false, seenBits = false, seenSamples = false, seenRows = false,
         seenTileWidth = false, seenTileHeight = false, seenPlanar = false;
    for (std::uint64_t i = 0; i < entries; ++i)
    {
        const std::uint64_t at = offset + countBytes + i * entryBytes;
        std::uint64_t tag = 0, type = 0, count = 0;
        if (!r.Read(at, tag, 2) || !r.Read(at + 2, type, 2) || !r.Read(at + 4, count, valueBytes))
            return Scan::Short;
        const std::uint64_t valueAt = at + 4 + valueBytes;
        int size = 0;
        switch (type)
        {
            case 1: size = 1; break;   // BYTE
            case 3: size = 2; break;   // SHORT
            case 4: size = 4; break;   // LONG
            case 16: size = 8; break;  // LONG8
            default: break;
        }
        auto first = [&](std::uint64_t& value, bool& seen) {
            if (seen)
                return Scan::Read;
            seen = true;
            if (size == 0 || count == 0)
                return Damaged(scan, "TIFF");
            return r.Read(valueAt, value, size) ? Scan::Read : Scan::Short;
        };
        Scan read = Scan::Read;
        switch (tag)
        {
            case 256: read = first(width, seenWidth); break;
            case 257: read = first(height, seenHeight); break;
            case 277: read = first(samples, seenSamples); break;
            case 278: read = first(rowsPerStrip, seenRows); break;
            case 284: read = first(planar, seenPlanar); break;
            case 322: read = first(tileWidth, seenTileWidth); break;
            case 323: read = first(tileHeight, seenTileHeight); break;
            case 258:
                if (seenBits)
                    break;
                seenBits = true;
                if (size == 0 || count == 0)
                    return Damaged(scan, "TIFF");
                {
                    // One value a sample: the largest counts.
                    const std::uint64_t values = std::min<std::uint64_t>(count, 16);
                    std::uint64_t where = valueAt;
                    if (count * size > static_cast<std::uint64_t>(valueBytes) && !r.Read(valueAt, where, valueBytes))
                        return Scan::Short;
                    bits = 0;
                    for (std::uint64_t k = 0; k < values; ++k)
                    {
                        std::uint64_t value = 0;
                        if (!r.Read(where + k * size, value, size))
                            return Scan::Short;
                        bits = std::max(bits, value);
                    }
                }
                break;
            default: break;
        }
        if (read != Scan::Read)
            return read;
    }
    if (width == 0 || height == 0 || samples == 0 || bits == 0 || bits > 64)
        return Damaged(scan, "TIFF");

    // The decoder makes a picture of the stored sample size with three channels (grey and
    // palette pictures may come as colour) or four (with alpha); it reads each strip or tile
    // into a buffer of four eight-bit samples a pixel (the library's RGBA reading), or of the
    // picture's own pixels for deeper samples, from the library's own buffer of the stored
    // pixels; and it keeps two eight-byte offsets for every strip or tile.
    const std::uint64_t sampleBytes = bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : 8;
    const std::uint64_t channels = samples == 2 || samples >= 4 ? 4 : 3;
    const std::uint64_t pixelBytes = channels * sampleBytes;
    const std::uint64_t bufferBytes = sampleBytes == 1 ? 4 : pixelBytes;
    const std::uint64_t storedBytes = SaturatingProduct(samples, sampleBytes);
    const bool tiled = seenTileWidth || seenTileHeight;
    std::uint64_t pieceWidth = width, pieceHeight = 0, pieces = 0;
    if (tiled)
    {
        if (tileWidth == 0 || tileHeight == 0)
            return Damaged(scan, "TIFF");
        pieceWidth = tileWidth;
        pieceHeight = tileHeight;
        pieces = SaturatingProduct(CeilDiv(width, tileWidth), CeilDiv(height, tileHeight));
    }
    else
    {
        pieceHeight = rowsPerStrip == 0 || rowsPerStrip > height ? height : rowsPerStrip;
        pieces = CeilDiv(height, pieceHeight);
    }
    if (planar == 2)
        pieces = SaturatingProduct(pieces, samples);
    const std::uint64_t picture = SaturatingProduct(SaturatingProduct(width, height), pixelBytes);
    const std::uint64_t piecePixels = SaturatingProduct(pieceWidth, pieceHeight);
    const std::uint64_t buffers =
        SaturatingSum(SaturatingProduct(piecePixels, bufferBytes), SaturatingProduct(piecePixels, storedBytes));
    scan.header.width = width;
    scan.header.height = height;
    scan.header.decodeBytes = SaturatingSum(SaturatingSum(picture, buffers), SaturatingProduct(pieces, 16));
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
    // BGR, or BGRA for 32 bits a pixel, and a row of the file's pixels.
    scan.header.decodeBytes =
        SaturatingSum(SaturatingProduct(SaturatingProduct(scan.header.width, scan.header.height),
                                        bitsPerPixel == 32 ? 4 : 3),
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
            // The picture's indices and its RGB image.
            scan.header.decodeBytes = SaturatingProduct(width * height, 4);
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
    // The picture as BGRA and, for lossless data or an alpha plane, the decoder's own ARGB
    // picture: eight bytes a pixel.
    std::uint64_t pixelBytes = 8;
    if (std::memcmp(b + 12, "VP8 ", 4) == 0)
    {
        pixelBytes = 3;  // lossy without alpha: decoded into the picture, a few rows at a time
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
    scan.header = Header();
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
        error = wxString::Format("at %llu x %llu pixels it would take %llu MiB to decode, more than the %llu MiB "
                                 "a picture may take",
                                 static_cast<unsigned long long>(header.width),
                                 static_cast<unsigned long long>(header.height),
                                 static_cast<unsigned long long>(CeilDiv(header.decodeBytes, 1 << 20)),
                                 static_cast<unsigned long long>(MaxDecodeBytes >> 20));
        return false;
    }
    return true;
}

// The first picture of a GIF, which ScanGif has walked: its colour table (the picture's own or the
// file's), its transparent colour (from a graphic control block before it) and its LZW data,
// decoded straight into the image. The image library reads no GIF, and the toolkit's decoder
// holds every picture of an animation and leaks what it allocated for a damaged one.
wxImage DecodeGif(const unsigned char* bytes, std::size_t size, wxString& error)
{
    auto damaged = [&](const char* what) {
        error = wxString::Format("its GIF picture is damaged: %s", what);
        return wxImage();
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

    wxImage image(width, height, false);
    if (!image.IsOk() || image.GetData() == nullptr)
    {
        error = "there was not enough memory for the GIF picture";
        return wxImage();
    }
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = nullptr;
    if (transparent >= 0)
    {
        image.SetAlpha();
        alpha = image.GetAlpha();
        if (alpha == nullptr)
        {
            error = "there was not enough memory for the GIF picture";
            return wxImage();
        }
    }

    // The rows in the order the data gives them: interlaced pictures in four passes.
    const std::uint64_t total = std::uint64_t(width) * std::uint64_t(height);
    std::uint64_t written = 0;
    int row = 0, column = 0, pass = 0;
    const int passStart[4] = {0, 4, 2, 1};
    const int passStep[4] = {8, 8, 4, 2};
    auto put = [&](unsigned index) {
        const std::size_t at = std::size_t(row) * std::size_t(width) + std::size_t(column);
        if (index < colours)
        {
            rgb[3 * at] = palette[3 * index];
            rgb[3 * at + 1] = palette[3 * index + 1];
            rgb[3 * at + 2] = palette[3 * index + 2];
        }
        else
            rgb[3 * at] = rgb[3 * at + 1] = rgb[3 * at + 2] = 0;
        if (alpha)
            alpha[at] = static_cast<int>(index) == transparent ? 0 : 255;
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
    return image;
}

// An eight-bit picture of one, three or four channels (grey, BGR, BGRA) made of what the image
// library decoded; empty, with the reason, for sample types the program does not read.
cv::Mat ToEightBit(cv::Mat decoded, wxString& error)
{
    if (decoded.depth() == CV_16U)
    {
        cv::Mat eightBit;
        decoded.convertTo(eightBit, CV_8U, 1.0 / 257.0);
        decoded = eightBit;
    }
    else if (decoded.depth() != CV_8U)
    {
        error = decoded.depth() == CV_32F || decoded.depth() == CV_64F
                    ? "its samples are floating-point numbers, which the program does not read"
                    : "its samples are of a size the program does not read";
        return cv::Mat();
    }
    if (decoded.channels() == 2)  // grey and alpha
    {
        cv::Mat bgra(decoded.size(), CV_8UC4);
        const int fromTo[] = {0, 0, 0, 1, 0, 2, 1, 3};
        cv::mixChannels(&decoded, 1, &bgra, 1, fromTo, 4);
        return bgra;
    }
    if (decoded.channels() != 1 && decoded.channels() != 3 && decoded.channels() != 4)
    {
        error = wxString::Format("it has %d channels, more than the program reads", decoded.channels());
        return cv::Mat();
    }
    return decoded;
}

wxString Decoded(const Header& header)
{
    return wxString::Format("the %llu x %llu %s picture", static_cast<unsigned long long>(header.width),
                            static_cast<unsigned long long>(header.height), FormatName(header.format));
}

// Decodes bytes whose header has been read and found within the limits.
Result Decode(const unsigned char* bytes, const HeaderScan& scan)
{
    Result result;
    result.format = scan.header.format;
    const std::size_t size = static_cast<std::size_t>(scan.decodeEnd);
    try
    {
        if (scan.header.format == Format::Gif)
        {
            result.image = DecodeGif(bytes, size, result.error);
            if (!result.image.IsOk())
                return result;
        }
        else
        {
            const cv::Mat encoded(1, static_cast<int>(size), CV_8UC1, const_cast<unsigned char*>(bytes));
            cv::Mat decoded = Platform::DecodeImage(encoded, cv::IMREAD_UNCHANGED);
            if (decoded.empty())
            {
                result.error = Decoded(scan.header) + " could not be decoded: it is damaged, or of a kind the "
                                                      "program does not read";
                return result;
            }
            cv::Mat eightBit = ToEightBit(std::move(decoded), result.error);
            if (eightBit.empty())
                return result;
            result.image = OpenCv2WxUtils::MatToWxImage(eightBit);
            if (!result.image.IsOk())
            {
                result.error = "there was not enough memory for " + Decoded(scan.header);
                return result;
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        result.image = wxImage();
        result.error = "there was not enough memory to decode " + Decoded(scan.header);
        return result;
    }
    catch (const cv::Exception&)
    {
        result.image = wxImage();
        result.error = Decoded(scan.header) + " could not be decoded: it is damaged, or of a kind the program "
                                              "does not read";
        return result;
    }
    catch (const std::exception&)
    {
        result.image = wxImage();
        result.error = Decoded(scan.header) + " could not be decoded";
        return result;
    }
    // What the decoder made must be what the header declared.
    if (static_cast<std::uint64_t>(result.image.GetWidth()) != scan.header.width ||
        static_cast<std::uint64_t>(result.image.GetHeight()) != scan.header.height)
    {
        result.image = wxImage();
        result.error = Decoded(scan.header) + " could not be decoded: its size is not the size its header declares";
    }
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
}  // namespace ImageReader
