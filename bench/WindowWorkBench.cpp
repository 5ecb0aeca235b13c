// The window's last heavy works at real size: what Copy Image cost the window's thread when it ran
// there (the drawing, the conversion and the toolkit's PNG), what is left there now (the
// clipboard's copy of the bytes), and how soon a stop is heard inside the object drawing's fade,
// the semivariogram's packing, the TIF export and the project opening's copy of the panel.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/dataobj.h>
#include <wx/image.h>

#include "BenchPanels.h"
#include "ContourAnalyser.h"
#include "Corvane.h"
#include "ImageUtils.h"
#include "Images/PagePng.h"
#include "Images/TiffWriter.h"
#include "Images/WebPWriter.h"
#include "ObjDrawOptions.h"
#include "TransitionAnalyser.h"
#include "OpenCv2WxUtils.h"
#include "PanelPicture.h"

namespace
{
using Clock = std::chrono::steady_clock;

// The looks of one run of a work at its stop: the longest stretch between two of them, counted
// from the run's start, and the time from the start to the last look.
struct StopLooks
{
    Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    double longest = 0;
    void Look()
    {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double>(now - last).count());
        last = now;
    }
    double Work() const { return std::chrono::duration<double>(last - start).count(); }
};

// The speckled 5000 x 4000 panel with its objects (11 million), one class unused: made once.
const Corvane& SpeckledWithObjects()
{
    static const Corvane engine = [] {
        Corvane made = MakeSpeckledPanel(5000, 4000);
        made.classes[1]->Use = false;
        made.Analyse(false);
        made.CalcContourData(nullptr);
        return made;
    }();
    return engine;
}

ObjDrawOptions Polygons()
{
    ObjDrawOptions options;
    options.flags = ObjDrawOptions::DrawPolygons | ObjDrawOptions::DrawCentroids;
    return options;
}

// Runs the work on a thread of its own, sets its stop once `after` seconds have passed, and gives
// the seconds from then to the work's end.
double StopDelay(const std::function<void(const std::function<bool()>& stop)>& work, double after)
{
    std::atomic<bool> stop{false};
    Clock::time_point ended;
    std::thread thread([&] {
        work([&stop] { return stop.load(); });
        ended = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    const Clock::time_point set = Clock::now();
    stop = true;
    thread.join();
    return std::max(0.0, std::chrono::duration<double>(ended - set).count());
}

void Report(benchmark::State& state, double longest, double sum, int runs)
{
    state.counters["delay_mean_s"] = runs > 0 ? sum / runs : 0.0;
    state.counters["delay_max_s"] = longest;
}
}  // namespace

// Copy Image of the objects picture as it ran on the window's thread before: the picture drawn,
// converted to the toolkit's image and encoded by the toolkit's PNG writer.
static void BM_CopyImageOnTheWindowBefore(benchmark::State& state)
{
    const Corvane& engine = SpeckledWithObjects();
    wxImage::AddHandler(new wxPNGHandler);
    for (auto _ : state)
    {
        const cv::Mat picture = engine.MakeAnnotatedContourImage(*engine.classes[0], Polygons(), 128);
        wxImageDataObject data(OpenCv2WxUtils::MatToWxImage(picture));
        benchmark::DoNotOptimize(data.GetSize());
    }
}
BENCHMARK(BM_CopyImageOnTheWindowBefore)->Unit(benchmark::kMillisecond)->Iterations(1);

// What is left on the window's thread now: the clipboard's data object takes the PNG bytes that
// the worker made.
static void BM_CopyImageOnTheWindowNow(benchmark::State& state)
{
    const Corvane& engine = SpeckledWithObjects();
    const std::vector<unsigned char> png =
        PagePng::Encode(engine.MakeAnnotatedContourImage(*engine.classes[0], Polygons(), 128));
    for (auto _ : state)
    {
        wxImageDataObject data;
        data.SetData(png.size(), png.data());
        benchmark::DoNotOptimize(data.GetSize());
    }
    state.counters["png_MB"] = double(png.size()) / 1e6;
}
BENCHMARK(BM_CopyImageOnTheWindowNow)->Unit(benchmark::kMillisecond);

// How long the work goes on once its stop is set, the stop set a moment after it starts (the
// fade, or the packing, is under way then): 0 the objects picture (stop at 0.1 s, in the fade),
// 1 the semivariogram (stop at 0.2 s, in its packing), 2 the same as the lag loop alone heard it
// before, 3 the TIF export's encoding (stop at 0.3 s), 4 the objects picture as it was before,
// the fade asking nothing and the drawing alone hearing the stop, 5 the PNG export's encoding
// (stop at 0.1 s), 6 the WebP export's (stop at 0.3 s to
// 2.7 s, across its steps), 7 the transition filter's mask, all eight directions (stop at 0.05 s). Five runs each.
static void BM_StopDelay(benchmark::State& state)
{
    const Corvane& engine = SpeckledWithObjects();
    const int which = static_cast<int>(state.range(0));
    std::vector<cv::Vec4b> colours;
    BenchClasses(&colours);
    double longest = 0, sum = 0;
    int runs = 0;
    for (auto _ : state)
        for (int run = 0; run < 5; ++run)
        {
            double delay = 0;
            if (which == 0)
                delay = StopDelay(
                    [&](const std::function<bool()>& stop) {
                        benchmark::DoNotOptimize(
                            engine.MakeAnnotatedContourImage(*engine.classes[0], Polygons(), 128, stop).data);
                    },
                    0.1);
            else if (which == 1 || which == 2)
                delay = StopDelay(
                    [&](const std::function<bool()>& stop) {
                        std::vector<VariogramResult> results;
                        ImageUtils::ComputeSemivariogram(engine.image, colours, {0, 1}, results, {},
                                                         [&](std::int64_t done, std::int64_t) {
                                                             return (which == 2 && done == 0) || !stop();
                                                         });
                    },
                    0.2);
            else if (which == 4)
                delay = StopDelay(
                    [&](const std::function<bool()>& stop) {
                        cv::Mat picture = engine.GetFilteredClassImage(Corvane::NotUsed, 128);
                        ContourAnalyser::DrawAnnotatedContourImage(picture, engine.contours[0], Polygons(), -1, stop);
                    },
                    0.1);
            else if (which == 7)
                delay = StopDelay(
                    [&](const std::function<bool()>& stop) {
                        const FilterConditions conditions(engine.classes[2], engine.classes[0], 0xFF);
                        benchmark::DoNotOptimize(TransitionAnalyser::ApplyFilter(engine, conditions, stop).data);
                    },
                    0.05);
            else if (which == 5)
                delay = StopDelay(
                    [&](const std::function<bool()>& stop) {
                        benchmark::DoNotOptimize(PagePng::EncodeReporting(engine.image, [&](int) { return !stop(); }));
                    },
                    0.1);
            else if (which == 6)
                delay = StopDelay(
                    [&](const std::function<bool()>& stop) {
                        std::vector<unsigned char> bytes;
                        WebPWriter::Encode(engine.image, bytes, [&](int) { return !stop(); });
                    },
                    0.3 + 0.6 * run);
            else
                delay = StopDelay(
                    [&](const std::function<bool()>& stop) {
                        std::vector<unsigned char> bytes;
                        TiffWriter::Encode(engine.image, bytes, [&](int) { return !stop(); });
                    },
                    0.3);
            longest = std::max(longest, delay);
            sum += delay;
            ++runs;
        }
    Report(state, longest, sum, runs);
}
BENCHMARK(BM_StopDelay)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(1);

// The semivariogram of the speckled panel, every report heard: the longest stretch in which its
// stop goes unheard, from its start through its reports (the packing's and the lag loop's) to its
// end, over five runs, and the whole work's time.
static void BM_SemivariogramStopGaps(benchmark::State& state)
{
    const Corvane& engine = SpeckledWithObjects();
    std::vector<cv::Vec4b> colours;
    BenchClasses(&colours);
    double longest = 0, work = 0;
    for (auto _ : state)
        for (int run = 0; run < 5; ++run)
        {
            StopLooks looks;
            std::vector<VariogramResult> results;
            ImageUtils::ComputeSemivariogram(engine.image, colours, {0, 1}, results, {},
                                             [&](std::int64_t, std::int64_t) {
                                                 looks.Look();
                                                 return true;
                                             });
            looks.Look();
            longest = std::max(longest, looks.longest);
            work = std::max(work, looks.Work());
        }
    state.counters["gap_max_s"] = longest;
    state.counters["work_max_s"] = work;
}
BENCHMARK(BM_SemivariogramStopGaps)->Unit(benchmark::kMillisecond)->Iterations(1);

// The transition filter's mask step, all eight directions, on the speckled panel.
static void BM_TransitionFilterMask(benchmark::State& state)
{
    const Corvane& engine = SpeckledWithObjects();
    const FilterConditions conditions(engine.classes[2], engine.classes[0], 0xFF);
    for (auto _ : state)
        benchmark::DoNotOptimize(TransitionAnalyser::ApplyFilter(engine, conditions).data);
}
BENCHMARK(BM_TransitionFilterMask)->Unit(benchmark::kMillisecond);

// The project opening's copy of the panel shown first, at 16384 x 16384 (0) and 1048576 x 256
// (1), a gigabyte each: the longest stretch in which its stop goes unheard (from the start
// through every band to the end) over five runs, the copy's time, and the one parallel copy of
// the whole panel it was before, which heard nothing until its end.
static void BM_PanelCopyStopGaps(benchmark::State& state)
{
    const cv::Size size = state.range(0) == 0 ? cv::Size(16384, 16384) : cv::Size(1048576, 256);
    Corvane engine;
    engine.image = cv::Mat(size, CV_8UC4, cv::Scalar(40, 160, 220, 255));
    engine.image.rowRange(size.height / 3, size.height / 2).setTo(cv::Scalar(200, 90, 30, 255));
    engine.classes.push_back(std::make_shared<Class>(Class{true, "#DCA028", "Sand", true}));
    engine.classes.push_back(std::make_shared<Class>(Class{true, "#1E5AC8", "Shale", true}));
    double longest = 0, work = 0, before = 0;
    for (auto _ : state)
        for (int run = 0; run < 5; ++run)
        {
            {
                StopLooks looks;
                const PanelPictureJob job = MakePanelPictureJob(engine, Corvane::NotUsed, 128, 0, nullptr, [&] {
                    looks.Look();
                    return false;
                });
                looks.Look();
                benchmark::DoNotOptimize(job.pixels.data);
                longest = std::max(longest, looks.longest);
                work = std::max(work, looks.Work());
            }
            const Clock::time_point wholeStart = Clock::now();
            cv::Mat whole(engine.image.size(), engine.image.type());
            cv::parallel_for_(cv::Range(0, engine.image.rows), [&](const cv::Range& rows) {
                engine.image.rowRange(rows.start, rows.end).copyTo(whole.rowRange(rows.start, rows.end));
            });
            before = std::max(before, std::chrono::duration<double>(Clock::now() - wholeStart).count());
            benchmark::DoNotOptimize(whole.data);
        }
    state.counters["gap_max_s"] = longest;
    state.counters["work_max_s"] = work;
    state.counters["whole_copy_max_s"] = before;
}
BENCHMARK(BM_PanelCopyStopGaps)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(1);
