#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <wx/debug.h>
#include <wx/filefn.h>
#include <wx/image.h>

#include "Images/ImageReader.h"
#include "Images/JpegStream.h"
#include "Images/ReaderCore.h"
#include "support/ChildBudget.h"
#include "support/HostileImages.h"
#include "support/LogCapture.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace
{
// How a read in a child process ended, as its exit code.
enum Outcome : int
{
    kRead = 10,
    kRefused = 12,
    kThrew = 15,
    kAsserted = 17,
};

[[noreturn]] void ExitOnAssert(const wxString&, int, const wxString&, const wxString& cond, const wxString& msg)
{
    std::fprintf(stderr, "toolkit assertion: %s %s\n", cond.utf8_string().c_str(), msg.utf8_string().c_str());
    std::fflush(stderr);
    ::_exit(kAsserted);
}

// Runs in the child of a death test, within the budget of ChildBudget.h: reads the picture,
// writes the refusal's reason to stderr and exits with the outcome. An allocation beyond the
// budget ends the child with a signal or an exception.
[[noreturn]] void ReadWithinBudget(const std::function<ImageReader::Result()>& read,
                                   std::uint64_t budget = childbudget::kAddressSpaceBytes)
{
    // The image library's worker threads would each reserve a heap of 64 MB of address space,
    // which the limit counts though it is never used: the conversions run on this thread.
    cv::setNumThreads(1);
    childbudget::HoldToBudget(budget);
    wxSetAssertHandler(ExitOnAssert);
    int outcome = kThrew;
    try
    {
        const ImageReader::Result result = read();
        std::fprintf(stderr, "%s: %s\n", ImageReader::FormatName(result.format).utf8_string().c_str(),
                     result.error.utf8_string().c_str());
        outcome = result.IsOk() ? kRead : kRefused;
    }
    catch (...)
    {
        outcome = kThrew;
    }
    std::fflush(stderr);
    ::_exit(outcome);
}

// A field of /proc/self/status in kB (VmRSS, VmHWM), or -1.
long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// The exit code of a child whose reading made its resident memory rise beyond the bound.
constexpr int kHeld = 19;

// Runs in the child of a death test: reads the picture and exits with the outcome, or with kHeld
// when the reading made the child's resident memory rise by more than most bytes at its peak
// (a picture's pixels that are allocated and never written count nothing: a decoder that fills in
// what a damaged picture lacks writes them all). The reason and the rise go to stderr.
[[noreturn]] void ReadHeldTo(const std::function<ImageReader::Result()>& read, std::uint64_t most)
{
    cv::setNumThreads(1);
    rlimit cpu{};
    cpu.rlim_cur = cpu.rlim_max = childbudget::kCpuSeconds;
    ::setrlimit(RLIMIT_CPU, &cpu);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKb("VmRSS");
    const ImageReader::Result result = read();
    const long rise = StatusKb("VmHWM") - before;
    std::fprintf(stderr, "%s: %s (%ld MB more at most)\n", ImageReader::FormatName(result.format).utf8_string().c_str(),
                 result.error.utf8_string().c_str(), rise / 1024);
    std::fflush(stderr);
    ::_exit(before < 0 || static_cast<std::uint64_t>(rise) * 1024 > most ? kHeld : result.IsOk() ? kRead : kRefused);
}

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

class ImageReaderFiles : public TestFolder
{
protected:
    ImageReaderFiles() : TestFolder("tavro-images-") {}

    wxString Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return Path(name);
    }
};
}  // namespace

// A small file of every format the program reads, and of two it does not, each named as another
// format, declaring more pixels than a picture may have or more than its decoding may take. Read
// as a file (the import road: the command, recent images, the command line, dropped files) and
// as bytes (pasted pictures and downloads), in a child held to 300 MB: each is refused from its
// header, with its reason, without an assertion or an exception.
TEST_F(ImageReaderFiles, BombsOfEveryFormatAreRefusedFromTheirHeadersOnEveryRoad)
{
    using namespace hostile;
    const std::string tooMany = "more than the 268435456 pixels a picture may have";
    const std::string notRead = ", which the program does not read \\(it reads PNG, JPEG, TIFF, BMP, GIF and WebP\\)";
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* name;  // the file's name, never its format's
        Outcome outcome;
        std::string message;  // a regular expression of what the child writes
    };
    const Case cases[] = {
        {"PNG of 20000 x 20000 (400 MB decoded)", GreyPngBomb(20000, 20000), "core.jpg", kRefused,
         "PNG: it declares 20000 x 20000 pixels, " + tooMany},
        {"PNG declaring 4294967295 x 4294967295", PngHeaderOnly(4294967295u, 4294967295u, 8, 6), "core.png", kRefused,
         "PNG: it declares 4294967295 x 4294967295 pixels, " + tooMany},
        {"PNG of 1 x 2000000", PngHeaderOnly(1, 2000000, 8, 6), "core.png", kRefused,
         "PNG: it declares 1 x 2000000 pixels; a side may have at most 1048576"},
        {"PNG of 16385 x 16384, just over the pixel limit", PngHeaderOnly(16385, 16384, 8, 6), "core.png", kRefused,
         "PNG: it declares 16385 x 16384 pixels, " + tooMany},
        {"TIFF of 20000 x 20000", TiffBomb(20000, 20000), "core.png", kRefused,
         "TIFF: it declares 20000 x 20000 pixels, " + tooMany},
        {"BMP RLE of 30000 x 30000", RleBmp(30000, 30000), "core.tif", kRefused,
         "BMP: it declares 30000 x 30000 pixels, " + tooMany},
        {"GIF of 65535 x 65535", GifBomb(65535, 65535), "core.bmp", kRefused,
         "GIF: it declares 65535 x 65535 pixels, " + tooMany},
        {"lossless WebP of 16383 x 16383 (2 GiB to decode)", WebpLosslessBomb(16383, 16383), "core.png", kRefused,
         "WebP: at 16383 x 16383 pixels it would take 2049 MiB to decode, more than the 1088 MiB"},
        {"WebP canvas of 20000 x 20000", WebpCanvasBomb(20000, 20000), "core.png", kRefused,
         "WebP: it declares 20000 x 20000 pixels, " + tooMany},
        {"JPEG of 65535 x 65535", JpegBomb(65535, 65535, false), "core.png", kRefused,
         "JPEG: it declares 65535 x 65535 pixels, " + tooMany},
        {"progressive JPEG of 16000 x 16000 (its coefficients 1.5 GB)", JpegBomb(16000, 16000, true), "core.png",
         kRefused, "JPEG: at 16000 x 16000 pixels it would take 2444 MiB to decode"},
        {"Radiance HDR of 32767 x 32767 named .webp", HdrBomb(32767, 32767), "core.webp", kRefused,
         ": it is a Radiance HDR image" + notRead},
        {"PGM of 30000 x 30000 named .png", PgmBomb(30000, 30000), "core.png", kRefused,
         ": it is a PNM image \\(PBM, PGM, PPM or PAM\\)" + notRead},
        {"text named .png", "not a picture", "core.png", kRefused,
         ": it is not a picture the program reads \\(PNG, JPEG, TIFF, BMP, GIF and WebP\\)"},
        {"classic TIFF of 20000 x 20000 whose width is a LONG8 at an offset", TiffStripBomb(20000, 20000, {16}),
         "core.png", kRefused, "TIFF: it declares 20000 x 20000 pixels, " + tooMany},
        {"BigTIFF of 20000 x 20000 whose width is a LONG8", TiffStripBomb(20000, 20000, {16, true}), "core.png",
         kRefused, "TIFF: it declares 20000 x 20000 pixels, " + tooMany},
        {"PNG of 1 x 1 with 250 zTXt chunks of 8 MB each", TextChunkPng(250, 8'000'000), "core.png", kRead, "PNG: "},
        {"PNG of 1 x 1 with 250 iTXt chunks of 8 MB each", TextChunkPng(250, 8'000'000, "iTXt"), "core.png", kRead,
         "PNG: "},
        {"progressive JPEG of 16384 x 16384 in 1000 scans", ManyScanJpeg(16384, 16384, 1000), "core.png", kRefused,
         "JPEG: at 16384 x 16384 pixels it would take 1538 MiB to decode"},
        {"progressive JPEG of 2048 x 2048 in 100000 scans", ManyScanJpeg(2048, 2048, 100000), "core.png", kRefused,
         "JPEG: it has more than the 200 scans a JPEG picture may have"},
        {"baseline JPEG of 12000 x 12000 in three scans (its coefficients 864 MB)", BaselineJpeg(12000, 12000, 3),
         "core.png", kRefused, "JPEG: at 12000 x 12000 pixels it would take 1376 MiB to decode"},
        {"PNG of 4000 x 4000 (64 MB decoded)", ZeroPng(4000, 4000, 8, 6), "core.tif", kRead, "PNG: "},
    };
    for (const Case& c : cases)
    {
        ASSERT_LT(c.bytes.size(), 2'000'000u) << c.what;
        const wxString path = Write(c.name, c.bytes);
        EXPECT_EXIT(ReadWithinBudget([&] { return ImageReader::ReadFile(path); }),
                    ::testing::ExitedWithCode(c.outcome), c.message)
            << "file: " << c.what;
        const std::vector<unsigned char> bytes = Bytes(c.bytes);
        EXPECT_EXIT(ReadWithinBudget([&] { return ImageReader::ReadBytes(bytes); }),
                    ::testing::ExitedWithCode(c.outcome), c.message)
            << "bytes: " << c.what;
    }

    // A file is refused by its header before the rest of it is read: here 600 MB follow it.
    const wxString big = Write("big.png", PngHeaderOnly(20000, 20000, 8, 0));
    fs::resize_file(dir / "big.png", 600'000'000);
    EXPECT_EXIT(ReadWithinBudget([&] { return ImageReader::ReadFile(big); }), ::testing::ExitedWithCode(kRefused),
                "PNG: it declares 20000 x 20000 pixels");
}

// Each format the program reads is read whatever the file's name, as the picture it holds: eight
// bits a sample, sixteen-bit samples scaled down, an alpha channel kept.
TEST_F(ImageReaderFiles, EveryFormatIsReadByItsContent)
{
    cv::Mat bgr(3, 5, CV_8UC3, cv::Scalar(10, 200, 30));
    bgr.at<cv::Vec3b>(2, 4) = {250, 0, 120};
    cv::Mat bgra(3, 5, CV_8UC4, cv::Scalar(10, 200, 30, 128));
    const cv::Mat grey(3, 5, CV_8UC1, cv::Scalar(77));
    const cv::Mat deep(3, 5, CV_16UC3, cv::Scalar(2570, 51400, 7710));  // 10, 200, 30 in eight bits
    struct Case
    {
        const char* what;
        std::string bytes;
        int width, height;
        unsigned char red, green, blue;  // the first pixel
        int tolerance;                   // for lossy formats
        bool alpha;
    };
    const Case cases[] = {
        {"PNG", Encoded(".png", bgr), 5, 3, 30, 200, 10, 0, false},
        {"PNG with alpha", Encoded(".png", bgra), 5, 3, 30, 200, 10, 0, true},
        {"grey PNG", Encoded(".png", grey), 5, 3, 77, 77, 77, 0, false},
        {"16-bit PNG", Encoded(".png", deep), 5, 3, 30, 200, 10, 0, false},
        {"JPEG", Encoded(".jpg", bgr, {cv::IMWRITE_JPEG_QUALITY, 100}), 5, 3, 30, 200, 10, 3, false},
        {"progressive JPEG", Encoded(".jpg", bgr, {cv::IMWRITE_JPEG_PROGRESSIVE, 1, cv::IMWRITE_JPEG_QUALITY, 100}),
         5, 3, 30, 200, 10, 3, false},
        {"TIFF", Encoded(".tiff", bgr), 5, 3, 30, 200, 10, 0, false},
        {"TIFF with alpha", Encoded(".tiff", bgra), 5, 3, 30, 200, 10, 0, true},
        {"16-bit TIFF", Encoded(".tiff", deep), 5, 3, 30, 200, 10, 0, false},
        {"BMP", Encoded(".bmp", bgr), 5, 3, 30, 200, 10, 0, false},
        {"BMP RLE", hostile::RleBmp(40, 30), 40, 30, 0, 0, 0, 0, false},
        {"lossless WebP", Encoded(".webp", bgr, {cv::IMWRITE_WEBP_QUALITY, 101}), 5, 3, 30, 200, 10, 0, false},
        {"WebP with alpha", Encoded(".webp", bgra, {cv::IMWRITE_WEBP_QUALITY, 101}), 5, 3, 30, 200, 10, 0, true},
        {"GIF", hostile::Gif(3, 2, {1, 0, 2, 3, 2, 1}, {0xFF0000, 0x1EC80A, 0x0000FF, 0xFFFFFF}), 3, 2, 30, 200, 10,
         0, false},
        {"animated GIF (its first picture)",
         hostile::Gif(3, 2, {1, 0, 2, 3, 2, 1}, {0xFF0000, 0x1EC80A, 0x0000FF, 0xFFFFFF}, {3}), 3, 2, 30, 200, 10, 0,
         false},
    };
    for (const Case& c : cases)
    {
        const wxString path = Write("picture.txt", c.bytes);
        for (const ImageReader::Result& read : {ImageReader::ReadFile(path), ImageReader::ReadBytes(Bytes(c.bytes))})
        {
            ASSERT_TRUE(read.IsOk()) << c.what << ": " << read.error.utf8_string();
            ASSERT_EQ(read.image.type(), CV_8UC4) << c.what;
            EXPECT_EQ(read.image.cols, c.width) << c.what;
            EXPECT_EQ(read.image.rows, c.height) << c.what;
            const cv::Vec4b first = read.image.at<cv::Vec4b>(0, 0);
            EXPECT_NEAR(first[2], c.red, c.tolerance) << c.what;
            EXPECT_NEAR(first[1], c.green, c.tolerance) << c.what;
            EXPECT_NEAR(first[0], c.blue, c.tolerance) << c.what;
            EXPECT_EQ(first[3], c.alpha ? 128 : 255) << c.what;
        }
    }
    // The last pixel of the BGR picture, in the lossless formats.
    for (const char* ext : {".png", ".tiff", ".bmp", ".webp"})
    {
        const ImageReader::Result read = ImageReader::ReadBytes(Bytes(Encoded(ext, bgr, {cv::IMWRITE_WEBP_QUALITY, 101})));
        ASSERT_TRUE(read.IsOk()) << ext;
        EXPECT_EQ(read.image.at<cv::Vec4b>(2, 4), cv::Vec4b(250, 0, 120, 255)) << ext;
    }
}

// A GIF's rows stored interlaced come back in their places, and its transparent colour as
// transparent pixels.
TEST(ImageReader, GifPicturesInterlacedAndTransparent)
{
    const int width = 3, height = 11;
    std::vector<int> indices;
    for (int i = 0; i < width * height; ++i)
        indices.push_back((i * 7 + i / width) % 4);
    const std::vector<std::uint32_t> palette = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
    hostile::GifOptions interlaced;
    interlaced.interlaced = true;
    interlaced.transparent = 2;
    for (const hostile::GifOptions& options : {hostile::GifOptions(), interlaced})
    {
        const ImageReader::Result read = ImageReader::ReadBytes(Bytes(hostile::Gif(width, height, indices, palette, options)));
        ASSERT_TRUE(read.IsOk()) << read.error.utf8_string();
        ASSERT_EQ(read.image.cols, width);
        ASSERT_EQ(read.image.rows, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const int index = indices[static_cast<size_t>(y * width + x)];
                const cv::Vec4b bgra = read.image.at<cv::Vec4b>(y, x);
                const std::uint32_t rgb = (std::uint32_t(bgra[2]) << 16) | (std::uint32_t(bgra[1]) << 8) | bgra[0];
                EXPECT_EQ(rgb, palette[static_cast<size_t>(index)]) << x << "," << y;
                EXPECT_EQ(bgra[3], options.transparent >= 0 && index == 2 ? 0 : 255) << x << "," << y;
            }
    }
}

// What is not a whole picture of a format the program reads is refused with a reason that says
// what it is, and a file that is not there or not readable with a reason too.
TEST_F(ImageReaderFiles, DamagedAndForeignPicturesAreRefusedWithTheirReason)
{
    std::string badPng = hostile::PngHeaderOnly(64, 64, 8, 6);
    badPng[20] ^= 0x01;  // the height, without its checksum following
    const std::string png = Encoded(".png", cv::Mat(3, 5, CV_8UC3, cv::Scalar(1, 2, 3)));
    const std::string tiffFloat = Encoded(".tiff", cv::Mat(3, 5, CV_32FC1, cv::Scalar(0.5)));
    const std::string exr = Encoded(".exr", cv::Mat(3, 5, CV_32FC3, cv::Scalar(1, 1, 1)));
    const std::string pfm = Encoded(".pfm", cv::Mat(3, 5, CV_32FC3, cv::Scalar(1, 1, 1)));
    const std::string sun = Encoded(".ras", cv::Mat(3, 5, CV_8UC3, cv::Scalar(1, 2, 3)));
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"an empty file", "", "it is empty"},
        {"a PNG with a damaged header", badPng, "its PNG header is damaged"},
        {"a PNG cut within its header", png.substr(0, 20), "it ends within its PNG header"},
        {"a PNG cut after its header", png.substr(0, 60), "the 5 x 3 PNG picture could not be decoded"},
        {"a TIFF of floating-point samples", tiffFloat,
         "its samples are floating-point numbers, which the program does not read"},
        {"a TIFF whose directory holds no entries", std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14),
         "its TIFF header is damaged"},
        {"a TIFF strip shorter than its picture", hostile::TiffBomb(50, 40),
         "the 50 x 40 TIFF picture could not be decoded"},
        {"an OpenEXR picture", exr, "it is an OpenEXR image, which the program does not read"},
        {"a PFM picture", pfm, "it is a PFM image, which the program does not read"},
        {"a Sun raster picture", sun, "it is a Sun raster image, which the program does not read"},
        {"a GIF without a picture", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00\x3B", 14),
         "it is a GIF file without a picture"},
        {"a project file", std::string("PK\x03\x04", 4) + std::string(40, '\0'),
         "it is a zip archive, which the program does not read"},
    };
    for (const Case& c : cases)
    {
        const ImageReader::Result read = ImageReader::ReadBytes(Bytes(c.bytes));
        EXPECT_FALSE(read.IsOk()) << c.what;
        EXPECT_TRUE(read.image.empty()) << c.what;
        EXPECT_EQ(read.error.utf8_string().rfind(c.error, 0), 0u) << c.what << ": " << read.error.utf8_string();
        const ImageReader::Result file = ImageReader::ReadFile(Write("picture.png", c.bytes));
        EXPECT_EQ(file.error, read.error) << c.what;
    }
    EXPECT_EQ(ImageReader::ReadFile(wxString::FromUTF8((dir / "missing.png").string())).error, "it cannot be opened");
}

// A TIFF's sizes are read as its decoder reads them, whatever the type of their entries and
// wherever their values lie: inside the entry, or at the offset it holds when they do not fit
// (a LONG8 in a classic TIFF, three bits-a-sample values in four bytes), in the classic form and
// as BigTIFF, little- and big-endian. The small pictures are read as the pictures they are; the
// strip bombs of 20000 x 20000 are refused by their header, before a pixel is decoded.
TEST(ImageReader, TiffSizesAreReadAsTheirDecoderReadsThem)
{
    std::string pixels;
    for (int i = 0; i < 40 * 30; ++i)
        pixels += i == 0 ? std::string("\x1E\xC8\x0A", 3) : std::string("\x05\x06\x07", 3);
    struct Form
    {
        const char* what;
        hostile::TiffSizeForm form;
    };
    const Form forms[] = {
        {"classic, BYTE", {1}},
        {"classic, SHORT", {3}},
        {"classic, LONG", {4}},
        {"classic, LONG8 at an offset", {16}},
        {"classic big-endian, LONG8 at an offset", {16, false, true}},
        {"BigTIFF, SHORT", {3, true}},
        {"BigTIFF, LONG", {4, true}},
        {"BigTIFF, LONG8", {16, true}},
        {"BigTIFF big-endian, LONG8", {16, true, true}},
    };
    for (const Form& f : forms)
    {
        const std::string tiff = hostile::TiffPicture(40, 30, f.form, pixels, 7);
        const ImageReader::Result read = ImageReader::ReadBytes(Bytes(tiff));
        ASSERT_TRUE(read.IsOk()) << f.what << ": " << read.error.utf8_string();
        EXPECT_EQ(read.image.cols, 40) << f.what;
        EXPECT_EQ(read.image.rows, 30) << f.what;
        EXPECT_EQ(read.image.at<cv::Vec4b>(0, 0), cv::Vec4b(10, 200, 30, 255)) << f.what;
        EXPECT_EQ(read.image.at<cv::Vec4b>(29, 39), cv::Vec4b(7, 6, 5, 255)) << f.what;

        if (f.form.type == 1)
            continue;  // a byte holds no 20000
        const std::string bomb = hostile::TiffStripBomb(20000, 20000, f.form);
        ImageReader::Header header;
        wxString error;
        ASSERT_TRUE(ImageReader::ReadHeader(reinterpret_cast<const unsigned char*>(bomb.data()), bomb.size(), header,
                                            error))
            << f.what << ": " << error.utf8_string();
        EXPECT_EQ(header.width, 20000u) << f.what;
        EXPECT_EQ(header.height, 20000u) << f.what;
        EXPECT_EQ(ImageReader::ReadBytes(Bytes(bomb)).error,
                  "it declares 20000 x 20000 pixels, more than the 268435456 pixels a picture may have")
            << f.what;
    }
}

// The pixel limit: a picture of exactly 2^28 pixels (16384 x 16384) is within it and goes on to
// be decoded (these have no data, so the decoder refuses them), one pixel more is refused by it.
TEST(ImageReader, PixelLimitTakesTwoToTheTwentyEighthPixels)
{
    const std::string atLimit = hostile::PngHeaderOnly(16384, 16384, 8, 0);
    const ImageReader::Result at = ImageReader::ReadBytes(Bytes(atLimit));
    EXPECT_EQ(at.error.utf8_string().rfind("the 16384 x 16384 PNG picture could not be decoded", 0), 0u)
        << at.error.utf8_string();
    const std::string jpegAtLimit = hostile::JpegBomb(16384, 16384, false);
    const ImageReader::Result jpeg = ImageReader::ReadBytes(Bytes(jpegAtLimit));
    EXPECT_EQ(jpeg.error.utf8_string().rfind("the 16384 x 16384 JPEG picture could not be decoded", 0), 0u)
        << jpeg.error.utf8_string();

    const std::string overLimit = hostile::PngHeaderOnly(268435457u, 1, 8, 0);
    EXPECT_EQ(ImageReader::ReadBytes(Bytes(overLimit)).error,
              "it declares 268435457 x 1 pixels, more than the 268435456 pixels a picture may have");
}

// A picture near the budget (16000 x 16000 RGBA, 976 MiB as BGRA) is read within 1.1 times its
// decoded size, in a child held to that: decoded straight into the program's picture, never
// beside a second copy of it.
TEST_F(ImageReaderFiles, PictureNearTheBudgetIsReadWithinATenthMoreThanItself)
{
    const std::uint64_t decoded = std::uint64_t(16000) * 16000 * 4;
    const std::uint64_t budget = decoded + decoded / 10;
    struct Case
    {
        const char* what;
        std::string bytes;
        cv::Vec4b last;  // the last pixel
    };
    const Case cases[] = {
        {"PNG of RGBA zeros", hostile::ZeroPng(16000, 16000, 8, 6), cv::Vec4b(0, 0, 0, 0)},
        {"BMP of eight-bit runs that end at once", hostile::RleBmp(16000, 16000, 8), cv::Vec4b(0, 0, 0, 255)},
    };
    for (const Case& c : cases)
    {
        const wxString path = Write("near.img", c.bytes);
        const std::vector<unsigned char> bytes = Bytes(c.bytes);
        auto read = [&](const std::function<ImageReader::Result()>& reading) {
            cv::setNumThreads(1);
            childbudget::HoldToBudget(budget);
            const ImageReader::Result result = reading();
            std::fprintf(stderr, "%s\n", result.error.utf8_string().c_str());
            const bool whole = result.IsOk() && result.image.cols == 16000 && result.image.rows == 16000 &&
                               result.image.at<cv::Vec4b>(15999, 15999) == c.last;
            std::fflush(stderr);
            ::_exit(whole ? kRead : kRefused);
        };
        EXPECT_EXIT(read([&] { return ImageReader::ReadFile(path); }), ::testing::ExitedWithCode(kRead), "") << c.what;
        EXPECT_EXIT(read([&] { return ImageReader::ReadBytes(bytes); }), ::testing::ExitedWithCode(kRead), "") << c.what;
    }
}

// The file road's buffer for a file of 200 MB, in a child that cannot allocate it: a refusal
// that says so, and no exception out of ReadFile.
TEST_F(ImageReaderFiles, FileTooLargeForTheMemoryLeftIsRefusedWithoutAnException)
{
    const wxString path = Write("long.png", hostile::ZeroPng(1, 1, 8, 0));
    fs::resize_file(dir / "long.png", 200'000'000);
    EXPECT_EXIT(ReadWithinBudget([&] { return ImageReader::ReadFile(path); }, 50'000'000),
                ::testing::ExitedWithCode(kRefused), ": there was not enough memory to read it");
}

// Nothing the reader meets reaches the toolkit's log but the reader's own record of a library's
// words: not libtiff's errors through the toolkit's TIFF handler (which installs a handler that
// logs them), nor a file that cannot be read after it was opened.
TEST_F(ImageReaderFiles, NoToolkitLogLeavesTheReader)
{
    wxImage::AddHandler(new wxTIFFHandler);
    std::string damagedDirectory = hostile::TiffPicture(40, 30, {});
    damagedDirectory[7] = '\x7F';  // a directory far beyond the file's end
    const std::string inputs[] = {hostile::TiffBomb(50, 40), damagedDirectory,
                                  hostile::TiffPicture(40, 30, {}).substr(0, 200), std::string("MM\0*", 4)};
    {
        LogCapture log;
        for (const std::string& input : inputs)
        {
            EXPECT_FALSE(ImageReader::ReadBytes(Bytes(input)).IsOk()) << (&input - inputs);
            EXPECT_FALSE(ImageReader::ReadFile(Write("damaged.tif", input)).IsOk()) << (&input - inputs);
        }
        // libtiff's words come once, as the reader's own verbose record of them.
        for (const std::string& message : log.messages)
            EXPECT_EQ(message.rfind("libtiff: ", 0), 0u) << message;
    }
    wxImage::RemoveHandler("TIFF file");

    // A file of the kernel's whose reading fails once it is open.
    const wxString unreadable = "/sys/devices/system/cpu/power/autosuspend_delay_ms";
    if (!wxFileExists(unreadable))
        GTEST_SKIP() << "no file here whose reading fails";
    LogCapture log;
    const ImageReader::Result read = ImageReader::ReadFile(unreadable);
    EXPECT_FALSE(read.IsOk());
    EXPECT_TRUE(log.messages.empty()) << log.messages.front();
}

namespace
{
// A little-endian TIFF of 1 x 1 RGB pixel whose directory also holds the entries given (tag,
// type, count and the value in the entry), as they are: their data need not be there.
std::string TiffWithEntries(const std::vector<std::array<std::uint32_t, 4>>& more)
{
    std::vector<std::array<std::uint32_t, 4>> entries = {
        {256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 2},
        {273, 4, 1, 0}, {277, 3, 1, 3}, {278, 3, 1, 1}, {279, 4, 1, 3}, {284, 3, 1, 1},
    };
    entries.insert(entries.end(), more.begin(), more.end());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    const std::uint32_t pixel = 8 + 2 + static_cast<std::uint32_t>(entries.size()) * 12 + 4;
    std::string tiff("II*\0", 4);
    hostile::PutLE(tiff, 8, 4);
    hostile::PutLE(tiff, entries.size(), 2);
    for (const auto& e : entries)
    {
        hostile::PutLE(tiff, e[0], 2);
        hostile::PutLE(tiff, e[1], 2);
        hostile::PutLE(tiff, e[2], 4);
        hostile::PutLE(tiff, e[0] == 273 && e[2] == 1 ? pixel : e[3], 4);
    }
    hostile::PutLE(tiff, 0, 4);
    return tiff + std::string("\x1E\xC8\x0A\0", 4);
}
}  // namespace

// The tag data of a TIFF's first directory is bounded from its bytes before libtiff reads any:
// a 1 x 1 picture whose directory also declares 900 MB (1000 private tags of 900 kB) or 4 GiB
// (4000 of 1 MiB) of data, every tag pointing at the same blob, is read within 300 MB and as
// the picture it is (libtiff is shown the tags the decoding uses alone); tags the decoding uses
// whose data is beyond what a picture needs are refused with the reason.
TEST_F(ImageReaderFiles, TiffTagDataIsBoundedBeforeLibtiffReadsIt)
{
    const std::string read[] = {hostile::TiffManyTags(1000, 900'000), hostile::TiffManyTags(4000, 1 << 20)};
    for (const std::string& tiff : read)
    {
        // (libtiff does without a tag whose data it cannot allocate: a limit of the address space
        // would not tell a reader that holds them all.)
        const wxString path = Write("tags.tif", tiff);
        EXPECT_EXIT(ReadHeldTo([&] { return ImageReader::ReadFile(path); }, childbudget::kAddressSpaceBytes),
                    ::testing::ExitedWithCode(kRead), "TIFF: ");
        const std::vector<unsigned char> bytes = Bytes(tiff);
        EXPECT_EXIT(ReadHeldTo([&] { return ImageReader::ReadBytes(bytes); }, childbudget::kAddressSpaceBytes),
                    ::testing::ExitedWithCode(kRead), "TIFF: ");
        for (const ImageReader::Result& result : {ImageReader::ReadFile(path), ImageReader::ReadBytes(bytes)})
        {
            ASSERT_TRUE(result.IsOk()) << result.error.utf8_string();
            EXPECT_EQ(result.image.at<cv::Vec4b>(0, 0), cv::Vec4b(10, 200, 30, 255));
        }
    }
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string error;
    };
    const Case refused[] = {
        {"JPEG tables of 3 MB", TiffWithEntries({{347, 7, 3'000'000, 1000}}),
         "its TIFF header declares 3000 kB of tag data for its picture, more than the 2097 kB a picture needs"},
        {"a colour map of 32 million values", TiffWithEntries({{320, 3, 32'000'000, 1000}}),
         "its TIFF header declares 64000 kB of tag data for its picture, more than the 2097 kB a picture needs"},
        {"five million tiles", TiffWithEntries({{324, 4, 5'000'000, 1000}}),
         "its TIFF header declares 5000000 strips or tiles, more than the 4194304 a picture may have"},
    };
    for (const Case& c : refused)
    {
        EXPECT_EQ(ImageReader::ReadBytes(Bytes(c.bytes)).error.utf8_string(), c.error) << c.what;
        EXPECT_EQ(ImageReader::ReadFile(Write("tags.tif", c.bytes)).error.utf8_string(), c.error) << c.what;
    }
}

// The decoding work of a JPEG is bounded before a scan is decoded, on the JPEG road and on the
// road of JPEG-compressed TIFFs: small legal pictures whose every scan goes over all of their
// blocks (arithmetic and Huffman coded, and a TIFF's strip of such a picture) are refused with
// the reason; a small picture of many scans, quick to decode, is read.
TEST(ImageReader, JpegScansAreBoundedByTheirDecodingWork)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string error;  // empty: read
    };
    const Case cases[] = {
        {"arithmetic-coded, 2048 x 2048 in 200 scans", hostile::ArithmeticScanJpeg(2048, 2048, 200),
         "its 200 scans would make the decoder go over the picture 200 times, more than the 10 times a JPEG picture may "
         "take"},
        {"Huffman-coded, 2048 x 2048 in 80 scans", hostile::ManyScanJpeg(2048, 2048, 80),
         "its 80 scans would make the decoder go over the picture 80 times, more than the 10 times a JPEG picture may "
         "take"},
        {"a TIFF of such a picture", hostile::JpegInTiff(2048, 2048, hostile::ManyScanJpeg(2048, 2048, 80)),
         "the 2048 x 2048 TIFF picture could not be decoded: its JPEG data's 80 scans would make the decoder go over "
         "the picture 80 times, more than the 10 times a JPEG picture may take"},
        {"256 x 256 in 150 scans", hostile::ManyScanJpeg(256, 256, 150), ""},
        {"arithmetic-coded, 256 x 256 in 150 scans", hostile::ArithmeticScanJpeg(256, 256, 150), ""},
    };
    for (const Case& c : cases)
    {
        const ImageReader::Result read = ImageReader::ReadBytes(Bytes(c.bytes));
        EXPECT_EQ(read.error.utf8_string(), c.error) << c.what;
        EXPECT_EQ(read.IsOk(), c.error.empty()) << c.what;
        if (read.IsOk())
        {
            EXPECT_EQ(read.image.at<cv::Vec4b>(255, 255), cv::Vec4b(128, 128, 128, 255)) << c.what;
        }
    }
}

// A marker segment of length 0 or 1 before the second scan (a comment, an APP0), which libjpeg reads
// as empty and goes on past, is read so by the markers' early reading too: a JPEG whose later scans
// it would hide, in a file and in a TIFF's strip, is refused from its markers as the same JPEG
// without it is, before the decoder starts (the decoder looks at the stop at every row of blocks
// of every scan; here the stop is looked at as often as for that JPEG). The decoder's own count as
// each scan starts stays the bound whatever the markers are: given the bytes itself, it refuses
// them in its words.
TEST(ImageReader, JpegWorkIsCountedByTheDecoderWhateverComesBeforeAScan)
{
    struct Case
    {
        const char* what;
        std::string jpeg;    // refused from its markers
        std::string marker;  // put before its second scan
        bool inTiff;
        std::string error;
    };
    const std::string comment0("\xFF\xFE\x00\x00", 4), comment1("\xFF\xFE\x00\x01", 4), app0("\xFF\xE0\x00\x00", 4);
    const std::string arithmetic = hostile::ArithmeticScanJpeg(2048, 2048, 200), huffman = hostile::ManyScanJpeg(2048, 2048, 80);
    const std::string fileWords = "its 200 scans would make the decoder go over the picture 200 times, more than the 10 "
                                  "times a JPEG picture may take";
    const std::string stripWords = "the 2048 x 2048 TIFF picture could not be decoded: its JPEG data's 80 scans would "
                                   "make the decoder go over the picture 80 times, more than the 10 times a JPEG picture "
                                   "may take";
    const Case cases[] = {
        {"arithmetic-coded, 200 scans, a comment of length 0", arithmetic, comment0, false, fileWords},
        {"arithmetic-coded, 200 scans, a comment of length 1", arithmetic, comment1, false, fileWords},
        {"arithmetic-coded, 200 scans, an APP0 of length 0", arithmetic, app0, false, fileWords},
        {"a TIFF strip of 80 scans, a comment of length 0", huffman, comment0, true, stripWords},
        {"a TIFF strip of 80 scans, a comment of length 1", huffman, comment1, true, stripWords},
        {"a TIFF strip of 80 scans, an APP0 of length 0", huffman, app0, true, stripWords},
    };
    auto wrap = [](const Case& c, const std::string& jpeg) { return c.inTiff ? hostile::JpegInTiff(2048, 2048, jpeg) : jpeg; };
    auto read = [](const std::string& bytes, int& looked) {
        looked = 0;
        const ImageReader::StopScope stop([&] { return ++looked < 0; });
        return ImageReader::ReadBytes(Bytes(bytes));
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        int lookedWithout = 0, looked = 0;
        EXPECT_EQ(read(wrap(c, c.jpeg), lookedWithout).error.utf8_string(), c.error);
        const std::string variation = hostile::BeforeScan(c.jpeg, 2, c.marker);
        EXPECT_EQ(read(wrap(c, variation), looked).error.utf8_string(), c.error);
        EXPECT_EQ(looked, lookedWithout) << "the decoder was started";

        // The decoder's own bound, the markers unread before it.
        std::vector<unsigned char> picture(std::size_t(2048) * 2048 * 4);
        ImageReader::detail::JpegTarget target;
        target.width = target.minHeight = target.maxHeight = target.rows = 2048;
        target.memoryLimit = std::uint64_t(1) << 30;
        target.rowAt = [](void* context, std::uint32_t y) { return static_cast<unsigned char*>(context) + std::size_t(y) * 2048 * 4; };
        target.context = picture.data();
        ImageReader::detail::JpegOutcome outcome{{}, false, 0};
        EXPECT_FALSE(ImageReader::detail::DecodeJpegStream(nullptr, 0, reinterpret_cast<const unsigned char*>(variation.data()),
                                                           variation.size(), target, &outcome));
        EXPECT_TRUE(outcome.ours);
        EXPECT_STREQ(outcome.text, "its scans would make the decoder go over the picture more than the 10 times a JPEG "
                                   "picture may take");
    }
    // A small picture of many scans, quick to decode, is read past such markers, before its first
    // scan (where the header is read) and its second.
    const ImageReader::Result small = ImageReader::ReadBytes(
        Bytes(hostile::BeforeScan(hostile::BeforeScan(hostile::ManyScanJpeg(256, 256, 150), 2, comment0), 1, app0)));
    ASSERT_TRUE(small.IsOk()) << small.error.utf8_string();
    EXPECT_EQ(small.image.at<cv::Vec4b>(255, 255), cv::Vec4b(128, 128, 128, 255));
}

// Every JPEG-compressed TIFF is decoded by the reader's JPEG decoder, its strip's scans counted as
// they start whatever comes before them and whatever tags the picture has: a zero-length comment
// after the strip's first scan, a picture without its PhotometricInterpretation (taken as grey,
// as libtiff's RGBA reading takes it, which would decode it unbounded).
TEST(ImageReader, JpegTiffStripsAreBoundedInsideTheirDecoding)
{
    const std::string comment0("\xFF\xFE\x00\x00", 4);
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string error;  // empty: read, mid-grey
    };
    const Case cases[] = {
        {"a comment of length 0 after the first scan",
         hostile::JpegInTiff(2048, 2048, hostile::BeforeScan(hostile::ManyScanJpeg(2048, 2048, 80), 2, comment0)),
         "the 2048 x 2048 TIFF picture could not be decoded: its JPEG data's 80 scans would make the decoder go over "
         "the picture 80 times, more than the 10 times a JPEG picture may take"},
        {"without its PhotometricInterpretation",
         hostile::JpegInTiff(2048, 2048, hostile::ManyScanJpeg(2048, 2048, 80), false),
         "the 2048 x 2048 TIFF picture could not be decoded: its JPEG data's 80 scans would make the decoder go over "
         "the picture 80 times, more than the 10 times a JPEG picture may take"},
        {"without its PhotometricInterpretation, in 8 scans",
         hostile::JpegInTiff(256, 256, hostile::ManyScanJpeg(256, 256, 8), false), ""},
    };
    for (const Case& c : cases)
    {
        const ImageReader::Result read = ImageReader::ReadBytes(Bytes(c.bytes));
        EXPECT_EQ(read.error.utf8_string(), c.error) << c.what;
        if (read.IsOk())
        {
            EXPECT_EQ(read.image.at<cv::Vec4b>(200, 200), cv::Vec4b(128, 128, 128, 255)) << c.what;
        }
    }
}

// The stop is heard inside the decoding of a TIFF's one strip, and after the last band of
// libtiff's RGBA reading: stopped at a look that a decoder looking only between its rows or bands
// never reaches before its picture is whole, the picture is refused as stopped, never returned
// as read.
TEST(ImageReader, TiffStopIsHeardInsideTheStripAndAfterTheLastBand)
{
    std::vector<hostile::TiffEntry> ycbcr = {{256, 4, {64}},          {257, 4, {64}},  {258, 3, {8, 8, 8}},
                                             {259, 3, {1}},           {262, 3, {6}},   {273, 4, {0}, true},
                                             {277, 3, {3}},           {278, 4, {64}},  {279, 4, {64 * 64 * 3}},
                                             {284, 3, {1}},           {530, 3, {1, 1}}};
    std::vector<hostile::TiffEntry> ycbcrStrips = ycbcr;
    ycbcrStrips[5] = {273, 4, {0, 64 * 16 * 3, 2 * 64 * 16 * 3, 3 * 64 * 16 * 3}, true};
    ycbcrStrips[7] = {278, 4, {16}};
    ycbcrStrips[8] = {279, 4, {64 * 16 * 3, 64 * 16 * 3, 64 * 16 * 3, 64 * 16 * 3}};
    struct Case
    {
        const char* what;
        std::string bytes;
        int stopAt;  // the look at which the stop is set
    };
    const Case cases[] = {
        // A 2048-row strip read a row at a time gives 33 looks.
        {"a JPEG strip of 8 scans", hostile::JpegInTiff(2048, 2048, hostile::ManyScanJpeg(2048, 2048, 8)), 100},
        {"a JPEG strip without its PhotometricInterpretation",
         hostile::JpegInTiff(2048, 2048, hostile::ManyScanJpeg(2048, 2048, 8), false), 100},
        // One band: one look before it.
        {"YCbCr samples through libtiff's RGBA reading", hostile::Tiff(ycbcr, std::string(64 * 64 * 3, '\x80')), 2},
        // One band of four strips: a look before it, then one at each strip's read.
        {"YCbCr samples in strips of 16 rows through libtiff's RGBA reading", hostile::Tiff(ycbcrStrips, std::string(64 * 64 * 3, '\x80')), 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<unsigned char> bytes = Bytes(c.bytes);
        ASSERT_TRUE(ImageReader::ReadBytes(bytes).IsOk());
        int looked = 0;
        const ImageReader::StopScope stop([&] { return ++looked >= c.stopAt; });
        const ImageReader::Result read = ImageReader::ReadBytes(bytes);
        EXPECT_TRUE(read.image.empty());
        EXPECT_NE(read.error.Find("its reading was stopped"), wxNOT_FOUND) << read.error.utf8_string();
        EXPECT_EQ(looked, c.stopAt) << "the decoder went on after the stop";
    }
}

// An old-style JPEG TIFF's strip is decoded and converted whole inside one call of libtiff's,
// which hears no stop while libjpeg fills in data that ends early: the picture is read on a
// thread of its own, and a stop at the reader's first look returns at once as stopped, its
// picture never returned as read, the reading left behind ending on its own. Grey and YCbCr
// pictures are read (whole strips: libtiff's codec cannot read a strip a row at a time).
TEST(ImageReader, OldJpegTiffIsStoppedWhileLibtiffDecodesItsStrip)
{
    for (const bool ycbcr : {false, true})
    {
        const std::string jpeg = ycbcr ? hostile::InterleavedJpeg(2048, 2048) : hostile::BaselineJpeg(2048, 2048);
        const ImageReader::Result whole = ImageReader::ReadBytes(Bytes(hostile::OldJpegTiff(2048, 2048, jpeg, ycbcr)));
        ASSERT_TRUE(whole.IsOk()) << whole.error.utf8_string();
        EXPECT_EQ(whole.image.at<cv::Vec4b>(2047, 2047), cv::Vec4b(128, 128, 128, 255)) << ycbcr;
    }
    // 49 megapixels, whole or with data cut after 100 bytes (libjpeg fills in the rest without a
    // read): their decoding takes far longer than the reader's fourth look, 200 ms in. Read on
    // the reader's thread, the cut one would be looked at three times: before its band, at its
    // one read and after its band.
    auto waitForAbandonedToEnd = [] {
        for (int wait = 0; wait < 600 && ImageReader::detail::AbandonedOldJpegDecodingsRunning() > 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(ImageReader::detail::AbandonedOldJpegDecodingsRunning(), 0);
    };
    auto readStoppedAt = [](const std::string& tiff, int stopAt) {
        int looked = 0;
        const ImageReader::StopScope stop([&] { return ++looked >= stopAt; });
        const ImageReader::Result read = ImageReader::ReadBytes(Bytes(tiff));
        EXPECT_TRUE(read.image.empty());
        EXPECT_EQ(read.error.utf8_string(), "the 7000 x 7000 TIFF picture could not be decoded: its reading was stopped");
        EXPECT_EQ(looked, stopAt) << "the reader went on after the stop";
    };
    const std::string jpeg = hostile::BaselineJpeg(7000, 7000);
    const std::string cut = hostile::OldJpegTiff(7000, 7000, hostile::CutJpeg(jpeg, 100));
    for (const std::string& tiff : {hostile::OldJpegTiff(7000, 7000, jpeg), cut})
    {
        SCOPED_TRACE(tiff.size());
        waitForAbandonedToEnd();
        readStoppedAt(tiff, 4);
    }
    // One reading is left behind at a time: a read while it fills in its picture waits for it,
    // and is stopped there.
    readStoppedAt(cut, 1);
    EXPECT_LE(ImageReader::detail::AbandonedOldJpegDecodingsRunning(), 1);
    waitForAbandonedToEnd();
}

// Tiles are decoded whole, so a picture whose tiles cover far more than itself is refused from its
// header; tiles a little larger than a small picture are read.
TEST(ImageReader, TiffTilesFarLargerThanThePictureAreRefused)
{
    struct Case
    {
        std::uint32_t width, height, tile;
        std::string error;  // empty: read, black
    };
    const Case cases[] = {
        {16, 16, 8192,
         "its TIFF tiles of 8192 x 8192 pixels are far larger than its picture: decoding them would go over 67108864 "
         "pixels for its 256"},
        {16, 16, 256, ""},
        {300, 200, 256, ""},
        {16, 16, 4096, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tile);
        const ImageReader::Result read = ImageReader::ReadBytes(Bytes(hostile::TiffInTiles(c.width, c.height, c.tile)));
        EXPECT_EQ(read.error.utf8_string(), c.error);
        if (read.IsOk())
        {
            EXPECT_EQ(read.image.size(), cv::Size(static_cast<int>(c.width), static_cast<int>(c.height)));
            EXPECT_EQ(read.image.at<cv::Vec4b>(10, 10), cv::Vec4b(0, 0, 0, 255));
        }
    }
}

// A refusal tells what is wrong in words that fit the picture: an OS/2 bitmap's own compressions
// by their names, a JPEG scan that names its component 200 times as damaged data (the decoder's
// verdict), not as one scan going over the picture 200 times.
TEST(ImageReader, RefusalsNameWhatIsWrongWithThePicture)
{
    hostile::BmpOptions os2;
    os2.headerBytes = 64;
    std::string jpeg = hostile::BaselineJpeg(2048, 2048);
    std::string sos("\xC8", 1);  // 200 components
    for (int i = 0; i < 200; ++i)
        sos += std::string("\x01\x00", 2);
    sos += std::string("\x00\x3F\x00", 3);
    jpeg.replace(jpeg.find("\xFF\xDA"), 10, hostile::JpegSegment(0xDA, sos));
    const struct
    {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"OS/2 RLE24", hostile::Bmp(64, 64, 24, 4, {}, std::string(64, '\0'), os2),
         "its OS/2 BMP compression (RLE24) is not one the program reads"},
        {"OS/2 Huffman 1D", hostile::Bmp(64, 64, 1, 3, {}, std::string(64, '\0'), os2),
         "its OS/2 BMP compression (Huffman 1D) is not one the program reads"},
        {"a scan naming its component 200 times", jpeg,
         "the 2048 x 2048 JPEG picture could not be decoded: its data is damaged"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageReader::ReadBytes(Bytes(c.bytes)).error.utf8_string(), c.error) << c.what;
}

// A TIFF whose strips lie inside the file but whose compressed data ends before the strip does is
// refused as cut short, told by the library's own words (deflate and PackBits).
TEST(ImageReader, TiffStripsWhoseCompressedDataEndsEarlyAreCutShort)
{
    auto grey = [](unsigned compression, const std::string& strip) {
        return hostile::Tiff({{256, 4, {64}},
                              {257, 4, {64}},
                              {258, 3, {8}},
                              {259, 3, {compression}},
                              {262, 3, {1}},
                              {273, 4, {0}, true},
                              {277, 3, {1}},
                              {278, 4, {64}},
                              {279, 4, {strip.size()}},
                              {284, 3, {1}}},
                             strip);
    };
    std::string packBits;  // 16 runs of 128 zeros: half of the strip
    for (int i = 0; i < 16; ++i)
        packBits += std::string("\x81\x00", 2);
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"deflate", grey(8, hostile::ZlibZeros(64 * 32))},
        {"PackBits", grey(32773, packBits)},
        // libjpeg, through libtiff's old-style JPEG codec, fills in what is missing and says so.
        {"old-style JPEG, grey", hostile::OldJpegTiff(64, 64, hostile::CutJpeg(hostile::BaselineJpeg(64, 64), 4))},
        {"old-style JPEG, YCbCr",
         hostile::OldJpegTiff(64, 64, hostile::CutJpeg(hostile::InterleavedJpeg(64, 64), 4), true)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageReader::ReadBytes(Bytes(c.bytes)).error.utf8_string(),
                  "the 64 x 64 TIFF picture could not be decoded: its data ends before its last row")
            << c.what;
}

// Damaged pictures that declare huge sizes and hold no data for them are refused as cut short,
// their pixels never filled in, in a child whose memory may rise by 300 MB at most: a JPEG of
// 16384 x 16384 (YCbCr and CMYK) whose scan holds no data, a 16-bit BMP of 16383 x 16383 of
// 118 bytes, a BMP whose runs end before their last row, a PNG, a TIFF, a WebP and a GIF cut
// after their first bytes. BMPs whose pixels are a JPEG or a PNG are refused by their header.
TEST_F(ImageReaderFiles, DamagedPicturesOfHugeSizesAreRefusedAsCutShort)
{
    const std::string cutShort = "could not be decoded: its data ends before its last row";
    std::vector<std::uint32_t> sixteen(16, 0x808080);
    const std::string webp = Encoded(".webp", cv::Mat(4000, 4000, CV_8UC3, cv::Scalar(40, 90, 200)),
                                     {cv::IMWRITE_WEBP_QUALITY, 80});
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string message;  // a regular expression of what the child writes
    };
    const Case cases[] = {
        {"JPEG of 16384 x 16384 without data", hostile::JpegWithoutData(16384, 16384),
         "JPEG: the 16384 x 16384 JPEG picture " + cutShort},
        {"CMYK JPEG of 16384 x 16384 without data", hostile::JpegWithoutData(16384, 16384, 4),
         "JPEG: the 16384 x 16384 JPEG picture " + cutShort},
        {"16-bit BMP of 16383 x 16383 without data", hostile::Bmp(16383, 16383, 16, 0, sixteen, ""),
         "BMP: the 16383 x 16383 BMP picture " + cutShort},
        {"BMP of 16383 x 16383 whose runs end at once", hostile::Bmp(16383, 16383, 8, 1, sixteen, std::string("\x05\x01", 2)),
         "BMP: the 16383 x 16383 BMP picture " + cutShort},
        {"PNG of 16384 x 16384 cut after 2 kB", hostile::ZeroPng(16384, 16384, 8, 6).substr(0, 2000),
         "PNG: the 16384 x 16384 PNG picture " + cutShort},
        {"TIFF of 16384 x 16384 whose strip is 16 bytes", hostile::TiffBomb(16384, 16384),
         "TIFF: the 16384 x 16384 TIFF picture " + cutShort},
        {"WebP of 4000 x 4000 cut after 1 kB", webp.substr(0, 1000), "WebP: the 4000 x 4000 WebP picture " + cutShort},
        {"GIF of 16000 x 16000 with one pixel", hostile::GifBomb(16000, 16000),
         "GIF: its GIF picture is damaged: its data ends before its last pixel"},
        {"BMP holding a JPEG", hostile::Bmp(64, 64, 0, 4, {}, Encoded(".jpg", cv::Mat(64, 64, CV_8UC3))),
         "BMP: its pixels are a JPEG or PNG picture inside the BMP file, which the program does not read"},
        {"BMP holding a PNG", hostile::Bmp(64, 64, 0, 5, {}, hostile::ZeroPng(64, 64, 8, 2)),
         "BMP: its pixels are a JPEG or PNG picture inside the BMP file, which the program does not read"},
    };
    ASSERT_EQ(cases[2].bytes.size(), 118u);
    for (const Case& c : cases)
    {
        const wxString path = Write("damaged.img", c.bytes);
        EXPECT_EXIT(ReadHeldTo([&] { return ImageReader::ReadFile(path); }, childbudget::kAddressSpaceBytes),
                    ::testing::ExitedWithCode(kRefused), c.message)
            << "file: " << c.what;
        const std::vector<unsigned char> bytes = Bytes(c.bytes);
        EXPECT_EXIT(ReadHeldTo([&] { return ImageReader::ReadBytes(bytes); }, childbudget::kAddressSpaceBytes),
                    ::testing::ExitedWithCode(kRefused), c.message)
            << "bytes: " << c.what;
    }
}

// A PNG's ancillary chunks are skipped unread: 600 compressed text chunks of 1 MB each (a file of
// under 1 MB) are read as the 1 x 1 picture they carry, the reading's memory rising by under
// 100 MB; a reader that took the texts in would hold 600 MB of them.
TEST_F(ImageReaderFiles, PngTextChunksAreSkippedUnread)
{
    for (const char* type : {"zTXt", "iTXt"})
    {
        const std::string png = hostile::TextChunkPng(600, 1'000'000, type, 'x');
        ASSERT_LT(png.size(), 1'500'000u);
        const wxString path = Write("text.png", png);
        EXPECT_EXIT(ReadHeldTo([&] { return ImageReader::ReadFile(path); }, 100'000'000), ::testing::ExitedWithCode(kRead),
                    "PNG: ")
            << type;
        const std::vector<unsigned char> bytes = Bytes(png);
        EXPECT_EXIT(ReadHeldTo([&] { return ImageReader::ReadBytes(bytes); }, 100'000'000), ::testing::ExitedWithCode(kRead),
                    "PNG: ")
            << type;
    }
}

// A library's own words stay out of what the user is told, who reads what is wrong with the
// file; they go to the verbose log: libtiff's refusal of a JPEG strip of 120 scans (small enough
// for the reader's bound on decoding work) names the environment variable that raises its limit.
TEST(ImageReader, LibraryWordsGoToTheLogNotToTheUser)
{
    const std::string tiff = hostile::JpegInTiff(64, 64, hostile::ManyScanJpeg(64, 64, 120));
    LogCapture log;
    const ImageReader::Result read = ImageReader::ReadBytes(Bytes(tiff));
    EXPECT_EQ(read.error.utf8_string(),
              "the 64 x 64 TIFF picture could not be decoded: its JPEG data has more scans than the program reads");
    EXPECT_TRUE(log.Contains("libtiff: ") && log.Contains("LIBTIFF_JPEG_MAX_ALLOWED_SCAN_NUMBER"))
        << (log.messages.empty() ? std::string() : log.messages.front());
}

// A file is read into memory in pieces, the stop looked at between them, into memory that nothing
// fills before: a read of a 108 MB BMP told to stop at its first look ends before the file is
// read, its memory rising by far less than the file.
TEST_F(ImageReaderFiles, FileReadIsStoppedBeforeTheFileIsReadWhole)
{
    const wxString path = Write("large.bmp", Encoded(".bmp", cv::Mat(6000, 6000, CV_8UC3, cv::Scalar(1, 2, 3))));
    EXPECT_EXIT(ReadHeldTo(
                    [&] {
                        const ImageReader::StopScope stop([] { return true; });
                        return ImageReader::ReadFile(path);
                    },
                    40'000'000),
                ::testing::ExitedWithCode(kRefused), "BMP: the 6000 x 6000 BMP picture could not be decoded: its reading was stopped");
}

// The bytes this thread has read from files so far (the kernel's count), or -1.
long long BytesReadByThisThread()
{
    std::ifstream io("/proc/thread-self/io");
    for (std::string line; std::getline(io, line);)
        if (line.rfind("rchar:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    return -1;
}

// The stop is looked at between pieces of the file of at most FileReadPiece bytes, counted by the
// kernel: a piece is first written into fresh memory, which costs tens of milliseconds a few
// megabytes where the memory does not come in huge pages.
TEST_F(ImageReaderFiles, FileReadLooksAtTheStopEveryFewMegabytes)
{
    const wxString path = Write("nine-megabytes.bmp", Encoded(".bmp", cv::Mat(1000, 3000, CV_8UC3, cv::Scalar(1, 2, 3))));
    ASSERT_GE(BytesReadByThisThread(), 0);
    long long last = BytesReadByThisThread();
    long long most = 0;
    int looks = 0;
    {
        const ImageReader::StopScope count([&] {
            const long long now = BytesReadByThisThread();
            most = std::max(most, now - last);
            // The count's own read of the kernel's file is not the picture's.
            last = BytesReadByThisThread();
            ++looks;
            return false;
        });
        const ImageReader::Result read = ImageReader::ReadFile(path);
        ASSERT_TRUE(read.IsOk()) << read.error.utf8_string();
    }
    most = std::max(most, BytesReadByThisThread() - last);
    EXPECT_GT(looks, 4);
    EXPECT_LE(most, static_cast<long long>(ImageReader::FileReadPiece + (64 << 10)));
}

