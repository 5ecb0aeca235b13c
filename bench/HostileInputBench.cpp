// The time and memory to refuse a small hostile input on each road into the program, against a
// target of under a second and 300 MB whatever the road: page messages, image files (the import
// command, recent images, the command line, dropped files), pictures in memory (pastes and
// downloads), project files and the settings file. Each benchmark reads one input as the
// program does; the inputs are those that cost gigabytes, many seconds or a crash before.
// Counters: "peak_MB" the most resident memory the reading added (VmHWM, reset before each read,
// less the resident memory before it), "input_kB" the input's size, "refused" 1 when the input
// was refused (0: read, as for the settings file that is mended), "ref_ms" and "ref_MB" the
// targets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <wx/config.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <wx/app.h>

#include "AppSettings.h"
#include "AppSettingsStore.h"
#include "Images/ImageReader.h"
#include "JsonText.h"
#include "PageMessage.h"
#include "PageMessageQueue.h"
#include "Platform/WebDownload.h"
#include "Serializers/voProjectLoader.h"
#include "support/HostileImages.h"
#include "support/LoopbackHttpServer.h"
#include "ProcessMemory.h"

namespace
{
namespace fs = std::filesystem;

// Runs read once per iteration, each with the peak reset before it; read returns whether the
// input was refused.
template <typename Read>
void Measure(benchmark::State& state, std::size_t inputBytes, Read read)
{
    double peakMb = 0.0;
    bool refused = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        ResetPeak();
        const long before = StatusKb("VmRSS");
        state.ResumeTiming();
        refused = read();
        state.PauseTiming();
        peakMb = std::max(peakMb, static_cast<double>(StatusKb("VmHWM") - before) / 1024.0);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peakMb;
    state.counters["input_kB"] = static_cast<double>(inputBytes) / 1e3;
    state.counters["refused"] = refused ? 1 : 0;
    state.counters["ref_ms"] = 1000;
    state.counters["ref_MB"] = 300;
}

fs::path TempPath(const std::string& name)
{
    return fs::temp_directory_path() / ("tavro-bench-" + std::to_string(::getpid()) + "-" + name);
}

using Maker = std::string (*)();

std::string Nested(const char* head, int levels, const char* tail)
{
    return head + std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']') + tail;
}

// A page message; "error_kchars" is the length of the refusal's reason, which the window logs.
void BM_HostilePageMessage(benchmark::State& state, Maker make)
{
    const std::string text = make();
    std::size_t errorChars = 0;
    Measure(state, text.size(), [&] {
        const PageMessageResult result = ParsePageMessage(text);
        errorChars = result.error.length();
        return !result.message.has_value();
    });
    state.counters["error_kchars"] = static_cast<double>(errorChars) / 1e3;
}

// A storm of page messages as the window's thread takes it, without the web view: the view hands
// over `burst` messages in one turn of the window's events (as many as WebKit received meanwhile,
// hundreds in the road driver), each text converted out of the page's UTF-16 before the queue
// sees it, unless it is longer than the queue's room; then the queue's turn. "turn_ms" is the
// longest such turn, "taken_MB" the most text converted in one, "parsed" the messages parsed.
// With "room" 0 every text is converted, as the window did before the room.
void BM_HostilePageStorm(benchmark::State& state, const char* kind, bool room)
{
    constexpr int kMessages = 5000;
    constexpr int kBurst = 600;
    const std::string big(65000, 'x');
    const auto text = [&](int i) -> std::string {
        if (std::string(kind) == "log")
            return R"({"type":"log","message":")" + big.substr(0, 60000) + R"("})";
        if (std::string(kind) == "each")
            return R"({"type":"event","payload":{"eventType":"evt_other","n":)" + std::to_string(i) + R"(,"data":")" +
                   big + R"("}})";
        return R"({"type":"event","payload":{"eventType":"evt_other","data":")" + big + R"("}})";
    };
    std::vector<std::u16string> page;
    for (int i = 0; i < kMessages; ++i)
    {
        const std::string t = text(i);
        page.emplace_back(t.begin(), t.end());
    }
    double longest = 0;
    std::size_t parsed = 0;
    std::size_t taken = 0;
    for (auto _ : state)
    {
        PageMessageQueue queue;
        for (int start = 0; start < kMessages; start += kBurst)
        {
            const auto begin = std::chrono::steady_clock::now();
            for (int i = start; i < std::min(kMessages, start + kBurst); ++i)
            {
                if (room && page[i].size() > queue.Room())
                {
                    queue.NoRoom();
                    continue;
                }
                // The conversion the view makes, a character at a time.
                std::string utf8;
                utf8.reserve(page[i].size());
                for (const char16_t c : page[i])
                {
                    if (c < 0x80)
                        utf8 += static_cast<char>(c);
                    else if (c < 0x800)
                        utf8 += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
                    else
                        utf8 += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                                 static_cast<char>(0x80 | (c & 0x3F))};
                }
                queue.Offer(utf8);
            }
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            queue.TakeTurn([](const PageMessage& m) { benchmark::DoNotOptimize(m.kind); },
                           [](PageMessageRefusal, const wxString&, std::string_view) {},
                           [&end] { return std::chrono::steady_clock::now() < end; });
            longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        }
        parsed = queue.Parsed();
        taken = queue.MostTakenBetweenTurns();
    }
    state.counters["turn_ms"] = longest;
    state.counters["taken_MB"] = static_cast<double>(taken) / 1e6;
    state.counters["parsed"] = static_cast<double>(parsed);
}

// A download of a dropped web address as the window runs it: the transfer on its worker from a
// server on this machine, until its final state reaches the calling thread. "refused" 1 when it
// did not complete, "started" 0 when the address was refused before any transfer, "error_chars"
// the length of the reason a failed transfer gives.
void BM_HostileDownload(benchmark::State& state, const char* path, LoopbackHttpServer::Reply (*reply)())
{
    LoopbackHttpServer server;
    server.Serve("/x", reply());
    const std::string address = std::string(path).find("://") == std::string::npos
                                    ? server.Url(path)
                                    : std::string(path).replace(std::string(path).find("PORT"), 4,
                                                                std::to_string(server.Port()));
    bool refused = false;
    bool started = false;
    std::size_t errorChars = 0;
    // The hostile part: the address itself, or the reply's first header.
    const std::size_t input = std::string(path).find("://") != std::string::npos ? address.size()
                              : reply().headers.empty()                        ? 0
                                                                               : reply().headers[0].second.size();
    Measure(state, input, [&] {
        bool done = false;
        Platform::WebDownload download([&](Platform::WebDownload::State outcome, Platform::WebDownload::Response&,
                                           const wxString& error) {
            if (outcome == Platform::WebDownload::State::Active)
                return;
            done = true;
            refused = outcome != Platform::WebDownload::State::Completed;
            errorChars = error.length();
        });
        started = download.Start(wxString::FromUTF8(address));
        if (!started)
            return true;
        while (!done)
        {
            wxTheApp->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return refused;
    });
    state.counters["error_chars"] = static_cast<double>(errorChars);
    state.counters["started"] = started ? 1 : 0;
}

LoopbackHttpServer::Reply LongContentType()
{
    return LoopbackHttpServer::Content("image/png; " + std::string(300'000, 'a'), "not read");
}

LoopbackHttpServer::Reply SmallPng()
{
    return LoopbackHttpServer::Content("image/png", hostile::ZeroPng(64, 64, 8, 6));
}

// A picture read as an image file, under the name given.
void BM_HostileImageFile(benchmark::State& state, Maker make, const char* name)
{
    const std::string bytes = make();
    const fs::path path = TempPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    const wxString file = wxString::FromUTF8(path.string());
    Measure(state, bytes.size(), [&] { return !ImageReader::ReadFile(file).IsOk(); });
    fs::remove(path);
}

// A picture in memory, as a paste or a download hands it over.
void BM_HostileImageBytes(benchmark::State& state, Maker make)
{
    const std::string text = make();
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    Measure(state, bytes.size(), [&] { return !ImageReader::ReadBytes(bytes).IsOk(); });
}

void BM_HostileProjectPanels(benchmark::State& state, int panels)
{
    const std::string file = hostile::ManyPanels(panels, hostile::ZeroPng(16384, 16384, 8, 6));  // 1 GiB a panel
    const fs::path path = TempPath("panels.vorn");
    std::ofstream(path, std::ios::binary) << file;
    const wxString name = wxString::FromUTF8(path.string());
    Measure(state, file.size(), [&] {
        Project project;
        return !voProjectLoader::LoadProject(name, project);
    });
    fs::remove(path);
}

// A settings file with one value of 10 MB: the start that mends it (the file written afresh
// before each), and the starts after it.
void BM_HostileSettingsValue(benchmark::State& state, bool mended)
{
    const std::string text = "[Settings]\nDistUnit=ft\nBig=" + std::string(10'000'000, 'x') + "\nReverseMouseZoom=1\n";
    const fs::path dir = TempPath("settings");
    fs::create_directories(dir);
    const fs::path path = dir / "Tavro.conf";
    const wxString name = wxString::FromUTF8(path.string());
    auto start = [&] {
        std::unique_ptr<wxConfigBase> store(AppSettingsStore::OpenSettingsFile(name, "Tavro", "Quelmar"));
        AppSettings settings;
        settings.LoadSettings(store.get());
        return false;
    };
    std::ofstream(path, std::ios::binary) << text;
    if (mended)
        start();
    double peakMb = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        if (!mended)
        {
            fs::remove_all(dir);
            fs::create_directories(dir);
            std::ofstream(path, std::ios::binary) << text;
        }
        ResetPeak();
        const long before = StatusKb("VmRSS");
        state.ResumeTiming();
        start();
        state.PauseTiming();
        peakMb = std::max(peakMb, static_cast<double>(StatusKb("VmHWM") - before) / 1024.0);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peakMb;
    state.counters["input_kB"] = static_cast<double>(text.size()) / 1e3;
    state.counters["ref_ms"] = 1000;
    state.counters["ref_MB"] = 300;
    fs::remove_all(dir);
}

// A settings file that is too large to be one: a sparse file of 100 GiB that holds no blocks on
// the disk, or a million group headers. Each start reads it, written afresh before each start;
// "threw" is 1 when the start ended on an exception.
void BM_HostileSettingsFile(benchmark::State& state, bool sparse)
{
    const fs::path dir = TempPath("settings-file");
    const fs::path path = dir / "Tavro.conf";
    const wxString name = wxString::FromUTF8(path.string());
    std::string groups;
    if (!sparse)
        for (int i = 0; i < 1'000'000; ++i)
            groups += "[g" + std::to_string(i) + "]\n";
    double peakMb = 0.0;
    bool threw = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (sparse)
        {
            std::ofstream(path, std::ios::binary) << "[Settings]\nDistUnit=ft\n";
            fs::resize_file(path, std::uint64_t(100) << 30);
        }
        else
            std::ofstream(path, std::ios::binary) << groups;
        ResetPeak();
        const long before = StatusKb("VmRSS");
        state.ResumeTiming();
        try
        {
            std::unique_ptr<wxConfigBase> store(AppSettingsStore::OpenSettingsFile(name, "Tavro", "Quelmar"));
            AppSettings settings;
            settings.LoadSettings(store.get());
        }
        catch (...)
        {
            threw = true;
        }
        state.PauseTiming();
        peakMb = std::max(peakMb, static_cast<double>(StatusKb("VmHWM") - before) / 1024.0);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peakMb;
    state.counters["threw"] = threw ? 1 : 0;
    state.counters["ref_ms"] = 1000;
    state.counters["ref_MB"] = 300;
    fs::remove_all(dir);
}
}  // namespace

BENCHMARK_CAPTURE(BM_HostilePageMessage, event_nested_75000, [] {
    return Nested(R"({"type":"event","payload":{"eventType":"evt_keyDown","deep":)", 75000, "}}");
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostilePageMessage, log_nested_105000, [] {
    return Nested(R"({"type":"log","message":)", 105000, "}");
})->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_HostilePageMessage, malformed_value_1MB, [] {
    return R"({"type":"event","payload":{"eventType":"evt_chartSettingsBtn","objectType":")" +
           std::string(1'000'000, 'x') + R"("}})";
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostilePageMessage, malformed_value_10MB, [] {
    return R"({"type":"event","payload":{"eventType":"evt_chartSettingsBtn","objectType":")" +
           std::string(10'000'000, 'x') + R"("}})";
})->Unit(benchmark::kMillisecond);

// Elements of a page's chart event far longer than any element id, alone and in 2000 messages (one
// of them here); a table download of 60 MB that no export asked for, which a real page never sends
// at such a size; a message of 70 MB.
std::string ChartPress(std::size_t elementBytes)
{
    return R"({"type":"event","payload":{"eventType":"evt_chartSettingsBtn","objectType":"chart","element":")" +
           std::string(elementBytes, 'x') + R"(","screenX":1,"screenY":1}})";
}
BENCHMARK_CAPTURE(BM_HostilePageMessage, element_10MB, [] { return ChartPress(10'000'000); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostilePageMessage, element_300kB, [] { return ChartPress(300'000); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostilePageMessage, table_download_60MB, [] {
    return R"({"type":"event","payload":{"eventType":"evt_tableDataDownload","objectType":"table","element":"table1",)"
           R"("mimeType":"text/csv","filename":"x.csv","fileContents":")" +
           std::string(60'000'000, 'x') + R"("}})";
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostilePageMessage, message_70MB, [] {
    return R"({"type":"event","payload":{"eventType":"evt_keyDown","key":")" + std::string(70'000'000, 'x') +
           R"(","ctrl":false,"shift":false,"alt":false,"meta":false}})";
})->Unit(benchmark::kMillisecond);

// A reply whose Content-Type header is 300 kB (libcurl's buffers refuse it), an address whose
// password holds an unencoded "#", and for comparison a small picture.
// The storms of page messages that held the window (the road driver's cases 11 and 12, 5000 each
// here), with the room and without it (as before).
BENCHMARK_CAPTURE(BM_HostilePageStorm, events_64KiB_the_same, "same", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostilePageStorm, events_64KiB_the_same_without_room, "same", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostilePageStorm, events_64KiB_each_its_own, "each", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostilePageStorm, events_64KiB_each_its_own_without_room, "each", false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostilePageStorm, log_lines_60000_chars, "log", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostilePageStorm, log_lines_60000_chars_without_room, "log", false)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_HostileDownload, content_type_300kB, "/x", LongContentType)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileDownload, password_with_hash, "http://user:p#w@127.0.0.1:PORT/x", SmallPng)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileDownload, legal_png_64_square, "/x", SmallPng)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_HostileImageFile, png_20000_square, [] { return hostile::GreyPngBomb(20000, 20000); },
                  "bomb.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageFile, tiff_20000_square_1MB,
                  [] { return hostile::TiffBomb(20000, 20000) + std::string(1'000'000, '\0'); }, "bomb.tif")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageFile, hdr_32767_square_named_webp, [] { return hostile::HdrBomb(32767, 32767); },
                  "bomb.webp")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageFile, gif_65535_square, [] { return hostile::GifBomb(65535, 65535); }, "bomb.gif")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageFile, bmp_rle8_30000_square, [] { return hostile::RleBmp(30000, 30000, 8); },
                  "bomb.bmp")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageFile, webp_16383_square, [] { return hostile::WebpLosslessBomb(16383, 16383); },
                  "bomb.webp")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageFile, pgm_30000_square_named_png, [] { return hostile::PgmBomb(30000, 30000); },
                  "bomb.png")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_HostileImageBytes, bmp_rle8_30000_square, [] { return hostile::RleBmp(30000, 30000, 8); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageBytes, tiff_20000_square_1MB,
                  [] { return hostile::TiffBomb(20000, 20000) + std::string(1'000'000, '\0'); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageBytes, hdr_body_17MB, [] {
    return hostile::HdrBomb(32767, 32767) + std::string(17'000'000, '\x02');
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageBytes, png_20000_square, [] { return hostile::GreyPngBomb(20000, 20000); })
    ->Unit(benchmark::kMillisecond);

// TIFF strip bombs of 20000 x 20000 whose size entries are of each type the decoder takes, in the
// classic form and as BigTIFF: a LONG8 in a classic TIFF holds its value at an offset.
std::string TiffTag(std::uint16_t type, bool big)
{
    return hostile::TiffStripBomb(20000, 20000, {type, big, false});
}
BENCHMARK_CAPTURE(BM_HostileImageFile, tiff_tags_long8_classic_20000_square, [] { return TiffTag(16, false); },
                  "bomb.tif")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageFile, tiff_tags_short_classic_20000_square, [] { return TiffTag(3, false); },
                  "bomb.tif")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageFile, tiff_tags_long_classic_20000_square, [] { return TiffTag(4, false); },
                  "bomb.tif")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageFile, tiff_tags_long8_bigtiff_20000_square, [] { return TiffTag(16, true); },
                  "bomb.tif")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageFile, tiff_tags_long_bigtiff_20000_square, [] { return TiffTag(4, true); },
                  "bomb.tif")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageBytes, tiff_tags_long8_classic_20000_square, [] { return TiffTag(16, false); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageBytes, tiff_tags_long8_bigtiff_20000_square, [] { return TiffTag(16, true); })
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_HostileImageFile, png_1x1_250_ztxt_of_8MB, [] { return hostile::TextChunkPng(250, 8'000'000); },
                  "text.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageBytes, png_1x1_250_itxt_of_8MB,
                  [] { return hostile::TextChunkPng(250, 8'000'000, "iTXt"); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageFile, jpeg_progressive_16384_square_1000_scans,
                  [] { return hostile::ManyScanJpeg(16384, 16384, 1000); }, "scans.jpg")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageBytes, jpeg_progressive_2048_square_100000_scans,
                  [] { return hostile::ManyScanJpeg(2048, 2048, 100000); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// libtiff's own refusal of a JPEG strip of 120 scans (its words name an environment variable).
BENCHMARK_CAPTURE(BM_HostileImageFile, tiff_64_square_jpeg_of_120_scans,
                  [] { return hostile::JpegInTiff(64, 64, hostile::ManyScanJpeg(64, 64, 120)); }, "scans.tif")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageBytes, tiff_64_square_jpeg_of_120_scans,
                  [] { return hostile::JpegInTiff(64, 64, hostile::ManyScanJpeg(64, 64, 120)); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageBytes, jpeg_baseline_3_scans_12000_square,
                  [] { return hostile::BaselineJpeg(12000, 12000, 3); })
    ->Unit(benchmark::kMillisecond);

// Tag data, decoding work and damaged pictures: a TIFF of 1 x 1 pixels whose first directory
// declares 900 MB and 4 GiB of private tags, all pointing at one blob; small legal JPEGs whose
// scans each go over every block of 13600 x 13600 pixels (arithmetic and Huffman coded, and
// inside a TIFF); headers of huge pictures without their data; BMPs holding a JPEG or a PNG; a
// PNG of 64 x 64 pixels whose image data inflates to 920 MiB.
std::string SmallJpeg()
{
    return hostile::BaselineJpeg(64, 64);
}
BENCHMARK_CAPTURE(BM_HostileImageFile, tiff_1x1_1000_tags_of_900kB, [] { return hostile::TiffManyTags(1000, 900'000); },
                  "tags.tif")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageBytes, tiff_1x1_1000_tags_of_900kB, [] { return hostile::TiffManyTags(1000, 900'000); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageBytes, tiff_1x1_4000_tags_of_1MiB, [] { return hostile::TiffManyTags(4000, 1 << 20); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageFile, jpeg_arithmetic_13600_square_200_scans,
                  [] { return hostile::ArithmeticScanJpeg(13600, 13600, 200); }, "scans.jpg")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageBytes, jpeg_huffman_13600_square_200_scans,
                  [] { return hostile::ManyScanJpeg(13600, 13600, 200); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageFile, tiff_jpeg_13600_square_99_scans,
                  [] { return hostile::JpegInTiff(13600, 13600, hostile::ManyScanJpeg(13600, 13600, 99)); }, "scans.tif")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageFile, jpeg_16384_square_without_data, [] { return hostile::JpegWithoutData(16384, 16384); },
                  "empty.jpg")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageBytes, jpeg_cmyk_16384_square_without_data,
                  [] { return hostile::JpegWithoutData(16384, 16384, 4); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageFile, bmp_16bit_16383_square_without_data,
                  [] { return hostile::Bmp(16383, 16383, 16, 0, std::vector<std::uint32_t>(16), ""); }, "empty.bmp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageBytes, bmp_64_square_holding_a_jpeg, [] { return hostile::Bmp(64, 64, 0, 4, {}, SmallJpeg()); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageBytes, bmp_64_square_holding_a_png,
                  [] { return hostile::Bmp(64, 64, 0, 5, {}, hostile::ZeroPng(64, 64, 8, 2)); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileImageFile, png_64_square_stream_of_920MiB,
                  [] { return hostile::PngWithLongStream(64, 64, std::uint64_t(920) << 20); }, "stream.png")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A picture read as an image file while the stop is set once it has read for stopAfterMs: the
// time is the whole read, "after_stop_ms" how long it went on after the stop, "refused" 0 when
// it returned its picture as read all the same.
void BM_HostileImageStopped(benchmark::State& state, Maker make, const char* name, int stopAfterMs)
{
    const std::string bytes = make();
    const fs::path path = TempPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    const wxString file = wxString::FromUTF8(path.string());
    double afterStopMs = 0.0;
    Measure(state, bytes.size(), [&] {
        std::atomic<bool> stop{false};
        std::chrono::steady_clock::time_point stopped{};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
            stopped = std::chrono::steady_clock::now();
            stop = true;
        });
        ImageReader::Result read;
        {
            ImageReader::StopScope scope(stop);
            read = ImageReader::ReadFile(file);
        }
        const auto end = std::chrono::steady_clock::now();
        stopper.join();
        afterStopMs = stopped < end ? std::chrono::duration<double, std::milli>(end - stopped).count() : 0.0;
        return !read.IsOk();
    });
    state.counters["after_stop_ms"] = afterStopMs;
    fs::remove(path);
}

// The bounds inside the decoders, given the bytes that a second reading beside them took
// otherwise: a zero-length comment before the second scan of the JPEGs above of 13600 x 13600
// in 200 scans (arithmetic and Huffman coded) and of that TIFF's strip; that TIFF without its
// PhotometricInterpretation, and both stopped 0.5 s in; a 16 x 16 TIFF in one tile of
// 16384 x 16384; lossless WebPs of 1 x 1 pixel whose headers declare 65536 and 16384 Huffman
// groups.
std::string EmptyCommentJpeg(std::string jpeg)
{
    return hostile::BeforeScan(std::move(jpeg), 2, std::string("\xFF\xFE\x00\x00", 4));
}
BENCHMARK_CAPTURE(BM_HostileImageFile, jpeg_arithmetic_13600_square_200_scans_empty_comment,
                  [] { return EmptyCommentJpeg(hostile::ArithmeticScanJpeg(13600, 13600, 200)); }, "scans.jpg")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageBytes, jpeg_huffman_13600_square_200_scans_empty_comment,
                  [] { return EmptyCommentJpeg(hostile::ManyScanJpeg(13600, 13600, 200)); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageFile, tiff_jpeg_13600_square_99_scans_empty_comment,
                  [] {
                      return hostile::JpegInTiff(13600, 13600, EmptyCommentJpeg(hostile::ManyScanJpeg(13600, 13600, 99)));
                  },
                  "scans.tif")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageStopped, tiff_jpeg_13600_square_99_scans_empty_comment_stopped,
                  [] {
                      return hostile::JpegInTiff(13600, 13600, EmptyCommentJpeg(hostile::ManyScanJpeg(13600, 13600, 99)));
                  },
                  "scans.tif", 500)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageFile, tiff_jpeg_13600_square_99_scans_without_photometric,
                  [] { return hostile::JpegInTiff(13600, 13600, hostile::ManyScanJpeg(13600, 13600, 99), false); },
                  "scans.tif")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageStopped, tiff_jpeg_13600_square_99_scans_without_photometric_stopped,
                  [] { return hostile::JpegInTiff(13600, 13600, hostile::ManyScanJpeg(13600, 13600, 99), false); },
                  "scans.tif", 500)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageFile, tiff_16_square_in_a_16384_square_tile,
                  [] { return hostile::TiffInTiles(16, 16, 16384); }, "tile.tif")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageBytes, webp_lossless_1x1_header_of_778kB, [] { return hostile::WebpLosslessManyGroups(65536); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageBytes, webp_lossless_1x1_header_of_195kB, [] { return hostile::WebpLosslessManyGroups(16384); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Pictures inside every limit, for the memory of reading them: "refused" 0, "peak_MB" against the
// picture as BGRA (1,024 MB at 16384 x 16384, 977 MB at 16000 x 16000).
BENCHMARK_CAPTURE(BM_HostileImageFile, legal_png_rgba_16000_square, [] { return hostile::ZeroPng(16000, 16000, 8, 6); },
                  "legal.png")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageFile, legal_bmp_rle_16384_square, [] { return hostile::RleBmp(16384, 16384, 8); },
                  "legal.bmp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageFile, legal_png_grey_16384_square, [] { return hostile::ZeroPng(16384, 16384, 8, 0); },
                  "legal.png")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileImageBytes, legal_jpeg_grey_16384_square, [] { return hostile::BaselineJpeg(16384, 16384); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_CAPTURE(BM_HostileProjectPanels, panels_16_at_the_image_budget, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileProjectPanels, panels_17_at_the_image_budget, 17)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_HostileSettingsValue, value_10MB_start_that_mends, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileSettingsValue, value_10MB_later_starts, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileSettingsFile, sparse_100GiB, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileSettingsFile, group_headers_1M, false)->Unit(benchmark::kMillisecond)->Iterations(1);
