/*
 * Checks the settings record: its defaults, its one-line summary, the unit names, and how it is
 * compared, copied and assigned. Each AppSettings test builds its own record, so those tests do
 * not depend on each other. The last test is about the shared access point instead: GetAppSettings
 * gives a reference to the installed record, or to a fallback when none is installed, and the test
 * puts the fallback back before its own record goes out of scope.
 */
#include <gtest/gtest.h>

#include "AppSettings.h"
#include "SettingsProvider.h"
#include "support/LogCapture.h"

TEST(AppSettings, DefaultSummary)
{
    AppSettings settings;
    settings.numThreads = 8;
    EXPECT_EQ(settings.GetSummary(),
              "Active page status: Panel/true; Profile/true; Semivariogram/true; Transitions/true; Objects/true; "
              "Number of threads: 8; Distance unit: metres; Reverse mouse zoom: false; App appearance: Auto;");
    settings.SetActivePageState(1, false);
    EXPECT_NE(settings.GetSummary().Find("Panel/true; Profile/false; Semivariogram/true"), wxNOT_FOUND);
    settings.appearance = Appearance::Light;
    EXPECT_TRUE(settings.GetSummary().EndsWith("App appearance: Light;"));
}

TEST(AppSettings, SummaryOfStoredAppearanceOutOfRange)
{
    AppSettings settings;
    // A cast can put a number with no enumerator into the field, so the summary has to print the
    // number itself: 3 ends the text with "Unknown (3)".
    for (int value : {3, -1, 1000000})
    {
        settings.appearance = static_cast<Appearance>(value);
        EXPECT_TRUE(settings.GetSummary().EndsWith(wxString::Format("App appearance: Unknown (%d);", value)));
    }
}

TEST(AppSettings, Defaults)
{
    const AppSettings settings;
    // All processors, counted when the work starts.
    EXPECT_EQ(settings.numThreads, 0u);
    EXPECT_EQ(settings.distUnit, DistUnit::Metres);
    EXPECT_EQ(settings.appearance, Appearance::Auto);
    EXPECT_EQ(settings.lightTheme, (ThemeColours{"#FFFFFF", "#666666", "#FFFFFF", "#EEEEEE", "#f8f8f8"}));
    EXPECT_EQ(settings.darkTheme, (ThemeColours{"#323232", "#b2b2b2", "#666666", "#8e8e8e", "#454040"}));
    EXPECT_EQ(settings.cleanMethod, CleanMethod::Boundary);
    ASSERT_EQ(settings.usedPages.size(), 5u);
    EXPECT_EQ(settings.usedPages[4], (PageState{"Objects", true}));

    const ObjDrawOptions& all = settings.objDrawOptionsAll;
    EXPECT_EQ(all.flags, 1);
    // OpenCV colours run blue, green, red, alpha, so this is opaque red, and bbColour below is
    // opaque blue.
    EXPECT_EQ(std::get<SingleColour>(all.colOptions).colour, cv::Scalar(0, 0, 255, 255));
    // OpenCV takes a negative thickness as a request to fill the shape.
    EXPECT_EQ(all.contourThickness, -1);
    EXPECT_EQ(all.bbThickness, 1);
    EXPECT_EQ(all.centroidColour, cv::Scalar(0, 0, 0, 255));
    EXPECT_EQ(all.bbColour, cv::Scalar(255, 0, 0, 255));
    EXPECT_EQ(all.ellipseColour, cv::Scalar(235, 206, 135, 255));
    const ObjDrawOptions& single = settings.objDrawOptionsSingle;
    EXPECT_EQ(single.flags, 7);
    EXPECT_EQ(std::get<SingleColour>(single.colOptions).colour, cv::Scalar(0x9C, 0x44, 0x1F, 255));
    EXPECT_EQ(single.bbThickness, 2);
    EXPECT_EQ(single.ellipseColour, cv::Scalar(255, 255, 255, 255));
    EXPECT_EQ(single.oriBbColour, cv::Scalar(255, 0, 0, 255));
}

TEST(AppSettings, SetDefaultsRebuildsDrawingColoursFromResetTexts)
{
    AppSettings settings;
    settings.filterHighlightColour = "#00FF00";
    settings.objDrawOptionsAll.colOptions = SingleColour{cv::Scalar(0, 255, 0, 255)};
    // The colour text must be reset before the drawing colours are built from it; in the other
    // order the green set above would come back instead of red.
    settings.SetDefaults();
    EXPECT_EQ(std::get<SingleColour>(settings.objDrawOptionsAll.colOptions).colour, cv::Scalar(0, 0, 255, 255));
}

TEST(AppSettings, PageStateIndexRange)
{
    AppSettings settings;
    // Five pages give the indices 0 to 4, so 5 is the first one past the end.
    for (int index : {5, -1})
    {
        LogCapture log;
        // Comparing with a full copy shows that a refused index changes no compared member.
        const AppSettings before = settings;
        settings.SetActivePageState(index, false);
        EXPECT_TRUE(log.Contains("Set active page states: index out of range"));
        EXPECT_FALSE(settings != before);
    }
    settings.SetActivePageState(4, false);
    EXPECT_FALSE(settings.usedPages[4].used);
    EXPECT_TRUE(settings.usedPages[3].used);
}

TEST(AppSettings, UnitNames)
{
    AppSettings settings;
    // Units 7 and -1 have no enumerator and fall back to metres.
    const struct
    {
        int unit;
        const char* shortName;
        const char* longName;
    } cases[] = {{0, "m", "metres"}, {1, "cm", "centimetres"}, {2, "mm", "millimetres"}, {3, "ft", "feet"},
                 {7, "m", "metres"}, {-1, "m", "metres"}};
    for (const auto& c : cases)
    {
        settings.distUnit = static_cast<DistUnit>(c.unit);
        EXPECT_EQ(settings.GetDistUnitName(true), c.shortName) << c.unit;
        EXPECT_EQ(settings.GetDistUnitName(false), c.longName) << c.unit;
    }
}

TEST(AppSettings, CompareCopyAndAssign)
{
    const AppSettings original;
    AppSettings copy = original;
    EXPECT_FALSE(copy != original);

    // Each entry alters one member, so a member left out of the comparison or the assignment fails
    // under its own index i. The last entry shortens the page list, a difference that comparing
    // only the common entries would miss.
    const std::function<void(AppSettings&)> changes[] = {
        [](AppSettings& s) { s.SetActivePageState(2, false); },
        [](AppSettings& s) { s.lightTheme.TableTreeBackgroundColour = "#F8F8F8"; },
        [](AppSettings& s) { s.objDrawOptionsSingle.colOptions = RandomColours{1}; },
        [](AppSettings& s) { s.numThreads += 1; },
        [](AppSettings& s) { s.distUnit = DistUnit::Feet; },
        [](AppSettings& s) { s.appearance = Appearance::Dark; },
        [](AppSettings& s) { s.selectionColour = "#1f449c"; },
        [](AppSettings& s) { s.reverseMouseZoom = true; },
        [](AppSettings& s) { s.cleanMethod = CleanMethod::BoundingBox; },
        [](AppSettings& s) { s.usedPages.pop_back(); },
    };
    for (size_t i = 0; i < std::size(changes); ++i)
    {
        AppSettings changed = original;
        changes[i](changed);
        EXPECT_TRUE(changed != original) << i;
        AppSettings assigned;
        assigned = changed;
        EXPECT_FALSE(assigned != changed) << i;
        EXPECT_EQ(assigned.distUnits.Entries().size(), 4u);
    }
}

TEST(SettingsProvider, DefaultRecordUntilInstalled)
{
    AppSettings& fallback = GetAppSettings();
    AppSettings mine;
    mine.distUnit = DistUnit::Millimetres;
    // The provider keeps the address, not a copy, so the record must outlive its installation.
    InstallAppSettings(&mine);
    EXPECT_EQ(&GetAppSettings(), &mine);
    EXPECT_EQ(GetAppSettings().GetDistUnitName(true), "mm");
    // Without this, later callers of GetAppSettings would reach a local that no longer exists.
    InstallAppSettings(nullptr);
    EXPECT_EQ(&GetAppSettings(), &fallback);
}
