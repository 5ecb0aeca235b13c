#include "PanZoomMath.h"

#include <algorithm>
#include <cmath>

namespace PanZoomMath
{
namespace
{
// Clamps into [low, high]; an empty range gives low.
double ClampTo(double value, double low, double high)
{
    return std::max(low, std::min(value, high));
}

double MaxOffset(int extent, double zoom)
{
    return std::max(0.0, extent * (zoom / 100) - extent);
}
}  // namespace

wxAffineMatrix2D FitMatrix(const wxSize& client, const wxSize& image)
{
    wxAffineMatrix2D fit;
    if (client.x <= 0 || client.y <= 0 || image.x <= 0 || image.y <= 0)
        return fit;
    const double f = std::min(double(client.x) / image.x, double(client.y) / image.y);
    fit.Scale(f, f);
    fit.Translate((client.x - f * image.x) / (2 * f), (client.y - f * image.y) / (2 * f));
    return fit;
}

double FitScale(const wxAffineMatrix2D& fit)
{
    wxMatrix2D m;
    wxPoint2DDouble translation;
    fit.Get(&m, &translation);
    return m.m_11;
}

wxPoint2DDouble ToFitted(const wxAffineMatrix2D& fit, const wxPoint2DDouble& window)
{
    wxAffineMatrix2D inverse = fit;
    if (!inverse.Invert())
        return window;
    return inverse.TransformPoint(window);
}

wxPoint2DDouble ToImage(const wxPoint2DDouble& fitted, const wxPoint2DDouble& effectiveOffset, double zoom)
{
    const double z = zoom / 100;
    return wxPoint2DDouble((fitted.m_x + effectiveOffset.m_x) / z, (fitted.m_y + effectiveOffset.m_y) / z);
}

bool InsideClosed(const wxPoint2DDouble& q, const wxSize& image)
{
    return q.m_x >= 0 && q.m_x <= image.x && q.m_y >= 0 && q.m_y <= image.y;
}

bool InsideHalfOpen(const wxPoint2DDouble& q, const wxSize& image)
{
    return q.m_x >= 0 && q.m_x < image.x && q.m_y >= 0 && q.m_y < image.y;
}

double WheelZoom(double zoom, double steps, bool reverse)
{
    const double sign = reverse ? -1 : 1;
    return ClampTo(zoom - steps * kZoomStep * sign, kMinZoom, kMaxZoom);
}

wxPoint2DDouble ClampOffset(const wxPoint2DDouble& offset, double zoom, const wxSize& image)
{
    return wxPoint2DDouble(ClampTo(offset.m_x, 0, MaxOffset(image.x, zoom)),
                           ClampTo(offset.m_y, 0, MaxOffset(image.y, zoom)));
}

wxPoint2DDouble ZoomOffset(const wxPoint2DDouble& c, const wxPoint2DDouble& offset, double zoomBefore,
                           double zoomAfter, const wxSize& image)
{
    const double z0 = zoomBefore / 100, z1 = zoomAfter / 100;
    const wxPoint2DDouble moved(((c.m_x + offset.m_x) / z0) * z1 - c.m_x, ((c.m_y + offset.m_y) / z0) * z1 - c.m_y);
    return ClampOffset(moved, zoomAfter, image);
}

void UpdateDrag(const wxPoint2DDouble& dragStart, const wxPoint2DDouble& point, double zoom, const wxSize& image,
                wxPoint2DDouble& offset, wxPoint2DDouble& dragDelta)
{
    // The offset is clamped first, so that an offset stored out of range cannot carry the
    // effective offset past an edge.
    offset = ClampOffset(offset, zoom, image);
    const double maxX = MaxOffset(image.x, zoom), maxY = MaxOffset(image.y, zoom);
    dragDelta.m_x = ClampTo(dragStart.m_x - point.m_x, -offset.m_x, maxX - offset.m_x);
    dragDelta.m_y = ClampTo(dragStart.m_y - point.m_y, -offset.m_y, maxY - offset.m_y);
}

wxRect2DDouble VisibleRect(const wxPoint2DDouble& e, double zoom, const wxSize& image)
{
    const double z = zoom / 100;
    const double x0 = std::max(e.m_x / z, 0.0), y0 = std::max(e.m_y / z, 0.0);
    const double w = std::min(image.x - x0, image.x / z), h = std::min(image.y - y0, image.y / z);
    if (!(w > 0 && h > 0))
        return wxRect2DDouble(x0, y0, 0, 0);
    return wxRect2DDouble(x0, y0, w, h);
}

std::vector<double> GridLines(int count, double zoom, double effectiveOffset)
{
    std::vector<double> lines;
    const double z = zoom / 100;
    for (int i = 1; i < count; ++i)
    {
        const double position = z * i - effectiveOffset;
        if (position >= 0 && position <= count)
            lines.push_back(position);
    }
    return lines;
}

double ColumnAt(const wxPoint2DDouble& fitted, const wxPoint2DDouble& effectiveOffset, double zoom)
{
    return ToImage(fitted, effectiveOffset, zoom).m_x;
}

double ColumnMarkerX(double selectedColumn, const wxPoint2DDouble& effectiveOffset, double zoom)
{
    return zoom / 100 * std::floor(selectedColumn) - effectiveOffset.m_x;
}
}  // namespace PanZoomMath
