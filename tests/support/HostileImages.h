#pragma once

// Small pictures whose headers declare far more than a reader should allocate: a bomb of every
// format the program reads, and pictures of formats it does not read. Each would make a reader
// that trusts its header allocate gigabytes. Small legal pictures that cost a decoder minutes,
// damaged ones that a decoder would fill in, and small writers of GIF and BMP, whose forms the
// image library does not all write, for pictures that are whole.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/HostileProjects.h"

// libjpeg's table of the arithmetic coder's probability states (Qe values and the next states),
// for ArithmeticScanJpeg.
extern "C" const long jpeg_aritab[];

namespace hostile
{
// A real PNG of zero samples (see ZeroPng) of width x height eight-bit grey pixels: 20000 x
// 20000 is a file of under 400 kB that decodes to 400 MB.
inline std::string GreyPngBomb(std::uint32_t width, std::uint32_t height)
{
    return ZeroPng(width, height, 8, 0);
}

// A little-endian TIFF of one uncompressed strip declaring width x height eight-bit RGB pixels
// whose data is not there: a reader that trusts it makes the whole picture before it reads.
inline std::string TiffBomb(std::uint32_t width, std::uint32_t height)
{
    struct Entry
    {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const std::uint32_t dataOffset = 8 + 2 + 11 * 12 + 4 + 6;
    const std::vector<Entry> entries = {
        {256, 4, 1, width},         {257, 4, 1, height},      {258, 3, 3, 8 + 2 + 11 * 12 + 4},  // bits at offset
        {259, 3, 1, 1},             {262, 3, 1, 2},           {273, 4, 1, dataOffset + 16},
        {277, 3, 1, 3},             {278, 4, 1, height},      {279, 4, 1, 16},
        {284, 3, 1, 1},             {339, 3, 1, 1},
    };
    std::string tiff = "II*";
    tiff += '\0';
    PutLE(tiff, 8, 4);
    PutLE(tiff, entries.size(), 2);
    for (const Entry& e : entries)
    {
        PutLE(tiff, e.tag, 2);
        PutLE(tiff, e.type, 2);
        PutLE(tiff, e.count, 4);
        PutLE(tiff, e.value, 4);
    }
    PutLE(tiff, 0, 4);  // no next directory
    for (int i = 0; i < 3; ++i)
        PutLE(tiff, 8, 2);  // bits a sample
    tiff += std::string(16 + 16, '\0');
    return tiff;
}

// A GIF whose screen and first picture declare width x height pixels, with the data of one pixel.
inline std::string GifBomb(std::uint16_t width, std::uint16_t height)
{
    std::string gif = "GIF89a";
    PutLE(gif, width, 2);
    PutLE(gif, height, 2);
    gif += std::string("\x80\x00\x00", 3);       // a global table of two colours
    gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    gif += '\x2C';
    PutLE(gif, 0, 4);  // left, top
    PutLE(gif, width, 2);
    PutLE(gif, height, 2);
    gif += '\0';
    gif += std::string("\x02\x02\x44\x01\x00", 5);  // clear, index 0, end
    gif += '\x3B';
    return gif;
}

// A WebP of lossless data whose header declares width x height pixels, followed by no picture:
// a reader that trusts it makes the whole picture before the data fails.
inline std::string WebpLosslessBomb(std::uint32_t width, std::uint32_t height)
{
    std::string chunk;
    chunk += '\x2F';
    PutLE(chunk, (width - 1) | ((height - 1) << 14), 4);
    chunk += std::string(11, '\0');
    std::string webp = "RIFF";
    PutLE(webp, 4 + 8 + chunk.size(), 4);
    webp += "WEBPVP8L";
    PutLE(webp, chunk.size(), 4);
    return webp + chunk;
}

// A lossless WebP of 1 x 1 pixel whose header declares groups Huffman groups (up to 65536), each
// of five codes of two symbols, and whose one pixel uses the last: 65536 groups are a header of
// 778 kB, which a decoder reads whole before the pixel.
inline std::string WebpLosslessManyGroups(std::uint32_t groups)
{
    std::string data("\x2F", 1);
    std::uint64_t bits = 0;
    int count = 0;
    auto put = [&](std::uint32_t value, int length) {
        bits |= std::uint64_t(value) << count;
        count += length;
        while (count >= 8)
        {
            data += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    put(0, 14);  // the width less one
    put(0, 14);  // the height less one
    put(0, 1);   // no alpha
    put(0, 3);   // version 0
    put(0, 1);   // no transform
    put(0, 1);   // no colour cache
    put(1, 1);   // meta Huffman codes: an entropy image of 1 x 1 pixel
    put(0, 3);   // its precision, 2 bits
    put(0, 1);   // the entropy image: no colour cache
    // Its five codes of one symbol each: green and red give the group's number.
    const std::uint32_t last = groups - 1;
    for (std::uint32_t symbol : {last & 0xFF, (last >> 8) & 0xFF, 0u, 0u, 0u})
    {
        put(1, 1);  // a simple code
        put(0, 1);  // of one symbol
        put(1, 1);  // of eight bits
        put(symbol, 8);
    }
    // Every group's five codes: simple codes of the symbols 0 and 1.
    for (std::uint32_t g = 0; g < groups; ++g)
        for (int code = 0; code < 5; ++code)
        {
            put(1, 1);
            put(1, 1);  // of two symbols
            put(1, 1);  // the first of eight bits
            put(0, 8);
            put(1, 8);
        }
    put(0, 4);  // the pixel: green, red, blue and alpha 0
    put(0, 8);
    std::string webp = "RIFF";
    const std::size_t padded = data.size() + (data.size() & 1);
    PutLE(webp, 4 + 8 + padded, 4);
    webp += "WEBPVP8L";
    PutLE(webp, data.size(), 4);
    webp += data;
    if (data.size() & 1)
        webp += '\0';
    return webp;
}

// A WebP whose extended header declares a canvas of width x height pixels.
inline std::string WebpCanvasBomb(std::uint32_t width, std::uint32_t height)
{
    std::string chunk(4, '\0');
    PutLE(chunk, width - 1, 3);
    PutLE(chunk, height - 1, 3);
    std::string webp = "RIFF";
    PutLE(webp, 4 + 8 + chunk.size() + 8 + 16, 4);
    webp += "WEBPVP8X";
    PutLE(webp, chunk.size(), 4);
    webp += chunk;
    webp += "VP8L";
    PutLE(webp, 16, 4);
    webp += '\x2F';
    PutLE(webp, 0, 4);  // 1 x 1
    return webp + std::string(11, '\0');
}

// A JPEG frame header declaring width x height pixels of three components, baseline or
// progressive, with its first scan and no data.
inline std::string JpegBomb(std::uint16_t width, std::uint16_t height, bool progressive)
{
    std::string jpeg("\xFF\xD8\xFF", 3);
    jpeg += progressive ? '\xC2' : '\xC0';
    jpeg += std::string("\x00\x11\x08", 3);
    jpeg += static_cast<char>(height >> 8);
    jpeg += static_cast<char>(height & 0xFF);
    jpeg += static_cast<char>(width >> 8);
    jpeg += static_cast<char>(width & 0xFF);
    jpeg += std::string("\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 10);
    jpeg += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
    return jpeg + std::string(16, '\0') + std::string("\xFF\xD9", 2);
}

// A Radiance HDR picture of width x height pixels, with a little of its data.
inline std::string HdrBomb(std::uint32_t width, std::uint32_t height)
{
    return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) +
           "\n" + std::string(4096, '\x02');
}

// A binary grey PNM picture of width x height pixels, with a little of its data.
inline std::string PgmBomb(std::uint32_t width, std::uint32_t height)
{
    return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + std::string(64, '\0');
}

// How a GIF of Gif() is written beyond its pixels.
struct GifOptions
{
    int frames = 1;        // more pictures of the same size after the first
    int transparent = -1;  // the index of the transparent colour, from a graphic control block
    bool interlaced = false;
};

// A GIF of the given palette indices (row by row, at most four colours) in its first picture,
// written without compression: a clear code before every second index keeps the codes three
// bits wide.
inline std::string Gif(int width, int height, std::vector<int> indices, const std::vector<std::uint32_t>& palette,
                       const GifOptions& options = {})
{
    std::string gif = "GIF89a";
    PutLE(gif, width, 2);
    PutLE(gif, height, 2);
    gif += std::string("\x81\x00\x00", 3);  // a global table of four colours
    for (int i = 0; i < 4; ++i)
    {
        const std::uint32_t rgb = i < static_cast<int>(palette.size()) ? palette[i] : 0;
        gif += static_cast<char>((rgb >> 16) & 0xFF);
        gif += static_cast<char>((rgb >> 8) & 0xFF);
        gif += static_cast<char>(rgb & 0xFF);
    }
    if (options.transparent >= 0)
    {
        gif += std::string("\x21\xF9\x04\x01\x00\x00", 6);
        gif += static_cast<char>(options.transparent);
        gif += '\0';
    }
    if (options.interlaced)
    {
        // The rows of every eighth row from 0, from 4, then every fourth from 2, every second from 1.
        std::vector<int> ordered;
        for (const auto& [start, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}})
            for (int row = start; row < height; row += step)
                ordered.insert(ordered.end(), indices.begin() + row * width, indices.begin() + (row + 1) * width);
        indices = ordered;
    }
    std::string codes;  // the packed codes of one picture
    {
        std::uint32_t bits = 0;
        int count = 0;
        auto put = [&](int code) {
            bits |= static_cast<std::uint32_t>(code) << count;
            count += 3;
            while (count >= 8)
            {
                codes += static_cast<char>(bits & 0xFF);
                bits >>= 8;
                count -= 8;
            }
        };
        for (std::size_t i = 0; i < indices.size(); ++i)
        {
            if (i % 2 == 0)
                put(4);  // clear
            put(indices[i] & 3);
        }
        put(5);  // end
        if (count > 0)
            codes += static_cast<char>(bits & 0xFF);
    }
    for (int frame = 0; frame < options.frames; ++frame)
    {
        gif += '\x2C';
        PutLE(gif, 0, 4);
        PutLE(gif, width, 2);
        PutLE(gif, height, 2);
        gif += options.interlaced ? '\x40' : '\0';
        gif += '\x02';  // the code size
        for (std::size_t at = 0; at < codes.size(); at += 255)
        {
            const std::string block = codes.substr(at, 255);
            gif += static_cast<char>(block.size());
            gif += block;
        }
        gif += '\0';
    }
    gif += '\x3B';
    return gif;
}

// A TIFF directory entry: its values are written in the size of its type, inside the entry when
// they fit there (four bytes in a classic TIFF, eight in a BigTIFF) and after the directory
// otherwise, as a writer lays them out. With dataRelative set, each value is an offset into the
// data that follows everything else.
struct TiffEntry
{
    std::uint16_t tag;
    std::uint16_t type;  // 1 BYTE, 3 SHORT, 4 LONG, 16 LONG8
    std::vector<std::uint64_t> values;
    bool dataRelative = false;
};

inline int TiffTypeBytes(std::uint16_t type)
{
    return type == 1 ? 1 : type == 3 ? 2 : type == 16 ? 8 : 4;
}

// A TIFF of one directory, classic or BigTIFF, little- or big-endian, holding the entries (in
// the order given; a reader sorts nothing), the values that do not fit in them, and then data.
inline std::string Tiff(const std::vector<TiffEntry>& entries, const std::string& data, bool big = false,
                        bool bigEndian = false)
{
    auto put = [bigEndian](std::string& out, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
        {
            const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
            out += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    const int headerBytes = big ? 16 : 8;
    const int countBytes = big ? 8 : 2;
    const int entryBytes = big ? 20 : 12;
    const int fieldBytes = big ? 8 : 4;
    const std::uint64_t directoryBytes = countBytes + entries.size() * entryBytes + fieldBytes;
    std::uint64_t outside = 0;  // the values that do not fit in their entries
    for (const TiffEntry& e : entries)
    {
        const std::uint64_t bytes = e.values.size() * TiffTypeBytes(e.type);
        if (bytes > static_cast<std::uint64_t>(fieldBytes))
            outside += bytes + (bytes & 1);
    }
    const std::uint64_t dataOffset = headerBytes + directoryBytes + outside;
    std::string tiff = bigEndian ? "MM" : "II";
    put(tiff, big ? 43 : 42, 2);
    if (big)
    {
        put(tiff, 8, 2);
        put(tiff, 0, 2);
        put(tiff, headerBytes, 8);
    }
    else
        put(tiff, headerBytes, 4);
    // The values that do not fit are written after the directory, the shortest first.
    std::vector<std::string> written(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::uint64_t v : entries[i].values)
            put(written[i], entries[i].dataRelative ? dataOffset + v : v, TiffTypeBytes(entries[i].type));
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return written[a].size() < written[b].size(); });
    std::string values;
    std::vector<std::uint64_t> at(entries.size(), 0);
    for (std::size_t i : order)
        if (written[i].size() > static_cast<std::size_t>(fieldBytes))
        {
            at[i] = headerBytes + directoryBytes + values.size();
            values += written[i];
            if (written[i].size() & 1)
                values += '\0';
        }
    put(tiff, entries.size(), countBytes);
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        put(tiff, entries[i].tag, 2);
        put(tiff, entries[i].type, 2);
        put(tiff, entries[i].values.size(), fieldBytes);
        if (written[i].size() > static_cast<std::size_t>(fieldBytes))
            put(tiff, at[i], fieldBytes);
        else
            tiff += written[i] + std::string(fieldBytes - written[i].size(), '\0');
    }
    put(tiff, 0, fieldBytes);  // no next directory
    return tiff + values + data;
}

// How a TIFF of TiffPicture gives its width and height: the entries' type, and whether they
// are written in the classic form or as BigTIFF.
struct TiffSizeForm
{
    std::uint16_t type = 4;
    bool big = false;
    bool bigEndian = false;
};

// An uncompressed eight-bit RGB TIFF of width x height pixels whose data is the given bytes
// (or zeros), in strips of rowsPerStrip rows; its bits a sample are three values, which sit at
// an offset in a classic TIFF and inside the entry in a BigTIFF.
inline std::string TiffPicture(std::uint32_t width, std::uint32_t height, const TiffSizeForm& form,
                               std::string pixels = std::string(), std::uint32_t rowsPerStrip = 0)
{
    const std::uint64_t rowBytes = std::uint64_t(width) * 3;
    if (pixels.empty())
        pixels.assign(rowBytes * height, '\0');
    if (rowsPerStrip == 0)
        rowsPerStrip = height;
    std::vector<std::uint64_t> offsets, counts;
    for (std::uint32_t row = 0; row < height; row += rowsPerStrip)
    {
        offsets.push_back(row * rowBytes);
        counts.push_back(std::min<std::uint64_t>(rowsPerStrip, height - row) * rowBytes);
    }
    const std::uint16_t offsetType = form.big ? 16 : 4;
    return Tiff({{256, form.type, {width}},
                 {257, form.type, {height}},
                 {258, 3, {8, 8, 8}},
                 {259, 3, {1}},
                 {262, 3, {2}},
                 {273, offsetType, offsets, true},
                 {277, 3, {3}},
                 {278, form.type, {rowsPerStrip}},
                 {279, offsetType, counts},
                 {284, 3, {1}}},
                pixels, form.big, form.bigEndian);
}

// A zlib stream of count bytes of one value (zero unless said): about a thousandth of their size.
inline std::string ZlibZeros(std::uint64_t count, char value = '\0')
{
    const std::uint64_t chunkBytes = std::uint64_t(1) << 20;
    Content zeros{"", std::string(chunkBytes, value), count / chunkBytes, std::string(count % chunkBytes, value)};
    std::string zlib("\x78\x01", 2);
    zlib += Deflate(zeros).data;
    uLong adler = adler32(0L, Z_NULL, 0);
    const uLong chunkAdler =
        adler32(adler, reinterpret_cast<const Bytef*>(zeros.chunk.data()), static_cast<uInt>(zeros.chunk.size()));
    for (std::uint64_t i = 0; i < zeros.repeats; ++i)
        adler = adler32_combine(adler, chunkAdler, static_cast<z_off_t>(chunkBytes));
    adler = adler32(adler, reinterpret_cast<const Bytef*>(zeros.suffix.data()), static_cast<uInt>(zeros.suffix.size()));
    PutBE32(zlib, static_cast<std::uint32_t>(adler));
    return zlib;
}

// A deflate-compressed RGB TIFF of width x height black pixels in strips of one row, every
// strip the same few bytes of compressed zeros: 20000 x 20000 is a file of 160 kB that decodes
// to 1.2 GB. Its width is written in the form given, as the last entry of the directory: as a
// LONG8 in a classic TIFF the value lies at the offset the entry holds, and a reader that takes
// the eight bytes from the entry itself reads that offset (140; the next directory's offset, 0,
// follows it) as the width.
inline std::string TiffStripBomb(std::uint32_t width, std::uint32_t height, const TiffSizeForm& form)
{
    const std::string row = ZlibZeros(std::uint64_t(width) * 3);
    const std::uint16_t offsetType = form.big ? 16 : 4;
    return Tiff({{257, 4, {height}},
                 {258, 3, {8, 8, 8}},
                 {259, 3, {8}},
                 {262, 3, {2}},
                 {273, offsetType, std::vector<std::uint64_t>(height, 0), true},
                 {277, 3, {3}},
                 {278, 4, {1}},
                 {279, offsetType, std::vector<std::uint64_t>(height, row.size())},
                 {284, 3, {1}},
                 {256, form.type, {width}}},
                row, form.big, form.bigEndian);
}

// A PNG of 1 x 1 pixel carrying count compressed text chunks ("zTXt" or "iTXt") before its image
// data, each of which inflates to inflatedBytes (of zeros, or of the letter given: a text a
// reader keeps): 250 of 8 MB are a file of 1.9 MB.
inline std::string TextChunkPng(int count, std::uint64_t inflatedBytes, const char* type = "zTXt", char letter = '\0')
{
    const std::string text = ZlibZeros(inflatedBytes, letter);
    std::string chunk = std::string(type) == "iTXt" ? std::string("Comment\0\x01\x00\0\0", 12) + text
                                                    : std::string("Comment\0\x00", 9) + text;
    std::string png = PngSignatureAndHeader(1, 1, 8, 2);
    for (int i = 0; i < count; ++i)
        png += PngChunk(type, chunk);
    return png + PngChunk("IDAT", ZlibZeros(4)) + PngChunk("IEND", "");
}

// Entropy-coded bits of a JPEG scan, with the zero byte the format puts after every 0xFF.
struct JpegBits
{
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;

    void Put(std::uint32_t value, int length)
    {
        for (int i = length - 1; i >= 0; --i)
        {
            bits = (bits << 1) | ((value >> i) & 1);
            if (++count == 8)
                Byte();
        }
    }
    void Byte()
    {
        out += static_cast<char>(bits & 0xFF);
        if ((bits & 0xFF) == 0xFF)
            out += '\0';
        bits = 0;
        count = 0;
    }
    std::string Flush()
    {
        while (count != 0)
            Put(1, 1);
        return std::move(out);
    }
};

inline std::string JpegSegment(unsigned marker, const std::string& body)
{
    std::string segment;
    segment += '\xFF';
    segment += static_cast<char>(marker);
    segment += static_cast<char>((body.size() + 2) >> 8);
    segment += static_cast<char>((body.size() + 2) & 0xFF);
    return segment + body;
}

// A Huffman table of one symbol, whose code is the single bit 0.
inline std::string JpegOneCodeTable(int tableClass, unsigned symbol)
{
    std::string body;
    body += static_cast<char>(tableClass << 4);
    body += '\x01';
    body += std::string(15, '\0');
    body += static_cast<char>(symbol);
    return JpegSegment(0xC4, body);
}

inline std::string JpegFrame(unsigned marker, std::uint16_t width, std::uint16_t height, int components)
{
    std::string body("\x08", 1);
    body += static_cast<char>(height >> 8);
    body += static_cast<char>(height & 0xFF);
    body += static_cast<char>(width >> 8);
    body += static_cast<char>(width & 0xFF);
    body += static_cast<char>(components);
    for (int c = 1; c <= components; ++c)
        body += std::string{static_cast<char>(c), '\x11', '\0'};
    return JpegSegment(0xDB, std::string(1, '\0') + std::string(64, '\x01')) + JpegSegment(marker, body);
}

inline std::string JpegScanHeader(int component, int start, int end)
{
    return JpegSegment(0xDA, std::string{'\x01', static_cast<char>(component), '\0', static_cast<char>(start),
                                         static_cast<char>(end), '\0'});
}

// A grey progressive JPEG of width x height pixels (every coefficient 0: mid-grey) in the given number of scans: one of
// the DC coefficients, then scans of every AC coefficient again and again, each a few runs of
// empty blocks. 16384 x 16384 in 1000 scans is a file of under 800 kB; each scan makes the
// decoder go over every block of the picture.
inline std::string ManyScanJpeg(std::uint16_t width, std::uint16_t height, int scans)
{
    const std::uint64_t blocks = std::uint64_t((width + 7) / 8) * ((height + 7) / 8);
    std::string jpeg("\xFF\xD8", 2);
    jpeg += JpegFrame(0xC2, width, height, 1);
    jpeg += JpegOneCodeTable(0, 0x00);  // DC: no difference
    jpeg += JpegOneCodeTable(1, 0xE0);  // AC: a run of 2^14 + n empty blocks
    jpeg += JpegScanHeader(1, 0, 0);
    {
        JpegBits bits;
        for (std::uint64_t b = 0; b < blocks; ++b)
            bits.Put(0, 1);
        jpeg += bits.Flush();
    }
    JpegBits runs;
    for (std::uint64_t covered = 0; covered < blocks; covered += 32767)
        runs.Put(0x3FFF, 15);  // the code 0 and 14 bits: a run of 32767 blocks
    const std::string acData = runs.Flush();
    for (int s = 1; s < scans; ++s)
        jpeg += JpegScanHeader(1, 1, 63) + acData;
    return jpeg + std::string("\xFF\xD9", 2);
}

// A baseline JPEG of width x height mid-grey pixels (every coefficient 0) of one component a scan: one scan is a grey
// picture (16384 x 16384 in 1 MB); three are a colour picture whose components come one after the
// other, so that its decoder holds every coefficient of the picture until the last scan.
inline std::string BaselineJpeg(std::uint16_t width, std::uint16_t height, int scans = 1)
{
    const std::uint64_t blocks = std::uint64_t((width + 7) / 8) * ((height + 7) / 8);
    std::string jpeg("\xFF\xD8", 2);
    jpeg += JpegFrame(0xC0, width, height, scans);
    jpeg += JpegOneCodeTable(0, 0x00);  // DC: no difference
    jpeg += JpegOneCodeTable(1, 0x00);  // AC: end of block
    JpegBits bits;
    for (std::uint64_t b = 0; b < blocks; ++b)
        bits.Put(0, 2);
    const std::string data = bits.Flush();
    for (int c = 1; c <= scans; ++c)
        jpeg += JpegScanHeader(c, 0, 63) + data;
    return jpeg + std::string("\xFF\xD9", 2);
}
// The QM coder of a JPEG's arithmetic-coded scans (the encoder of the JPEG standard's Annex D, as
// libjpeg writes it), for decisions that all share one statistics bin.
class JpegArithmeticCoder
{
public:
    void Encode(unsigned char& state, int decision)
    {
        const int sv = state;
        long qe = jpeg_aritab[sv & 0x7F];
        const int nextLps = static_cast<int>(qe & 0xFF);
        qe >>= 8;
        const int nextMps = static_cast<int>(qe & 0xFF);
        qe >>= 8;
        a -= qe;
        if (decision != (sv >> 7))
        {
            if (a >= qe)
            {
                c += a;
                a = qe;
            }
            state = static_cast<unsigned char>((sv & 0x80) ^ nextLps);
        }
        else
        {
            if (a >= 0x8000L)
                return;
            if (a < qe)
            {
                c += a;
                a = qe;
            }
            state = static_cast<unsigned char>((sv & 0x80) ^ nextMps);
        }
        do
        {
            a <<= 1;
            c <<= 1;
            if (--ct == 0)
            {
                const long temp = c >> 19;
                if (temp > 0xFF)
                {
                    if (buffer >= 0)
                    {
                        PutZeros();
                        PutByte(buffer + 1);
                    }
                    zc += sc;
                    sc = 0;
                    buffer = static_cast<int>(temp & 0xFF);
                }
                else if (temp == 0xFF)
                    ++sc;
                else
                {
                    PutBuffered();
                    buffer = static_cast<int>(temp & 0xFF);
                }
                c &= 0x7FFFFL;
                ct += 8;
            }
        } while (a < 0x8000L);
    }

    // The scan's last bytes, and the scan's data.
    std::string Finish()
    {
        const long temp = (a - 1 + c) & 0xFFFF0000L;
        c = temp < c ? temp + 0x8000L : temp;
        c <<= ct;
        if (c & 0xF8000000L)
        {
            if (buffer >= 0)
            {
                PutZeros();
                PutByte(buffer + 1);
            }
            zc += sc;
            sc = 0;
        }
        else
            PutBuffered();
        if (c & 0x7FFF800L)
        {
            PutZeros();
            PutByte(static_cast<int>((c >> 19) & 0xFF));
            if (c & 0x7F800L)
                PutByte(static_cast<int>((c >> 11) & 0xFF));
        }
        return std::move(out);
    }

private:
    void PutByte(int byte)
    {
        out += static_cast<char>(byte);
        if ((byte & 0xFF) == 0xFF)
            out += '\0';
    }
    void PutZeros()
    {
        for (; zc > 0; --zc)
            out += '\0';
    }
    // The byte held back, and the 0xFF bytes stacked after it, which no carry can change now.
    void PutBuffered()
    {
        if (buffer == 0)
            ++zc;
        else if (buffer >= 0)
        {
            PutZeros();
            PutByte(buffer);
        }
        if (sc > 0)
        {
            PutZeros();
            for (; sc > 0; --sc)
                PutByte(0xFF);
        }
    }

    std::string out;
    long c = 0;
    long a = 0x10000L;
    long sc = 0;
    long zc = 0;
    int ct = 11;
    int buffer = -1;
};

// The twin of ManyScanJpeg coded arithmetically (a progressive frame of that coding): every
// block's decisions are the most probable ones, so that 13600 x 13600 in 200 scans is a file of
// a few kilobytes whose every scan goes over all of its 2.9 million blocks.
inline std::string ArithmeticScanJpeg(std::uint16_t width, std::uint16_t height, int scans)
{
    const std::uint64_t blocks = std::uint64_t((width + 7) / 8) * ((height + 7) / 8);
    auto scan = [blocks](int start, int end, int decision) {
        JpegArithmeticCoder coder;
        unsigned char state = 0;  // a scan starts its statistics afresh
        for (std::uint64_t b = 0; b < blocks; ++b)
            coder.Encode(state, decision);
        return JpegScanHeader(1, start, end) + coder.Finish();
    };
    std::string jpeg("\xFF\xD8", 2);
    jpeg += JpegFrame(0xCA, width, height, 1);
    jpeg += scan(0, 0, 0);                 // DC: no difference
    const std::string ac = scan(1, 63, 1);  // AC: the end of every block at once
    for (int s = 1; s < scans; ++s)
        jpeg += ac;
    return jpeg + std::string("\xFF\xD9", 2);
}

// A JPEG of width x height pixels whose header and tables are whole but whose one scan holds no
// data: a decoder that fills what is missing makes the whole picture. Three components (YCbCr),
// or four with an Adobe marker (CMYK). 16384 x 16384 of three components is a file of 140 bytes.
inline std::string JpegWithoutData(std::uint16_t width, std::uint16_t height, int components = 3)
{
    std::string jpeg("\xFF\xD8", 2);
    if (components == 4)
        jpeg += JpegSegment(0xEE, std::string("Adobe\x00\x64\x00\x00\x00\x00\x00", 12));  // CMYK as stored
    jpeg += JpegFrame(0xC0, width, height, components);
    jpeg += JpegOneCodeTable(0, 0x00);
    jpeg += JpegOneCodeTable(1, 0x00);
    std::string scan(1, static_cast<char>(components));
    for (int c = 1; c <= components; ++c)
        scan += std::string{static_cast<char>(c), '\0'};
    scan += std::string("\x00\x3F\x00", 3);
    return jpeg + JpegSegment(0xDA, scan) + std::string("\xFF\xD9", 2);
}

// A grey TIFF of one strip whose data is the JPEG stream given (its size that of the stream's
// frame), as a JPEG-compressed TIFF holds its pictures; without its PhotometricInterpretation
// when told so (a reader then takes one sample for grey).
inline std::string JpegInTiff(std::uint32_t width, std::uint32_t height, const std::string& jpeg,
                              bool photometric = true)
{
    std::vector<TiffEntry> entries = {{256, 4, {width}},      {257, 4, {height}},     {258, 3, {8}},
                                      {259, 3, {7}},          {262, 3, {1}},          {273, 4, {0}, true},
                                      {277, 3, {1}},          {278, 4, {height}},     {279, 4, {jpeg.size()}},
                                      {284, 3, {1}}};
    if (!photometric)
        entries.erase(entries.begin() + 4);
    return Tiff(entries, jpeg);
}

// A baseline JPEG of width x height pixels of three components (YCbCr, none subsampled) in one
// interleaved scan, every coefficient 0: mid-grey.
inline std::string InterleavedJpeg(std::uint16_t width, std::uint16_t height)
{
    const std::uint64_t blocks = std::uint64_t((width + 7) / 8) * ((height + 7) / 8);
    std::string jpeg("\xFF\xD8", 2);
    jpeg += JpegFrame(0xC0, width, height, 3);
    jpeg += JpegOneCodeTable(0, 0x00);  // DC: no difference
    jpeg += JpegOneCodeTable(1, 0x00);  // AC: end of block
    jpeg += JpegSegment(0xDA, std::string("\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00", 10));
    JpegBits bits;
    for (std::uint64_t b = 0; b < 3 * blocks; ++b)
        bits.Put(0, 2);
    return jpeg + bits.Flush() + std::string("\xFF\xD9", 2);
}

// The JPEG stream given whose entropy-coded data ends after dataBytes bytes of it (an
// end-of-picture marker follows): its decoder fills in the rest of the picture without reading
// another byte.
inline std::string CutJpeg(const std::string& jpeg, std::size_t dataBytes)
{
    const std::size_t scan = jpeg.find("\xFF\xDA");
    const std::size_t data = scan + 2 + ((std::size_t(std::uint8_t(jpeg[scan + 2])) << 8) | std::uint8_t(jpeg[scan + 3]));
    return jpeg.substr(0, data + dataBytes) + std::string("\xFF\xD9", 2);
}

// An old-style JPEG TIFF (compression 6) of one strip that holds the whole JPEG stream given, as
// the early writers stored it: grey, or YCbCr of three samples none subsampled (InterleavedJpeg).
// libtiff's codec reads the tables and the frame from the strip and then its compressed data, in
// buffers of 2 kB, through the file's read procedure.
inline std::string OldJpegTiff(std::uint32_t width, std::uint32_t height, const std::string& jpeg, bool ycbcr = false)
{
    std::vector<TiffEntry> entries = {{256, 4, {width}},
                                      {257, 4, {height}},
                                      {258, 3, ycbcr ? std::vector<std::uint64_t>{8, 8, 8} : std::vector<std::uint64_t>{8}},
                                      {259, 3, {6}},
                                      {262, 3, {ycbcr ? 6u : 1u}},
                                      {273, 4, {0}, true},
                                      {277, 3, {ycbcr ? 3u : 1u}},
                                      {278, 4, {height}},
                                      {279, 4, {jpeg.size()}},
                                      {284, 3, {1}}};
    if (ycbcr)
        entries.push_back({530, 3, {1, 1}});
    return Tiff(entries, jpeg);
}

// The JPEG stream given with bytes put before its scan of the given number (1 the first): "FF FE
// 00 00", a comment of length 0, which a decoder reads as empty and goes on past.
inline std::string BeforeScan(std::string jpeg, int scan, const std::string& bytes)
{
    std::size_t at = 0;
    for (int s = 0; s < scan; ++s)
        at = jpeg.find("\xFF\xDA", s == 0 ? 0 : at + 2);
    return at == std::string::npos ? jpeg : jpeg.insert(at, bytes);
}

// A deflate-compressed grey TIFF of width x height pixels in tiles of tileSide x tileSide pixels,
// every tile the same zeros: 16 x 16 pixels in one tile of 16384 x 16384 is a file of 261 kB
// that decodes to 268 MB.
inline std::string TiffInTiles(std::uint32_t width, std::uint32_t height, std::uint32_t tileSide)
{
    const std::string tile = ZlibZeros(std::uint64_t(tileSide) * tileSide);
    const std::uint64_t tiles = std::uint64_t((width + tileSide - 1) / tileSide) * ((height + tileSide - 1) / tileSide);
    return Tiff({{256, 4, {width}},
                 {257, 4, {height}},
                 {258, 3, {8}},
                 {259, 3, {8}},
                 {262, 3, {1}},
                 {277, 3, {1}},
                 {322, 4, {tileSide}},
                 {323, 4, {tileSide}},
                 {324, 4, std::vector<std::uint64_t>(tiles, 0), true},
                 {325, 4, std::vector<std::uint64_t>(tiles, tile.size())}},
                tile);
}

// A TIFF of 1 x 1 RGB pixel whose first directory also holds count private tags of tagBytes of
// undefined data each, every one at the same offset: 1000 tags of 900 kB are a file of under
// 1 MB that a reader of every tag makes 900 MB.
inline std::string TiffManyTags(int count, std::uint32_t tagBytes)
{
    struct Entry
    {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const std::uint32_t entries = 10 + static_cast<std::uint32_t>(count);
    const std::uint32_t bitsOffset = 8 + 2 + entries * 12 + 4;
    const std::uint32_t pixelOffset = bitsOffset + 6;
    const std::uint32_t blobOffset = pixelOffset + 4;
    std::vector<Entry> directory = {
        {256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 3, bitsOffset}, {259, 3, 1, 1}, {262, 3, 1, 2},
        {273, 4, 1, pixelOffset}, {277, 3, 1, 3}, {278, 3, 1, 1}, {279, 4, 1, 3}, {284, 3, 1, 1},
    };
    for (int i = 0; i < count; ++i)
        directory.push_back({static_cast<std::uint16_t>(40000 + i), 7, tagBytes, blobOffset});
    std::string tiff("II*\0", 4);
    PutLE(tiff, 8, 4);
    PutLE(tiff, entries, 2);
    for (const Entry& e : directory)
    {
        PutLE(tiff, e.tag, 2);
        PutLE(tiff, e.type, 2);
        PutLE(tiff, e.count, 4);
        PutLE(tiff, e.value, 4);
    }
    PutLE(tiff, 0, 4);
    for (int i = 0; i < 3; ++i)
        PutLE(tiff, 8, 2);
    tiff += std::string("\x1E\xC8\x0A\0", 4);  // the pixel: red 30, green 200, blue 10
    return tiff + std::string(tagBytes, '\x5A');
}

// How Bmp writes a bitmap beyond its pixels.
struct BmpOptions
{
    int headerBytes = 40;  // 12 (OS/2), 40, 56, 108 or 124
    bool topDown = false;  // a negative height
    std::vector<std::uint32_t> masks;  // red, green, blue (and alpha): after a 40-byte header, in a larger one
    std::int64_t dataSize = -1;        // the data size the header declares; -1 the data's own size
};

// A bitmap of width x height pixels of the bits and compression given (0 none, 1 and 2 runs of
// eight and four bits, 3 and 6 bit fields, 4 JPEG and 5 PNG inside), with its palette (0xRRGGBB)
// and its data as stored.
inline std::string Bmp(std::int32_t width, std::int32_t height, int bits, int compression,
                       const std::vector<std::uint32_t>& palette, const std::string& data,
                       const BmpOptions& options = {})
{
    std::string info;
    if (options.headerBytes == 12)
    {
        PutLE(info, 12, 4);
        PutLE(info, static_cast<std::uint16_t>(width), 2);
        PutLE(info, static_cast<std::uint16_t>(height), 2);
        PutLE(info, 1, 2);
        PutLE(info, bits, 2);
    }
    else
    {
        PutLE(info, options.headerBytes, 4);
        PutLE(info, static_cast<std::uint32_t>(width), 4);
        PutLE(info, static_cast<std::uint32_t>(options.topDown ? -height : height), 4);
        PutLE(info, 1, 2);
        PutLE(info, bits, 2);
        PutLE(info, compression, 4);
        PutLE(info, options.dataSize >= 0 ? static_cast<std::uint64_t>(options.dataSize) : data.size(), 4);
        PutLE(info, 2835, 4);
        PutLE(info, 2835, 4);
        PutLE(info, palette.size(), 4);
        PutLE(info, 0, 4);
        if (options.headerBytes > 40)
        {
            for (std::size_t i = 0; i < 4; ++i)
                PutLE(info, i < options.masks.size() ? options.masks[i] : 0, 4);
            info += std::string(static_cast<std::size_t>(options.headerBytes) - info.size(), '\0');
        }
        else
            for (std::uint32_t mask : options.masks)
                PutLE(info, mask, 4);
    }
    for (std::uint32_t rgb : palette)
        PutLE(info, rgb, options.headerBytes == 12 ? 3 : 4);
    const std::uint32_t offset = 14 + static_cast<std::uint32_t>(info.size());
    std::string bmp = "BM";
    PutLE(bmp, offset + data.size(), 4);
    PutLE(bmp, 0, 4);
    PutLE(bmp, offset, 4);
    return bmp + info + data;
}

// A PNG of width x height black RGB pixels whose image data is one zlib stream of inflatedBytes
// zeros: the rows come from its first bytes, the rest only a decoder that inflates the whole
// stream meets (64 x 64 pixels in 920 MiB is a file of under 1 MB). With tailDamaged, the stream
// goes on in a second IDAT chunk whose checksum is wrong.
inline std::string PngWithLongStream(std::uint32_t width, std::uint32_t height, std::uint64_t inflatedBytes,
                                     bool tailDamaged = false)
{
    const std::string zlib = ZlibZeros(inflatedBytes);
    std::string png = PngSignatureAndHeader(width, height, 8, 2);
    if (!tailDamaged)
        return png + PngChunk("IDAT", zlib) + PngChunk("IEND", "");
    // The first megabyte of zeros, whole rows for any picture of up to 1 MiB of rows, comes first.
    const std::size_t head = std::min<std::size_t>(
        zlib.size(), 2 + DeflateBlocks("").size() + DeflateBlocks(std::string(1 << 20, '\0')).size());
    std::string tail = PngChunk("IDAT", zlib.substr(head));
    tail[tail.size() - 1] ^= 0x01;
    return png + PngChunk("IDAT", zlib.substr(0, head)) + tail + PngChunk("IEND", "");
}
}  // namespace hostile
