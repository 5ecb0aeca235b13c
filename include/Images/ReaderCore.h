#pragma once

// The image reader's shared core, for the format files of src/Images (PngReader.cpp,
// JpegReader.cpp, TiffReader.cpp, BmpReader.cpp, GifReader.cpp, WebPReader.cpp): the byte
// sources a header is read through, the limits a header is held to, the stop of the reading on
// this thread and the words of a refusal. Each format file holds its header scan, its bounds and
// its decoder; ImageReader.cpp tells the format and hands the picture to them. Not for use
// outside the reader.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/file.h>
#include <wx/log.h>
#include <wx/string.h>

#include "Images/ImageReader.h"

namespace ImageReader::detail
{
// Whether the reading on this thread was stopped (StopScope), and how often a decoder looks.
bool ReadingStopped();
inline constexpr std::uint32_t kRowsPerStopCheck = 64;

// What the user is told of a picture that could not be decoded, in the program's words: the
// decoders' libraries' own words go to the verbose log.
inline constexpr const char* kStopped = "its reading was stopped";
inline constexpr const char* kCutShort = "its data ends before its last row";
inline constexpr const char* kDamagedData = "its data is damaged";
inline constexpr const char* kOtherSize = "its size is not the size its header declares";

using OpenCv2WxUtils::SaturatingProduct;

inline std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

inline std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b)
{
    return b == 0 ? 0 : a / b + (a % b != 0 ? 1 : 0);
}

// The program's picture of a header's size: eight-bit BGRA.
inline std::uint64_t BgraBytes(std::uint64_t width, std::uint64_t height)
{
    return SaturatingProduct(SaturatingProduct(width, height), 4);
}

// A library's message, cut: it may quote the file.
wxString LibraryMessage(const char* text);
// The library's own words on a picture it could not decode, for the verbose log.
void LogLibraryWords(const char* library, const char* text);
// Whether a library's message tells that the data ends before the picture does.
bool TellsOfCutShortData(const char* text);

// Bytes at offsets of an encoded picture, in memory or in a file. Headers are read through this,
// so that a file's header is checked before the rest of the file is read.
class Source
{
public:
    virtual ~Source() = default;
    std::uint64_t Size() const { return size; }
    // Copies count bytes at offset into out; false when the source does not hold them all.
    virtual bool Read(std::uint64_t offset, void* out, std::size_t count) = 0;
    // The bytes themselves, for a source in memory.
    virtual const unsigned char* Data() const { return nullptr; }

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
    const unsigned char* Data() const override { return bytes; }

private:
    const unsigned char* bytes;
};

// A file read through a window of its bytes, since headers are walked in small steps.
class FileSource : public Source
{
public:
    explicit FileSource(wxFile& file);
    bool Read(std::uint64_t offset, void* out, std::size_t count) override;

private:
    static constexpr std::size_t kWindow = 64 * 1024;

    // A read error is the caller's to report: the toolkit's file class would log it.
    bool ReadDirect(std::uint64_t offset, void* out, std::size_t count);

    wxFile& file;
    std::vector<unsigned char> window;
    std::uint64_t windowStart = 0;
};

inline std::uint32_t Le16(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
}
inline std::uint32_t Le24(const unsigned char* p)
{
    return Le16(p) | (std::uint32_t(p[2]) << 16);
}
inline std::uint32_t Le32(const unsigned char* p)
{
    return Le24(p) | (std::uint32_t(p[3]) << 24);
}
inline std::uint32_t Be16(const unsigned char* p)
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

// The bytes of a range of a source, taken in pieces of a file or seen in place in memory.
class SourceRange
{
public:
    SourceRange(Source& source, std::uint64_t begin, std::uint64_t end)
        : source(source), pos(begin), end(std::min(end, source.Size()))
    {
    }
    // The next byte, or -1 at the end.
    int Next()
    {
        if (!Fill())
            return -1;
        return window[pos++ - windowStart];
    }
    void Skip(std::uint64_t count) { pos = count > end - std::min(pos, end) ? end : pos + count; }
    // Moves to the next 0xFF byte; false when there is none.
    bool ToNextFF();

private:
    static constexpr std::size_t kPiece = 256 * 1024;

    bool Fill();

    Source& source;
    std::uint64_t pos;
    std::uint64_t end;
    std::vector<unsigned char> buffer;
    const unsigned char* window = nullptr;
    std::uint64_t windowStart = 0;
    std::size_t windowSize = 0;
};

// A TIFF opened on a source with its first directory read (TiffReader.cpp), closed with itself.
class OpenTiff;
struct OpenTiffCloser
{
    void operator()(OpenTiff* tiff) const;
};

// What the scan of a header found: the header, and what the format's decoder takes from it.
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
    // A TIFF, opened once: its header is read from it, and its picture decoded.
    std::unique_ptr<OpenTiff, OpenTiffCloser> tiff;
    // A BMP's layout.
    struct Bmp
    {
        bool topDown = false;
        unsigned bits = 0;
        unsigned compression = 0;
        std::uint64_t dataOffset = 0;
        std::uint64_t dataBytes = 0;  // the pixel data's bytes that are in the file
        std::uint32_t masks[4] = {};  // red, green, blue, alpha
        std::uint64_t paletteOffset = 0;
        unsigned paletteEntries = 0;
        unsigned paletteEntryBytes = 4;
    } bmp;
};

Scan Refuse(HeaderScan& scan, const wxString& error);
// "its <format> header is damaged"
Scan Damaged(HeaderScan& scan, const char* format);

// "the W x H <format> picture", and that it could not be decoded, and why.
wxString Decoded(const Header& header);
wxString NotDecoded(const Header& header, const wxString& why = wxString());

// Refuses a header whose picture has more pixels, or whose decoding holds more bytes, than a
// picture may. True when it may be decoded.
bool WithinLimits(const Header& header, wxString& error);

// The picture a decoder writes into: eight-bit BGRA of the header's size.
inline cv::Mat NewPicture(const Header& header)
{
    return cv::Mat(static_cast<int>(header.height), static_cast<int>(header.width), CV_8UC4);
}

// The format rooms. A scan reads the header from the source; a decoder makes the picture whose
// header has been read and found within the limits, from the source's bytes (in memory, for all
// but TIFF, which reads a file's strips and tiles from the file), and returns it, or an empty
// picture with the refusal set.
Scan ScanPng(Source& source, HeaderScan& scan);
Scan ScanJpeg(Source& source, HeaderScan& scan);
Scan ScanTiff(Source& source, HeaderScan& scan);
Scan ScanBmp(Source& source, HeaderScan& scan);
Scan ScanGif(Source& source, HeaderScan& scan);
Scan ScanWebP(Source& source, HeaderScan& scan);

cv::Mat DecodePng(Source& source, HeaderScan& scan, wxString& error);
cv::Mat DecodeJpeg(Source& source, HeaderScan& scan, wxString& error);
cv::Mat DecodeTiff(Source& source, HeaderScan& scan, wxString& error);
cv::Mat DecodeBmp(Source& source, HeaderScan& scan, wxString& error);
cv::Mat DecodeGif(Source& source, HeaderScan& scan, wxString& error);
cv::Mat DecodeWebP(Source& source, HeaderScan& scan, wxString& error);

// The old-style JPEG TIFF readings that a stop left to end on their own thread and that have not
// ended yet (their memory not yet given back).
int AbandonedOldJpegDecodingsRunning();

// The lossless WebP readings that a stop left to end inside the call in which libwebp reads their
// header, and that have not ended yet.
int AbandonedWebPHeaderCallsRunning();

// A WebP's bytes decoded into a BGRA picture of its size, through libwebp's incremental decoder
// in pieces with the stop looked at before each, and during the call that reads a lossless
// header; false with the reason when it was not read. A stop during that call leaves it to end on
// a thread of its own, still writing into bgra's pixels and holding them: they must be bgra's
// own (allocated by the matrix), not borrowed memory.
bool DecodeWebPInto(const unsigned char* bytes, std::size_t size, cv::Mat& bgra, wxString& why);
}  // namespace ImageReader::detail
