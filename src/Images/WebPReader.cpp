#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <webp/decode.h>

#include "DetachedCall.h"
#include "Images/ReaderCore.h"

namespace ImageReader::detail
{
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

namespace
{
// Where a lossless picture's data starts in the file and how long its chunk declares it, or
// false for a lossy picture. libwebp's incremental decoder reads a lossless header only once an
// eighth of that chunk has come, and then decodes every row of the bytes it holds in that same
// call: the call no stop can reach.
bool LosslessChunk(const unsigned char* bytes, std::size_t size, std::size_t& dataStart, std::size_t& dataSize)
{
    if (size < 20)
        return false;
    std::size_t at = 12;
    if (std::memcmp(bytes + 12, "VP8X", 4) == 0)
        at = 30;
    while (at + 8 <= size)
    {
        const std::size_t chunk = Le32(bytes + at + 4);
        if (std::memcmp(bytes + at, "VP8L", 4) == 0)
        {
            dataStart = at + 8;
            dataSize = chunk;
            return true;
        }
        if (std::memcmp(bytes + at, "VP8 ", 4) == 0 || std::memcmp(bytes + at, "ALPH", 4) == 0)
            return false;
        if (chunk > size - at - 8)
            return false;
        at += 8 + chunk + (chunk & 1);
    }
    return false;
}

// Touches every page of the picture, a band at a time with the stop looked at between bands, so
// that the call that reads a lossless header pays for the first touches of libwebp's own picture
// only, not of ours too (tens of microseconds a page where memory does not come in huge pages).
bool TouchPages(cv::Mat& bgra)
{
    constexpr std::size_t kPage = 4096, kBand = std::size_t(4) << 20;
    const std::size_t bytes = bgra.step * std::size_t(bgra.rows);
    for (std::size_t band = 0; band < bytes; band += kBand)
    {
        if (ReadingStopped())
            return false;
        for (std::size_t at = band; at < std::min(bytes, band + kBand); at += kPage)
            bgra.data[at] = 0;
    }
    return true;
}

// The lossless readings a stop left to end inside the call that reads their header.
std::atomic<int> abandonedHeaderCalls{0};

// The call in which libwebp reads a lossless header, and decodes every row of the bytes it holds:
// a few hundred milliseconds on a busy core, with no stop inside it. It runs on a thread of its own
// on a copy of those bytes, the stop looked at here as it starts and every 50 ms; a stop returns at once (decoder
// null) and leaves the call to end on its own, which then deletes the decoder and gives back the
// picture it wrote into. Later calls are given the whole bytes, as libwebp allows.
VP8StatusCode ReadLosslessHeader(WebPIDecoder*& decoder, const unsigned char* bytes, std::size_t given, cv::Mat& bgra)
{
    struct Call
    {
        std::vector<unsigned char> bytes;
        WebPIDecoder* decoder = nullptr;
        cv::Mat bgra;  // the pixels the decoder writes, held while it may
        VP8StatusCode status = VP8_STATUS_SUSPENDED;
        ~Call()
        {
            if (decoder)
                WebPIDelete(decoder);
        }
    };
    const auto call = std::make_shared<Call>();
    call->bytes.assign(bytes, bytes + given);
    call->bgra = bgra;
    call->decoder = decoder;
    decoder = nullptr;
    const bool ended = DetachedCall::Run(
        [call](DetachedCall& detached) {
            detached.Wake();  // a look as the call starts, then every 50 ms
            call->status = WebPIUpdate(call->decoder, call->bytes.data(), call->bytes.size());
        },
        [] { return !ReadingStopped(); }, std::chrono::milliseconds(50), abandonedHeaderCalls);
    if (!ended)
        return VP8_STATUS_SUSPENDED;
    std::swap(decoder, call->decoder);
    return call->status;
}
}  // namespace

int AbandonedWebPHeaderCallsRunning()
{
    return abandonedHeaderCalls;
}

// WebP through libwebp's incremental decoder straight into the BGRA picture: the bytes are given
// to it in pieces, sized as it goes so that each gives the decoder about a megapixel of rows
// (tens of milliseconds) and a sixteenth of the picture at most (the bytes a row takes vary,
// so that a piece may give twice the rows it was sized for), and the stop is looked at between
// them, and during the call that reads a lossless header (ReadLosslessHeader).
bool DecodeWebPInto(const unsigned char* bytes, std::size_t size, cv::Mat& bgra, wxString& why)
{
    WebPIDecoder* decoder = WebPINewRGB(MODE_BGRA, bgra.data, bgra.step * std::size_t(bgra.rows), static_cast<int>(bgra.step));
    if (!decoder)
        throw std::bad_alloc();
    const std::size_t rowsAPiece =
        std::max<std::size_t>(16, std::min((std::size_t(1) << 20) / std::size_t(bgra.cols), std::size_t(bgra.rows) / 16));
    constexpr std::size_t kFewest = 1024, kMost = std::size_t(4) << 20;
    // A lossless picture's first piece is the bytes libwebp waits for before it reads the header,
    // and no more: every row of them is decoded in the call that reads the header.
    std::size_t dataStart = 0, dataSize = 0;
    std::size_t headerWait = 0;
    if (LosslessChunk(bytes, size, dataStart, dataSize))
    {
        headerWait = dataStart + (dataSize >> 3);
        if (!TouchPages(bgra))
        {
            WebPIDelete(decoder);
            why = kStopped;
            return false;
        }
    }
    std::size_t given = 0;
    std::size_t piece = std::max<std::size_t>(4 * 1024, headerWait);
    int rowsBefore = 0;
    bool stopped = false;
    bool headerCall = headerWait > 0;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    while (status == VP8_STATUS_SUSPENDED && given < size)
    {
        if (ReadingStopped())
        {
            stopped = true;
            break;
        }
        given += std::min(piece, size - given);
        if (headerCall)
        {
            headerCall = false;
            status = ReadLosslessHeader(decoder, bytes, given, bgra);
            if (!decoder)
            {
                stopped = true;
                break;
            }
        }
        else
            status = WebPIUpdate(decoder, bytes, given);
        int rows = 0;
        WebPIDecGetRGB(decoder, &rows, nullptr, nullptr, nullptr);
        // The next piece as large as the rows the last one gave make likely. While no row comes
        // (the header, or a lossless picture's first rows), the pieces double: the decoder reads
        // those bytes again from their start at every piece, so that pieces of one size would
        // cost the square of the bytes.
        const int step = rows - rowsBefore;
        rowsBefore = rows;
        if (step > 0)
            piece = std::clamp(piece * rowsAPiece / std::size_t(step), kFewest, kMost);
        else
            piece = std::min(2 * piece, kMost);
    }
    if (decoder)
        WebPIDelete(decoder);
    switch (status)
    {
        case VP8_STATUS_OK: return true;
        case VP8_STATUS_SUSPENDED: why = stopped ? kStopped : kCutShort; return false;
        case VP8_STATUS_OUT_OF_MEMORY: throw std::bad_alloc();
        case VP8_STATUS_UNSUPPORTED_FEATURE: why = "it is of a kind the program does not read"; return false;
        default: why = kDamagedData; return false;
    }
}

cv::Mat DecodeWebP(Source& source, HeaderScan& scan, wxString& error)
{
    const Header& header = scan.header;
    const unsigned char* bytes = source.Data();
    const std::size_t size = static_cast<std::size_t>(scan.decodeEnd);
    wxString why;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK)
        why = kDamagedData;
    else if (std::uint64_t(features.width) != header.width || std::uint64_t(features.height) != header.height)
        why = kOtherSize;
    else
    {
        cv::Mat bgra = NewPicture(header);
        if (DecodeWebPInto(bytes, size, bgra, why))
            return bgra;
    }
    error = NotDecoded(header, why);
    return cv::Mat();
}
}  // namespace ImageReader::detail
