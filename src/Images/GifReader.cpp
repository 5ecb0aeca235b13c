#include <cstdint>
#include <vector>

#include "Images/ReaderCore.h"

namespace ImageReader::detail
{
namespace
{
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
}  // namespace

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

namespace
{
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
    // Every few rows, in the order the data gives them, the stop is looked at.
    std::uint32_t rowsDone = 0;
    bool stopped = false;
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
            if (!stopped && ++rowsDone % kRowsPerStopCheck == 0)
                stopped = ReadingStopped();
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
        if (stopped)
        {
            error = kStopped;
            return false;
        }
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
}  // namespace

cv::Mat DecodeGif(Source& source, HeaderScan& scan, wxString& error)
{
    cv::Mat bgra = NewPicture(scan.header);
    if (!DecodeGifInto(source.Data(), static_cast<std::size_t>(scan.decodeEnd), bgra, error))
        return cv::Mat();
    return bgra;
}
}  // namespace ImageReader::detail
