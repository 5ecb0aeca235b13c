#pragma once

// A panel that shows one bitmap fitted into its client area, zoomed with the mouse wheel and
// panned by dragging with the left button. It can report every change of the view to its parent
// (EVT_PAN_ZOOM_CHANGED), so that two panels can be kept in step. Each paint samples the part of
// the picture in view at the screen's scale into a bitmap the size of the view: the cost and the
// memory of drawing follow the screen, not the picture, and the panel holds no copy of the
// picture at its own size. Enlarged, each device pixel shows the pixel under it; scaled down, the block of pixels
// it stands for, drawn by the rule that keeps one-pixel marks visible (MarkedMeans.h), from a
// copy of the picture made that rule's way a power of two smaller, so that a device pixel draws
// no more than two by two of its pixels. That copy (a quarter of the picture at most) is asked
// for by the first paint that needs it after each new picture and made on a worker of the
// panel's own, the newest picture's only: until it comes the view is drawn from the copy before,
// if it is of the same picture, else pixel by nearest pixel. The job holds what it reads (the
// matrix handed in, or the surface of a bitmap made by Platform::MakeImageSurface), so that no
// new picture and no end of the panel frees pixels a job is reading. Pixels the panel cannot hold
// so (a toolkit bitmap's, a matrix over memory of another's) have their copy made by the paint.
// The copy is the only one the panel keeps; a new look of the picture comes through SetBitmap or
// SetImage. A large picture comes with a smaller copy made ahead by its maker off the window's
// thread (MarkedMeans::MakeCopy): views scaled down at least that far draw from it, and the
// window never reads the large picture whole.

#include <atomic>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/affinematrix2d.h>
#include <wx/bitmap.h>
#include <wx/geometry.h>
#include <wx/graphics.h>
#include <wx/panel.h>

#include "AppEvents.h"
#include "MarkedMeans.h"
#include "NewestJobWorker.h"
#include "PanZoomMath.h"

class PanZoomImagePanel : public wxPanel
{
public:
    explicit PanZoomImagePanel(wxWindow* parent);
    ~PanZoomImagePanel() override;

    // A new look of the same image: the view is kept. An invalid bitmap is refused.
    void SetBitmap(const wxBitmap& bitmap);
    // The same for an 8-bit picture (grey, BGR or BGRA), drawn from its own pixels, which the
    // panel shares (a change of them shows once they are set again); an empty matrix is refused.
    void SetBitmap(const cv::Mat& image);
    // The same with the copy made ahead of those pixels (as MarkedMeans::MakeCopy makes it of
    // them, straight alpha); a copy of another picture is not used.
    void SetBitmap(const cv::Mat& image, MarkedMeans::Copy copy);
    // The same for a graphics bitmap made already, of that size; a null bitmap is refused.
    void SetBitmap(const wxGraphicsBitmap& bitmap, const wxSize& size);
    // The same with the copy made ahead of the bitmap's own pixels.
    void SetBitmap(const wxGraphicsBitmap& bitmap, const wxSize& size, MarkedMeans::Copy copy);
    virtual void ClearBitmap();
    // Zoom 100, no offset.
    virtual void ResetView();
    // Stores the view as given (no clamping, no notification), to mirror another panel.
    virtual void SetTransform(double newZoom, const wxPoint2DDouble& newOffset);
    // Shows the bitmap (the transparent placeholder when it is invalid) and refits it.
    void SetImage(const wxBitmap& bitmap, bool resetView);
    void SetImage(const cv::Mat& image, bool resetView);
    void SetImage(const cv::Mat& image, bool resetView, MarkedMeans::Copy copy);
    void NotifyPanZoomChanged(const PanZoomTransform& transform);

    // The paint steps; DrawImage draws into any DC, so the panel can be drawn into a bitmap.
    virtual void DrawImage(wxDC& dc);

    // Pixels in these colours are drawn blended with highlightBlend, as ImageUtils::BlendColours
    // blends them; the picture is left alone. None by default.
    void SetHighlight(const std::vector<cv::Vec4b>& colours, const cv::Vec4b& blend);

    // The pixels handed in as a matrix are about to change in place: the copy being made of them
    // is given up, and this returns once nothing reads them (set them again to show the change).
    void PictureChanging();
    // The copy by the marks' rule that scaled-down views of the picture draw from (empty until one
    // has come), and whether the worker is making one.
    const cv::Mat& MarkedCopy() const { return markLevel; }
    bool MarkedCopyPending() const { return markLevelAsked > 0; }
    // The copy made ahead that came with the picture shown (empty when none came or it was not of it).
    const MarkedMeans::Copy& CopyMadeAhead() const { return preparedCopy; }
    // How many such copies every panel has made on the window's thread.
    static int WindowMarkedCopies();

    wxSize imageSize{-1, -1};
    // The bitmap shown, for a picture handed in as a bitmap; null for a matrix.
    wxGraphicsBitmap graphicsBitmap;
    // The pixels drawn: the matrix handed in, or the bitmap's own (valid while it lives).
    cv::Mat picture;
    // The device pixels of the last view drawn: besides the picture, the panel holds a bitmap of
    // that size for drawing.
    wxRect drawnView;
    std::vector<cv::Vec4b> highlightColours;
    cv::Vec4b highlightBlend;
    // Image coordinates to window coordinates at zoom 100.
    wxAffineMatrix2D fitMatrix;
    bool showImage = true;
    bool showChessboard = true;
    bool showFrame = true;
    bool showPixelGrid = true;
    wxInterpolationQuality interpolation = wxINTERPOLATION_NONE;
    // Send EVT_PAN_ZOOM_CHANGED on wheel zoom and during drags.
    bool notifyPanZoom = false;
    // Percent of the fitted size.
    double zoom = 100;
    // In zoomed image units; the view shows the fitted point z·p − (offset + dragDelta).
    wxPoint2DDouble offset{0, 0};
    wxPoint2DDouble dragDelta{0, 0};
    wxPoint2DDouble dragStart{0, 0};
    bool dragging = false;

protected:
    virtual void OnSize(wxSizeEvent& event);
    virtual void OnLeftDown(wxMouseEvent& event);
    virtual void OnLeftUp(wxMouseEvent& event);
    virtual void OnMouseWheel(wxMouseEvent& event);
    virtual void OnMotion(wxMouseEvent& event);
    virtual void DrawBackground(wxGraphicsContext* gc);
    virtual void DrawOverlay(wxGraphicsContext* gc);

    // Every road to a new picture ends here, once picture is set; bitmap is null for a matrix.
    virtual void ShowImage(const wxGraphicsBitmap& bitmap, const wxSize& size, bool resetView);
    void UpdateDrag(const wxPoint2DDouble& point);
    void EndDrag();
    void FitImage();
    void DrawFrameAndGrid(wxGraphicsContext* gc);
    void DrawChessboard(wxGraphicsContext* gc);
    // offset + dragDelta.
    wxPoint2DDouble EffectiveOffset() const;
    // The mouse position of an event (integers, no half-pixel shift) in fitted coordinates.
    wxPoint2DDouble FittedPoint(const wxMouseEvent& event) const;

private:
    // The picture's part in view, sampled at the device's scale (deviceScale device pixels per
    // window pixel) and drawn over the fitted rectangle.
    void DrawPicture(wxGraphicsContext* gc, double deviceScale);
    // The bitmap as it is, stretched under the view and clipped: for a bitmap whose pixels the
    // renderer does not give out.
    void DrawWholeBitmap(wxGraphicsContext* gc);
    // The view drawn scaled down (perDevice picture pixels a device pixel) into viewPixels,
    // highlighted; the pixels of the last such view when the view is the same.
    bool GatherMarked(const PanZoomMath::ViewSampling& sampling, double perDevice);
    // Takes a bitmap's pixels as the picture.
    void TakeBitmapPixels(const wxGraphicsBitmap& bitmap);
    // Has the worker make the picture's copy 2^shift times smaller, unless it is under way or
    // failed for this picture.
    void AskMarkedCopy(int shift, MarkedMeans::Alpha alpha);
    // Takes the copy the worker made, if it is of the picture shown.
    void TakeMarkedCopy();
    // Tells the job making a copy of the picture before to give up, without waiting for it.
    void DropMarkedCopyJob();

    // The picture's fourth bytes are premultiplied alpha, or no alpha at all (opaque).
    bool picturePremultiplied = false;
    bool pictureOpaque = false;
    // Kept from paint to paint: the first touches of fresh memory cost more than the drawing.
    cv::Mat viewPixels;
    // What keeps a bitmap's pixels valid on the worker (null for a matrix, which keeps its own,
    // and for a bitmap whose pixels the panel cannot hold).
    std::shared_ptr<const void> pictureKeeper;
    // The worker may read the picture: a job can hold it.
    bool pictureHeld = false;
    // The picture 2^markLevelShift times smaller by the marks' rule, for views scaled down at
    // least that far; empty until one is drawn.
    cv::Mat markLevel;
    int markLevelShift = 0;
    // Counts the pictures shown, so that a copy of an earlier one is never taken.
    unsigned pictureGeneration = 0;
    // The shift of the copy the worker is making for this picture (0: none), and of the one it
    // failed to make (not asked again for the same picture).
    int markLevelAsked = 0;
    int markLevelFailed = 0;
    // The copy handed in with the picture, made ahead; empty when none came.
    MarkedMeans::Copy preparedCopy;
    // Takes a copy made ahead, when it was made of the picture now shown.
    void TakeCopy(MarkedMeans::Copy copy);
    // Each device column's and row's block of the source drawn.
    std::vector<int> blockBegins[2];
    std::vector<int> blockEnds[2];
    // viewPixels hold the scaled-down view of these device pixel edges, until the picture or the
    // highlight changes.
    bool markedViewKept = false;
    std::vector<double> markedEdges[2];
    std::shared_ptr<void> viewSurface;

    void OnPaint(wxPaintEvent& event);
    void OnSysColourChanged(wxSysColourChangedEvent& event);
    void OnMouseCaptureLost(wxMouseCaptureLostEvent& event);
    void SetBackgroundByAppearance();

    struct MarkedCopyJob
    {
        unsigned generation = 0;
        int shift = 0;
        MarkedMeans::Alpha alpha = MarkedMeans::Alpha::Straight;
        // The picture's pixels and what keeps them, held by the job for as long as it reads them.
        cv::Mat picture;
        std::shared_ptr<const void> keeper;
        // Set by the window when the picture is replaced: the job gives up at its next row.
        std::shared_ptr<std::atomic<bool>> dropped;
    };
    using MarkedCopyWorker = NewestJobWorker<MarkedCopyJob, cv::Mat>;
    // The drop flag of the job last handed to the worker.
    std::shared_ptr<std::atomic<bool>> markJobDropped;
    // Last: it ends before any other member goes, and a copy it finishes then is dropped.
    std::unique_ptr<MarkedCopyWorker> markWorker;
};
