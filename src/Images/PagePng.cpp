#include "Images/PagePng.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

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

// Row blocks of a picture compressed on their own, at least this many bytes of samples each.
constexpr size_t kBlockBytes = size_t(1) << 20;
constexpr int kMaxBlocks = 64;

// The rows [begin, end) of each block of a picture of the given size.
std::vector<cv::Range> RowBlocks(int rows, size_t rowBytes)
{
    const size_t total = static_cast<size_t>(rows) * rowBytes;
    const int count = static_cast<int>(std::clamp<size_t>(total / kBlockBytes, 1, std::min(kMaxBlocks, std::max(rows, 1))));
    std::vector<cv::Range> blocks;
    for (int k = 0; k < count; ++k)
        blocks.emplace_back(static_cast<int>(static_cast<long long>(rows) * k / count),
                            static_cast<int>(static_cast<long long>(rows) * (k + 1) / count));
    return blocks;
}

// One block's rows as raw deflate data that the next block's data may follow: ended on a byte
// boundary (a sync flush), or with the final block marker for the last; with the Adler-32
// checksum of its bytes.
struct CompressedBlock
{
    std::vector<unsigned char> data;
    uLong adler = 1;
    size_t length = 0;
    bool ok = false;
};

template <typename Fill>
CompressedBlock CompressRows(cv::Range rows, size_t rowBytes, bool last, int strategy, Fill&& fill)
{
    CompressedBlock block;
    z_stream stream{};
    // Raw deflate: the zlib header and checksum are written once, around all blocks. The
    // strategies used (run lengths, or the default at the fastest level) need no dictionary
    // from the block before.
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        return block;
    std::vector<unsigned char> row(rowBytes);
    std::vector<unsigned char> buffer(1 << 16);
    block.ok = true;
    block.adler = adler32(0L, Z_NULL, 0);
    for (int y = rows.start; y <= rows.end && block.ok; ++y)
    {
        const bool end = y == rows.end;
        if (!end)
        {
            fill(y, row.data());
            block.adler = adler32_z(block.adler, row.data(), rowBytes);
            block.length += rowBytes;
            stream.next_in = row.data();
            stream.avail_in = static_cast<uInt>(rowBytes);
        }
        do
        {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            const int result = deflate(&stream, end ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR)
            {
                block.ok = false;
                break;
            }
            block.data.insert(block.data.end(), buffer.data(), buffer.data() + (buffer.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return block;
}

// Compresses the rows that a filler writes into one IDAT chunk, in row blocks on every core (a
// picture of a large panel takes one core a few hundred milliseconds). makeFill() gives each
// block its own filler; filler(y, row) writes the filter byte and the row's samples into row.
template <typename MakeFill>
bool WriteImageData(std::vector<unsigned char>& out, int rows, size_t rowBytes, int strategy, MakeFill makeFill)
{
    const std::vector<cv::Range> ranges = RowBlocks(rows, rowBytes);
    std::vector<CompressedBlock> blocks(ranges.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(ranges.size())), [&](const cv::Range& which) {
        for (int k = which.start; k < which.end; ++k)
            blocks[size_t(k)] =
                CompressRows(ranges[size_t(k)], rowBytes, size_t(k) + 1 == ranges.size(), strategy, makeFill());
    });
    size_t size = 2 + 4;
    for (const CompressedBlock& block : blocks)
    {
        if (!block.ok)
            return false;
        size += block.data.size();
    }
    // An IDAT chunk holds at most 2^31 - 1 bytes.
    if (size > 0x7FFFFFFFu)
        return false;
    const size_t chunk = OpenChunk(out, "IDAT");
    out.reserve(out.size() + size + 64);
    // The zlib header: deflate with a 32 KiB window, the fastest level.
    out.push_back(0x78);
    out.push_back(0x01);
    uLong adler = adler32(0L, Z_NULL, 0);
    for (CompressedBlock& block : blocks)
    {
        out.insert(out.end(), block.data.begin(), block.data.end());
        adler = adler32_combine(adler, block.adler, static_cast<z_off_t>(block.length));
        std::vector<unsigned char>().swap(block.data);
    }
    PutUint32(out, static_cast<std::uint32_t>(adler));
    CloseChunk(out, chunk);
    return true;
}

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
}  // namespace

std::vector<unsigned char> Encode(const cv::Mat& input)
{
    const cv::Mat image = AsBGRA(input);
    if (image.empty())
        return {};
    const int cols = image.cols;
    const int rows = image.rows;

    // The distinct colours of each row block in the order they first occur there, found on every
    // core; joined in the blocks' order they are the picture's colours in the order they first
    // occur in it.
    const std::vector<cv::Range> ranges = RowBlocks(rows, static_cast<size_t>(cols) * 4);
    std::vector<Palette> found(ranges.size());
    std::vector<char> fits(ranges.size(), 1);
    cv::parallel_for_(cv::Range(0, static_cast<int>(ranges.size())), [&](const cv::Range& which) {
        for (int k = which.start; k < which.end; ++k)
            for (int y = ranges[size_t(k)].start; y < ranges[size_t(k)].end && fits[size_t(k)]; ++y)
            {
                const auto* pixel = image.ptr<std::uint32_t>(y);
                for (int x = 0; x < cols; ++x)
                    if (found[size_t(k)].IndexOf(pixel[x]) < 0)
                    {
                        fits[size_t(k)] = 0;
                        break;
                    }
            }
    });
    Palette palette;
    bool indexed = true;
    for (size_t k = 0; k < found.size() && indexed; ++k)
    {
        indexed = fits[k] != 0;
        for (int i = 0; i < found[k].Count() && indexed; ++i)
            indexed = palette.IndexOf(found[k].Colour(i)) >= 0;
    }

    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> out(kSignature, kSignature + 8);
    out.reserve(4096);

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
        // Runs of one class along a row are what a classified panel is made of.
        // Each block looks the colours up in a copy of its own (a lookup remembers the last).
        ok = WriteImageData(out, rows, static_cast<size_t>(cols) + 1, Z_RLE, [&] {
            return [&image, cols, lookup = palette](int y, unsigned char* row) mutable {
                const auto* pixel = image.ptr<std::uint32_t>(y);
                row[0] = 0;
                for (int x = 0; x < cols; ++x)
                    row[x + 1] = static_cast<unsigned char>(lookup.IndexOf(pixel[x]));
            };
        });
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
        });
    }
    if (!ok)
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
