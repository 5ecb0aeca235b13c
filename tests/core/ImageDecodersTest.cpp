// The image reader's decoders: the stop reaching each of them in the middle of a picture, the
// TIFF layouts read as libtiff's own RGBA reading reads them, sixteen-bit samples and alpha read
// alike in every format, and the BMP forms read as their pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <png.h>
#include <tiffio.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Images/ImageReader.h"
#include "Images/ReaderCore.h"
#include "support/HostileImages.h"
#include "support/LogCapture.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace
{
std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

std::string Encoded(const char* ext, const cv::Mat& image, const std::vector<int>& params = {})
{
    std::vector<unsigned char> bytes;
    cv::imencode(ext, image, bytes, params);
    return std::string(bytes.begin(), bytes.end());
}

// A picture of smooth ramps and a little noise, that every codec keeps some work for.
cv::Mat Ramps(int width, int height, int type = CV_8UC3)
{
    cv::Mat image(height, width, type);
    cv::RNG rng(7);
    const int channels = image.channels();
    const double top = CV_MAT_DEPTH(type) == CV_16U ? 65535.0 : 255.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                const double v = (0.5 + 0.45 * std::sin(0.013 * x * (c + 1) + 0.021 * y)) * top + rng.gaussian(top / 40);
                const double clamped = std::min(top, std::max(0.0, v));
                if (CV_MAT_DEPTH(type) == CV_16U)
                    image.ptr<std::uint16_t>(y)[x * channels + c] = static_cast<std::uint16_t>(clamped);
                else
                    image.ptr<unsigned char>(y)[x * channels + c] = static_cast<unsigned char>(clamped);
            }
    return image;
}

// How a TIFF of WriteTiff is laid out.
struct TiffForm
{
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t samples = 3;
    std::uint16_t bits = 8;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::vector<std::uint16_t> extraSamples;
    std::uint32_t tile = 0;          // tiles of tile x tile pixels, or strips
    std::uint32_t rowsPerStrip = 0;  // for strips; 0 for one strip
    bool big = false;
};

// Writes a TIFF with libtiff: sample s of pixel (x, y) is value(x, y, s), in the form's bits;
// a palette picture has a colour map of 16-bit values. Returns the file's bytes.
std::string WriteTiff(const fs::path& path, std::uint32_t width, std::uint32_t height, const TiffForm& form,
                      const std::function<unsigned(std::uint32_t, std::uint32_t, unsigned)>& value)
{
    TIFF* tiff = TIFFOpen(path.c_str(), form.big ? "w8" : "w");
    if (!tiff)
        return std::string();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, form.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, form.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, form.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, form.planar);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, form.compression);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, form.orientation);
    if (!form.extraSamples.empty())
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(form.extraSamples.size()),
                     form.extraSamples.data());
    std::vector<std::uint16_t> map;
    if (form.photometric == PHOTOMETRIC_PALETTE)
    {
        const unsigned entries = 1u << form.bits;
        map.resize(3 * entries);
        for (unsigned i = 0; i < entries; ++i)
        {
            // Eight-bit colours as sixteen-bit values, as writers store them.
            map[i] = static_cast<std::uint16_t>((i * 255 / (entries - 1)) * 257);
            map[entries + i] = static_cast<std::uint16_t>(((255 - i * 37) & 0xFF) * 257);
            map[2 * entries + i] = static_cast<std::uint16_t>(((i * 101) & 0xFF) * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
    }
    if (form.compression == COMPRESSION_JPEG && form.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const bool separate = form.planar == PLANARCONFIG_SEPARATE;
    const unsigned perPlane = separate ? 1 : form.samples;
    // The samples of a block of pixels (a strip's or a tile's rows), packed as stored.
    auto pack = [&](std::uint32_t left, std::uint32_t top, std::uint32_t columns, std::uint32_t rows, unsigned plane) {
        const std::size_t rowBytes = (std::size_t(columns) * perPlane * form.bits + 7) / 8;
        std::vector<unsigned char> block(rowBytes * rows, 0);
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t c = 0; c < columns; ++c)
                for (unsigned s = 0; s < perPlane; ++s)
                {
                    const std::uint32_t x = left + c, y = top + r;
                    const unsigned v = x < width && y < height ? value(x, y, separate ? plane : s) : 0;
                    const std::size_t index = std::size_t(c) * perPlane + s;
                    unsigned char* row = block.data() + rowBytes * r;
                    if (form.bits == 16)
                    {
                        const std::uint16_t w = static_cast<std::uint16_t>(v);
                        std::memcpy(row + 2 * index, &w, 2);
                    }
                    else if (form.bits == 8)
                        row[index] = static_cast<unsigned char>(v);
                    else
                    {
                        const std::size_t bit = index * form.bits;
                        row[bit >> 3] |= static_cast<unsigned char>(v << (8 - form.bits - (bit & 7)));
                    }
                }
        return block;
    };
    bool ok = true;
    const unsigned planes = separate ? form.samples : 1;
    if (form.tile != 0)
    {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, form.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, form.tile);
        for (unsigned q = 0; q < planes; ++q)
            for (std::uint32_t top = 0; top < height; top += form.tile)
                for (std::uint32_t left = 0; left < width; left += form.tile)
                {
                    std::vector<unsigned char> block = pack(left, top, form.tile, form.tile, q);
                    ok = ok && TIFFWriteTile(tiff, block.data(), left, top, 0, static_cast<std::uint16_t>(q)) >= 0;
                }
    }
    else
    {
        const std::uint32_t rows = form.rowsPerStrip ? form.rowsPerStrip : height;
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);
        for (unsigned q = 0; q < planes; ++q)
            for (std::uint32_t top = 0; top < height; top += rows)
            {
                const std::uint32_t count = std::min(rows, height - top);
                std::vector<unsigned char> block = pack(0, top, width, count, q);
                ok = ok && TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, top, static_cast<std::uint16_t>(q)),
                                                 block.data(), static_cast<tmsize_t>(block.size())) >= 0;
            }
    }
    TIFFClose(tiff);
    if (!ok)
        return std::string();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// libtiff's own RGBA reading of a TIFF file, upright, as BGRA.
cv::Mat LibtiffRgba(const fs::path& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return cv::Mat();
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    cv::Mat rgba(static_cast<int>(height), static_cast<int>(width), CV_8UC4);
    const bool read = TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<std::uint32_t*>(rgba.data),
                                                ORIENTATION_TOPLEFT, 1);
    TIFFClose(tiff);
    if (!read)
        return cv::Mat();
    cv::Mat bgra;
    cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
    return bgra;
}

// An interlaced PNG (libpng writes it; the image library does not) of an eight-bit BGRA picture.
std::string InterlacedPng(const cv::Mat& bgra)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return std::string();
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bgra.cols), static_cast<png_uint_32>(bgra.rows), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < bgra.rows; ++y)
            png_write_row(png, const_cast<png_bytep>(bgra.ptr<unsigned char>(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

class ImageDecoders : public TestFolder
{
protected:
    ImageDecoders() : TestFolder("tavro-decoders-") {}
};

std::string Describe(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return "sizes or types differ";
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Mat flat = diff.reshape(1);
    cv::Point at;
    double most = 0;
    cv::minMaxLoc(flat, nullptr, &most, nullptr, &at);
    return "most " + std::to_string(most) + " at sample " + std::to_string(at.x) + " of row " + std::to_string(at.y) +
           ", " + std::to_string(cv::countNonZero(flat)) + " samples differ";
}
}  // namespace

// A read told to stop at one of its looks at the stop, halfway through the picture, ends there,
// refused as stopped, for every decoder: PNG (also interlaced), JPEG (baseline and progressive),
// TIFF (strips of rows, strips in planes, tiles, BigTIFF tiles, and libtiff's RGBA reading for
// the kinds it converts), WebP (lossy and lossless), BMP (and its runs) and GIF. The looks are
// counted in a read that is not stopped: a decoder that does not look at the stop as it goes
// has none to stop at.
TEST_F(ImageDecoders, StopReachesEveryDecoderInTheMiddleOfAPicture)
{
    const cv::Mat ramps = Ramps(640, 1280);
    cv::Mat bgra;
    cv::cvtColor(ramps, bgra, cv::COLOR_BGR2BGRA);
    cv::Mat rle(1280, 640, CV_8UC1);
    for (int y = 0; y < rle.rows; ++y)
        for (int x = 0; x < rle.cols; ++x)
            rle.at<unsigned char>(y, x) = static_cast<unsigned char>((x / 37 + y / 11) % 7);
    std::string runs;  // eight-bit runs of the indices, a row at a time
    for (int y = rle.rows - 1; y >= 0; --y)
    {
        for (int x = 0; x < rle.cols;)
        {
            int n = 1;
            while (x + n < rle.cols && n < 255 && rle.at<unsigned char>(y, x + n) == rle.at<unsigned char>(y, x))
                ++n;
            runs += static_cast<char>(n);
            runs += static_cast<char>(rle.at<unsigned char>(y, x));
            x += n;
        }
        runs += std::string("\0\0", 2);
    }
    runs += std::string("\0\x01", 2);
    std::vector<int> indices(static_cast<std::size_t>(rle.total()));
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = rle.data[i] % 4;
    auto rgbTiff = [&](const TiffForm& form) {
        return WriteTiff(dir / "stop.tif", 640, 1280, form, [&](std::uint32_t x, std::uint32_t y, unsigned s) {
            return unsigned(ramps.at<cv::Vec3b>(static_cast<int>(y), static_cast<int>(x))[2 - s]);
        });
    };
    TiffForm strips;
    strips.compression = COMPRESSION_LZW;
    strips.rowsPerStrip = 16;
    TiffForm planes = strips;
    planes.planar = PLANARCONFIG_SEPARATE;
    TiffForm tiles;
    tiles.compression = COMPRESSION_ADOBE_DEFLATE;
    tiles.tile = 64;
    TiffForm bigTiles = tiles;
    bigTiles.big = true;
    TiffForm lab;
    lab.photometric = PHOTOMETRIC_CIELAB;
    lab.rowsPerStrip = 8;
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"PNG", Encoded(".png", ramps)},
        {"interlaced PNG", InterlacedPng(bgra)},
        {"JPEG", Encoded(".jpg", ramps)},
        {"progressive JPEG", Encoded(".jpg", ramps, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"TIFF in strips", rgbTiff(strips)},
        {"TIFF in strips of planes", rgbTiff(planes)},
        {"TIFF in tiles", rgbTiff(tiles)},
        {"BigTIFF in tiles", rgbTiff(bigTiles)},
        {"CIE L*a*b* TIFF", rgbTiff(lab)},
        {"lossy WebP", Encoded(".webp", ramps, {cv::IMWRITE_WEBP_QUALITY, 90})},
        {"lossless WebP", Encoded(".webp", ramps, {cv::IMWRITE_WEBP_QUALITY, 101})},
        {"BMP", Encoded(".bmp", ramps)},
        {"BMP of runs", hostile::Bmp(640, 1280, 8, 1, {0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x102030, 0xFFFFFF, 0x7F007F},
                                     runs)},
        {"GIF", hostile::Gif(640, 1280, indices, {0xFF0000, 0x1EC80A, 0x0000FF, 0xFFFFFF})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        const std::vector<unsigned char> bytes = Bytes(c.bytes);
        int looks = 0;
        {
            const ImageReader::StopScope count([&] {
                ++looks;
                return false;
            });
            const ImageReader::Result read = ImageReader::ReadBytes(bytes);
            ASSERT_TRUE(read.IsOk()) << read.error.utf8_string();
            ASSERT_EQ(read.image.rows, 1280);
        }
        // The decoder looks at the stop as the picture's rows come: at least every few rows.
        EXPECT_GE(looks, 4);
        if (looks < 4)
            continue;
        const int stopAt = (looks + 1) / 2;
        int looked = 0;
        {
            const ImageReader::StopScope stop([&] { return ++looked >= stopAt; });
            const ImageReader::Result read = ImageReader::ReadBytes(bytes);
            EXPECT_FALSE(read.IsOk());
            EXPECT_TRUE(read.image.empty());
            EXPECT_NE(read.error.Find("its reading was stopped"), wxNOT_FOUND) << read.error.utf8_string();
        }
        EXPECT_EQ(looked, stopAt) << "the decoder went on after the stop";
    }
}

// libwebp reads the bytes of a lossless picture that gave no row yet again from their start at
// every piece it is given: the pieces grow while no row comes, so that a picture of 1 x 1 pixel
// whose header of 195 kB declares 16384 Huffman groups is given a few pieces, not one for every
// 4 kB (48 readings of its header, a cost that grows as the square of its size), and the stop is
// still looked at before each.
TEST_F(ImageDecoders, LosslessWebPWithoutRowsIsGivenGrowingPieces)
{
    const std::vector<unsigned char> bytes = Bytes(hostile::WebpLosslessManyGroups(16384));
    ASSERT_GT(bytes.size(), 190u * 1000);
    int looks = 0;
    const ImageReader::StopScope count([&] {
        ++looks;
        return false;
    });
    const ImageReader::Result read = ImageReader::ReadBytes(bytes);
    ASSERT_TRUE(read.IsOk()) << read.error.utf8_string();
    EXPECT_EQ(read.image.size(), cv::Size(1, 1));
    EXPECT_GE(looks, 2);
    EXPECT_LE(looks, 12) << "pieces of one size";
}

// libwebp reads a lossless picture's header only once an eighth of its data has come, and then
// decodes every row of the bytes it holds in that one call, which no stop reaches: the decoder is
// given those bytes and no more, and after them pieces of at most an eighth of the picture's rows.
// The rows are counted as they land in the picture (their alpha 255) at every look at the stop.
TEST_F(ImageDecoders, LosslessWebPDecodesAnEighthOfThePictureBetweenLooksAtMost)
{
    cv::Mat noise(2048, 256, CV_8UC3);  // rows of about equal bytes
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    const std::vector<unsigned char> bytes = Bytes(Encoded(".webp", noise, {cv::IMWRITE_WEBP_QUALITY, 101}));
    cv::Mat bgra(noise.rows, noise.cols, CV_8UC4, cv::Scalar::all(0));
    int decoded = 0, looks = 0, first = 0, later = 0;
    auto count = [&] {
        const int before = decoded;
        while (decoded < bgra.rows && bgra.at<cv::Vec4b>(decoded, bgra.cols - 1)[3] == 255)
            ++decoded;
        (before == 0 ? first : later) = std::max(before == 0 ? first : later, decoded - before);
    };
    wxString why;
    {
        const ImageReader::StopScope look([&] {
            ++looks;
            count();
            return false;
        });
        ASSERT_TRUE(ImageReader::detail::DecodeWebPInto(bytes.data(), bytes.size(), bgra, why)) << why.utf8_string();
    }
    count();
    EXPECT_EQ(decoded, noise.rows);
    EXPECT_LE(first, noise.rows / 8 + 16) << "the call that reads the header was given more than it waits for";
    EXPECT_LE(later, noise.rows / 8 + 16);
    EXPECT_GE(looks, 8);
    cv::Mat expected;
    cv::cvtColor(noise, expected, cv::COLOR_BGR2BGRA);
    EXPECT_EQ(cv::norm(bgra, expected, cv::NORM_INF), 0.0);
}

// The call in which libwebp reads a lossless header decodes every row of the bytes it holds (an
// eighth of this picture's): it runs on a thread of its own, the reader looking at the stop as it
// starts and every 50 ms while it runs. A stop at the first of those looks returns at once as
// stopped, before the call has written all its rows, and the call left behind ends on its own.
TEST_F(ImageDecoders, LosslessWebPHeaderCallHearsTheStop)
{
    cv::Mat noise(2048, 2048, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    const std::vector<unsigned char> bytes = Bytes(Encoded(".webp", noise, {cv::IMWRITE_WEBP_QUALITY, 101}));
    cv::Mat bgra(noise.rows, noise.cols, CV_8UC4, cv::Scalar::all(0));
    auto rows = [&] {
        int decoded = 0;
        while (decoded < bgra.rows && bgra.at<cv::Vec4b>(decoded, bgra.cols - 1)[3] == 255)
            ++decoded;
        return decoded;
    };
    // The picture's 16 MB are touched with a look before each 4 MB, then a look before the call.
    const int stopAt = 4 + 1 + 1;
    int looked = 0, rowsAtStop = -1;
    wxString why;
    {
        const ImageReader::StopScope stop([&] {
            if (++looked < stopAt)
                return false;
            rowsAtStop = rows();
            return true;
        });
        EXPECT_FALSE(ImageReader::detail::DecodeWebPInto(bytes.data(), bytes.size(), bgra, why));
    }
    EXPECT_EQ(why.utf8_string(), "its reading was stopped");
    EXPECT_EQ(looked, stopAt);
    for (int wait = 0; wait < 600 && ImageReader::detail::AbandonedWebPHeaderCallsRunning() > 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ImageReader::detail::AbandonedWebPHeaderCallsRunning(), 0);
    // The call left behind wrote on into the picture it shares: more rows than at the stop show
    // that the reader returned while the call still decoded, however late its look came on a
    // busy machine. Read on the reader's thread, every row is written before the look.
    EXPECT_LT(rowsAtStop, rows()) << "the stop was looked at only after the header's call";
}

// The call that reads a lossless header writes its rows into the picture: the picture's pages are
// touched before it, with the stop looked at as they are, so that the call pays for the first
// touches of libwebp's own picture only. A picture of 2 MB is touched between its first and its
// second look; at the second, before libwebp was given anything, every page of it is in memory.
TEST_F(ImageDecoders, LosslessWebPPictureIsInMemoryBeforeItsHeaderIsRead)
{
    cv::Mat noise(2048, 256, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    const std::vector<unsigned char> bytes = Bytes(Encoded(".webp", noise, {cv::IMWRITE_WEBP_QUALITY, 101}));
    const long page = ::sysconf(_SC_PAGESIZE);
    // Fresh pages of its own, none in memory yet.
    const std::size_t size = std::size_t(noise.rows) * noise.cols * 4;
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    cv::Mat bgra(noise.rows, noise.cols, CV_8UC4, memory);
    auto inMemory = [&] {
        std::vector<unsigned char> pages((size + page - 1) / page);
        ::mincore(memory, size, pages.data());
        return std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; }) ==
               static_cast<long>(pages.size());
    };
    std::vector<bool> looks;
    wxString why;
    {
        const ImageReader::StopScope look([&] {
            looks.push_back(inMemory());
            return false;
        });
        EXPECT_TRUE(ImageReader::detail::DecodeWebPInto(bytes.data(), bytes.size(), bgra, why)) << why.utf8_string();
    }
    ASSERT_GE(looks.size(), 2u);
    EXPECT_FALSE(looks[0]);
    EXPECT_TRUE(looks[1]);
    ::munmap(memory, size);
}

// A PNG whose image data goes on after its last row (here 64 MiB more, then a chunk whose
// checksum is wrong) is read once its last row is in: the rest is never inflated, nor read.
TEST_F(ImageDecoders, PngEndsWithItsLastRow)
{
    const std::string png = hostile::PngWithLongStream(64, 64, std::uint64_t(64) << 20, true);
    const ImageReader::Result read = ImageReader::ReadBytes(Bytes(png));
    ASSERT_TRUE(read.IsOk()) << read.error.utf8_string();
    EXPECT_EQ(read.image.at<cv::Vec4b>(63, 63), cv::Vec4b(0, 0, 0, 255));
}

// Interlaced PNGs of every small size come back as the same pixels as the picture they hold.
TEST_F(ImageDecoders, InterlacedPngsOfEverySize)
{
    for (int width : {1, 2, 3, 5, 8, 9, 17})
        for (int height : {1, 2, 3, 4, 5, 8, 9, 17})
        {
            cv::Mat bgra(height, width, CV_8UC4);
            cv::randu(bgra, cv::Scalar::all(0), cv::Scalar::all(256));
            const ImageReader::Result read = ImageReader::ReadBytes(Bytes(InterlacedPng(bgra)));
            ASSERT_TRUE(read.IsOk()) << width << " x " << height << ": " << read.error.utf8_string();
            EXPECT_EQ(cv::norm(read.image, bgra, cv::NORM_INF), 0.0) << width << " x " << height;
        }
}

// Every layout of TIFF the reader converts itself, and kinds it leaves to libtiff's RGBA reading,
// read as libtiff reads them: strips and tiles, contiguous and in planes, classic and BigTIFF,
// every orientation, grey of 1 to 8 bits (black or white at zero), palettes, RGB with and without
// associated alpha, CMYK, JPEG-compressed YCbCr and CIE L*a*b*.
TEST_F(ImageDecoders, TiffLayoutsAreReadAsLibtiffReadsThem)
{
    struct Case
    {
        const char* what;
        TiffForm form;
    };
    auto form = [](std::uint16_t photometric, std::uint16_t samples, std::uint16_t bits) {
        TiffForm f;
        f.photometric = photometric;
        f.samples = samples;
        f.bits = bits;
        f.rowsPerStrip = 7;
        return f;
    };
    std::vector<Case> cases = {
        {"RGB in strips", form(PHOTOMETRIC_RGB, 3, 8)},
        {"grey, 8 bits", form(PHOTOMETRIC_MINISBLACK, 1, 8)},
        {"grey, 4 bits", form(PHOTOMETRIC_MINISBLACK, 1, 4)},
        {"grey, 2 bits", form(PHOTOMETRIC_MINISBLACK, 1, 2)},
        {"white at zero, 1 bit", form(PHOTOMETRIC_MINISWHITE, 1, 1)},
        {"white at zero, 8 bits", form(PHOTOMETRIC_MINISWHITE, 1, 8)},
        {"palette, 4 bits", form(PHOTOMETRIC_PALETTE, 1, 4)},
        {"palette, 8 bits", form(PHOTOMETRIC_PALETTE, 1, 8)},
        {"CMYK", form(PHOTOMETRIC_SEPARATED, 4, 8)},
        {"CIE L*a*b*", form(PHOTOMETRIC_CIELAB, 3, 8)},
    };
    TiffForm alpha = form(PHOTOMETRIC_RGB, 4, 8);
    alpha.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
    cases.push_back({"RGB with associated alpha", alpha});
    TiffForm greyAlpha = form(PHOTOMETRIC_MINISBLACK, 2, 8);
    greyAlpha.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
    cases.push_back({"grey with associated alpha", greyAlpha});
    TiffForm unspecified = form(PHOTOMETRIC_RGB, 4, 8);
    unspecified.extraSamples = {EXTRASAMPLE_UNSPECIFIED};
    cases.push_back({"RGB with an extra sample of unspecified meaning", unspecified});
    TiffForm planes = form(PHOTOMETRIC_RGB, 3, 8);
    planes.planar = PLANARCONFIG_SEPARATE;
    cases.push_back({"RGB in planes", planes});
    TiffForm cmykPlanes = form(PHOTOMETRIC_SEPARATED, 4, 8);
    cmykPlanes.planar = PLANARCONFIG_SEPARATE;
    cases.push_back({"CMYK in planes", cmykPlanes});
    for (const bool big : {false, true})
        for (const std::uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE})
        {
            TiffForm tiles = form(PHOTOMETRIC_RGB, 4, 8);
            tiles.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
            tiles.planar = planar;
            tiles.tile = 16;
            tiles.big = big;
            tiles.compression = COMPRESSION_LZW;
            cases.push_back({big ? (planar == PLANARCONFIG_CONTIG ? "BigTIFF tiles" : "BigTIFF tiles in planes")
                                 : (planar == PLANARCONFIG_CONTIG ? "tiles" : "tiles in planes"),
                             tiles});
        }
    TiffForm paletteTiles = form(PHOTOMETRIC_PALETTE, 1, 2);
    paletteTiles.tile = 16;
    cases.push_back({"palette of 2 bits in tiles", paletteTiles});
    TiffForm jpeg = form(PHOTOMETRIC_YCBCR, 3, 8);
    jpeg.compression = COMPRESSION_JPEG;
    jpeg.rowsPerStrip = 16;
    cases.push_back({"JPEG-compressed YCbCr", jpeg});
    TiffForm jpegTiles = jpeg;
    jpegTiles.tile = 16;
    cases.push_back({"JPEG-compressed YCbCr in tiles", jpegTiles});
    const std::size_t plain = cases.size();
    for (std::size_t i = 0; i < plain; ++i)
        for (std::uint16_t orientation = ORIENTATION_TOPRIGHT; orientation <= ORIENTATION_LEFTBOT; ++orientation)
            if (i == 0 || i == 9 || i == 13 || i == plain - 1 || cases[i].form.tile != 0)
            {
                Case turned = cases[i];
                turned.form.orientation = orientation;
                cases.push_back(turned);
            }
    const std::uint32_t width = 45, height = 150;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.what) + ", orientation " + std::to_string(c.form.orientation));
        const fs::path path = dir / "layout.tif";
        const unsigned top = (1u << c.form.bits) - 1;
        const std::string tiff = WriteTiff(path, width, height, c.form, [&](std::uint32_t x, std::uint32_t y, unsigned s) {
            if (c.form.photometric == PHOTOMETRIC_CIELAB && s > 0)
                return (x * 7 + y * 3 * s + 100) % 256;  // a and b as stored, signed
            if (!c.form.extraSamples.empty() && s + 1 == c.form.samples)
                return 255u;  // opaque: libtiff's reading premultiplies what is not
            return (x * (s + 3) + y * (2 * s + 1) + s * 40) % (top + 1);
        });
        ASSERT_FALSE(tiff.empty());
        const cv::Mat expected = LibtiffRgba(path);
        ASSERT_FALSE(expected.empty());
        const ImageReader::Result read = ImageReader::ReadBytes(Bytes(tiff));
        ASSERT_TRUE(read.IsOk()) << read.error.utf8_string();
        EXPECT_EQ(cv::norm(read.image, expected, cv::NORM_INF), 0.0) << Describe(read.image, expected);
        const ImageReader::Result file = ImageReader::ReadFile(wxString::FromUTF8(path.string()));
        ASSERT_TRUE(file.IsOk()) << file.error.utf8_string();
        EXPECT_EQ(cv::norm(file.image, read.image, cv::NORM_INF), 0.0);
    }
}

// One picture gives one panel whatever its format: sixteen-bit samples become v / 257 rounded in
// a grey or RGB TIFF (also in planes and tiles) as in a PNG, and a TIFF's colours with
// unassociated alpha stay as they are stored, as a PNG's do.
TEST_F(ImageDecoders, SixteenBitSamplesAndAlphaAreReadAlikeInEveryFormat)
{
    // A smooth picture of sixteen-bit values: a quarter of its pixels lie where v >> 8 and v / 257
    // rounded differ.
    const cv::Mat grey = Ramps(301, 203, CV_16UC1);
    const cv::Mat rgb = Ramps(301, 203, CV_16UC3);
    struct Case
    {
        const char* what;
        cv::Mat picture;
        TiffForm form;
    };
    TiffForm greyForm;
    greyForm.photometric = PHOTOMETRIC_MINISBLACK;
    greyForm.samples = 1;
    greyForm.bits = 16;
    greyForm.rowsPerStrip = 16;
    TiffForm rgbForm = greyForm;
    rgbForm.photometric = PHOTOMETRIC_RGB;
    rgbForm.samples = 3;
    TiffForm rgbPlanes = rgbForm;
    rgbPlanes.planar = PLANARCONFIG_SEPARATE;
    TiffForm greyTiles = greyForm;
    greyTiles.tile = 32;
    const Case cases[] = {
        {"grey", grey, greyForm},
        {"RGB", rgb, rgbForm},
        {"RGB in planes", rgb, rgbPlanes},
        {"grey in tiles", grey, greyTiles},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ImageReader::Result png = ImageReader::ReadBytes(Bytes(Encoded(".png", c.picture)));
        ASSERT_TRUE(png.IsOk()) << png.error.utf8_string();
        const int channels = c.picture.channels();
        const std::string tiff =
            WriteTiff(dir / "deep.tif", 301, 203, c.form, [&](std::uint32_t x, std::uint32_t y, unsigned s) {
                // The picture's samples are blue, green, red; the TIFF's red, green, blue.
                return unsigned(c.picture.ptr<std::uint16_t>(static_cast<int>(y))[x * channels + (channels - 1 - s)]);
            });
        const ImageReader::Result read = ImageReader::ReadBytes(Bytes(tiff));
        ASSERT_TRUE(read.IsOk()) << read.error.utf8_string();
        EXPECT_EQ(cv::norm(read.image, png.image, cv::NORM_INF), 0.0) << Describe(read.image, png.image);
    }
    // The same semi-transparent colours as a PNG and as an RGBA TIFF whose alpha is unassociated.
    cv::Mat bgra(40, 50, CV_8UC4);
    cv::randu(bgra, cv::Scalar::all(0), cv::Scalar::all(256));
    TiffForm straight;
    straight.samples = 4;
    straight.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    straight.rowsPerStrip = 8;
    const std::string tiff = WriteTiff(dir / "alpha.tif", 50, 40, straight, [&](std::uint32_t x, std::uint32_t y, unsigned s) {
        return unsigned(bgra.at<cv::Vec4b>(static_cast<int>(y), static_cast<int>(x))[s == 3 ? 3 : 2 - s]);
    });
    const ImageReader::Result png = ImageReader::ReadBytes(Bytes(Encoded(".png", bgra)));
    const ImageReader::Result read = ImageReader::ReadBytes(Bytes(tiff));
    ASSERT_TRUE(png.IsOk() && read.IsOk()) << read.error.utf8_string();
    EXPECT_EQ(cv::norm(png.image, bgra, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(read.image, bgra, cv::NORM_INF), 0.0) << Describe(read.image, bgra);
}

// The forms of BMP, read as the pixels they store: palettes of 1, 4 and 8 bits (an index beyond
// the palette black), sixteen bits of five-bit fields and of bit fields (each field scaled to
// eight bits, rounded), 24 bits, 32 bits with the fourth byte unused or alpha where a field says
// so, runs of 8 and 4 bits with moves and pixels left to the palette's first colour, rows stored
// from the top, and the OS/2 header.
TEST_F(ImageDecoders, BmpFormsAreReadAsTheirPixels)
{
    using hostile::Bmp;
    using hostile::BmpOptions;
    const std::vector<std::uint32_t> palette = {0xFF0000, 0x00FF00, 0x0000FF, 0x102030};
    struct Case
    {
        const char* what;
        std::string bmp;
        std::vector<cv::Vec4b> bottomRow;  // the stored first row: the picture's last
    };
    const cv::Vec4b red(0, 0, 255, 255), green(0, 255, 0, 255), blue(255, 0, 0, 255), dark(0x30, 0x20, 0x10, 255);
    const cv::Vec4b black(0, 0, 0, 255);
    BmpOptions os2;
    os2.headerBytes = 12;
    const Case cases[] = {
        {"1 bit", Bmp(3, 1, 1, 0, palette, std::string("\xA0\0\0\0", 4)), {green, red, green}},
        {"4 bits", Bmp(3, 1, 4, 0, palette, std::string("\x31\x50\0\0", 4)), {dark, green, black}},
        {"8 bits", Bmp(3, 1, 8, 0, palette, std::string("\x02\x03\x09\0", 4)), {blue, dark, black}},
        {"16 bits of five-bit fields", Bmp(2, 1, 16, 0, {}, std::string("\xFF\x7F\x10\x42", 4)),
         {cv::Vec4b(255, 255, 255, 255), cv::Vec4b(132, 132, 132, 255)}},
        {"16 bits of bit fields 5-6-5", Bmp(2, 1, 16, 3, {}, std::string("\xFF\xFF\x1F\x00", 4), {40, false, {0xF800, 0x07E0, 0x001F}}),
         {cv::Vec4b(255, 255, 255, 255), cv::Vec4b(255, 0, 0, 255)}},
        {"24 bits", Bmp(2, 1, 24, 0, {}, std::string("\x0A\x14\x1E\x28\x32\x3C\0\0", 8)),
         {cv::Vec4b(10, 20, 30, 255), cv::Vec4b(40, 50, 60, 255)}},
        {"32 bits, the fourth byte unused", Bmp(2, 1, 32, 0, {}, std::string("\x0A\x14\x1E\x00\x28\x32\x3C\x40", 8)),
         {cv::Vec4b(10, 20, 30, 255), cv::Vec4b(40, 50, 60, 255)}},
        {"32 bits of bit fields without alpha",
         Bmp(2, 1, 32, 3, {}, std::string("\x0A\x14\x1E\x00\x28\x32\x3C\x40", 8), {40, false, {0xFF0000, 0xFF00, 0xFF}}),
         {cv::Vec4b(10, 20, 30, 255), cv::Vec4b(40, 50, 60, 255)}},
        {"32 bits of bit fields with alpha",
         Bmp(2, 1, 32, 3, {}, std::string("\x0A\x14\x1E\x80\x28\x32\x3C\x40", 8),
             {124, false, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}),
         {cv::Vec4b(10, 20, 30, 128), cv::Vec4b(40, 50, 60, 64)}},
        {"32 bits of ten-bit fields", Bmp(1, 1, 32, 3, {}, std::string("\xFF\x03\x00\x00", 4), {56, false, {0x3FF00000, 0xFFC00, 0x3FF}}),
         {cv::Vec4b(255, 0, 0, 255)}},
        {"runs of 8 bits", Bmp(6, 1, 8, 1, palette, std::string("\x02\x01\x00\x02\x01\x00\x00\x03\x02\x03\x02\x00\x00\x01", 14)),
         {green, green, red, blue, dark, blue}},
        {"runs of 4 bits", Bmp(5, 1, 4, 2, palette, std::string("\x03\x12\x00\x03\x30\x10\x00\x01", 8)),
         {green, blue, green, dark, red}},
        {"OS/2 header, 24 bits", Bmp(2, 1, 24, 0, {}, std::string("\x0A\x14\x1E\x28\x32\x3C\0\0", 8), os2),
         {cv::Vec4b(10, 20, 30, 255), cv::Vec4b(40, 50, 60, 255)}},
        {"OS/2 header, 8 bits", Bmp(2, 1, 8, 0, palette, std::string("\x01\x02\0\0", 4), os2), {green, blue}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ImageReader::Result read = ImageReader::ReadBytes(Bytes(c.bmp));
        ASSERT_TRUE(read.IsOk()) << read.error.utf8_string();
        ASSERT_EQ(read.image.cols, static_cast<int>(c.bottomRow.size()));
        for (std::size_t x = 0; x < c.bottomRow.size(); ++x)
            EXPECT_EQ(read.image.at<cv::Vec4b>(read.image.rows - 1, static_cast<int>(x)), c.bottomRow[x]) << x;
    }

    // Two rows: stored from the bottom, from the top, and as runs that move up a row and end early.
    const std::string rows = std::string("\x00\0\0\0\x01\0\0\0", 8);  // index 0, then index 1
    for (const bool topDown : {false, true})
    {
        BmpOptions options;
        options.topDown = topDown;
        const ImageReader::Result read = ImageReader::ReadBytes(Bytes(Bmp(1, 2, 8, 0, palette, rows, options)));
        ASSERT_TRUE(read.IsOk()) << read.error.utf8_string();
        EXPECT_EQ(read.image.at<cv::Vec4b>(0, 0), topDown ? red : green);
        EXPECT_EQ(read.image.at<cv::Vec4b>(1, 0), topDown ? green : red);
    }
    // A move of one right and one up, a pixel, the end of the bitmap: the rest is red.
    const ImageReader::Result moved =
        ImageReader::ReadBytes(Bytes(Bmp(3, 3, 8, 1, palette, std::string("\x00\x02\x01\x01\x01\x03\x00\x01", 8))));
    ASSERT_TRUE(moved.IsOk()) << moved.error.utf8_string();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(moved.image.at<cv::Vec4b>(y, x), y == 1 && x == 1 ? dark : red) << x << "," << y;
}
