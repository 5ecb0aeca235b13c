/*
 * Checks the rules behind editing the legend: which class names are accepted, when two colours
 * count as equal, which classes a visibility command changes, how class lists are exported as
 * text, and how a class is recoloured in the image. The last test covers the scripts that carry
 * class names to the chart page, parsing them back to compare the arguments with the originals.
 * Class values are built as shown flag, colour, name and used flag, in that order.
 */
#include <gtest/gtest.h>

#include "LegendEditing.h"
#include "OpenCv2WxUtils.h"
#include "ScriptUtils.h"
#include "support/Panels.h"
#include "support/ScriptParse.h"

using LegendEditing::NameCheck;

namespace
{
std::vector<Class> SandAndShale()
{
    return {Class(true, "#FFFF00", "Sand", true), Class(true, "#808080", "Shale", true)};
}
}  // namespace

TEST(LegendEditing, ClassNameRules)
{
    struct Case
    {
        const char* current;
        const char* proposed;
        NameCheck expected;
    };
    // The unchanged name has to be accepted before duplicates are sought, because the class itself
    // is in the list and would match. The duplicate search ignores case but does not trim blanks.
    const Case cases[] = {
        {"Sand", "", NameCheck::Empty},
        {"Sand", "Sand", NameCheck::Accepted},      // unchanged name
        {"Sand", "sand", NameCheck::Duplicate},     // only the case changed: matches itself ignoring case
        {"Sand", "SHALE", NameCheck::Duplicate},    // another class, other case
        {"Sand", "Silt", NameCheck::Accepted},
        {"Shale", "Shale ", NameCheck::Accepted},   // a blank makes another name
    };
    for (const Case& c : cases)
        EXPECT_EQ(LegendEditing::CheckNewClassName(SandAndShale(), c.current, c.proposed), c.expected)
            << c.current << " -> " << c.proposed;
}

TEST(LegendEditing, ColoursCompareAsColoursNotAsTexts)
{
    // The second class is neither shown nor used, yet its colour still counts as taken.
    const std::vector<Class> classes = {Class(true, "#ff0000", "Red", true),
                                        Class(false, TransparentColourString(), "Background", false)};
    EXPECT_TRUE(LegendEditing::ColourInUse(classes, "#FF0000"));
    EXPECT_TRUE(LegendEditing::ColourInUse(classes, TransparentColourString()));
    // Opaque black is not the transparent background, although both are black.
    EXPECT_FALSE(LegendEditing::ColourInUse(classes, "#000000"));
    EXPECT_FALSE(LegendEditing::ColourInUse(classes, "#FF0001"));
    EXPECT_TRUE(LegendEditing::SameColour("#00ff00", "#00FF00"));
}

TEST(LegendEditing, VisibilityChangesTouchOnlyUsedClassesThatChange)
{
    // Three used classes, one of them hidden, and an unused one.
    const std::vector<Class> classes = {Class(true, "#FF0000", "A", true), Class(false, "#00FF00", "B", true),
                                        Class(true, "#0000FF", "C", true), Class(false, "#FFFFFF", "D", false)};
    using Changes = std::vector<std::pair<unsigned, bool>>;
    // Each pair is the position in the full list and the new visibility. B is already hidden and
    // gets no entry, but it still counts for the position, so C is 2. D is unused and left out of
    // each command.
    EXPECT_EQ(LegendEditing::VisibilityChanges(classes, "hide"), (Changes{{0, false}, {2, false}}));
    EXPECT_EQ(LegendEditing::VisibilityChanges(classes, "show"), (Changes{{1, true}}));
    EXPECT_EQ(LegendEditing::VisibilityChanges(classes, "toggle"), (Changes{{0, false}, {1, true}, {2, false}}));
    EXPECT_TRUE(LegendEditing::VisibilityChanges({}, "toggle").empty());
}

TEST(LegendEditing, ClassListTextsEndEveryLine)
{
    const std::vector<Class> classes = {Class(true, "#FF0000", "A", true), Class(false, "#00ff00", "B", false)};
    // Hidden and unused classes are listed too, and the last line also ends with a line break.
    EXPECT_EQ(LegendEditing::ClassListText(classes, "name"), "A\nB\n");
    // The hex form keeps the spelling stored in the class, lower case included, while the css form
    // is worked out from the parsed colour.
    EXPECT_EQ(LegendEditing::ClassListText(classes, "hex"), "#FF0000\n#00ff00\n");
    EXPECT_EQ(LegendEditing::ClassListText(classes, "css"), "rgb(255, 0, 0)\nrgb(0, 255, 0)\n");
    EXPECT_EQ(LegendEditing::ClassListText({}, "name"), "");
}

TEST(LegendEditing, RecolouringChangesOnlyTheClassPixelsInPlace)
{
    const cv::Mat image = MakeImage(3, 1, {kRed, kGreen, kRed});
    // Copying a cv::Mat copies only the header, so recolouring through shared must show up in
    // image. If the function replaced the buffer instead, image would keep its red pixels.
    cv::Mat shared = image;  // the engine's pixels, not a copy
    ASSERT_TRUE(LegendEditing::RecolourPixels(shared, "#FF0000", "#0000FF"));
    EXPECT_EQ(image.at<cv::Vec4b>(0, 0), kBlue);
    EXPECT_EQ(image.at<cv::Vec4b>(0, 1), kGreen);
    EXPECT_EQ(image.at<cv::Vec4b>(0, 2), kBlue);

    ASSERT_TRUE(LegendEditing::RecolourPixels(shared, "#00FF00", TransparentColourString()));
    // Transparent means that all four channels are zero, alpha included.
    EXPECT_EQ(image.at<cv::Vec4b>(0, 1), cv::Vec4b(0, 0, 0, 0));

    cv::Mat threeChannels(1, 1, CV_8UC3, cv::Scalar(0, 0, 255));
    cv::Mat empty;
    EXPECT_FALSE(LegendEditing::RecolourPixels(threeChannels, "#FF0000", "#0000FF"));
    EXPECT_FALSE(LegendEditing::RecolourPixels(empty, "#FF0000", "#0000FF"));
    // A colour text that cannot be parsed makes the call fail, and the check below shows the first
    // pixel still blue.
    EXPECT_FALSE(LegendEditing::RecolourPixels(shared, "not a colour", "#0000FF"));
    EXPECT_EQ(image.at<cv::Vec4b>(0, 0), kBlue);
}

TEST(LegendScripts, ClassNamesReachThePageUnchanged)
{
    // These names hold characters that would end or alter a quoted script string: quotes, a
    // backslash, a line break and the separator U+2028. The literal with the separator is split
    // because a hex escape takes in all hex digits that follow, and the "a" of "ar" is one.
    const wxString names[] = {"x'); alert(1); ('", "back\\slash", "line\nbreak",
                              wxString::FromUTF8("sep\xE2\x80\xA8" "ar"), wxString::FromUTF8("gr\xC3\xBCn")};
    for (const wxString& name : names)
    {
        const wxString visibility = ScriptUtils::MakeDatasetVisibilityScript("voChart7", name, false);
        const auto args = ScriptParse::ParseCall(visibility, "chartManager.getChart('voChart7').setDatasetVisibilityByName");
        // The count is asserted first, both because a name breaking out of its quotes would change
        // it and because the lines below index into the list.
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[0].text, name);
        EXPECT_EQ(args[1].json, false);

        const wxString rename = ScriptUtils::MakeRenameLabelScript(name, "new'");
        const auto renamed = ScriptParse::ParseCall(rename, "chartManager.changeDatasetLabelInAllCharts");
        ASSERT_EQ(renamed.size(), 2u);
        EXPECT_EQ(renamed[0].text, name);
        EXPECT_EQ(renamed[1].text, "new'");
    }
    // Fixes the exact text once for a plain name; the loop above compares only the parsed
    // arguments and would accept another way of quoting.
    EXPECT_EQ(ScriptUtils::MakeDatasetVisibilityScript("voChart1", "Sand", true),
              "chartManager.getChart('voChart1').setDatasetVisibilityByName('Sand', true);");
}
