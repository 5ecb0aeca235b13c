// What the Objects page and the object export cost once the objects are found, on the layered
// and the speckled 5000 x 4000 panels (the last argument picks one, as in BenchPanels.h).
//
// BM_ObjectsPageData: the page's data as the page data worker builds them: the objects measured
// (once for each set of objects: every class's box sizes and the table's summaries), then the
// scatter and the histogram configurations as the scripts that carry them and the table's rows,
// built from those measures again on every change of the classes' use, colours or names.
// Counters: "measure_ms" the measuring, "scatter_ms", "histogram_ms", "table_ms" each element's
// script from the measures, "objects" the outer boundaries of the used classes, "script_MB" the
// bytes of the scripts, "peak_MB" what the process's resident memory rose by (VmHWM, reset
// before).
// BM_ObjectStatsCsv: the object export to a file in a scratch folder: "MB" the file, "peak_MB"
// as above. BM_ObjectStatsText: the same text into a stream that keeps none of it, without the
// disk; "cpu_s" the processor time of all its threads.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <wx/filename.h>
#include <wx/stream.h>

#include "BenchPanels.h"
#include "CountingStream.h"
#include "Charts/ObjectWHChart.h"
#include "Charts/ProportionsChart.h"
#include "ObjectMeasures.h"
#include "PanelDataExporter.h"
#include "ScriptUtils.h"
#include "SettingsProvider.h"
#include "Tables/ObjectStatsTable.h"
#include "voJsonBuilder.h"
#include "ProcessMemory.h"

namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

Corvane PanelWithObjects(const benchmark::State& state)
{
    Corvane engine = MakePanel(state);
    engine.Analyse(false);
    engine.CalcContourData({});
    return engine;
}

double CountObjects(const Corvane& engine)
{
    double objects = 0;
    for (const ClassContours& entry : engine.GetContourData(Corvane::Used))
        for (const cv::Vec4i& h : entry.contours.hierarchy)
            objects += h[3] == -1 ? 1 : 0;
    return objects;
}

void BM_ObjectsPageData(benchmark::State& state)
{
    const Corvane engine = PanelWithObjects(state);
    ObjWidthHeightChart scatter("Object Width vs Thickness");
    ObjProportionsChart histogram("Histogram of Class Objects", ChartType::Bar, HistogramDisplay::StackedBar, 1, false);
    const ObjectStatsTable table("Summary Object Statistics");
    const ObjectClasses classes = CopyObjectClasses(engine);
    double scriptBytes = 0;
    double peakMb = 0;
    double seconds[4] = {0, 0, 0, 0};
    for (auto _ : state)
    {
        state.PauseTiming();
        ResetPeak();
        const long before = StatusKb("VmRSS");
        state.ResumeTiming();
        const nlohmann::json classStates = voJsonBuilder::GetClassStates(engine);
        Clock::time_point start = Clock::now();
        ObjectMeasures measures;
        MeasureObjects(engine.contours, engine.GetUnitScale(), std::vector<bool>(engine.contours.size(), true), true,
                       AnalysisThreadCount(), measures);
        seconds[0] += Seconds(start);
        start = Clock::now();
        const std::string first = ScriptUtils::MakeChartScriptUtf8(
            scatter.id, scatter.MakeConfigFrom(scatter.MakeOptions(), classes, measures, engine.IsValid()), classStates);
        seconds[1] += Seconds(start);
        start = Clock::now();
        const std::string second = ScriptUtils::MakeChartScriptUtf8(
            histogram.id, histogram.MakeConfigFrom(histogram.MakeTitledOptions(), classes, measures, engine.IsValid()),
            classStates);
        seconds[2] += Seconds(start);
        start = Clock::now();
        const std::string rows = MakeReplaceDataScriptUtf8(table, table.MakeDataConfig(classes, measures));
        seconds[3] += Seconds(start);
        scriptBytes = double(first.size() + second.size() + rows.size());
        state.PauseTiming();
        peakMb = std::max(peakMb, double(StatusKb("VmHWM") - before) / 1024.0);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["measure_ms"] = seconds[0] * 1e3 / n;
    state.counters["scatter_ms"] = seconds[1] * 1e3 / n;
    state.counters["histogram_ms"] = seconds[2] * 1e3 / n;
    state.counters["table_ms"] = seconds[3] * 1e3 / n;
    state.counters["objects"] = CountObjects(engine);
    state.counters["script_MB"] = scriptBytes / 1e6;
    state.counters["peak_MB"] = peakMb;
}
BENCHMARK(BM_ObjectsPageData)
    ->Apply([](benchmark::internal::Benchmark* b) { BothPanels(b, 5000, 4000); })
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void BM_ObjectStatsCsv(benchmark::State& state)
{
    const Corvane engine = PanelWithObjects(state);
    char pattern[] = "/tmp/tavro-bench-XXXXXX";
    const char* folder = ::mkdtemp(pattern);
    if (!folder)
    {
        state.SkipWithError("no scratch folder");
        return;
    }
    const wxString file = wxString(folder) + "/objects.csv";
    double peakMb = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ResetPeak();
        const long before = StatusKb("VmRSS");
        state.ResumeTiming();
        benchmark::DoNotOptimize(PanelDataExporter::ExportObjectStats(engine, file).code);
        state.PauseTiming();
        peakMb = std::max(peakMb, double(StatusKb("VmHWM") - before) / 1024.0);
        state.ResumeTiming();
    }
    state.counters["objects"] = CountObjects(engine);
    state.counters["MB"] = wxFileName::GetSize(file).ToDouble() / 1e6;
    state.counters["peak_MB"] = peakMb;
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
}
BENCHMARK(BM_ObjectStatsCsv)
    ->Apply([](benchmark::internal::Benchmark* b) { BothPanels(b, 5000, 4000); })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The object export's text alone, written to a stream that counts its bytes and keeps none: the
// measuring and the numbers' text without the disk ("MB" the text).
void BM_ObjectStatsText(benchmark::State& state)
{
    const Corvane engine = PanelWithObjects(state);
    size_t bytes = 0;
    double cpu = 0.0;
    for (auto _ : state)
    {
        const double before = ProcessCpuSeconds();
        CountingStream stream;
        benchmark::DoNotOptimize(PanelDataExporter::WriteObjectStats(stream, engine).code);
        bytes = stream.bytes;
        cpu += ProcessCpuSeconds() - before;
    }
    // The processor time of all the export's threads: steadier than the time on the clock on a
    // loaded machine.
    state.counters["cpu_s"] = cpu / double(state.iterations());
    state.counters["objects"] = CountObjects(engine);
    state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_ObjectStatsText)
    ->Apply([](benchmark::internal::Benchmark* b) { BothPanels(b, 5000, 4000); })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
}  // namespace
