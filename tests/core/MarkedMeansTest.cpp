#include <atomic>

#include <gtest/gtest.h>

#include <atomic>

#include <opencv2/core.hpp>

#include "MarkedMeans.h"
#include "PanZoomMath.h"

using MarkedMeans::Alpha;

// A picture made 8 times smaller: a block of one colour keeps it exactly, in every form; a block
// that holds a one-pixel mark shows it half-way between the block's mean and the mark.
TEST(MarkedMeans, ReducedCopiesKeepOnePixelMarksAndFlatColours)
{
    const cv::Vec4b ground(200, 220, 235, 255), coal(30, 30, 30, 255);
    cv::Mat picture(64, 64, CV_8UC4, cv::Scalar(ground));
    picture.col(37).setTo(cv::Scalar(coal));
    picture.at<cv::Vec4b>(50, 10) = coal;
    for (const Alpha alpha : {Alpha::Straight, Alpha::Premultiplied, Alpha::None})
    {
        const cv::Mat reduced = MarkedMeans::Reduce(picture, alpha, 3);
        ASSERT_EQ(reduced.size(), cv::Size(8, 8));
        EXPECT_EQ(reduced.at<cv::Vec4b>(2, 2), ground);
        // The line's block: the mean of 7 ground and 1 coal column, pulled half-way to coal.
        const int mean = (7 * ground[1] + coal[1] + 4) / 8;
        EXPECT_NEAR(reduced.at<cv::Vec4b>(5, 4)[1], (mean + coal[1]) / 2, 1);
        // The dot's block: 63 ground pixels and one of coal.
        const int dotMean = (63 * ground[1] + coal[1] + 32) / 64;
        EXPECT_NEAR(reduced.at<cv::Vec4b>(6, 1)[1], (dotMean + coal[1]) / 2, 1);
    }
    // A mark too faint to stand out leaves the plain mean.
    cv::Mat faint(8, 8, CV_8UC1, cv::Scalar(100));
    faint.at<uchar>(3, 3) = 110;
    EXPECT_EQ(MarkedMeans::Reduce(faint, Alpha::None, 3).at<cv::Vec4b>(0, 0), cv::Vec4b(100, 100, 100, 255));
    // Transparent pixels add no colour: three red and one transparent stay red, at the mean's
    // alpha (191) pulled half-way to the transparent one's.
    cv::Mat quarter(2, 2, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    quarter.at<cv::Vec4b>(1, 1) = cv::Vec4b(0, 0, 0, 0);
    const cv::Vec4b shown = MarkedMeans::Reduce(quarter, Alpha::Straight, 1).at<cv::Vec4b>(0, 0);
    EXPECT_EQ(shown, cv::Vec4b(0, 0, 255, 96));
    // Not a picture the rule reads.
    EXPECT_TRUE(MarkedMeans::Reduce(cv::Mat(4, 4, CV_16UC1), Alpha::None, 1).empty());
    EXPECT_TRUE(MarkedMeans::Reduce(picture, Alpha::None, 0).empty());
}

// The copy hears its stop before each of its rows, from every thread that draws them: a stop
// asked partway through gives no copy, and no row more is drawn once it has said so; a stop that
// never says so changes nothing.
TEST(MarkedMeans, AReducedCopyStopsWithinItsRows)
{
    cv::Mat picture(2048, 2048, CV_8UC4, cv::Scalar(200, 220, 235, 255));
    picture.col(1001).setTo(cv::Scalar(30, 30, 30, 255));
    const cv::Mat whole = MarkedMeans::Reduce(picture, Alpha::Straight, 2);
    std::atomic<int> asked{0};
    const cv::Mat heard = MarkedMeans::Reduce(picture, Alpha::Straight, 2, [&] {
        ++asked;
        return false;
    });
    EXPECT_EQ(cv::norm(whole, heard, cv::NORM_INF), 0.0);
    // Once for each row of the means and of the copy.
    EXPECT_EQ(asked.load(), 2 * 512);
    asked = 0;
    EXPECT_TRUE(MarkedMeans::Reduce(picture, Alpha::Straight, 2, [&] { return ++asked > 100; }).empty());
    // The rows under way when it said so, one a thread at most, asked once more.
    EXPECT_LE(asked.load(), 101 + 2 * static_cast<int>(cv::getNumThreads()) + 2);
}

// A view of a picture 10 times wider than the screen: each device pixel stands for the pixels
// whose centres lie in it, every pixel drawn by exactly one device pixel, so that a one-pixel
// line shows in its device column wherever it lies.
TEST(MarkedMeans, AViewScaledDownDrawsEveryPixelsBlock)
{
    const wxSize image(1000, 20);
    const wxAffineMatrix2D fit = PanZoomMath::FitMatrix(wxSize(100, 2), image);
    const PanZoomMath::ViewSampling sampling = PanZoomMath::SampleView(fit, {0, 0}, 100, image, wxSize(100, 2), 1);
    ASSERT_EQ(sampling.columns.size(), 100u);
    EXPECT_DOUBLE_EQ(PanZoomMath::PixelsPerDevicePixel(sampling, cv::Size(1000, 20), image), 10);
    std::vector<int> begins, ends;
    PanZoomMath::BlockSpans(sampling.columns, sampling.columnEdges, 1, 1000, begins, ends);
    ASSERT_EQ(begins.size(), 100u);
    EXPECT_EQ(begins.front(), 0);
    EXPECT_EQ(ends.back(), 1000);
    for (size_t i = 1; i < begins.size(); ++i)
        EXPECT_EQ(begins[i], ends[i - 1]) << i;
    // At a copy 8 times smaller (125 pixels): one or two of its pixels each, again all of them.
    PanZoomMath::BlockSpans(sampling.columns, sampling.columnEdges, 1.0 / 8, 125, begins, ends);
    EXPECT_EQ(begins.front(), 0);
    EXPECT_EQ(ends.back(), 125);
    for (size_t i = 0; i < begins.size(); ++i)
    {
        EXPECT_GE(ends[i] - begins[i], 1) << i;
        EXPECT_LE(ends[i] - begins[i], 2) << i;
        if (i > 0)
        {
            EXPECT_EQ(begins[i], ends[i - 1]) << i;
        }
    }

    for (const int line : {0, 3, 504, 999})
    {
        cv::Mat picture(20, 1000, CV_8UC3, cv::Scalar(220, 220, 220));
        picture.col(line).setTo(cv::Scalar(20, 20, 20));
        PanZoomMath::BlockSpans(sampling.columns, sampling.columnEdges, 1, 1000, begins, ends);
        std::vector<int> rowBegins, rowEnds;
        PanZoomMath::BlockSpans(sampling.rows, sampling.rowEdges, 1, 20, rowBegins, rowEnds);
        cv::Mat view;
        MarkedMeans::GatherBlocks(picture, Alpha::None, begins, ends, rowBegins, rowEnds, view);
        ASSERT_EQ(view.size(), cv::Size(100, 2));
        int darkened = 0;
        for (int x = 0; x < view.cols; ++x)
            darkened += view.at<cv::Vec4b>(0, x)[1] < 170;
        EXPECT_EQ(darkened, 1) << "line at " << line;
        EXPECT_LT(view.at<cv::Vec4b>(0, line / 10)[1], 170) << "line at " << line;
    }
}

// The copy made ahead of a large picture: the smallest power of two that leaves at most
// kCopyPixels, the rule's own reduction at that shift, none for a picture that small already;
// its stop is heard between rows of blocks, after which there is no copy at all.
TEST(MarkedMeans, CopiesMadeAheadOfLargePicturesAndTheirStop)
{
    EXPECT_EQ(MarkedMeans::CopyShift(cv::Size(2048, 2048)), 0);
    EXPECT_EQ(MarkedMeans::CopyShift(cv::Size(2049, 2048)), 1);
    EXPECT_EQ(MarkedMeans::CopyShift(cv::Size(131072, 64)), 1);
    EXPECT_EQ(MarkedMeans::CopyShift(cv::Size(1048576, 256)), 3);
    EXPECT_EQ(MarkedMeans::CopyShift(cv::Size(1, 1048576)), 0);
    EXPECT_EQ(MarkedMeans::CopyShift(cv::Size(256, 1048576)), 3);

    cv::Mat small(64, 64, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    EXPECT_TRUE(MarkedMeans::MakeCopy(small, Alpha::Straight).pixels.empty());

    cv::Mat wide(64, 131072, CV_8UC4, cv::Scalar(200, 220, 235, 255));
    wide.col(70001).setTo(cv::Scalar(30, 30, 30, 255));
    const MarkedMeans::Copy copy = MarkedMeans::MakeCopy(wide, Alpha::None);
    ASSERT_EQ(copy.shift, 1);
    EXPECT_EQ(copy.source, wide.size());
    EXPECT_EQ(copy.alpha, Alpha::Straight) << "an opaque picture's copy holds alpha 255";
    const cv::Mat expected = MarkedMeans::Reduce(wide, Alpha::None, 1);
    ASSERT_EQ(copy.pixels.size(), expected.size());
    EXPECT_EQ(cv::norm(copy.pixels, expected, cv::NORM_INF), 0);

    // Stopped at the third question: no copy, and the rows after it were not drawn.
    std::atomic<int> asked{0};
    const MarkedMeans::Copy stopped = MarkedMeans::MakeCopy(wide, Alpha::None, [&] { return ++asked >= 3; });
    EXPECT_TRUE(stopped.pixels.empty());
    EXPECT_EQ(stopped.shift, 0);
    EXPECT_GE(asked.load(), 3);
    EXPECT_LT(asked.load(), 2 * 32) << "every row of blocks was still asked for after the stop";
}
