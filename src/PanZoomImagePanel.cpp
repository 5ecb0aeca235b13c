#include "PanZoomImagePanel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include <wx/dcbuffer.h>
#include <wx/log.h>
#include <wx/settings.h>

#include "AppSettings.h"
#include "BitmapUtils.h"
#include "ImageUtils.h"
#include "MarkedMeans.h"
#include "OpenCv2WxUtils.h"
#include "Platform/LargeImages.h"
#include "PanZoomMath.h"
#include "SettingsProvider.h"

namespace
{
bool IsDark()
{
    return wxSystemSettings::GetAppearance().IsDark();
}

std::atomic<int> windowMarkedCopies{0};
}  // namespace

PanZoomImagePanel::PanZoomImagePanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel")
{
    SetBackgroundByAppearance();
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &PanZoomImagePanel::OnPaint, this);
    Bind(wxEVT_SIZE, &PanZoomImagePanel::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &PanZoomImagePanel::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &PanZoomImagePanel::OnLeftUp, this);
    Bind(wxEVT_MOTION, &PanZoomImagePanel::OnMotion, this);
    Bind(wxEVT_MOUSEWHEEL, &PanZoomImagePanel::OnMouseWheel, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &PanZoomImagePanel::OnSysColourChanged, this);
    // Bound for the panel's life: binding it at each drag start, from inside the mouse handler,
    // trips the toolkit's check of its handler table once an earlier drag has unbound it.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &PanZoomImagePanel::OnMouseCaptureLost, this);
    // Not the virtual call: a subclass is not constructed yet and adds its own reset.
    PanZoomImagePanel::SetImage(wxBitmap(), true);
}

PanZoomImagePanel::~PanZoomImagePanel()
{
    // The worker ends first (its job told to stop); a copy it hands over meanwhile goes with the
    // panel's events.
    markWorker.reset();
}

int PanZoomImagePanel::WindowMarkedCopies()
{
    return windowMarkedCopies.load();
}

void PanZoomImagePanel::SetBackgroundByAppearance()
{
    SetBackgroundColour(IsDark() ? wxColour(32, 32, 32) : *wxWHITE);
}

void PanZoomImagePanel::SetBitmap(const wxBitmap& bitmap)
{
    if (!bitmap.IsOk())
    {
        wxLogError(_("Invalid bitmap provided"));
        return;
    }
    SetImage(bitmap, false);
}

void PanZoomImagePanel::SetBitmap(const cv::Mat& image)
{
    if (image.empty())
    {
        wxLogError(_("Invalid bitmap provided"));
        return;
    }
    SetImage(image, false);
}

void PanZoomImagePanel::SetBitmap(const cv::Mat& image, MarkedMeans::Copy copy)
{
    SetBitmap(image);
    TakeCopy(std::move(copy));
}

void PanZoomImagePanel::SetBitmap(const wxGraphicsBitmap& bitmap, const wxSize& size, MarkedMeans::Copy copy)
{
    SetBitmap(bitmap, size);
    TakeCopy(std::move(copy));
}

void PanZoomImagePanel::SetImage(const cv::Mat& image, bool resetView, MarkedMeans::Copy copy)
{
    SetImage(image, resetView);
    TakeCopy(std::move(copy));
}

void PanZoomImagePanel::TakeCopy(MarkedMeans::Copy copy)
{
    const MarkedMeans::Alpha alpha =
        picturePremultiplied ? MarkedMeans::Alpha::Premultiplied : MarkedMeans::Alpha::Straight;
    const int side = 1 << std::clamp(copy.shift, 0, 30);
    if (copy.pixels.empty() || copy.shift < 1 || picture.empty() || copy.source != picture.size() ||
        copy.alpha != alpha || copy.pixels.type() != CV_8UC4 || copy.pixels.cols != (picture.cols + side - 1) / side ||
        copy.pixels.rows != (picture.rows + side - 1) / side)
        return;
    preparedCopy = std::move(copy);
    markedViewKept = false;
}

void PanZoomImagePanel::SetBitmap(const wxGraphicsBitmap& bitmap, const wxSize& size)
{
    if (bitmap.IsNull())
    {
        wxLogError(_("Invalid bitmap provided"));
        return;
    }
    TakeBitmapPixels(bitmap);
    ShowImage(bitmap, size, false);
}

void PanZoomImagePanel::ClearBitmap()
{
    SetImage(wxBitmap(), true);
}

void PanZoomImagePanel::ResetView()
{
    zoom = 100;
    offset = dragStart = dragDelta = wxPoint2DDouble(0, 0);
    Refresh();
}

void PanZoomImagePanel::SetTransform(double newZoom, const wxPoint2DDouble& newOffset)
{
    zoom = newZoom;
    offset = newOffset;
    Refresh();
}

void PanZoomImagePanel::SetImage(const wxBitmap& bitmap, bool resetView)
{
    const wxBitmap shown = bitmap.IsOk() ? bitmap : BitmapUtils::MakeTransparentBitmap(FromDIP(wxSize(1000, 400)));
    // Through the renderer, not a context of this window: the window may not be shown yet.
    const wxGraphicsBitmap converted = wxGraphicsRenderer::GetDefaultRenderer()->CreateBitmap(shown);
    TakeBitmapPixels(converted);
    ShowImage(converted, shown.GetSize(), resetView);
}

void PanZoomImagePanel::SetImage(const cv::Mat& image, bool resetView)
{
    const int channels = image.channels();
    if (image.empty() || image.depth() != CV_8U || (channels != 1 && channels != 3 && channels != 4))
    {
        // Not a picture the view samples: the toolkit's road.
        SetImage(OpenCv2WxUtils::MatToWxBitmap(image), resetView);
        return;
    }
    picture = image;
    // A matrix that owns its pixels keeps them for a job that holds it; one over memory of
    // another's does not.
    pictureKeeper.reset();
    pictureHeld = image.u != nullptr;
    picturePremultiplied = false;
    pictureOpaque = false;
    ShowImage(wxGraphicsBitmap(), wxSize(image.cols, image.rows), resetView);
}

void PanZoomImagePanel::TakeBitmapPixels(const wxGraphicsBitmap& bitmap)
{
    bool opaque = false;
    picture = Platform::GraphicsBitmapPixels(bitmap, opaque, &pictureKeeper);
    pictureHeld = pictureKeeper != nullptr;
    picturePremultiplied = !opaque;
    pictureOpaque = opaque;
}

void PanZoomImagePanel::SetHighlight(const std::vector<cv::Vec4b>& colours, const cv::Vec4b& blend)
{
    highlightColours = colours;
    highlightBlend = blend;
    markedViewKept = false;
    Refresh();
}

void PanZoomImagePanel::ShowImage(const wxGraphicsBitmap& bitmap, const wxSize& size, bool resetView)
{
    if (resetView)
        ResetView();
    // The smaller copy is made again from the new pixels when a view needs it; one still being
    // made of the pixels before is given up (its job holds those pixels until it has ended).
    DropMarkedCopyJob();
    ++pictureGeneration;
    graphicsBitmap = bitmap;
    imageSize = size;
    markLevel.release();
    markLevelShift = 0;
    markLevelAsked = 0;
    markLevelFailed = 0;
    preparedCopy = MarkedMeans::Copy();
    markedViewKept = false;
    FitImage();
    Refresh();
}

void PanZoomImagePanel::NotifyPanZoomChanged(const PanZoomTransform& transform)
{
    wxWindow* parent = GetParent();
    if (!parent)
        return;
    PanZoomTransform payload = transform;
    wxNotifyEvent event(EVT_PAN_ZOOM_CHANGED, GetId());
    event.SetEventObject(this);
    event.SetClientData(&payload);
    parent->GetEventHandler()->ProcessEvent(event);
}

void PanZoomImagePanel::FitImage()
{
    fitMatrix = PanZoomMath::FitMatrix(GetClientSize(), imageSize);
}

wxPoint2DDouble PanZoomImagePanel::EffectiveOffset() const
{
    return offset + dragDelta;
}

wxPoint2DDouble PanZoomImagePanel::FittedPoint(const wxMouseEvent& event) const
{
    const wxPoint position = event.GetPosition();
    return PanZoomMath::ToFitted(fitMatrix, wxPoint2DDouble(position.x, position.y));
}

void PanZoomImagePanel::OnSize(wxSizeEvent& event)
{
    FitImage();
    Refresh();
    event.Skip();
}

void PanZoomImagePanel::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    DrawImage(dc);
}

void PanZoomImagePanel::DrawImage(wxDC& dc)
{
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsRenderer::GetDefaultRenderer()->CreateContextFromUnknownDC(dc));
    if (!gc)
        return;
    gc->SetInterpolationQuality(interpolation);
    gc->SetTransform(gc->CreateMatrix(fitMatrix));
    DrawBackground(gc.get());
    drawnView = wxRect();
    if (showImage)
    {
        if (!picture.empty())
            DrawPicture(gc.get(), dc.GetContentScaleFactor());
        else if (!graphicsBitmap.IsNull())
            DrawWholeBitmap(gc.get());
    }
    DrawOverlay(gc.get());
}

void PanZoomImagePanel::DrawPicture(wxGraphicsContext* gc, double deviceScale)
{
    PanZoomMath::ViewSampling sampling =
        PanZoomMath::SampleView(fitMatrix, EffectiveOffset(), zoom, imageSize, GetClientSize(), deviceScale);
    drawnView = sampling.device;
    if (sampling.device.IsEmpty())
        return;
    const double perDevice = PanZoomMath::PixelsPerDevicePixel(sampling, picture.size(), imageSize);
    bool highlighted = false;
    if (perDevice > 1 && GatherMarked(sampling, perDevice))
        highlighted = true;
    else
    {
        markedViewKept = false;
        // A bitmap given with another size than its own is sampled in proportion.
        if (picture.cols != imageSize.x)
            for (int& column : sampling.columns)
                column = column < 0 ? -1 : static_cast<int>(std::int64_t(column) * picture.cols / imageSize.x);
        if (picture.rows != imageSize.y)
            for (int& row : sampling.rows)
                row = row < 0 ? -1 : static_cast<int>(std::int64_t(row) * picture.rows / imageSize.y);
        PanZoomMath::GatherView(picture, pictureOpaque, sampling.columns, sampling.rows, viewPixels);
    }
    // Premultiplied pixels are a bitmap's, never highlighted.
    if (!highlighted && !highlightColours.empty() && !picturePremultiplied)
        ImageUtils::BlendColours(viewPixels, highlightColours, highlightBlend);
    wxGraphicsBitmap bitmap = Platform::MakeViewBitmap(viewPixels, picturePremultiplied, viewSurface);
    if (bitmap.IsNull())
        bitmap = gc->CreateBitmap(OpenCv2WxUtils::MatToWxBitmap(viewPixels));
    if (bitmap.IsNull())
        return;
    // Device pixel to device pixel: the view's corner and size in fitted coordinates.
    const double f = PanZoomMath::FitScale(fitMatrix);
    const wxPoint2DDouble corner = PanZoomMath::ToFitted(
        fitMatrix, wxPoint2DDouble(sampling.device.x / deviceScale, sampling.device.y / deviceScale));
    gc->DrawBitmap(bitmap, corner.m_x, corner.m_y, sampling.device.width / deviceScale / f,
                   sampling.device.height / deviceScale / f);
}

bool PanZoomImagePanel::GatherMarked(const PanZoomMath::ViewSampling& sampling, double perDevice)
{
    // The same view of the same picture again (a paint for the overlay alone, say the hover
    // line): the pixels drawn last, highlight and all.
    if (markedViewKept && !viewPixels.empty() && sampling.columnEdges == markedEdges[0] &&
        sampling.rowEdges == markedEdges[1])
        return true;
    // The copy 2^shift times smaller whose pixels are the fewest still no larger than a device
    // pixel: each device pixel then draws one or two of them along each axis.
    int shift = 0;
    while (shift < 30 && perDevice >= double(std::int64_t(2) << shift))
        ++shift;
    const MarkedMeans::Alpha alpha = picturePremultiplied ? MarkedMeans::Alpha::Premultiplied
                                     : pictureOpaque      ? MarkedMeans::Alpha::None
                                                          : MarkedMeans::Alpha::Straight;
    // A view scaled down at least as far as the copy made ahead draws from that copy, a few
    // more of its pixels to a device pixel; only a view nearer than that reads the picture.
    const bool fromCopy = !preparedCopy.pixels.empty() && shift >= preparedCopy.shift;
    if (fromCopy)
        shift = preparedCopy.shift;
    else if (shift > 0 && (markLevel.empty() || markLevelShift != shift))
    {
        if (pictureHeld)
        {
            AskMarkedCopy(shift, alpha);
            // Meanwhile the copy of another scale, if there is one, else the nearest pixels.
            if (markLevel.empty())
            {
                markedViewKept = false;
                return false;
            }
            shift = markLevelShift;
        }
        else
        {
            // Pixels no job can hold: a toolkit bitmap's (the placeholder, say), made here.
            markLevel = MarkedMeans::Reduce(picture, alpha, shift);
            markLevelShift = shift;
            ++windowMarkedCopies;
        }
    }
    const cv::Mat& source = fromCopy ? preparedCopy.pixels : shift > 0 ? markLevel : picture;
    const double side = double(std::int64_t(1) << shift);
    PanZoomMath::BlockSpans(sampling.columns, sampling.columnEdges, picture.cols / side / imageSize.x, source.cols,
                            blockBegins[0], blockEnds[0]);
    PanZoomMath::BlockSpans(sampling.rows, sampling.rowEdges, picture.rows / side / imageSize.y, source.rows,
                            blockBegins[1], blockEnds[1]);
    MarkedMeans::GatherBlocks(source,
                              shift > 0 && alpha == MarkedMeans::Alpha::None ? MarkedMeans::Alpha::Straight : alpha,
                              blockBegins[0], blockEnds[0], blockBegins[1], blockEnds[1], viewPixels);
    if (!highlightColours.empty() && !picturePremultiplied)
        ImageUtils::BlendColours(viewPixels, highlightColours, highlightBlend);
    markedEdges[0] = sampling.columnEdges;
    markedEdges[1] = sampling.rowEdges;
    markedViewKept = true;
    return true;
}

void PanZoomImagePanel::AskMarkedCopy(int shift, MarkedMeans::Alpha alpha)
{
    if (markLevelAsked == shift || markLevelFailed == shift)
        return;
    if (!markWorker)
        markWorker = std::make_unique<MarkedCopyWorker>(
            _("draw the picture smaller"),
            [](MarkedCopyJob& job, const std::function<bool()>& stop) {
                const std::shared_ptr<std::atomic<bool>> dropped = job.dropped;
                cv::Mat copy = MarkedMeans::Reduce(job.picture, job.alpha, job.shift,
                                                   [&] { return dropped->load() || stop(); });
                // The picture is not held past the making of its copy.
                job.picture.release();
                job.keeper.reset();
                return copy;
            },
            [this] { CallAfter([this] { TakeMarkedCopy(); }); });
    DropMarkedCopyJob();
    markJobDropped = std::make_shared<std::atomic<bool>>(false);
    markLevelAsked = shift;
    markWorker->Submit(MarkedCopyJob{pictureGeneration, shift, alpha, picture, pictureKeeper, markJobDropped});
}

void PanZoomImagePanel::DropMarkedCopyJob()
{
    if (markJobDropped)
        markJobDropped->store(true);
    markJobDropped.reset();
}

void PanZoomImagePanel::TakeMarkedCopy()
{
    if (!markWorker)
        return;
    std::optional<MarkedCopyWorker::Delivery> delivery = markWorker->TakeDelivered();
    // A copy of a picture since replaced, or given up, is not shown.
    if (!delivery || delivery->job.generation != pictureGeneration || delivery->job.shift != markLevelAsked)
        return;
    markLevelAsked = 0;
    markJobDropped.reset();
    const int shift = delivery->job.shift;
    if (!delivery->failure.empty() || delivery->result.empty())
    {
        // The view stays drawn pixel by nearest pixel; a new picture tries again.
        markLevelFailed = shift;
        if (!delivery->failure.empty())
            wxLogWarning("%s", delivery->failure);
        return;
    }
    markLevel = std::move(delivery->result);
    markLevelShift = shift;
    markedViewKept = false;
    Refresh();
}

void PanZoomImagePanel::PictureChanging()
{
    DropMarkedCopyJob();
    if (markWorker)
        markWorker->Abandon();
    // Asked again for the pixels as they become.
    markLevelAsked = 0;
}

void PanZoomImagePanel::DrawWholeBitmap(wxGraphicsContext* gc)
{
    // The visible part of the image fills the image's fitted rectangle.
    const wxRect2DDouble part = PanZoomMath::VisibleRect(EffectiveOffset(), zoom, imageSize);
    // An offset far outside the image (stored by SetTransform) leaves nothing to show.
    if (!(part.m_width > 0 && part.m_height > 0))
        return;
    gc->PushState();
    gc->Clip(0, 0, imageSize.x, imageSize.y);
    gc->Scale(imageSize.x / part.m_width, imageSize.y / part.m_height);
    gc->Translate(-part.m_x, -part.m_y);
    gc->DrawBitmap(graphicsBitmap, 0, 0, imageSize.x, imageSize.y);
    gc->PopState();
}

void PanZoomImagePanel::DrawBackground(wxGraphicsContext* gc)
{
    if (gc && showChessboard)
        DrawChessboard(gc);
}

void PanZoomImagePanel::DrawOverlay(wxGraphicsContext* gc)
{
    if (gc && showFrame)
        DrawFrameAndGrid(gc);
}

void PanZoomImagePanel::DrawChessboard(wxGraphicsContext* gc)
{
    const double f = PanZoomMath::FitScale(fitMatrix);
    const wxSize device(static_cast<int>(f * imageSize.x), static_cast<int>(f * imageSize.y));
    if (device.x < 1 || device.y < 1)
        return;
    const bool dark = IsDark();
    const wxBitmap board = BitmapUtils::MakeChessboardBitmap(device, FromDIP(6),
                                                             dark ? wxColour(94, 94, 94) : wxColour(191, 191, 191),
                                                             dark ? wxColour(63, 63, 63) : *wxWHITE);
    if (board.IsOk())
        gc->DrawBitmap(board, 0, 0, imageSize.x, imageSize.y);
}

void PanZoomImagePanel::DrawFrameAndGrid(wxGraphicsContext* gc)
{
    const double f = PanZoomMath::FitScale(fitMatrix);
    const wxColour colour = IsDark() ? wxColour(191, 191, 191) : wxColour(64, 64, 64);
    gc->SetPen(gc->CreatePen(wxGraphicsPenInfo(colour).Width(0.4 / f)));
    wxGraphicsPath frame = gc->CreatePath();
    frame.AddRectangle(0, 0, imageSize.x, imageSize.y);
    gc->StrokePath(frame);
    if (!showPixelGrid || f <= 3)
        return;
    const wxPoint2DDouble e = EffectiveOffset();
    for (double x : PanZoomMath::GridLines(imageSize.x, zoom, e.m_x))
        gc->StrokeLine(x, 0, x, imageSize.y);
    for (double y : PanZoomMath::GridLines(imageSize.y, zoom, e.m_y))
        gc->StrokeLine(0, y, imageSize.x, y);
}

void PanZoomImagePanel::OnMouseWheel(wxMouseEvent& event)
{
    EndDrag();
    // An image already shown enlarged is not zoomed further.
    if (PanZoomMath::FitScale(fitMatrix) > 1 || event.GetWheelDelta() == 0)
        return;
    const double steps = double(event.GetWheelRotation()) / event.GetWheelDelta();
    const double before = zoom;
    zoom = PanZoomMath::WheelZoom(zoom, steps, GetAppSettings().reverseMouseZoom);
    offset = PanZoomMath::ZoomOffset(FittedPoint(event), offset, before, zoom, imageSize);
    if (notifyPanZoom)
        NotifyPanZoomChanged({offset.m_x, offset.m_y, zoom});
    Refresh();
}

void PanZoomImagePanel::OnLeftDown(wxMouseEvent& event)
{
    event.Skip();
    if (!PanZoomMath::InsideClosed(FittedPoint(event), imageSize))
        return;
    EndDrag();
    SetCursor(wxCursor(wxCURSOR_SIZING));
    dragStart = wxPoint2DDouble(event.GetX() + 0.5, event.GetY() + 0.5);
    dragDelta = wxPoint2DDouble(0, 0);
    dragging = true;
    if (!HasCapture())
        CaptureMouse();
}

void PanZoomImagePanel::OnMotion(wxMouseEvent& event)
{
    if (!dragging)
        return;
    UpdateDrag(wxPoint2DDouble(event.GetX() + 0.5, event.GetY() + 0.5));
    if (notifyPanZoom)
    {
        const wxPoint2DDouble e = EffectiveOffset();
        NotifyPanZoomChanged({e.m_x, e.m_y, zoom});
    }
}

void PanZoomImagePanel::OnLeftUp(wxMouseEvent& event)
{
    if (!dragging)
        return;
    UpdateDrag(wxPoint2DDouble(event.GetX() + 0.5, event.GetY() + 0.5));
    EndDrag();
    Refresh();
}

void PanZoomImagePanel::UpdateDrag(const wxPoint2DDouble& point)
{
    PanZoomMath::UpdateDrag(dragStart, point, zoom, imageSize, offset, dragDelta);
    Refresh();
}

void PanZoomImagePanel::EndDrag()
{
    if (!dragging)
        return;
    SetCursor(wxNullCursor);
    if (HasCapture())
        ReleaseMouse();
    offset += dragDelta;
    dragDelta = wxPoint2DDouble(0, 0);
    dragging = false;
}

void PanZoomImagePanel::OnMouseCaptureLost(wxMouseCaptureLostEvent&)
{
    EndDrag();
    Refresh();
}

void PanZoomImagePanel::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    SetBackgroundByAppearance();
    Refresh();
    event.Skip();
}
