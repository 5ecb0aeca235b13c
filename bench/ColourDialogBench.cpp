// The colour dialog's edits at real sizes: what each one costs in pixel work (rotations of the
// source and the class image, a selection change on a turned panel, merge, remove, clean, undo and
// redo), on the 5000 x 4000 and 7000 x 7000 panels, layered and speckled, and what an undo step
// keeps.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <benchmark/benchmark.h>

#include "BenchPanels.h"
#include "ClassEditTarget.h"
#include "ClassImageSnapshot.h"
#include "ImageUtils.h"
#include "MarkedMeans.h"

namespace
{
using Clock = std::chrono::steady_clock;

double Ms(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Both panels at 5000 x 4000 and at 7000 x 7000, each step timed once.
void DialogPanels(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->Iterations(1);
    BothPanels(b, 5000, 4000);
    BothPanels(b, 7000, 7000);
}
}  // namespace

// Each step as the dialog ran it on the window's thread, one after the other on the same panel:
// the turn of the source and the class image (90 and 30 degrees), the class image turned again for
// a selection change, merge and remove (the undo snapshot's copy and the colour change), the
// cleaning's two copies on the window (the snapshot and the edit's own copy), an undo (the
// snapshot copied back, and turned again on a turned panel), a redo (snapshot and merge again).
static void BM_ColourDialogWindowBefore(benchmark::State& state)
{
    const Corvane engine = MakePanel(state);
    const cv::Mat& source = engine.image;
    for (auto _ : state)
    {
        cv::Mat rotated;
        state.counters["rotate90_ms"] = Ms([&] {
            ImageUtils::RotateImage(source, rotated, 90.0, cv::Size());
            ImageUtils::RotateImage(source, rotated, 90.0, cv::Size());
        });
        state.counters["rotate30_ms"] = Ms([&] {
            ImageUtils::RotateImage(source, rotated, 30.0, cv::Size());
            ImageUtils::RotateImage(source, rotated, 30.0, cv::Size());
        });
        state.counters["select_turned_ms"] = Ms([&] { ImageUtils::RotateImage(source, rotated, 30.0, cv::Size()); });
        rotated.release();

        // The edits changed the class image in place.
        std::vector<cv::Vec4b> colours;
        BenchClasses(&colours);
        cv::Mat classImage = source.clone();
        cv::Mat snapshot;
        state.counters["merge_ms"] = Ms([&] {
            snapshot = classImage.clone();
            ImageUtils::ReplaceColours(classImage, {colours[1], colours[2]}, colours[0]);
        });
        cv::Mat undone;
        state.counters["undo_ms"] = Ms([&] { undone = snapshot.clone(); });
        state.counters["undo_turned_ms"] = Ms([&] {
            undone = snapshot.clone();
            ImageUtils::RotateImage(undone, rotated, 30.0, cv::Size());
        });
        rotated.release();
        classImage = undone;
        undone.release();
        state.counters["redo_ms"] = Ms([&] {
            snapshot = classImage.clone();
            ImageUtils::ReplaceColours(classImage, {colours[1], colours[2]}, colours[0]);
        });
        classImage = source.clone();
        state.counters["remove_ms"] = Ms([&] {
            snapshot = classImage.clone();
            benchmark::DoNotOptimize(ContainsColour(classImage, cv::Vec4b(0, 0, 0, 0)));
            ImageUtils::ReplaceColours(classImage, {colours[3]}, cv::Vec4b(0, 0, 0, 0));
        });
        cv::Mat edited;
        state.counters["clean_window_ms"] = Ms([&] {
            snapshot = source.clone();
            edited = source.clone();
        });
        state.counters["snapshot_MB"] = double(snapshot.total() * snapshot.elemSize()) / 1e6;
    }
}
BENCHMARK(BM_ColourDialogWindowBefore)->Apply(DialogPanels);

// The same steps as they run now, on the runner's worker behind its progress dialog with a Cancel
// (the window's thread only takes what they made): the turn of both images with their views'
// copies, a merge and a remove (the colour change into a new image, the compact undo snapshot,
// the view's copy), the cleaning's copy and snapshot, an undo (the snapshot restored, turned on a
// turned panel) and what an undo step keeps. stop_max_s: the longest time from a stop set 0.1 s
// into a turn, a colour change or a restore to its end.
static void BM_ColourDialogWorkerNow(benchmark::State& state)
{
    const Corvane engine = MakePanel(state);
    const cv::Mat& source = engine.image;
    std::vector<cv::Vec4b> colours;
    BenchClasses(&colours);
    const auto copy = [](const cv::Mat& image) { return MarkedMeans::MakeCopy(image, MarkedMeans::Alpha::Straight); };
    for (auto _ : state)
    {
        cv::Mat turned;
        for (const double angle : {90.0, 30.0})
            state.counters[angle == 90.0 ? "rotate90_ms" : "rotate30_ms"] = Ms([&] {
                for (int image = 0; image < 2; ++image)
                {
                    ImageUtils::RotateImage(source, turned, angle, cv::Size());
                    benchmark::DoNotOptimize(copy(turned).pixels.data);
                }
            });
        turned.release();
        ClassImageSnapshot snapshot;
        cv::Mat edited;
        state.counters["merge_ms"] = Ms([&] {
            ImageUtils::ReplacedColours(source, edited, {colours[1], colours[2]}, colours[0]);
            snapshot = ClassImageSnapshot::Make(source);
            benchmark::DoNotOptimize(copy(edited).pixels.data);
        });
        state.counters["remove_ms"] = Ms([&] {
            benchmark::DoNotOptimize(ContainsColour(source, cv::Vec4b(0, 0, 0, 0)));
            ImageUtils::ReplacedColours(source, edited, {colours[3]}, cv::Vec4b(0, 0, 0, 0));
            snapshot = ClassImageSnapshot::Make(source);
            benchmark::DoNotOptimize(copy(edited).pixels.data);
        });
        state.counters["clean_copies_ms"] = Ms([&] {
            edited = source.clone();
            snapshot = ClassImageSnapshot::Make(source);
        });
        edited.release();
        state.counters["undo_ms"] = Ms([&] {
            const cv::Mat restored = snapshot.Restore();
            benchmark::DoNotOptimize(copy(restored).pixels.data);
        });
        state.counters["undo_turned_ms"] = Ms([&] {
            const cv::Mat restored = snapshot.Restore();
            ImageUtils::RotateImage(restored, turned, 30.0, cv::Size());
            benchmark::DoNotOptimize(copy(turned).pixels.data);
        });
        turned.release();
        state.counters["snapshot_MB"] = double(snapshot.Bytes()) / 1e6;

        double longest = 0;
        for (int which = 0; which < 3; ++which)
        {
            std::atomic<bool> stop{false};
            Clock::time_point ended;
            std::thread work([&] {
                cv::Mat out;
                if (which == 0)
                    ImageUtils::RotateImage(source, out, 30.0, cv::Size(), &stop);
                else if (which == 1)
                    ImageUtils::ReplacedColours(source, out, {colours[1]}, colours[0], &stop);
                else
                    out = snapshot.Restore(&stop);
                ended = Clock::now();
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const Clock::time_point set = Clock::now();
            stop = true;
            work.join();
            longest = std::max(longest, std::chrono::duration<double>(ended - set).count());
        }
        state.counters["stop_max_s"] = std::max(0.0, longest);
    }
}
BENCHMARK(BM_ColourDialogWorkerNow)->Apply(DialogPanels);
