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
