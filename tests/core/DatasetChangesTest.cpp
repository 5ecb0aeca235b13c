/*
 * Checks how a line chart's old and new configurations are compared, and which script a chart
 * update then sends to its page. The first test feeds hand-made JSON pairs to FindDatasetChanges
 * and replays each answer on the old datasets to see that the new ones come out. The second drives
 * a real engine and chart through a fixed sequence of updates, where each step depends on the
 * configuration the chart kept from the step before, and reads the scripts a recording target
 * collected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Charts/DatasetChanges.h"
#include "Corvane.h"
#include "PageElements.h"
#include "ScriptTarget.h"
#include "voJsonBuilder.h"
#include "support/Panels.h"

namespace
{
// The colour is the same for every dataset, so two of them compare equal exactly when label and
// data agree.
nlohmann::json Dataset(const std::string& label, std::vector<int> data)
{
    return {{"label", label}, {"data", data}, {"borderColor", "#FF0000"}};
}

nlohmann::json LineChart(std::vector<nlohmann::json> datasets, const std::string& title = "Counts")
{
    // A braced list whose items are all pairs starting with a string becomes a JSON object, hence
    // the doubled braces even around a single key.
    return {{"type", "line"},
            {"data", {{"labels", {0, 1, 2}}, {"datasets", datasets}}},
            {"options", {{"plugins", {{"title", {{"text", title}}}}}}}};
}

// The datasets of shown with the changes applied as the page applies them.
nlohmann::json Applied(const nlohmann::json& shown, const DatasetChanges& changes)
{
    nlohmann::json datasets = shown["data"]["datasets"];
    // Removed positions count in the list as shown, so erasing runs from the back: an erase shifts
    // only the entries after it.
    for (auto it = changes.removed.rbegin(); it != changes.removed.rend(); ++it)
        datasets.erase(datasets.begin() + static_cast<std::ptrdiff_t>(*it));
    // Inserted positions count in the finished list, so these go in front to back after the
    // erasing. For "first out, last back", [A, B] loses position 0 to give [B], then C goes in at
    // 1 to give [B, C].
    for (const auto& [position, dataset] : changes.inserted)
        datasets.insert(datasets.begin() + static_cast<std::ptrdiff_t>(position), *dataset);
    return datasets;
}

// Stands in for a page: scripts are kept as UTF-8 in the order sent, so an index tells which
// update sent which.
class RecordingTarget : public ScriptTarget
{
public:
    void RunScriptAsync(const wxString& script) override { scripts.push_back(script.utf8_string()); }
    std::vector<std::string> scripts;
};
}  // namespace

// Datasets that come and go are told as such, and the changes turn the datasets shown into the
// new ones exactly; a configuration that differs elsewhere, keeps none of them, or shows its
// classes as elements is made anew.
TEST(DatasetChanges, TellsDatasetsThatComeAndGoAndNothingElse)
{
    const nlohmann::json a = Dataset("A", {1, 2, 3});
    const nlohmann::json b = Dataset("B", {4, 5, 6});
    const nlohmann::json c = Dataset("C", {7, 8, 9});
    // Same label as b with one value different, which counts as one dataset removed and one
    // inserted, not as a change in place.
    const nlohmann::json bChanged = Dataset("B", {4, 5, 7});
    nlohmann::json otherLabels = LineChart({a, c});
    otherLabels["data"]["labels"] = {0, 1};
    nlohmann::json pie = LineChart({a, b, c});
    pie["type"] = "pie";
    const struct
    {
        const char* name;
        nlohmann::json shown;
        nlohmann::json fresh;
        // Whether changes are expected at all; when false, the two counts below are not looked at.
        bool told;
        size_t removed;
        size_t inserted;
    } cases[] = {
        {"one out", LineChart({a, b, c}), LineChart({a, c}), true, 1, 0},
        {"one back", LineChart({a, c}), LineChart({a, b, c}), true, 0, 1},
        {"first out, last back", LineChart({a, b}), LineChart({b, c}), true, 1, 1},
        {"one changed", LineChart({a, b, c}), LineChart({a, bChanged, c}), true, 1, 1},
        {"two swapped", LineChart({a, b, c}), LineChart({b, a, c}), true, 1, 1},
        {"the same", LineChart({a, b}), LineChart({a, b}), true, 0, 0},
        {"other options", LineChart({a, b, c}), LineChart({a, c}, "Other"), false, 0, 0},
        {"other labels", LineChart({a, b, c}), otherLabels, false, 0, 0},
        {"none kept", LineChart({a, b}), LineChart({c, bChanged}), false, 0, 0},
        {"one left", LineChart({a, b}), LineChart({a}), false, 0, 0},
        {"a pie", pie, LineChart({a, c}), false, 0, 0},
    };
    for (const auto& each : cases)
    {
        SCOPED_TRACE(each.name);
        const std::optional<DatasetChanges> changes = FindDatasetChanges(each.shown, each.fresh);
        ASSERT_EQ(changes.has_value(), each.told);
        if (!changes)
            continue;
        EXPECT_EQ(changes->shown, each.shown["data"]["datasets"].size());
        EXPECT_EQ(changes->removed.size(), each.removed);
        EXPECT_EQ(changes->inserted.size(), each.inserted);
        EXPECT_EQ(Applied(each.shown, *changes), each.fresh["data"]["datasets"]);
    }
}

// A Use toggle's rebuild of the semivariogram chart sends the class's curves alone, and the
// chart then holds what a chart made anew would show; a rebuild of another kind, or a chart
// whose page was sent nothing yet, is made anew. After a recolour the chart holds what its page
// shows, so that the next toggle is told against it.
TEST(DatasetChanges, AUseToggleSendsTheChangedCurvesAndKeepsWhatThePageShows)
{
    Corvane engine;
    engine.SetImage(MakeImage(6, 4, {kRed,  kGreen, kBlue,  kRed,  kGreen, kBlue,  kGreen, kBlue,
                                     kRed,  kGreen, kBlue,  kRed,  kBlue,  kRed,   kGreen, kBlue,
                                     kRed,  kGreen, kRed,   kRed,  kGreen, kGreen, kBlue,  kBlue}),
                    1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "Sand", true}, {true, "#00FF00", "Shale", true},
                                  {true, "#0000FF", "Silt", true}});
    ASSERT_TRUE(engine.Analyse(false));
    ASSERT_EQ(engine.CalcSemivariogram(1.0, {}), 2);
    PageElements page = MakePageElements(ResultPageKind::Variogram);
    ASSERT_FALSE(page.charts.empty());
    ChartVariant& chart = page.charts.front();
    // Gives a reference to the chart held in the variant, not a copy, so each call sees the
    // configuration as the last update left it.
    const auto base = [&]() -> ChartBase& { return std::visit([](ChartBase& held) -> ChartBase& { return held; }, chart); };
    // The search is held to position 0, and the added parenthesis keeps a longer function name
    // from matching.
    const auto starts = [](const std::string& script, const std::string& call) { return script.rfind(call + "(", 0) == 0; };

    RecordingTarget target;
    PageScripts::UpdateChart(target, chart, engine, voJsonBuilder::GetClassStates(engine), true);
    ASSERT_EQ(target.scripts.size(), 1u);
    EXPECT_TRUE(starts(target.scripts[0], "makeChart")) << "nothing was shown to change";

    // Copied before the toggle, because the update replaces the kept configuration.
    const nlohmann::json before = *base().shownConfig;
    engine.classes[1]->Use = false;
    PageScripts::UpdateChart(target, chart, engine, voJsonBuilder::GetClassStates(engine), true);
    ASSERT_EQ(target.scripts.size(), 2u);
    EXPECT_TRUE(starts(target.scripts[1], "chartManager.changeDatasets"));
    const nlohmann::json out = base().MakeConfig(engine);
    EXPECT_EQ(*base().shownConfig, out);
    // The same comparison made directly: switching a class off must only take curves away, with
    // none resent.
    const std::optional<DatasetChanges> told = FindDatasetChanges(before, out);
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->inserted.empty());
    EXPECT_FALSE(told->removed.empty());
    EXPECT_LT(target.scripts[1].size(), target.scripts[0].size() / 2);

    engine.classes[1]->Use = true;
    // The class comes back just as in a toggle, but the last argument is false, and that alone
    // calls for a whole new chart.
    PageScripts::UpdateChart(target, chart, engine, voJsonBuilder::GetClassStates(engine), false);
    EXPECT_TRUE(starts(target.scripts[2], "makeChart")) << "a rebuild of another kind";

    engine.classes[2]->Colour = "#123456";
    PageScripts::RecolourChart(target, chart, engine, voJsonBuilder::GetClassStates(engine));
    EXPECT_TRUE(starts(target.scripts[3], "chartManager.setDatasetColours"));
    // Had the old colour stayed in the kept configuration, the next comparison would run against
    // curves the page no longer shows.
    EXPECT_EQ(*base().shownConfig, base().MakeConfig(engine));
    engine.classes[0]->Use = false;
    PageScripts::UpdateChart(target, chart, engine, voJsonBuilder::GetClassStates(engine), true);
    EXPECT_TRUE(starts(target.scripts[4], "chartManager.changeDatasets"));
}
