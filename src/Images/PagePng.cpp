#include "Images/PagePng.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include <omp.h>

#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include "ParallelFailure.h"

namespace PagePng
{
namespace
{
constexpr int kMaxPalette = 256;

// Distinct BGRA values of a picture, up to the palette's size, found through a small hash
// table; runs of one colour (the common case) cost one comparison a pixel.
class Palette
{
public:
    Palette()
    {
        slots.fill(kEmpty);
    }

    // The index of the value, adding it when new; -1 once the palette is full.
    int IndexOf(std::uint32_t value)
    {
        if (value == lastValue && lastIndex >= 0)
            return lastIndex;
        std::uint32_t slot = Hash(value);
        while (slots[slot] != kEmpty)
        {
            if (colours[static_cast<size_t>(slots[slot])] == value)
                return Remember(value, slots[slot]);
            slot = (slot + 1) & kMask;
        }
        if (count == kMaxPalette)
            return -1;
        colours[static_cast<size_t>(count)] = value;
        slots[slot] = static_cast<std::int16_t>(count);
        return Remember(value, count++);
    }

    int Count() const { return count; }
    std::uint32_t Colour(int index) const { return colours[static_cast<size_t>(index)]; }

private:
    static constexpr std::uint32_t kSlots = 1024;
    static constexpr std::uint32_t kMask = kSlots - 1;
    static constexpr std::int16_t kEmpty = -1;

    static std::uint32_t Hash(std::uint32_t value) { return (value * 2654435761u) >> 22; }

    int Remember(std::uint32_t value, int index)
    {
        lastValue = value;
        lastIndex = index;
        return index;
    }

    std::array<std::int16_t, kSlots> slots{};
    std::array<std::uint32_t, kMaxPalette> colours{};
    int count = 0;
    std::uint32_t lastValue = 0;
    int lastIndex = -1;
};

void PutUint32(std::vector<unsigned char>& out, std::uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value >> 24));
    out.push_back(static_cast<unsigned char>(value >> 16));
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

// Appends a chunk whose data already sits at the end of out, after its length and type were
// reserved: fills in the length and appends the CRC of type and data.
void CloseChunk(std::vector<unsigned char>& out, size_t chunkStart)
{
    const size_t dataLength = out.size() - chunkStart - 8;
    const auto length = static_cast<std::uint32_t>(dataLength);
    out[chunkStart] = static_cast<unsigned char>(length >> 24);
    out[chunkStart + 1] = static_cast<unsigned char>(length >> 16);
    out[chunkStart + 2] = static_cast<unsigned char>(length >> 8);
    out[chunkStart + 3] = static_cast<unsigned char>(length);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, out.data() + chunkStart + 4, dataLength + 4);
    PutUint32(out, static_cast<std::uint32_t>(crc));
}

size_t OpenChunk(std::vector<unsigned char>& out, const char* type)
{
    const size_t start = out.size();
    PutUint32(out, 0);
    out.insert(out.end(), type, type + 4);
    return start;
}

// Rows of a band that one thread compresses on its own, at least.
constexpr int kBandRows = 256;

// One band of rows compressed as raw deflate data that ends on a byte boundary (a sync flush),
// or, for the last band, ends the deflate stream; with the Adler-32 of its rows.
struct Band
{
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
    uLong adler = 0;
    size_t rawBytes = 0;
    bool ok = false;
};

// Rows compressed between two looks at the stop.
constexpr int kLookRows = 64;

template <typename Fill>
Band CompressBand(int first, int last, bool final, size_t rowBytes, int strategy, Fill& fill,
                  const std::function<bool()>& halted, std::atomic<int>& rowsDone)
{
    Band band;
    // Before the stream, which nothing would end should the allocation throw.
    std::vector<unsigned char> row(rowBytes);
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        return band;
    band.rawBytes = size_t(last - first) * rowBytes;
    // Room for the worst case and the flush's empty block: the deflate call never runs out.
    const size_t room = deflateBound(&stream, static_cast<uLong>(band.rawBytes)) + 64;
    band.bytes.reset(new (std::nothrow) unsigned char[room]);
    if (!band.bytes)
    {
        deflateEnd(&stream);
        return band;
    }
    band.adler = adler32(0L, Z_NULL, 0);
    stream.next_out = band.bytes.get();
    stream.avail_out = static_cast<uInt>(room);
    bool ok = true;
    for (int y = first; y < last && ok; ++y)
    {
        if ((y - first) % kLookRows == 0 && halted())
        {
            ok = false;
            break;
        }
        fill(y, row.data());
        band.adler = adler32_z(band.adler, row.data(), rowBytes);
        stream.next_in = row.data();
        stream.avail_in = static_cast<uInt>(rowBytes);
        ok = deflate(&stream, Z_NO_FLUSH) != Z_STREAM_ERROR && stream.avail_in == 0;
        rowsDone.fetch_add(1, std::memory_order_relaxed);
    }
    const int end = ok ? deflate(&stream, final ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
    band.ok = ok && (final ? end == Z_STREAM_END : end == Z_OK);
    band.size = room - stream.avail_out;
    deflateEnd(&stream);
    return band;
}

// Compresses the rows that fill() writes into one IDAT chunk. makeFill() gives a fill(y, row)
// that writes the filter byte and the row's samples into row, one for each thread. A large
// picture is compressed in bands of rows on several threads, each band on its own, and the
// bands joined into one zlib stream (the sync flush ends each on a byte boundary).
template <typename MakeFill>
bool WriteImageData(std::vector<unsigned char>& out, int rows, size_t rowBytes, int strategy, MakeFill makeFill,
                    const ExportProgress& progress)
{
    // Bands of at least 8 MiB, so that the joins cost nothing in the compression.
    const int minRows = std::max<int>(kBandRows, static_cast<int>((size_t(8) << 20) / std::max<size_t>(rowBytes, 1)));
    const int team = std::clamp(rows / minRows, 1, std::max(1, omp_get_max_threads()));
    const int bandCount = team == 1 ? 1 : team * 2;
    std::vector<Band> bands(static_cast<size_t>(bandCount));
    ParallelFailure failure("page picture");
    // The progress is told and asked on the calling thread (the team's first) alone, with the rows
    // the whole team has compressed; the others see its answer.
    std::atomic<bool> stopped{false};
    std::atomic<int> rowsDone{0};
    const std::function<bool()> halted = [&] {
        if (progress && omp_get_thread_num() == 0 && !stopped && !progress(rowsDone.load(std::memory_order_relaxed)))
            stopped = true;
        return stopped.load();
    };
#pragma omp parallel for num_threads(team) schedule(dynamic)
    for (int b = 0; b < bandCount; ++b)
        failure.Run([&] {
            auto fill = makeFill();
            const int first = static_cast<int>(static_cast<long long>(rows) * b / bandCount);
            const int last = static_cast<int>(static_cast<long long>(rows) * (b + 1) / bandCount);
            bands[static_cast<size_t>(b)] =
                CompressBand(first, last, b + 1 == bandCount, rowBytes, strategy, fill, halted, rowsDone);
        });
    failure.Rethrow();
    uLong adler = adler32(0L, Z_NULL, 0);
    size_t size = 2 + 4;
    for (const Band& band : bands)
    {
        if (!band.ok)
            return false;
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawBytes));
        size += band.size;
    }
    // An IDAT chunk holds at most 2^31 - 1 bytes.
    if (size > 0x7FFFFFFFu)
        return false;
    const size_t chunk = OpenChunk(out, "IDAT");
    out.reserve(out.size() + size + 16);
    // The zlib header of a 32 KiB window at the fastest level.
    out.push_back(0x78);
    out.push_back(0x01);
    for (const Band& band : bands)
        out.insert(out.end(), band.bytes.get(), band.bytes.get() + band.size);
    PutUint32(out, static_cast<std::uint32_t>(adler));
    CloseChunk(out, chunk);
    return true;
}

}  // namespace

cv::Mat AsBGRA(const cv::Mat& image)
{
    if (image.empty() || image.depth() != CV_8U)
        return cv::Mat();
    switch (image.channels())
    {
    case 4:
        return image;
    case 3:
    {
        cv::Mat bgra;
        cv::cvtColor(image, bgra, cv::COLOR_BGR2BGRA);
        return bgra;
    }
    case 1:
    {
        cv::Mat bgra;
        cv::cvtColor(image, bgra, cv::COLOR_GRAY2BGRA);
        return bgra;
    }
    default:
        return cv::Mat();
    }
}

std::vector<unsigned char> Encode(const cv::Mat& input, const std::function<bool()>& stop)
{
    if (!stop)
        return EncodeReporting(input, {});
    return EncodeReporting(input, [&stop](int) { return !stop(); });
}

std::vector<unsigned char> EncodeReporting(const cv::Mat& input, const ExportProgress& progress)
{
    const cv::Mat image = AsBGRA(input);
    if (image.empty())
        return {};
    const int cols = image.cols;
    const int rows = image.rows;

    Palette palette;
    bool indexed = true;
    for (int y = 0; y < rows && indexed; ++y)
    {
        if (y % (16 * kLookRows) == 0 && progress && !progress(0))
            return {};
        const auto* pixel = image.ptr<std::uint32_t>(y);
        for (int x = 0; x < cols; ++x)
            if (palette.IndexOf(pixel[x]) < 0)
            {
                indexed = false;
                break;
            }
    }

    std::vector<unsigned char> out;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);

    size_t chunk = OpenChunk(out, "IHDR");
    PutUint32(out, static_cast<std::uint32_t>(cols));
    PutUint32(out, static_cast<std::uint32_t>(rows));
    out.push_back(8);                 // bit depth
    out.push_back(indexed ? 3 : 6);   // colour type: palette, or RGBA
    out.push_back(0);                 // deflate
    out.push_back(0);                 // adaptive filtering (every row uses "none")
    out.push_back(0);                 // not interlaced
    CloseChunk(out, chunk);

    bool ok = false;
    if (indexed)
    {
        chunk = OpenChunk(out, "PLTE");
        bool translucent = false;
        for (int i = 0; i < palette.Count(); ++i)
        {
            const std::uint32_t bgra = palette.Colour(i);
            out.push_back(static_cast<unsigned char>(bgra >> 16));
            out.push_back(static_cast<unsigned char>(bgra >> 8));
            out.push_back(static_cast<unsigned char>(bgra));
            translucent = translucent || (bgra >> 24) != 255;
        }
        CloseChunk(out, chunk);
        if (translucent)
        {
            chunk = OpenChunk(out, "tRNS");
            for (int i = 0; i < palette.Count(); ++i)
                out.push_back(static_cast<unsigned char>(palette.Colour(i) >> 24));
            CloseChunk(out, chunk);
        }
        // Runs of one class along a row are what a classified panel is made of. Each thread looks
        // the colours up in a copy of the palette, which holds every colour of the picture.
        ok = WriteImageData(out, rows, static_cast<size_t>(cols) + 1, Z_RLE, [&] {
            return [&image, cols, own = palette](int y, unsigned char* row) mutable {
                const auto* pixel = image.ptr<std::uint32_t>(y);
                row[0] = 0;
                for (int x = 0; x < cols; ++x)
                    row[x + 1] = static_cast<unsigned char>(own.IndexOf(pixel[x]));
            };
        }, progress);
    }
    else
    {
        ok = WriteImageData(out, rows, static_cast<size_t>(cols) * 4 + 1, Z_DEFAULT_STRATEGY, [&] {
            return [&image, cols](int y, unsigned char* row) {
                const unsigned char* pixel = image.ptr<unsigned char>(y);
                row[0] = 0;
                for (int x = 0; x < cols; ++x)
                {
                    row[1 + 4 * x] = pixel[4 * x + 2];
                    row[2 + 4 * x] = pixel[4 * x + 1];
                    row[3 + 4 * x] = pixel[4 * x];
                    row[4 + 4 * x] = pixel[4 * x + 3];
                }
            };
        }, progress);
    }
    if (!ok || (progress && !progress(rows)))
        return {};

    chunk = OpenChunk(out, "IEND");
    CloseChunk(out, chunk);
    return out;
}

std::string DataUrl(const std::vector<unsigned char>& png)
{
    if (png.empty())
        return std::string();
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string prefix = "data:image/png;base64,";
    std::string url;
    url.reserve(prefix.size() + (png.size() + 2) / 3 * 4);
    url += prefix;
    size_t i = 0;
    for (; i + 3 <= png.size(); i += 3)
    {
        const std::uint32_t v = (std::uint32_t(png[i]) << 16) | (std::uint32_t(png[i + 1]) << 8) | png[i + 2];
        url += kDigits[(v >> 18) & 63];
        url += kDigits[(v >> 12) & 63];
        url += kDigits[(v >> 6) & 63];
        url += kDigits[v & 63];
    }
    if (const size_t rest = png.size() - i; rest > 0)
    {
        std::uint32_t v = std::uint32_t(png[i]) << 16;
        if (rest == 2)
            v |= std::uint32_t(png[i + 1]) << 8;
        url += kDigits[(v >> 18) & 63];
        url += kDigits[(v >> 12) & 63];
        url += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
        url += '=';
    }
    return url;
}
}  // namespace PagePng
