#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <wx/log.h>

#include "Serializers/voProjectLoader.h"
#include "support/HostileProjects.h"

namespace
{
using Maker = std::string (*)();

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

std::string PanelDefinition()
{
    return hostile::Definition("x");
}

// Counts the characters of the records logged while it is the target, verbose ones included: what
// the log pane and the message boxes of a load would show.
class CountingLog : public wxLog
{
public:
    CountingLog() : previous(wxLog::SetActiveTarget(this)), wasEnabled(wxLog::EnableLogging(true)), wasVerbose(wxLog::GetVerbose())
    {
        wxLog::SetVerbose(true);
    }
    ~CountingLog() override
    {
        wxLog::SetActiveTarget(previous);
        wxLog::EnableLogging(wasEnabled);
        wxLog::SetVerbose(wasVerbose);
    }
    std::size_t chars = 0;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& text) override { chars += text.length(); }

private:
    wxLog* previous;
    bool wasEnabled;
    bool wasVerbose;
};

// The time to refuse (or load) a small hostile project file, from the file on disk; "log_kchars"
// the characters it logged.
void BM_LoadHostileProject(benchmark::State& state, Maker make)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tavro-bench-hostile-" + std::to_string(::getpid()) + ".vorn");
    const std::string file = make();
    std::ofstream(path, std::ios::binary) << file;
    const wxString name = wxString::FromUTF8(path.string());
    bool loaded = false;
    std::size_t logged = 0;
    for (auto _ : state)
    {
        Project project;
        CountingLog log;
        loaded = voProjectLoader::LoadProject(name, project);
        benchmark::DoNotOptimize(project.Panels.data());
        logged = log.chars;
    }
    state.counters["loaded"] = loaded ? 1 : 0;
    state.counters["log_kchars"] = static_cast<double>(logged) / 1e3;
    state.counters["file_kB"] = static_cast<double>(file.size()) / 1e3;
    std::filesystem::remove(path);
}

// The same, and every panel read analysed as the window does on opening the project;
// "consistent" the panels that pass.
void BM_AnalyseHostileProject(benchmark::State& state, Maker make)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tavro-bench-analysed-" + std::to_string(::getpid()) + ".vorn");
    const std::string file = make();
    std::ofstream(path, std::ios::binary) << file;
    const wxString name = wxString::FromUTF8(path.string());
    int consistent = 0;
    std::size_t logged = 0;
    for (auto _ : state)
    {
        Project project;
        CountingLog log;
        consistent = 0;
        if (voProjectLoader::LoadProject(name, project))
            for (Panel& panel : project.Panels)
                consistent += panel.engine.Analyse(false) ? 1 : 0;
        logged = log.chars;
    }
    state.counters["consistent"] = consistent;
    state.counters["log_kchars"] = static_cast<double>(logged) / 1e3;
    state.counters["file_kB"] = static_cast<double>(file.size()) / 1e3;
    std::filesystem::remove(path);
}

std::string WithImage(const hostile::Content& image, std::optional<std::uint32_t> declared = std::nullopt)
{
    return hostile::MakeZip({{"p.json", {PanelDefinition()}, std::nullopt}, {"images/x.png", image, declared}});
}
}  // namespace

BENCHMARK_CAPTURE(BM_LoadHostileProject, png_4294967295_square, [] {
    return WithImage({hostile::PngHeaderOnly(4294967295u, 4294967295u, 8, 6)});
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadHostileProject, rle_bmp_16384_square, [] {
    return WithImage({hostile::RleBmp(16384, 16384)});
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadHostileProject, image_bomb_256MiB_declaring_1000, [] {
    return WithImage({hostile::PngSignatureAndHeader(64, 64, 8, 6), std::string(kMiB, '\0'), 256, ""}, 1000);
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadHostileProject, definition_bomb_256MiB_declaring_1000, [] {
    return hostile::MakeZip({{"p.json", {PanelDefinition(), std::string(kMiB, '\0'), 256, ""}, 1000u}});
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadHostileProject, definition_64M_brackets, [] {
    return hostile::MakeZip({{"p.json", hostile::Repeated("", "[", 64'000'000, ""), std::nullopt}});
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadHostileProject, definition_10M_brackets, [] {
    return hostile::MakeZip({{"p.json", hostile::Repeated("", "[", 10'000'000, ""), std::nullopt}});
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadHostileProject, definition_5M_empty_objects, [] {
    return hostile::MakeZip({{"p.json", hostile::Repeated("[{}", ",{}", 5'000'000 - 1, "]"), std::nullopt}});
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadHostileProject, definition_1M_member_names, [] {
    std::string members = "{";
    // Distinct names in no order, so that the object's members are sorted in as they come.
    for (std::uint64_t i = 0; i < 1'000'000; ++i)
        members += (i == 0 ? "\"k" : ",\"k") + std::to_string(i * 7919 % 1'000'000) + "\":0";
    return hostile::MakeZip({{"p.json", {members + "}"}, std::nullopt}});
})->Unit(benchmark::kMillisecond);
// For comparison: a real 50-megapixel panel (transparent black) in a file of a few hundred kB.
BENCHMARK_CAPTURE(BM_LoadHostileProject, panel_50_megapixels, [] {
    return WithImage({hostile::ZeroPng(7072, 7072, 8, 6)});
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadHostileProject, entries_100000, [] {
    return hostile::ManyImageEntries(100000, hostile::ZeroPng(1, 1, 8, 6));
})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_LoadHostileProject, entries_20_of_8192_square_one_name, [] {
    return hostile::ManyImageEntries(20, hostile::ZeroPng(8192, 8192, 8, 6), hostile::EntryLayout::SameName);
})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_LoadHostileProject, overlapping_200_entries_of_8192_square, [] {
    return hostile::ManyImageEntries(200, hostile::ZeroPng(8192, 8192, 8, 6), hostile::EntryLayout::Overlapping);
})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_LoadHostileProject, names_7_of_65000_characters, [] {
    std::vector<hostile::ZipItem> items{{"p.json", {PanelDefinition()}, std::nullopt}};
    for (int i = 0; i < 7; ++i)
        items.push_back({"images/" + std::string(65000, 'a') + std::to_string(i) + ".png", {hostile::ZeroPng(1, 1, 8, 6)},
                         std::nullopt});
    return hostile::MakeZip(items);
})->Unit(benchmark::kMillisecond)->Iterations(1);
// A panel of 5000 x 4000 whose picture holds colours that none of its classes has (its class list
// names one colour, its picture is transparent black).
BENCHMARK_CAPTURE(BM_AnalyseHostileProject, panel_of_colours_of_no_class_5000x4000, [] {
    return WithImage({hostile::ZeroPng(5000, 4000, 8, 6)});
})->Unit(benchmark::kMillisecond)->Iterations(1);
