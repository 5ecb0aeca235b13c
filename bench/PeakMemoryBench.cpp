// Peak resident memory of a full analysis of a panel read from an image file, against a target of
// 10 bytes per pixel of a layered panel and 50 of a speckled one (its millions of objects).
//
// BM_PeakMemoryFullAnalysis writes a panel of 8 classes (layered or speckled, BenchPanels.h) as an
// RGB PNG once, then runs each measurement in a fresh process of this program (started again
// with kRoadVariable set, so no heap, page or thread pool of the benchmark process is inherited):
// the file is decoded by the image reader as the image import does, into the BGRA panel image,
// which the engine takes over (SetImage of an rvalue), the
// panel analysis runs, then the statistics and profiles the pages show and the optional analyses
// (semivariogram on 2 threads, transitions in every direction, objects with their statistics).
// The colour identification between the decoding and the engine is left out: it is a window, and
// its class image replaces the source.
// Counters: "bytes_per_px" the process's peak resident memory over the road (VmHWM, reset before
// decoding) less its resident memory before decoding, per pixel of the panel; "ref" the target,
// 10 or 50; "ratio" bytes_per_px over it. The "*_bpp" counters are the same peak after each step
// and "held_bpp" what is still resident at the end (the engine's image and results).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <wx/image.h>
#include <wx/log.h>

#include "AppSettings.h"
#include "BenchPanels.h"
#include "Images/ImageReader.h"
#include "OpenCv2WxUtils.h"
#include "SettingsProvider.h"
#include "ProcessMemory.h"

extern char** environ;

namespace
{
// Set in the measuring process: "<png path>;<file descriptor for the figures>".
constexpr const char* kRoadVariable = "TAVRO_PEAK_MEMORY_ROAD";
constexpr const char* kRoadBenchmark = "PeakMemoryRoad";
constexpr double kTargetBytesPerPixel = 10.0;
constexpr double kSpeckledTargetBytesPerPixel = 50.0;

// The steps of the road, in order; each figure is the peak after that step.
const char* const kSteps[] = {"read_bpp", "analyse_bpp", "variogram_bpp", "transitions_bpp", "objects_bpp"};
constexpr int kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);

// The measured road, in the fresh process: writes "pixels baseline peak1 .. peakN held" in kB,
// or "error <text>", to the descriptor.
void RunRoad(const std::string& path, int fd)
{
    const auto answer = [fd](const std::string& text) {
        const ssize_t written = write(fd, text.data(), text.size());
        (void)written;
        close(fd);
    };
    GetAppSettings().numThreads = 2;
    wxImage::AddHandler(new wxPNGHandler);
    if (!ResetPeak())
        return answer("error cannot reset the peak resident memory (/proc/self/clear_refs)");
    const long baseline = StatusKb("VmRSS");
    std::vector<long> peaks;
    const auto step = [&peaks] { peaks.push_back(StatusKb("VmHWM")); };

    Corvane engine;
    {
        // As the import: the image reader decodes the file into a BGRA picture, which goes to the
        // engine, which owns the panel image from then on.
        cv::Mat bgra;
        {
            ImageReader::Result decoded = ImageReader::ReadFile(wxString::FromUTF8(path));
            if (!decoded.IsOk())
                return answer("error cannot decode " + path);
            bgra = std::move(decoded.image);
        }
        engine.SetImage(std::move(bgra), 0.01, 1.0);
    }
    for (const std::shared_ptr<Class>& cls : BenchClasses())
        engine.classes.push_back(cls);
    step();

    if (!engine.Analyse(true))
        return answer("error the panel analysis failed");
    benchmark::DoNotOptimize(engine.GetClassTotals());
    for (const bool rows : {false, true})
    {
        benchmark::DoNotOptimize(engine.GetClassProfiles(rows));
        benchmark::DoNotOptimize(engine.GetPixelPercentages(rows));
    }
    benchmark::DoNotOptimize(engine.GetProportionHistograms(10));
    benchmark::DoNotOptimize(engine.GetDistributionStats());
    engine.lastProfile = engine.image.cols / 2;
    benchmark::DoNotOptimize(engine.GetColumnClassPercentages(engine.lastProfile));
    benchmark::DoNotOptimize(engine.GetVerticalProfileZones(engine.lastProfile, Corvane::Shown));
    step();

    if (engine.CalcSemivariogram(engine.pixelSize, {}) != 2)
        return answer("error the semivariogram failed");
    step();
    if (engine.CalcTransitionStats(Direction::All, false) != 2)
        return answer("error the transitions failed");
    step();
    if (engine.CalcContourData({}) != 2)
        return answer("error the objects failed");
    step();

    std::string text = std::to_string(static_cast<long long>(engine.image.total())) + " " + std::to_string(baseline);
    for (const long peak : peaks)
        text += " " + std::to_string(peak);
    answer(text + " " + std::to_string(StatusKb("VmRSS")));
}

// The road's benchmark exists only in the measuring process, which is started with a filter for it.
void BM_PeakMemoryRoad(benchmark::State& state)
{
    const std::string setting = std::getenv(kRoadVariable);
    const size_t split = setting.rfind(';');
    for (auto _ : state)
        RunRoad(setting.substr(0, split), std::atoi(setting.c_str() + split + 1));
    std::_Exit(0);
}

const bool kRoadRegistered = std::getenv(kRoadVariable) &&
                             benchmark::RegisterBenchmark(kRoadBenchmark, BM_PeakMemoryRoad)->Iterations(1);

// The panel files of this run of the benchmarks, in a folder of their own removed at the end.
struct PanelFiles
{
    std::string dir;
    std::map<std::tuple<int, int, int>, std::string> files;
    ~PanelFiles()
    {
        for (const auto& entry : files)
            std::remove(entry.second.c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
    }
};

// The panel file of a size and kind, written once per run of the benchmarks.
std::string PanelFile(int cols, int rows, int kind)
{
    static PanelFiles panels;
    auto& [dir, files] = panels;
    if (const auto found = files.find({cols, rows, kind}); found != files.end())
        return found->second;
    if (dir.empty())
    {
        char pattern[] = "/tmp/tavro-peak-memory-XXXXXX";
        if (!mkdtemp(pattern))
            return std::string();
        dir = pattern;
    }
    const std::string path = dir + "/panel-" + std::to_string(cols) + "x" + std::to_string(rows) +
                             (kind == kSpeckled ? "-speckled" : "") + ".png";
    const cv::Mat bgra = MakePanel(kind, cols, rows).image;
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    if (!cv::imwrite(path, bgr, {cv::IMWRITE_PNG_COMPRESSION, 1}))
        return std::string();
    files[{cols, rows, kind}] = path;
    return path;
}

// Runs the road in a fresh process of this program; the figures it wrote, or an error text.
std::string MeasureRoad(const std::string& path)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "error pipe: " + std::string(std::strerror(errno));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, kRoadVariable, std::strlen(kRoadVariable)) != 0)
            env.emplace_back(*e);
    env.push_back(std::string(kRoadVariable) + "=" + path + ";" + std::to_string(pipeFds[1]));
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = std::string("--benchmark_filter=^") + kRoadBenchmark + "/";
    char* argv[] = {exe.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // The measuring process's benchmark output is not wanted: its figures come through the pipe.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0)
    {
        close(pipeFds[0]);
        return "error spawn: " + std::string(std::strerror(spawned));
    }
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (text.empty())
        return "error the measuring process gave no figures (status " + std::to_string(status) + ")";
    return text;
}

void BM_PeakMemoryFullAnalysis(benchmark::State& state)
{
    const std::string path = PanelFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                       static_cast<int>(state.range(2)));
    if (path.empty())
    {
        state.SkipWithError("cannot write the panel file");
        return;
    }
    std::vector<double> figures;
    for (auto _ : state)
    {
        const std::string text = MeasureRoad(path);
        if (text.rfind("error", 0) == 0)
        {
            state.SkipWithError(text.c_str());
            return;
        }
        figures.clear();
        char* cursor = const_cast<char*>(text.c_str());
        for (char* end = cursor;; cursor = end)
        {
            const double value = std::strtod(cursor, &end);
            if (end == cursor)
                break;
            figures.push_back(value);
        }
    }
    if (figures.size() != static_cast<size_t>(kStepCount) + 3)
    {
        state.SkipWithError("the measuring process gave unreadable figures");
        return;
    }
    const double pixels = figures[0];
    const double baselineKb = figures[1];
    const auto perPixel = [&](double kb) { return (kb - baselineKb) * 1024.0 / pixels; };
    double peak = 0;
    for (int i = 0; i < kStepCount; ++i)
    {
        state.counters[kSteps[i]] = perPixel(figures[2 + i]);
        peak = std::max(peak, figures[2 + i]);
    }
    state.counters["held_bpp"] = perPixel(figures.back());
    state.counters["bytes_per_px"] = perPixel(peak);
    const double target = state.range(2) == kSpeckled ? kSpeckledTargetBytesPerPixel : kTargetBytesPerPixel;
    state.counters["ref"] = target;
    state.counters["ratio"] = perPixel(peak) / target;
}
}  // namespace

BENCHMARK(BM_PeakMemoryFullAnalysis)
    ->Apply([](auto* b) {
        BothPanels(b, 4000, 3000);
        b->Args({5000, 4000, kLayered});
        b->Args({5000, 4000, kSpeckled});
    })
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
