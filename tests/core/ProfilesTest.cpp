/*
 * Checks how the engine turns classified pixels into zones down one column and into counts and
 * percentages by column or row. Each test builds an image small enough to count by hand, sets the
 * classes and asks for results, after Analyse except in the last test, which shows what comes back
 * without it. Analyse also sorts the classes by pixel count, so expected values follow that order
 * and not the order in which the classes were listed.
 */
#include <gtest/gtest.h>

#include "Corvane.h"
#include "OpenCv2WxUtils.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

namespace
{
// No class in these tests has this colour, so its pixels stay unclassified.
const cv::Vec4b kOdd{7, 7, 7, 255};

// A single column of rows, top first.
Corvane ColumnEngine(const std::vector<cv::Vec4b>& rows, std::vector<std::shared_ptr<Class>> classes)
{
    cv::Mat img(static_cast<int>(rows.size()), 1, CV_8UC4);
    for (size_t y = 0; y < rows.size(); ++y)
        img.at<cv::Vec4b>(static_cast<int>(y), 0) = rows[y];
    Corvane engine;
    // With these two factors one row comes out as one unit of height, so the thicknesses expected
    // below equal the row counts.
    engine.SetImage(img, 0.5, 2.0);
    engine.classes = std::move(classes);
    engine.Analyse(false);
    return engine;
}

// Spells a column out as runs from the top: {{kRed, 4}, {kBlue, 6}} gives ten rows, red in 0 to 3
// and blue in 4 to 9.
std::vector<cv::Vec4b> Rows(std::initializer_list<std::pair<cv::Vec4b, int>> runs)
{
    std::vector<cv::Vec4b> rows;
    for (const auto& [colour, n] : runs)
        rows.insert(rows.end(), n, colour);
    return rows;
}

// The top is the height of a zone's upper edge above the bottom of the column, so the first zone's
// top is the column's full height.
struct ZoneExpect
{
    double thickness, top;
    const char* colour;
    const char* name;
};

void ExpectZones(const std::vector<ProfileZone>& zones, std::initializer_list<ZoneExpect> expected)
{
    // A mismatch leaves this helper at once, which keeps zones[i] in range below; the calling test
    // itself goes on.
    ASSERT_EQ(zones.size(), expected.size());
    size_t i = 0;
    for (const auto& e : expected)
    {
        EXPECT_DOUBLE_EQ(zones[i].thickness, e.thickness) << i;
        EXPECT_DOUBLE_EQ(zones[i].top, e.top) << i;
        EXPECT_EQ(zones[i].colour, e.colour) << i;
        EXPECT_EQ(zones[i].name, e.name) << i;
        ++i;
    }
}
}  // namespace

TEST(ProfileZones, TwoClassesInDistanceUnits)
{
    const auto engine = ColumnEngine(Rows({{kRed, 4}, {kBlue, 6}}),
                                     MakeClasses({{true, "#FF0000", "A", true}, {true, "#0000FF", "B", true}}));
    // The column is 10 high: red starts at 10 and takes 4, so blue starts at 10 - 4 = 6 and
    // reaches down to 0.
    ExpectZones(engine.GetVerticalProfileZones(0, Corvane::All), {{4, 10, "#FF0000", "A"}, {6, 6, "#0000FF", "B"}});
}

TEST(ProfileZones, UnclassifiedRowsBecomeTransparentZones)
{
    const auto engine = ColumnEngine(Rows({{kRed, 4}, {kOdd, 1}, {kBlue, 5}}),
                                     MakeClasses({{true, "#FF0000", "A", true}, {true, "#0000FF", "B", true}}));
    // The gap keeps its own thickness, so the zones below it stay at their true height: 10 - 4 =
    // 6, then 6 - 1 = 5.
    ExpectZones(engine.GetVerticalProfileZones(0, Corvane::All),
                {{4, 10, "#FF0000", "A"}, {1, 6, "#00000000", ""}, {5, 5, "#0000FF", "B"}});
}

TEST(ProfileZones, LowerCaseColourTextStillMatchesItsRows)
{
    const auto engine = ColumnEngine(Rows({{kRed, 4}, {kBlue, 6}}),
                                     MakeClasses({{true, "#ff0000", "A", true}, {true, "#0000ff", "B", true}}));
    // The zone carries the class's colour text as it was written, not in upper case.
    ExpectZones(engine.GetVerticalProfileZones(0, Corvane::All), {{4, 10, "#ff0000", "A"}, {6, 6, "#0000ff", "B"}});
}

TEST(ProfileZones, HiddenClassesAndEmptyColumns)
{
    const auto engine = ColumnEngine(Rows({{kRed, 4}, {kBlue, 6}}),
                                     MakeClasses({{false, "#FF0000", "A", true}, {true, "#0000FF", "B", true}}));
    const auto indices = engine.GetColumnClassIndices(0, Corvane::Shown);
    // Rows of the hidden class read -1 and become a transparent zone. B has index 0 because its 6
    // pixels sort it ahead of A's 4.
    EXPECT_EQ(indices.rowClass[0], -1);
    EXPECT_EQ(indices.rowClass[9], 0);
    ExpectZones(engine.GetVerticalProfileZones(0, Corvane::Shown),
                {{4, 10, "#00000000", ""}, {6, 6, "#0000FF", "B"}});
    // The image has only column 0; a column outside it gives no zones and no failure.
    EXPECT_TRUE(engine.GetVerticalProfileZones(1, Corvane::All).empty());
    EXPECT_TRUE(engine.GetVerticalProfileZones(-1, Corvane::All).empty());

    // When no row of the column matches a class, the result is empty, not one transparent zone
    // over the full height.
    const auto none = ColumnEngine(Rows({{kOdd, 3}}), MakeClasses({{true, "#FF0000", "A", true}}));
    EXPECT_TRUE(none.GetVerticalProfileZones(0, Corvane::All).empty());
}

TEST(Profiles, PercentagesAreSharesOfUsedClasses)
{
    // Columns: 0 = red, red; 1 = blue, green; 2 = green, green (green not used).
    Corvane engine;
    engine.SetImage(MakeImage(3, 2, {kRed, kBlue, kGreen, kRed, kGreen, kGreen}), 1.0, 1.0);
    engine.classes = MakeClasses(
        {{true, "#FF0000", "R", true}, {true, "#0000FF", "B", true}, {true, "#00FF00", "G", false}});
    ASSERT_TRUE(engine.Analyse(false));
    // After sorting: G (3), R (2), B (1); G is not used.
    EXPECT_EQ(engine.GetClassTotals(), (std::vector<int>{2, 1}));
    const auto pct = engine.GetPixelPercentages(false);
    // A class not in use is left out altogether, so R stands at index 0 although G has more
    // pixels.
    ASSERT_EQ(pct.size(), 2u);
    EXPECT_EQ(pct[0].cls.Name, "R");
    EXPECT_EQ(pct[0].values, (std::vector<double>{100.0, 0.0, 0.0}));
    // Column 1 holds one blue and one green pixel, but green is not in the total, so blue is 1 of
    // 1, or 100. Column 2 is all green: its total is 0 and its shares are given as 0.
    EXPECT_EQ(pct[1].values, (std::vector<double>{0.0, 100.0, 0.0}));
    // With true the counts run by row, not by column: red has one pixel in each of the two rows.
    const auto rows = engine.GetClassProfiles(true);
    EXPECT_EQ(rows[0].counts, (std::vector<int>{1, 1}));
    EXPECT_EQ(engine.GetColumnClassCounts(1), (std::vector<int>{0, 1}));
    EXPECT_EQ(engine.GetColumnClassPercentages(1), (std::vector<double>{0.0, 100.0}));
    EXPECT_EQ(engine.GetColumnClassPercentages(2), (std::vector<double>{0.0, 0.0}));
    // A column outside the image still gives one zero for each used class, where the zones above
    // come back empty.
    EXPECT_EQ(engine.GetColumnClassPercentages(99), (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(engine.GetClassCountAtColumn("G", 2), 2);  // ignores Use
    EXPECT_EQ(engine.GetClassCountAtColumn("G", 3), 0);
    EXPECT_EQ(engine.GetClassCountAtColumn("nobody", 0), 0);
}

TEST(Profiles, NoUsedPixelsGiveEmptyPercentages)
{
    Corvane engine;
    engine.SetImage(MakeImage(2, 1, {kRed, kRed}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "R", true}, {true, "#0000FF", "B", true}});
    engine.Analyse(false);
    // Turned off after the analysis, yet it takes effect: R held both pixels, so the used classes
    // now total 0 and there is nothing to take a share of.
    engine.classes[0]->Use = false;
    EXPECT_TRUE(engine.GetPixelPercentages(false).empty());
}

TEST(Profiles, SameNameReportsTheFirstClass)
{
    Corvane engine;
    engine.SetImage(MakeImage(3, 1, {kRed, kRed, kBlue}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "X", true}, {true, "#0000FF", "X", true}});
    engine.Analyse(false);
    // Both entries get the counts of the first class named X, the red one. Column 2 is blue and
    // gives 0 twice; column 0 is red and gives 1 twice.
    EXPECT_EQ(engine.GetColumnClassCounts(2), (std::vector<int>{0, 0}));
    EXPECT_EQ(engine.GetColumnClassCounts(0), (std::vector<int>{1, 1}));
}

TEST(Profiles, EngineWithoutCountsGivesEmptyResults)
{
    Corvane engine;
    engine.SetImage(MakeImage(1, 1, {kRed}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "R", true}});
    EXPECT_TRUE(engine.GetClassTotals().empty());
    EXPECT_TRUE(engine.GetClassProfiles(false).empty());
    EXPECT_TRUE(engine.GetPixelPercentages(true).empty());
}
