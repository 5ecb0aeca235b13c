#include <cmath>

#include <gtest/gtest.h>

#include "PanZoomMath.h"

using namespace PanZoomMath;

namespace
{
const wxSize kImage(100, 50);

void ExpectPoint(const wxPoint2DDouble& actual, double x, double y)
{
    EXPECT_NEAR(actual.m_x, x, 1e-9);
    EXPECT_NEAR(actual.m_y, y, 1e-9);
}
}  // namespace

TEST(PanZoomMath, FitScalesUniformlyAndCentres)
{
    const wxAffineMatrix2D fit = FitMatrix(wxSize(400, 100), kImage);
    EXPECT_DOUBLE_EQ(FitScale(fit), 2);
    ExpectPoint(fit.TransformPoint(wxPoint2DDouble(0, 0)), 100, 0);
    ExpectPoint(fit.TransformPoint(wxPoint2DDouble(100, 50)), 300, 100);
    ExpectPoint(ToFitted(fit, wxPoint2DDouble(110, 20)), 5, 10);
    // A panel not laid out yet keeps the identity rather than a singular matrix.
    EXPECT_TRUE(FitMatrix(wxSize(0, 0), kImage).IsIdentity());
    EXPECT_TRUE(FitMatrix(wxSize(10, 10), wxSize(-1, -1)).IsIdentity());
}

TEST(PanZoomMath, WheelStepsStayBetween100And700)
{
    struct Case
    {
        double zoom, steps;
        bool reverse;
        double expected;
    } cases[] = {
        {100, 1, false, 100},   // away from the user zooms out, not below 100
        {100, -6, false, 160},  // six notches towards the user
        {690, -5, false, 700},
        {100, 1, true, 110},    // reversed
        {300, -1, true, 290},
        {100, -0.5, false, 105},  // a high-resolution wheel's half step
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(WheelZoom(c.zoom, c.steps, c.reverse), c.expected) << c.zoom << " " << c.steps;
}

TEST(PanZoomMath, ZoomKeepsThePixelUnderTheCursorUnlessClampedAtAnEdge)
{
    const wxPoint2DDouble cursor(30, 20);
    const wxPoint2DDouble before = ToImage(cursor, {0, 0}, 100);
    const wxPoint2DDouble offset = ZoomOffset(cursor, {0, 0}, 100, 200, kImage);
    ExpectPoint(offset, 30, 20);
    ExpectPoint(ToImage(cursor, offset, 200), before.m_x, before.m_y);
    // Again from the zoomed view.
    const wxPoint2DDouble further = ZoomOffset(cursor, offset, 200, 350, kImage);
    ExpectPoint(ToImage(cursor, further, 350), before.m_x, before.m_y);
    // Zooming out to 100 leaves no room for an offset.
    ExpectPoint(ZoomOffset(cursor, offset, 200, 100, kImage), 0, 0);
    // At the far corner the offset is the largest allowed, W·z − W and H·z − H.
    ExpectPoint(ZoomOffset({100, 50}, {0, 0}, 100, 700, kImage), 600, 300);
    ExpectPoint(ClampOffset({-5, 900}, 200, kImage), 0, 50);
    ExpectPoint(ClampOffset({5, 5}, 50, kImage), 0, 0);
}

TEST(PanZoomMath, DragsStopAtTheImageEdges)
{
    wxPoint2DDouble offset(0, 0), delta;
    // At zoom 100 a drag does not move the image.
    UpdateDrag({10.5, 10.5}, {60.5, 30.5}, 100, kImage, offset, delta);
    ExpectPoint(delta, 0, 0);

    // Dragging right moves the view towards the left edge, and stops there.
    offset = {10, 10};
    UpdateDrag({50.5, 20.5}, {150.5, 20.5}, 200, kImage, offset, delta);
    ExpectPoint(delta, -10, 0);
    UpdateDrag({250.5, 220.5}, {50.5, 20.5}, 200, kImage, offset, delta);
    ExpectPoint(offset + delta, 100, 50);

    // An offset stored out of range (by SetTransform) is brought back by the next drag.
    offset = {500, -40};
    UpdateDrag({0.5, 0.5}, {0.5, 0.5}, 200, kImage, offset, delta);
    ExpectPoint(offset + delta, 100, 0);
    UpdateDrag({0.5, 0.5}, {-300.5, 300.5}, 200, kImage, offset, delta);
    ExpectPoint(offset + delta, 100, 0);
}

TEST(PanZoomMath, VisiblePartAndGridLines)
{
    const wxRect2DDouble part = VisibleRect({50, 10}, 200, kImage);
    EXPECT_DOUBLE_EQ(part.m_x, 25);
    EXPECT_DOUBLE_EQ(part.m_y, 5);
    EXPECT_DOUBLE_EQ(part.m_width, 50);
    EXPECT_DOUBLE_EQ(part.m_height, 25);
    const wxRect2DDouble whole = VisibleRect({0, 0}, 100, kImage);
    EXPECT_DOUBLE_EQ(whole.m_width, 100);
    EXPECT_DOUBLE_EQ(whole.m_height, 50);
    EXPECT_DOUBLE_EQ(VisibleRect({1000, 0}, 200, kImage).m_width, 0);

    EXPECT_TRUE(GridLines(1, 100, 0).empty());  // a one-pixel axis has no inner boundary
    EXPECT_EQ(GridLines(4, 100, 0), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(GridLines(4, 200, 2), (std::vector<double>{0, 2, 4}));
    EXPECT_EQ(GridLines(4, 200, 3), (std::vector<double>{1, 3}));
}

TEST(PanZoomMath, ColumnUnderAClickAndItsMarker)
{
    // At zoom 100 without offset: column 10, marker at the pixel's left edge 10 (drawn at 10.5).
    EXPECT_DOUBLE_EQ(ColumnAt({10.7, 3}, {0, 0}, 100), 10.7);
    EXPECT_DOUBLE_EQ(ColumnMarkerX(10.7, {0, 0}, 100), 10);
    // At zoom 200 with offset x 30: c = 20.35, column 20, marker at 2·20 − 30.
    const double c = ColumnAt({10.7, 3}, {30, 0}, 200);
    EXPECT_DOUBLE_EQ(c, 20.35);
    EXPECT_EQ(static_cast<int>(c), 20);
    EXPECT_DOUBLE_EQ(ColumnMarkerX(c, {30, 0}, 200), 10);
    // No column selected: the marker lies left of the image.
    EXPECT_LE(ColumnMarkerX(-1, {0, 0}, 100), -1);

    // Clicks select on a half-open rectangle, drags start on the closed one.
    EXPECT_FALSE(InsideHalfOpen({100, 10}, kImage));
    EXPECT_FALSE(InsideHalfOpen({10, 50}, kImage));
    EXPECT_TRUE(InsideHalfOpen({0, 0}, kImage));
    EXPECT_TRUE(InsideClosed({100, 50}, kImage));
    EXPECT_FALSE(InsideClosed({-0.1, 10}, kImage));
}

TEST(PanZoomMath, AViewSamplesThePixelUnderEachDevicePixelsCentre)
{
    // The image fills 200 x 100 device pixels from x 100: two device pixels a picture pixel.
    const wxAffineMatrix2D fit = FitMatrix(wxSize(400, 100), kImage);
    const ViewSampling whole = SampleView(fit, {0, 0}, 100, kImage, wxSize(400, 100), 1);
    EXPECT_EQ(whole.device, wxRect(100, 0, 200, 100));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(whole.columns[i], i / 2) << i;
    for (int j = 0; j < 100; ++j)
        ASSERT_EQ(whole.rows[j], j / 2) << j;

    // Zoomed in to 200 % and panned: the part from (25, 5), 50 x 25 pixels, fills the same
    // rectangle, four device pixels a picture pixel.
    const ViewSampling zoomed = SampleView(fit, {50, 10}, 200, kImage, wxSize(400, 100), 1);
    EXPECT_EQ(zoomed.device, wxRect(100, 0, 200, 100));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(zoomed.columns[i], 25 + i / 4) << i;
    for (int j = 0; j < 100; ++j)
        ASSERT_EQ(zoomed.rows[j], 5 + j / 4) << j;

    // Twice the device pixels a window pixel: the same part, twice as finely sampled.
    const ViewSampling dense = SampleView(fit, {50, 10}, 200, kImage, wxSize(400, 100), 2);
    EXPECT_EQ(dense.device, wxRect(200, 0, 400, 200));
    EXPECT_EQ(dense.columns[7], 25 + 7 / 8);
    EXPECT_EQ(dense.columns[399], 74);

    // An offset far outside the image (mirrored unclamped from another panel) shows nothing.
    const ViewSampling outside = SampleView(fit, {1000, 0}, 200, kImage, wxSize(400, 100), 1);
    EXPECT_TRUE(outside.device.IsEmpty());
    EXPECT_TRUE(outside.columns.empty());
}

TEST(PanZoomMath, AHugeImagesViewIsTheSizeOfTheScreen)
{
    struct Case
    {
        const char* name;
        wxSize image, client;
        double zoom;
        wxPoint2DDouble offset;
    } cases[] = {
        {"1048576 x 256, fitted", {1048576, 256}, {1000, 330}, 100, {0, 0}},
        {"1048576 x 256, at 700 % near its far end", {1048576, 256}, {1000, 330}, 700, {6291455, 1000}},
        {"16384 x 16384, fitted", {16384, 16384}, {1000, 330}, 100, {0, 0}},
        {"16384 x 16384, at 350 % in its middle", {16384, 16384}, {1000, 330}, 350, {20480, 20480}},
        {"65535 x 4096, fitted", {65535, 4096}, {1200, 800}, 100, {0, 0}},
    };
    for (const Case& c : cases)
    {
        const wxAffineMatrix2D fit = FitMatrix(c.client, c.image);
        const ViewSampling view = SampleView(fit, c.offset, c.zoom, c.image, c.client, 1);
        ASSERT_FALSE(view.device.IsEmpty()) << c.name;
        EXPECT_TRUE(wxRect(c.client).Contains(view.device)) << c.name;
        // Every index is one of the image's, and follows the view transform at the centre (to
        // either side of a boundary that the centre meets within rounding).
        const double f = FitScale(fit);
        const wxPoint2DDouble origin = fit.TransformPoint(wxPoint2DDouble(0, 0));
        const double z = c.zoom / 100;
        for (size_t i = 0; i < view.columns.size(); ++i)
        {
            const double fitted = (view.device.x + i + 0.5 - origin.m_x) / f;
            if (fitted < 0 || fitted >= c.image.x)
            {
                ASSERT_EQ(view.columns[i], -1) << c.name << " column " << i;
                continue;
            }
            const double shown = (fitted + c.offset.m_x) / z;
            ASSERT_GE(view.columns[i], int(std::floor(shown - 1e-7))) << c.name << " column " << i;
            ASSERT_LE(view.columns[i], int(std::floor(shown + 1e-7))) << c.name << " column " << i;
        }
        for (size_t j = 0; j < view.rows.size(); ++j)
            ASSERT_LT(view.rows[j], c.image.y) << c.name;
    }
    // An image thinner than a device pixel still takes one row of the screen: its middle row.
    const wxAffineMatrix2D thin = FitMatrix(wxSize(1000, 330), wxSize(1048576, 256));
    const ViewSampling line = SampleView(thin, {0, 0}, 100, wxSize(1048576, 256), wxSize(1000, 330), 1);
    ASSERT_EQ(line.rows.size(), 1u);
    EXPECT_EQ(line.rows[0], 128);
    EXPECT_EQ(line.device.height, 1);
}

TEST(PanZoomMath, GatheringAViewTakesThePicturesPixelsAsBgra)
{
    cv::Mat grey(2, 3, CV_8UC1);
    grey = (cv::Mat_<uchar>(2, 3) << 10, 20, 30, 40, 50, 60);
    cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
    bgr.at<cv::Vec3b>(1, 2) = cv::Vec3b(7, 8, 9);
    cv::Mat bgra(2, 3, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    bgra.at<cv::Vec4b>(1, 2) = cv::Vec4b(7, 8, 9, 0);
    const std::vector<int> columns{2, -1, 0, 3};  // 3 lies outside: nothing is read there
    const std::vector<int> rows{1, 0, 2};
    struct Case
    {
        const char* name;
        const cv::Mat& picture;
        bool opaque;
        cv::Vec4b at00, at01, at02, at10;
    } cases[] = {
        {"grey", grey, false, {60, 60, 60, 255}, {0, 0, 0, 0}, {40, 40, 40, 255}, {30, 30, 30, 255}},
        {"BGR", bgr, false, {7, 8, 9, 255}, {0, 0, 0, 0}, {1, 2, 3, 255}, {1, 2, 3, 255}},
        {"BGRA", bgra, false, {7, 8, 9, 0}, {0, 0, 0, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"BGRA, its fourth byte no alpha", bgra, true, {7, 8, 9, 255}, {0, 0, 0, 0}, {1, 2, 3, 255}, {1, 2, 3, 255}},
    };
    cv::Mat view;
    for (const Case& c : cases)
    {
        GatherView(c.picture, c.opaque, columns, rows, view);
        ASSERT_EQ(view.type(), CV_8UC4) << c.name;
        ASSERT_EQ(view.size(), cv::Size(4, 3)) << c.name;
        EXPECT_EQ(view.at<cv::Vec4b>(0, 0), c.at00) << c.name;
        EXPECT_EQ(view.at<cv::Vec4b>(0, 1), c.at01) << c.name;
        EXPECT_EQ(view.at<cv::Vec4b>(0, 2), c.at02) << c.name;
        EXPECT_EQ(view.at<cv::Vec4b>(1, 0), c.at10) << c.name;
        EXPECT_EQ(view.at<cv::Vec4b>(0, 3), cv::Vec4b(0, 0, 0, 0)) << c.name;
        EXPECT_EQ(view.at<cv::Vec4b>(2, 0), cv::Vec4b(0, 0, 0, 0)) << c.name;  // row 2 lies outside
    }
    // The view's pixels are kept from one gathering to the next of the same size.
    const uchar* kept = view.data;
    GatherView(bgr, false, columns, rows, view);
    EXPECT_EQ(view.data, kept);
    // A picture the view cannot read gives a transparent view.
    GatherView(cv::Mat(2, 3, CV_16UC1, cv::Scalar(9)), false, columns, rows, view);
    EXPECT_EQ(cv::countNonZero(view.reshape(1)), 0);
}
