/*
 * Checks the arithmetic that ties an image's pixel counts to a panel's physical size, and the text
 * forms of the numbers typed for it. The image size is set first, since a typed width is divided
 * by the columns to give the pixel size, and a typed height is then divided by rows times pixel
 * size to give the scale factor. Each setter answers with an error text, empty when the value was
 * taken.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "ImageUtils.h"
#include "NumberText.h"
#include "PanelDimensions.h"

TEST(PanelDimensionsTest, TypedWidthAndHeightSetPixelSizeAndScaleFactor)
{
    PanelDimensions dims;
    dims.SetImageSize(100, 50);
    ASSERT_TRUE(dims.SetPanelWidth(200).empty());
    EXPECT_DOUBLE_EQ(dims.PixelSize(), 2.0);
    EXPECT_DOUBLE_EQ(dims.PanelHeight(), 100.0);
    EXPECT_EQ(NumberText::Fixed(dims.PixelSize(), 6), "2.000000");

    // 300 / (50 rows * 2.0) gives a scale factor of 3.
    ASSERT_TRUE(dims.SetPanelHeight(300).empty());
    EXPECT_DOUBLE_EQ(dims.ScaleFactor(), 3.0);
    // Real panels: half a metre wide, or a metre over 3000 pixels.
    ASSERT_TRUE(dims.SetPanelWidth(0.5).empty());
    EXPECT_DOUBLE_EQ(dims.PixelSize(), 0.005);
    dims.SetImageSize(3000, 3000);
    // The pixel size becomes 1/3000, no short decimal, so any rounding of it would show in the
    // width read back.
    ASSERT_TRUE(dims.SetPanelWidth(1.0).empty());
    EXPECT_DOUBLE_EQ(dims.PanelWidth(), 1.0);
    ASSERT_TRUE(dims.SetPixelSize(0.0001).empty());
}

TEST(PanelDimensionsTest, RefusedValuesChangeNothing)
{
    PanelDimensions dims;
    dims.SetImageSize(100, 50);
    ASSERT_TRUE(dims.SetPixelSize(0.5).empty());
    ASSERT_TRUE(dims.SetScaleFactor(2.0).empty());
    // NaN fails every ordered comparison, so a plain "value <= 0" test would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double bad : {0.0, -1.0, nan})
    {
        EXPECT_EQ(dims.SetPixelSize(bad), "Pixel size must be greater than zero");
        EXPECT_EQ(dims.SetPanelWidth(bad), "Panel width must be greater than zero");
        EXPECT_EQ(dims.SetPanelHeight(bad), "Panel height must be greater than zero");
    }
    // Heights that need a scale factor beyond the control's 0.1 to 20.
    EXPECT_FALSE(dims.SetPanelHeight(2.4).empty());   // 0.096
    EXPECT_FALSE(dims.SetPanelHeight(500.1).empty()); // 20.004
    EXPECT_FALSE(dims.SetScaleFactor(25).empty());
    // Read after all the refusals, so a setter that stored its value before checking it would show
    // here.
    EXPECT_DOUBLE_EQ(dims.PixelSize(), 0.5);
    EXPECT_DOUBLE_EQ(dims.ScaleFactor(), 2.0);
    // The ends of the range are taken.
    EXPECT_TRUE(dims.SetPanelHeight(2.5).empty());
    EXPECT_DOUBLE_EQ(dims.ScaleFactor(), 0.1);
    EXPECT_TRUE(dims.SetPanelHeight(500).empty());
    EXPECT_DOUBLE_EQ(dims.ScaleFactor(), 20.0);
}

TEST(PanelDimensionsTest, RotatedPanelWidthReadsBackUnchanged)
{
    // The basis is the rotated image that is analysed: a typed width gives that width back.
    cv::Mat image(40, 100, CV_8UC4, cv::Scalar(1, 2, 3, 255)), rotated;
    ASSERT_TRUE(ImageUtils::RotateImage(image, rotated, 45.0, cv::Size()));
    PanelDimensions dims;
    dims.SetImageSize(rotated.cols, rotated.rows);
    EXPECT_GT(dims.PanelWidth(), 100.0);
    ASSERT_TRUE(dims.SetPanelWidth(50.0).empty());
    EXPECT_DOUBLE_EQ(dims.PanelWidth(), 50.0);
    // The divisor is the rotated column count, not the 100 columns before rotation.
    EXPECT_DOUBLE_EQ(dims.PixelSize(), 50.0 / rotated.cols);
    ASSERT_TRUE(dims.SetPanelHeight(30.0).empty());
    EXPECT_DOUBLE_EQ(dims.PanelHeight(), 30.0);
}

TEST(PanelDimensionsTest, NumbersParseAndFormatWithADecimalPointInAnyLocale)
{
    // A comma locale where the machine has one; the text forms must not change with it.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale returns null and changes nothing for a locale that is not installed; "C" always
    // exists and ends the search.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C"})
        if (std::setlocale(LC_NUMERIC, name))
            break;

    // The whole text must be one finite number, spaces around it aside: a unit, a comma or an
    // overflow such as 1e400 gives no value.
    const std::vector<std::pair<std::string, std::optional<double>>> numbers{
        {"2.5", 2.5}, {" 0.001 ", 0.001}, {"+3", 3.0}, {"-1", -1.0}, {"1e-4", 1e-4},
        {"2,5", std::nullopt}, {"1.5m", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt},
        {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e400", std::nullopt},
    };
    for (const auto& [text, expected] : numbers)
        EXPECT_EQ(NumberText::ParseNumber(text), expected) << text;

    // Here trailing text is ignored, but a digit must come first and the value must fit an int.
    const std::vector<std::pair<std::string, std::optional<int>>> integers{
        {"10", 10}, {"12px", 12}, {" 7", 7}, {"0", 0}, {"x3", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& [text, expected] : integers)
        EXPECT_EQ(NumberText::ParseLeadingInt(text), expected) << text;

    EXPECT_EQ(NumberText::Fixed(1234.5, 3), "1234.500");
    // The locale belongs to the whole process, so later tests need it restored; the EXPECT checks
    // above do not return early and skip this.
    std::setlocale(LC_NUMERIC, previous.c_str());
}
