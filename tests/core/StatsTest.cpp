#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Charts/ProportionsChart.h"
#include "Corvane.h"
#include "NumberText.h"
#include "StatsUtils.h"
#include "Tables/ProportionStatsTable.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

using json = nlohmann::json;

namespace
{
std::vector<int> Counts(const std::vector<HistogramBin>& bins)
{
    std::vector<int> counts;
    for (const auto& b : bins)
        counts.push_back(b.count);
    return counts;
}

std::vector<double> Centres(const std::vector<HistogramBin>& bins)
{
    std::vector<double> centres;
    for (const auto& b : bins)
        centres.push_back(b.centre);
    return centres;
}

Corvane Analysed(const cv::Mat& image, std::vector<std::shared_ptr<Class>> classes)
{
    Corvane engine;
    engine.SetImage(image, 1.0, 1.0);
    engine.classes = std::move(classes);
    EXPECT_TRUE(engine.Analyse(false));
    return engine;
}
}  // namespace

TEST(StatsUtilsTest, HistogramBins)
{
    auto bins = StatsUtils::Histogram({5, 15, 100}, 10, 0, 100);
    EXPECT_EQ(Centres(bins), (std::vector<double>{5, 15, 25, 35, 45, 55, 65, 75, 85, 95}));
    EXPECT_EQ(Counts(bins), (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0, 0, 1}));

    bins = StatsUtils::Histogram({95, -1}, 30, 0, 100);
    EXPECT_EQ(Centres(bins), (std::vector<double>{15, 45, 75, 105}));
    EXPECT_EQ(Counts(bins), (std::vector<int>{1, 0, 0, 1}));

    // NaN values are not counted anywhere.
    bins = StatsUtils::Histogram({std::numeric_limits<double>::quiet_NaN(), 50}, 50, 0, 100);
    EXPECT_EQ(Counts(bins), (std::vector<int>{0, 1}));
}

TEST(StatsUtilsTest, HistogramRefusals)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        std::vector<double> values;
        double width, min, max;
    };
    const Case cases[] = {{{1}, 0, 0, 100},  {{1}, -5, 0, 100},   {{1}, 10, 50, 50},  {{}, 10, 0, 100},
                          {{1}, nan, 0, 100}, {{1}, 10, nan, 100}, {{1}, 10, 0, inf},  {{1}, 1e-9, 0, 100}};
    LogCapture log;
    for (const auto& c : cases)
        EXPECT_TRUE(StatsUtils::Histogram(c.values, c.width, c.min, c.max).empty())
            << c.width << " " << c.min << " " << c.max;
    EXPECT_TRUE(log.Contains("needs too many bins"));
    // The limit itself is still allowed.
    EXPECT_EQ(StatsUtils::Histogram({1}, 1e-3, 0, 100).size(), 100000u);
}

TEST(StatsUtilsTest, SummaryStatistics)
{
    const std::vector<double> sorted{10, 20, 30, 40};
    EXPECT_DOUBLE_EQ(StatsUtils::Percentile(sorted, 0.9), 37.0);
    EXPECT_DOUBLE_EQ(StatsUtils::Percentile(sorted, 0.5), 25.0);
    EXPECT_DOUBLE_EQ(StatsUtils::Percentile(sorted, 0.1), 13.0);
    EXPECT_EQ(StatsUtils::Percentile(sorted, 1.0), 40.0);
    EXPECT_EQ(StatsUtils::Percentile({}, 0.5), 0.0);

    EXPECT_EQ(StatsUtils::Median({3, 1, 2}), 2.0);
    EXPECT_EQ(StatsUtils::Median({4, 1, 3, 2}), 2.5);
    EXPECT_EQ(StatsUtils::Median({}), 0.0);

    EXPECT_EQ(StatsUtils::Variance({2, 4}), 1.0);
    EXPECT_EQ(StatsUtils::Variance({}), 0.0);
    // Equal values have no spread, and their own value as their mean: fifty shares of a third
    // summed and divided come to 33.333333333333314.
    const std::vector<double> constant(50, 100.0 / 3.0);
    EXPECT_EQ(StatsUtils::Variance(constant), 0.0);
    const ClassDistributionStats summary = StatsUtils::Summarise(Class(), constant);
    EXPECT_EQ(summary.mean, 100.0 / 3.0);
    EXPECT_EQ(summary.stddev, 0.0);

    EXPECT_EQ(StatsUtils::Mode({1, 2, 2, 3}), 2.0);
    EXPECT_EQ(StatsUtils::Mode({5, 3, 3, 5, 1}), 5.0);  // equally frequent: the first met
    EXPECT_EQ(StatsUtils::Mode({}), 0.0);
}

// The summary finds its median and mode from one sorted copy: they are those of the values, the
// mode of equally frequent values the first met, as the value holds it.
TEST(StatsUtilsTest, SummaryMedianAndModeAreThoseOfTheValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> cases{
        {7},
        {4, 1, 3, 2},
        {5, 3, 3, 5, 1},
        {1, 2, 2, 3, 3},
        {3, 3, 2, 2, 1},
        {0.0, -0.0, 2, -0.0},
        {-0.0, 0.0, 2},
        {2, nan, 2, 1},
        {0.1, 0.2, 0.30000000000000004, 0.3, 0.2, 0.1},
    };
    for (const auto& values : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(values));
        const ClassDistributionStats stats = StatsUtils::Summarise(Class(), values);
        const double median = StatsUtils::Median(values);
        EXPECT_TRUE(stats.median == median || (std::isnan(stats.median) && std::isnan(median)));
        const double mode = StatsUtils::Mode(values);
        EXPECT_EQ(stats.mode, mode);
        EXPECT_EQ(std::signbit(stats.mode), std::signbit(mode));
    }
}

TEST(DistributionStatsTest, ContentsOfTheColumnsWhereAClassOccurs)
{
    // Columns: red+green, red+red, green+green; blue is used but absent; a hidden class is not used.
    const Corvane engine = Analysed(MakeImage(3, 2, {kRed, kRed, kGreen, kGreen, kRed, kGreen}),
                                    MakeClasses({{true, "#FF0000", "R", true},
                                                 {true, "#00FF00", "G", true},
                                                 {true, "#0000FF", "B", true}}));
    LogCapture log;
    const auto stats = engine.GetDistributionStats();
    ASSERT_EQ(stats.size(), 3u);
    // Red: 50 % in column 0, 100 % in column 1.
    EXPECT_EQ(stats[0].cls.Name, "R");
    EXPECT_EQ(stats[0].min, 50.0);
    EXPECT_EQ(stats[0].max, 100.0);
    EXPECT_EQ(stats[0].mean, 75.0);
    EXPECT_EQ(stats[0].median, 75.0);
    EXPECT_EQ(stats[0].mode, 50.0);
    EXPECT_EQ(stats[0].p10, 55.0);
    EXPECT_EQ(stats[0].p90, 95.0);
    EXPECT_EQ(stats[0].variance, 625.0);
    EXPECT_EQ(stats[0].stddev, 25.0);
    // Blue occurs nowhere: all zero, and no bins.
    EXPECT_EQ(stats[2].cls.Name, "B");
    EXPECT_EQ(stats[2].max, 0.0);
    EXPECT_EQ(stats[2].variance, 0.0);
    EXPECT_TRUE(log.Contains("Min 0.000, max 0.000, mean 0.000, var 0.000, stdDev 0.000"));

    const auto histograms = engine.GetProportionHistograms(50);
    ASSERT_EQ(histograms.size(), 3u);
    EXPECT_EQ(Counts(histograms[0].bins), (std::vector<int>{0, 2}));
    EXPECT_TRUE(histograms[2].bins.empty());
    EXPECT_TRUE(engine.GetProportionHistograms(0).empty());
    EXPECT_TRUE(engine.GetProportionHistograms(-3).empty());
}

TEST(DistributionStatsTest, ClassFillingEveryColumn)
{
    const Corvane engine = Analysed(MakeImage(3, 1, {kRed, kRed, kRed}),
                                    MakeClasses({{true, "#FF0000", "R", true}, {true, "#00FF00", "G", false}}));
    const auto stats = engine.GetDistributionStats();
    ASSERT_EQ(stats.size(), 1u);
    for (double v : {stats[0].min, stats[0].max, stats[0].mean, stats[0].median, stats[0].mode, stats[0].p50})
        EXPECT_EQ(v, 100.0);
    EXPECT_EQ(stats[0].variance, 0.0);
    EXPECT_TRUE(Corvane().GetDistributionStats().empty());
}

// A panel of a million columns: its contents are gone over once, on the worker that analysed it,
// and kept for the chart, the table and the statistics while the classes' use stays (a Use
// toggle makes one pass more); the figures are those of the columns taken one by one.
TEST(DistributionStatsTest, AMillionColumnsAreGoneOverOnceAndTheFiguresStayThoseOfEveryColumn)
{
    constexpr int kCols = 1048576;
    cv::Mat image(2, kCols, CV_8UC4, cv::Scalar(kGreen));
    for (int x = 0; x < kCols; ++x)
    {
        if ((x / 7) % 3 == 0)
            image.at<cv::Vec4b>(0, x) = kRed;
        if (x % 5 == 0)
            image.at<cv::Vec4b>(1, x) = kBlue;
    }
    Corvane engine = Analysed(image, MakeClasses({{true, "#FF0000", "R", true},
                                                  {true, "#00FF00", "G", true},
                                                  {true, "#0000FF", "B", true}}));
    engine.PrepareContents();
    const int passes = Corvane::ContentPasses();
    const auto stats = engine.GetDistributionStats();
    const auto histograms = engine.GetProportionHistograms(2);
    ContentProportionsChart chart("", ChartType::Line, HistogramDisplay::Line, 2, true);
    const json config = chart.MakeConfig(engine);
    const json rows = ProportionStatsTable("", false).MakeDataConfig(engine);
    EXPECT_EQ(Corvane::ContentPasses(), passes);
    EXPECT_FALSE(config["data"].is_null());

    ASSERT_EQ(stats.size(), 3u);
    ASSERT_EQ(histograms.size(), 3u);
    ASSERT_EQ(rows.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(k);
        // The class's share of every column where it is.
        std::vector<double> values;
        for (int x = 0; x < kCols; ++x)
            if (const int count = engine.counts[k].colCounts[x]; count > 0)
                values.push_back(double(count) / 2.0 * 100.0);
        const ClassDistributionStats direct = StatsUtils::Summarise(stats[k].cls, values);
        EXPECT_EQ(stats[k].min, direct.min);
        EXPECT_EQ(stats[k].max, direct.max);
        EXPECT_DOUBLE_EQ(stats[k].mean, direct.mean);
        EXPECT_EQ(stats[k].median, direct.median);
        EXPECT_EQ(stats[k].mode, direct.mode);
        EXPECT_EQ(stats[k].p10, direct.p10);
        EXPECT_EQ(stats[k].p90, direct.p90);
        EXPECT_NEAR(stats[k].variance, direct.variance, 1e-9 * direct.variance);
        EXPECT_EQ(Counts(histograms[k].bins), Counts(StatsUtils::Histogram(values, 2, 0.0, 100.0)));
        // The table's copy carries the figures whole.
        EXPECT_EQ(rows[k]["mean"], NumberText::Decimal(stats[k].mean));
        EXPECT_EQ(rows[k]["variance"], NumberText::Decimal(stats[k].variance));
    }

    engine.classes[2]->Use = false;
    const auto toggled = engine.GetDistributionStats();
    ProportionStatsTable("", false).MakeDataConfig(engine);
    chart.MakeConfig(engine);
    EXPECT_EQ(Corvane::ContentPasses(), passes + 1);
    ASSERT_EQ(toggled.size(), 2u);
    // Red and green now share each column alone: red's share grows where blue was.
    EXPECT_GT(toggled[0].mean, stats[0].mean);
    EXPECT_EQ(toggled[0].max, 100.0);
}
