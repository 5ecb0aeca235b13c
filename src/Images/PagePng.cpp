#include "Images/PagePng.h"

#include <array>
#include <cstdint>
#include <cstring>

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

// Compresses the rows that fill() writes into one IDAT chunk. fill(y, row) writes the filter
// byte and the row's samples into row.
template <typename Fill>
bool WriteImageData(std::vector<unsigned char>& out, int rows, size_t rowBytes, int strategy, Fill fill)
{
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, strategy) != Z_OK)
        return false;
    const size_t chunk = OpenChunk(out, "IDAT");
    std::vector<unsigned char> row(rowBytes);
    std::vector<unsigned char> buffer(1 << 18);
    bool ok = true;
    for (int y = 0; y <= rows && ok; ++y)
    {
        const bool last = y == rows;
        if (!last)
        {
            fill(y, row.data());
            stream.next_in = row.data();
            stream.avail_in = static_cast<uInt>(rowBytes);
        }
        do
        {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            const int result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR)
            {
                ok = false;
                break;
            }
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    if (!ok)
        return false;
    // An IDAT chunk holds at most 2^31 - 1 bytes.
    if (out.size() - chunk - 8 > 0x7FFFFFFFu)
        return false;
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

    Palette palette;
    bool indexed = true;
    for (int y = 0; y < rows && indexed; ++y)
    {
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
        // Runs of one class along a row are what a classified panel is made of.
        ok = WriteImageData(out, rows, static_cast<size_t>(cols) + 1, Z_RLE, [&](int y, unsigned char* row) {
            const auto* pixel = image.ptr<std::uint32_t>(y);
            row[0] = 0;
            for (int x = 0; x < cols; ++x)
                row[x + 1] = static_cast<unsigned char>(palette.IndexOf(pixel[x]));
        });
    }
    else
    {
        ok = WriteImageData(out, rows, static_cast<size_t>(cols) * 4 + 1, Z_DEFAULT_STRATEGY,
                            [&](int y, unsigned char* row) {
                                const unsigned char* pixel = image.ptr<unsigned char>(y);
                                row[0] = 0;
                                for (int x = 0; x < cols; ++x)
                                {
                                    row[1 + 4 * x] = pixel[4 * x + 2];
                                    row[2 + 4 * x] = pixel[4 * x + 1];
                                    row[3 + 4 * x] = pixel[4 * x];
                                    row[4 + 4 * x] = pixel[4 * x + 3];
                                }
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
