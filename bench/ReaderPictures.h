#pragma once

// Panels encoded in the formats whose encoders the image codecs lack or write otherwise: WebP as
// the benchmarks set it, a GIF of 8 colours (interlaced or not) and a tiled BigTIFF. Shared by the
// reader's benchmarks and the road driver's pictures.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <tiffio.h>
#include <webp/encode.h>

namespace readerpictures
{
inline std::string WebP(const cv::Mat& bgr, bool lossless)
{
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = lossless ? 1 : 0;
    config.quality = lossless ? 0 : 75;
    config.method = 0;
    // The modes of a picture this large only fit the first partition (512 kB) without segments.
    config.segments = 1;
    config.partition_limit = 100;
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = bgr.cols;
    picture.height = bgr.rows;
    picture.use_argb = lossless ? 1 : 0;
    WebPPictureImportBGR(&picture, bgr.data, static_cast<int>(bgr.step));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture))
        std::fprintf(stderr, "WebP encoding failed: %d\n", picture.error_code);
    std::string bytes(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return bytes;
}

// A GIF of the panel's 8 colours, its codes kept four bits wide by a clear code before every
// second index (as hostile::Gif writes it), written row by row; interlaced, in the four passes of
// every eighth row from 0, every eighth from 4, every fourth from 2 and every second from 1.
inline std::string Gif(const cv::Mat& bgr, bool interlaced)
{
    std::vector<cv::Vec3b> palette;
    std::string gif = "GIF89a";
    auto le16 = [&](int v) {
        gif += static_cast<char>(v & 0xFF);
        gif += static_cast<char>((v >> 8) & 0xFF);
    };
    std::vector<int> order;
    if (interlaced)
    {
        const int passStart[4] = {0, 4, 2, 1};
        const int passStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = passStart[pass]; y < bgr.rows; y += passStep[pass])
                order.push_back(y);
    }
    else
        for (int y = 0; y < bgr.rows; ++y)
            order.push_back(y);
    std::vector<unsigned char> indices(std::size_t(bgr.cols) * bgr.rows);
    std::size_t at = 0;
    for (const int y : order)
        for (int x = 0; x < bgr.cols; ++x)
        {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            std::size_t i = 0;
            while (i < palette.size() && palette[i] != p)
                ++i;
            if (i == palette.size() && palette.size() < 8)
                palette.push_back(p);
            indices[at++] = static_cast<unsigned char>(std::min<std::size_t>(i, 7));
        }
    le16(bgr.cols);
    le16(bgr.rows);
    gif += std::string("\x82\x00\x00", 3);  // a global table of eight colours
    for (std::size_t i = 0; i < 8; ++i)
    {
        const cv::Vec3b p = i < palette.size() ? palette[i] : cv::Vec3b();
        gif += static_cast<char>(p[2]);
        gif += static_cast<char>(p[1]);
        gif += static_cast<char>(p[0]);
    }
    gif += '\x2C';
    le16(0);
    le16(0);
    le16(bgr.cols);
    le16(bgr.rows);
    gif += interlaced ? '\x40' : '\0';
    gif += '\x03';  // the code size
    std::string block;
    std::uint32_t bits = 0;
    int count = 0;
    auto put = [&](int code) {
        bits |= static_cast<std::uint32_t>(code) << count;
        count += 4;
        while (count >= 8)
        {
            block += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            count -= 8;
            if (block.size() == 255)
            {
                gif += static_cast<char>(255);
                gif += block;
                block.clear();
            }
        }
    };
    for (std::size_t i = 0; i < indices.size(); ++i)
    {
        if (i % 2 == 0)
            put(8);  // clear
        put(indices[i]);
    }
    put(9);  // end
    if (count > 0)
        block += static_cast<char>(bits & 0xFF);
    if (!block.empty())
    {
        gif += static_cast<char>(block.size());
        gif += block;
    }
    gif += '\0';
    gif += '\x3B';
    return gif;
}

// A tiled BigTIFF of the panel, LZW-compressed in tiles of 256 x 256, written to path.
inline bool WriteTiledBigTiff(const cv::Mat& bgr, const std::string& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w8");
    if (!tiff)
        return false;
    const std::uint32_t tile = 256;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(bgr.cols));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(bgr.rows));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
    std::vector<unsigned char> buffer(std::size_t(tile) * tile * 3);
    bool ok = true;
    for (int ty = 0; ty < bgr.rows && ok; ty += tile)
        for (int tx = 0; tx < bgr.cols && ok; tx += tile)
        {
            std::fill(buffer.begin(), buffer.end(), 0);
            for (int y = 0; y < static_cast<int>(tile) && ty + y < bgr.rows; ++y)
                for (int x = 0; x < static_cast<int>(tile) && tx + x < bgr.cols; ++x)
                {
                    const cv::Vec3b p = bgr.at<cv::Vec3b>(ty + y, tx + x);
                    unsigned char* q = &buffer[(std::size_t(y) * tile + x) * 3];
                    q[0] = p[2];
                    q[1] = p[1];
                    q[2] = p[0];
                }
            ok = TIFFWriteTile(tiff, buffer.data(), tx, ty, 0, 0) >= 0;
        }
    TIFFClose(tiff);
    return ok;
}
}  // namespace readerpictures
