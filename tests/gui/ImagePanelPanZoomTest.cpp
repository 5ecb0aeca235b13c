#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "AppSettings.h"
#include "GuiTestSupport.h"
#include "ImageUtils.h"
#include "PanZoomImagePanel.h"
#include "PanZoomMath.h"
#include "ParallelFailure.h"
#include "Platform/LargeImages.h"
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
    // Takes the window's events until the panel's worker has handed over the copy it was making.
    void AwaitMarkedCopy()
    {
        for (int i = 0; i < 1000 && panel->MarkedCopyPending(); ++i)
            PumpEventsFor(10);
        ASSERT_FALSE(panel->MarkedCopyPending());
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

// The panel's view drawn into a bitmap of its client size, over the background (black).
wxImage Drawn(PanZoomImagePanel* panel, const wxBrush& background = *wxBLACK_BRUSH)
{
    const wxSize client = panel->GetClientSize();
    wxBitmap target(client.x, client.y, 24);
    {
        wxMemoryDC dc(target);
        dc.SetBackground(background);
        dc.Clear();
        panel->DrawImage(dc);
    }
    return target.ConvertToImage();
}

// Draws the panel into a bitmap of its client size and compares every device pixel over the
// image with the picture's pixel that the view transform puts there; the number compared. With
// a tile size, only device pixels over a tile's inside are compared, margin picture pixels off
// its edges: scaled down, a device pixel draws the block of pixels it stands for, which is the
// tile's own colour only inside a tile of one colour.
int CompareViewWithPicture(PanZoomImagePanel* panel, const std::function<wxColour(int x, int y)>& colourAt,
                           const std::string& name, const wxSize& tile = wxSize(0, 0), int margin = 0)
{
    const auto inside = [margin](int at, int side) {
        return side == 0 || (at % side >= margin && at % side < side - margin);
    };
    const wxSize client = panel->GetClientSize();
    const wxImage drawn = Drawn(panel);
    const double f = PanZoomMath::FitScale(panel->fitMatrix);
    const wxPoint2DDouble origin = panel->fitMatrix.TransformPoint(wxPoint2DDouble(0, 0));
    const wxPoint2DDouble e = panel->offset + panel->dragDelta;
    int compared = 0, wrong = 0;
    for (int j = 0; j < client.y; ++j)
    {
        const int y = ShownIndex(j, origin.m_y, f, panel->zoom, e.m_y, panel->imageSize.y);
        if (y < 0 || !inside(y, tile.y))
            continue;
        for (int i = 0; i < client.x; ++i)
        {
            const int x = ShownIndex(i, origin.m_x, f, panel->zoom, e.m_x, panel->imageSize.x);
            if (x < 0 || !inside(x, tile.x))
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

// A picture in tiles of one colour each that tells the tile's place: blue and green its column,
// red its row.
wxColour TileColour(int x, int y, int side)
{
    const int column = x / side, row = y / side;
    return wxColour((row * 37) & 255, (column >> 4) * 16 + 8, ((column & 15) * 16 + 8 + row * 5) & 255);
}

cv::Mat TilePicture(int width, int height, int side)
{
    cv::Mat picture(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const wxColour colour = TileColour(x, y, side);
            picture.at<cv::Vec4b>(y, x) = cv::Vec4b(colour.Blue(), colour.Green(), colour.Red(), 255);
        }
    return picture;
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
    const wxImage pixels = Drawn(panel, *wxGREEN_BRUSH);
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
    // 4096 x 256 fitted into 400 x 200: ten picture pixels a device pixel, a band 25 pixels high,
    // in tiles of 64 pixels. Scaled down, a device pixel draws one or two pixels of the picture's
    // copy a power of two smaller whose pixels are still no larger than it: what it draws lies
    // within its own width in picture pixels of its centre (10.24 at the fitted scale).
    constexpr int kTile = 64;
    const cv::Mat picture = TilePicture(4096, 256, kTile);
    const auto tileAt = [](int x, int y) { return TileColour(x, y, kTile); };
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
        EXPECT_GT(CompareViewWithPicture(panel, tileAt, c.name, wxSize(kTile, kTile), 12), 2000) << c.name;
    }
    // During a drag the view follows the drag's offset.
    panel->SetTransform(300, {2500, 300});
    Mouse(wxEVT_LEFT_DOWN, wxPoint(200, 100));
    Mouse(wxEVT_MOTION, wxPoint(150, 90));
    ASSERT_TRUE(panel->dragging);
    ASSERT_DOUBLE_EQ(panel->dragDelta.m_x, 50);
    CompareViewWithPicture(panel, tileAt, "dragged", wxSize(kTile, kTile), 12);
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
        // Its tiles of one colour (0: none along that axis).
        wxSize tile;
    };
    // 64 MiB each: wider than the renderer's surfaces go, in stripes 2048 pixels wide, with a
    // transparent last column; a grey square of 8192 x 8192 in blocks of 512 pixels. Scaled
    // down, a device pixel draws what lies within its width in picture pixels of its centre
    // (164 and 41 fitted): only the tiles' insides are compared.
    cv::Mat wide = TilePicture(65536, 1, 2048);
    wide = cv::repeat(wide, 256, 1);
    wide.col(65535).setTo(cv::Scalar(0, 0, 0, 0));
    cv::Mat grey(8192, 8192, CV_8UC1);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            grey.at<uchar>(y, x) = static_cast<uchar>((x >> 9) * 5 + (y >> 9) * 3);
    const auto greyAt = [&grey](int x, int y) {
        const uchar v = grey.at<uchar>(y, x);
        return wxColour(v, v, v);
    };
    Case cases[] = {
        {"65536 x 256 BGRA", wide, [](int x, int) { return x == 65535 ? wxColour() : TileColour(x, 0, 2048); },
         wxSize(2048, 0)},
        {"8192 x 8192 grey", grey, greyAt, wxSize(512, 512)},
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
        EXPECT_GT(CompareViewWithPicture(panel, colourAt, std::string(c.name) + " fitted", c.tile, 170), 0);
        panel->SetTransform(600, {c.picture.cols * 2.5, c.picture.rows * 2.5});
        EXPECT_GT(CompareViewWithPicture(panel, colourAt, std::string(c.name) + " at 600 %", c.tile, 30), 0);
    }
}

// One-pixel marks stay in sight when the panel scales the picture down: a coal line one pixel
// wide across the panel, one down it, and a single dark pixel, on a pale ground 7.5 times the
// view's width, fitted and zoomed, as a matrix of each kind, as a bitmap of the toolkit's and as
// one made of the renderer's surface (the class picture's road).
TEST_F(PanZoomTest, OnePixelMarksStayVisibleScaledDown)
{
    const cv::Vec4b ground(200, 220, 235, 255), coal(30, 30, 30, 255);
    cv::Mat bgra(1500, 3000, CV_8UC4, cv::Scalar(ground));
    bgra.col(1501).setTo(cv::Scalar(coal));
    bgra.row(733).setTo(cv::Scalar(coal));
    bgra.at<cv::Vec4b>(617, 1203) = coal;
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    wxImage asImage(bgr.cols, bgr.rows);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x)
        {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            asImage.SetRGB(x, y, p[2], p[1], p[0]);
        }
    const wxBitmap bitmap(asImage);
    struct Road
    {
        const char* name;
        std::function<void()> show;
        // The ground's and the coal's green as the road shows them.
        int ground, coal;
    } roads[] = {
        {"BGRA", [&] { panel->SetImage(bgra, true); }, ground[1], coal[1]},
        {"BGR", [&] { panel->SetImage(bgr, true); }, ground[1], coal[1]},
        {"grey", [&] { panel->SetImage(grey, true); }, grey.at<uchar>(0, 0), grey.at<uchar>(733, 0)},
        {"bitmap", [&] { panel->SetImage(bitmap, true); }, ground[1], coal[1]},
        {"surface",
         [&] {
             panel->SetBitmap(Platform::MakeGraphicsBitmap(bgra), wxSize(bgra.cols, bgra.rows));
             panel->ResetView();
         },
         ground[1], coal[1]},
    };
    panel->showFrame = false;
    for (const Road& road : roads)
        for (const double zoom : {100.0, 170.0, 330.0})
        {
            SCOPED_TRACE(std::string(road.name) + " at " + std::to_string(zoom));
            road.show();
            // (1400, 700) in the middle of the view.
            panel->SetTransform(zoom, wxPoint2DDouble(std::max(0.0, 1400 * zoom / 100 - 1500),
                                                      std::max(0.0, 700 * zoom / 100 - 750)));
            const wxSize client = panel->GetClientSize();
            // The first view asks for the smaller copy, which may come from the panel's worker.
            Drawn(panel);
            AwaitMarkedCopy();
            const wxImage drawn = Drawn(panel);
            // Where an image point is shown, and how dark the view is around it (the darkest
            // green of the device pixels within two of it).
            const auto shownAt = [&](double x, double y) {
                const double z = panel->zoom / 100;
                const wxPoint2DDouble at = panel->fitMatrix.TransformPoint(
                    wxPoint2DDouble(z * x - panel->offset.m_x, z * y - panel->offset.m_y));
                return wxPoint(static_cast<int>(at.m_x), static_cast<int>(at.m_y));
            };
            const auto darkest = [&](const wxPoint& at) {
                int least = 255;
                for (int j = at.y - 2; j <= at.y + 2; ++j)
                    for (int i = at.x - 2; i <= at.x + 2; ++i)
                        if (i >= 0 && j >= 0 && i < client.x && j < client.y)
                            least = std::min<int>(least, drawn.GetGreen(i, j));
                return least;
            };
            // The ground alone shows as it is.
            EXPECT_EQ(darkest(shownAt(1350.5, 650.5)), road.ground);
            // Every tenth device row along the line down the panel, every tenth column along the
            // one across it, and the dot: each at least a quarter of the way from ground to coal.
            const int visible = road.ground - (road.ground - road.coal) / 4;
            EXPECT_LE(darkest(shownAt(1203.5, 617.5)), visible) << "the dot";
            int missed = 0, looked = 0;
            for (int j = 0; j < client.y; j += 10)
            {
                const wxPoint at = shownAt(1501.5, 0);
                const wxPoint2DDouble image =
                    PanZoomMath::ToImage(PanZoomMath::ToFitted(panel->fitMatrix, wxPoint2DDouble(at.x, j)),
                                         panel->offset, panel->zoom);
                if (image.m_y < 0 || image.m_y >= bgra.rows)
                    continue;
                ++looked;
                missed += darkest(wxPoint(at.x, j)) > visible;
            }
            for (int i = 0; i < client.x; i += 10)
            {
                const wxPoint at = shownAt(0, 733.5);
                const wxPoint2DDouble image =
                    PanZoomMath::ToImage(PanZoomMath::ToFitted(panel->fitMatrix, wxPoint2DDouble(i, at.y)),
                                         panel->offset, panel->zoom);
                if (image.m_x < 0 || image.m_x >= bgra.cols)
                    continue;
                ++looked;
                missed += darkest(wxPoint(i, at.y)) > visible;
            }
            EXPECT_GT(looked, 10);
            EXPECT_EQ(missed, 0) << "of " << looked << " places along the lines";
        }
}

// Scaled down, the copy by the marks' rule of a picture the panel can hold (a matrix, a bitmap of
// the renderer's surface) is made on the panel's worker, never by the window's paint: right after
// a new picture the view is drawn pixel by nearest pixel and the copy is asked for; it comes
// through the window's events, the newest picture's only. Pixels changed in place after the panel
// is told so show in the copy that comes next. A toolkit bitmap, whose pixels no job can hold,
// has its copy made by the paint.
TEST_F(PanZoomTest, ScaledDownTheMarkedCopyComesFromThePanelsWorker)
{
    ASSERT_EQ(panel->GetClientSize(), wxSize(400, 200));
    // Eight pixels a device pixel: the copy eight times smaller, 400 x 200.
    const cv::Vec4b red(0, 0, 255, 255), green(0, 255, 0, 255), blue(255, 0, 0, 255);
    const cv::Mat first(1600, 3200, CV_8UC4, cv::Scalar(red));
    const cv::Mat second(1600, 3200, CV_8UC4, cv::Scalar(green));
    const int onWindow = PanZoomImagePanel::WindowMarkedCopies();
    panel->SetImage(first, true);
    EXPECT_EQ(Drawn(panel).GetRed(200, 100), 255);
    EXPECT_TRUE(panel->MarkedCopyPending());
    EXPECT_TRUE(panel->MarkedCopy().empty()) << "the paint made the copy itself";
    panel->SetImage(second, true);
    EXPECT_FALSE(panel->MarkedCopyPending());
    EXPECT_EQ(Drawn(panel).GetGreen(200, 100), 255);
    AwaitMarkedCopy();
    ASSERT_EQ(panel->MarkedCopy().size(), cv::Size(400, 200));
    EXPECT_EQ(panel->MarkedCopy().at<cv::Vec4b>(100, 200), green);
    EXPECT_EQ(Drawn(panel).GetGreen(200, 100), 255);

    // The class picture's road: a bitmap of the renderer's surface over the picture's pixels.
    panel->SetBitmap(Platform::MakeGraphicsBitmap(first), wxSize(first.cols, first.rows));
    Drawn(panel);
    EXPECT_TRUE(panel->MarkedCopyPending());
    AwaitMarkedCopy();
    ASSERT_EQ(panel->MarkedCopy().size(), cv::Size(400, 200));
    EXPECT_EQ(panel->MarkedCopy().at<cv::Vec4b>(100, 200), red);

    // Pixels changed in place while their copy is being made.
    cv::Mat changing = first.clone();
    panel->SetImage(changing, true);
    Drawn(panel);
    panel->PictureChanging();
    changing.setTo(cv::Scalar(blue));
    Drawn(panel);
    AwaitMarkedCopy();
    ASSERT_EQ(panel->MarkedCopy().size(), cv::Size(400, 200));
    const cv::Mat allBlue(panel->MarkedCopy().size(), CV_8UC4, cv::Scalar(blue));
    EXPECT_EQ(cv::norm(panel->MarkedCopy(), allBlue, cv::NORM_INF), 0.0) << "a copy of the pixels before was shown";
    EXPECT_EQ(PanZoomImagePanel::WindowMarkedCopies(), onWindow) << "the paint made a copy itself";

    wxImage toolkit(1600, 800);
    toolkit.SetRGB(wxRect(0, 0, 1600, 800), 0, 0, 255);
    panel->SetImage(wxBitmap(toolkit), true);
    EXPECT_EQ(Drawn(panel).GetBlue(200, 100), 255);
    EXPECT_FALSE(panel->MarkedCopyPending());
    EXPECT_EQ(panel->MarkedCopy().size(), cv::Size(400, 200));
    EXPECT_EQ(PanZoomImagePanel::WindowMarkedCopies(), onWindow + 1);
}

// A failure inside the copy's rows, on any of its threads, is told in words; the view is still
// drawn, pixel by nearest pixel, and no copy is asked again for that picture.
TEST_F(PanZoomTest, AFailureMakingTheMarkedCopyIsToldAndTheViewStillDrawn)
{
    const cv::Mat picture(1600, 3200, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    LogCapture log;
    ParallelFailure::SetTestFault([](const char* region) {
        if (std::string(region) == "marked copy")
            throw std::runtime_error("no room");
    });
    panel->SetImage(picture, true);
    Drawn(panel);
    AwaitMarkedCopy();
    ParallelFailure::SetTestFault(nullptr);
    EXPECT_TRUE(panel->MarkedCopy().empty());
    EXPECT_TRUE(log.Contains("Could not draw the picture smaller: no room"));
    EXPECT_EQ(Drawn(panel).GetRed(200, 100), 255);
    EXPECT_FALSE(panel->MarkedCopyPending());
}

// Pictures replaced, and panels destroyed, while their copies are being made, each picture held
// by the panel alone: a matrix, a bitmap of the renderer's surface, a toolkit bitmap. No job reads
// pixels that went with the picture before or with the panel (the sanitizer build tells), and the
// copy that comes is the newest picture's.
TEST(PanZoomPanelLifetime, PicturesReplacedAndPanelsDestroyedWhileCopiesAreMade)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Panels");
    frame->SetClientSize(400, 200);
    frame->Show();
    PumpEventsFor(50);
    const cv::Size size(3000, 1500);
    const auto colour = [](int k) { return cv::Scalar(40 * (k % 6), 255 - 30 * (k % 8), 90, 255); };
    const auto show = [&](PanZoomImagePanel* panel, int k) {
        switch (k % 3)
        {
        case 0:
            panel->SetImage(cv::Mat(size, CV_8UC4, colour(k)), false);
            break;
        case 1:
            panel->SetBitmap(Platform::MakeGraphicsBitmap(cv::Mat(size, CV_8UC4, colour(k))),
                             wxSize(size.width, size.height));
            break;
        default:
        {
            wxImage image(size.width, size.height);
            const cv::Scalar c = colour(k);
            image.SetRGB(wxRect(0, 0, size.width, size.height), c[2], c[1], c[0]);
            panel->SetImage(wxBitmap(image), false);
            break;
        }
        }
        // The view asks for the picture's copy.
        Drawn(panel);
    };
    int k = 0;
    for (int round = 0; round < 8; ++round)
    {
        auto* panel = new PanZoomImagePanel(frame);
        panel->SetSize(400, 200);
        for (int step = 0; step < 4; ++step)
            show(panel, k++);
        if (round % 2)
            PumpEventsFor(1);
        delete panel;
    }
    auto* panel = new PanZoomImagePanel(frame);
    panel->SetSize(400, 200);
    for (int step = 0; step < 5; ++step)
        show(panel, k++);
    const int last = k - 1;
    for (int i = 0; i < 1000 && panel->MarkedCopyPending(); ++i)
        PumpEventsFor(10);
    ASSERT_FALSE(panel->MarkedCopy().empty());
    const cv::Scalar expected = colour(last);
    const cv::Vec4b shown = panel->MarkedCopy().at<cv::Vec4b>(100, 200);
    EXPECT_EQ(shown, cv::Vec4b(expected[0], expected[1], expected[2], 255));
    frame->Destroy();
    PumpEventsFor(50);
}

// A picture of 8 Mi pixels handed in with its copy made ahead: the fitted view and a view zoomed
// in as far as the copy goes draw the picture's tiles from the copy, the window's thread
// reducing none of its pixels; a copy of another picture is not taken, and the view then reduces
// the picture itself as any other (on the panel's worker).
TEST_F(PanZoomTest, ALargePictureIsDrawnFromTheCopyMadeAhead)
{
    const cv::Mat large = TilePicture(8192, 1024, 512);
    const MarkedMeans::Copy copy = MarkedMeans::MakeCopy(large, MarkedMeans::Alpha::Straight);
    ASSERT_EQ(copy.shift, 1);
    const auto colourAt = [](int x, int y) { return TileColour(x, y, 512); };
    const wxSize tile(512, 512);
    panel->showFrame = false;

    const std::uint64_t before = MarkedMeans::PixelsReducedOnThisThread();
    panel->SetImage(large, true, copy);
    EXPECT_GT(CompareViewWithPicture(panel, colourAt, "fitted", tile, 64), 0);
    panel->SetTransform(400, {large.cols * 1.5, large.rows * 1.5});
    EXPECT_GT(CompareViewWithPicture(panel, colourAt, "at 400 %", tile, 16), 0);
    panel->SetBitmap(large, copy);
    EXPECT_GT(CompareViewWithPicture(panel, colourAt, "the same picture again", tile, 16), 0);
    EXPECT_EQ(MarkedMeans::PixelsReducedOnThisThread(), before) << "the window's thread reduced the picture";

    // The copy of a picture of another size is refused: the view asks the panel's worker for a
    // copy of the picture itself.
    const cv::Mat other = large.colRange(0, 8191).clone();
    panel->SetImage(other, true, copy);
    EXPECT_GT(CompareViewWithPicture(panel, colourAt, "without its copy", tile, 64), 0);
    EXPECT_TRUE(panel->MarkedCopyPending() || !panel->MarkedCopy().empty()) << "the copy of another picture was taken";
    EXPECT_EQ(MarkedMeans::PixelsReducedOnThisThread(), before);
}
