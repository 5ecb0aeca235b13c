#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "AppSettings.h"
#include "GuiTestSupport.h"
#include "ImageUtils.h"
#include "PanZoomImagePanel.h"
#include "PanZoomMath.h"
#include "SettingsProvider.h"
#include "support/LogCapture.h"
#include "support/PanelInFrame.h"
#include "support/PeakMemory.h"

namespace
{
// A frame whose client area is the panel, 400 x 200 pixels; its notices are recorded.
class PanZoomTest : public PanelInFrame<PanZoomImagePanel>
{
protected:
    void SetUp() override
    {
        PanelInFrame::SetUp();
        frame->Bind(EVT_PAN_ZOOM_CHANGED, [this](wxNotifyEvent& event) {
            EXPECT_EQ(event.GetEventObject(), panel);
            notices.push_back(*static_cast<PanZoomTransform*>(event.GetClientData()));
        });
    }
    // Wheel events are not simulated by the toolkit here: they are sent by hand.
    void Wheel(int rotation, const wxPoint& at)
    {
        wxMouseEvent event(wxEVT_MOUSEWHEEL);
        event.SetEventObject(panel);
        event.SetPosition(at);
        event.m_wheelRotation = rotation;
        event.m_wheelDelta = 120;
        panel->GetEventHandler()->ProcessEvent(event);
    }

    std::vector<PanZoomTransform> notices;
};

// The image index that a device pixel's centre shows along one axis under the view transform
// (the image pixel p is shown at fit(z·p − e)): -1 outside the image, -2 where the centre meets a
// pixel boundary within rounding, so that either pixel would be right.
int ShownIndex(int device, double origin, double fitScale, double zoom, double offset, int extent)
{
    const double fitted = (device + 0.5 - origin) / fitScale;
    if (fitted < 0 || fitted >= extent)
        return -1;
    const double shown = (fitted + offset) / (zoom / 100);
    const int low = static_cast<int>(std::floor(shown - 1e-7)), high = static_cast<int>(std::floor(shown + 1e-7));
    return low == high ? low : -2;
}

// Draws the panel into a bitmap of its client size and compares every device pixel over the
// image with the picture's pixel that the view transform puts there; the number compared.
int CompareViewWithPicture(PanZoomImagePanel* panel, const std::function<wxColour(int x, int y)>& colourAt,
                           const std::string& name)
{
    const wxSize client = panel->GetClientSize();
    wxBitmap target(client.x, client.y, 24);
    {
        wxMemoryDC dc(target);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        panel->DrawImage(dc);
    }
    const wxImage drawn = target.ConvertToImage();
    const double f = PanZoomMath::FitScale(panel->fitMatrix);
    const wxPoint2DDouble origin = panel->fitMatrix.TransformPoint(wxPoint2DDouble(0, 0));
    const wxPoint2DDouble e = panel->offset + panel->dragDelta;
    int compared = 0, wrong = 0;
    for (int j = 0; j < client.y; ++j)
    {
        const int y = ShownIndex(j, origin.m_y, f, panel->zoom, e.m_y, panel->imageSize.y);
        if (y < 0)
            continue;
        for (int i = 0; i < client.x; ++i)
        {
            const int x = ShownIndex(i, origin.m_x, f, panel->zoom, e.m_x, panel->imageSize.x);
            if (x < 0)
                continue;
            ++compared;
            const wxColour expected = colourAt(x, y);
            const wxColour shown(drawn.GetRed(i, j), drawn.GetGreen(i, j), drawn.GetBlue(i, j));
            if (shown != expected && ++wrong <= 5)
                ADD_FAILURE() << name << ": device pixel (" << i << ", " << j << ") shows "
                              << shown.GetAsString(wxC2S_HTML_SYNTAX).utf8_string() << ", image pixel (" << x << ", "
                              << y << ") is " << expected.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
        }
    }
    EXPECT_EQ(wrong, 0) << name << " of " << compared;
    return compared;
}

// A BGRA picture whose every pixel tells where it lies: blue and green hold x, red y.
cv::Mat PositionPicture(int width, int height)
{
    cv::Mat picture(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.at<cv::Vec4b>(y, x) = cv::Vec4b(x & 255, (x >> 8) & 255, y & 255, 255);
    return picture;
}

wxColour PositionColour(int x, int y)
{
    return wxColour(y & 255, (x >> 8) & 255, x & 255);
}
}  // namespace

TEST_F(PanZoomTest, ShowsThePlaceholderWhenEmptyAndRefusesInvalidBitmaps)
{
    const wxSize placeholder = panel->FromDIP(wxSize(1000, 400));
    EXPECT_EQ(panel->imageSize, placeholder);
    EXPECT_FALSE(panel->graphicsBitmap.IsNull());

    panel->SetImage(SolidBitmap(800, 400, *wxRED), true);
    panel->SetTransform(300, {40, 20});
    {
        LogCapture log;
        panel->SetBitmap(wxBitmap());
        EXPECT_TRUE(log.Contains("Invalid bitmap provided"));
    }
    EXPECT_EQ(panel->imageSize, wxSize(800, 400));
    // A new look of the same image keeps the view; clearing shows the placeholder at zoom 100.
    panel->SetBitmap(SolidBitmap(800, 400, *wxBLUE));
    EXPECT_EQ(panel->zoom, 300);
    panel->ClearBitmap();
    EXPECT_EQ(panel->imageSize, placeholder);
    EXPECT_EQ(panel->zoom, 100);
    EXPECT_EQ(panel->offset, wxPoint2DDouble(0, 0));

    // Drawn: the placeholder's chessboard and frame fill the fitted rectangle.
    wxBitmap target(400, 200, 24);
    {
        wxMemoryDC dc(target);
        dc.SetBackground(*wxGREEN_BRUSH);
        dc.Clear();
        panel->DrawImage(dc);
    }
    const wxImage pixels = target.ConvertToImage();
    EXPECT_NE(pixels.GetGreen(200, 100), 255);  // covered by the chessboard, no green left
}

TEST_F(PanZoomTest, WheelZoomsAroundTheCursorAndNotifies)
{
    panel->SetImage(SolidBitmap(800, 400, *wxRED), true);
    panel->notifyPanZoom = true;
    ASSERT_DOUBLE_EQ(PanZoomMath::FitScale(panel->fitMatrix), 0.5);

    const wxPoint cursor(120, 60);
    const wxPoint2DDouble fitted = PanZoomMath::ToFitted(panel->fitMatrix, wxPoint2DDouble(120, 60));
    const wxPoint2DDouble pixel = PanZoomMath::ToImage(fitted, panel->offset, panel->zoom);
    for (int i = 0; i < 6; ++i)
        Wheel(-120, cursor);
    EXPECT_DOUBLE_EQ(panel->zoom, 160);
    const wxPoint2DDouble after = PanZoomMath::ToImage(fitted, panel->offset, panel->zoom);
    EXPECT_NEAR(after.m_x, pixel.m_x, 1e-9);
    EXPECT_NEAR(after.m_y, pixel.m_y, 1e-9);
    ASSERT_EQ(notices.size(), 6u);
    EXPECT_DOUBLE_EQ(notices.back().zoom, 160);
    EXPECT_DOUBLE_EQ(notices.back().offsetX, panel->offset.m_x);
    EXPECT_DOUBLE_EQ(notices.back().offsetY, panel->offset.m_y);

    // Reversed, the same turn zooms out.
    bool& reverse = GetAppSettings().reverseMouseZoom;
    const bool wasReversed = reverse;
    reverse = true;
    Wheel(-120, cursor);
    reverse = wasReversed;
    EXPECT_DOUBLE_EQ(panel->zoom, 150);

    // An image already shown enlarged is not zoomed, and nothing is sent.
    panel->SetImage(SolidBitmap(40, 20, *wxRED), true);
    notices.clear();
    Wheel(-120, cursor);
    EXPECT_DOUBLE_EQ(panel->zoom, 100);
    EXPECT_TRUE(notices.empty());
}

TEST_F(PanZoomTest, DragPansWithinTheImageAndEndsOnCaptureLoss)
{
    panel->SetImage(SolidBitmap(800, 400, *wxRED), true);
    panel->notifyPanZoom = true;
    // The image fills the client area; zoomed in, a drag to the right pans to the left edge.
    panel->SetTransform(200, {100, 100});
    Mouse(wxEVT_LEFT_DOWN, wxPoint(200, 100));
    ASSERT_TRUE(panel->dragging);
    Mouse(wxEVT_MOTION, wxPoint(260, 100));
    EXPECT_DOUBLE_EQ(panel->dragDelta.m_x, -60);
    ASSERT_FALSE(notices.empty());
    EXPECT_DOUBLE_EQ(notices.back().offsetX, 40);
    Mouse(wxEVT_MOTION, wxPoint(390, 100));
    EXPECT_DOUBLE_EQ(panel->offset.m_x + panel->dragDelta.m_x, 0);

    // Losing the capture keeps the offset reached.
    wxMouseCaptureLostEvent lost(panel->GetId());
    lost.SetEventObject(panel);
    panel->GetEventHandler()->ProcessEvent(lost);
    EXPECT_FALSE(panel->dragging);
    EXPECT_FALSE(panel->HasCapture());
    EXPECT_DOUBLE_EQ(panel->offset.m_x, 0);
    EXPECT_DOUBLE_EQ(panel->dragDelta.m_x, 0);

    // A click in the letterbox margin beside a narrow image starts no drag.
    panel->SetImage(SolidBitmap(100, 100, *wxRED), true);
    Mouse(wxEVT_LEFT_DOWN, wxPoint(20, 100));
    EXPECT_FALSE(panel->dragging);
    EXPECT_FALSE(panel->HasCapture());
}

TEST_F(PanZoomTest, DrawsThePictureAtTheViewsScaleAndZoomedInPixelExact)
{
    // 4096 x 256 fitted into 400 x 200: ten picture pixels a device pixel, a band 25 pixels high.
    const cv::Mat picture = PositionPicture(4096, 256);
    panel->showFrame = false;
    panel->SetImage(picture, true);
    struct Case
    {
        const char* name;
        double zoom;
        wxPoint2DDouble offset;
    } cases[] = {
        {"fitted", 100, {0, 0}},
        {"at 300 % panned", 300, {2500, 300}},
        {"at 700 % at the far corner", 700, {24576, 1536}},
        {"at 450 % in the middle", 450, {7000, 400}},
    };
    for (const Case& c : cases)
    {
        panel->SetTransform(c.zoom, c.offset);
        EXPECT_GT(CompareViewWithPicture(panel, PositionColour, c.name), 9000) << c.name;
    }
    // During a drag the view follows the drag's offset.
    panel->SetTransform(300, {2500, 300});
    Mouse(wxEVT_LEFT_DOWN, wxPoint(200, 100));
    Mouse(wxEVT_MOTION, wxPoint(150, 90));
    ASSERT_TRUE(panel->dragging);
    ASSERT_DOUBLE_EQ(panel->dragDelta.m_x, 50);
    CompareViewWithPicture(panel, PositionColour, "dragged");
    Mouse(wxEVT_LEFT_UP, wxPoint(150, 90));

    // A small picture shown enlarged, ten device pixels a picture pixel: every pixel a sharp
    // block of its own colour, none smoothed into its neighbours.
    cv::Mat small(20, 40, CV_8UC3);
    for (int y = 0; y < small.rows; ++y)
        for (int x = 0; x < small.cols; ++x)
            small.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 6, y * 12, (x + y) % 2 ? 255 : 0);
    panel->SetImage(small, true);
    ASSERT_DOUBLE_EQ(PanZoomMath::FitScale(panel->fitMatrix), 10);
    EXPECT_EQ(CompareViewWithPicture(panel,
                                     [&](int x, int y) {
                                         const cv::Vec3b p = small.at<cv::Vec3b>(y, x);
                                         return wxColour(p[2], p[1], p[0]);
                                     },
                                     "enlarged"),
              400 * 200);
}

TEST_F(PanZoomTest, HighlightedColoursAreBlendedInTheViewOnly)
{
    cv::Mat picture(20, 40, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    picture(cv::Rect(20, 0, 20, 20)).setTo(cv::Scalar(255, 0, 0, 255));
    const cv::Mat before = picture.clone();
    panel->showFrame = false;
    panel->SetImage(picture, true);
    const cv::Vec4b highlight(0, 255, 255, 255);
    panel->SetHighlight({cv::Vec4b(255, 0, 0, 255)}, highlight);
    cv::Mat expected = picture.clone();
    ImageUtils::BlendColours(expected, {cv::Vec4b(255, 0, 0, 255)}, highlight);
    CompareViewWithPicture(
        panel,
        [&](int x, int y) {
            const cv::Vec4b p = expected.at<cv::Vec4b>(y, x);
            return wxColour(p[2], p[1], p[0]);
        },
        "highlighted");
    EXPECT_EQ(cv::norm(picture, before, cv::NORM_INF), 0.0);
    EXPECT_NE(expected.at<cv::Vec4b>(0, 30), before.at<cv::Vec4b>(0, 30));
}

// A picture far larger than the screen is drawn from its own pixels: the panel makes no bitmap of
// it, and what drawing it adds to the process follows the screen.
TEST_F(PanZoomTest, AHugePictureIsDrawnWithoutABitmapOfItsSize)
{
    struct Case
    {
        const char* name;
        cv::Mat picture;
        std::function<wxColour(int, int)> colourAt;
    };
    // 64 MiB each: wider than the renderer's surfaces go, with a transparent last column; a grey
    // square of 8192 x 8192 in blocks of 64 pixels.
    cv::Mat wide = PositionPicture(65536, 256);
    wide.col(65535).setTo(cv::Scalar(0, 0, 0, 0));
    cv::Mat grey(8192, 8192, CV_8UC1);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            grey.at<uchar>(y, x) = static_cast<uchar>((x >> 6) * 5 + (y >> 6) * 3);
    const auto greyAt = [&grey](int x, int y) {
        const uchar v = grey.at<uchar>(y, x);
        return wxColour(v, v, v);
    };
    Case cases[] = {
        {"65536 x 256 BGRA", wide, [](int x, int y) { return x == 65535 ? wxColour() : PositionColour(x, y); }},
        {"8192 x 8192 grey", grey, greyAt},
    };
    panel->showFrame = false;
    for (Case& c : cases)
    {
        panel->ClearBitmap();
        PumpEventsFor(50);
        ASSERT_TRUE(PeakMemory::Reset()) << c.name;
        const std::uint64_t base = PeakMemory::Resident();
        panel->SetBitmap(c.picture);
        panel->SetTransform(100, {0, 0});
        panel->Refresh();
        panel->Update();
        PumpEventsFor(50);
        EXPECT_TRUE(panel->graphicsBitmap.IsNull()) << c.name;
        EXPECT_EQ(panel->picture.data, c.picture.data) << c.name << ": the picture is drawn from its own pixels";
        EXPECT_FALSE(panel->drawnView.IsEmpty()) << c.name;
        EXPECT_TRUE(wxRect(panel->GetClientSize()).Contains(panel->drawnView)) << c.name;
        const double addedMb = (double(PeakMemory::Peak()) - double(base)) / (1 << 20);
        EXPECT_LT(addedMb, 16) << c.name << " (the picture: " << c.picture.total() * c.picture.elemSize() / (1 << 20)
                               << " MB)";

        // What is drawn is the picture at the view's scale, fitted and zoomed in.
        const auto colourAt = [&c](int x, int y) {
            const wxColour colour = c.colourAt(x, y);
            return colour.IsOk() ? colour : wxColour(0, 0, 0);
        };
        CompareViewWithPicture(panel, colourAt, std::string(c.name) + " fitted");
        panel->SetTransform(600, {c.picture.cols * 2.5, c.picture.rows * 2.5});
        CompareViewWithPicture(panel, colourAt, std::string(c.name) + " at 600 %");
    }
}
