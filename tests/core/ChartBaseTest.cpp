/*
 * Checks what the chart kinds share: type names, ids, the common options, the four-key config
 * object, and the small helpers for luminance and class fields. PlainChart passes the base options
 * through with null data and plugins, so the tests see what ChartBase itself produces.
 */
#include <gtest/gtest.h>

#include "Charts/ChartBase.h"
#include "Corvane.h"
#include "support/JsonDoc.h"

namespace
{
class PlainChart : public ChartBase
{
public:
    using ChartBase::ChartBase;
    nlohmann::json MakeConfig(const Corvane&) override { return ChartConfig(type, nullptr, MakeOptions(), nullptr); }
};
}  // namespace

TEST(ChartBase, TypeNames)
{
    // Values past either end of the enum, 8 and -1, give "unknown".
    const struct
    {
        int value;
        const char* name;
    } cases[] = {{0, "line"},  {1, "pie"},   {2, "bar"},   {3, "doughnut"}, {4, "bubble"},
                 {5, "polarArea"}, {6, "radar"}, {7, "scatter"}, {8, "unknown"}, {-1, "unknown"}};
    for (const auto& c : cases)
        EXPECT_EQ(ChartTypeName(static_cast<ChartType>(c.value)), c.name) << c.value;
}

TEST(ChartBase, IdsCountUpAndCopiesKeepThem)
{
    const PlainChart first("", ChartType::Line);
    const PlainChart second("", ChartType::Line);
    long a = -1, b = -1;
    // The number follows the seven letters of "voChart". The counter is shared by the whole
    // process, so the test compares the two ids with each other and not with a fixed number.
    ASSERT_TRUE(first.id.StartsWith("voChart") && first.id.Mid(7).ToLong(&a));
    ASSERT_TRUE(second.id.StartsWith("voChart") && second.id.Mid(7).ToLong(&b));
    EXPECT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(first.id, wxString::Format("voChart%ld", a));
    const PlainChart copy = first;
    EXPECT_EQ(copy.id, first.id);
    EXPECT_NE(MakeChartId(), MakeChartId());
}

TEST(ChartBase, BaseOptions)
{
    EXPECT_TRUE(SameJson(PlainChart("", ChartType::Line).MakeOptions(),
                         R"({"animation":false,"plugins":{"legend":{"display":false}},"responsive":true,
                             "scales":{"x":{"title":{"display":true}},"y":{"title":{"display":true}}}})"));
    // The literal is split before the final e because a hex escape takes in every hex digit after
    // it, and e is one. A title appears only when the text is not empty, and a pie has no scales.
    EXPECT_TRUE(SameJson(PlainChart(wxString::FromUTF8("Gr\xC3\xB6\xC3\x9F" "e"), ChartType::Pie).MakeOptions(),
                         "{\"animation\":false,\"plugins\":{\"legend\":{\"display\":false},"
                         "\"title\":{\"display\":true,\"text\":\"Gr\xC3\xB6\xC3\x9F" "e\"}},\"responsive\":true}"));
    EXPECT_FALSE(PlainChart("t", ChartType::Doughnut).MakeOptions().contains("scales"));
    EXPECT_TRUE(PlainChart("t", ChartType::Scatter).MakeOptions().contains("scales"));
}

TEST(ChartBase, ConfigJsonHasExactlyFourKeys)
{
    EXPECT_TRUE(SameJson(ChartConfig(ChartType::Radar, nullptr, nlohmann::json::object(), nullptr),
                         R"({"data":null,"options":{},"plugins":null,"type":"radar"})"));
    EXPECT_TRUE(SameJson(ChartConfig(ChartType::Bar, {{"labels", {"a"}}}, {{"k", 1}}, nlohmann::json::array({MakeSettingsButtonPluginId()})),
                         R"({"data":{"labels":["a"]},"options":{"k":1},"plugins":["customSettingsButton"],"type":"bar"})"));
}

TEST(ChartBase, LuminanceGivesTheStatedValuesExactly)
{
    EXPECT_EQ(Luminance(wxColour(255, 255, 255)), 255.0);
    // The channel weights are 0.2126, 0.7152 and 0.0722, for example 255 * 0.2126 = 54.213.
    // EXPECT_EQ compares exactly, so even a regrouped sum could fail here.
    EXPECT_EQ(Luminance(wxColour(255, 0, 0)), 54.213);
    EXPECT_EQ(Luminance(wxColour(0, 255, 0)), 182.376);
    EXPECT_EQ(Luminance(wxColour(0, 0, 255)), 18.411);
    EXPECT_EQ(Luminance(wxColour(0, 0, 0, 0)), 0.0);
    EXPECT_EQ(Luminance(wxColour(0, 0, 0, 255)), 0.0);
    // Alpha plays no part: fully transparent white still gives 255.
    EXPECT_EQ(Luminance(wxColour(255, 255, 255, 0)), 255.0);
    EXPECT_EQ(Luminance(wxColour()), 0.0);
}

TEST(ChartBase, ClassProjections)
{
    const Class cls(true, "#123456", "Sand", true);
    EXPECT_EQ(ClassNameProjection(cls), "Sand");
    EXPECT_EQ(ClassColourProjection(cls), "#123456");
}
