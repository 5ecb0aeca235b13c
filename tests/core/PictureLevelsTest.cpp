#include <gtest/gtest.h>

#include <atomic>

#include <omp.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Images/PagePng.h"
#include "Images/PictureLevels.h"

namespace
{
const cv::Vec4b kGrey(128, 128, 128, 255);
const cv::Vec4b kRed(0, 0, 255, 255);

// A PNG file's pixels as BGRA (an opaque picture's file may hold no alpha).
cv::Mat Decode(const std::vector<unsigned char>& png)
{
    const cv::Mat decoded = cv::imdecode(png, cv::IMREAD_UNCHANGED);
    if (decoded.channels() != 3)
        return decoded;
    cv::Mat bgra;
    cv::cvtColor(decoded, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
}

// How far a level's pixel has moved from the grey background towards red: 0 grey, 1 red.
double Redness(const cv::Vec4b& p)
{
    return (static_cast<double>(p[2]) - p[1]) / 255.0;
}

// The reddest pixel of a level within a pixel of (x, y), in the level's own pixels.
double RednessNear(const cv::Mat& level, int x, int y)
{
    double most = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const int px = x + dx;
            const int py = y + dy;
            if (px >= 0 && py >= 0 && px < level.cols && py < level.rows)
                most = std::max(most, Redness(level.at<cv::Vec4b>(py, px)));
        }
    return most;
}
}  // namespace

// A line one pixel wide and an object of one pixel stay visible in every smaller copy, however
// many times smaller: a plain mean would leave a thirty-second of the dot at the smallest level.
TEST(PictureLevels, ThinMarksStayVisibleInEveryLevel)
{
    cv::Mat picture(3000, 5000, CV_8UC4, cv::Scalar(kGrey));
    const int lineY = 1777;
    picture.row(lineY).setTo(cv::Scalar(kRed));
    const cv::Point dot(3333, 611);
    picture.at<cv::Vec4b>(dot) = kRed;
    const std::vector<cv::Mat> levels = PagePictures::ReducedLevels(picture);
    // 2500, 1250, 625 wide: the last is the first within a view's size.
    ASSERT_EQ(levels.size(), 3u);
    for (size_t k = 0; k < levels.size(); ++k)
    {
        SCOPED_TRACE(k);
        const cv::Mat& level = levels[k];
        const int scale = 2 << k;
        EXPECT_EQ(level.cols, (picture.cols + scale - 1) / scale);
        EXPECT_EQ(level.type(), CV_8UC4);
        EXPECT_GE(RednessNear(level, dot.x / scale, dot.y / scale), 0.45);
        for (int x : {0, 100, level.cols / 2, level.cols - 1})
            EXPECT_GE(RednessNear(level, x, lineY / scale), 0.45) << x;
        // The background keeps its colour exactly, away from the marks.
        EXPECT_EQ(level.at<cv::Vec4b>(10, 10), kGrey);
        EXPECT_EQ(level.at<cv::Vec4b>(level.rows - 1, level.cols - 1), kGrey);
    }
}

// Blocks of one colour keep it exactly, translucent and transparent ones too; a mark of a
// translucent colour on an opaque one shows, and a transparent background stays transparent.
TEST(PictureLevels, FlatColoursStayAndTranslucentMarksShow)
{
    const cv::Vec4b faded(40, 200, 90, 128);
    cv::Mat picture(1100, 1500, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    picture(cv::Rect(0, 0, 700, 1100)).setTo(cv::Scalar(faded));
    picture(cv::Rect(700, 0, 800, 600)).setTo(cv::Scalar(kRed));
    picture.at<cv::Vec4b>(300, 1200) = faded;
    const std::vector<cv::Mat> levels = PagePictures::ReducedLevels(picture);
    ASSERT_EQ(levels.size(), 1u);
    const cv::Mat& level = levels[0];
    EXPECT_EQ(level.size(), cv::Size(750, 550));
    EXPECT_EQ(level.at<cv::Vec4b>(100, 100), faded);
    EXPECT_EQ(level.at<cv::Vec4b>(100, 500), kRed);
    EXPECT_EQ(level.at<cv::Vec4b>(500, 700), cv::Vec4b(0, 0, 0, 0));
    const cv::Vec4b mark = level.at<cv::Vec4b>(150, 600);
    EXPECT_LT(mark[3], 230);
    EXPECT_GT(mark[1], 60);
}

// A picture within a view's size goes whole, as one file; a larger one in levels down to a view's
// size, the large levels in tiles, every file decoding to its part of its level.
TEST(PictureLevels, MakeSendsSmallPicturesWholeAndLargeOnesInLevelsAndTiles)
{
    cv::Mat small(600, 1024, CV_8UC4, cv::Scalar(kGrey));
    small.at<cv::Vec4b>(5, 7) = kRed;
    const PictureLevels one = PagePictures::Make(small);
    ASSERT_TRUE(one.Single());
    EXPECT_EQ(one.size, small.size());
    EXPECT_EQ(one.levels[0].files[0], PagePng::Encode(small));

    cv::Mat picture(2500, 4100, CV_8UC4);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x)
            picture.at<cv::Vec4b>(y, x) = cv::Vec4b(x % 7 * 30, y % 5 * 40, (x / 100 + y / 100) % 2 * 200, 255);
    const PictureLevels levels = PagePictures::Make(picture);
    const std::vector<cv::Mat> reduced = PagePictures::ReducedLevels(picture);
    EXPECT_EQ(levels.size, picture.size());
    ASSERT_EQ(levels.levels.size(), 1 + reduced.size());
    ASSERT_EQ(levels.levels.size(), 4u);  // 4100, 2050, 1025, 513 wide
    for (size_t k = 0; k < levels.levels.size(); ++k)
    {
        SCOPED_TRACE(k);
        const PictureLevels::Level& level = levels.levels[k];
        const cv::Mat& expected = k == 0 ? picture : reduced[k - 1];
        EXPECT_EQ(level.size, expected.size());
        const bool whole = level.size.width <= PagePictures::kWholeSide && level.size.height <= PagePictures::kWholeSide;
        EXPECT_EQ(level.tile, whole ? 0 : PagePictures::kTileSide);
        const auto files = static_cast<size_t>(level.Columns() * level.Rows());
        EXPECT_EQ(level.File(files), nullptr);
        for (int row = 0; row < level.Rows(); ++row)
            for (int column = 0; column < level.Columns(); ++column)
            {
                const int side = whole ? std::max(level.size.width, level.size.height) : level.tile;
                const cv::Rect area = cv::Rect(column * side, row * side, side, side) & cv::Rect(cv::Point(), level.size);
                const std::vector<unsigned char>* file = level.File(static_cast<size_t>(row * level.Columns() + column));
                ASSERT_NE(file, nullptr) << row << " " << column;
                const cv::Mat decoded = Decode(*file);
                ASSERT_EQ(decoded.size(), area.size()) << row << " " << column;
                EXPECT_EQ(cv::norm(decoded, expected(area), cv::NORM_INF), 0.0) << row << " " << column;
            }
    }
    const int tile = PagePictures::kTileSide;
    EXPECT_EQ(levels.levels[0].Columns(), (4100 + tile - 1) / tile);
    EXPECT_EQ(levels.levels[0].Rows(), (2500 + tile - 1) / tile);
    EXPECT_EQ(levels.levels[1].Columns(), (2050 + tile - 1) / tile);
    EXPECT_EQ(levels.levels[2].tile, 0);

    // Told to stop, it gives nothing.
    EXPECT_TRUE(PagePictures::Make(picture, [] { return true; }).Empty());
    EXPECT_TRUE(PagePictures::Make(cv::Mat()).Empty());
}

// A failure in one of the threads that encode the tiles (here a failed allocation, as on a panel
// too large for the memory left) leaves that work as the failure it is, not the program.
TEST(PictureLevels, AFailureWhileTilesAreEncodedIsThrownToTheCaller)
{
    cv::Mat picture(2200, 3100, CV_8UC4, cv::Scalar(kGrey));
    std::atomic<int> asked{0};
    EXPECT_THROW(PagePictures::Make(picture,
                                    [&] {
                                        // Inside the region that encodes the files, at the third.
                                        if (omp_in_parallel() && ++asked == 3)
                                            throw std::bad_alloc();
                                        return false;
                                    }),
                 std::bad_alloc);
    EXPECT_GE(asked.load(), 3);
}

// The picture job at 5000 x 4000 encodes the two levels held whole and none of the 80 + 20 tiles
// of the tiled ones, which keep their pixels (the full level the picture's own). A tile asked for
// is encoded then, to the bytes the level's part encodes to, and once however often and from
// however many threads it is asked for.
TEST(PictureLevels, TilesAreEncodedWhenFirstAskedForAndOnce)
{
    cv::Mat picture(4000, 5000, CV_8UC4);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x)
            picture.at<cv::Vec4b>(y, x) = cv::Vec4b(x % 3 * 60, y % 7 * 30, (x / 9 + y / 4) % 2 * 200, 255);
    const PictureLevels levels = PagePictures::Make(picture);
    const std::vector<cv::Mat> reduced = PagePictures::ReducedLevels(picture);
    ASSERT_EQ(levels.levels.size(), 4u);  // 5000, 2500, 1250, 625 wide
    ASSERT_EQ(reduced.size(), 3u);
    for (size_t k = 0; k < 2; ++k)
    {
        const PictureLevels::Level& level = levels.levels[k];
        EXPECT_EQ(level.tile, PagePictures::kTileSide) << k;
        EXPECT_TRUE(level.files.empty()) << k;
        EXPECT_EQ(level.TilesEncoded(), 0u) << k;
        EXPECT_FALSE(level.HasFile(0)) << k;
    }
    EXPECT_EQ(levels.levels[0].Columns() * levels.levels[0].Rows(), 80);
    EXPECT_EQ(levels.levels[1].Columns() * levels.levels[1].Rows(), 20);
    EXPECT_EQ(levels.levels[0].pixels.data, picture.data);
    for (size_t k = 2; k < 4; ++k)
    {
        ASSERT_EQ(levels.levels[k].files.size(), 1u) << k;
        EXPECT_EQ(levels.levels[k].files[0], PagePng::Encode(reduced[k - 1])) << k;
    }

    // The last tile of each tiled level, cut at both edges, and one inside.
    const struct
    {
        size_t level;
        int column, row;
    } asked[] = {{0, 9, 7}, {0, 3, 2}, {1, 4, 3}};
    for (const auto& t : asked)
    {
        SCOPED_TRACE(std::to_string(t.level) + " " + std::to_string(t.column) + " " + std::to_string(t.row));
        const PictureLevels::Level& level = levels.levels[t.level];
        const cv::Mat& pixels = t.level == 0 ? picture : reduced[0];
        const int side = PagePictures::kTileSide;
        const cv::Rect area = cv::Rect(t.column * side, t.row * side, side, side) & cv::Rect(cv::Point(), pixels.size());
        const auto index = static_cast<size_t>(t.row * level.Columns() + t.column);
        const size_t before = level.TilesEncoded();
        const std::vector<unsigned char>* files[8] = {};
#pragma omp parallel for num_threads(8)
        for (int i = 0; i < 8; ++i)
            files[i] = level.File(index);
        ASSERT_NE(files[0], nullptr);
        EXPECT_EQ(*files[0], PagePng::Encode(pixels(area)));
        for (const std::vector<unsigned char>* file : files)
            EXPECT_EQ(file, files[0]);
        EXPECT_EQ(level.File(index), files[0]);
        EXPECT_TRUE(level.HasFile(index));
        EXPECT_EQ(level.TilesEncoded(), before + 1);
    }
    EXPECT_EQ(levels.levels[0].TilesEncoded(), 2u);
    EXPECT_EQ(levels.levels[1].TilesEncoded(), 1u);
    EXPECT_EQ(levels.levels[0].File(80), nullptr);
}
