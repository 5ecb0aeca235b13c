#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <wx/clipbrd.h>
#include <wx/dataview.h>
#include <wx/dcmemory.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include "ClipboardUtils.h"
#include "ExportClassesSettings.h"
#include "FileTypeList.h"
#include "GuiTestSupport.h"
#include "MainFrame.h"
#include "MainImagePanel.h"
#include "MainNotebook.h"
#include "support/LogCapture.h"
#include "support/MenuSupport.h"
#include "support/PanelInFrame.h"
#include "support/WindowTestSupport.h"

namespace
{
// A 400 x 200 client area holding the panel; the events that reach the frame are recorded.
class MainImagePanelTest : public PanelInFrame<MainImagePanel>
{
protected:
    void SetUp() override
    {
        PanelInFrame::SetUp();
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

    std::vector<int> columns;
    std::vector<wxString> files, urls;
};
}  // namespace

TEST_F(MainImagePanelTest, ClickInsideSelectsAColumnAndStartsADrag)
{
    // 100 x 50 pixels fill the 400 x 200 client area four times enlarged.
    panel->SetImage(SolidBitmap(100, 50, *wxWHITE), true);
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
    panel->SetImage(SolidBitmap(50, 50, *wxWHITE), true);
    Mouse(wxEVT_LEFT_DOWN, wxPoint(20, 100));
    EXPECT_TRUE(columns.empty());
    EXPECT_FALSE(panel->dragging);
    EXPECT_DOUBLE_EQ(panel->selectedColumn, -1);
}

TEST_F(MainImagePanelTest, DrawsTheColumnMarkerAndTheHoverLineOverTheImageHeight)
{
    // 100 x 25 pixels: four times enlarged, shown from y 50 to 150.
    panel->SetImage(SolidBitmap(100, 25, *wxWHITE), true);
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
    panel->SetImage(SolidBitmap(100, 25, *wxWHITE), true);
    EXPECT_DOUBLE_EQ(panel->hoverX, -1);
    EXPECT_DOUBLE_EQ(panel->selectedColumn, -1);
    image = Drawn();
    EXPECT_FALSE(isMarker(image, 42, 60));
    EXPECT_EQ(darkened(image, 83), 0);
}

// The session cleared (New Project): the empty panel shows no column marker, and the pointer that
// stays where the column was clicked draws no hover line there, nor does a click select one.
TEST_F(MainImagePanelTest, AnEmptyPanelShowsNoColumnLines)
{
    panel->SetImage(SolidBitmap(100, 25, *wxWHITE), true);
    Mouse(wxEVT_MOTION, wxPoint(43, 100));
    Mouse(wxEVT_LEFT_DOWN, wxPoint(43, 100));
    Release();
    ASSERT_GE(panel->selectedColumn, 0);
    panel->SetImage(wxBitmap(), true);
    const wxImage away = Drawn();
    for (const wxPoint at : {wxPoint(43, 100), wxPoint(44, 101), wxPoint(120, 80)})
    {
        Mouse(wxEVT_MOTION, at);
        EXPECT_DOUBLE_EQ(panel->hoverX, -1);
        const wxImage over = Drawn();
        EXPECT_EQ(std::memcmp(away.GetData(), over.GetData(), static_cast<size_t>(away.GetWidth()) * away.GetHeight() * 3),
                  0)
            << "a line is drawn over the empty panel at " << at.x;
    }
    columns.clear();
    Mouse(wxEVT_LEFT_DOWN, wxPoint(43, 100));
    Release();
    EXPECT_DOUBLE_EQ(panel->selectedColumn, -1);
    EXPECT_TRUE(columns.empty());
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

// The main window's menu on its image panel. This file sorts before MainWindowTest.cpp, whose
// last test shuts the program down.
namespace
{
class ImagePanelMenu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartProgram());
        frame = ProgramFrame();
        ASSERT_TRUE(frame);
        panel = FindFirstWindow<MainImagePanel>(frame);
        ASSERT_TRUE(panel);
        frame->SetModified(false);
        frame->ClearSession();
        frame->answerMessage = [this](const wxString& message, long) {
            questions.push_back(message);
            return wxNO;
        };
    }

    void TearDown() override
    {
        if (!frame)
            return;
        if (frame->IsFullScreen())
            frame->ToggleFullScreen(false);
        frame->answerMenu = nullptr;
        frame->answerMessage = nullptr;
        frame->answerFilePrompt = nullptr;
        frame->answerMaskSettings = nullptr;
        frame->SetModified(false);
        frame->ClearSession();
        PumpEvents(200);
    }

    // The menu of a right click on the image panel, as it was shown, with the item of that label
    // chosen.
    std::vector<std::string> RightClick(const char* choose = nullptr)
    {
        std::vector<std::string> shown;
        frame->answerMenu = [&](wxMenu& menu) {
            shown = MenuLabels(menu);
            return choose ? MenuItemId(menu, choose) : wxID_NONE;
        };
        wxMouseEvent click(wxEVT_RIGHT_UP);
        click.SetEventObject(panel);
        click.SetPosition(wxPoint(20, 20));
        panel->GetEventHandler()->ProcessEvent(click);
        frame->answerMenu = nullptr;
        return shown;
    }

    MainFrame* frame = nullptr;
    MainImagePanel* panel = nullptr;
    std::vector<wxString> questions;
};

// Whether the picture shows the engine's image pixel for pixel (red, green, blue).
bool SamePixels(const wxImage& picture, const cv::Mat& bgra)
{
    if (!picture.IsOk() || picture.GetWidth() != bgra.cols || picture.GetHeight() != bgra.rows)
        return false;
    for (int y = 0; y < bgra.rows; ++y)
        for (int x = 0; x < bgra.cols; ++x)
        {
            const cv::Vec4b p = bgra.at<cv::Vec4b>(y, x);
            if (picture.GetRed(x, y) != p[2] || picture.GetGreen(x, y) != p[1] || picture.GetBlue(x, y) != p[0])
                return false;
        }
    return true;
}
}  // namespace

// Without a panel only Full Screen is always on; Paste follows whether the clipboard offers an
// image, whatever else it holds.
TEST_F(ImagePanelMenu, PasteIsOfferedForAnImageOnTheClipboardOnly)
{
    struct Case
    {
        const char* name;
        std::function<bool()> fill;
        const char* paste;
    };
    wxImage picture(4, 3);
    picture.SetRGB(wxRect(0, 0, 4, 3), 10, 20, 30);
    const std::vector<Case> cases = {
        {"text", [] { return ClipboardUtils::CopyDataToClipboard(new wxTextDataObject("core.png")); }, "Paste(off)"},
        {"an image", [&] { return ClipboardUtils::CopyDataToClipboard(new wxImageDataObject(picture)); }, "Paste"},
        {"nothing",
         [] {
             wxClipboardLocker lock;
             wxTheClipboard->Clear();
             return true;
         },
         "Paste(off)"},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(c.fill()) << c.name;
        PumpEvents(50);
        EXPECT_EQ(RightClick(), (std::vector<std::string>{"Copy(off)", c.paste, "-", "Export Panel(off)",
                                                          "Export Class Masks(off)", "-", "Full Screen"}))
            << c.name;
    }
}

// With a panel: Copy puts the panel image on the clipboard, the two exports write their files,
// and Paste makes the pasted image the new panel.
TEST_F(ImagePanelMenu, CopyPasteAndExportsActOnTheActivePanel)
{
    ASSERT_TRUE(ImportAccepted(*frame, ThreeBands(), "bands.png"));
    PumpEvents(300);
    const cv::Mat image = frame->GetActivePanel().engine.image.clone();
    const size_t classes = frame->GetActivePanel().engine.classes.size();
    ASSERT_EQ(classes, 3u);
    ASSERT_TRUE(ClipboardUtils::CopyDataToClipboard(new wxTextDataObject("words")));
    EXPECT_EQ(RightClick(), (std::vector<std::string>{"Copy", "Paste(off)", "-", "Export Panel", "Export Class Masks",
                                                      "-", "Full Screen"}));

    RightClick("Copy");
    {
        wxImageDataObject copied;
        wxClipboardLocker lock;
        ASSERT_TRUE(wxTheClipboard->GetData(copied));
        EXPECT_TRUE(SamePixels(copied.GetImage(), image));
    }

    const wxString exported = HomeFile("menu panel.png");
    frame->answerFilePrompt = [&](const wxString&, long) { return exported; };
    RightClick("Export Panel");
    cv::Mat written = cv::imread(exported.utf8_string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(written.empty());
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(cv::norm(written, bgr, cv::NORM_INF), 0.0);

    const wxString folder = HomeFile("menu masks");
    ASSERT_TRUE(wxFileName::Mkdir(folder));
    frame->answerMaskSettings = [&](const ExportClassesSettings& settings, int mode) {
        EXPECT_EQ(mode, 1);
        ExportClassesSettings chosen = settings;
        chosen.directory = folder;
        chosen.fileType = FileTypeList::ImageTypes().types.front();
        return std::optional<ExportClassesSettings>(chosen);
    };
    RightClick("Export Class Masks");
    wxArrayString masks;
    wxDir::GetAllFiles(folder, &masks);
    EXPECT_EQ(masks.size(), classes);

    wxImage pasted(10, 7);
    pasted.SetRGB(wxRect(0, 0, 10, 7), 200, 30, 30);
    ASSERT_TRUE(ClipboardUtils::CopyDataToClipboard(new wxImageDataObject(pasted)));
    PumpEvents(50);
    frame->SetModified(false);
    ColourDialogAccepter accept;
    EXPECT_EQ(RightClick("Paste")[1], "Paste");
    EXPECT_TRUE(questions.empty());  // nothing unsaved to ask about
    EXPECT_EQ(accept.Accepted(), 1);
    EXPECT_EQ(frame->GetActivePanel().name, "New Image1");
    EXPECT_EQ(frame->GetActivePanel().engine.image.cols, 10);
    EXPECT_EQ(frame->GetActivePanel().engine.image.rows, 7);
}

// Full Screen leaves the image panel alone on the screen; Escape leaves it, as does the item
// chosen again.
TEST_F(ImagePanelMenu, FullScreenShowsThePanelAloneUntilEscapeOrTheItemAgain)
{
    auto* legend = FindFirstWindow<wxDataViewCtrl>(frame);
    auto* notebook = FindFirstWindow<MainNotebook>(frame);
    ASSERT_TRUE(legend && notebook);
    ASSERT_FALSE(frame->IsFullScreen());
    const auto layout = [&] {
        return std::vector<bool>{frame->IsFullScreen(), panel->IsShownOnScreen(), legend->IsShownOnScreen(),
                                 notebook->IsShownOnScreen()};
    };
    const std::vector<bool> normal{false, true, true, true}, alone{true, true, false, false};
    // Left, the window is back where it was, at its size. (Without a window manager the toolkit
    // places the window itself, a little later: full screen left before that puts the window
    // back at a wrong place, so each change is let settle.)
    const wxRect before = frame->GetRect();
    const auto restored = [&] { return layout() == normal && frame->GetRect() == before; };
    const auto full = [&] {
        const bool shown = WaitUntil([&] { return layout() == alone && frame->GetRect() != before; }, 5000);
        PumpEvents(300);
        return shown;
    };

    RightClick("Full Screen");
    ASSERT_TRUE(full());
    // Escape where the pointer is, over the panel, as the user presses it.
    frame->Raise();
    PumpEvents(300);
    wxUIActionSimulator keys;
    keys.MouseMove(panel->GetScreenRect().GetPosition() + wxPoint(40, 40));
    PumpEvents(200);
    keys.Char(WXK_ESCAPE);
    EXPECT_TRUE(WaitUntil(restored, 5000) && (PumpEvents(300), restored()));

    RightClick("Full Screen");
    ASSERT_TRUE(full());
    RightClick("Full Screen");
    EXPECT_TRUE(WaitUntil(restored, 5000) && (PumpEvents(300), restored()));
}
