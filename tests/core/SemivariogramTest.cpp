#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "AppSettings.h"
#include "Corvane.h"
#include "ImageUtils.h"
#include "OpenCv2WxUtils.h"
#include "SettingsProvider.h"
#include "support/LogCapture.h"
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
    EXPECT_EQ(engine.variograms[0].threadsUsed, 2);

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
