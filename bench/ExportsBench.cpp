#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/stream.h>

#include "BenchPanels.h"
#include "CountingStream.h"
#include "ClassMasks.h"
#include "ExportFile.h"
#include "FileHandlers/PetrelPointSetHandler.h"
#include "OpenCv2WxUtils.h"
#include "PanelDataExporter.h"

namespace
{
// One point line per pixel: the point set of a panel of a few megapixels.
void BM_PetrelPointSet(benchmark::State& state)
{
    Corvane engine = MakeBenchPanel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    engine.Analyse(false);
    for (auto _ : state)
    {
        CountingStream stream;
        benchmark::DoNotOptimize(PetrelPointSetHandler::Write(stream, engine, AxisPlane::XZ).code);
        state.counters["MB"] = static_cast<double>(stream.bytes) / 1e6;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_PetrelPointSet)->Args({1000, 1000})->Args({2000, 1500})->Unit(benchmark::kMillisecond);

// A scratch folder for files that are really written, removed with them.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/tavro-bench-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path = made ? made : "/tmp";
    }
    ~ScratchFolder() { wxFileName::Rmdir(path, wxPATH_RMDIR_RECURSIVE); }
    wxString path;
};

// An analysed bench panel of the state's size and the image file of the extension it is written
// to, in a folder of its own.
struct PanelImageFile
{
    PanelImageFile(const benchmark::State& state, const char* extension)
        : engine(MakeBenchPanel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))),
          file(folder.path + "/panel." + extension)
    {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxInitAllImageHandlers();
        engine.Analyse(false);
    }
    Corvane engine;
    ScratchFolder folder;
    wxString file;
};

// The panel written as an image file of each type, as the panel export writes it.
void BM_PanelImageExport(benchmark::State& state, const char* extension)
{
    PanelImageFile panel(state, extension);
    const Corvane& engine = panel.engine;
    const wxString& file = panel.file;
    for (auto _ : state)
        benchmark::DoNotOptimize(PanelDataExporter::ExportImage(engine, file).code);
    state.counters["MB"] = static_cast<double>(wxFileName::GetSize(file).ToDouble()) / 1e6;
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK_CAPTURE(BM_PanelImageExport, png, "png")->Args({4000, 3000})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PanelImageExport, tif, "tif")->Args({4000, 3000})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PanelImageExport, webp, "webp")->Args({4000, 3000})->Args({5000, 4000})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PanelImageExport, png, "png")->Args({5000, 4000})->Unit(benchmark::kMillisecond);

// The PNG and WebP exports as they were written before they could be cancelled: the PNG by the
// toolkit's writer, the WebP by the image library's lossless writer.
void BM_PanelImageExportBefore(benchmark::State& state, const char* extension)
{
    PanelImageFile panel(state, extension);
    const Corvane& engine = panel.engine;
    const wxString& file = panel.file;
    const bool png = wxString(extension) == "png";
    for (auto _ : state)
        benchmark::DoNotOptimize(png ? ExportFile::WriteImage(file, OpenCv2WxUtils::MatToWxImage(engine.image),
                                                              wxBITMAP_TYPE_PNG)
                                     : OpenCv2WxUtils::WriteImage(file, engine.image));
    state.counters["MB"] = static_cast<double>(wxFileName::GetSize(file).ToDouble()) / 1e6;
}
BENCHMARK_CAPTURE(BM_PanelImageExportBefore, png, "png")->Args({5000, 4000})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PanelImageExportBefore, webp, "webp")->Args({5000, 4000})->Unit(benchmark::kMillisecond);

// The masks of all eight classes of a panel, written as PNG files.
void BM_ClassMasks(benchmark::State& state)
{
    Corvane engine = MakeBenchPanel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    engine.Analyse(false);
    ScratchFolder folder;
    ExportClassesSettings settings;
    settings.baseName = "bench_";
    settings.fileType = FileTypePng;
    settings.directory = folder.path;
    const std::vector<Class> classes = engine.GetClasses(Corvane::All);
    for (auto _ : state)
        benchmark::DoNotOptimize(ClassMasks::WriteClassMasks(engine.image, classes, settings).written);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(classes.size()));
}
BENCHMARK(BM_ClassMasks)->Args({4000, 3000})->Unit(benchmark::kMillisecond);
}  // namespace
