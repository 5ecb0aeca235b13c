// The image reader at real sizes: how soon a read ends once it is told to stop, for every
// decoder, and the pace of its TIFF decoding against libtiff's own reading into a buffer.
//
// BM_ReaderStop reads a 12000 x 12000 panel (8 classes in beds, 576 MB as BGRA; a lossless WebP
// 11800 x 11800, the largest within the limit) encoded in one format on a thread of its own, sets the stop 150 ms into the read and reports "stop_ms", how
// long after the stop the read returned (the target "ref_ms" is 500), "read_ms", the time of the
// whole read without a stop (so that the stop came in the middle of it), and "stopped", 1 when
// the read was refused as stopped.
//
// BM_ReaderPace reads a 5000 x 4000 panel in each format, whole, and reports "read_ms", the
// fastest of its iterations.
//
// BM_TiffPace reads a 5000 x 4000 RGB TIFF file (uncompressed and LZW) through the reader
// ("reader_ms") and through libtiff's RGBA reading into a buffer of its own ("ref_ms", timed in
// the same run), and reports "ratio", the first over the second; BM_FormatPace likewise for PNG,
// JPEG, WebP and BMP in memory against their libraries read directly (OpenCV for BMP).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <jpeglib.h>

#include "BenchPanels.h"
#include "ReaderPictures.h"
#include "Images/ImageReader.h"
#include "Images/WebPWriter.h"
#include "support/HostileImages.h"

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A read on a thread of its own, its stop set after delayMs: how long the read went on after the
// stop, and whether it ended as stopped.
struct StoppedRead
{
    double delayMs = 0.0;
    bool stopped = false;
};

template <typename Read>
StoppedRead ReadStoppedAfter(const Read& read, double delayMs)
{
    std::atomic<bool> stop{false};
    Clock::time_point ended;
    ImageReader::Result result;
    std::thread reader([&] {
        const ImageReader::StopScope scope(stop);
        result = read();
        ended = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delayMs));
    const Clock::time_point told = Clock::now();
    stop = true;
    reader.join();
    return {Ms(told, ended), !result.IsOk() && result.error.Find("stopped") != wxNOT_FOUND};
}

fs::path TempPath(const std::string& name)
{
    return fs::temp_directory_path() / ("tavro-bench-" + std::to_string(::getpid()) + "-" + name);
}

enum class Encoding
{
    Png,
    Jpeg,
    TiffStrips,
    TiffTilesBig,
    WebPLossy,
    WebPLossless,
    Bmp,
    Gif,
};

// The panel of the benchmarks as BGR, and its class indices for a GIF.
const cv::Mat& Panel(int side)
{
    static cv::Mat bgr;
    if (bgr.empty() || bgr.cols != side)
    {
        const Corvane panel = MakeBenchPanel(side, side);
        cv::cvtColor(panel.image, bgr, cv::COLOR_BGRA2BGR);
    }
    return bgr;
}

// The picture encoded, in memory; empty for the tiled BigTIFF, which is read from its file.
std::string Encode(Encoding encoding, const cv::Mat& bgr, const fs::path& file)
{
    std::vector<unsigned char> bytes;
    switch (encoding)
    {
        case Encoding::Png: cv::imencode(".png", bgr, bytes, {cv::IMWRITE_PNG_COMPRESSION, 1}); break;
        case Encoding::Jpeg: cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, 90}); break;
        case Encoding::TiffStrips: cv::imencode(".tiff", bgr, bytes); break;
        case Encoding::Bmp: cv::imencode(".bmp", bgr, bytes); break;
        case Encoding::TiffTilesBig:
            return readerpictures::WriteTiledBigTiff(bgr, file.string()) ? std::string() : std::string("x");
        case Encoding::WebPLossy: return readerpictures::WebP(bgr, false);
        case Encoding::WebPLossless: return readerpictures::WebP(bgr, true);
        case Encoding::Gif: return readerpictures::Gif(bgr, false);
    }
    return std::string(bytes.begin(), bytes.end());
}

void BM_ReaderStop(benchmark::State& state, Encoding encoding, bool asFile)
{
    const fs::path file = TempPath("stop.img");
    // A lossless WebP holds its own picture beside the program's: 12000 x 12000 is over the
    // limit, 11800 x 11800 the largest square within it.
    const std::string bytes = Encode(encoding, Panel(encoding == Encoding::WebPLossless ? 11800 : 12000), file);
    const bool fromFile = asFile || encoding == Encoding::TiffTilesBig;
    if (!bytes.empty())
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const wxString path = wxString::FromUTF8(file.string());
    auto read = [&] {
        return fromFile ? ImageReader::ReadFile(path)
                        : ImageReader::ReadBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    };
    const Clock::time_point start = Clock::now();
    const bool whole = read().IsOk();
    const double readMs = Ms(start, Clock::now());
    double stopMs = 0.0;
    bool stopped = false;
    for (auto _ : state)
    {
        const StoppedRead run = ReadStoppedAfter(read, 150.0);
        stopMs = std::max(stopMs, run.delayMs);
        stopped = run.stopped;
    }
    state.counters["stop_ms"] = stopMs;
    state.counters["read_ms"] = readMs;
    state.counters["read"] = whole ? 1 : 0;
    state.counters["stopped"] = stopped ? 1 : 0;
    state.counters["input_MB"] = static_cast<double>(fromFile ? fs::file_size(file) : bytes.size()) / 1e6;
    state.counters["ref_ms"] = 500;
    fs::remove(file);
}

enum class PictureKind
{
    Beds,
    Speckled,
    Noise,
    SpeckledAsExported,  // the speckled panel as the program's WebP export writes it
};

// The stop set at every moment of a read: a 5000 x 4000 panel (in beds, or speckled: pixels of
// independent random classes), or a picture of random colours (a photograph's worst case), read
// from memory on a thread of
// its own, the stop set at 1/16, 2/16, ... 15/16 of the read's whole time, and "stop_max_ms" and
// "stop_mean_ms", how long after the stop the reads returned ("ref_ms" 500), "read_ms" the whole
// read, "stopped" the reads refused as stopped.
void RunStopAnyMoment(benchmark::State& state, const std::string& bytes);

void BM_ReaderStopAnyMoment(benchmark::State& state, Encoding encoding, PictureKind kind)
{
    cv::Mat bgr;
    if (kind == PictureKind::SpeckledAsExported)
    {
        std::vector<unsigned char> exported;
        WebPWriter::Encode(MakeSpeckledPanel(5000, 4000).image, exported);
        return RunStopAnyMoment(state, std::string(exported.begin(), exported.end()));
    }
    if (kind == PictureKind::Speckled)
        cv::cvtColor(MakeSpeckledPanel(5000, 4000).image, bgr, cv::COLOR_BGRA2BGR);
    else if (kind == PictureKind::Noise)
    {
        bgr.create(4000, 5000, CV_8UC3);
        cv::randu(bgr, cv::Scalar::all(0), cv::Scalar::all(256));
    }
    else
        bgr = Panel(5000).rowRange(0, 4000);
    RunStopAnyMoment(state, Encode(encoding, bgr, fs::path()));
}

void RunStopAnyMoment(benchmark::State& state, const std::string& bytes)
{
    auto read = [&] { return ImageReader::ReadBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()); };
    Clock::time_point start = Clock::now();
    const bool whole = read().IsOk();
    const double readMs = Ms(start, Clock::now());
    double longest = 0, sum = 0;
    int runs = 0, stopped = 0;
    for (auto _ : state)
        for (int moment = 1; moment < 16; ++moment)
        {
            const StoppedRead run = ReadStoppedAfter(read, readMs * moment / 16);
            const double delay = std::max(0.0, run.delayMs);
            longest = std::max(longest, delay);
            sum += delay;
            ++runs;
            stopped += run.stopped ? 1 : 0;
        }
    state.counters["stop_max_ms"] = longest;
    state.counters["stop_mean_ms"] = runs ? sum / runs : 0;
    state.counters["read_ms"] = readMs;
    state.counters["read"] = whole ? 1 : 0;
    state.counters["stopped"] = stopped;
    state.counters["ref_ms"] = 500;
}

// The stop set at every moment of the read of an old-style JPEG TIFF of 8000 x 8000 YCbCr pixels
// in one strip, as RunStopAnyMoment: whole (a file of 750 kB), or its data cut after 100 bytes (a
// file of 400 bytes), whose decoder fills in the rest of the picture without reading another byte.
void BM_ReaderStopAnyMomentOldJpegTiff(benchmark::State& state, bool cut)
{
    constexpr std::uint16_t kSide = 8000;
    const std::string jpeg = hostile::InterleavedJpeg(kSide, kSide);
    RunStopAnyMoment(state, hostile::OldJpegTiff(kSide, kSide, cut ? hostile::CutJpeg(jpeg, 100) : jpeg, true));
}

// The whole read of a 5000 x 4000 panel in each format, the fastest of the iterations.
void BM_ReaderPace(benchmark::State& state, Encoding encoding)
{
    const fs::path file = TempPath("pace.img");
    const std::string bytes = Encode(encoding, Panel(5000).rowRange(0, 4000), file);
    double fastest = 1e9;
    bool read = false;
    for (auto _ : state)
    {
        const Clock::time_point start = Clock::now();
        read = encoding == Encoding::TiffTilesBig
                   ? ImageReader::ReadFile(wxString::FromUTF8(file.string())).IsOk()
                   : ImageReader::ReadBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()).IsOk();
        fastest = std::min(fastest, Ms(start, Clock::now()));
    }
    state.counters["read_ms"] = fastest;
    state.counters["read"] = read ? 1 : 0;
    fs::remove(file);
}

// The library's own decoding of the same bytes into a BGRA (or, for BMP, OpenCV's BGR) picture:
// libpng's simplified reading, libjpeg straight to BGRA, libwebp's one-call decoding and OpenCV
// for BMP, whose reader the program had before its own.
bool LibraryRead(Encoding encoding, const std::string& bytes, cv::Mat& out)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    switch (encoding)
    {
        case Encoding::Png:
        {
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            if (!png_image_begin_read_from_memory(&image, data, bytes.size()))
                return false;
            image.format = PNG_FORMAT_BGRA;
            out.create(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC4);
            const bool ok = png_image_finish_read(&image, nullptr, out.data, static_cast<png_int_32>(out.step), nullptr);
            png_image_free(&image);
            return ok;
        }
        case Encoding::Jpeg:
        {
            jpeg_decompress_struct decompress;
            jpeg_error_mgr errors;
            decompress.err = jpeg_std_error(&errors);
            jpeg_create_decompress(&decompress);
            jpeg_mem_src(&decompress, data, static_cast<unsigned long>(bytes.size()));
            jpeg_read_header(&decompress, TRUE);
            decompress.out_color_space = JCS_EXT_BGRA;
            jpeg_start_decompress(&decompress);
            out.create(static_cast<int>(decompress.output_height), static_cast<int>(decompress.output_width), CV_8UC4);
            while (decompress.output_scanline < decompress.output_height)
            {
                unsigned char* row = out.ptr<unsigned char>(static_cast<int>(decompress.output_scanline));
                jpeg_read_scanlines(&decompress, &row, 1);
            }
            jpeg_finish_decompress(&decompress);
            jpeg_destroy_decompress(&decompress);
            return true;
        }
        case Encoding::WebPLossy:
        case Encoding::WebPLossless:
        {
            int width = 0, height = 0;
            if (!WebPGetInfo(data, bytes.size(), &width, &height))
                return false;
            out.create(height, width, CV_8UC4);
            return WebPDecodeBGRAInto(data, bytes.size(), out.data, out.step * out.rows, static_cast<int>(out.step));
        }
        case Encoding::Bmp:
            out = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data())),
                               cv::IMREAD_UNCHANGED);
            return !out.empty();
        default: return false;
    }
}

// The reader against its format's library read directly, of the 5000 x 4000 panel in memory,
// both in one run: "reader_ms" and "ref_ms", the fastest of the iterations, and "ratio".
void BM_FormatPace(benchmark::State& state, Encoding encoding)
{
    const std::string bytes = Encode(encoding, Panel(5000).rowRange(0, 4000), fs::path());
    double readerMs = 1e9, refMs = 1e9;
    bool read = false;
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        read = ImageReader::ReadBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()).IsOk();
        readerMs = std::min(readerMs, Ms(start, Clock::now()));
        start = Clock::now();
        cv::Mat out;
        read = LibraryRead(encoding, bytes, out) && read;
        refMs = std::min(refMs, Ms(start, Clock::now()));
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["reader_ms"] = readerMs;
    state.counters["ref_ms"] = refMs;
    state.counters["ratio"] = readerMs / refMs;
    state.counters["read"] = read ? 1 : 0;
}

void BM_TiffPace(benchmark::State& state, bool compressed)
{
    const fs::path file = TempPath(compressed ? "lzw.tif" : "raw.tif");
    {
        std::vector<unsigned char> bytes;
        cv::imencode(".tiff", Panel(5000).rowRange(0, 4000), bytes, {cv::IMWRITE_TIFF_COMPRESSION, compressed ? 5 : 1});
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const wxString path = wxString::FromUTF8(file.string());
    double readerMs = 1e9, refMs = 1e9;
    bool read = false;
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        read = ImageReader::ReadFile(path).IsOk();
        readerMs = std::min(readerMs, Ms(start, Clock::now()));

        start = Clock::now();
        TIFF* tiff = TIFFOpen(file.c_str(), "r");
        std::uint32_t width = 0, height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        std::vector<std::uint32_t> raster(std::size_t(width) * height);
        TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 1);
        TIFFClose(tiff);
        refMs = std::min(refMs, Ms(start, Clock::now()));
        benchmark::DoNotOptimize(raster.data());
    }
    state.counters["reader_ms"] = readerMs;
    state.counters["ref_ms"] = refMs;
    state.counters["ratio"] = readerMs / refMs;
    state.counters["read"] = read ? 1 : 0;
    fs::remove(file);
}
}  // namespace

BENCHMARK_CAPTURE(BM_ReaderStop, png, Encoding::Png, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReaderStop, jpeg, Encoding::Jpeg, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReaderStop, tiff_strips, Encoding::TiffStrips, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReaderStop, bigtiff_tiles_file, Encoding::TiffTilesBig, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ReaderStop, webp_lossy, Encoding::WebPLossy, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReaderStop, webp_lossless, Encoding::WebPLossless, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ReaderStopAnyMoment, webp_lossless, Encoding::WebPLossless, PictureKind::Beds)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ReaderStopAnyMoment, webp_lossless_speckled, Encoding::WebPLossless, PictureKind::Speckled)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ReaderStopAnyMoment, webp_lossless_noise, Encoding::WebPLossless, PictureKind::Noise)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ReaderStopAnyMoment, webp_lossless_speckled_as_exported, Encoding::WebPLossless,
                  PictureKind::SpeckledAsExported)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ReaderStopAnyMomentOldJpegTiff, one_strip_8000_square, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ReaderStopAnyMomentOldJpegTiff, one_strip_8000_square_cut_after_100_bytes, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ReaderStop, bmp, Encoding::Bmp, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReaderStop, gif, Encoding::Gif, false)->Unit(benchmark::kMillisecond)->Iterations(3);
// The file road (the import): the file is read into memory before it is decoded.
BENCHMARK_CAPTURE(BM_ReaderStop, bmp_file, Encoding::Bmp, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReaderStop, gif_file, Encoding::Gif, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReaderStop, png_file, Encoding::Png, true)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_CAPTURE(BM_TiffPace, uncompressed, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_TiffPace, lzw, true)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FormatPace, png, Encoding::Png)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FormatPace, jpeg, Encoding::Jpeg)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FormatPace, webp_lossy, Encoding::WebPLossy)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FormatPace, webp_lossless, Encoding::WebPLossless)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FormatPace, bmp, Encoding::Bmp)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_CAPTURE(BM_ReaderPace, png, Encoding::Png)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReaderPace, jpeg, Encoding::Jpeg)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReaderPace, tiff_strips, Encoding::TiffStrips)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReaderPace, bigtiff_tiles_file, Encoding::TiffTilesBig)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReaderPace, webp_lossy, Encoding::WebPLossy)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReaderPace, webp_lossless, Encoding::WebPLossless)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReaderPace, bmp, Encoding::Bmp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReaderPace, gif, Encoding::Gif)->Unit(benchmark::kMillisecond)->Iterations(5);
