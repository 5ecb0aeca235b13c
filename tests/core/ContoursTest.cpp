#include <climits>
#include <cstring>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "ContourAnalyser.h"
#include "Corvane.h"
#include "OpenCv2WxUtils.h"
#include "StatsUtils.h"
#include "support/LogCapture.h"
#include "support/Panels.h"
#include "support/RandomPanels.h"

namespace
{
const cv::Vec4b kBack{0, 0, 0, 255};

// A panel of one colour on a black background, drawn from text rows ('#' = red).
cv::Mat Drawn(std::initializer_list<const char*> rows)
{
    const int height = static_cast<int>(rows.size());
    const int width = static_cast<int>(std::strlen(*rows.begin()));
    cv::Mat img(height, width, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    int y = 0;
    for (const char* row : rows)
    {
        for (int x = 0; x < width; ++x)
            if (row[x] == '#')
                img.at<cv::Vec4b>(y, x) = kRed;
        ++y;
    }
    return img;
}

ContourSet RedObjects(const cv::Mat& image)
{
    auto sets = ContourAnalyser::ExtractContours(image, {kRed});
    EXPECT_EQ(sets.size(), 1u);
    ContourAnalyser::CalcContourStats(sets[0], image.size());
    return sets[0];
}

std::vector<std::vector<cv::Point>> Vectors(const ContourList& contours)
{
    std::vector<std::vector<cv::Point>> result;
    for (const ContourView contour : contours)
        result.push_back(contour.ToVector());
    return result;
}

// The pixel area as defined: the contour and its nested ones filled on an image-sized mask.
double DirectArea(const ContourSet& set, int i, const cv::Size& size)
{
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    cv::drawContours(mask, Vectors(set.contours), i, cv::Scalar(255), cv::FILLED, cv::LINE_8, set.hierarchy, INT_MAX);
    return cv::countNonZero(mask);
}

// Extraction as defined: a four-channel range test per colour, then the contours of the mask.
std::vector<ContourSet> DirectExtract(const cv::Mat& image, const std::vector<cv::Vec4b>& colours)
{
    std::vector<ContourSet> sets;
    for (const auto& c : colours)
    {
        cv::Mat mask;
        cv::inRange(image, cv::Scalar(c[0], c[1], c[2], c[3]), cv::Scalar(c[0], c[1], c[2], c[3]), mask);
        std::vector<std::vector<cv::Point>> contours;
        ContourSet set;
        cv::findContours(mask, contours, set.hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
        set.contours = ContourList(contours);
        sets.push_back(set);
    }
    return sets;
}

void ExpectSameContours(const std::vector<ContourSet>& fast, const std::vector<ContourSet>& direct)
{
    ASSERT_EQ(fast.size(), direct.size());
    for (size_t k = 0; k < fast.size(); ++k)
    {
        EXPECT_EQ(Vectors(fast[k].contours), Vectors(direct[k].contours)) << k;
        EXPECT_EQ(fast[k].hierarchy, direct[k].hierarchy) << k;
    }
}

// The objects with their areas as defined: the contours of each colour's mask, and each
// contour's pixel area filled on an image-sized mask.
std::vector<ContourSet> DirectObjects(const cv::Mat& image, const std::vector<cv::Vec4b>& colours)
{
    std::vector<ContourSet> sets = DirectExtract(image, colours);
    for (ContourSet& set : sets)
        for (size_t i = 0; i < set.contours.size(); ++i)
            set.stats.push_back(DirectArea(set, int(i), image.size()));
    return sets;
}

template <typename T>
bool SameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The kept statistics bit for bit: the area as given, the box and centroid as CalcShapeStats
// defines them from the points.
bool SameStats(const ContourPixelStats& kept, double area, const ContourView& contour)
{
    const ContourStats defined = ContourAnalyser::CalcShapeStats(contour);
    return SameBits(kept.Area, area) && SameBits(kept.XBB, defined.XBB) && SameBits(kept.YBB, defined.YBB) &&
           SameBits(kept.WidthBB, defined.WidthBB) && SameBits(kept.HeightBB, defined.HeightBB) &&
           SameBits(kept.CentroidX, defined.CentroidX) && SameBits(kept.CentroidY, defined.CentroidY);
}

// The same contours, hierarchy and statistics in the same order; returns the contours compared.
size_t ExpectSameObjects(const std::vector<ContourSet>& fast, const std::vector<ContourSet>& direct,
                         const std::string& what)
{
    EXPECT_EQ(fast.size(), direct.size()) << what;
    size_t compared = 0;
    for (size_t k = 0; k < fast.size() && k < direct.size(); ++k)
    {
        EXPECT_EQ(Vectors(fast[k].contours), Vectors(direct[k].contours)) << what << " colour " << k;
        EXPECT_EQ(fast[k].hierarchy, direct[k].hierarchy) << what << " colour " << k;
        EXPECT_EQ(fast[k].stats.size(), direct[k].stats.size()) << what << " colour " << k;
        for (size_t i = 0; i < fast[k].stats.size() && i < direct[k].stats.size(); ++i, ++compared)
            EXPECT_TRUE(SameStats(fast[k].stats[i], direct[k].stats.Area(i), direct[k].contours[i]))
                << what << " colour " << k << " contour " << i << " area " << fast[k].stats.Area(i) << " vs "
                << direct[k].stats.Area(i);
    }
    return compared;
}

// The objects with their statistics as the engine computes them.
std::vector<ContourSet> FastObjects(const cv::Mat& image, const std::vector<cv::Vec4b>& colours)
{
    return ContourAnalyser::ExtractContoursWithAreas(image, colours);
}

template <typename P>
double DirectFeret(const std::vector<P>& points)
{
    double best = 0.0;
    for (size_t i = 0; i < points.size(); ++i)
        for (size_t j = i + 1; j < points.size(); ++j)
        {
            const double dx = double(points[i].x) - double(points[j].x);
            const double dy = double(points[i].y) - double(points[j].y);
            best = std::max(best, std::sqrt(dx * dx + dy * dy));
        }
    return best;
}

Corvane TwoClassEngine(const cv::Mat& image)
{
    Corvane engine;
    engine.SetImage(image, 0.5, 2.0);
    engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#000000", "B", true}});
    EXPECT_TRUE(engine.Analyse(false));
    return engine;
}
}  // namespace

TEST(ContourStatsTest, IsolatedPixel)
{
    const ContourSet set = RedObjects(Drawn({"...", ".#.", "..."}));
    ASSERT_EQ(set.contours.size(), 1u);
    ASSERT_EQ(set.stats.size(), 1u);
    const ContourPixelStats s = set.stats[0];
    EXPECT_EQ(s.Area, 1.0);
    EXPECT_EQ(s.WidthBB, 1.0f);
    EXPECT_EQ(s.HeightBB, 1.0f);
    EXPECT_EQ(s.XBB, 1.0f);
    EXPECT_EQ(s.CentroidX, 1.0f);
    EXPECT_EQ(s.CentroidY, 1.0f);
    const ContourStats shape = ContourAnalyser::CalcShapeStats(set.contours[0]);
    EXPECT_EQ(shape.Perimeter, 4.0);
    EXPECT_DOUBLE_EQ(shape.Circularity, CV_PI / 4.0);
    EXPECT_EQ(shape.WidthBB, 1.0f);
    EXPECT_EQ(shape.ellipse.size.width, 0.0f);
    EXPECT_EQ(shape.Feret, 0.0);
}

TEST(ContourStatsTest, StraightLineOfTwoPoints)
{
    const ContourSet set = RedObjects(Drawn({"##########"}));
    ASSERT_EQ(set.contours.size(), 1u);
    EXPECT_EQ(set.contours[0].ToVector(), (std::vector<cv::Point>{{0, 0}, {9, 0}}));
    const ContourStats s = ContourAnalyser::CalcShapeStats(set.contours[0]);
    EXPECT_EQ(s.Perimeter, 6.0);
    EXPECT_DOUBLE_EQ(s.Circularity, 2.0 * CV_PI / 9.0);
    EXPECT_EQ(s.Feret, 9.0);
    EXPECT_EQ(s.WidthBB, 10.0f);
    EXPECT_EQ(s.HeightBB, 1.0f);
    EXPECT_EQ(set.stats[0].WidthBB, 10.0f);
    EXPECT_EQ(set.stats[0].Area, 10.0);

    // Ten pixels of 2 units are 20 units wide, ten of 0.1 one unit, three of 0.01 three hundredths:
    // the box is the pixels' box scaled, not the box of the scaled points snapped to whole units.
    struct Case
    {
        double sx, sy;
        float width, height, left;
    };
    for (const Case& c : {Case{2.0, 1.0, 20.0f, 1.0f, 0.0f}, Case{0.1, 0.5, 1.0f, 0.5f, 0.0f},
                          Case{0.01, 0.02, 0.1f, 0.02f, 0.0f}})
    {
        const ContourStats scaled = ContourAnalyser::CalcScaledContourStats(set.contours[0], 10, {c.sx, c.sy});
        EXPECT_FLOAT_EQ(scaled.WidthBB, c.width) << c.sx;
        EXPECT_FLOAT_EQ(scaled.HeightBB, c.height) << c.sx;
        EXPECT_FLOAT_EQ(scaled.XBB, c.left) << c.sx;
    }
    const ContourSet three = RedObjects(Drawn({"....###"}));
    const ContourStats small = ContourAnalyser::CalcScaledContourStats(three.contours[0], 3, {0.01, 0.01});
    EXPECT_FLOAT_EQ(small.WidthBB, 0.03f);
    EXPECT_FLOAT_EQ(small.XBB, 0.04f);
}

TEST(ContourStatsTest, SquareWithHole)
{
    const cv::Mat image = Drawn({"........", ".######.", ".######.", ".##..##.", ".##..##.", ".######.", ".######.",
                                 "........"});
    const ContourSet set = RedObjects(image);
    ASSERT_EQ(set.contours.size(), 2u);
    ASSERT_EQ(set.hierarchy[0][3], -1);
    ASSERT_EQ(set.hierarchy[1][3], 0);
    EXPECT_EQ(set.stats[0].Area, 32.0);  // the square's pixels, without the hole
    EXPECT_EQ(set.stats[0].CentroidX, 3.5f);
    EXPECT_EQ(set.stats[0].CentroidY, 3.5f);

    const auto unit = ContourAnalyser::CalcContourStatsForUnit(set, {0.5, 2.0});
    ASSERT_EQ(unit.size(), 1u);
    EXPECT_EQ(unit[0].Area, 32.0);  // pixel count times 0.5 × 2
    const double circularity = ContourAnalyser::CalcShapeStats(set.contours[0]).Circularity;
    EXPECT_NE(unit[0].Circularity, circularity);
    const auto same = ContourAnalyser::CalcContourStatsForUnit(set, {0.25, 0.25});
    EXPECT_NEAR(same[0].Circularity, circularity, 1e-6);
    EXPECT_EQ(same[0].Area, 2.0);

    EXPECT_EQ(ContourAnalyser::FindContourAtPoint({3.5f, 3.5f}, set), -1);
    EXPECT_EQ(ContourAnalyser::FindContourAtPoint({1.0f, 4.0f}, set), 0);
    EXPECT_EQ(ContourAnalyser::FindContourAtPoint({0.0f, 0.0f}, set), -1);
}

TEST(ContourStatsTest, CentroidIsTheMeanOfTheContourPoints)
{
    const ContourSet set = RedObjects(Drawn({"#...", "#...", "####"}));
    ASSERT_EQ(set.contours.size(), 1u);
    float sx = 0, sy = 0;
    for (const auto& p : set.contours[0])
        sx += p.x, sy += p.y;
    EXPECT_EQ(set.stats[0].CentroidX, sx / set.contours[0].size());
    EXPECT_EQ(set.stats[0].CentroidY, sy / set.contours[0].size());
    EXPECT_NE(set.stats[0].CentroidX, 9.0f / 6.0f);  // not the centre of mass of the six pixels
}

TEST(ContourStatsTest, ClassWithoutObjects)
{
    auto sets = ContourAnalyser::ExtractContours(Drawn({"..", ".."}), {kRed});
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(sets[0].contours.empty());
    LogCapture log;
    EXPECT_TRUE(ContourAnalyser::CalcContourStatsForUnit(sets[0], {1.0, 1.0}).empty());
    EXPECT_TRUE(log.Contains("Stats calc: Invalid input provided"));
    const ContourAggregateStats agg = ContourAnalyser::CalcContourAggregateStats({});
    EXPECT_EQ(agg.maxArea, 0.0);
    EXPECT_EQ(agg.medianCircularity, 0.0);
    EXPECT_TRUE(log.Contains("Aggregate stats: Invalid input provided"));
    EXPECT_TRUE(ContourAnalyser::ExtractContours(cv::Mat(), {kRed}).empty());
    EXPECT_TRUE(log.Contains("Extract contours: Invalid input data"));
}

TEST(ContourStatsTest, AggregateOfTwoObjects)
{
    ContourStats a, b;
    a.WidthBB = 2, b.WidthBB = 4;
    a.Area = 1, b.Area = 5;
    a.Circularity = 0.5, b.Circularity = 1.0;
    const ContourAggregateStats agg = ContourAnalyser::CalcContourAggregateStats({a, b});
    EXPECT_EQ(agg.minWidth, 2.0);
    EXPECT_EQ(agg.maxWidth, 4.0);
    EXPECT_EQ(agg.meanWidth, 3.0);
    EXPECT_EQ(agg.medianWidth, 3.0);
    EXPECT_EQ(agg.meanArea, 3.0);
    EXPECT_EQ(agg.medianCircularity, 0.75);
}

// The summary's medians are found by selection; they are the medians of the values.
TEST(ContourStatsTest, AggregateMediansAreTheMediansOfTheValues)
{
    cv::RNG rng(9);
    for (int n : {1, 2, 3, 4, 7, 10, 1001})
    {
        std::vector<ContourStats> stats(static_cast<size_t>(n));
        std::vector<double> widths, areas, circularities;
        for (ContourStats& s : stats)
        {
            s.WidthBB = float(rng.uniform(1, 6));  // many equal values
            s.Area = rng.uniform(0.0, 100.0);
            s.Circularity = rng.uniform(0.0, 1.0);
            widths.push_back(s.WidthBB);
            areas.push_back(s.Area);
            circularities.push_back(s.Circularity);
        }
        const ContourAggregateStats agg = ContourAnalyser::CalcContourAggregateStats(stats);
        EXPECT_EQ(agg.medianWidth, StatsUtils::Median(widths)) << n;
        EXPECT_EQ(agg.medianArea, StatsUtils::Median(areas)) << n;
        EXPECT_EQ(agg.medianCircularity, StatsUtils::Median(circularities)) << n;
        EXPECT_EQ(agg.maxArea, *std::max_element(areas.begin(), areas.end())) << n;
    }
}

// The object table's summary skips the fits (and the medians) it does not read; its values must
// not change.
TEST(ContourStatsTest, SummaryForUnitEqualsTheSummaryOfTheFullStatistics)
{
    std::uint64_t seed = 11;
    for (const cv::Size& size : AwkwardSizes())
    {
        const cv::Mat image = RandomPanel(size.width, size.height, 3, 5, seed++);
        std::vector<cv::Vec4b> colours(RandomPalette().begin(), RandomPalette().begin() + 3);
        for (ContourSet& set : ContourAnalyser::ExtractContours(image, colours))
        {
            ContourAnalyser::CalcContourStats(set, image.size());
            if (set.contours.empty())
                continue;
            for (const std::pair<double, double>& scale : {std::pair{1.0, 1.0}, std::pair{0.37, 2.5}})
            {
                const ContourAggregateStats full =
                    ContourAnalyser::CalcContourAggregateStats(ContourAnalyser::CalcContourStatsForUnit(set, scale));
                const ContourAggregateStats fast = ContourAnalyser::CalcContourAggregateStatsForUnit(set, scale);
                EXPECT_EQ(std::memcmp(&full, &fast, sizeof full), 0) << size << " " << scale.second;
                // Without medians: the same but for them.
                ContourAggregateStats withoutMedians = full;
                withoutMedians.medianWidth = withoutMedians.medianHeight = withoutMedians.medianArea = 0.0;
                withoutMedians.medianPerimeter = withoutMedians.medianCircularity = 0.0;
                const ContourAggregateStats lean = ContourAnalyser::CalcContourAggregateStatsForUnit(set, scale, false);
                EXPECT_EQ(std::memcmp(&withoutMedians, &lean, sizeof full), 0) << size << " " << scale.second;
            }
        }
    }
}

// The statistics in distance units are the measures of the pixel positions, computed in double
// from whole pixel steps scaled (no single-precision rounding of scaled points): every length,
// the box, the centroid and the area; the rotated rectangle and the ellipse are the fits of the
// scaled points as CalcShapeStats makes them. One- and two-point contours have the perimeter of
// their pixel edges scaled.
TEST(ContourStatsTest, UnitStatisticsAreTheMeasuresOfThePixelPositionsScaled)
{
    std::uint64_t seed = 31;
    size_t compared = 0;
    size_t small = 0;
    for (const cv::Size& size : AwkwardSizes())
    {
        const cv::Mat image = RandomPanel(size.width, size.height, 3, 4, seed++);
        const std::vector<cv::Vec4b> colours(RandomPalette().begin(), RandomPalette().begin() + 3);
        for (const ContourSet& set : ContourAnalyser::ExtractContoursWithAreas(image, colours))
            for (const std::pair<double, double>& scale : {std::pair{1.0, 1.0}, std::pair{0.37, 2.5}})
            {
                if (set.contours.empty())
                    continue;
                const double sx = scale.first, sy = scale.second;
                const std::vector<ContourStats> unit = ContourAnalyser::CalcContourStatsForUnit(set, scale);
                size_t k = 0;
                for (size_t i = 0; i < set.contours.size(); ++i)
                {
                    if (set.hierarchy[i][3] != -1)
                        continue;
                    ASSERT_LT(k, unit.size());
                    const std::vector<cv::Point> points = set.contours[i].ToVector();
                    const size_t n = points.size();
                    std::vector<cv::Point2f> scaled;
                    for (const cv::Point& p : points)
                        scaled.emplace_back(float(p.x) * float(sx), float(p.y) * float(sy));
                    const ContourStats fits = ContourAnalyser::CalcShapeStats(scaled);
                    const auto length = [&](const cv::Point& a, const cv::Point& b) {
                        return std::sqrt(std::pow((a.x - b.x) * sx, 2) + std::pow((a.y - b.y) * sy, 2));
                    };
                    double perimeter = 0.0, feret = 0.0, polygon = double(n);
                    if (n == 1)
                        perimeter = 2 * sx + 2 * sy;
                    else if (n == 2)
                        perimeter = points[0].y == points[1].y   ? 4 * sx + 2 * sy
                                    : points[0].x == points[1].x ? 2 * sx + 4 * sy
                                                                 : 3 * sx + 3 * sy;
                    else
                    {
                        for (size_t j = 0; j < n; ++j)
                            perimeter += length(points[j], points[(j + 1) % n]);
                        polygon = cv::contourArea(points);
                    }
                    for (const cv::Point& a : points)
                        for (const cv::Point& b : points)
                            feret = std::max(feret, length(a, b));
                    const double meanX = std::accumulate(points.begin(), points.end(), 0.0,
                                                         [](double sum, const cv::Point& p) { return sum + p.x; }) / n;
                    const double meanY = std::accumulate(points.begin(), points.end(), 0.0,
                                                         [](double sum, const cv::Point& p) { return sum + p.y; }) / n;
                    const ContourStats& got = unit[k++];
                    const cv::Rect box = cv::boundingRect(points);
                    SCOPED_TRACE(testing::Message() << size << " contour " << i << " scale " << sy);
                    EXPECT_DOUBLE_EQ(got.Perimeter, perimeter);
                    const double circularity = 4 * CV_PI * polygon * sx * sy / (perimeter * perimeter);
                    EXPECT_NEAR(got.Circularity, circularity, 1e-13 * circularity);
                    EXPECT_DOUBLE_EQ(got.Feret, feret);
                    EXPECT_EQ(got.CentroidX, static_cast<float>(meanX * sx));
                    EXPECT_EQ(got.CentroidY, static_cast<float>(meanY * sy));
                    EXPECT_TRUE(SameBits(got.minAreaRect.size.width, fits.minAreaRect.size.width) &&
                                SameBits(got.ellipse.angle, fits.ellipse.angle));
                    EXPECT_EQ(got.WidthBB, static_cast<float>(box.width * sx));
                    EXPECT_EQ(got.YBB, static_cast<float>(box.y * sy));
                    EXPECT_EQ(got.Area, set.stats.Area(i) * sx * sy);
                    small += n <= 2 ? 1 : 0;
                    ++compared;
                }
                EXPECT_EQ(k, unit.size());
            }
    }
    EXPECT_GT(compared, 300u);
    EXPECT_GT(small, 20u);
}

TEST(ContourStatsTest, HitTestReadsOnlyExistingEntries)
{
    ContourSet set = RedObjects(Drawn({".......", ".#####.", ".#...#.", ".#####."}));
    set.stats.clear();
    set.hierarchy.resize(1);  // damaged: fewer hierarchy entries than contours
    EXPECT_EQ(ContourAnalyser::FindContourAtPoint({1.0f, 1.0f}, set), 0);
    set.hierarchy.assign(set.contours.size(), cv::Vec4i(-1, -1, 99, -1));
    EXPECT_EQ(ContourAnalyser::FindContourAtPoint({1.0f, 1.0f}, set), 0);
    EXPECT_EQ(ContourAnalyser::CalcContourStatsForUnit(set, {1.0, 1.0}).front().Area, 0.0);

    // More areas than contours: the extra entry has its area and no box; at() refuses it.
    set.stats.assign(set.contours.size() + 1, 5.0);
    const ContourPixelStats extra = set.stats[set.contours.size()];
    EXPECT_EQ(extra.Area, 5.0);
    EXPECT_EQ(extra.WidthBB, 0.0f);
    EXPECT_EQ(set.stats.at(0).WidthBB, 5.0f);
    EXPECT_THROW(set.stats.at(set.contours.size()), std::out_of_range);
}

TEST(ContourStatsTest, FastAreaAndFeretEqualTheDirectDefinitions)
{
    std::uint64_t seed = 7;
    int compared = 0;
    for (const cv::Size& size : AwkwardSizes())
        for (int nColours : {1, 2, 3})
            for (int maxRun : {2, 6})
            {
                const cv::Mat image = RandomPanel(size.width, size.height, nColours, maxRun, seed++);
                // A repeated colour and one that occurs nowhere among the panel's colours.
                std::vector<cv::Vec4b> colours(RandomPalette().begin(), RandomPalette().begin() + nColours);
                colours.push_back(colours.front());
                colours.push_back(RandomPalette().back());
                auto sets = ContourAnalyser::ExtractContours(image, colours);
                ExpectSameContours(sets, DirectExtract(image, colours));
                for (auto& set : sets)
                {
                    ContourAnalyser::CalcContourStats(set, image.size());
                    for (size_t i = 0; i < set.contours.size(); ++i, ++compared)
                    {
                        EXPECT_EQ(set.stats[i].Area, DirectArea(set, int(i), image.size())) << size << " " << i;
                        EXPECT_EQ(ContourAnalyser::CalcFeretDiameter(set.contours[i]),
                                  set.contours[i].size() < 2 ? 0.0 : DirectFeret(set.contours[i].ToVector()));
                    }
                }
            }
    EXPECT_GT(compared, 500);

    cv::RNG rng(3);
    for (int trial = 0; trial < 200; ++trial)
    {
        const int n = rng.uniform(1, 40);
        std::vector<cv::Point> ints;
        std::vector<cv::Point2f> floats;
        for (int k = 0; k < n; ++k)
        {
            // Small ranges make collinear and repeated points common.
            ints.emplace_back(rng.uniform(0, trial % 2 ? 4 : 1000), rng.uniform(0, 5));
            floats.emplace_back(float(ints.back().x) * 0.1f, float(ints.back().y) * 0.37f);
        }
        EXPECT_EQ(ContourAnalyser::CalcFeretDiameter(ints), DirectFeret(ints)) << trial;
        EXPECT_EQ(ContourAnalyser::CalcFeretDiameter(floats), DirectFeret(floats)) << trial;
    }
}

// The engine's objects come from one pass over the image for every colour; they must equal the
// contours of each colour's mask with the statistics as defined, order and hierarchy included.
TEST(ObjectsEqualTheDirectDefinition, RandomPanels)
{
    std::uint64_t seed = 101;
    size_t compared = 0;
    std::vector<cv::Size> sizes = AwkwardSizes();
    sizes.insert(sizes.end(), {{2, 1}, {1, 2}, {64, 64}, {129, 40}, {40, 129}});
    for (const cv::Size& size : sizes)
        for (int nColours : {1, 2, 3, 5})
            for (int maxRun : {1, 2, 7})
            {
                const cv::Mat image = RandomPanel(size.width, size.height, nColours, maxRun, seed++);
                // A repeated colour and one that occurs nowhere among the panel's colours.
                std::vector<cv::Vec4b> colours(RandomPalette().begin(), RandomPalette().begin() + nColours);
                colours.push_back(colours.front());
                colours.push_back(RandomPalette().back());
                std::ostringstream what;
                what << size << " colours " << nColours << " run " << maxRun;
                compared += ExpectSameObjects(FastObjects(image, colours), DirectObjects(image, colours), what.str());
            }
    EXPECT_GT(compared, 5000u);
}

TEST(ObjectsEqualTheDirectDefinition, DrawnShapes)
{
    struct Case
    {
        const char* name;
        std::initializer_list<const char*> rows;
    };
    const Case cases[] = {
        {"nested rings and islands",
         {"###########", "#.........#", "#.#######.#", "#.#.....#.#", "#.#.###.#.#", "#.#.#.#.#.#", "#.#.###.#.#",
          "#.#.....#.#", "#.#######.#", "#.........#", "###########"}},
        {"objects on every edge", {"#..#", "....", "#..#"}},
        {"diagonal chain is one object", {"#...", ".#..", "..#.", "...#"}},
        {"holes meeting at a corner", {"#####", "#.#.#", "##.##", "#.#.#", "#####"}},
        {"one-pixel neck into a hole", {"#######", "#.....#", "#..#..#", "#..#..#", "#.....#", "#######"}},
        {"one-pixel walls between holes", {"#######", "#.#.#.#", "#######", "#.#.#.#", "#######"}},
        {"ring on the image edge", {"####", "#..#", "#..#", "####"}},
        {"hole in a one-pixel-thick ring", {".....", ".###.", ".#.#.", ".###.", "....."}},
        {"diagonal ring around a pixel", {".#.", "#.#", ".#."}},
        {"object in a hole in an object in a hole",
         {"#########", "#.......#", "#.#####.#", "#.#...#.#", "#.#.#.#.#", "#.#...#.#", "#.#####.#", "#.......#",
          "#########"}},
        {"comb", {"#.#.#.#", "#.#.#.#", "#######"}},
        {"full panel", {"###", "###"}},
        {"single row", {"##.#.###"}},
        {"single column", {"#", "#", ".", "#"}},
        {"class with no pixels", {"...", "..."}},
    };
    for (const Case& c : cases)
    {
        const cv::Mat image = Drawn(c.rows);
        // The background colour's objects are the complements of the red ones.
        const std::vector<cv::Vec4b> colours{kRed, kBack, kGreen};
        ExpectSameObjects(FastObjects(image, colours), DirectObjects(image, colours), c.name);
    }
}

// Independent random pixels: rows of one-pixel runs and thousands of tiny objects, with holes
// where a few colours crowd (2 colours) and mostly single pixels where many share the panel.
TEST(ObjectsEqualTheDirectDefinition, SpeckledPanels)
{
    std::uint64_t seed = 303;
    size_t compared = 0;
    for (const cv::Size& size : {cv::Size(97, 61), cv::Size(33, 80), cv::Size(400, 3)})
        for (int nColours : {2, 3, 7})
        {
            const cv::Mat image = SpeckledPanel(size.width, size.height, nColours, seed++);
            const std::vector<cv::Vec4b> colours(RandomPalette().begin(), RandomPalette().begin() + nColours);
            std::ostringstream what;
            what << "speckled " << size << " colours " << nColours;
            compared += ExpectSameObjects(FastObjects(image, colours), DirectObjects(image, colours), what.str());
        }
    EXPECT_GT(compared, 5000u);
}

// More colours than a short list is searched for are looked up by value.
TEST(ObjectsEqualTheDirectDefinition, ManyColours)
{
    const cv::Mat image = RandomPanel(45, 33, 5, 3, 17);
    std::vector<cv::Vec4b> colours;
    for (int k = 0; k < 40; ++k)
        colours.emplace_back(uchar(k), uchar(3 * k), 9, 255);
    for (size_t i = 0; i < 5; ++i)
        colours[7 * i + 3] = RandomPalette()[i];
    colours[38] = RandomPalette()[2];
    ExpectSameObjects(FastObjects(image, colours), DirectObjects(image, colours), "40 colours");
}

// A panel cut from a larger image has rows farther apart than its width.
TEST(ObjectsEqualTheDirectDefinition, PanelInsideALargerImage)
{
    const cv::Mat whole = RandomPanel(50, 40, 3, 3, 5);
    const std::vector<cv::Vec4b> colours(RandomPalette().begin(), RandomPalette().begin() + 3);
    for (const cv::Rect& rect : {cv::Rect(3, 2, 31, 17), cv::Rect(0, 0, 1, 40), cv::Rect(49, 0, 1, 40)})
    {
        const cv::Mat part = whole(rect);
        ASSERT_FALSE(part.isContinuous() && rect.width > 1);
        std::ostringstream what;
        what << rect;
        ExpectSameObjects(FastObjects(part, colours), DirectObjects(part.clone(), colours), what.str());
    }
}

TEST(ObjectsEqualTheDirectDefinition, ThroughTheEngine)
{
    const cv::Mat image = RandomPanel(97, 61, 3, 5, 77);
    Corvane engine;
    engine.SetImage(image, 0.5, 2.0);
    engine.classes = MakeClasses({PaletteClass(0), PaletteClass(1), PaletteClass(2), PaletteClass(5)});
    ASSERT_TRUE(engine.Analyse(false));
    ASSERT_EQ(engine.CalcContourData({}), 2);
    const auto colours = GetClassColours(engine.GetClasses(Corvane::All));
    ExpectSameObjects(engine.contours, DirectObjects(engine.image, colours), "engine");
}

TEST(ContourStatsTest, ExtractionWithMoreColoursThanLabels)
{
    const cv::Mat image = RandomPanel(23, 11, 3, 4, 99);
    std::vector<cv::Vec4b> colours;
    for (int k = 0; k < 300; ++k)
        colours.emplace_back(uchar(k), uchar(k / 7), 9, 255);
    colours[280] = RandomPalette()[1];
    colours[5] = RandomPalette()[2];
    ExpectSameContours(ContourAnalyser::ExtractContours(image, colours), DirectExtract(image, colours));
}

// More colours than two bytes number: every colour is still found by value, and those of no pixel
// get empty sets.
TEST(ContourStatsTest, ExtractionWithMoreColoursThanTwoByteLabels)
{
    const cv::Mat image = RandomPanel(29, 13, 3, 4, 41);
    std::vector<cv::Vec4b> colours;
    for (int k = 0; k < 70000; ++k)
        colours.emplace_back(uchar(k), uchar(k >> 8), uchar(k >> 16), 254);
    const size_t used[] = {5, 40000, 69999};
    for (size_t i = 0; i < 3; ++i)
        colours[used[i]] = RandomPalette()[i];
    const std::vector<ContourSet> sets = ContourAnalyser::ExtractContours(image, colours);
    ASSERT_EQ(sets.size(), colours.size());
    size_t nonEmpty = 0;
    for (const ContourSet& set : sets)
        nonEmpty += !set.contours.empty();
    EXPECT_EQ(nonEmpty, 3u);
    for (size_t i = 0; i < 3; ++i)
        ExpectSameContours({sets[used[i]]}, DirectExtract(image, {colours[used[i]]}));
}

// Drawing a set is cv::drawContours of its contours as vectors with its hierarchy: every object
// and hole, or one object with its holes, outlined or filled, whatever the number of objects.
TEST(ContourDrawingTest, DrawingEqualsTheImageLibrarysDrawingOfTheWholeList)
{
    const cv::Mat holes = RandomPanel(90, 70, 2, 6, 5);
    const cv::Mat speckled = SpeckledPanel(300, 300, 7, 6);
    struct Style
    {
        int thickness, lineType;
    };
    const Style styles[] = {{1, cv::LINE_8}, {3, cv::LINE_AA}, {cv::FILLED, cv::LINE_8}, {cv::FILLED, cv::LINE_4}};
    size_t objects = 0;
    for (const cv::Mat& image : {holes, speckled})
        for (const ContourSet& set : ContourAnalyser::ExtractContours(image, {RandomPalette()[0], RandomPalette()[1]}))
        {
            objects = std::max(objects, set.contours.size());
            const std::vector<std::vector<cv::Point>> vectors = Vectors(set.contours);
            for (const Style& style : styles)
                for (int index : {-1, 0, int(set.contours.size()) / 2})
                {
                    cv::Mat drawn(image.size(), CV_8UC4, cv::Scalar(0, 0, 0, 0)), expected = drawn.clone();
                    const cv::Scalar colour(10, 200, 30, 255);
                    ContourAnalyser::DrawContours(drawn, set, index, colour, style.thickness, style.lineType);
                    cv::drawContours(expected, vectors, index, colour, style.thickness, style.lineType, set.hierarchy,
                                     INT_MAX);
                    EXPECT_EQ(cv::norm(drawn, expected, cv::NORM_INF), 0.0)
                        << image.size() << " index " << index << " thickness " << style.thickness;
                }
        }
    EXPECT_GT(objects, 4096u) << "batches of objects must be drawn";
}

TEST(CorvaneContoursTest, ComputesEveryClassAndFilters)
{
    // Red fills most pixels, so it stays the first class after the analysis.
    Corvane engine = TwoClassEngine(Drawn({"##.##", ".....", "#####"}));
    engine.classes[1]->Use = false;
    EXPECT_EQ(engine.CalcContourData({}), 2);
    ASSERT_EQ(engine.contours.size(), 2u);
    EXPECT_EQ(engine.contours[0].contours.size(), 3u);
    EXPECT_EQ(engine.contours[0].stats.size(), 3u);
    const auto used = engine.GetContourData(Corvane::Used);
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0].cls.Name, "A");

    // A class added after the objects were computed has no set and is skipped.
    engine.classes.push_back(std::make_shared<Class>(true, "#00FF00", "C", true));
    EXPECT_EQ(engine.GetContourData(Corvane::All).size(), 2u);
}

// Progress hears once of every class, counted from 1, also of a class whose colour another
// class has too; it never sees contours without their statistics.
TEST(CorvaneContoursTest, ProgressCountsEveryClassAndNeverSeesContoursWithoutStatistics)
{
    struct Case
    {
        const char* name;
        std::vector<Class> classes;
    };
    const Case cases[] = {
        {"two colours", {{true, "#FF0000", "A", true}, {true, "#000000", "B", true}}},
        {"the first colour twice",
         {{true, "#FF0000", "A", true}, {true, "#000000", "B", true}, {true, "#FF0000", "C", true}}},
        {"the second colour three times",
         {{true, "#000000", "B", true}, {true, "#FF0000", "A", true}, {true, "#FF0000", "C", true},
          {true, "#FF0000", "D", true}}},
    };
    for (const Case& c : cases)
    {
        Corvane engine = TwoClassEngine(Drawn({"#.#.", ".#..", "##.."}));
        engine.classes.clear();
        for (const Class& cls : c.classes)
            engine.classes.push_back(std::make_shared<Class>(cls));
        std::vector<int> calls;
        const int result = engine.CalcContourData([&](int done) {
            calls.push_back(done);
            for (const auto& set : engine.contours)
                EXPECT_EQ(set.stats.size(), set.contours.size());
            return true;
        });
        EXPECT_EQ(result, 2) << c.name;
        std::vector<int> expected(c.classes.size());
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(calls, expected) << c.name;
    }
}

TEST(CorvaneContoursTest, CancelOnFirstCallLeavesNoContours)
{
    Corvane engine = TwoClassEngine(Drawn({"#..#", "....", "##.."}));
    ASSERT_EQ(engine.CalcContourData({}), 2);
    LogCapture log;
    EXPECT_EQ(engine.CalcContourData([](int) { return false; }), 1);
    EXPECT_TRUE(engine.contours.empty());
    EXPECT_TRUE(engine.GetContourData(Corvane::All).empty());

    Corvane invalid;
    EXPECT_EQ(invalid.CalcContourData({}), 0);
    EXPECT_TRUE(log.Contains("Object extraction: invalid input"));
}

// The labelling of the image and the tracing of each class's objects look every few thousand
// rows or objects at how far they have come: the classes done, a part of the next included, rising
// between the classes' reports. A stop asked for at such a look in the middle of the labelling or
// of a class's tracing ends the work there, without its result.
TEST(CorvaneContoursTest, AStopAtALookInsideTheLabellingOrTheTracingEndsTheWorkWithoutItsResult)
{
    // Seven classes of tens of thousands of tiny objects each.
    const cv::Mat panel = SpeckledPanel(1024, 1024, 7, 11);
    const auto makeEngine = [&] {
        Corvane engine;
        engine.SetImage(panel, 1.0, 1.0);
        for (size_t i = 0; i < 7; ++i)
            engine.classes.push_back(std::make_shared<Class>(PaletteClass(i)));
        EXPECT_TRUE(engine.Analyse(false));
        return engine;
    };
    struct Look
    {
        double value;
        int classesReported;
    };
    // The looks and the classes' reports of a run stopped at the given look (1-based; 0 never).
    struct Run
    {
        int result;
        std::vector<Look> looks;
        std::vector<int> classes;
    };
    const auto run = [&](Corvane& engine, size_t stopAt) {
        Run r;
        r.result = engine.CalcContourData(
            [&](int done) {
                r.classes.push_back(done);
                return true;
            },
            [&](double value) {
                r.looks.push_back({value, static_cast<int>(r.classes.size())});
                return r.looks.size() != stopAt;
            });
        return r;
    };

    Corvane whole = makeEngine();
    const Run all = run(whole, 0);
    ASSERT_EQ(all.result, 2);
    EXPECT_EQ(all.classes, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    // The labelling counts as the first tenth of the first class.
    std::vector<size_t> labelling, secondClass;
    double last = 0.0;
    for (size_t i = 0; i < all.looks.size(); ++i)
    {
        const Look& look = all.looks[i];
        EXPECT_GE(look.value, last) << i;
        EXPECT_GE(look.value, look.classesReported) << i;
        EXPECT_LE(look.value, look.classesReported + 1) << i;
        last = look.value;
        if (look.classesReported == 0 && look.value > 0.0 && look.value < 0.1)
            labelling.push_back(i);
        if (look.classesReported == 1 && look.value > 1.0)
            secondClass.push_back(i);
    }
    ASSERT_GE(labelling.size(), 3u);
    // A class's passes over the rows come first, a few looks; its tracing's looks are the last.
    ASSERT_GE(secondClass.size(), 10u);

    const std::pair<const char*, size_t> stops[] = {{"labelling", labelling[labelling.size() / 2]},
                                                    {"tracing of the second class", secondClass.end()[-3]}};
    for (const auto& [name, index] : stops)
    {
        SCOPED_TRACE(name);
        Corvane engine = makeEngine();
        const Run stopped = run(engine, index + 1);
        EXPECT_EQ(stopped.result, 1);
        // Nothing went on after the look that stopped it.
        EXPECT_EQ(stopped.looks.size(), index + 1);
        EXPECT_EQ(static_cast<int>(stopped.classes.size()), all.looks[index].classesReported);
        EXPECT_TRUE(engine.contours.empty());
        EXPECT_TRUE(engine.GetContourData(Corvane::All).empty());
    }
}

// A click at (x, y) falls on the pixel whose square [x, x + 1) x [y, y + 1) holds it, as the page
// reports positions; the object under it is the one that pixel belongs to.
TEST(ContourStatsTest, HitTestFindsTheObjectOfThePixelUnderTheClick)
{
    // Pixels x 2 to 5, y 1 to 3.
    const ContourSet box = RedObjects(Drawn({"........", "..####..", "..####..", "..####..", "........"}));
    ASSERT_EQ(box.contours.size(), 1u);
    const float nan = std::nanf("");
    const std::pair<cv::Point2f, int> clicks[] = {
        {{2.0f, 1.0f}, 0},    {{2.5f, 1.5f}, 0},   {{5.5f, 3.5f}, 0},    {{5.99f, 3.99f}, 0},  // first, last pixel
        {{5.99f, 1.0f}, 0},   {{2.0f, 3.99f}, 0},                                             // other corners
        {{6.0f, 2.5f}, -1},   {{6.5f, 2.5f}, -1},  {{6.99f, 3.99f}, -1},                      // right of it
        {{3.5f, 4.0f}, -1},   {{3.5f, 4.5f}, -1},  {{5.99f, 4.0f}, -1},                       // below it
        {{1.99f, 2.5f}, -1},  {{1.5f, 2.5f}, -1},  {{1.99f, 1.0f}, -1},                       // left of it
        {{3.5f, 0.99f}, -1},  {{3.5f, 0.5f}, -1},  {{2.0f, 0.99f}, -1},                       // above it
        {{-0.5f, -0.5f}, -1}, {{1e30f, 2.0f}, -1}, {{-1e30f, 2.0f}, -1}, {{nan, 2.0f}, -1}, {{3.0f, nan}, -1},
    };
    for (const auto& [point, expected] : clicks)
        EXPECT_EQ(ContourAnalyser::FindContourAtPoint(point, box), expected) << point;

    // On random panels, anywhere in every pixel: the outer contour of the pixel's 8-connected
    // object of the set's colour, or -1 for a pixel of another colour.
    std::uint64_t seed = 23;
    for (const cv::Size& size : AwkwardSizes())
    {
        const cv::Mat image = RandomPanel(size.width, size.height, 3, 4, seed++);
        const std::vector<cv::Vec4b> colours(RandomPalette().begin(), RandomPalette().begin() + 3);
        const auto sets = ContourAnalyser::ExtractContours(image, colours);
        ASSERT_EQ(sets.size(), colours.size());
        for (size_t c = 0; c < colours.size(); ++c)
        {
            const ContourSet& set = sets[c];
            cv::Mat mask, labels;
            cv::inRange(image, cv::Scalar(colours[c]), cv::Scalar(colours[c]), mask);
            cv::connectedComponents(mask, labels, 8, CV_32S);
            std::map<int, int> contourOfLabel;
            for (int i = 0; i < int(set.contours.size()); ++i)
                if (set.hierarchy[i][3] == -1)
                    contourOfLabel[labels.at<int>(set.contours[i][0])] = i;
            for (int y = 0; y < image.rows; ++y)
                for (int x = 0; x < image.cols; ++x)
                {
                    const int label = labels.at<int>(y, x);
                    const int expected = label == 0 ? -1 : contourOfLabel.at(label);
                    for (const float offset : {0.0f, 0.99f})
                        ASSERT_EQ(ContourAnalyser::FindContourAtPoint({x + offset, y + offset}, set), expected)
                            << size << " colour " << c << " pixel " << x << "," << y << " + " << offset;
                }
        }
    }
}
