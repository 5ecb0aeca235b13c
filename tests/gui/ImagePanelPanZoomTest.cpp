#include <gtest/gtest.h>

#include <vector>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "AppSettings.h"
#include "GuiTestSupport.h"
#include "PanZoomImagePanel.h"
#include "PanZoomMath.h"
#include "SettingsProvider.h"
#include "support/LogCapture.h"
#include "support/PanelInFrame.h"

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
