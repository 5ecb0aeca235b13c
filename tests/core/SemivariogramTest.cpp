#include <algorithm>
#include <limits>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "AppSettings.h"
#include "Corvane.h"
#include "ImageUtils.h"
#include "OpenCv2WxUtils.h"
#include "PackedIndicator.h"
#include "PopcountKernels.h"
#include "SettingsProvider.h"
#include "support/LogCapture.h"
#include "support/PeakMemory.h"
#include "support/Panels.h"
#include "support/RandomPanels.h"
#include "support/SemivariogramReference.h"

namespace
{
void ExpectSameResult(const VariogramResult& fast, const VariogramResult& direct, const std::string& where)
{
    EXPECT_EQ(fast.mean, direct.mean) << where;
    EXPECT_EQ(fast.stdDev, direct.stdDev) << where;
    EXPECT_EQ(fast.variance, direct.variance) << where;
    EXPECT_EQ(fast.sill, direct.sill) << where;
    EXPECT_EQ(fast.nuggetH, direct.nuggetH) << where;
    EXPECT_EQ(fast.nuggetV, direct.nuggetV) << where;
    EXPECT_EQ(fast.nuggetD, direct.nuggetD) << where;
    EXPECT_EQ(fast.rangeH, direct.rangeH) << where;
    EXPECT_EQ(fast.rangeV, direct.rangeV) << where;
    EXPECT_EQ(fast.threadsUsed, direct.threadsUsed) << where;
    ASSERT_EQ(fast.lags.size(), direct.lags.size()) << where;
    for (size_t i = 0; i < fast.lags.size(); ++i)
    {
        const LagEntry& a = fast.lags[i];
        const LagEntry& b = direct.lags[i];
        EXPECT_TRUE(a.lag == b.lag && a.gammaH == b.gammaH && a.gammaV == b.gammaV && a.gammaD == b.gammaD &&
                    a.nH == b.nH && a.nV == b.nV && a.nD == b.nD)
            << where << " lag " << b.lag << ": " << a.gammaH << "/" << b.gammaH << " " << a.gammaV << "/" << b.gammaV
            << " " << a.gammaD << "/" << b.gammaD;
    }
}

std::vector<cv::Vec4b> Palette(int n)
{
    return std::vector<cv::Vec4b>(RandomPalette().begin(), RandomPalette().begin() + n);
}
}  // namespace

TEST(SemivariogramKernel, EqualsTheDirectDefinitionOnRandomPanels)
{
    std::uint64_t seed = 11;
    std::vector<cv::Size> sizes = AwkwardSizes();
    sizes.emplace_back(130, 129);  // lags past two words, rows longer than columns
    sizes.emplace_back(64, 200);
    // Lines of many words with few lines across, whose pairs along them are counted each line
    // against itself shifted, up to the most lines across that are, and one past them.
    for (const cv::Size thin : {cv::Size(1000, 1), cv::Size(1, 1000), cv::Size(777, 8), cv::Size(8, 777),
                                cv::Size(300, 9), cv::Size(9, 300)})
        sizes.push_back(thin);
    for (const cv::Size& size : sizes)
        for (int nColours : {1, 3})
            for (int lagStep : {1, 2, 5})
            {
                const cv::Mat image = RandomPanel(size.width, size.height, nColours + 1, 6, seed++);
                // One colour more in the list than in the image: a class that occurs nowhere.
                const auto colours = Palette(nColours + 2);
                const VariogramParams params{2, lagStep};
                std::vector<VariogramResult> fast;
                ASSERT_EQ(ImageUtils::ComputeSemivariogram(image, colours, params, fast, {}), 2);
                const auto direct = DirectSemivariograms(image, colours, params);
                ASSERT_EQ(fast.size(), direct.size());
                for (size_t c = 0; c < fast.size(); ++c)
                {
                    std::ostringstream where;
                    where << size << " colours " << nColours << " step " << lagStep << " class " << c;
                    ExpectSameResult(fast[c], direct[c], where.str());
                }
            }
}

TEST(SemivariogramKernel, FourByTwoPanel)
{
    const cv::Mat image = MakeImage(4, 2, {kRed, kGreen, kRed, kRed, kGreen, kGreen, kRed, kGreen});
    std::vector<VariogramResult> results;
    ASSERT_EQ(ImageUtils::ComputeSemivariogram(image, {kRed, kGreen}, {1, 1}, results, {}), 2);
    ASSERT_EQ(results.size(), 2u);
    const auto& lags = results[0].lags;
    ASSERT_EQ(lags.size(), 3u);
    EXPECT_EQ(lags[0].lag, 1.0);
    EXPECT_EQ(lags[0].nH, 6);
    EXPECT_EQ(lags[0].nV, 4);
    EXPECT_EQ(lags[0].nD, 3);
    // Row 0 R G R R, row 1 G G R G: horizontal lag 1 has 4 differing pairs of 6.
    EXPECT_DOUBLE_EQ(lags[0].gammaH, 0.5 * 4 / 6);
    EXPECT_DOUBLE_EQ(lags[0].gammaV, 0.5 * 2 / 4);
    for (int i : {1, 2})
    {
        EXPECT_EQ(lags[i].lag, 1.0 + i);
        EXPECT_EQ(lags[i].nV, 0);
        EXPECT_EQ(lags[i].gammaV, 0.0);
        EXPECT_GT(lags[i].nH, 0);
    }
    EXPECT_EQ(results[0].threadsUsed, 1);
    EXPECT_EQ(results[0].mean, 0.5);
    EXPECT_EQ(results[0].nuggetH, lags[0].gammaH);
}

TEST(SemivariogramKernel, OneClassEverywhere)
{
    const cv::Mat image(3, 5, CV_8UC4, cv::Scalar(kRed));
    std::vector<VariogramResult> results;
    ASSERT_EQ(ImageUtils::ComputeSemivariogram(image, {kRed}, {0, 1}, results, {}), 2);
    const VariogramResult& r = results.at(0);
    EXPECT_EQ(r.mean, 1.0);
    EXPECT_EQ(r.stdDev, 0.0);
    EXPECT_EQ(r.variance, 0.0);
    for (const auto& lag : r.lags)
        EXPECT_TRUE(lag.gammaH == 0 && lag.gammaV == 0 && lag.gammaD == 0);
    EXPECT_EQ(r.rangeH, 1.0);
    EXPECT_EQ(r.rangeV, 1.0);
    EXPECT_GE(r.threadsUsed, 1);

    // One pixel has no lags: nuggets and ranges stay 0.
    ASSERT_EQ(ImageUtils::ComputeSemivariogram(cv::Mat(1, 1, CV_8UC4, cv::Scalar(kRed)), {kRed}, {1, 1}, results, {}), 2);
    EXPECT_TRUE(results.at(0).lags.empty());
    EXPECT_EQ(results[0].rangeH, 0.0);
    EXPECT_EQ(results[0].nuggetD, 0.0);
    EXPECT_EQ(results[0].threadsUsed, 0);
}

TEST(SemivariogramKernel, InvalidInputAndCancel)
{
    const cv::Mat image = RandomPanel(9, 4, 2, 3, 5);
    std::vector<VariogramResult> results;
    EXPECT_EQ(ImageUtils::ComputeSemivariogram(cv::Mat(), {kRed}, {1, 1}, results, {}), 0);
    EXPECT_EQ(ImageUtils::ComputeSemivariogram(image, {}, {1, 1}, results, {}), 0);
    EXPECT_EQ(ImageUtils::ComputeSemivariogram(cv::Mat(3, 3, CV_8UC3), {kRed}, {1, 1}, results, {}), 0);
    EXPECT_EQ(ImageUtils::ComputeSemivariogram(cv::Mat(3, 3, CV_16UC4), {kRed}, {1, 1}, results, {}), 0);
    EXPECT_EQ(ImageUtils::ComputeSemivariogram(image, {kRed}, {1, 0}, results, {}), 0);
    EXPECT_EQ(ImageUtils::ComputeSemivariogram(image, {kRed}, {1, -2}, results, {}), 0);

    std::vector<int> calls;
    EXPECT_EQ(ImageUtils::ComputeSemivariogram(image, Palette(3), {2, 1}, results,
                                               [&](int done) {
                                                   calls.push_back(done);
                                                   return done < 2;
                                               }),
              1);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_TRUE(results.empty());
}

namespace
{
// Selects a kernel variant for a test's duration.
class VariantSelection
{
public:
    explicit VariantSelection(PopcountKernels::Variant variant) : previous(PopcountKernels::Selected())
    {
        ok = PopcountKernels::Select(variant);
    }
    ~VariantSelection() { PopcountKernels::Select(previous); }
    bool ok = false;

private:
    PopcountKernels::Variant previous;
};

// Random words with runs of set and clear bits as well as noise, so that the counts are not all
// about half.
std::vector<std::uint64_t> RandomWords(size_t n, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<std::uint64_t> words(n);
    for (size_t i = 0; i < n; ++i)
    {
        const std::uint64_t r = rng();
        words[i] = (r % 5 == 0) ? ~std::uint64_t(0) : (r % 5 == 1) ? 0 : rng();
    }
    return words;
}

// A panel of the colours in runs, with a ROI or whole.
cv::Mat PanelOf(int cols, int rows, const std::vector<cv::Vec4b>& colours, int maxRun, std::uint64_t seed)
{
    cv::RNG rng(seed);
    cv::Mat img(rows, cols, CV_8UC4);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols;)
        {
            const int run = 1 + rng.uniform(0, maxRun);
            const cv::Vec4b colour = colours[size_t(rng.uniform(0, int(colours.size())))];
            for (int i = 0; i < run && x < cols; ++i, ++x)
                img.at<cv::Vec4b>(y, x) = colour;
        }
    return img;
}

void ExpectSameResults(const std::vector<VariogramResult>& a, const std::vector<VariogramResult>& b,
                       const std::string& where)
{
    ASSERT_EQ(a.size(), b.size()) << where;
    for (size_t c = 0; c < a.size(); ++c)
        ExpectSameResult(a[c], b[c], where + " class " + std::to_string(c));
}
}  // namespace

// Every variant the processor runs counts exactly as the portable one: spans of every length
// around the 4- and 8-word vectors (256 and 512 bits), empty spans, several spans in one call,
// starts off the vector grid, and every number of lanes.
TEST(PopcountKernels, EveryVariantCountsAsThePortableOne)
{
    using namespace PopcountKernels;
    const std::vector<std::uint64_t> words = RandomWords(1300, 3);
    const std::uint64_t* a = words.data();
    const std::uint64_t* b[kMaxLanes];
    for (int j = 0; j < kMaxLanes; ++j)
        b[j] = words.data() + 100 + 37 * j;
    std::vector<std::vector<Span>> spanSets;
    for (size_t len = 0; len <= 70; ++len)
        for (size_t start : {0, 1, 3, 5})
            spanSets.push_back({{start, start + len}});
    spanSets.push_back({{0, 0}, {7, 7}, {2, 40}, {41, 42}, {50, 99}, {100, 100}, {120, 131}});
    spanSets.push_back({{9, 12}, {300, 317}, {33, 64}});
    const std::vector<Variant> variants = SupportedVariants();
    ASSERT_FALSE(variants.empty());
    EXPECT_EQ(variants.front(), Variant::Portable);
    for (Variant variant : variants)
        for (int lanes = 1; lanes <= kMaxLanes; ++lanes)
            for (const auto& spans : spanSets)
                for (bool andOp : {false, true})
                {
                    std::int64_t expected[kMaxLanes] = {}, got[kMaxLanes] = {};
                    // Counts add to what the lanes hold.
                    for (int j = 0; j < kMaxLanes; ++j)
                        expected[j] = got[j] = 1000 * j;
                    {
                        VariantSelection portable(Variant::Portable);
                        (andOp ? AndCounts : XorCounts)(a, b, lanes, spans.data(), spans.size(), expected);
                    }
                    VariantSelection selection(variant);
                    ASSERT_TRUE(selection.ok) << Name(variant);
                    (andOp ? AndCounts : XorCounts)(a, b, lanes, spans.data(), spans.size(), got);
                    for (int j = 0; j < kMaxLanes; ++j)
                        ASSERT_EQ(got[j], expected[j]) << Name(variant) << " lanes " << lanes << " lane " << j
                                                       << (andOp ? " and" : " xor") << " span " << spans[0].begin
                                                       << ".." << spans[0].end;
                }
    // Every bit differing or set over long spans: no partial sum may overflow.
    const std::vector<std::uint64_t> ones(1000, ~std::uint64_t(0)), zeros(1000, 0);
    const std::uint64_t* onesLanes[kMaxLanes];
    const std::uint64_t* zeroLanes[kMaxLanes];
    for (int j = 0; j < kMaxLanes; ++j)
        onesLanes[j] = ones.data() + j, zeroLanes[j] = zeros.data() + j;
    for (Variant variant : variants)
        for (size_t len : {124, 128, 129, 300, 900})
        {
            VariantSelection selection(variant);
            const Span span{0, len};
            std::int64_t differing[kMaxLanes] = {}, set[kMaxLanes] = {};
            XorCounts(ones.data(), zeroLanes, kMaxLanes, &span, 1, differing);
            AndCounts(ones.data(), onesLanes, kMaxLanes, &span, 1, set);
            for (int j = 0; j < kMaxLanes; ++j)
            {
                EXPECT_EQ(differing[j], std::int64_t(64 * len)) << Name(variant) << " " << len;
                EXPECT_EQ(set[j], std::int64_t(64 * len)) << Name(variant) << " " << len;
            }
        }
    // The portable count itself, against bit-by-bit counting.
    std::int64_t count = 0;
    const Span all{0, 200};
    XorCounts(a, b, 1, &all, 1, &count);
    std::int64_t bits = 0;
    for (size_t i = 0; i < 200; ++i)
        for (int k = 0; k < 64; ++k)
            bits += ((a[i] ^ b[0][i]) >> k) & 1;
    EXPECT_EQ(count, bits);
}

// Colour masks of every variant: pixel counts on both sides of 16, 64, 256 and 512, the colour
// 0 (which masked-off pixels read as), a colour listed twice, and one to eight colours at once.
TEST(PopcountKernels, EveryVariantMasksColoursAsThePortableOne)
{
    using namespace PopcountKernels;
    std::mt19937 rng(5);
    const std::uint32_t palette[] = {0u, 0xff0000ffu, 0xff00ff00u, 0x12345678u, 0xffffffffu};
    std::vector<std::uint32_t> pixels(600);
    for (auto& p : pixels)
        p = palette[rng() % 5];
    const std::uint32_t colours[kMaxLanes] = {0u,          0xff0000ffu, 0xff00ff00u, 0x12345678u,
                                              0xffffffffu, 0xff0000ffu, 7u,          0u};
    for (Variant variant : SupportedVariants())
        for (size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 255, 256, 257, 511, 512, 513, 600})
            for (int nColours = 1; nColours <= kMaxLanes; ++nColours)
            {
                const size_t words = (n + 63) / 64;
                // One word more than written, to see that nothing lands there.
                std::vector<std::vector<std::uint64_t>> expected(size_t(nColours),
                                                                 std::vector<std::uint64_t>(words + 1, 99));
                std::vector<std::vector<std::uint64_t>> got = expected;
                std::uint64_t* e[kMaxLanes];
                std::uint64_t* g[kMaxLanes];
                for (int k = 0; k < nColours; ++k)
                    e[k] = expected[size_t(k)].data(), g[k] = got[size_t(k)].data();
                {
                    VariantSelection portable(Variant::Portable);
                    EqualityMasks(pixels.data(), n, colours, nColours, e);
                }
                VariantSelection selection(variant);
                EqualityMasks(pixels.data(), n, colours, nColours, g);
                for (int k = 0; k < nColours; ++k)
                {
                    ASSERT_EQ(got[size_t(k)], expected[size_t(k)]) << Name(variant) << " n " << n << " colour " << k;
                    // Nothing written past the last word, and the bits past n clear.
                    EXPECT_EQ(got[size_t(k)][words], 99u);
                    if (n % 64 != 0)
                    {
                        EXPECT_EQ(got[size_t(k)][words - 1] >> (n % 64), 0u);
                    }
                }
            }
    // The portable masks, against the pixels.
    VariantSelection portable(Variant::Portable);
    std::uint64_t mask[10];
    std::uint64_t* m[1] = {mask};
    EqualityMasks(pixels.data(), 600, colours + 1, 1, m);
    for (size_t i = 0; i < 600; ++i)
        ASSERT_EQ((mask[i / 64] >> (i % 64)) & 1, pixels[i] == colours[1] ? 1u : 0u) << i;
}

// Sizes where the packed lines have edges: widths and heights on both sides of one word, of the
// 256- and 512-bit vectors and of the chunks the lines are counted in; one-pixel rows and
// columns; more classes than are packed in one pass; a colour listed twice; the colour 0 0 0 0;
// lag steps that put the lags of one count far apart; a region of a larger image. Every
// variant gives the portable result, and the portable one the direct definition's.
TEST(SemivariogramKernel, EveryVariantEqualsThePortableOneAtTheEdges)
{
    struct Case
    {
        int cols, rows, lagStep, threads;
    };
    const Case cases[] = {
        {64, 1, 1, 2},    {65, 1, 1, 2},   {1, 64, 1, 2},   {1, 65, 1, 3},   {513, 1, 1, 2},  {1, 513, 1, 2},
        {256, 3, 1, 2},   {255, 4, 1, 1},  {257, 5, 2, 2},  {3, 256, 1, 2},  {4, 257, 1, 2},  {512, 2, 1, 2},
        {511, 7, 3, 2},   {7, 511, 1, 2},  {513, 9, 1, 4},  {63, 63, 1, 2},  {64, 64, 1, 2},  {65, 65, 1, 2},
        {128, 129, 1, 3}, {129, 128, 1, 2}, {300, 513, 1, 2}, {513, 300, 1, 2}, {520, 260, 70, 2}, {260, 520, 9, 2},
        {2, 2, 1, 8},     {3, 2, 1, 4},
    };
    std::vector<cv::Vec4b> colours(RandomPalette().begin(), RandomPalette().end());
    colours.push_back({0, 0, 0, 0});
    colours.push_back({1, 2, 3, 4});
    colours.push_back({9, 9, 9, 9});
    // Beyond one pass of packed classes, one colour twice and one absent.
    std::vector<cv::Vec4b> listed = colours;
    listed.push_back(colours[2]);
    listed.push_back({200, 200, 200, 200});
    std::uint64_t seed = 41;
    for (const Case& c : cases)
    {
        const cv::Mat image = PanelOf(c.cols, c.rows, colours, 9, seed++);
        const VariogramParams params{c.threads, c.lagStep};
        std::ostringstream where;
        where << c.cols << "x" << c.rows << " step " << c.lagStep << " threads " << c.threads;
        std::vector<VariogramResult> portable;
        {
            VariantSelection selection(PopcountKernels::Variant::Portable);
            ASSERT_EQ(ImageUtils::ComputeSemivariogram(image, listed, params, portable, {}), 2) << where.str();
        }
        // The direct definition where it is quick: pixels times lags.
        if (double(c.cols) * c.rows * std::max(c.cols, c.rows) / c.lagStep <= 3e6)
            ExpectSameResults(portable, DirectSemivariograms(image, listed, params), where.str() + " direct");
        for (PopcountKernels::Variant variant : PopcountKernels::SupportedVariants())
        {
            VariantSelection selection(variant);
            std::vector<VariogramResult> fast;
            ASSERT_EQ(ImageUtils::ComputeSemivariogram(image, listed, params, fast, {}), 2);
            ExpectSameResults(fast, portable, where.str() + " " + PopcountKernels::Name(variant));
        }
    }

    // A region of a larger image: its rows are not contiguous.
    const cv::Mat whole = PanelOf(200, 90, colours, 7, 3);
    const cv::Mat region = whole(cv::Rect(13, 5, 130, 70));
    std::vector<VariogramResult> fast;
    ASSERT_EQ(ImageUtils::ComputeSemivariogram(region, listed, {2, 1}, fast, {}), 2);
    ExpectSameResults(fast, DirectSemivariograms(region, listed, {2, 1}), "region");
}

// Large enough for several chunks of lines (2048 words of the first operand each) and blocks of
// lags in every direction, with the fastest variant against the direct definition: 700 x 190
// packs rows in 11 words and columns in 3, so that a chunk holds 186 rows, 682 columns or 146
// diagonal lines; diagonal lines along the rows, and along the columns when turned.
TEST(SemivariogramKernel, EqualsTheDirectDefinitionOverSeveralChunks)
{
    const std::vector<cv::Vec4b> colours(RandomPalette().begin(), RandomPalette().begin() + 3);
    for (const cv::Size size : {cv::Size(700, 190), cv::Size(190, 700)})
    {
        const cv::Mat image = PanelOf(size.width, size.height, colours, 40, 17);
        std::vector<VariogramResult> fast;
        ASSERT_EQ(ImageUtils::ComputeSemivariogram(image, colours, {3, 1}, fast, {}), 2);
        std::ostringstream where;
        where << size;
        ExpectSameResults(fast, DirectSemivariograms(image, colours, {3, 1}), where.str());
    }
}

// One lag of one packed class, as the whole computation gives it.
TEST(SemivariogramKernel, OneLagOfAPackedIndicator)
{
    const cv::Mat image = PanelOf(150, 70, {kRed, kGreen, kBlue}, 12, 8);
    std::vector<VariogramResult> all;
    ASSERT_EQ(ImageUtils::ComputeSemivariogram(image, {kGreen}, {1, 1}, all, {}), 2);
    const ImageUtils::PackedIndicator ind = ImageUtils::MakePackedIndicator(image, kGreen);
    EXPECT_EQ(double(ind.ones) / (150.0 * 70.0), all[0].mean);
    for (int h : {1, 2, 63, 64, 65, 69, 70, 71, 149})
    {
        const LagEntry entry = ImageUtils::ComputeSemivariogramLags(ind, h);
        const LagEntry& expected = all[0].lags.at(size_t(h - 1));
        EXPECT_TRUE(entry.lag == expected.lag && entry.gammaH == expected.gammaH && entry.gammaV == expected.gammaV &&
                    entry.gammaD == expected.gammaD && entry.nH == expected.nH && entry.nV == expected.nV &&
                    entry.nD == expected.nD)
            << "lag " << h;
    }
    const LagEntry none = ImageUtils::ComputeSemivariogramLags(ind, 0);
    EXPECT_TRUE(none.nH == 0 && none.nV == 0 && none.nD == 0 && none.gammaH == 0.0);
}

// The progress count runs on over the passes of packed classes, and a cancel in the second pass
// stops there.
TEST(SemivariogramKernel, ProgressAcrossPassesOfClasses)
{
    std::vector<cv::Vec4b> colours;
    for (int k = 0; k < 11; ++k)
        colours.push_back(cv::Vec4b(uchar(10 * k), 0, 0, 255));
    const cv::Mat image = PanelOf(20, 9, colours, 4, 2);
    std::vector<VariogramResult> results;
    std::vector<int> calls;
    EXPECT_EQ(ImageUtils::ComputeSemivariogram(image, colours, {2, 1}, results,
                                               [&](int done) {
                                                   calls.push_back(done);
                                                   return true;
                                               }),
              2);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    ExpectSameResults(results, DirectSemivariograms(image, colours, {2, 1}), "11 classes");
    calls.clear();
    EXPECT_EQ(ImageUtils::ComputeSemivariogram(image, colours, {2, 1}, results,
                                               [&](int done) {
                                                   calls.push_back(done);
                                                   return done < 9;
                                               }),
              1);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(results.empty());
}

TEST(SemivariogramKernel, TheLagLoopReportsAfterEachBlockOfLags)
{
    // One thread counts every block of 48 lags itself: 199 lags a class are 5 blocks.
    const cv::Mat image = RandomPanel(200, 30, 2, 3, 7);
    const std::vector<cv::Vec4b> colours = Palette(2);
    std::vector<VariogramResult> results;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    std::vector<int> classes;
    EXPECT_EQ(ImageUtils::ComputeSemivariogram(
                  image, colours, {1, 1}, results,
                  [&](int done) {
                      classes.push_back(done);
                      return true;
                  },
                  [&](std::int64_t done, std::int64_t total) {
                      reports.emplace_back(done, total);
                      return true;
                  }),
              2);
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected{
        {48, 398}, {96, 398}, {144, 398}, {192, 398}, {199, 398}, {247, 398}, {295, 398}, {343, 398}, {391, 398},
        {398, 398}};
    EXPECT_EQ(reports, expected);
    // The reports of the lag loop all come before the classes' own, which the batch gives at its end.
    EXPECT_EQ(classes, (std::vector<int>{1, 2}));
    ExpectSameResults(results, DirectSemivariograms(image, colours, {1, 1}), "with lag reports");

    // On several threads the caller's thread reports, at least once a class, ending with the total.
    reports.clear();
    EXPECT_EQ(ImageUtils::ComputeSemivariogram(image, colours, {4, 1}, results, {},
                                               [&](std::int64_t done, std::int64_t total) {
                                                   reports.emplace_back(done, total);
                                                   return true;
                                               }),
              2);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_LE(reports.back().first, 398);
}

TEST(SemivariogramKernel, AStopFromTheLagLoopEndsEveryThreadAtItsNextBlock)
{
    const cv::Mat image = RandomPanel(200, 30, 2, 3, 7);
    for (int threads : {1, 4})
    {
        std::vector<VariogramResult> results(1);
        int reports = 0;
        int classes = 0;
        EXPECT_EQ(ImageUtils::ComputeSemivariogram(
                      image, Palette(2), {threads, 1}, results,
                      [&](int) {
                          ++classes;
                          return true;
                      },
                      [&](std::int64_t, std::int64_t) { return ++reports < 2; }),
                  1)
            << threads;
        EXPECT_EQ(reports, 2) << threads;
        EXPECT_EQ(classes, 0) << threads;
        EXPECT_TRUE(results.empty()) << threads;
    }
}

// A block of 48 lags of a panel this large reads several million words of pairs: inside it the
// caller's thread reports (the lags done before the block) every bounded piece of the count, and
// a stop there ends the block before its end, with no report more and no result. The numbers are
// those of a run without reports.
TEST(SemivariogramKernel, AStopInsideABlockOfLagsEndsItBeforeItsEnd)
{
    const cv::Mat image = RandomPanel(800, 700, 2, 3, 13);
    const std::vector<cv::Vec4b> colours = Palette(2);
    std::vector<VariogramResult> quiet, reported;
    ASSERT_EQ(ImageUtils::ComputeSemivariogram(image, colours, {1, 1}, quiet, {}), 2);
    std::vector<std::int64_t> done;
    ASSERT_EQ(ImageUtils::ComputeSemivariogram(image, colours, {1, 1}, reported, {},
                                               [&](std::int64_t lags, std::int64_t) {
                                                   done.push_back(lags);
                                                   return true;
                                               }),
              2);
    ExpectSameResults(reported, quiet, "with reports inside the blocks");
    // The second block's reports: its own and the one at its end.
    const auto inSecond = std::count(done.begin(), done.end(), 48);
    EXPECT_GE(inSecond, 2) << "no report inside the second block";

    // On one thread, where the reports come in order: a stop at the first report inside the
    // second block.
    std::vector<std::int64_t> seen;
    std::vector<VariogramResult> results(1);
    int classes = 0;
    EXPECT_EQ(ImageUtils::ComputeSemivariogram(
                  image, colours, {1, 1}, results,
                  [&](int) {
                      ++classes;
                      return true;
                  },
                  [&](std::int64_t lags, std::int64_t) {
                      const bool inside = !seen.empty() && seen.back() == lags && lags > 0;
                      seen.push_back(lags);
                      return !inside;
                  }),
              1);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], 48);
    EXPECT_EQ(seen.back(), 48);
    EXPECT_EQ(classes, 0);
    EXPECT_TRUE(results.empty());
}

namespace
{
// Installs a settings record with the given thread count for the test's duration.
class ThreadSetting
{
public:
    explicit ThreadSetting(std::uint32_t threads)
    {
        settings.numThreads = threads;
        InstallAppSettings(&settings);
    }
    ~ThreadSetting() { InstallAppSettings(nullptr); }

private:
    AppSettings settings;
};

Corvane PanelEngine(int cols, int rows, double pixelSize)
{
    Corvane engine;
    engine.SetImage(RandomPanel(cols, rows, 3, 5, 21), pixelSize, 1.0);
    engine.classes = MakeClasses({PaletteClass(0), PaletteClass(1, false), PaletteClass(2)});
    EXPECT_TRUE(engine.Analyse(false));
    return engine;
}

std::vector<double> LagsOf(const VariogramResult& result)
{
    std::vector<double> lags;
    for (const auto& e : result.lags)
        lags.push_back(e.lag);
    return lags;
}
}  // namespace

TEST(CorvaneSemivariogram, LagStepFromLagDistanceAndPixelSize)
{
    ThreadSetting threads(1);
    struct Case
    {
        double lagDistance;
        std::vector<double> lags;
    };
    const Case cases[] = {{2.4, {1, 3, 5, 7}}, {2.5, {1, 4, 7}}, {0.3, {1, 2, 3, 4, 5, 6, 7}},
                          {-4, {1, 2, 3, 4, 5, 6, 7}}, {1e300, {1}}};
    for (const auto& c : cases)
    {
        Corvane engine = PanelEngine(8, 3, 1.0);
        LogCapture log;
        ASSERT_EQ(engine.CalcSemivariogram(c.lagDistance, {}), 2) << c.lagDistance;
        ASSERT_EQ(engine.variograms.size(), 3u);
        EXPECT_EQ(LagsOf(engine.variograms[0]), c.lags) << c.lagDistance;
        for (const auto& r : engine.variograms)
            EXPECT_EQ(r.threadsUsed, 1);
        EXPECT_TRUE(log.Contains("Semivariogram calculated, used 1 threads, time taken:"));
        EXPECT_TRUE(log.Contains("Completed semivariogram calculations"));
    }
    // The same with a pixel size of 0.5: lag distances are in distance units.
    Corvane engine = PanelEngine(8, 3, 0.5);
    ASSERT_EQ(engine.CalcSemivariogram(1.2, {}), 2);
    EXPECT_EQ(LagsOf(engine.variograms[0]), (std::vector<double>{1, 3, 5, 7}));
}

TEST(CorvaneSemivariogram, ResultsFollowTheClassListAndSkipUnusedClasses)
{
    ThreadSetting threads(2);
    Corvane engine = PanelEngine(17, 9, 1.0);
    ASSERT_EQ(engine.CalcSemivariogram(1.0, {}), 2);
    std::vector<VariogramResult> direct = DirectSemivariograms(engine.image, GetClassColours(engine.GetClasses(Corvane::All)),
                                                               {2, 1});
    ASSERT_EQ(engine.variograms.size(), direct.size());
    for (size_t i = 0; i < direct.size(); ++i)
        ExpectSameResult(engine.variograms[i], direct[i], "class " + std::to_string(i));
    EXPECT_EQ(engine.variograms[0].threadsUsed, std::min(2, static_cast<int>(AppSettings::LogicalProcessorCount())));

    const auto data = engine.GetSemivariogramData();
    ASSERT_EQ(data.size(), 2u);
    size_t unused = 0;
    while (engine.classes[unused]->Use)
        ++unused;
    size_t k = 0;
    for (size_t i = 0; i < engine.classes.size(); ++i)
        if (i != unused)
        {
            EXPECT_EQ(data[k].cls, *engine.classes[i]);
            EXPECT_EQ(data[k].result.mean, engine.variograms[i].mean);
            ++k;
        }
    EXPECT_TRUE(Corvane().GetSemivariogramData().empty());
}

TEST(CorvaneSemivariogram, InvalidInputAndCancelKeepThePreviousResults)
{
    ThreadSetting threads(1);
    Corvane engine = PanelEngine(6, 4, 1.0);
    ASSERT_EQ(engine.CalcSemivariogram(1.0, {}), 2);
    const double firstMean = engine.variograms.at(0).mean;

    LogCapture log;
    int calls = 0;
    EXPECT_EQ(engine.CalcSemivariogram(1.0, [&](int) { return ++calls, false; }), 1);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(engine.variograms.size(), 3u);
    EXPECT_EQ(engine.variograms[0].mean, firstMean);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double pixelSize : {0.0, -1.0, nan, inf})
    {
        engine.pixelSize = pixelSize;
        EXPECT_EQ(engine.CalcSemivariogram(1.0, {}), 0) << pixelSize;
    }
    engine.pixelSize = 1.0;
    EXPECT_EQ(engine.CalcSemivariogram(nan, {}), 0);
    EXPECT_TRUE(log.Contains("Semivariogram calculation: invalid pixel size or lag distance"));
    EXPECT_EQ(engine.variograms.size(), 3u);

    Corvane noImage;
    EXPECT_EQ(noImage.CalcSemivariogram(1.0, {}), 0);
    EXPECT_TRUE(log.Contains("Semivariogram calculation: invalid image"));
    Corvane noClasses;
    noClasses.SetImage(RandomPanel(3, 3, 2, 2, 1), 1.0, 1.0);
    EXPECT_EQ(noClasses.CalcSemivariogram(1.0, {}), 0);
    EXPECT_TRUE(log.Contains("Semivariogram calculation: no available classes"));
    // A three-channel panel cannot be computed.
    Corvane bgr;
    bgr.SetImage(cv::Mat(3, 3, CV_8UC3, cv::Scalar(0, 0, 255)), 1.0, 1.0);
    bgr.classes = MakeClasses({{true, "#FF0000", "A", true}});
    EXPECT_EQ(bgr.CalcSemivariogram(1.0, {}), 0);
    EXPECT_TRUE(log.Contains("Error calculating semivariogram data"));
}

// The packing of a large panel's classes, before any lag is counted, reports through the lag
// loop's callback and stops every thread's packing when it says so: the work ends without its
// results and no class is reported done.
TEST(SemivariogramKernel, AStopFromThePackingEndsTheWorkBeforeItsLags)
{
    const cv::Mat image = RandomPanel(1200, 1000, 3, 5, 11);
    for (int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        std::vector<VariogramResult> results(1);
        std::vector<std::pair<std::int64_t, std::int64_t>> reports;
        int classes = 0;
        EXPECT_EQ(ImageUtils::ComputeSemivariogram(
                      image, Palette(3), {threads, 1}, results,
                      [&](int) {
                          ++classes;
                          return true;
                      },
                      [&](std::int64_t done, std::int64_t total) {
                          reports.emplace_back(done, total);
                          return false;
                      }),
                  1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, 0);
        EXPECT_EQ(reports[0].second, 3 * 1199);
        EXPECT_EQ(classes, 0);
        EXPECT_TRUE(results.empty());
    }
}

// A panel a million pixels long has a million lags a class, and their sums are megabytes a
// class: they are zeroed inside the work, which reports and hears a stop as it goes, not before
// its first report (the bar stood at 0 and a Cancel went unheard while they were made). Only the
// lags with pairs in a direction have sums there: such a column has no horizontal or diagonal ones.
TEST(SemivariogramKernel, AThinPanelReportsBeforeItsSumsAreMade)
{
    const cv::Mat image = RandomPanel(1, 1048576, 8, 200, 5);
    const std::vector<cv::Vec4b> colours = Palette(8);
    std::vector<VariogramResult> results(1);
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    const std::uint64_t before = PeakMemory::Resident();
    std::uint64_t atFirstReport = 0;
    // On one thread, so that no other thread goes on zeroing while the first one reports.
    EXPECT_EQ(ImageUtils::ComputeSemivariogram(image, colours, {1, 1}, results, {},
                                               [&](std::int64_t done, std::int64_t total) {
                                                   reports.emplace_back(done, total);
                                                   atFirstReport = PeakMemory::Resident();
                                                   return false;
                                               }),
              1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(std::int64_t(0), std::int64_t(8) * 1048575));
    EXPECT_TRUE(results.empty());
    // Three sums a lag for each of the 8 classes were 192 MB made before the first report.
    ASSERT_NE(before, 0u);
    EXPECT_LT(atFirstReport, before + (std::uint64_t(32) << 20))
        << (atFirstReport - before) / 1024 / 1024 << " MB touched before the first report";
}

// Once its lags are counted a class's entries are made, a million of them along a thin panel:
// the stop is looked at between pieces of them, with the lags counted as the report.
TEST(SemivariogramKernel, AStopWhileTheEntriesAreMadeEndsTheWork)
{
    const cv::Mat image = RandomPanel(1, 200000, 2, 50, 17);
    std::vector<VariogramResult> results(1);
    std::vector<std::int64_t> done;
    int classes = 0;
    const std::int64_t lags = 199999;
    EXPECT_EQ(ImageUtils::ComputeSemivariogram(
                  image, Palette(1), {1, 1}, results,
                  [&](int) {
                      ++classes;
                      return true;
                  },
                  [&](std::int64_t lagsDone, std::int64_t total) {
                      EXPECT_EQ(total, lags);
                      done.push_back(lagsDone);
                      // The first report after the lag loop's last one.
                      return std::count(done.begin(), done.end(), lags) < 2;
                  }),
              1);
    EXPECT_EQ(std::count(done.begin(), done.end(), lags), 2);
    EXPECT_EQ(classes, 0);
    EXPECT_TRUE(results.empty());
}
