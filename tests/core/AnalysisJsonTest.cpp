/*
 * Checks the JSON forms of filter conditions and contour statistics by converting records to
 * nlohmann::json, comparing text or values, and reading the statistics back with from_json. The
 * failure cases pin which exception a caller meets and what state the record is left in.
 */
#include <gtest/gtest.h>

#include "JsonText.h"

#include "AnalysisJson.h"
#include "JsonForms.h"

TEST(FilterConditionsJson, DestroyedClassWritesDefaultClassAndLiveOneStays)
{
    auto src = std::make_shared<Class>(true, "#FF0000", "Sand", false);
    FilterConditions conditions;
    {
        // sel ends with this block while src lives on, so the conditions outlast one of their two
        // classes. The dump then shows an empty name and colour for it.
        auto sel = std::make_shared<Class>(true, "#00FF00", "Clay", true);
        conditions = FilterConditions(sel, src, 15);
    }
    const nlohmann::json j = conditions;
    EXPECT_EQ(j.dump(), R"({"Direction":"Cardinal","SelClass":{"Colour":"","Name":"","Show":true,"Use":true},)"
                        R"("SrcClass":{"Colour":"#FF0000","Name":"Sand","Show":true,"Use":false}})");
}

TEST(FilterConditionsJson, DirectionWithoutNameWritesLeft)
{
    const nlohmann::json j = FilterConditions({}, {}, 5);
    EXPECT_EQ(j.at("Direction"), "Left");
}

TEST(ContourStatsJson, RoundTripKeepsTheTenValuesExactly)
{
    ContourStats stats;
    stats.XBB = 0.1f;
    stats.YBB = 1.0f / 3.0f;
    stats.WidthBB = 12.5f;
    stats.HeightBB = 7.25f;
    stats.CentroidX = 3.3f;
    stats.CentroidY = 4.7f;
    stats.Area = 91.0 / 7.0;
    stats.Perimeter = 33.1;
    stats.Circularity = 0.812;
    stats.Feret = 14.9;
    // Filling the ellipse here makes the zero width in back show that the shape was not carried
    // over.
    stats.ellipse = cv::RotatedRect({1, 2}, {3, 4}, 5);

    const nlohmann::json j = stats;
    EXPECT_EQ(j.size(), 10u);
    EXPECT_FALSE(j.contains("ellipse"));
    ContourStats back;
    from_json(j, back);
    EXPECT_EQ(back.XBB, stats.XBB);
    EXPECT_EQ(back.YBB, stats.YBB);
    EXPECT_EQ(back.WidthBB, stats.WidthBB);
    EXPECT_EQ(back.HeightBB, stats.HeightBB);
    EXPECT_EQ(back.CentroidX, stats.CentroidX);
    EXPECT_EQ(back.CentroidY, stats.CentroidY);
    EXPECT_EQ(back.Area, stats.Area);
    EXPECT_EQ(back.Perimeter, stats.Perimeter);
    EXPECT_EQ(back.Circularity, stats.Circularity);
    EXPECT_EQ(back.Feret, stats.Feret);
    EXPECT_EQ(back.ellipse.size.width, 0.0f);  // not part of the JSON form
}

TEST(ContourStatsJson, MissingKeyFailsAfterTheEarlierKeysWereRead)
{
    nlohmann::json j = ContourStats{};
    for (auto& [key, value] : j.items())
        value = 2.0;
    j.erase("Feret");
    ContourStats stats;
    // Feret starts at 9.0 so that an untouched field can be told from one read as 2.0. A failed
    // read leaves the record partly filled.
    stats.Feret = 9.0;
    EXPECT_THROW(from_json(j, stats), nlohmann::json::out_of_range);
    EXPECT_EQ(stats.Circularity, 2.0);
    EXPECT_EQ(stats.XBB, 2.0f);
    EXPECT_EQ(stats.Feret, 9.0);
}

TEST(ContourStatsJson, WrongTypesAreTypeErrors)
{
    nlohmann::json j = ContourStats{};
    ContourStats stats;
    EXPECT_THROW(from_json(nlohmann::json::array(), stats), nlohmann::json::type_error);
    // Neither value is converted: "12" is not parsed and true is not taken as 1.
    j["Area"] = "12";
    EXPECT_THROW(from_json(j, stats), nlohmann::json::type_error);
    j["Area"] = true;
    EXPECT_THROW(from_json(j, stats), nlohmann::json::type_error);
}
