/*
 * Works out which image pixels a zoomed and panned view shows and where they land in the window.
 * Points pass through three spaces: the fit matrix links window and fitted coordinates, and a
 * fitted point plus the effective offset, divided by zoom / 100, is an image point. SampleView
 * lists a column and a row for the device pixels, with their edges; GatherView then copies the
 * nearest pixels, or BlockSpans turns the edges into pixel ranges. Nothing is kept between calls:
 * the caller holds offset and drag delta and passes their sum as the effective offset.
 */
#include "PanZoomMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <opencv2/core/utility.hpp>

namespace PanZoomMath
{
namespace
{
// Clamps into [low, high]; an empty range gives low.
double ClampTo(double value, double low, double high)
{
    // A NaN value gives low too, as both comparisons with it are false.
    return std::max(low, std::min(value, high));
}

// Offsets are in fitted units of the zoomed image: extent 200 at zoom 150 allows 0 to 100, and at
// zoom 100 or less only 0.
double MaxOffset(int extent, double zoom)
{
    return std::max(0.0, extent * (zoom / 100) - extent);
}

// One axis of SampleView. The fitted extent [0, extent] lies at window positions start + f·q;
// partStart and partLength are the visible part along the axis (VisibleRect). Fills indices for
// the device pixels [first, first + size) within [0, client·s) and returns first.
int SampleAxis(double start, double f, double partStart, double partLength, int extent, int client, double s,
               std::vector<int>& indices, std::vector<double>& edges)
{
    indices.clear();
    edges.clear();
    const double from = s * start, to = s * (start + f * extent);
    // The negated comparisons also turn away NaN. Leaving both lists empty is what tells the
    // caller that nothing shows, since 0 is a valid first pixel too.
    if (!(f > 0) || !(s > 0) || !(partLength > 0) || extent <= 0 || client <= 0 || !std::isfinite(from) ||
        !std::isfinite(to))
        return 0;
    // Rounding outwards takes in partly covered pixels: 10.4 to 20.2 gives 10 up to, not
    // including, 21.
    const double first = std::max(0.0, std::floor(from));
    const double last = std::min(std::ceil(s * client), std::ceil(to));
    if (!(last > first))
        return 0;
    const int begin = static_cast<int>(first), end = static_cast<int>(last);
    indices.reserve(static_cast<size_t>(end - begin));
    edges.reserve(static_cast<size_t>(end - begin) + 1);
    // Image pixels per fitted unit: at zoom 200 half the extent is visible, so 0.5.
    const double perFitted = partLength / extent;
    bool any = false;
    // One edge more than there are pixels, so that neighbours share an edge. Edges are not clamped
    // and may lie outside the visible part.
    for (int i = begin; i <= end; ++i)
        edges.push_back(partStart + (i / s - start) / f * perFitted);
    for (int i = begin; i < end; ++i)
    {
        // Sampled at the device pixel's centre: with s 1, start 0, f 0.5 and the whole image
        // visible, i = 3 gives q = 7 and edges 6 and 8.
        const double q = ((i + 0.5) / s - start) / f;
        if (q < 0 || q >= extent)
            indices.push_back(-1);
        else
        {
            indices.push_back(static_cast<int>(ClampTo(std::floor(partStart + q * perFitted), 0, extent - 1)));
            any = true;
        }
    }
    if (any)
        return begin;
    // Thinner than a device pixel and between two centres: the pixel under the middle of the
    // extent shows its middle, so that the image stays in sight as a line.
    indices.clear();
    edges.clear();
    // From 10.6 to 11.3 misses the centres 10.5 and 11.5; the middle, 10.95, picks pixel 10.
    const double middle = std::floor((from + to) / 2);
    if (middle < first || middle >= last)
        return 0;
    indices.push_back(static_cast<int>(ClampTo(std::floor(partStart + partLength / 2), 0, extent - 1)));
    // The single pixel stands for the whole visible part.
    edges = {partStart, partStart + partLength};
    return static_cast<int>(middle);
}

// A picture's pixel of that many channels as BGRA bytes, blue the lowest.
template <int channels>
inline std::uint32_t PixelAt(const unsigned char* pixel, bool opaque)
{
    if constexpr (channels == 4)
    {
        // Copied bytewise because a pixel's address need not be aligned for a 32-bit read.
        std::uint32_t value;
        std::memcpy(&value, pixel, 4);
        return opaque ? value | 0xFF000000u : value;
    }
    else if constexpr (channels == 3)
        return std::uint32_t(pixel[0]) | (std::uint32_t(pixel[1]) << 8) | (std::uint32_t(pixel[2]) << 16) |
               0xFF000000u;
    else
        return std::uint32_t(pixel[0]) * 0x010101u | 0xFF000000u;
}

// The offsets are byte positions within a row, negative for a column to leave transparent. The
// view must already have one column per offset and one row per entry of rows.
template <int channels>
void GatherRows(const cv::Mat& picture, bool opaque, const std::vector<std::ptrdiff_t>& offsets,
                const std::vector<int>& rows, cv::Mat& view)
{
    // Each call writes only the view rows of its own range, so ranges can run at the same time
    // without a lock.
    const auto gather = [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y)
        {
            auto* out = view.ptr<std::uint32_t>(y);
            const int row = rows[static_cast<size_t>(y)];
            if (row < 0 || row >= picture.rows)
            {
                std::fill(out, out + view.cols, 0u);
                continue;
            }
            const unsigned char* in = picture.ptr<unsigned char>(row);
            for (int x = 0; x < view.cols; ++x)
            {
                const std::ptrdiff_t at = offsets[static_cast<size_t>(x)];
                out[x] = at < 0 ? 0u : PixelAt<channels>(in + at, opaque);
            }
        }
    };
    // A screenful is a million pixels or so, each from another cache line of the picture.
    if (static_cast<double>(view.total()) >= 65536)
        cv::parallel_for_(cv::Range(0, view.rows), gather);
    else
        gather(cv::Range(0, view.rows));
}
}  // namespace

// Scales the image to fit and centres it. Client 400 x 300 with image 200 x 100 gives f = 2 and a
// shift of 25 fitted units down, 50 in the window.
wxAffineMatrix2D FitMatrix(const wxSize& client, const wxSize& image)
{
    wxAffineMatrix2D fit;
    // The identity stays invertible, where a zero size would give a zero scale or a division by
    // zero.
    if (client.x <= 0 || client.y <= 0 || image.x <= 0 || image.y <= 0)
        return fit;
    const double f = std::min(double(client.x) / image.x, double(client.y) / image.y);
    fit.Scale(f, f);
    fit.Translate((client.x - f * image.x) / (2 * f), (client.y - f * image.y) / (2 * f));
    return fit;
}

// One element is enough, as FitMatrix scales both axes alike and never rotates.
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

// Fitted 50 with offset 100 at zoom 200 is image position 75. The zoom must not be zero.
wxPoint2DDouble ToImage(const wxPoint2DDouble& fitted, const wxPoint2DDouble& effectiveOffset, double zoom)
{
    const double z = zoom / 100;
    return wxPoint2DDouble((fitted.m_x + effectiveOffset.m_x) / z, (fitted.m_y + effectiveOffset.m_y) / z);
}

bool InsideClosed(const wxPoint2DDouble& q, const wxSize& image)
{
    return q.m_x >= 0 && q.m_x <= image.x && q.m_y >= 0 && q.m_y <= image.y;
}

// Without the far edges, the floor of an accepted coordinate is a valid pixel index.
bool InsideHalfOpen(const wxPoint2DDouble& q, const wxSize& image)
{
    return q.m_x >= 0 && q.m_x < image.x && q.m_y >= 0 && q.m_y < image.y;
}

// Positive steps lower the zoom unless reverse is set; each step adds or takes away a fixed amount
// rather than a ratio.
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

// Keeps the image point under c in place: c = 50, offset 0, zoom 100 to 200 gives offset 50, and
// (50 + 50) / 2 is 50 again. The clamp comes last and wins, so near an edge the point may move.
wxPoint2DDouble ZoomOffset(const wxPoint2DDouble& c, const wxPoint2DDouble& offset, double zoomBefore,
                           double zoomAfter, const wxSize& image)
{
    const double z0 = zoomBefore / 100, z1 = zoomAfter / 100;
    const wxPoint2DDouble moved(((c.m_x + offset.m_x) / z0) * z1 - c.m_x, ((c.m_y + offset.m_y) / z0) * z1 - c.m_y);
    return ClampOffset(moved, zoomAfter, image);
}

// The delta is worked out afresh from the drag's start, so repeated calls do not add up; the
// caller adds it to the offset when the drag ends.
void UpdateDrag(const wxPoint2DDouble& dragStart, const wxPoint2DDouble& point, double zoom, const wxSize& image,
                wxPoint2DDouble& offset, wxPoint2DDouble& dragDelta)
{
    // The offset is clamped first, so that an offset stored out of range cannot carry the
    // effective offset past an edge.
    offset = ClampOffset(offset, zoom, image);
    // With offset 30 and maximum 100 the delta stays within -30 to 70, which keeps the sum within
    // 0 to 100.
    const double maxX = MaxOffset(image.x, zoom), maxY = MaxOffset(image.y, zoom);
    dragDelta.m_x = ClampTo(dragStart.m_x - point.m_x, -offset.m_x, maxX - offset.m_x);
    dragDelta.m_y = ClampTo(dragStart.m_y - point.m_y, -offset.m_y, maxY - offset.m_y);
}

// Image 200 wide at zoom 200 with offset 100 shows 100 pixels from 50. Below zoom 100 the size is
// cut to the image, so no more than the whole is returned.
wxRect2DDouble VisibleRect(const wxPoint2DDouble& e, double zoom, const wxSize& image)
{
    const double z = zoom / 100;
    const double x0 = std::max(e.m_x / z, 0.0), y0 = std::max(e.m_y / z, 0.0);
    const double w = std::min(image.x - x0, image.x / z), h = std::min(image.y - y0, image.y / z);
    if (!(w > 0 && h > 0))
        return wxRect2DDouble(x0, y0, 0, 0);
    return wxRect2DDouble(x0, y0, w, h);
}

ViewSampling SampleView(const wxAffineMatrix2D& fit, const wxPoint2DDouble& effectiveOffset, double zoom,
                        const wxSize& image, const wxSize& client, double deviceScale)
{
    ViewSampling sampling;
    const wxRect2DDouble part = VisibleRect(effectiveOffset, zoom, image);
    const double f = FitScale(fit);
    const wxPoint2DDouble origin = fit.TransformPoint(wxPoint2DDouble(0, 0));
    const int x = SampleAxis(origin.m_x, f, part.m_x, part.m_width, image.x, client.x, deviceScale, sampling.columns,
                             sampling.columnEdges);
    const int y = SampleAxis(origin.m_y, f, part.m_y, part.m_height, image.y, client.y, deviceScale, sampling.rows,
                             sampling.rowEdges);
    // If one axis shows nothing the other is dropped too, so the lists and the device rectangle
    // are empty together.
    if (sampling.columns.empty() || sampling.rows.empty())
        return ViewSampling();
    sampling.device = wxRect(x, y, static_cast<int>(sampling.columns.size()), static_cast<int>(sampling.rows.size()));
    return sampling;
}

// Averages over the view and takes the smaller axis: 1000 picture pixels across 250 device pixels
// is 4. An empty view gives 0.
double PixelsPerDevicePixel(const ViewSampling& sampling, const cv::Size& picture, const wxSize& image)
{
    if (sampling.columns.empty() || sampling.rows.empty() || image.x <= 0 || image.y <= 0)
        return 0;
    const auto perDevice = [](const std::vector<double>& edges, double perImage) {
        return (edges.back() - edges.front()) / static_cast<double>(edges.size() - 1) * perImage;
    };
    return std::min(perDevice(sampling.columnEdges, double(picture.width) / image.x),
                    perDevice(sampling.rowEdges, double(picture.height) / image.y));
}

// Spans are half-open, in pixels of a source that is scale times the image's size. An end is
// rounded just as the next begin, so wide neighbours neither overlap nor leave gaps.
void BlockSpans(const std::vector<int>& indices, const std::vector<double>& edges, double scale, int extent,
                std::vector<int>& begins, std::vector<int>& ends)
{
    begins.assign(indices.size(), 0);
    ends.assign(indices.size(), 0);
    if (edges.size() != indices.size() + 1 || extent <= 0)
        return;
    const auto clamp = [extent](double value) { return static_cast<int>(ClampTo(value, 0, extent)); };
    for (size_t i = 0; i < indices.size(); ++i)
    {
        // The span stays 0 to 0, which is empty.
        if (indices[i] < 0)
            continue;
        // The pixels whose centres lie in the device pixel.
        int begin = clamp(std::ceil(edges[i] * scale - 0.5));
        // Edges 6.2 and 8.9 at scale 1 give 6 to 9: centres 6.5, 7.5 and 8.5.
        int end = clamp(std::ceil(edges[i + 1] * scale - 0.5));
        // Edges 4.6 and 4.9 both round to 5, so index 4 gives the span 4 to 5.
        if (end <= begin)
        {
            // None (a device pixel narrower than a pixel): the one under its centre.
            begin = std::min(clamp(std::floor((indices[i] + 0.5) * scale)), extent - 1);
            end = begin + 1;
        }
        begins[i] = begin;
        ends[i] = end;
    }
}

void GatherView(const cv::Mat& picture, bool opaque, const std::vector<int>& columns, const std::vector<int>& rows,
                cv::Mat& view)
{
    view.create(static_cast<int>(rows.size()), static_cast<int>(columns.size()), CV_8UC4);
    const int channels = picture.channels();
    const bool readable = picture.depth() == CV_8U && (channels == 1 || channels == 3 || channels == 4);
    // The view is cleared because create leaves new pixels unset and may keep the last view's
    // memory.
    if (view.empty() || picture.empty() || !readable)
    {
        view.setTo(cv::Scalar::all(0));
        return;
    }
    // Worked out once for all rows; columns outside the picture become -1.
    std::vector<std::ptrdiff_t> offsets(columns.size());
    for (size_t x = 0; x < columns.size(); ++x)
        offsets[x] = columns[x] < 0 || columns[x] >= picture.cols ? -1 : std::ptrdiff_t(columns[x]) * channels;
    if (channels == 4)
        GatherRows<4>(picture, opaque, offsets, rows, view);
    else if (channels == 3)
        GatherRows<3>(picture, opaque, offsets, rows, view);
    else
        GatherRows<1>(picture, opaque, offsets, rows, view);
}

// Gives the borders between pixels, without the image's own edges, in fitted coordinates: count 4,
// zoom 200, offset 2 gives 0, 2 and 4.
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

// Not rounded or limited: a point outside the image gives a column outside it.
double ColumnAt(const wxPoint2DDouble& fitted, const wxPoint2DDouble& effectiveOffset, double zoom)
{
    return ToImage(fitted, effectiveOffset, zoom).m_x;
}

// Undoes ToImage for the column's left edge: 7.6 at zoom 200 with offset 4 gives 2 * 7 - 4 = 10.
double ColumnMarkerX(double selectedColumn, const wxPoint2DDouble& effectiveOffset, double zoom)
{
    return zoom / 100 * std::floor(selectedColumn) - effectiveOffset.m_x;
}
}  // namespace PanZoomMath
