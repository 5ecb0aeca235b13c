#pragma once

// The one reader of the pictures that come into the program, whatever their road: image files
// (the import command, the recent images, the command line, dropped files), pasted pictures,
// downloads and the panel images of project files. The format is told from the content, never
// from a name, and only the formats the program reads are decoded: PNG, JPEG, TIFF, BMP (RLE
// included), GIF (its first picture) and WebP. Each picture is refused from its header, before
// any pixel is decoded, when it has more pixels than an image may have or when decoding it would
// hold more memory than an image may take: the decoded picture and the decoder's own buffers
// together. The header is read as the decoder reads it (for TIFF by the decoder's own library,
// shown only the tags the decoding uses, their data bounded), and the picture is decoded straight
// into the program's eight-bit BGRA image of the size that was checked, so that no second copy of
// it stands beside the first; sixteen-bit samples become eight bits as v / 257 rounded in every
// format. A picture whose data ends before its last row is refused as cut short (no decoder fills
// in what is missing), and so is a JPEG whose scans would make its decoder go over the picture
// more often than a real picture needs.
//
// Nothing leaves the reader but its result: no exception, no toolkit assertion, no window. A
// refusal says in the program's words what is wrong with the picture; where a decoder's library
// gave its own words, they go to the verbose log as the one record the reader makes. It may be
// called from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/string.h>

#include "OpenCv2WxUtils.h"

namespace ImageReader
{
enum class Format
{
    Unknown,
    Png,
    Jpeg,
    Tiff,
    Bmp,
    Gif,
    WebP,
};

// The most pixels a picture may have (2^28, 268 megapixels: a picture of exactly that many is
// read), the most bytes its decoding may hold (an eight-bit BGRA picture of that many pixels,
// 1 GiB, and 64 MiB of the decoder's own), the longest side a picture may have (the image
// library's own limit), and the largest file or download that is read at all (a picture of
// that many pixels stored without compression, as project files hold their panels).
inline constexpr std::uint64_t MaxPixels = static_cast<std::uint64_t>(OpenCv2WxUtils::MaxImagePixels);
inline constexpr std::uint64_t MaxDecodeBytes = MaxPixels * 4 + (std::uint64_t(64) << 20);
inline constexpr std::uint64_t MaxSide = std::uint64_t(1) << 20;
inline constexpr std::uint64_t MaxEncodedBytes = MaxPixels * 4 + MaxPixels / 4 + (std::uint64_t(16) << 20);
// The most scans a JPEG may have: a progressive picture has about ten, and each scan makes the
// decoder go over every coefficient of the picture again.
inline constexpr int MaxJpegScans = 200;
// The most times the scans of a JPEG (a file, or a JPEG-compressed TIFF's strip or tile) may make
// the decoder go over the blocks of its picture, counted as each scan's blocks against all of the
// picture's: a baseline picture takes one, a progressive picture of the usual scripts five or six.
inline constexpr int MaxJpegPasses = 10;
// The most bytes of a file that its read into memory takes between two looks at the stop: the
// first touch of fresh memory costs tens of microseconds a page where it is not given in huge
// pages, so that a larger piece would keep a Cancel waiting.
inline constexpr std::size_t FileReadPiece = std::size_t(2) << 20;

// What the header of a picture declares.
struct Header
{
    Format format = Format::Unknown;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // The most bytes decoding it holds at once: the BGRA picture and the decoder's buffers (a
    // multi-scan JPEG's coefficients, a TIFF's strip, a lossless WebP's own picture). Saturates.
    std::uint64_t decodeBytes = 0;
};

struct Result
{
    cv::Mat image;    // eight-bit BGRA (CV_8UC4) when the picture was read; opaque pictures have alpha 255
    Format format = Format::Unknown;
    wxString error;   // why it was refused, a clause for the user ("it is ..."); empty when read

    bool IsOk() const { return error.empty() && !image.empty(); }
};

// The format's name as the user knows it ("PNG"); empty for Unknown.
wxString FormatName(Format format);

// Reads the header of encoded bytes, without limiting the size it declares. False, with the
// reason, when the bytes are no picture of a format the program reads (naming the format they
// are, when it can be told) or its header is damaged or cut short.
bool ReadHeader(const unsigned char* bytes, std::size_t size, Header& header, wxString& error);

// Decodes encoded bytes, a pasted picture, a download or a project's panel image.
Result ReadBytes(const unsigned char* bytes, std::size_t size);
inline Result ReadBytes(const std::vector<unsigned char>& bytes)
{
    return ReadBytes(bytes.data(), bytes.size());
}

// Reads an image file. Its header is checked before the rest of the file is read.
Result ReadFile(const wxString& path);

// While it lives, a picture read on the calling thread stops decoding once the flag is set: every
// decoder looks at it every few rows (a TIFF's also at every strip or tile, a WebP's between the
// pieces of its bytes that it is given). The picture is then refused as not read to its end, and
// its memory is given back.
class StopScope
{
public:
    explicit StopScope(const std::atomic<bool>& stop);
    // The stop told by a function, asked at every look in place of a flag (tests stop a read at
    // one of its looks).
    explicit StopScope(std::function<bool()> stopped);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    const std::atomic<bool>* previousFlag;
    const std::function<bool()>* previousAsk;
    std::function<bool()> ask;
};
}  // namespace ImageReader
