#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Corvane.h"
#include "OptionalAnalysis.h"
#include "SettingsProvider.h"
#include "support/LogCapture.h"
#include "support/Panels.h"
#include "support/RandomPanels.h"

namespace
{
// Records every report; answers false (stop) at the given report number (1-based), else true.
class RecordingProgress : public AnalysisProgress
{
public:
    explicit RecordingProgress(int stopAt = 0) : stopAt(stopAt) {}
    bool Update(int value, const wxString& message) override
    {
        reports.emplace_back(value, message.utf8_string());
        return static_cast<int>(reports.size()) != stopAt;
    }
    int stopAt;
    std::vector<std::pair<int, std::string>> reports;
};

// Four classes in blocks of a 8 by 4 panel.
Corvane FourClassPanel()
{
    const cv::Vec4b Y{0, 255, 255, 255};
    Corvane engine;
    engine.SetImage(MakeImage(8, 4, {kRed, kRed, kGreen, kGreen, kBlue, kBlue, Y, Y, kRed, kRed, kGreen, kGreen, kBlue,
                                     kBlue, Y, Y, kGreen, kGreen, kRed, kRed, Y, Y, kBlue, kBlue, kGreen, kGreen,
                                     kRed, kRed, Y, Y, kBlue, kBlue}),
                    1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "Sand", true}, {true, "#00FF00", "Shale", true},
                                  {true, "#0000FF", "Silt", true}, {true, "#FFFF00", "Clay", true}});
    EXPECT_TRUE(engine.Analyse(false));
    return engine;
}
}  // namespace

TEST(OptionalAnalysis, FourClassesWithAllPagesCountToNineInOrder)
{
    Corvane engine = FourClassPanel();
    OptionalAnalysisRun run(engine, true, true, true);
    EXPECT_EQ(run.Total(), 9);
    RecordingProgress progress;
    EXPECT_EQ(run.Run(engine, progress), 2);
    const std::vector<std::pair<int, std::string>> expected{
        {1, "Creating semivariogram... Total progress: 11%"}, {2, "Creating semivariogram... Total progress: 22%"},
        {3, "Creating semivariogram... Total progress: 33%"}, {4, "Creating semivariogram... Total progress: 44%"},
        {5, "Calculating transitions"},
        {6, "Analysing objects... Total progress: 67%"},      {7, "Analysing objects... Total progress: 78%"},
        {8, "Analysing objects... Total progress: 89%"},      {9, "Analysing objects... Total progress: 100%"}};
    EXPECT_EQ(progress.reports, expected);
    EXPECT_FALSE(engine.GetSemivariogramData().empty());
    EXPECT_FALSE(engine.transitions.empty());
    EXPECT_FALSE(engine.contours.empty());

    // Everything computed: nothing runs again.
    EXPECT_EQ(OptionalAnalysisRun(engine, true, true, true).Total(), 0);
}

namespace
{
// Whole steps and the parts between them, in the order they came; a stop at the given part.
class PartsProgress : public AnalysisProgress
{
public:
    explicit PartsProgress(int stopAtPart = 0) : stopAtPart(stopAtPart) {}
    bool Update(int value, const wxString&) override
    {
        reports.emplace_back(false, value);
        return true;
    }
    bool Between(double value, const wxString& message) override
    {
        reports.emplace_back(true, value);
        texts.push_back(message.utf8_string());
        return ++parts != stopAtPart;
    }
    int stopAtPart;
    int parts = 0;
    std::vector<std::pair<bool, double>> reports;
    std::vector<std::string> texts;
};
}  // namespace

TEST(OptionalAnalysis, TheSemivariogramMovesTheCountFromInsideItsLagLoop)
{

    Corvane engine = FourClassPanel();
    OptionalAnalysisRun run(engine, true, true, true);
    PartsProgress progress;
    EXPECT_EQ(run.Run(engine, progress), 2);
    // The four classes are counted in one batch: the parts of their lags come first, rising to at
    // most the semivariogram's four steps, then the steps themselves (the objects have parts of
    // their own between theirs).
    size_t lagParts = 0;
    while (lagParts < progress.reports.size() && progress.reports[lagParts].first)
        ++lagParts;
    ASSERT_GE(lagParts, 4u);
    double last = 0;
    for (size_t i = 0; i < lagParts; ++i)
    {
        const auto [between, value] = progress.reports[i];
        EXPECT_GT(value, last) << i;
        EXPECT_LE(value, 4.0) << i;
        last = value;
    }
    EXPECT_EQ(progress.texts[lagParts - 1].rfind("Creating semivariogram... Total progress: ", 0), 0u)
        << progress.texts[lagParts - 1];
    std::vector<double> steps;
    for (size_t i = lagParts; i < progress.reports.size(); ++i)
        if (!progress.reports[i].first)
            steps.push_back(progress.reports[i].second);
        else
            EXPECT_GT(progress.reports[i].second, 5.0) << i;
    EXPECT_EQ(steps, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // A stop asked for between two steps ends the run there, with no semivariogram.
    Corvane stopped = FourClassPanel();
    OptionalAnalysisRun cancelled(stopped, true, true, true);
    PartsProgress stopAtFirst(1);
    LogCapture log;
    EXPECT_EQ(cancelled.Run(stopped, stopAtFirst), 1);
    EXPECT_TRUE(log.Contains("Cancelled"));
    EXPECT_EQ(stopAtFirst.reports.size(), 1u);
    EXPECT_TRUE(stopped.GetSemivariogramData().empty());
    EXPECT_TRUE(stopped.transitions.empty());
}

// The objects move the count from inside each class (its labelling and tracing), between the
// classes' whole steps: the count never goes back and ends at the total.
TEST(OptionalAnalysis, TheObjectsMoveTheCountFromInsideEachClassAndNeverBack)
{

    Corvane engine;
    engine.SetImage(SpeckledPanel(800, 700, 4, 3), 1.0, 1.0);
    engine.classes = MakeClasses({PaletteClass(0), PaletteClass(1), PaletteClass(2), PaletteClass(3)});
    ASSERT_TRUE(engine.Analyse(false));
    OptionalAnalysisRun run(engine, false, false, true);
    ASSERT_EQ(run.Total(), 4);
    PartsProgress progress;
    EXPECT_EQ(run.Run(engine, progress), 2);
    ASSERT_FALSE(engine.contours.empty());

    std::vector<double> steps;
    size_t parts = 0;
    double last = 0.0;
    for (size_t i = 0; i < progress.reports.size(); ++i)
    {
        const auto [between, value] = progress.reports[i];
        EXPECT_GE(value, last) << i;
        EXPECT_LE(value, 4.0) << i;
        last = value;
        if (between)
            ++parts;
        else
            steps.push_back(value);
    }
    EXPECT_EQ(steps, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_FALSE(progress.reports.back().first);
    // Each class's tracing of tens of thousands of objects reports several times.
    EXPECT_GE(parts, 4u * 4u);
    for (const std::string& text : progress.texts)
        EXPECT_EQ(text.rfind("Analysing objects... Total progress: ", 0), 0u) << text;
}

TEST(OptionalAnalysis, OnlyShownPagesWithMissingResultsRun)
{
    Corvane engine = FourClassPanel();
    OptionalAnalysisRun none(engine, false, false, false);
    EXPECT_EQ(none.Total(), 0);
    RecordingProgress silent;
    EXPECT_EQ(none.Run(engine, silent), 2);
    EXPECT_TRUE(silent.reports.empty());

    RecordingProgress progress;
    OptionalAnalysisRun withoutVariogram(engine, false, true, true);
    EXPECT_EQ(withoutVariogram.Total(), 5);
    EXPECT_EQ(withoutVariogram.Run(engine, progress), 2);
    EXPECT_TRUE(engine.GetSemivariogramData().empty());
    EXPECT_EQ(progress.reports.front(), std::make_pair(1, std::string("Calculating transitions")));

    // The page switched on later: only its analysis is missing.
    OptionalAnalysisRun later(engine, true, true, true);
    EXPECT_TRUE(later.Variogram().run);
    EXPECT_FALSE(later.Transitions().run);
    EXPECT_FALSE(later.Objects().run);
    EXPECT_EQ(later.Total(), 4);
}

TEST(OptionalAnalysis, AStopEndsTheRunAndSkipsTheLaterSteps)
{
    struct Case
    {
        int stopAt;
        bool variogram, transitions, objects;
    };
    // A stop during the semivariogram, at the transitions and during the objects.
    for (const Case& c : {Case{2, false, false, false}, Case{5, true, false, false}, Case{7, true, true, false}})
    {
        Corvane engine = FourClassPanel();
        OptionalAnalysisRun run(engine, true, true, true);
        RecordingProgress progress(c.stopAt);
        LogCapture log;
        EXPECT_EQ(run.Run(engine, progress), 1) << c.stopAt;
        EXPECT_TRUE(log.Contains("Cancelled"));
        EXPECT_EQ(progress.reports.size(), static_cast<size_t>(c.stopAt));
        EXPECT_EQ(!engine.GetSemivariogramData().empty(), c.variogram) << c.stopAt;
        EXPECT_EQ(!engine.transitions.empty(), c.transitions) << c.stopAt;
        EXPECT_EQ(!engine.contours.empty(), c.objects) << c.stopAt;
    }
}
