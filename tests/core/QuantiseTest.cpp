#include <set>

#include <gtest/gtest.h>

#include "ImageUtils.h"
#include "OpenCv2WxUtils.h"
#include "support/Panels.h"
#include "support/StderrCapture.h"

namespace
{
KMeansSettings Settings(int classes, int attempts, bool autoOptimise)
{
    KMeansSettings settings;
    settings.classesToFind = classes;
    settings.attempts = attempts;
    settings.autoOptimise = autoOptimise;
    return settings;
}

// An image of horizontal bands, each colour over the given number of rows.
cv::Mat Bands(int cols, const std::vector<std::pair<cv::Vec4b, int>>& bands)
{
    int rows = 0;
    for (const auto& band : bands)
        rows += band.second;
    cv::Mat image(rows, cols, CV_8UC4);
    int y = 0;
    for (const auto& [colour, height] : bands)
    {
        image(cv::Rect(0, y, cols, height)).setTo(cv::Scalar(colour));
        y += height;
    }
    return image;
}

// The distinct pixel colours of an image.
std::set<std::uint32_t> PixelColours(const cv::Mat& image)
{
    std::set<std::uint32_t> colours;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            colours.insert(PackBGRA(image.at<cv::Vec4b>(y, x)));
    return colours;
}

std::set<std::uint32_t> Packed(const std::vector<cv::Vec4b>& colours)
{
    std::set<std::uint32_t> packed;
    for (const auto& c : colours)
        packed.insert(PackBGRA(c));
    return packed;
}
}  // namespace

TEST(QuantiseColours, SurplusCentresCollapseOntoTheColoursPresent)
{
    const cv::Mat src = Bands(10, {{kRed, 7}, {kBlue, 3}});
    cv::Mat dst;
    QuantiseResult result;
    ASSERT_TRUE(ImageUtils::QuantiseColours(src, dst, Settings(5, 3, false), result));
    EXPECT_EQ(result.colours, (std::vector<cv::Vec4b>{kRed, kBlue}));  // most frequent first
    EXPECT_EQ(dst.size(), src.size());
    EXPECT_EQ(dst.type(), CV_8UC4);
    EXPECT_EQ(cv::norm(dst, src, cv::NORM_INF), 0);
    EXPECT_NEAR(result.compactness, 0.0, 1e-6);
}

TEST(QuantiseColours, ElbowRuleFindsThreeColours)
{
    const cv::Mat src = Bands(12, {{kRed, 4}, {kGreen, 4}, {kBlue, 4}});
    cv::Mat dst;
    QuantiseResult result;
    ASSERT_TRUE(ImageUtils::QuantiseColours(src, dst, Settings(8, 3, true), result));
    EXPECT_EQ(Packed(result.colours), Packed({kRed, kGreen, kBlue}));
    EXPECT_EQ(result.colours.size(), 3u);
    EXPECT_EQ(cv::norm(dst, src, cv::NORM_INF), 0);
}

TEST(QuantiseColours, ElbowStopsWhereOneMoreClusterGainsLittle)
{
    // Two far colours, each with a faint variant: two clusters explain almost everything.
    const cv::Vec4b nearRed{0, 0, 250, 255}, nearBlue{250, 0, 0, 255};
    const cv::Mat src = Bands(10, {{kRed, 20}, {nearRed, 20}, {kBlue, 20}, {nearBlue, 20}});
    cv::Mat dst;
    QuantiseResult result;
    ASSERT_TRUE(ImageUtils::QuantiseColours(src, dst, Settings(6, 3, true), result));
    EXPECT_EQ(result.colours.size(), 2u);
    EXPECT_EQ(PixelColours(dst), Packed(result.colours));
    EXPECT_GT(result.compactness, 0.0);
}

TEST(QuantiseColours, SettingsOutOfRangeNeverThrow)
{
    // Four pixels of two colours: counts above the pixel count, zero or negative counts and
    // attempts are clamped, and no class repeats a colour.
    const cv::Mat src = MakeImage(2, 2, {kRed, kBlue, kRed, kRed});
    struct Case
    {
        int classes, attempts;
        bool autoOptimise;
    };
    const Case cases[] = {{4, 3, false}, {1000, 3, false}, {1000, 3, true}, {0, 3, false},
                          {-3, 3, true}, {2, 0, false},    {2, -1, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.classes << " classes, " << c.attempts << " attempts, auto "
                                          << c.autoOptimise);
        cv::Mat dst;
        QuantiseResult result;
        ASSERT_NO_THROW(ASSERT_TRUE(
            ImageUtils::QuantiseColours(src, dst, Settings(c.classes, c.attempts, c.autoOptimise), result)));
        ASSERT_FALSE(result.colours.empty());
        EXPECT_EQ(Packed(result.colours).size(), result.colours.size());
        EXPECT_EQ(PixelColours(dst), Packed(result.colours));
        if (c.classes >= 2)
        {
            EXPECT_EQ(result.colours, (std::vector<cv::Vec4b>{kRed, kBlue}));
        }
    }
}

TEST(QuantiseColours, ColourTextsOfTheResultAreDistinct)
{
    // Many clusters asked of an image with three colours: every class colour text appears once.
    const cv::Mat src = Bands(3, {{kRed, 5}, {kGreen, 1}, {cv::Vec4b(0, 0, 255, 128), 2}});
    cv::Mat dst;
    QuantiseResult result;
    ASSERT_TRUE(ImageUtils::QuantiseColours(src, dst, Settings(20, 2, false), result));
    std::set<wxString> texts;
    for (const auto& c : result.colours)
        texts.insert(OpenCv2WxUtils::ScalarToColourString(cv::Scalar(c)));
    EXPECT_EQ(texts, (std::set<wxString>{"#FF0000", "#00FF00", "#FF000080"}));
    EXPECT_EQ(result.colours.front(), kRed);
}

TEST(QuantiseColours, AlphaTakesPart)
{
    const cv::Vec4b clearRed{0, 0, 255, 0};
    const cv::Mat src = Bands(4, {{kRed, 3}, {clearRed, 2}});
    cv::Mat dst;
    QuantiseResult result;
    ASSERT_TRUE(ImageUtils::QuantiseColours(src, dst, Settings(2, 3, false), result));
    EXPECT_EQ(result.colours, (std::vector<cv::Vec4b>{kRed, clearRed}));

    // One cluster: the centre carries the averaged alpha, (3 * 255 + 2 * 0) / 5 = 153.
    result = QuantiseResult();
    ASSERT_TRUE(ImageUtils::QuantiseColours(src, dst, Settings(1, 1, false), result));
    EXPECT_EQ(result.colours, (std::vector<cv::Vec4b>{cv::Vec4b(0, 0, 255, 153)}));
}

TEST(QuantiseColours, ListedColoursStayAndAreNotRepeated)
{
    const cv::Mat src = Bands(2, {{kRed, 3}, {kBlue, 1}});
    cv::Mat dst;
    QuantiseResult result;
    result.colours = {kBlue};
    ASSERT_TRUE(ImageUtils::QuantiseColours(src, dst, Settings(2, 3, false), result));
    EXPECT_EQ(result.colours, (std::vector<cv::Vec4b>{kBlue, kRed}));
}

TEST(QuantiseColours, LargeImageIsQuantisedWhole)
{
    // Above the sample size: four exact colours in unequal parts, one of them 0.5 % of the image.
    const cv::Vec4b yellow{0, 255, 255, 255};
    const cv::Mat src = Bands(1000, {{kGreen, 300}, {kRed, 500}, {yellow, 3}, {kBlue, 197}});
    for (const bool autoOptimise : {false, true})
    {
        cv::Mat dst;
        QuantiseResult result;
        ASSERT_TRUE(ImageUtils::QuantiseColours(src, dst, Settings(4, 3, autoOptimise), result));
        EXPECT_EQ(result.colours, (std::vector<cv::Vec4b>{kRed, kGreen, kBlue, yellow}));
        EXPECT_EQ(cv::norm(dst, src, cv::NORM_INF), 0);
        EXPECT_NEAR(result.compactness, 0.0, 1e-3);
    }
}

TEST(QuantiseColours, RefusedInputLeavesOutputsUntouched)
{
    const cv::Mat previous = MakeImage(1, 1, {kGreen});
    cv::Mat dst = previous;
    QuantiseResult result;
    result.compactness = 42;
    result.colours = {kGreen};
    {
        StderrCapture err;
        EXPECT_FALSE(ImageUtils::QuantiseColours(cv::Mat(), dst, Settings(3, 3, true), result));
        EXPECT_EQ(err.Text(), "Preprocessor: empty image\n");
    }
    {
        StderrCapture err;
        EXPECT_FALSE(
            ImageUtils::QuantiseColours(cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(9)), dst, Settings(3, 3, true), result));
        EXPECT_EQ(err.Text(), "Preprocessor: image is not 8-bit BGRA\n");
    }
    EXPECT_EQ(dst.data, previous.data);
    EXPECT_EQ(result.compactness, 42);
    EXPECT_EQ(result.colours, (std::vector<cv::Vec4b>{kGreen}));
}

TEST(QuantiseColours, ElbowKeepsASmallDistinctPatchAndMergesNoise)
{
    // Each gain of one more cluster is compared with a twentieth of the gain before it. Two
    // panels of 100 x 100 pixels pin that share from both sides:
    // - two halves (red, green) with mild noise and a 15 x 15 magenta patch (2.25 % of the
    //   pixels): the patch's cluster gains about 0.085 of what the second cluster gained, the
    //   noise splits after it far less, so a coarser rule (a tenth or more) merges the patch;
    // - a clean grey half and a noisy light grey half: splitting the noise gains about 0.024 of
    //   what the second cluster gained and every further split about as much as the one before,
    //   so a finer rule (a fortieth or less) turns the noise into classes.
    struct Case
    {
        const char* name;
        cv::Vec3d left, right, patch;
        double leftNoise, rightNoise;
        int patchSize;
    };
    const Case cases[] = {
        {"patch", {40, 60, 200}, {50, 190, 60}, {230, 40, 220}, 4.0, 4.0, 15},
        {"noise", {60, 60, 60}, {180, 180, 180}, {}, 0.0, 29.0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const cv::Rect patch(20, 30, c.patchSize, c.patchSize);
        cv::Mat src(100, 100, CV_8UC4);
        cv::RNG rng(7);
        for (int y = 0; y < src.rows; ++y)
            for (int x = 0; x < src.cols; ++x)
            {
                const bool left = x < 50;
                const cv::Vec3d colour = patch.contains({x, y}) ? c.patch : left ? c.left : c.right;
                const double noise = left ? c.leftNoise : c.rightNoise;
                cv::Vec4b& pixel = src.at<cv::Vec4b>(y, x);
                for (int ch = 0; ch < 3; ++ch)
                    pixel[ch] = cv::saturate_cast<uchar>(colour[ch] + (noise > 0 ? rng.gaussian(noise) : 0.0));
                pixel[3] = 255;
            }

        cv::Mat dst;
        QuantiseResult result;
        ASSERT_TRUE(ImageUtils::QuantiseColours(src, dst, Settings(8, 3, true), result));
        const size_t expected = c.patchSize > 0 ? 3 : 2;
        ASSERT_EQ(result.colours.size(), expected);
        EXPECT_EQ(PixelColours(dst), Packed(result.colours));

        // Every part is one class of about its own colour, and the parts' classes differ.
        std::vector<std::pair<cv::Rect, cv::Vec3d>> parts{{cv::Rect(0, 0, 50, 100), c.left},
                                                          {cv::Rect(50, 0, 50, 100), c.right}};
        if (c.patchSize > 0)
        {
            parts[0].first = cv::Rect(0, 0, 20, 100);  // the left half beside the patch
            parts.emplace_back(patch, c.patch);
        }
        std::set<std::uint32_t> partColours;
        for (const auto& [rect, colour] : parts)
        {
            const std::set<std::uint32_t> found = PixelColours(dst(rect));
            ASSERT_EQ(found.size(), 1u) << rect;
            const cv::Vec4b got = dst(rect).at<cv::Vec4b>(0, 0);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got[ch], colour[ch], 3.0) << rect << " channel " << ch;
            partColours.insert(*found.begin());
        }
        EXPECT_EQ(partColours.size(), parts.size());
    }
}
