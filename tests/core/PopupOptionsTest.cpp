/*
 * Feeds JSON records to the readers for popup options and checks which are taken, which are
 * refused and what the taken ones hold. A reader hands back an optional: filled when the record is
 * accepted, empty when it is not, with a reason left in the error text passed in. The first test
 * goes through the chart readers and the page target; the second sends the transition table's
 * settings out as texts and reads such texts back.
 */
#include <gtest/gtest.h>

#include "Charts/ChartOptionsJson.h"
#include "PopupOptions.h"

using nlohmann::json;
using namespace PopupOptions;

namespace
{
// The object with one key replaced.
json With(json object, const char* key, json value)
{
    // The object came in by value, so a base record shared by several checks stays unchanged.
    object[key] = std::move(value);
    return object;
}
}  // namespace

// What goes into a popup and what comes back is read whole or refused whole, with a reason,
// never by an exception that would end the program.
TEST(PopupOptions, RecordsAreReadWholeOrRefused)
{
    struct Case
    {
        const char* what;
        json input;
        bool taken;
    };
    const json line{{"stacked", true}, {"filled", false}, {"mode", "counts"}, {"unit", "pixels"}};
    const Case lineCases[] = {
        {"as sent", line, true},
        {"a flag as a number", With(line, "stacked", 1), false},
        {"a key missing", json{{"stacked", true}, {"filled", false}, {"mode", "counts"}}, false},
        {"an unknown mode text takes the first value", With(line, "mode", "Percentages"), true},
        {"not an object", json::array({1, 2}), false},
    };
    for (const Case& c : lineCases)
    {
        // Made anew for each case, because the text must be empty after a taken record and a
        // reason left from the case before could spoil that.
        std::string error;
        const auto read = ReadLineChart(c.input, error);
        EXPECT_EQ(read.has_value(), c.taken) << c.what;
        EXPECT_EQ(error.empty(), c.taken) << c.what;
    }
    std::string error;
    // Index 3 is the case with the mode text "Percentages"; a case put in before it would move the
    // index.
    EXPECT_EQ(ReadLineChart(lineCases[3].input, error)->mode, ValueMode::Counts);

    const json proportions{{"mode", "stackedbar"}, {"binSize", 5}, {"showNormCurves", false}};
    EXPECT_EQ(ReadProportions(proportions, error)->binSize, 5);
    // The bin size must be a whole JSON number: 2.5 is not rounded and the text "5" is not parsed.
    EXPECT_FALSE(ReadProportions(With(proportions, "binSize", 2.5), error));
    EXPECT_FALSE(ReadProportions(With(proportions, "binSize", "5"), error));

    // "xShown" is the chart's number or a popup's boolean.
    const json variogram{{"xShown", 0}, {"normalised", true}, {"countShown", false}};
    EXPECT_FALSE(ReadVariogram(variogram, error)->xShown);
    EXPECT_TRUE(ReadVariogram(With(variogram, "xShown", 2), error)->xShown);
    EXPECT_TRUE(ReadVariogram(With(variogram, "xShown", true), error)->xShown);
    EXPECT_FALSE(ReadVariogram(With(variogram, "xShown", "yes"), error));

    // The flags go by position, the second being logY. In the next check the inner braces build an
    // object with the keys x and y, which is refused.
    EXPECT_TRUE(ReadObjWidthHeight(json{{"logScale", {false, true}}}, error)->logY);
    EXPECT_FALSE(ReadObjWidthHeight(json{{"logScale", {{"x", true}, {"y", false}}}}, error));
    EXPECT_FALSE(ReadObjWidthHeight(json{{"logScale", {true}}}, error));

    ObjPropsOptions objects;
    objects.ranges[0].autoRange = DataRange{0.5, 12};
    const json objectInput{{"mode", "bar"}, {"binSize", 2}, {"showNormCurves", true}, {"options", json(objects)}};
    const auto read = ReadObjProportions(objectInput, error);
    ASSERT_TRUE(read);
    // Nothing above sets the metric, so Width is what a default ObjPropsOptions reads back as.
    EXPECT_EQ(read->options.metric, ObjectMetric::Width);
    EXPECT_EQ(read->options.ranges[0].autoRange.y, 12.0);
    json twoRanges = objectInput;
    // One range too few refuses the whole record, though the rest of it is valid.
    twoRanges["options"]["ranges"].erase(2);
    EXPECT_FALSE(ReadObjProportions(twoRanges, error));

    EXPECT_TRUE(ReadTarget(json{{"chart", "voChart3"}, {"targetPage", 2}}, "chart", error));
    EXPECT_FALSE(ReadTarget(json{{"chart", 3}, {"targetPage", 2}}, "chart", error));
    EXPECT_FALSE(ReadTarget(json{{"chart", "voChart3"}, {"targetPage", "2"}}, "chart", error));
    // The second argument names the key that must hold the id, so a record with "table" is refused
    // where "chart" is asked for.
    EXPECT_FALSE(ReadTarget(json{{"table", "table1"}, {"targetPage", 2}}, "chart", error));
}

TEST(PopupOptions, TransitionTableSettingsTravelAsTexts)
{
    TransitionStatsTable table("Transitions", true);
    table.mode = ValueMode::Counts;
    table.direction = Direction::Cardinal;
    table.neighbour = NeighbourInclusion::Include;
    json data{{"table", table.id}, {"targetPage", 3}};
    // Adds its three settings to the object it is given and leaves the table and targetPage keys
    // in place.
    TransitionTableSettingsToJson(table, data);
    EXPECT_EQ(data, (json{{"table", table.id}, {"targetPage", 3}, {"counts", true}, {"direction", "Cardinal"},
                          {"neighbour", "include"}}));

    // A set without a name is written as "Left"; unknown texts read with their fallbacks.
    table.direction = static_cast<Direction>(5);
    TransitionTableSettingsToJson(table, data);
    EXPECT_EQ(data["direction"], "Left");
    std::string error;
    const auto read = ReadTransitionTable(json{{"counts", false}, {"direction", "Above right"}, {"neighbour", "x"}}, error);
    ASSERT_TRUE(read);
    // "Above right", with its space, is a known text; the neighbour "x" is not and falls back to
    // Exclude.
    EXPECT_EQ(read->direction, Direction::AboveRight);
    EXPECT_EQ(read->neighbour, NeighbourInclusion::Exclude);

    // Output starts the record with the target's id under the given key and its page; Write then
    // adds the settings to it.
    json output = Output("table", Target{"table7", 3});
    Write(output, *read);
    EXPECT_EQ(output, (json{{"table", "table7"}, {"targetPage", 3}, {"counts", false}, {"direction", "Above right"},
                            {"neighbour", "exclude"}}));
}
