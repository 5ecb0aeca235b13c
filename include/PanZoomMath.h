#pragma once

// The arithmetic of the pan-and-zoom image panels, without a window. Coordinates: "window" is
// the panel's client area; "fitted" is image pixels at zoom 100 (the fit matrix maps fitted to
// window); "image" is image pixels at the current zoom and offset. With z = zoom / 100 and the
// effective offset e, an image point p is shown at the fitted point z·p − e.

#include <vector>

#include <opencv2/core.hpp>
#include <wx/affinematrix2d.h>
#include <wx/gdicmn.h>
#include <wx/geometry.h>

namespace PanZoomMath
{
inline constexpr double kMinZoom = 100;
inline constexpr double kMaxZoom = 700;
// Zoom percent per wheel step.
inline constexpr double kZoomStep = 10;

// Scales the image uniformly and centres it in the client area; identity while either size is empty.
wxAffineMatrix2D FitMatrix(const wxSize& client, const wxSize& image);
// The x scale of a fit matrix.
double FitScale(const wxAffineMatrix2D& fit);
// The fitted point under a window point.
wxPoint2DDouble ToFitted(const wxAffineMatrix2D& fit, const wxPoint2DDouble& window);
// The image point shown at a fitted point.
wxPoint2DDouble ToImage(const wxPoint2DDouble& fitted, const wxPoint2DDouble& effectiveOffset, double zoom);

// [0, W] x [0, H], edges included (where a drag may start).
bool InsideClosed(const wxPoint2DDouble& fitted, const wxSize& image);
// [0, W) x [0, H) (where a click selects a column).
bool InsideHalfOpen(const wxPoint2DDouble& fitted, const wxSize& image);

// The zoom after steps wheel steps (rotation / delta); a positive step zooms out unless reversed.
double WheelZoom(double zoom, double steps, bool reverse);
// Each axis of the offset clamped to [0, W·z − W] (0 when that range is empty).
wxPoint2DDouble ClampOffset(const wxPoint2DDouble& offset, double zoom, const wxSize& image);
// The offset that keeps the fitted point under the cursor in place from zoom z0 to z1, clamped.
wxPoint2DDouble ZoomOffset(const wxPoint2DDouble& cursorFitted, const wxPoint2DDouble& offset, double zoomBefore,
                           double zoomAfter, const wxSize& image);

// A drag from dragStart to point: offset is clamped into range and dragDelta limited so that
// offset + dragDelta stays in range too.
void UpdateDrag(const wxPoint2DDouble& dragStart, const wxPoint2DDouble& point, double zoom, const wxSize& image,
                wxPoint2DDouble& offset, wxPoint2DDouble& dragDelta);

// The part of the image shown, in image pixels; empty when nothing of it is in view.
wxRect2DDouble VisibleRect(const wxPoint2DDouble& effectiveOffset, double zoom, const wxSize& image);

// Which image pixel each device pixel of the view shows: the pixel under the device pixel's
// centre, as a nearest-neighbour drawing of the visible part over the fitted rectangle shows it.
// A view costs what the screen shows, whatever the size of the image.
struct ViewSampling
{
    // The device pixels that the fitted rectangle covers within the client area.
    wxRect device;
    // The image column under each device column of `device`, left to right, and the image row
    // under each device row; -1 where the centre lies outside the fitted rectangle.
    std::vector<int> columns;
    std::vector<int> rows;
    // Where the device pixels' edges lie in image pixels: device column i spans
    // [columnEdges[i], columnEdges[i + 1]) of the image (one more edge than columns), likewise rows.
    std::vector<double> columnEdges;
    std::vector<double> rowEdges;
};
// The sampling of a view; deviceScale is device pixels per window pixel. Empty (no device
// pixels) when nothing of the image is in view.
ViewSampling SampleView(const wxAffineMatrix2D& fit, const wxPoint2DDouble& effectiveOffset, double zoom,
                        const wxSize& image, const wxSize& client, double deviceScale);
// How many of a picture's pixels one device pixel of the sampled view spans along an axis (the
// fewer of the two), for a picture of that size shown at the image's size; 0 for no view.
double PixelsPerDevicePixel(const ViewSampling& sampling, const cv::Size& picture, const wxSize& image);
// The block of a picture's pixels each device pixel of one axis shows, for a picture of scale
// pixels per image pixel and extent pixels along the axis: the pixels whose centres lie within
// the device pixel, or the one under its centre where none do; an empty block where indices
// holds -1. edges and indices are one axis of a ViewSampling.
void BlockSpans(const std::vector<int>& indices, const std::vector<double>& edges, double scale, int extent,
                std::vector<int>& begins, std::vector<int>& ends);

// The view's pixels into view (8-bit BGRA of rows.size() x columns.size(), kept when it has that
// size already): pixel (x, y) is the picture's pixel (columns[x], rows[y]), all bytes 0 where
// either index lies outside the picture. The picture is 8-bit grey, BGR or BGRA; grey and BGR
// give opaque pixels, and so does BGRA with opaque set (pixels whose fourth byte is no alpha).
// Four-channel bytes are copied as they are, premultiplied or not.
void GatherView(const cv::Mat& picture, bool opaque, const std::vector<int>& columns, const std::vector<int>& rows,
                cv::Mat& view);

// Fitted positions of the pixel boundaries 1 .. count − 1 along one axis that lie in [0, count].
std::vector<double> GridLines(int count, double zoom, double effectiveOffset);

// The column value a click at a fitted point selects (unrounded image x).
double ColumnAt(const wxPoint2DDouble& fitted, const wxPoint2DDouble& effectiveOffset, double zoom);
// The fitted x of the left edge of a selected column's pixel: z·floor(column) − e.x.
double ColumnMarkerX(double selectedColumn, const wxPoint2DDouble& effectiveOffset, double zoom);
}  // namespace PanZoomMath
