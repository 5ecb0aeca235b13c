#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Corvane.h"
#include "OptionalAnalysis.h"
#include "SettingsProvider.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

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
