#include "ContourAnalyser.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <opencv2/imgproc.hpp>
#include <wx/log.h>

#include "ImageUtils.h"
#include "StatsUtils.h"

namespace
{
// Orientation of (a, b, c) for the hull: positive for a left turn.
std::int64_t Cross(const cv::Point& a, const cv::Point& b, const cv::Point& c)
{
    return std::int64_t(b.x - a.x) * (c.y - a.y) - std::int64_t(b.y - a.y) * (c.x - a.x);
}

// Integer turns are exact: collinear and inner points can be dropped, since no distance from
// them exceeds the distances from the hull's corners.
bool DropFromHull(const cv::Point& a, const cv::Point& b, const cv::Point& c)
{
    return Cross(a, b, c) <= 0;
}

// Floating-point turns carry rounding errors: a point is dropped only when it lies inside by a
// clear margin, so every true corner of the hull is kept.
bool DropFromHull(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c)
{
    const double dx1 = double(b.x) - double(a.x), dy1 = double(b.y) - double(a.y);
    const double dx2 = double(c.x) - double(a.x), dy2 = double(c.y) - double(a.y);
    const double cross = dx1 * dy2 - dy1 * dx2;
    return cross < -1e-12 * (std::abs(dx1 * dy2) + std::abs(dy1 * dx2));
}

template <typename P>
double Distance(const P& a, const P& b, double sx = 1.0, double sy = 1.0)
{
    const double dx = (double(a.x) - double(b.x)) * sx;
    const double dy = (double(a.y) - double(b.y)) * sy;
    return std::sqrt(dx * dx + dy * dy);
}

// The points of a contour or a vector as an OpenCV array.
cv::_InputArray InputOf(const ContourView& points)
{
    return points.Array();
}

cv::_InputArray InputOf(const std::vector<cv::Point2f>& points)
{
    return cv::_InputArray(points);
}

template <typename Points>
using PointOf = std::decay_t<decltype(std::declval<const Points&>()[0])>;

// The farthest pair of points lies on the convex hull: build it (monotone chain), then try the
// pairs of its corners only.
template <typename Points>
double FeretDiameter(const Points& points, double sx = 1.0, double sy = 1.0)
{
    using P = PointOf<Points>;
    if (points.size() < 2)
        return 0.0;
    // Scratch kept by each thread: the engine computes the diameter of every contour.
    thread_local std::vector<P> sorted, hull;
    sorted.assign(points.begin(), points.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const P& a, const P& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.size() < 2)
        return 0.0;
    hull.resize(2 * sorted.size());
    size_t k = 0;
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        while (k >= 2 && DropFromHull(hull[k - 2], hull[k - 1], sorted[i]))
            --k;
        hull[k++] = sorted[i];
    }
    for (size_t i = sorted.size() - 1, lower = k + 1; i-- > 0;)
    {
        while (k >= lower && DropFromHull(hull[k - 2], hull[k - 1], sorted[i]))
            --k;
        hull[k++] = sorted[i];
    }
    // A scale of each axis keeps the hull's corners: the farthest pair of the scaled points is
    // among the scaled corners.
    double best = 0.0;
    for (size_t i = 0; i < k; ++i)
        for (size_t j = i + 1; j < k; ++j)
            best = std::max(best, Distance(hull[i], hull[j], sx, sy));
    // A contour of millions of points leaves no scratch of its size behind.
    if (sorted.capacity() > 65536)
    {
        std::vector<P>().swap(sorted);
        std::vector<P>().swap(hull);
    }
    return best;
}

// cv::boundingRect of pixel positions, without the cost of a call per contour.
template <typename Points>
cv::Rect PointsBox(const Points& points)
{
    using P = PointOf<Points>;
    int minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (const P& p : points)
    {
        minX = std::min(minX, int(p.x));
        maxX = std::max(maxX, int(p.x));
        minY = std::min(minY, int(p.y));
        maxY = std::max(maxY, int(p.y));
    }
    return cv::Rect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

// The ellipse fitted to the points; zero for fewer than five points or a degenerate set.
template <typename Points>
cv::RotatedRect EllipseOf(const Points& points)
{
    if (points.size() >= 5)
    {
        try
        {
            return cv::fitEllipse(InputOf(points));
        }
        catch (const cv::Exception&)
        {
            // Degenerate point sets have no ellipse.
        }
    }
    return cv::RotatedRect(cv::Point2f(0.0f, 0.0f), cv::Size2f(0.0f, 0.0f), 0.0f);
}

// Every statistic of a contour, in the units of its points.
template <typename Points>
ContourStats ShapeStats(const Points& points)
{
    ContourStats stats;
    const size_t n = points.size();
    if (n == 0)
        return stats;
    const double area = n == 1 ? 1.0 : n == 2 ? 2.0 : cv::contourArea(InputOf(points));
    stats.Perimeter = n == 1 ? 4.0 : n == 2 ? 6.0 : cv::arcLength(InputOf(points), true);
    stats.Circularity = 4.0 * CV_PI * area / (stats.Perimeter * stats.Perimeter);
    const cv::Rect box = cv::boundingRect(InputOf(points));
    stats.XBB = float(box.x);
    stats.YBB = float(box.y);
    stats.WidthBB = float(box.width);
    stats.HeightBB = float(box.height);
    stats.minAreaRect = cv::minAreaRect(InputOf(points));
    float sumX = 0.0f;
    float sumY = 0.0f;
    for (const auto& p : points)
    {
        sumX += float(p.x);
        sumY += float(p.y);
    }
    stats.CentroidX = sumX / float(n);
    stats.CentroidY = sumY / float(n);
    stats.ellipse = EllipseOf(points);
    stats.Feret = FeretDiameter(points);
    return stats;
}

// A matrix header over a contour's points, for the OpenCV calls that take lists of contours.
cv::Mat Header(const ContourView& points)
{
    return points.empty() ? cv::Mat()
                          : cv::Mat(static_cast<int>(points.size()), 1, CV_32SC2, const_cast<cv::Point*>(points.data()));
}

// Contour `root` and every contour nested in it, as positions in the set (root first) and a
// hierarchy over those positions, so that the group can be drawn on its own.
void CollectNested(const ContourSet& set, int root, std::vector<int>& members, std::vector<cv::Vec4i>& hierarchy)
{
    members.assign(1, root);
    hierarchy.assign(1, cv::Vec4i(-1, -1, -1, -1));
    const int n = static_cast<int>(set.contours.size());
    if (set.hierarchy.size() != set.contours.size())
        return;
    for (size_t local = 0; local < members.size(); ++local)
    {
        int child = set.hierarchy[members[local]][2];
        int previous = -1;
        // A damaged hierarchy could loop: no group holds more contours than the set.
        while (child >= 0 && child < n && static_cast<int>(members.size()) < n)
        {
            if (set.contours[child].empty())
            {
                child = set.hierarchy[child][0];
                continue;
            }
            const int index = static_cast<int>(members.size());
            members.push_back(child);
            hierarchy.emplace_back(-1, previous, -1, static_cast<int>(local));
            if (previous < 0)
                hierarchy[local][2] = index;
            else
                hierarchy[previous][0] = index;
            previous = index;
            child = set.hierarchy[child][0];
        }
    }
}
}  // namespace

// The objects of every colour from one pass over the image, which labels each pixel with the
// index of its colour (one byte a pixel for up to 254 colours). The colours are then done one
// after the other: the labels' rows are cut into runs of the colour, the runs give its
// 8-connected objects and the 4-connected regions of other pixels (holes) by union-find, and each
// border is traced on the labels with the border following of cv::findContours (Suzuki and Abe),
// so the points, their order and the hierarchy are those of cv::findContours(mask, RETR_CCOMP,
// CHAIN_APPROX_SIMPLE) on the colour's mask. Its list is the reverse of the order in which the
// scan meets the borders: the objects by their first pixel in raster order, the last first, each
// followed by its holes, the last first. Memory follows one colour's runs and the result's
// points: the scratch of a colour is reused by the next.
namespace
{
namespace objects
{
// Pixels x0 to x1 (inclusive) of row y.
struct Run
{
    int y, x0, x1;
};

// A run of pixels of other colours between two runs of the colour (or a row's end), with the
// run of the colour on its left (-1 at the row's start).
struct Gap
{
    int y, x0, x1, leftRun;
};

// Union-find over indices given in raster order: a set is named by its smallest index, which
// is its first element in raster order.
class Sets
{
public:
    int Add()
    {
        parent_.push_back(static_cast<int>(parent_.size()));
        return parent_.back();
    }
    int Find(int i)
    {
        while (parent_[i] != i)
        {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }
    void Unite(int a, int b)
    {
        a = Find(a);
        b = Find(b);
        if (a < b)
            parent_[b] = a;
        else if (b < a)
            parent_[a] = b;
    }
    void Reserve(size_t n) { parent_.reserve(n); }
    void Clear() { parent_.clear(); }

private:
    std::vector<int> parent_;
};

// An image of 32-bit pixels or of labels: element (x, y) is base[y * stride + x].
template <typename T>
struct Plane
{
    const T* base;
    std::ptrdiff_t stride;
    int width, height;
};

// The pixels a hole's border passes through, each counted once although the border may pass a
// pixel twice (a one-pixel-wide neck): bits set while tracing, cleared afterwards.
class VisitCounter
{
public:
    VisitCounter(int width, int height) : width_(width)
    {
        bits_.assign((size_t(width) * size_t(height) + 63) / 64, 0);
    }
    void Visit(int x, int y)
    {
        const size_t i = size_t(y) * size_t(width_) + size_t(x);
        std::uint64_t& word = bits_[i >> 6];
        const std::uint64_t bit = std::uint64_t(1) << (i & 63);
        if (!(word & bit))
        {
            word |= bit;
            visited_.push_back(i);
        }
    }
    // The number of distinct pixels since the last call; clears them.
    size_t Take()
    {
        for (size_t i : visited_)
            bits_[i >> 6] = 0;
        const size_t n = visited_.size();
        visited_.clear();
        return n;
    }

private:
    int width_;
    std::vector<std::uint64_t> bits_;
    std::vector<size_t> visited_;
};

constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// The neighbours of pixel (x, y) equal to the colour (a pixel value or a label), bit s for
// direction s (the direction codes run counter-clockwise from east: E, NE, N, NW, W, SW, S, SE).
template <typename T>
class Neighbourhood
{
public:
    Neighbourhood(const Plane<T>& plane, T colour)
        : plane_(plane), colour_(colour), innerWidth_(unsigned(std::max(plane.width - 3, 0))),
          innerHeight_(unsigned(std::max(plane.height - 2, 0)))
    {
        for (int s = 0; s < 8; ++s)
            delta_[s] = kDy[s] * plane.stride + kDx[s];
#ifdef __SSE2__
        if constexpr (sizeof(T) == 4)
            colours_ = _mm_set1_epi32(static_cast<int>(colour));
        else if constexpr (sizeof(T) == 2)
            colours_ = _mm_set1_epi16(static_cast<short>(colour));
        else
            colours_ = _mm_set1_epi8(static_cast<char>(colour));
#endif
    }

    unsigned Mask(const T* p, int x, int y) const
    {
#ifdef __SSE2__
        // Away from the edges, three loads of four pixels (x - 1 to x + 2) compare all eight.
        if (unsigned(x - 1) < innerWidth_ && unsigned(y - 1) < innerHeight_)
        {
            // Bits 0, 1, 2 of each row's compare are x - 1, x, x + 1.
            static constexpr std::uint8_t kAbove[8] = {0, 8, 4, 12, 2, 10, 6, 14};  // NW = 3, N = 2, NE = 1
            static constexpr std::uint8_t kLevel[8] = {0, 16, 0, 16, 1, 17, 1, 17};  // W = 4, E = 0
            const unsigned above = Compare(p - plane_.stride - 1) & 7;
            const unsigned level = Compare(p - 1) & 7;
            const unsigned below = Compare(p + plane_.stride - 1) & 7;  // SW = 5, S = 6, SE = 7
            return unsigned(kAbove[above]) | unsigned(kLevel[level]) | (below << 5);
        }
#endif
        unsigned mask = 0;
        for (int s = 0; s < 8; ++s)
            if (unsigned(x + kDx[s]) < unsigned(plane_.width) && unsigned(y + kDy[s]) < unsigned(plane_.height) &&
                p[delta_[s]] == colour_)
                mask |= 1u << s;
        return mask;
    }

    std::ptrdiff_t Delta(int s) const { return delta_[s]; }

    // Along a horizontal stretch of the border the tracer steps the same way pixel after pixel:
    // the number of further steps east from pixel (x, y), reached by a step east, that it takes
    // without turning (the row below stays another colour and the row itself the colour).
    int EastRun(const T* p, int x, int y) const
    {
        const bool below = y + 1 < plane_.height;
        const T* under = p + plane_.stride;
        auto clearBelow = [&](int j) { return !below || under[j - x] != colour_; };
        if (!clearBelow(x - 1) || !clearBelow(x))
            return 0;
        int j = x + 1;
#ifdef __SSE2__
        for (; j + 4 <= plane_.width; j += 4)
        {
            const unsigned go = Compare(p + (j - x)) & ~(below ? Compare(under + (j - x)) : 0u) & 15u;
            if (go != 15u)
                return j + __builtin_ctz(~go) - (x + 1);
        }
#endif
        while (j < plane_.width && p[j - x] == colour_ && clearBelow(j))
            ++j;
        return j - (x + 1);
    }

    // The same west from pixel (x, y), reached by a step west, with the row above another colour.
    int WestRun(const T* p, int x, int y) const
    {
        const bool above = y > 0;
        const T* over = p - plane_.stride;
        auto clearAbove = [&](int j) { return !above || over[j - x] != colour_; };
        if (!clearAbove(x + 1) || !clearAbove(x))
            return 0;
        int j = x - 1;
#ifdef __SSE2__
        for (; j >= 3; j -= 4)
        {
            const unsigned go = Compare(p + (j - 3 - x)) & ~(above ? Compare(over + (j - 3 - x)) : 0u) & 15u;
            if (go != 15u)
                return (x - 1) - (j - 3 + (31 - __builtin_clz(~go & 15u)));
        }
#endif
        while (j >= 0 && p[j - x] == colour_ && clearAbove(j))
            --j;
        return (x - 1) - j;
    }

private:
#ifdef __SSE2__
    // Elements p[0] to p[3] equal to the colour, as bits 0 to 3 (the bits above may be set too).
    unsigned Compare(const T* p) const
    {
        if constexpr (sizeof(T) == 4)
        {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            return unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(pixels, colours_))));
        }
        else if constexpr (sizeof(T) == 2)
        {
            const __m128i equal = _mm_cmpeq_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), colours_);
            return unsigned(_mm_movemask_epi8(_mm_packs_epi16(equal, equal)));
        }
        else
        {
            std::int32_t four;
            std::memcpy(&four, p, sizeof four);
            return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_cvtsi32_si128(four), colours_)));
        }
    }
    __m128i colours_;
#endif
    const Plane<T>& plane_;
    T colour_;
    // Pixels x from 1 to innerWidth_ and y from 1 to innerHeight_ have all the pixels read inside.
    unsigned innerWidth_, innerHeight_;
    std::ptrdiff_t delta_[8];
};

// One border of the pixels equal to `colour`, from its start pixel (an object's first pixel, or
// for a hole the pixel left of the hole's first pixel), as cv::findContours follows it: from
// each pixel the next is the first neighbour of the colour turning counter-clockwise from the
// direction back to the previous pixel, and only the points where the direction changes are
// kept. Neighbours outside the image count as other colours.
template <typename T>
void TraceBorder(const Neighbourhood<T>& around, int x0, int y0, bool hole, const T* start, ContourList& out,
                 VisitCounter* visits)
{
    out.BeginContour();
    // The start: the first neighbour of the colour turning clockwise from the west (an object's
    // pixel left of its first pixel is another colour) or from the east (a hole's first pixel).
    const unsigned startMask = around.Mask(start, x0, y0);
    const int first = hole ? 0 : 4;
    int s = first;
    do
        s = (s - 1) & 7;
    while (!(startMask >> s & 1) && s != first);
    if (s == first)
    {
        // A single pixel.
        out.AddPoint(cv::Point(x0, y0));
        if (visits)
            visits->Visit(x0, y0);
        return;
    }
    const int lastX = x0 + kDx[s], lastY = y0 + kDy[s];
    const T* p = start;
    int x = x0, y = y0;
    int previous = s ^ 4;
    for (;;)
    {
        // The neighbour in direction s is of the colour (the pixel came from), so the turn ends.
        const unsigned mask = around.Mask(p, x, y);
        const int from = (s + 1) & 7;
        const unsigned turned = ((mask | mask << 8) >> from) & 0xFF;
        const int d = (from + __builtin_ctz(turned | 0x100)) & 7;
        if (visits)
            visits->Visit(x, y);
        if (d != previous)
        {
            out.AddPoint(cv::Point(x, y));
            previous = d;
        }
        const int nx = x + kDx[d], ny = y + kDy[d];
        if (nx == x0 && ny == y0 && x == lastX && y == lastY)
            break;
        p += around.Delta(d);
        x = nx;
        y = ny;
        s = (d + 4) & 7;
        if (d == 0 || d == 4)
        {
            int run = d == 0 ? around.EastRun(p, x, y) : around.WestRun(p, x, y);
            // The step back to the start is left to the loop, which ends there.
            if (y == lastY && y0 == y && x0 == lastX + kDx[d] && (d == 0 ? lastX >= x : lastX <= x))
                run = std::min(run, std::abs(lastX - x));
            const int step = kDx[d];
            if (visits)
                for (int i = 0; i < run; ++i)
                    visits->Visit(x + i * step, y);
            x += run * step;
            p += run * step;
        }
    }
}

// An object: its first run, its pixels and the number of its holes.
struct Object
{
    int firstRun;
    std::int64_t pixels = 0;
    int holes = 0;
};

// A hole: its first gap, the object it is a hole of, and its pixels.
struct Hole
{
    int firstGap;
    int object;
    std::int64_t pixels = 0;
};

// The scratch of ObjectsOfColour, kept from one colour to the next so that its arrays are
// allocated (and their pages touched) once.
struct Workspace
{
    Sets objects, regions;
    std::vector<Gap> gaps;
    std::vector<int> leftGap, objectOfRun, holeOfGap, holeStart, holeList, fill;
    std::vector<Object> found;
    std::vector<Hole> holes;
    std::vector<std::int64_t> holeEnclosed, objectEnclosed;
};

// The work looks at how far it has come every so often, never a pixel at a time: the part of each
// distinct colour's share done goes to the caller, who may stop the work there. Passes over the
// rows look every quarter of a million pixels, the tracing every few thousand contours.
constexpr std::int64_t kPixelsPerLook = std::int64_t(1) << 18;
constexpr int kContoursPerLook = 4096;

// The rows of a pass over an image between two looks.
int RowsPerLook(int width)
{
    return static_cast<int>(std::max<std::int64_t>(1, kPixelsPerLook / std::max(width, 1)));
}

// The share of one distinct colour's work that a pass fills: from `from`, `size` of it.
struct Share
{
    double from, size;
    Share Part(double partFrom, double partSize) const { return {from + size * partFrom, size * partSize}; }
};

class Looks
{
public:
    // part hears of the share done in colours given; before[u] are the colours given before the
    // distinct colour u, of[u] the colours given equal to it.
    Looks(const std::function<bool(double)>& part, std::vector<double> before, std::vector<double> of)
        : part_(part), before_(std::move(before)), of_(std::move(of))
    {
    }
    // Part done (0 to 1) of the share of distinct colour u; false once the work is to stop.
    bool At(size_t u, const Share& share, double done)
    {
        if (!part_ || stopped_)
            return !stopped_;
        const double within = std::clamp(share.from + share.size * done, 0.0, 1.0);
        stopped_ = !part_(before_[u] + of_[u] * within);
        return !stopped_;
    }

private:
    const std::function<bool(double)>& part_;
    std::vector<double> before_, of_;
    bool stopped_ = false;
};

// The shares of a colour's passes within its own, roughly as their times go on a panel of millions
// of tiny objects: its runs, their links (union-find), the numbering of its objects and holes,
// their tracing, and the copy of its set. The first colour done (fresh scratch) touches the
// scratch's memory first, which makes its runs and numbering slow.
struct ColourShares
{
    ColourShares(const Share& colour, bool freshScratch)
    {
        // Where the runs, the links, the numbering and the tracing end within the colour's share.
        static constexpr double kFresh[4] = {0.15, 0.4, 0.65, 0.9}, kReused[4] = {0.05, 0.45, 0.6, 0.8};
        const double* end = freshScratch ? kFresh : kReused;
        const auto between = [&colour](double a, double b) { return colour.Part(a, b - a); };
        runs = between(0.0, end[0]);
        links = between(end[0], end[1]);
        numbering = between(end[1], end[2]);
        tracing = between(end[2], end[3]);
        copy = between(end[3], 1.0);
    }
    Share runs{}, links{}, numbering{}, tracing{}, copy{};
};

// The loops over a colour's runs, gaps or objects look every so many of them.
constexpr int kItemsPerLook = 1 << 16;

// The objects and holes of one colour from its runs (in raster order), into `set`: its hierarchy
// and its contours, each traced as soon as its place in the list is known. With areas, `stats`
// gets one entry per contour with the Area of CalcContourStats: an object's pixel count, and for a
// hole the pixels its border encloses (the hole, with whatever lies in it) and the pixels the
// border passes through (counted by `visits` while it is traced). The passes fill their shares of
// the distinct colour u at the looks; false when the looks stopped them, the set then incomplete.
template <typename T>
bool ObjectsOfColour(const Plane<T>& plane, const Neighbourhood<T>& around, const std::vector<Run>& runs, bool areas,
                     VisitCounter* visits, Workspace& w, ContourSet& set, Looks& looks, size_t u,
                     const ColourShares& shares)
{
    const int n = static_cast<int>(runs.size());
    if (n == 0)
        return true;
    const int width = plane.width, height = plane.height;
    const int rowsPerLook = RowsPerLook(width);
    // A look every kItemsPerLook items of a loop over count of them, that fills part of the
    // numbering's share.
    const auto numbering = [&](int i, size_t count, double from, double size) {
        return (i & (kItemsPerLook - 1)) != 0 || looks.At(u, shares.numbering, from + size * double(i) / double(count));
    };

    // The runs' 8-connected objects and the gaps' 4-connected regions; gap 0 stands for the
    // outside of the image, to which every gap touching the image's edge belongs. A row has at
    // most one gap more than runs.
    Sets& objects = w.objects;
    Sets& regions = w.regions;
    objects.Clear();
    regions.Clear();
    objects.Reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        objects.Add();
    std::vector<Gap>& gaps = w.gaps;
    gaps.assign(1, Gap{-1, 0, -1, -1});
    gaps.reserve(size_t(n) + size_t(height) + 1);
    regions.Reserve(size_t(n) + size_t(height) + 1);
    regions.Add();
    std::vector<int>& leftGap = w.leftGap;
    leftGap.assign(static_cast<size_t>(n), 0);
    int prevRunBegin = 0, prevRunEnd = 0, prevGapBegin = 1, prevGapEnd = 1;
    int r = 0;
    for (int y = 0; y < height; ++y)
    {
        if (y % rowsPerLook == 0 && y > 0 && !looks.At(u, shares.links, double(y) / height))
            return false;
        const int runBegin = r;
        while (r < n && runs[r].y == y)
            ++r;
        const int runEnd = r;
        const int gapBegin = static_cast<int>(gaps.size());
        auto addGap = [&](int x0, int x1, int left) {
            gaps.push_back({y, x0, x1, left});
            const int g = regions.Add();
            if (x0 == 0 || x1 == width - 1 || y == 0 || y == height - 1)
                regions.Unite(0, g);
            return g;
        };
        int x = 0;
        for (int j = runBegin; j < runEnd; ++j)
        {
            if (runs[j].x0 > x)
                leftGap[j] = addGap(x, runs[j].x0 - 1, j > runBegin ? j - 1 : -1);
            x = runs[j].x1 + 1;
        }
        if (x < width)
            addGap(x, width - 1, runEnd > runBegin ? runEnd - 1 : -1);
        const int gapEnd = static_cast<int>(gaps.size());

        // Runs of adjacent rows touch when they overlap or meet at a corner.
        for (int j = runBegin, i = prevRunBegin; j < runEnd; ++j)
        {
            while (i < prevRunEnd && runs[i].x1 < runs[j].x0 - 1)
                ++i;
            for (int k = i; k < prevRunEnd && runs[k].x0 <= runs[j].x1 + 1; ++k)
                objects.Unite(k, j);
        }
        // Gaps touch only when they overlap.
        for (int j = gapBegin, i = prevGapBegin; j < gapEnd; ++j)
        {
            while (i < prevGapEnd && gaps[i].x1 < gaps[j].x0)
                ++i;
            for (int k = i; k < prevGapEnd && gaps[k].x0 <= gaps[j].x1; ++k)
                regions.Unite(k, j);
        }
        prevRunBegin = runBegin;
        prevRunEnd = runEnd;
        prevGapBegin = gapBegin;
        prevGapEnd = gapEnd;
    }

    // Objects and holes numbered in raster order of their first pixel.
    std::vector<int>& objectOfRun = w.objectOfRun;
    objectOfRun.resize(static_cast<size_t>(n));
    std::vector<Object>& found = w.found;
    found.clear();
    for (int j = 0; j < n; ++j)
    {
        if (!numbering(j, size_t(n), 0.0, 0.4))
            return false;
        const int root = objects.Find(j);
        const Run& run = runs[j];
        if (root == j)
        {
            objectOfRun[j] = static_cast<int>(found.size());
            found.push_back({j, 0, 0});
        }
        else
            objectOfRun[j] = objectOfRun[root];
        Object& o = found[objectOfRun[j]];
        o.pixels += run.x1 - run.x0 + 1;
    }
    std::vector<int>& holeOfGap = w.holeOfGap;
    holeOfGap.assign(gaps.size(), -1);
    std::vector<Hole>& holes = w.holes;
    holes.clear();
    for (int g = 1; g < static_cast<int>(gaps.size()); ++g)
    {
        if (!numbering(g, gaps.size(), 0.4, 0.4))
            return false;
        const int root = regions.Find(g);
        if (root == 0)
            continue;
        if (root == g)
        {
            // A hole's first pixel has a pixel of the colour on its left: the object it is a hole of.
            holeOfGap[g] = static_cast<int>(holes.size());
            holes.push_back({g, objectOfRun[gaps[g].leftRun], 0});
            ++found[holes.back().object].holes;
        }
        else
            holeOfGap[g] = holeOfGap[root];
        holes[holeOfGap[g]].pixels += gaps[g].x1 - gaps[g].x0 + 1;
    }

    // What a hole's border encloses: the hole and the objects in it with everything they
    // enclose. An object lies in the region left of its first pixel, and what encloses a thing
    // starts before it in raster order, so summing from the last to the first is complete.
    std::vector<std::int64_t>& holeEnclosed = w.holeEnclosed;
    std::vector<std::int64_t>& objectEnclosed = w.objectEnclosed;
    if (areas)
    {
        holeEnclosed.resize(holes.size());
        objectEnclosed.resize(found.size());
        for (size_t h = 0; h < holes.size(); ++h)
            holeEnclosed[h] = holes[h].pixels;
        for (size_t o = 0; o < found.size(); ++o)
            objectEnclosed[o] = found[o].pixels;
        auto holeBefore = [&](int h, int o) {
            const Gap& gap = gaps[holes[h].firstGap];
            const Run& run = runs[found[o].firstRun];
            return gap.y != run.y ? gap.y < run.y : gap.x0 < run.x0;
        };
        int h = static_cast<int>(holes.size()) - 1;
        int o = static_cast<int>(found.size()) - 1;
        const size_t both = holes.size() + found.size();
        while (h >= 0 || o >= 0)
        {
            if (!numbering(static_cast<int>(both) - (h + o + 2), both, 0.8, 0.2))
                return false;
            if (o < 0 || (h >= 0 && !holeBefore(h, o)))
            {
                objectEnclosed[holes[h].object] += holeEnclosed[h];
                --h;
            }
            else
            {
                const int around = holeOfGap[leftGap[found[o].firstRun]];
                if (around >= 0)
                    holeEnclosed[around] += objectEnclosed[o];
                --o;
            }
        }
    }

    // Each object's holes, the last first.
    std::vector<int>& holeStart = w.holeStart;
    holeStart.assign(found.size() + 1, 0);
    for (size_t o = 0; o < found.size(); ++o)
        holeStart[o + 1] = holeStart[o] + found[o].holes;
    std::vector<int>& holeList = w.holeList;
    holeList.resize(holes.size());
    {
        std::vector<int>& fill = w.fill;
        fill.assign(holeStart.begin(), holeStart.end() - 1);
        for (int h = static_cast<int>(holes.size()) - 1; h >= 0; --h)
            holeList[fill[holes[h].object]++] = h;
    }

    // The list: the objects from the last to the first, each followed by its holes, the last first.
    const size_t total = found.size() + holes.size();
    set.contours.reserve(total);
    set.hierarchy.reserve(total);
    if (areas)
        set.stats.resize(total);
    auto trace = [&](int x, int y, bool hole) {
        TraceBorder(around, x, y, hole, plane.base + y * plane.stride + x, set.contours, hole ? visits : nullptr);
    };
    size_t index = 0;
    int previousOuter = -1;
    size_t nextLook = kContoursPerLook;
    for (int o = static_cast<int>(found.size()) - 1; o >= 0; --o)
    {
        if (index >= nextLook)
        {
            if (!looks.At(u, shares.tracing, double(index) / double(total)))
                return false;
            nextLook = index + kContoursPerLook;
        }
        const Object& object = found[o];
        const int outer = static_cast<int>(index++);
        if (previousOuter >= 0)
            set.hierarchy[previousOuter][0] = outer;
        set.hierarchy.emplace_back(-1, previousOuter, -1, -1);
        previousOuter = outer;
        const Run& first = runs[object.firstRun];
        trace(first.x0, first.y, false);
        if (areas)
            set.stats.SetArea(size_t(outer), double(object.pixels));
        int previousHole = -1;
        for (int k = holeStart[o]; k < holeStart[o + 1]; ++k)
        {
            const int h = holeList[k];
            const int inner = static_cast<int>(index++);
            if (previousHole >= 0)
                set.hierarchy[previousHole][0] = inner;
            else
                set.hierarchy[outer][2] = inner;
            set.hierarchy.emplace_back(-1, previousHole, -1, outer);
            previousHole = inner;
            const Gap& gap = gaps[holes[h].firstGap];
            trace(gap.x0 - 1, gap.y, true);
            if (areas)
                set.stats.SetArea(size_t(inner), double(holeEnclosed[h]) + double(visits->Take()));
        }
    }
    return true;
}

// The end of the stretch of pixels equal to row[x] from x, in a row of `width` packed pixels.
int RunEnd(const std::uint32_t* row, int x, int width)
{
    const std::uint32_t pixel = row[x];
    int end = x + 1;
#ifdef __SSE2__
    // Four pixels at a time to the first that differs.
    const __m128i same = _mm_set1_epi32(static_cast<int>(pixel));
    for (; end + 4 <= width; end += 4)
    {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + end));
        const unsigned equal = unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(four, same))));
        if (equal != 15u)
            return end + __builtin_ctz(~equal);
    }
#endif
    while (end < width && row[end] == pixel)
        ++end;
    return end;
}

// The index of a packed colour among the distinct colours, or -1; the last answer is kept, since
// the next run often has the colour of the one before it.
class ColourIndex
{
public:
    explicit ColourIndex(const std::vector<std::uint32_t>& distinct) : distinct_(distinct)
    {
        if (distinct.size() > 16)
            for (size_t u = 0; u < distinct.size(); ++u)
                lookup_.emplace(distinct[u], static_cast<int>(u));
    }
    int Find(std::uint32_t pixel)
    {
        if (known_ && pixel == lastPixel_)
            return lastIndex_;
        int found = -1;
        if (!lookup_.empty())
        {
            const auto it = lookup_.find(pixel);
            found = it == lookup_.end() ? -1 : it->second;
        }
        else
            for (size_t u = 0; u < distinct_.size() && found < 0; ++u)
                if (distinct_[u] == pixel)
                    found = static_cast<int>(u);
        known_ = true;
        lastPixel_ = pixel;
        lastIndex_ = found;
        return found;
    }

private:
    const std::vector<std::uint32_t>& distinct_;
    std::unordered_map<std::uint32_t, int> lookup_;
    bool known_ = false;
    std::uint32_t lastPixel_ = 0;
    int lastIndex_ = -1;
};

// Each pixel's index among the distinct colours, `none` for a pixel of no colour: the image the
// objects of each colour are cut from, at one byte a pixel for up to 254 colours.
template <typename Label>
class LabelImage
{
public:
    static constexpr Label kNone = Label(~Label(0));

    explicit LabelImage(const Plane<std::uint32_t>& plane)
        : width_(plane.width), height_(plane.height), labels_(new Label[size_t(plane.width) * size_t(plane.height)])
    {
    }

    // Labels every row of the plane; with occurs, also sets the flag of each label that occurs
    // (one flag a distinct colour, all false before). The work fills `share` of the first
    // distinct colour at the looks; false when they stopped it.
    bool Build(const Plane<std::uint32_t>& plane, const std::vector<std::uint32_t>& distinct,
               std::vector<bool>* occurs, Looks& looks, const Share& share)
    {
        ColourIndex index(distinct);
        const int rowsPerLook = RowsPerLook(width_);
        for (int y = 0; y < height_; ++y)
        {
            if (y % rowsPerLook == 0 && y > 0 && !looks.At(0, share, double(y) / height_))
                return false;
            Label* const row = labels_.get() + size_t(y) * size_t(width_);
            LabelRow(plane.base + y * plane.stride, row, distinct, index);
            if (occurs)
                for (int x = 0; x < width_; ++x)
                    if (row[x] != kNone)
                        (*occurs)[row[x]] = true;
        }
        return true;
    }

    const Label* Row(int y) const { return labels_.get() + size_t(y) * size_t(width_); }
    Plane<Label> AsPlane() const { return {labels_.get(), std::ptrdiff_t(width_), width_, height_}; }

private:
    void LabelRow(const std::uint32_t* row, Label* out, const std::vector<std::uint32_t>& distinct, ColourIndex& index)
    {
        int x = 0;
#ifdef __SSE2__
        if constexpr (sizeof(Label) == 1)
        {
            // A few colours: sixteen pixels are compared with each colour at once, unless they
            // are all equal.
            if (distinct.size() <= 16)
                for (; x + 16 <= width_; x += 16)
                {
                    __m128i pixels[4];
                    for (int i = 0; i < 4; ++i)
                        pixels[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 4 * i));
                    const __m128i first = _mm_set1_epi32(static_cast<int>(row[x]));
                    __m128i equal = _mm_cmpeq_epi32(pixels[0], first);
                    for (int i = 1; i < 4; ++i)
                        equal = _mm_and_si128(equal, _mm_cmpeq_epi32(pixels[i], first));
                    if (_mm_movemask_epi8(equal) == 0xFFFF)
                    {
                        const int u = index.Find(row[x]);
                        std::memset(out + x, u < 0 ? kNone : Label(u), 16);
                        continue;
                    }
                    // Each lane gathers its colour's index plus one, 0 for none.
                    __m128i found[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                                        _mm_setzero_si128()};
                    for (size_t u = 0; u < distinct.size(); ++u)
                    {
                        const __m128i colour = _mm_set1_epi32(static_cast<int>(distinct[u]));
                        const __m128i value = _mm_set1_epi32(static_cast<int>(u + 1));
                        for (int i = 0; i < 4; ++i)
                            found[i] = _mm_or_si128(found[i],
                                                    _mm_and_si128(_mm_cmpeq_epi32(pixels[i], colour), value));
                    }
                    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(found[0], found[1]),
                                                           _mm_packs_epi32(found[2], found[3]));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_sub_epi8(bytes, _mm_set1_epi8(1)));
                }
        }
#endif
        while (x < width_)
        {
            const int end = RunEnd(row, x, width_);
            const int u = index.Find(row[x]);
            std::fill(out + x, out + end, u < 0 ? kNone : Label(u));
            x = end;
        }
    }

    int width_, height_;
    std::unique_ptr<Label[]> labels_;  // every element is written before it is read
};

// Appends the runs of label u in a row of labels.
template <typename Label>
void AppendRuns(const Label* labels, int width, Label u, int y, std::vector<Run>& runs)
{
    int x = 0;
    bool open = false;
    int start = 0;
#ifdef __SSE2__
    if constexpr (sizeof(Label) == 1)
    {
        // Sixty-four labels at a time into a bit mask; each change of the bit starts or ends a run.
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(u));
        for (; x + 64 <= width; x += 64)
        {
            std::uint64_t mask = 0;
            for (int i = 0; i < 4; ++i)
            {
                const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(labels + x + 16 * i));
                mask |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)))) << (16 * i);
            }
            std::uint64_t changes = mask ^ ((mask << 1) | (open ? 1u : 0u));
            while (changes)
            {
                const int bit = __builtin_ctzll(changes);
                changes &= changes - 1;
                if (!open)
                    start = x + bit;
                else
                    runs.push_back({y, start, x + bit - 1});
                open = !open;
            }
        }
    }
#endif
    for (; x < width; ++x)
    {
        const bool in = labels[x] == u;
        if (in && !open)
            start = x;
        else if (!in && open)
            runs.push_back({y, start, x - 1});
        open = in;
    }
    if (open)
        runs.push_back({y, start, width - 1});
}

// A copy of the set at its exact sizes, in pieces between looks that fill the share: a colour's
// objects run to millions, and their copy into fresh memory takes a while. False when the looks
// stopped it.
bool CopySet(const ContourSet& from, ContourSet& to, Looks& looks, size_t u, const Share& share)
{
    const size_t n = from.contours.size();
    to.contours.Reserve(n, from.contours.Points().size());
    to.hierarchy.reserve(from.hierarchy.size());
    to.stats.reserve(from.stats.size());
    for (size_t i = 0; i < n; i += size_t(kItemsPerLook))
    {
        if (i > 0 && !looks.At(u, share, double(i) / double(n)))
            return false;
        const size_t end = std::min(n, i + size_t(kItemsPerLook));
        to.contours.Append(from.contours, i, end);
        const auto links = [&from](size_t k) {
            return from.hierarchy.begin() + std::ptrdiff_t(std::min(k, from.hierarchy.size()));
        };
        to.hierarchy.insert(to.hierarchy.end(), links(i), links(end));
        for (size_t k = i; k < end && k < from.stats.size(); ++k)
            to.stats.push_back(from.stats.Area(k));
    }
    return true;
}

// The sets of the distinct colours, one after the other from the label image; progress is told
// the number of distinct colours done and returns false to stop, and so do the looks (the result
// is then empty). The labels of the image fill the first tenth of the first colour's share.
template <typename Label>
std::vector<ContourSet> ObjectsOfColours(const Plane<std::uint32_t>& pixels,
                                         const std::vector<std::uint32_t>& distinct, bool areas,
                                         const std::function<bool(int)>& progress, Looks& looks)
{
    constexpr double kLabelsPart = 0.1;
    // The borders are traced on the labels: a quarter of the pixels' bytes for the cache. Each
    // colour is cut from a pass over the labels: of many colours, those of no pixel are skipped.
    LabelImage<Label> labels(pixels);
    std::vector<bool> occurs(distinct.size(), distinct.size() <= 16);
    if (!labels.Build(pixels, distinct, distinct.size() > 16 ? &occurs : nullptr, looks, Share{0.0, kLabelsPart}))
        return {};
    const Plane<Label> plane = labels.AsPlane();
    std::unique_ptr<VisitCounter> visits;
    if (areas)
        visits = std::make_unique<VisitCounter>(plane.width, plane.height);
    std::vector<ContourSet> sets(distinct.size());
    std::vector<Run> runs;
    Workspace work;
    ContourSet traced;
    const int rowsPerLook = RowsPerLook(plane.width);
    bool freshScratch = true;
    for (size_t u = 0; u < distinct.size(); ++u)
    {
        if (!occurs[u])
        {
            if (progress && !progress(static_cast<int>(u + 1)))
                return {};
            continue;
        }
        const ColourShares shares(u == 0 ? Share{kLabelsPart, 1.0 - kLabelsPart} : Share{0.0, 1.0}, freshScratch);
        freshScratch = false;
        runs.clear();
        for (int y = 0; y < plane.height; ++y)
        {
            if (y % rowsPerLook == 0 && !looks.At(u, shares.runs, double(y) / plane.height))
                return {};
            AppendRuns(labels.Row(y), plane.width, Label(u), y, runs);
        }
        const Neighbourhood<Label> around(plane, Label(u));
        if (!ObjectsOfColour(plane, around, runs, areas, visits.get(), work, traced, looks, u, shares))
            return {};
        // The set takes copies of the exact sizes; the scratch keeps its arrays for the next colour.
        if (!CopySet(traced, sets[u], looks, u, shares.copy))
            return {};
        traced.contours.clear();
        traced.hierarchy.clear();
        traced.stats.clear();
        if (progress && !progress(static_cast<int>(u + 1)))
            return {};
    }
    return sets;
}

// The sets of every colour; a colour given twice gets the same set twice. Progress is told the
// number of colours whose sets are complete, part how far the work has come in colours.
std::vector<ContourSet> ExtractAll(const cv::Mat& image, const std::vector<cv::Vec4b>& colours, bool areas,
                                   const std::function<bool(int)>& progress, const std::function<bool(double)>& part)
{
    const bool convertible = !image.empty() && image.depth() == CV_8U &&
                             (image.channels() == 1 || image.channels() == 3 || image.channels() == 4);
    if (!convertible || colours.empty())
    {
        wxLogWarning("Extract contours: Invalid input data");
        return {};
    }
    cv::Mat bgra = image.channels() == 4 ? image : ImageUtils::ToBGRA(image);
    if (bgra.step[0] % sizeof(std::uint32_t) != 0)
        bgra = bgra.clone();

    // Each colour's index among the distinct colours, and the first colour given of each.
    std::vector<std::uint32_t> distinct;
    std::vector<size_t> firstOf;
    std::vector<int> slot(colours.size());
    std::unordered_map<std::uint32_t, int> seen;
    for (size_t k = 0; k < colours.size(); ++k)
    {
        std::uint32_t packed;
        std::memcpy(&packed, colours[k].val, sizeof packed);
        const auto [it, added] = seen.emplace(packed, static_cast<int>(distinct.size()));
        slot[k] = it->second;
        if (added)
        {
            distinct.push_back(packed);
            firstOf.push_back(k);
        }
    }
    // A distinct colour's set done is the set of every colour given equal to it; progress hears
    // of each of those colours in turn, so that it counts one call per colour given, and the
    // looks count a distinct colour's share as that many colours.
    std::vector<int> classesOf(distinct.size(), 0);
    for (int s : slot)
        ++classesOf[size_t(s)];
    std::vector<double> before(distinct.size(), 0.0), of(distinct.size(), 0.0);
    for (size_t u = 0; u < distinct.size(); ++u)
    {
        of[u] = classesOf[u];
        before[u] = u == 0 ? 0.0 : before[u - 1] + of[u - 1];
    }
    Looks looks(part, std::move(before), std::move(of));
    std::function<bool(int)> distinctProgress;
    if (progress)
    {
        distinctProgress = [&progress, classesOf, done = 0, classesDone = 0](int distinctDone) mutable {
            for (; done < distinctDone; ++done)
                for (int i = 0; i < classesOf[size_t(done)]; ++i)
                    if (!progress(++classesDone))
                        return false;
            return true;
        };
    }

    const Plane<std::uint32_t> plane{bgra.ptr<std::uint32_t>(0), std::ptrdiff_t(bgra.step[0] / sizeof(std::uint32_t)),
                                     bgra.cols, bgra.rows};
    std::vector<ContourSet> unique;
    try
    {
        if (distinct.size() < 0xFF)
            unique = ObjectsOfColours<std::uint8_t>(plane, distinct, areas, distinctProgress, looks);
        else if (distinct.size() < 0xFFFF)
            unique = ObjectsOfColours<std::uint16_t>(plane, distinct, areas, distinctProgress, looks);
        else
            unique = ObjectsOfColours<std::uint32_t>(plane, distinct, areas, distinctProgress, looks);
    }
    catch (const std::length_error&)
    {
        wxLogWarning("Extract contours: too many contour points");
        return {};
    }
    if (unique.empty())
        return {};

    // A repeated colour copies the set of its first occurrence.
    std::vector<ContourSet> sets(colours.size());
    for (size_t k = 0; k < colours.size(); ++k)
    {
        const size_t firstK = firstOf[size_t(slot[k])];
        if (firstK == k)
            sets[k] = std::move(unique[size_t(slot[k])]);
        else
            sets[k] = sets[firstK];
    }
    return sets;
}
}  // namespace objects
}  // namespace

namespace ContourAnalyser
{
std::vector<ContourSet> ExtractContours(const cv::Mat& image, const std::vector<cv::Vec4b>& colours)
{
    return objects::ExtractAll(image, colours, false, {}, {});
}

std::vector<ContourSet> ExtractContoursWithAreas(const cv::Mat& image, const std::vector<cv::Vec4b>& colours,
                                                 const std::function<bool(int)>& progress,
                                                 const std::function<bool(double)>& part)
{
    return objects::ExtractAll(image, colours, true, progress, part);
}

void CalcContourStats(ContourSet& set, const cv::Size& imageSize)
{
    set.stats.assign(set.contours.size(), 0.0);
    const cv::Rect imageRect(cv::Point(0, 0), imageSize);
    std::vector<uchar> buffer;
    std::vector<int> members;
    std::vector<cv::Vec4i> hierarchy;
    std::vector<cv::Mat> group;
    for (size_t i = 0; i < set.contours.size(); ++i)
    {
        const ContourView contour = set.contours[i];
        if (contour.empty() || imageSize.area() <= 0)
            continue;

        // The contour is filled with its holes left open, within the rectangle that holds the
        // whole group, instead of over the whole image: the same pixels at a fraction of the cost.
        CollectNested(set, static_cast<int>(i), members, hierarchy);
        group.clear();
        cv::Rect box = PointsBox(contour);
        for (int m : members)
        {
            group.push_back(Header(set.contours[size_t(m)]));
            if (!set.contours[size_t(m)].empty())
                box |= PointsBox(set.contours[size_t(m)]);
        }
        // A group reaching outside the image is drawn clipped on an image-sized mask.
        const bool inside = (box & imageRect) == box;
        const cv::Rect area = inside ? box : imageRect;
        buffer.assign(size_t(area.width) * size_t(area.height), 0);
        cv::Mat mask(area.height, area.width, CV_8UC1, buffer.data());
        cv::drawContours(mask, group, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8, hierarchy, INT_MAX,
                         -area.tl());
        set.stats.SetArea(i, cv::countNonZero(mask));
    }
}

ContourStats CalcShapeStats(const ContourView& points)
{
    return ShapeStats(points);
}

ContourStats CalcShapeStats(const std::vector<cv::Point2f>& points)
{
    return ShapeStats(points);
}

cv::RotatedRect FitRotatedBox(const ContourView& points)
{
    return points.empty() ? cv::RotatedRect(cv::Point2f(0.0f, 0.0f), cv::Size2f(0.0f, 0.0f), 0.0f)
                          : cv::minAreaRect(points.Array());
}

cv::RotatedRect FitEllipse(const ContourView& points)
{
    return EllipseOf(points);
}

double CalcFeretDiameter(const ContourView& points)
{
    return FeretDiameter(points);
}

double CalcFeretDiameter(const std::vector<cv::Point2f>& points)
{
    return FeretDiameter(points);
}

void DrawContours(cv::Mat& image, const ContourSet& set, int index, const cv::Scalar& colour, int thickness,
                  int lineType, const std::function<bool()>& stop)
{
    const int count = static_cast<int>(set.contours.size());
    if (index >= count || index < -1 || count == 0)
        return;
    std::vector<cv::Mat> batch;
    if (set.hierarchy.size() != set.contours.size())
    {
        // Without a hierarchy the contours are drawn as a plain list.
        for (int i = index < 0 ? 0 : index; i < (index < 0 ? count : index + 1); ++i)
            batch.push_back(Header(set.contours[size_t(i)]));
        cv::drawContours(image, batch, index < 0 ? -1 : 0, colour, thickness, lineType);
        return;
    }
    std::vector<int> members;
    std::vector<cv::Vec4i> group, hierarchy;
    if (index >= 0)
    {
        CollectNested(set, index, members, hierarchy);
        for (int m : members)
            batch.push_back(Header(set.contours[size_t(m)]));
        cv::drawContours(image, batch, 0, colour, thickness, lineType, hierarchy, INT_MAX);
        return;
    }
    // Every object with its holes: the objects in batches, each batch one call with the objects
    // linked in their order, so that a panel of millions of objects needs neither a header for
    // each at once nor a call for each. Objects do not overlap, so a fill of a batch fills each
    // object as a fill of the whole list does.
    constexpr size_t kBatch = 4096;
    int previousRoot = -1;
    auto flush = [&] {
        if (!batch.empty())
            cv::drawContours(image, batch, -1, colour, thickness, lineType, hierarchy, INT_MAX);
        batch.clear();
        hierarchy.clear();
        previousRoot = -1;
    };
    for (int outer : OuterContourIndices(set))
    {
        if (batch.empty() && stop && stop())
            return;
        CollectNested(set, outer, members, group);
        const int base = static_cast<int>(batch.size());
        for (size_t m = 0; m < members.size(); ++m)
        {
            batch.push_back(Header(set.contours[size_t(members[m])]));
            cv::Vec4i link = group[m];
            for (int k = 0; k < 4; ++k)
                if (link[k] >= 0)
                    link[k] += base;
            hierarchy.push_back(link);
        }
        hierarchy[size_t(base)][1] = previousRoot;
        if (previousRoot >= 0)
            hierarchy[size_t(previousRoot)][0] = base;
        previousRoot = base;
        if (batch.size() >= kBatch)
            flush();
    }
    flush();
}

namespace
{
// The perimeter a contour of one or two points stands for, in pixel edges scaled: one pixel's
// four edges, 2 sx + 2 sy; two points the six edges of two pixels side by side along their run
// (4 sx + 2 sy for a row, 2 sx + 4 sy for a column, 3 sx + 3 sy on a slant). At one unit a pixel
// these are the constants 4 and 6.
double SmallPerimeter(const ContourView& contour, double sx, double sy)
{
    if (contour.size() == 1)
        return 2.0 * sx + 2.0 * sy;
    const cv::Point step = contour[1] - contour[0];
    if (step.y == 0)
        return 4.0 * sx + 2.0 * sy;
    if (step.x == 0)
        return 2.0 * sx + 4.0 * sy;
    return 3.0 * sx + 3.0 * sy;
}

// The shape measures of a contour in distance units, computed in double precision from its
// pixel positions: each length from whole pixel steps scaled, so that two objects of the same
// shape have the same measures wherever they lie, and no measure carries the rounding of scaled
// single-precision points (250 pixels of 0.1 are 25, not 24.999996). The fitted rectangle and
// ellipse are single-precision fits of the scaled points, kept per thread between calls, since
// the exports measure every contour of a class.
ContourStats ScaledStats(const ContourView& contour, double pixelArea, const std::pair<double, double>& scale,
                         bool sizesOnly)
{
    const double sx = scale.first;
    const double sy = scale.second;
    ContourStats stats;
    stats.Area = pixelArea * sx * sy;
    const size_t n = contour.size();
    if (n == 0)
        return stats;
    // The polygon's area (twice, in whole pixels, exact) and its length.
    double polygon = 0.0;
    if (n <= 2)
    {
        polygon = double(n);
        stats.Perimeter = SmallPerimeter(contour, sx, sy);
    }
    else
    {
        std::int64_t twice = 0;
        double length = 0.0;
        cv::Point previous = contour.back();
        for (const cv::Point& p : contour)
        {
            twice += std::int64_t(previous.x) * p.y - std::int64_t(previous.y) * p.x;
            length += Distance(previous, p, sx, sy);
            previous = p;
        }
        polygon = double(twice < 0 ? -twice : twice) * 0.5;
        stats.Perimeter = length;
    }
    stats.Circularity = 4.0 * CV_PI * polygon * sx * sy / (stats.Perimeter * stats.Perimeter);
    // The pixel box scaled: the box of the scaled points would snap its edges to whole distance
    // units (a 3-pixel object at 0.01 m a pixel would be 1 m wide).
    const cv::Rect box = PointsBox(contour);
    stats.XBB = static_cast<float>(box.x * sx);
    stats.YBB = static_cast<float>(box.y * sy);
    stats.WidthBB = static_cast<float>(box.width * sx);
    stats.HeightBB = static_cast<float>(box.height * sy);
    if (sizesOnly)
        return stats;
    std::int64_t sumX = 0;
    std::int64_t sumY = 0;
    for (const cv::Point& p : contour)
    {
        sumX += p.x;
        sumY += p.y;
    }
    stats.CentroidX = static_cast<float>(double(sumX) / double(n) * sx);
    stats.CentroidY = static_cast<float>(double(sumY) / double(n) * sy);
    stats.Feret = FeretDiameter(contour, sx, sy);
    thread_local std::vector<cv::Point2f> scaled;
    scaled.clear();
    const float fx = static_cast<float>(sx);
    const float fy = static_cast<float>(sy);
    for (const cv::Point& p : contour)
        scaled.emplace_back(float(p.x) * fx, float(p.y) * fy);
    stats.minAreaRect = cv::minAreaRect(scaled);
    stats.ellipse = EllipseOf(scaled);
    if (scaled.capacity() > 65536)
        std::vector<cv::Point2f>().swap(scaled);
    return stats;
}

// Calls visit(i, area) for each outer boundary i, in order; false when the set has no hierarchy.
template <typename Visit>
bool ForEachOuter(const ContourSet& set, Visit&& visit)
{
    if (set.hierarchy.empty())
    {
        wxLogWarning("Stats calc: Invalid input provided");
        return false;
    }
    for (size_t i = 0; i < set.contours.size() && i < set.hierarchy.size(); ++i)
        if (set.hierarchy[i][3] == -1)
            visit(i, i < set.stats.size() ? set.stats.Area(i) : 0.0);
    return true;
}

struct Summary
{
    double min, max, mean, median;
};

// The values' summary, the median as StatsUtils::Median gives it (the middle value of the sorted
// values, or the mean of the two middle ones) found by selection instead of a sort: a class may
// have millions of objects. The values are reordered.
Summary Summarise(std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    Summary summary{*std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                    sum / double(values.size()), 0.0};
    const size_t n = values.size();
    const auto middle = values.begin() + std::ptrdiff_t(n / 2);
    std::nth_element(values.begin(), middle, values.end());
    summary.median = n % 2 == 1 ? *middle : (*std::max_element(values.begin(), middle) + *middle) / 2.0;
    return summary;
}

// The summary from the five measures it reads, each in list order.
ContourAggregateStats Aggregate(std::vector<double> (&measures)[5])
{
    ContourAggregateStats result;
    if (measures[0].empty())
    {
        wxLogWarning("Aggregate stats: Invalid input provided");
        return result;
    }
    const Summary width = Summarise(measures[0]);
    const Summary height = Summarise(measures[1]);
    const Summary area = Summarise(measures[2]);
    const Summary perimeter = Summarise(measures[3]);
    const Summary circularity = Summarise(measures[4]);
    result.minWidth = width.min;
    result.maxWidth = width.max;
    result.meanWidth = width.mean;
    result.medianWidth = width.median;
    result.minHeight = height.min;
    result.maxHeight = height.max;
    result.meanHeight = height.mean;
    result.medianHeight = height.median;
    result.minArea = area.min;
    result.maxArea = area.max;
    result.meanArea = area.mean;
    result.medianArea = area.median;
    result.meanPerimeter = perimeter.mean;
    result.medianPerimeter = perimeter.median;
    result.meanCircularity = circularity.mean;
    result.medianCircularity = circularity.median;
    return result;
}

void AddMeasures(const ContourStats& s, std::vector<double> (&measures)[5])
{
    measures[0].push_back(double(s.WidthBB));
    measures[1].push_back(double(s.HeightBB));
    measures[2].push_back(s.Area);
    measures[3].push_back(s.Perimeter);
    measures[4].push_back(s.Circularity);
}
}  // namespace

std::vector<ContourStats> CalcContourStatsForUnit(const ContourSet& set, const std::pair<double, double>& scale)
{
    std::vector<ContourStats> result;
    ForEachOuter(set, [&](size_t i, double area) { result.push_back(ScaledStats(set.contours[i], area, scale, false)); });
    return result;
}

ContourAggregateStats CalcContourAggregateStatsForUnit(const ContourSet& set, const std::pair<double, double>& scale,
                                                       bool withMedians, const std::function<bool()>& stop)
{
    // Five numbers an object instead of its whole record: a class may have millions of objects.
    std::vector<double> measures[5];
    if (withMedians || set.hierarchy.empty())
    {
        ForEachOuter(set, [&](size_t i, double area) {
            AddMeasures(ScaledStats(set.contours[i], area, scale, true), measures);
        });
        return Aggregate(measures);
    }
    // Without medians no list is kept: each value is folded into its minimum, maximum and sum in
    // contour order, as Aggregate finds them.
    struct Fold
    {
        double min = 0.0, max = 0.0, sum = 0.0;
    } folds[5];
    size_t count = 0;
    bool stopped = false;
    ForEachOuter(set, [&](size_t i, double area) {
        if (stopped || (stop && (i & 4095) == 0 && (stopped = stop())))
            return;
        const ContourStats s = ScaledStats(set.contours[i], area, scale, true);
        const double values[5] = {double(s.WidthBB), double(s.HeightBB), s.Area, s.Perimeter, s.Circularity};
        for (size_t m = 0; m < 5; ++m)
        {
            Fold& fold = folds[m];
            const double v = values[m];
            if (count == 0)
                fold.min = fold.max = v;
            // As std::min_element and std::max_element keep their first extreme.
            if (v < fold.min)
                fold.min = v;
            if (fold.max < v)
                fold.max = v;
            fold.sum += v;
        }
        ++count;
    });
    // A stopped fold's result is not used, and an empty one is no fault to tell of.
    if (stopped)
        return ContourAggregateStats{};
    if (count == 0)
        return Aggregate(measures);  // says why
    const auto mean = [count](const Fold& fold) { return fold.sum / double(count); };
    ContourAggregateStats result;
    result.minWidth = folds[0].min;
    result.maxWidth = folds[0].max;
    result.meanWidth = mean(folds[0]);
    result.minHeight = folds[1].min;
    result.maxHeight = folds[1].max;
    result.meanHeight = mean(folds[1]);
    result.minArea = folds[2].min;
    result.maxArea = folds[2].max;
    result.meanArea = mean(folds[2]);
    result.meanPerimeter = mean(folds[3]);
    result.meanCircularity = mean(folds[4]);
    return result;
}

cv::Rect BoundingBox(const ContourView& points)
{
    return points.empty() ? cv::Rect() : PointsBox(points);
}

ContourStats CalcScaledContourStats(const ContourView& contour, double pixelArea,
                                    const std::pair<double, double>& scale)
{
    return ScaledStats(contour, pixelArea, scale, false);
}

ContourAggregateStats CalcContourAggregateStats(const std::vector<ContourStats>& stats)
{
    std::vector<double> measures[5];
    for (const ContourStats& s : stats)
        AddMeasures(s, measures);
    return Aggregate(measures);
}

int FindContourAtPoint(const cv::Point2f& point, const ContourSet& set)
{
    // The click falls on the pixel whose square [x, x + 1) x [y, y + 1) holds it. Contour points
    // are pixel indices and pass through the border pixels, so the pixel belongs to an object when
    // it lies inside or on the outer contour, and to a hole only when it lies strictly inside the
    // hole's contour (whose points are the object's pixels around the hole).
    const cv::Point2f pixel(std::floor(point.x), std::floor(point.y));
    const int n = static_cast<int>(set.contours.size());
    const bool haveHierarchy = set.hierarchy.size() == set.contours.size();
    for (int i = 0; i < n; ++i)
    {
        const ContourView contour = set.contours[size_t(i)];
        if (contour.empty())
            continue;
        const cv::Rect box = PointsBox(contour);
        if (!(pixel.x >= box.x && pixel.x < box.x + box.width && pixel.y >= box.y && pixel.y < box.y + box.height))
            continue;
        if (cv::pointPolygonTest(contour.Array(), pixel, false) < 0)
            continue;
        if (haveHierarchy && set.hierarchy[i][3] != -1)
            continue;
        bool inHole = false;
        int hole = haveHierarchy ? set.hierarchy[i][2] : -1;
        for (int steps = 0; hole >= 0 && hole < n && steps < n && !inHole; ++steps)
        {
            const ContourView holeContour = set.contours[size_t(hole)];
            inHole = !holeContour.empty() && cv::pointPolygonTest(holeContour.Array(), pixel, false) > 0;
            hole = set.hierarchy[hole][0];
        }
        if (!inHole)
            return i;
    }
    return -1;
}
}  // namespace ContourAnalyser

// The lists of contours and their statistics.
bool operator==(const ContourView& a, const ContourView& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

ContourList::ContourList(std::initializer_list<std::vector<cv::Point>> contours)
{
    for (const std::vector<cv::Point>& contour : contours)
        push_back(contour);
}

ContourList::ContourList(const std::vector<std::vector<cv::Point>>& contours)
{
    ends_.reserve(contours.size());
    for (const std::vector<cv::Point>& contour : contours)
        push_back(contour);
}

ContourView ContourList::at(std::size_t i) const
{
    if (i >= size())
        throw std::out_of_range("ContourList::at");
    return (*this)[i];
}

void ContourList::push_back(ContourView points)
{
    points_.insert(points_.end(), points.begin(), points.end());
    ends_.push_back(Count(points_.size()));
}

void ContourList::Reserve(std::size_t contours, std::size_t points)
{
    ends_.reserve(contours);
    points_.reserve(points);
}

void ContourList::Append(const ContourList& other, std::size_t first, std::size_t end)
{
    if (first >= end)
        return;
    const std::size_t from = first == 0 ? 0 : other.ends_[first - 1];
    const std::size_t base = points_.size();
    points_.insert(points_.end(), other.points_.begin() + std::ptrdiff_t(from),
                   other.points_.begin() + std::ptrdiff_t(other.ends_[end - 1]));
    for (std::size_t i = first; i < end; ++i)
        ends_.push_back(Count(base + (other.ends_[i] - from)));
}

void ContourList::BeginContour()
{
    ends_.push_back(Count(points_.size()));
}

void ContourList::clear()
{
    points_.clear();
    ends_.clear();
}

void ContourList::ShrinkToFit()
{
    points_.shrink_to_fit();
    ends_.shrink_to_fit();
}

std::size_t ContourList::HeldBytes() const
{
    return points_.capacity() * sizeof(cv::Point) + ends_.capacity() * sizeof(std::uint32_t);
}

std::uint32_t ContourList::Count(std::size_t n)
{
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("ContourList: more points than it can index");
    return static_cast<std::uint32_t>(n);
}

ContourPixelStats ContourStatsList::operator[](std::size_t i) const
{
    ContourPixelStats stats;
    stats.Area = areas_[i];
    // A set made by hand may hold more areas than contours: such an entry has no box.
    if (i >= contours_->size())
        return stats;
    const ContourView points = (*contours_)[i];
    if (points.empty())
        return stats;
    const cv::Rect box = PointsBox(points);
    stats.XBB = float(box.x);
    stats.YBB = float(box.y);
    stats.WidthBB = float(box.width);
    stats.HeightBB = float(box.height);
    // As ContourStats: the mean of the points, summed in single precision.
    float sumX = 0.0f;
    float sumY = 0.0f;
    for (const cv::Point& p : points)
    {
        sumX += float(p.x);
        sumY += float(p.y);
    }
    stats.CentroidX = sumX / float(points.size());
    stats.CentroidY = sumY / float(points.size());
    return stats;
}

ContourPixelStats ContourStatsList::at(std::size_t i) const
{
    if (i >= size() || i >= contours_->size())
        throw std::out_of_range("ContourStatsList::at");
    return (*this)[i];
}
