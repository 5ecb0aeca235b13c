#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Images/ReaderCore.h"

namespace ImageReader::detail
{
// A BMP's headers: its size, its bits a pixel and compression (which must go together), its
// palette and masks, and where its pixel data lies. A picture whose data the file does not hold
// (for runs, the data size its header declares) is refused as cut short before a pixel is
// decoded.
Scan ScanBmp(Source& source, HeaderScan& scan)
{
    unsigned char b[14 + 124];
    if (!source.Read(0, b, 18))
        return Scan::Short;
    const std::uint32_t infoSize = Le32(b + 14);
    HeaderScan::Bmp& bmp = scan.bmp;
    bmp.dataOffset = Le32(b + 10);
    std::int64_t width = 0, height = 0;
    std::uint32_t dataSize = 0, coloursUsed = 0;
    if (infoSize == 12)
    {
        if (!source.Read(0, b, 26))
            return Scan::Short;
        width = Le16(b + 18);
        height = Le16(b + 20);
        bmp.bits = Le16(b + 24);
        bmp.paletteEntryBytes = 3;
    }
    else if (infoSize >= 40 && infoSize <= 124)
    {
        if (!source.Read(0, b, 14 + infoSize))
            return Scan::Short;
        width = static_cast<std::int32_t>(Le32(b + 18));
        height = static_cast<std::int32_t>(Le32(b + 22));
        bmp.bits = Le16(b + 28);
        bmp.compression = Le32(b + 30);
        dataSize = Le32(b + 34);
        coloursUsed = Le32(b + 46);
        if (infoSize >= 52)
            for (int i = 0; i < (infoSize >= 56 ? 4 : 3); ++i)
                bmp.masks[i] = Le32(b + 54 + 4 * i);
    }
    else
        return Damaged(scan, "BMP");
    if (height < 0)
    {
        height = -height;
        bmp.topDown = true;
    }
    if (width <= 0 || height == 0)
        return Damaged(scan, "BMP");
    scan.header.width = static_cast<std::uint64_t>(width);
    scan.header.height = static_cast<std::uint64_t>(height);

    const unsigned bits = bmp.bits;
    bool fits = false;
    // OS/2 2.x bitmaps (a header of 64 bytes) number their compressions otherwise from 3 on.
    if (infoSize == 64 && (bmp.compression == 3 || bmp.compression == 4))
        return Refuse(scan, wxString::Format("its OS/2 BMP compression (%s) is not one the program reads",
                                             bmp.compression == 3 ? "Huffman 1D" : "RLE24"));
    switch (bmp.compression)
    {
        case 0: fits = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; break;
        case 1: fits = bits == 8; break;
        case 2: fits = bits == 4; break;
        case 3:
        case 6: fits = bits == 16 || bits == 32; break;
        case 4:
        case 5: return Refuse(scan, "its pixels are a JPEG or PNG picture inside the BMP file, which the program does not read");
        default:
            return Refuse(scan, wxString::Format("its BMP compression (%u) is not one the program reads", bmp.compression));
    }
    if (!fits)
        return Refuse(scan, wxString::Format("its BMP header is damaged: its compression does not go with its %u bits a "
                                             "pixel",
                                             bits));
    // Bit fields after a header of 40 bytes; in a larger header, in the header itself.
    std::uint64_t afterHeader = 14 + std::uint64_t(infoSize);
    if ((bmp.compression == 3 || bmp.compression == 6) && infoSize == 40)
    {
        unsigned char m[16];
        const int count = bmp.compression == 6 ? 4 : 3;
        if (!source.Read(afterHeader, m, 4 * static_cast<std::size_t>(count)))
            return Scan::Short;
        for (int i = 0; i < count; ++i)
            bmp.masks[i] = Le32(m + 4 * i);
        afterHeader += 4 * static_cast<std::uint64_t>(count);
    }
    if (bmp.compression == 0)
    {
        // The fixed layouts: five bits a colour, and eight bits a colour with the fourth byte unused.
        const std::uint32_t fixed[2][4] = {{0x7C00, 0x03E0, 0x001F, 0}, {0xFF0000, 0xFF00, 0xFF, 0}};
        std::copy(fixed[bits == 32], fixed[bits == 32] + 4, bmp.masks);
    }
    if ((bmp.compression == 3 || bmp.compression == 6) && (bmp.masks[0] | bmp.masks[1] | bmp.masks[2]) == 0)
        return Damaged(scan, "BMP");
    if (bits <= 8)
    {
        // The entries its header counts (all of them when it counts none), and no more than lie
        // before the pixel data.
        bmp.paletteOffset = afterHeader;
        bmp.paletteEntries = coloursUsed == 0 || coloursUsed > (1u << bits) ? 1u << bits : coloursUsed;
        if (bmp.dataOffset > bmp.paletteOffset)
            bmp.paletteEntries = static_cast<unsigned>(
                std::min<std::uint64_t>(bmp.paletteEntries, (bmp.dataOffset - bmp.paletteOffset) / bmp.paletteEntryBytes));
    }

    const std::uint64_t size = source.Size();
    const std::uint64_t inFile = bmp.dataOffset < size ? size - bmp.dataOffset : 0;
    if (bmp.compression == 1 || bmp.compression == 2)
    {
        bmp.dataBytes = dataSize != 0 ? dataSize : inFile;
        if (bmp.dataBytes > inFile)
            return Refuse(scan, NotDecoded(scan.header, kCutShort));
    }
    else
    {
        const std::uint64_t rowBits = SaturatingProduct(scan.header.width, bits);
        const std::uint64_t stride = CeilDiv(rowBits, 32) * 4;
        bmp.dataBytes = SaturatingSum(SaturatingProduct(stride, scan.header.height - 1), CeilDiv(rowBits, 8));
        if (bmp.dataBytes > inFile)
            return Refuse(scan, NotDecoded(scan.header, kCutShort));
    }
    // The picture, decoded straight into its BGRA pixels.
    scan.header.decodeBytes = BgraBytes(scan.header.width, scan.header.height);
    return Scan::Read;
}

namespace
{
// A field of a BMP's pixels, scaled to eight bits rounded.
class BmpField
{
public:
    explicit BmpField(std::uint32_t mask) : mask(mask)
    {
        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }
        most = mask;
    }
    bool Present() const { return mask != 0; }
    unsigned char Of(std::uint32_t pixel) const
    {
        return most == 0 ? 0 : static_cast<unsigned char>((std::uint64_t((pixel & mask) >> shift) * 255 + most / 2) / most);
    }

private:
    std::uint32_t mask;
    unsigned shift = 0;
    std::uint32_t most = 0;
};

// A BMP straight into the BGRA picture, a row at a time, the stop looked at every few rows:
// palette pixels, bit fields of sixteen and thirty-two bits (each field scaled to eight bits,
// rounded; alpha where a field is given for it) and three bytes a pixel as they are stored; and
// runs of eight and four bits, whose pixels the runs skip keep the palette's first colour. Runs
// that end before their last row without the end of the bitmap are refused as cut short.
bool DecodeBmpInto(const unsigned char* bytes, std::size_t size, const HeaderScan& scan, cv::Mat& bgra, wxString& why)
{
    const HeaderScan::Bmp& bmp = scan.bmp;
    const auto width = static_cast<std::uint32_t>(bgra.cols);
    const auto height = static_cast<std::uint32_t>(bgra.rows);
    // The palette, black beyond the entries the file holds.
    unsigned char palette[256][4] = {};
    for (unsigned i = 0; i < 256; ++i)
        palette[i][3] = 255;
    for (unsigned i = 0; i < bmp.paletteEntries && i < 256; ++i)
    {
        const std::uint64_t at = bmp.paletteOffset + std::uint64_t(i) * bmp.paletteEntryBytes;
        if (at + 3 <= size)
            std::memcpy(palette[i], bytes + at, 3);
    }
    auto out = [&](std::uint32_t storedRow) {
        return bgra.ptr<unsigned char>(static_cast<int>(bmp.topDown ? storedRow : height - 1 - storedRow));
    };
    const unsigned char* data = bytes + bmp.dataOffset;

    if (bmp.compression == 1 || bmp.compression == 2)
    {
        const bool four = bmp.compression == 2;
        const std::size_t end = static_cast<std::size_t>(bmp.dataBytes);
        // Every pixel before (doneRow, doneColumn), in the order they are stored, is written.
        std::uint32_t doneRow = 0, doneColumn = 0;
        bool stopped = false;
        auto fillTo = [&](std::uint32_t row, std::uint32_t column) {
            for (; doneRow < row && doneRow < height; ++doneRow, doneColumn = 0)
            {
                unsigned char* p = out(doneRow);
                for (std::uint32_t x = doneColumn; x < width; ++x)
                    std::memcpy(p + 4 * std::size_t(x), palette[0], 4);
                if (doneRow % kRowsPerStopCheck == 0)
                    stopped = stopped || ReadingStopped();
            }
            if (doneRow == row && doneRow < height)
            {
                unsigned char* p = out(doneRow);
                for (; doneColumn < column; ++doneColumn)
                    std::memcpy(p + 4 * std::size_t(doneColumn), palette[0], 4);
            }
        };
        auto put = [&](std::uint32_t row, std::uint32_t column, unsigned index) {
            fillTo(row, column);
            std::memcpy(out(row) + 4 * std::size_t(column), palette[index], 4);
            doneColumn = column + 1;
        };
        std::size_t pos = 0;
        std::uint32_t x = 0, y = 0;
        bool ended = false;
        for (std::uint64_t commands = 0; y < height && !stopped; ++commands)
        {
            if (commands % (1u << 20) == 0 && ReadingStopped())
                stopped = true;
            if (end - pos < 2)
                break;
            const unsigned count = data[pos], value = data[pos + 1];
            pos += 2;
            if (count > 0)
            {
                // A run of one index, or of two alternating ones.
                for (unsigned i = 0; i < count && x < width; ++i, ++x)
                    put(y, x, four ? (i & 1 ? value & 0x0F : value >> 4) : value);
            }
            else if (value == 0)  // the end of a row
            {
                ++y;
                x = 0;
            }
            else if (value == 1)  // the end of the bitmap
            {
                ended = true;
                break;
            }
            else if (value == 2)  // a move right and up
            {
                if (end - pos < 2)
                    break;
                x = std::min(width, x + data[pos]);
                y += data[pos + 1];
                pos += 2;
            }
            else
            {
                // Indices as they are, padded to an even number of bytes.
                const std::size_t stored = four ? (value + 1) / 2 : value;
                if (end - pos < stored)
                    break;
                for (unsigned i = 0; i < value && x < width; ++i, ++x)
                    put(y, x, four ? (i & 1 ? data[pos + i / 2] & 0x0F : data[pos + i / 2] >> 4) : data[pos + i]);
                pos += std::min(end - pos, stored + (stored & 1));
            }
        }
        if (stopped)
        {
            why = kStopped;
            return false;
        }
        if (!ended && y < height && !(y + 1 == height && x >= width))
        {
            why = kCutShort;
            return false;
        }
        fillTo(height, 0);
        if (stopped)
        {
            why = kStopped;
            return false;
        }
        return true;
    }

    const unsigned bits = bmp.bits;
    const std::size_t stride = static_cast<std::size_t>(CeilDiv(std::uint64_t(width) * bits, 32) * 4);
    const BmpField red(bmp.masks[0]), green(bmp.masks[1]), blue(bmp.masks[2]), alpha(bmp.masks[3]);
    const bool plain32 = bits == 32 && bmp.masks[0] == 0xFF0000 && bmp.masks[1] == 0xFF00 && bmp.masks[2] == 0xFF &&
                         (bmp.masks[3] == 0 || bmp.masks[3] == 0xFF000000u);
    for (std::uint32_t row = 0; row < height; ++row)
    {
        if (row % kRowsPerStopCheck == 0 && ReadingStopped())
        {
            why = kStopped;
            return false;
        }
        const unsigned char* s = data + stride * row;
        unsigned char* p = out(row);
        switch (bits)
        {
            case 1:
            case 4:
            case 8:
                for (std::uint32_t x = 0; x < width; ++x, p += 4)
                {
                    const std::size_t bit = std::size_t(x) * bits;
                    std::memcpy(p, palette[(s[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1)], 4);
                }
                break;
            case 24:
                for (std::uint32_t x = 0; x < width; ++x, p += 4, s += 3)
                {
                    p[0] = s[0];
                    p[1] = s[1];
                    p[2] = s[2];
                    p[3] = 255;
                }
                break;
            case 32:
                if (plain32)
                {
                    const bool withAlpha = bmp.masks[3] != 0;
                    for (std::uint32_t x = 0; x < width; ++x, p += 4, s += 4)
                    {
                        p[0] = s[0];
                        p[1] = s[1];
                        p[2] = s[2];
                        p[3] = withAlpha ? s[3] : 255;
                    }
                    break;
                }
                [[fallthrough]];
            default:
                for (std::uint32_t x = 0; x < width; ++x, p += 4)
                {
                    const std::uint32_t pixel = bits == 16 ? Le16(s + 2 * std::size_t(x)) : Le32(s + 4 * std::size_t(x));
                    p[0] = blue.Of(pixel);
                    p[1] = green.Of(pixel);
                    p[2] = red.Of(pixel);
                    p[3] = alpha.Present() ? alpha.Of(pixel) : 255;
                }
                break;
        }
    }
    return true;
}
}  // namespace

cv::Mat DecodeBmp(Source& source, HeaderScan& scan, wxString& error)
{
    cv::Mat bgra = NewPicture(scan.header);
    wxString why;
    if (DecodeBmpInto(source.Data(), static_cast<std::size_t>(scan.decodeEnd), scan, bgra, why))
        return bgra;
    error = NotDecoded(scan.header, why);
    return cv::Mat();
}
}  // namespace ImageReader::detail
