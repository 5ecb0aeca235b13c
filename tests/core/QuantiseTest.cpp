#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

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

// A photo-like image: smooth colour gradients with noise on every channel, so that most pixels
// differ; with varyAlpha the alpha channel fades across it too.
cv::Mat PhotoLike(int cols, int rows, std::uint64_t seed, bool varyAlpha)
{
    cv::Mat image(rows, cols, CV_8UC4);
    cv::RNG rng(seed);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
        {
            const double u = (x + 0.5) / cols, v = (y + 0.5) / rows;
            cv::Vec4b& pixel = image.at<cv::Vec4b>(y, x);
            pixel[0] = cv::saturate_cast<uchar>(60 + 120 * u + 40 * v + rng.gaussian(8));
            pixel[1] = cv::saturate_cast<uchar>(200 - 90 * v + 30 * std::sin(6 * u) + rng.gaussian(8));
            pixel[2] = cv::saturate_cast<uchar>(100 + 80 * u * v + (u > 0.6 ? 60 : 0) + rng.gaussian(8));
            pixel[3] = varyAlpha ? cv::saturate_cast<uchar>(255 - 100 * u + rng.gaussian(5)) : uchar(255);
        }
    return image;
}

// The quantisation in its direct form: the same sample of the pixels and the same k-means runs,
// then every pixel's nearest centre searched one centre after the other. (The one sample of a
// single pixel is given twice: k-means would take one row for a row of one-channel samples.)
QuantiseResult DirectQuantise(const cv::Mat& src, const KMeansSettings& settings, cv::Mat& dst)
{
    constexpr int kMaxSamples = 1 << 17;
    const std::int64_t pixels = std::int64_t(src.rows) * src.cols;
    const int count = int(std::min<std::int64_t>(pixels, kMaxSamples));
    auto feature = [](int v) { return float(v) * float(1.0 / 255.0); };
    cv::Mat samples(count, 4, CV_32F);
    cv::RNG rng(0x5EED);
    for (int i = 0; i < count; ++i)
    {
        std::int64_t index = i;
        if (pixels > count)
            index = std::min<std::int64_t>(pixels - 1,
                                           std::int64_t((i + rng.uniform(0.0, 1.0)) * (double(pixels) / count)));
        const cv::Vec4b& pixel = src.at<cv::Vec4b>(int(index / src.cols), int(index % src.cols));
        for (int c = 0; c < 4; ++c)
            samples.at<float>(i, c) = feature(pixel[c]);
    }
    if (count == 1)
        cv::vconcat(samples, samples, samples);

    auto kmeans = [&](int k, cv::Mat& centres) {
        cv::Mat labels;
        return cv::kmeans(samples, k, labels, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 1.0),
                          std::max(1, settings.attempts), cv::KMEANS_PP_CENTERS, centres);
    };
    const int maxClusters = std::clamp(settings.classesToFind, 1, count);
    cv::Mat centres;
    if (!settings.autoOptimise)
        kmeans(maxClusters, centres);
    else
    {
        std::vector<double> fit;
        std::vector<cv::Mat> found;
        for (int i = 1; i <= maxClusters; ++i)
        {
            cv::Mat c;
            fit.push_back(kmeans(i, c));
            found.push_back(c);
            if (fit.back() < 0.5 / (255.0 * 255.0))
                break;
            if (i >= 3 && 0.05 * (fit[i - 3] - fit[i - 2]) > fit[i - 2] - fit[i - 1])
            {
                found.resize(i - 1);
                break;
            }
        }
        centres = found.back();
    }
    cv::Mat colours;
    centres.convertTo(colours, CV_8U, 255.0);
    colours = colours.reshape(4, centres.rows);

    QuantiseResult result;
    std::vector<std::int64_t> counts(centres.rows, 0);
    dst.create(src.size(), CV_8UC4);
    for (int y = 0; y < src.rows; ++y)
    {
        double rowSum = 0.0;
        for (int x = 0; x < src.cols; ++x)
        {
            const cv::Vec4b pixel = src.at<cv::Vec4b>(y, x);
            float best = std::numeric_limits<float>::max();
            int label = 0;
            for (int j = 0; j < centres.rows; ++j)
            {
                float d = 0.0f;
                for (int ch = 0; ch < 4; ++ch)
                {
                    const float diff = feature(pixel[ch]) - centres.at<float>(j, ch);
                    d += diff * diff;
                }
                if (d < best)
                {
                    best = d;
                    label = j;
                }
            }
            rowSum += best;
            ++counts[label];
            dst.at<cv::Vec4b>(y, x) = colours.at<cv::Vec4b>(label);
        }
        result.compactness += rowSum;
    }

    std::vector<std::pair<cv::Vec4b, std::int64_t>> classes;
    for (int j = 0; j < centres.rows; ++j)
    {
        if (counts[j] == 0)
            continue;
        const cv::Vec4b colour = colours.at<cv::Vec4b>(j);
        auto same = std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return c.first == colour; });
        if (same != classes.end())
            same->second += counts[j];
        else
            classes.emplace_back(colour, counts[j]);
    }
    std::stable_sort(classes.begin(), classes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& c : classes)
        result.colours.push_back(c.first);
    return result;
}

const char* PathName(QuantisePath path)
{
    switch (path)
    {
        case QuantisePath::Fastest: return "fastest";
        case QuantisePath::Portable: return "portable";
        case QuantisePath::Avx2: return "AVX2";
        case QuantisePath::Avx512: return "AVX-512";
    }
    return "?";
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

TEST(QuantiseColours, OnePixelIsItsOwnClass)
{
    const cv::Vec4b colour{10, 200, 30, 140};
    const cv::Mat src = MakeImage(1, 1, {colour});
    for (const bool autoOptimise : {false, true})
        for (const int classes : {1, 2, 10})
        {
            SCOPED_TRACE(::testing::Message() << classes << " classes, auto " << autoOptimise);
            cv::Mat dst;
            QuantiseResult result;
            ASSERT_NO_THROW(
                ASSERT_TRUE(ImageUtils::QuantiseColours(src, dst, Settings(classes, 3, autoOptimise), result)));
            EXPECT_EQ(result.colours, (std::vector<cv::Vec4b>{colour}));
            EXPECT_EQ(cv::norm(dst, src, cv::NORM_INF), 0);
            EXPECT_EQ(result.compactness, 0.0);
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

TEST(QuantiseColours, EveryPathEqualsTheDirectForm)
{
    // Photo-like images whose widths straddle the vector widths (8 and 16 pixels), one-pixel rows
    // and columns, more centres than one vector register of colours holds (16, 32), an image
    // large enough to be sampled and one large enough to be shared out over threads. Each path
    // must give the direct form's classes, colours, image and fit, bit for bit, from the same
    // k-means seed.
    struct Case
    {
        int cols, rows, classes;
        bool autoOptimise, varyAlpha;
    };
    const Case cases[] = {
        {1, 1, 3, true, false},      {1, 37, 10, true, true},      {37, 1, 40, false, false},
        {7, 5, 8, true, false},      {15, 9, 10, true, true},      {16, 4, 10, true, false},
        {17, 3, 12, false, true},    {31, 6, 20, false, false},    {33, 5, 33, false, true},
        {64, 2, 10, true, false},    {613, 227, 10, true, false},  {1, 140001, 6, false, true},
        {1031, 517, 6, false, false},
    };
    const QuantisePath paths[] = {QuantisePath::Fastest, QuantisePath::Portable, QuantisePath::Avx2,
                                  QuantisePath::Avx512};
    std::uint64_t seed = 11;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.cols << " x " << c.rows << ", " << c.classes << " classes, auto "
                                          << c.autoOptimise);
        const cv::Mat src = PhotoLike(c.cols, c.rows, ++seed, c.varyAlpha);
        const KMeansSettings settings = Settings(c.classes, 2, c.autoOptimise);
        cv::theRNG() = cv::RNG(seed);
        cv::Mat expectedImage;
        const QuantiseResult expected = DirectQuantise(src, settings, expectedImage);
        for (const QuantisePath path : paths)
        {
            SCOPED_TRACE(PathName(path));
            cv::Mat dst;
            QuantiseResult result;
            cv::theRNG() = cv::RNG(seed);
            if (!ImageUtils::HasQuantisePath(path))
            {
                StderrCapture err;
                EXPECT_FALSE(ImageUtils::QuantiseColours(src, dst, settings, result, path));
                EXPECT_FALSE(err.Text().empty());
                EXPECT_TRUE(dst.empty());
                continue;
            }
            ASSERT_TRUE(ImageUtils::QuantiseColours(src, dst, settings, result, path));
            EXPECT_EQ(result.colours, expected.colours);
            EXPECT_EQ(result.compactness, expected.compactness);
            ASSERT_EQ(dst.size(), src.size());
            EXPECT_EQ(cv::norm(dst, expectedImage, cv::NORM_INF), 0);
        }
    }
}

TEST(QuantiseColours, EquallyNearCentresGiveThePixelToTheFirst)
{
    // Images of 3 x 2^17 pixels are sampled one pixel in each stretch of exactly three. Sampled
    // pixels alternate between blue and green, so k-means finds exactly those two centres; every
    // other pixel is black, exactly as near to both (one channel a whole unit away), and must go
    // to the first centre, as in the direct form, on every path and at every column.
    const cv::Vec4b blue{255, 0, 0, 255}, green{0, 255, 0, 255}, black{0, 0, 0, 255};
    for (const cv::Size size : {cv::Size(24, 16384), cv::Size(768, 512), cv::Size(3, 131072)})
    {
        SCOPED_TRACE(size);
        cv::Mat src(size, CV_8UC4, cv::Scalar(black));
        cv::RNG rng(0x5EED);
        for (int i = 0; i < (1 << 17); ++i)
        {
            const auto index = std::int64_t((i + rng.uniform(0.0, 1.0)) * 3.0);
            src.at<cv::Vec4b>(int(index / size.width), int(index % size.width)) = i % 2 ? green : blue;
        }
        cv::theRNG() = cv::RNG(1);
        cv::Mat expectedImage;
        const QuantiseResult expected = DirectQuantise(src, Settings(2, 1, false), expectedImage);
        ASSERT_EQ(Packed(expected.colours), Packed({blue, green}));
        const int nearest = cv::countNonZero(expectedImage.reshape(1) != cv::Mat(src.reshape(1)));
        ASSERT_GT(nearest, 0);  // the black pixels changed colour
        for (const QuantisePath path : {QuantisePath::Portable, QuantisePath::Avx2, QuantisePath::Avx512})
        {
            if (!ImageUtils::HasQuantisePath(path))
                continue;
            SCOPED_TRACE(PathName(path));
            cv::Mat dst;
            QuantiseResult result;
            cv::theRNG() = cv::RNG(1);
            ASSERT_TRUE(ImageUtils::QuantiseColours(src, dst, Settings(2, 1, false), result, path));
            EXPECT_EQ(result.colours, expected.colours);
            EXPECT_EQ(cv::norm(dst, expectedImage, cv::NORM_INF), 0);
        }
    }
}

TEST(QuantiseColours, OutputBufferIsReusedOnlyWhenNothingElseHoldsIt)
{
    const cv::Mat src = PhotoLike(45, 23, 5, false);
    const KMeansSettings settings = Settings(6, 2, true);
    cv::theRNG() = cv::RNG(3);
    cv::Mat fresh;
    QuantiseResult expected;
    ASSERT_TRUE(ImageUtils::QuantiseColours(src, fresh, settings, expected));

    // A buffer of the right size and type held by dst alone is written in place.
    {
        cv::Mat dst(src.size(), CV_8UC4, cv::Scalar::all(1));
        const uchar* data = dst.data;
        QuantiseResult result;
        cv::theRNG() = cv::RNG(3);
        ASSERT_TRUE(ImageUtils::QuantiseColours(src, dst, settings, result));
        EXPECT_EQ(dst.data, data);
        EXPECT_EQ(result.colours, expected.colours);
        EXPECT_EQ(cv::norm(dst, fresh, cv::NORM_INF), 0);
    }
    // The source itself as the destination: quantised in place.
    {
        cv::Mat image = src.clone();
        QuantiseResult result;
        cv::theRNG() = cv::RNG(3);
        ASSERT_TRUE(ImageUtils::QuantiseColours(image, image, settings, result));
        EXPECT_EQ(result.colours, expected.colours);
        EXPECT_EQ(cv::norm(image, fresh, cv::NORM_INF), 0);
    }
    // A buffer another matrix shares, one of another size and a view into a larger image are
    // left as they were: dst gets a new buffer.
    {
        const cv::Mat shared(src.size(), CV_8UC4, cv::Scalar::all(1));
        const cv::Mat small(3, 3, CV_8UC4, cv::Scalar::all(1));
        const cv::Mat larger(src.rows + 2, src.cols + 2, CV_8UC4, cv::Scalar::all(1));
        for (const cv::Mat& held : {shared, small, larger(cv::Rect(1, 1, src.cols, src.rows))})
        {
            cv::Mat dst = held;
            QuantiseResult result;
            cv::theRNG() = cv::RNG(3);
            ASSERT_TRUE(ImageUtils::QuantiseColours(src, dst, settings, result));
            EXPECT_NE(dst.data, held.data);
            EXPECT_EQ(cv::norm(dst, fresh, cv::NORM_INF), 0);
        }
        EXPECT_EQ(cv::countNonZero(shared.reshape(1) != 1), 0);
        EXPECT_EQ(cv::countNonZero(small.reshape(1) != 1), 0);
        EXPECT_EQ(cv::countNonZero(larger.reshape(1) != 1), 0);
    }
}
