// What each step of a page rebuild costs the thread that makes it, on the layered and the
// speckled 5000 x 4000 panels (the last argument picks one, as in BenchPanels.h), with every
// optional analysis done: each chart's configuration as the script that carries it, and the
// page's tables' rows. The Objects page is BM_ObjectsPageData's.
//
// BM_PageSteps/page:N: N is the page (0 Panel, 1 Profile, 2 Semivariogram, 3 Transitions).
// BM_PageStepsShapes does the Panel and Profile pages of layered panels of the extreme shapes the
// import takes (1048576 x 1, 1 x 1048576, 1048576 x 256, 256 x 1048576), four times each (the
// first with its memory's first touches), the profile the middle column, the distribution
// statistics as the import's worker left them.
// Counters: "chartK_ms" the K-th chart's script, "tables_ms" the tables' scripts, "step_ms" the
// longest of them, "script_MB" the bytes of all the page's scripts.

#include <algorithm>
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchPanels.h"
#include "PageElements.h"
#include "ScriptTarget.h"
#include "Tables/TableVariant.h"
#include "voJsonBuilder.h"

namespace
{
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The bench panel with its class counts, semivariograms and transitions, and a profile chosen.
const Corvane& AnalysedPanel(int kind)
{
    static Corvane panels[2];
    static bool made[2] = {false, false};
    if (!made[kind])
    {
        panels[kind] = MakePanel(kind, 5000, 4000);
        panels[kind].Analyse(false);
        panels[kind].CalcSemivariogram(panels[kind].pixelSize, {});
        panels[kind].CalcTransitionStats(Direction::All, false);
        panels[kind].lastProfile = 2500;
        made[kind] = true;
    }
    return panels[kind];
}

// A script target that keeps only the scripts' sizes.
class CountedTarget : public ScriptTarget
{
public:
    void RunScriptAsync(const wxString& script) override { bytes += double(script.utf8_string().size()); }
    void RunScriptUtf8(const std::string& script) override { bytes += double(script.size()); }
    double bytes = 0;
};

// Times each chart's and the tables' steps of one page over the state's iterations; the
// longest step, each one's time and the scripts' size go to the counters.
void TimePageSteps(benchmark::State& state, const Corvane& engine, ResultPageKind kind)
{
    PageElements page = MakePageElements(kind);
    std::vector<double> charts(page.charts.size(), 0.0);
    double tables = 0;
    double bytes = 0;
    for (auto _ : state)
    {
        CountedTarget target;
        const nlohmann::json classStates = voJsonBuilder::GetClassStates(engine);
        for (size_t k = 0; k < page.charts.size(); ++k)
        {
            const Clock::time_point start = Clock::now();
            PageScripts::UpdateChart(target, page.charts[k], engine, classStates);
            charts[k] += Milliseconds(start);
        }
        const Clock::time_point start = Clock::now();
        PageScripts::UpdateTables(target, page.tables, engine);
        tables += Milliseconds(start);
        bytes = target.bytes;
    }
    const double n = double(state.iterations());
    double longest = tables / n;
    for (size_t k = 0; k < charts.size(); ++k)
    {
        state.counters["chart" + std::to_string(k) + "_ms"] = charts[k] / n;
        longest = std::max(longest, charts[k] / n);
    }
    state.counters["tables_ms"] = tables / n;
    state.counters["step_ms"] = longest;
    state.counters["script_MB"] = bytes / 1e6;
}

void BM_PageSteps(benchmark::State& state)
{
    const Corvane& engine = AnalysedPanel(static_cast<int>(state.range(2)));
    const auto kind = static_cast<ResultPageKind>(state.range(3));
    TimePageSteps(state, engine, kind);
}
BENCHMARK(BM_PageSteps)
    ->Apply([](benchmark::internal::Benchmark* b) {
        b->ArgNames({"cols", "rows", "speckled", "page"});
        for (const int kind : {kLayered, kSpeckled})
            for (int page = 0; page < 4; ++page)
                b->Args({5000, 4000, kind, page});
    })
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void BM_PageStepsShapes(benchmark::State& state)
{
    Corvane engine = MakePanel(kLayered, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    engine.Analyse(false);
    engine.lastProfile = engine.image.cols / 2;
    engine.PrepareContents();
    const auto kind = static_cast<ResultPageKind>(state.range(2));
    TimePageSteps(state, engine, kind);
}
BENCHMARK(BM_PageStepsShapes)
    ->Apply([](benchmark::internal::Benchmark* b) {
        b->ArgNames({"cols", "rows", "page"});
        for (const auto& [cols, rows] : {std::pair{1048576, 1}, {1, 1048576}, {1048576, 256}, {256, 1048576}})
            for (int page = 0; page < 2; ++page)
                b->Args({cols, rows, page});
    })
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);
}  // namespace
