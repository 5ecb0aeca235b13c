#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <wx/debug.h>

#include "Images/ImageReader.h"
#include "support/ChildBudget.h"
#include "support/HostileImages.h"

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
[[noreturn]] void ReadWithinBudget(const std::function<ImageReader::Result()>& read)
{
    // The image library's worker threads would each reserve a heap of 64 MB of address space,
    // which the limit counts though it is never used: the conversions run on this thread.
    cv::setNumThreads(1);
    childbudget::HoldToBudget();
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

class ImageReaderFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("tavro-images-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    wxString Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return wxString::FromUTF8((dir / name).string());
    }

    fs::path dir;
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
        {"16-bit RGBA PNG of 12000 x 12000 (1.1 GB decoded)", PngHeaderOnly(12000, 12000, 16, 6), "core.png",
         kRefused, "PNG: at 12000 x 12000 pixels it would take 1099 MiB to decode, more than the 1024 MiB"},
        {"TIFF of 20000 x 20000", TiffBomb(20000, 20000), "core.png", kRefused,
         "TIFF: it declares 20000 x 20000 pixels, " + tooMany},
        {"BMP RLE of 30000 x 30000", RleBmp(30000, 30000), "core.tif", kRefused,
         "BMP: it declares 30000 x 30000 pixels, " + tooMany},
        {"GIF of 65535 x 65535", GifBomb(65535, 65535), "core.bmp", kRefused,
         "GIF: it declares 65535 x 65535 pixels, " + tooMany},
        {"lossless WebP of 16383 x 16383 (2 GiB to decode)", WebpLosslessBomb(16383, 16383), "core.png", kRefused,
         "WebP: at 16383 x 16383 pixels it would take 2049 MiB to decode, more than the 1024 MiB"},
        {"WebP canvas of 20000 x 20000", WebpCanvasBomb(20000, 20000), "core.png", kRefused,
         "WebP: it declares 20000 x 20000 pixels, " + tooMany},
        {"JPEG of 65535 x 65535", JpegBomb(65535, 65535, false), "core.png", kRefused,
         "JPEG: it declares 65535 x 65535 pixels, " + tooMany},
        {"progressive JPEG of 16000 x 16000 (its coefficients 1.5 GB)", JpegBomb(16000, 16000, true), "core.png",
         kRefused, "JPEG: at 16000 x 16000 pixels it would take 2199 MiB to decode"},
        {"Radiance HDR of 32767 x 32767 named .webp", HdrBomb(32767, 32767), "core.webp", kRefused,
         ": it is a Radiance HDR image" + notRead},
        {"PGM of 30000 x 30000 named .png", PgmBomb(30000, 30000), "core.png", kRefused,
         ": it is a PNM image \\(PBM, PGM, PPM or PAM\\)" + notRead},
        {"text named .png", "not a picture", "core.png", kRefused,
         ": it is not a picture the program reads \\(PNG, JPEG, TIFF, BMP, GIF and WebP\\)"},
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
            EXPECT_EQ(read.image.GetWidth(), c.width) << c.what;
            EXPECT_EQ(read.image.GetHeight(), c.height) << c.what;
            EXPECT_NEAR(read.image.GetRed(0, 0), c.red, c.tolerance) << c.what;
            EXPECT_NEAR(read.image.GetGreen(0, 0), c.green, c.tolerance) << c.what;
            EXPECT_NEAR(read.image.GetBlue(0, 0), c.blue, c.tolerance) << c.what;
            EXPECT_EQ(read.image.HasAlpha(), c.alpha) << c.what;
            if (c.alpha)
            {
                EXPECT_EQ(read.image.GetAlpha(0, 0), 128) << c.what;
            }
        }
    }
    // The last pixel of the BGR picture, in the lossless formats.
    for (const char* ext : {".png", ".tiff", ".bmp", ".webp"})
    {
        const ImageReader::Result read = ImageReader::ReadBytes(Bytes(Encoded(ext, bgr, {cv::IMWRITE_WEBP_QUALITY, 101})));
        ASSERT_TRUE(read.IsOk()) << ext;
        EXPECT_EQ((std::vector<int>{read.image.GetRed(4, 2), read.image.GetGreen(4, 2), read.image.GetBlue(4, 2)}),
                  (std::vector<int>{120, 0, 250}))
            << ext;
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
        ASSERT_EQ(read.image.GetWidth(), width);
        ASSERT_EQ(read.image.GetHeight(), height);
        EXPECT_EQ(read.image.HasAlpha(), options.transparent >= 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const int index = indices[static_cast<size_t>(y * width + x)];
                const std::uint32_t rgb = (std::uint32_t(read.image.GetRed(x, y)) << 16) |
                                          (std::uint32_t(read.image.GetGreen(x, y)) << 8) | read.image.GetBlue(x, y);
                EXPECT_EQ(rgb, palette[static_cast<size_t>(index)]) << x << "," << y;
                if (read.image.HasAlpha())
                {
                    EXPECT_EQ(read.image.GetAlpha(x, y), index == 2 ? 0 : 255) << x << "," << y;
                }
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
        EXPECT_FALSE(read.image.IsOk()) << c.what;
        EXPECT_EQ(read.error.utf8_string().rfind(c.error, 0), 0u) << c.what << ": " << read.error.utf8_string();
        const ImageReader::Result file = ImageReader::ReadFile(Write("picture.png", c.bytes));
        EXPECT_EQ(file.error, read.error) << c.what;
    }
    EXPECT_EQ(ImageReader::ReadFile(wxString::FromUTF8((dir / "missing.png").string())).error, "it cannot be opened");
}
