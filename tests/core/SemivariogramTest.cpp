#include <sstream>

#include <gtest/gtest.h>

#include "ImageUtils.h"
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
