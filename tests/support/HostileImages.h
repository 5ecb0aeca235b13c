#pragma once

// Small pictures whose headers declare far more than a reader should allocate: a bomb of every
// format the program reads, and pictures of formats it does not read. Each would make a reader
// that trusts its header allocate gigabytes. And a small GIF writer, which the image library
// lacks, for pictures that are whole.

#include <cstdint>
#include <string>
#include <vector>

#include "support/HostileProjects.h"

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
}  // namespace hostile
