#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "GuiTestSupport.h"
#include "MainImagePanel.h"
#include "support/LogCapture.h"

namespace
{
wxBitmap WhiteBitmap(int width, int height)
{
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), 255, 255, 255);
    return wxBitmap(image);
}

// A 400 x 200 client area holding the panel; the events that reach the frame are recorded.
class MainImagePanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "Image panel");
        panel = new MainImagePanel(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, wxSizerFlags(1).Expand());
        frame->SetSizer(sizer);
        frame->SetClientSize(400, 200);
        frame->Show();
        PumpEvents(100);
        frame->Bind(EVT_COLUMN_STATS_REQUESTED, [this](wxCommandEvent& event) {
            EXPECT_EQ(event.GetEventObject(), panel);
            EXPECT_EQ(event.GetId(), panel->GetId());
            columns.push_back(event.GetInt());
            // Handled before the click goes on: no drag has started yet.
            EXPECT_FALSE(panel->dragging);
        });
        frame->Bind(EVT_IMAGE_FILE_DROPPED, [this](wxCommandEvent& event) { files.push_back(event.GetString()); });
        frame->Bind(EVT_URL_DROPPED, [this](wxCommandEvent& event) { urls.push_back(event.GetString()); });
    }
    void TearDown() override
    {
        if (panel->HasCapture())
            panel->ReleaseMouse();
        frame->Destroy();
        PumpEvents(50);
    }

    void Mouse(wxEventType type, const wxPoint& at)
    {
        wxMouseEvent event(type);
        event.SetEventObject(panel);
        event.SetPosition(at);
        panel->GetEventHandler()->ProcessEvent(event);
    }
    void Release()
    {
        Mouse(wxEVT_LEFT_UP, wxPoint(0, 0));
    }
    wxImage Drawn()
    {
        wxBitmap target(400, 200, 24);
        {
            wxMemoryDC dc(target);
            dc.SetBackground(*wxGREEN_BRUSH);
            dc.Clear();
            panel->DrawImage(dc);
        }
        return target.ConvertToImage();
    }
    MainImagePanel::MyCompositeDropTarget& Target()
    {
        return *dynamic_cast<MainImagePanel::MyCompositeDropTarget*>(panel->GetDropTarget());
    }
    // Fills the target's data as the toolkit does when data of that format arrives.
    void Receive(const wxDataFormat& format, const char* bytes)
    {
        ASSERT_TRUE(Target().GetDataObject()->SetData(format, std::strlen(bytes), bytes));
    }

    wxFrame* frame = nullptr;
    MainImagePanel* panel = nullptr;
    std::vector<int> columns;
    std::vector<wxString> files, urls;
};
}  // namespace

TEST_F(MainImagePanelTest, ClickInsideSelectsAColumnAndStartsADrag)
{
    // 100 x 50 pixels fill the 400 x 200 client area four times enlarged.
    panel->SetImage(WhiteBitmap(100, 50), true);
    Mouse(wxEVT_LEFT_DOWN, wxPoint(43, 100));  // fitted x 10.75
    ASSERT_EQ(columns, std::vector<int>{10});
    EXPECT_DOUBLE_EQ(panel->selectedColumn, 10.75);
    EXPECT_TRUE(panel->dragging);
    Release();

    // Zoomed to 200 with offset 30, the same point is image x (10.75 + 30) / 2.
    panel->SetTransform(200, {30, 0});
    Mouse(wxEVT_LEFT_DOWN, wxPoint(43, 100));
    EXPECT_EQ(columns.back(), 20);
    EXPECT_DOUBLE_EQ(panel->selectedColumn, 20.375);
    Release();

    // The right and bottom edges are outside for the selection; nothing is sent, no drag starts.
    columns.clear();
    Mouse(wxEVT_LEFT_DOWN, wxPoint(400, 100));
    Mouse(wxEVT_LEFT_DOWN, wxPoint(100, 200));
    EXPECT_TRUE(columns.empty());
    EXPECT_FALSE(panel->dragging);

    // Nor does a click in the letterbox margin beside a narrow image.
    panel->SetImage(WhiteBitmap(50, 50), true);
    Mouse(wxEVT_LEFT_DOWN, wxPoint(20, 100));
    EXPECT_TRUE(columns.empty());
    EXPECT_FALSE(panel->dragging);
    EXPECT_DOUBLE_EQ(panel->selectedColumn, -1);
}

TEST_F(MainImagePanelTest, DrawsTheColumnMarkerAndTheHoverLineOverTheImageHeight)
{
    // 100 x 25 pixels: four times enlarged, shown from y 50 to 150.
    panel->SetImage(WhiteBitmap(100, 25), true);
    panel->showPixelGrid = false;  // its row lines would cross the hover line's column
    Mouse(wxEVT_MOTION, wxPoint(43, 100));
    Mouse(wxEVT_LEFT_DOWN, wxPoint(43, 100));
    Release();
    EXPECT_DOUBLE_EQ(panel->hoverX, panel->selectedColumn);
    const auto isMarker = [](const wxImage& image, int x, int y) {
        return image.GetBlue(x, y) > 200 && image.GetRed(x, y) < 100;
    };
    // The marker of column 10 lies at fitted 10.5, device x 42; no hover line beside it.
    wxImage image = Drawn();
    EXPECT_TRUE(isMarker(image, 42, 60));
    EXPECT_TRUE(isMarker(image, 42, 140));
    EXPECT_FALSE(isMarker(image, 42, 40));  // only over the image's height
    const auto darkened = [](const wxImage& shown, int x) {
        int count = 0;
        for (int y = 52; y < 148; ++y)
            count += shown.GetRed(x, y) < 200;
        return count;
    };
    EXPECT_EQ(darkened(image, 83), 0);

    // The pointer above the image but within its width: a dashed line down the whole image.
    Mouse(wxEVT_MOTION, wxPoint(83, 20));
    EXPECT_DOUBLE_EQ(panel->hoverX, 20.75);
    image = Drawn();
    EXPECT_GT(darkened(image, 83), 40);
    EXPECT_LT(darkened(image, 83), 96);  // dashed, with gaps

    // Leaving the window hides it; a new image removes marker and hover line.
    wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
    panel->GetEventHandler()->ProcessEvent(leave);
    EXPECT_DOUBLE_EQ(panel->hoverX, -1);
    Mouse(wxEVT_MOTION, wxPoint(83, 20));
    panel->SetImage(WhiteBitmap(100, 25), true);
    EXPECT_DOUBLE_EQ(panel->hoverX, -1);
    EXPECT_DOUBLE_EQ(panel->selectedColumn, -1);
    image = Drawn();
    EXPECT_FALSE(isMarker(image, 42, 60));
    EXPECT_EQ(darkened(image, 83), 0);
}

TEST_F(MainImagePanelTest, DropsPostTheFirstFileOrTheWebAddress)
{
    LogCapture log;
    Receive(wxDF_FILENAME, "file:///tmp/a%20b.png\r\nfile:///tmp/c.png\r\nfile:///tmp/d.png\r\n");
    EXPECT_EQ(Target().HandleReceivedData(wxDragCopy), wxDragCopy);
    EXPECT_TRUE(log.Contains("3 files dropped: the last selected file will be handled"));

    // A link dragged from a browser: a URI list with a web address.
    Receive(wxDF_FILENAME, "# a comment\r\nhttps://example.org/panel.png\r\n");
    EXPECT_EQ(Target().HandleReceivedData(wxDragCopy), wxDragCopy);
    // Text, web address or not, goes to the main window to decide.
    Receive(wxDF_UNICODETEXT, "http://example.org/x.png\n");
    EXPECT_EQ(Target().HandleReceivedData(wxDragMove), wxDragMove);
    Receive(wxDF_UNICODETEXT, "just words");
    Target().HandleReceivedData(wxDragCopy);

    // A URI list with neither a file nor a web address is refused.
    Receive(wxDF_FILENAME, "ftp://example.org/x.png\r\n");
    EXPECT_EQ(Target().HandleReceivedData(wxDragCopy), wxDragNone);

    // Posted, not sent: nothing arrives before the event loop runs.
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(urls.empty());
    PumpEvents(50);
    EXPECT_EQ(files, std::vector<wxString>{"/tmp/a b.png"});
    EXPECT_EQ(urls, (std::vector<wxString>{"https://example.org/panel.png", "http://example.org/x.png", "just words"}));
}

TEST_F(MainImagePanelTest, DropOfAnotherFormatIsLoggedAndChangesNothing)
{
    auto* target = new MainImagePanel::MyCompositeDropTarget(panel);
    LogCapture log;
    EXPECT_EQ(target->HandleReceivedData(wxDragCopy), wxDragCopy);
    EXPECT_TRUE(log.Contains("Drop data: Unsupported type"));
    PumpEvents(30);
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(urls.empty());
    delete target;
}
