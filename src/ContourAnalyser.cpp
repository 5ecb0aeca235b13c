#include "ContourAnalyser.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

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
double Distance(const P& a, const P& b)
{
    const double dx = double(a.x) - double(b.x);
    const double dy = double(a.y) - double(b.y);
    return std::sqrt(dx * dx + dy * dy);
}

// The farthest pair of points lies on the convex hull: build it (monotone chain), then try the
// pairs of its corners only.
template <typename P>
double FeretDiameter(const std::vector<P>& points)
{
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
    double best = 0.0;
    for (size_t i = 0; i < k; ++i)
        for (size_t j = i + 1; j < k; ++j)
            best = std::max(best, Distance(hull[i], hull[j]));
    // A contour of millions of points leaves no scratch of its size behind.
    if (sorted.capacity() > 65536)
    {
        std::vector<P>().swap(sorted);
        std::vector<P>().swap(hull);
    }
    return best;
}

// cv::contourArea, cv::arcLength (closed) and cv::boundingRect of pixel positions, the same
// operations in the same order without the cost of a call per contour.
template <typename P>
double PolygonArea(const std::vector<P>& points)
{
    double twice = 0.0;
    cv::Point2f previous(float(points.back().x), float(points.back().y));
    for (const P& point : points)
    {
        const cv::Point2f p(float(point.x), float(point.y));
        twice += double(previous.x) * p.y - double(previous.y) * p.x;
        previous = p;
    }
    return std::abs(twice * 0.5);
}

template <typename P>
double PolygonLength(const std::vector<P>& points)
{
    double length = 0.0;
    cv::Point2f previous(float(points.back().x), float(points.back().y));
    for (const P& point : points)
    {
        const cv::Point2f p(float(point.x), float(point.y));
        const float dx = p.x - previous.x, dy = p.y - previous.y;
        length += std::sqrt(dx * dx + dy * dy);
        previous = p;
    }
    return length;
}

template <typename P>
cv::Rect PointsBox(const std::vector<P>& points)
{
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
template <typename P>
cv::RotatedRect EllipseOf(const std::vector<P>& points)
{
    if (points.size() >= 5)
    {
        try
        {
            return cv::fitEllipse(points);
        }
        catch (const cv::Exception&)
        {
            // Degenerate point sets have no ellipse.
        }
    }
    return cv::RotatedRect(cv::Point2f(0.0f, 0.0f), cv::Size2f(0.0f, 0.0f), 0.0f);
}

// Every statistic of a contour; with sizesOnly just the box, area, perimeter and circularity
// (the same values, without the costly rectangle, ellipse and Feret fits). With summed, area,
// perimeter and box are summed here instead of by the OpenCV calls (the same values). Without
// fits the rotated box and the ellipse stay zero.
template <typename P>
ContourStats ShapeStats(const std::vector<P>& points, bool sizesOnly = false, bool summed = false, bool fits = true)
{
    ContourStats stats;
    const size_t n = points.size();
    if (n == 0)
        return stats;
    const double area = n == 1 ? 1.0 : n == 2 ? 2.0 : summed ? PolygonArea(points) : cv::contourArea(points);
    stats.Perimeter = n == 1 ? 4.0 : n == 2 ? 6.0 : summed ? PolygonLength(points) : cv::arcLength(points, true);
    stats.Circularity = 4.0 * CV_PI * area / (stats.Perimeter * stats.Perimeter);
    const cv::Rect box = summed ? PointsBox(points) : cv::boundingRect(points);
    stats.XBB = float(box.x);
    stats.YBB = float(box.y);
    stats.WidthBB = float(box.width);
    stats.HeightBB = float(box.height);
    if (sizesOnly)
        return stats;
    if (fits)
        stats.minAreaRect = cv::minAreaRect(points);
    float sumX = 0.0f;
    float sumY = 0.0f;
    for (const auto& p : points)
    {
        sumX += float(p.x);
        sumY += float(p.y);
    }
    stats.CentroidX = sumX / float(n);
    stats.CentroidY = sumY / float(n);
    if (fits)
        stats.ellipse = EllipseOf(points);
    stats.Feret = FeretDiameter(points);
    return stats;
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

// The objects of every colour from one pass over the image. The pass cuts each row into runs of
// equal pixels; the runs of a colour give its 8-connected objects and the 4-connected regions of
// other pixels (holes) by union-find, and each border is then traced on the image itself with
// the border following of cv::findContours (Suzuki and Abe), so the points, their order and the
// hierarchy are those of cv::findContours(mask, RETR_CCOMP, CHAIN_APPROX_SIMPLE) on the colour's
// mask. Its list is the reverse of the order in which the scan meets the borders: the objects by
// their first pixel in raster order, the last first, each followed by its holes, the last first.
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

private:
    std::vector<int> parent_;
};

// The image as the tracer reads it: pixel (x, y) is base[y * stride + x].
struct Plane
{
    const std::uint32_t* base;
    std::ptrdiff_t stride;
    int width, height;
};

// The pixels a hole's border passes through, each counted once although the border may pass a
// pixel twice (a one-pixel-wide neck): bits set while tracing, cleared afterwards.
class VisitCounter
{
public:
    explicit VisitCounter(const Plane& plane) : width_(plane.width)
    {
        bits_.assign((size_t(plane.width) * size_t(plane.height) + 63) / 64, 0);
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

// The neighbours of pixel (x, y) equal to the colour, bit s for direction s (the direction
// codes run counter-clockwise from east: E, NE, N, NW, W, SW, S, SE).
class Neighbourhood
{
public:
    Neighbourhood(const Plane& plane, std::uint32_t colour)
        : plane_(plane), colour_(colour), innerWidth_(unsigned(std::max(plane.width - 3, 0))),
          innerHeight_(unsigned(std::max(plane.height - 2, 0)))
    {
        for (int s = 0; s < 8; ++s)
            delta_[s] = kDy[s] * plane.stride + kDx[s];
#ifdef __SSE2__
        colours_ = _mm_set1_epi32(static_cast<int>(colour));
#endif
    }

    unsigned Mask(const std::uint32_t* p, int x, int y) const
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
    int EastRun(const std::uint32_t* p, int x, int y) const
    {
        const bool below = y + 1 < plane_.height;
        const std::uint32_t* under = p + plane_.stride;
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
    int WestRun(const std::uint32_t* p, int x, int y) const
    {
        const bool above = y > 0;
        const std::uint32_t* over = p - plane_.stride;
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
    unsigned Compare(const std::uint32_t* p) const
    {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(pixels, colours_))));
    }
    __m128i colours_;
#endif
    const Plane& plane_;
    std::uint32_t colour_;
    // Pixels x from 1 to innerWidth_ and y from 1 to innerHeight_ have all the pixels read inside.
    unsigned innerWidth_, innerHeight_;
    std::ptrdiff_t delta_[8];
};

// One border of the pixels equal to `colour`, from its start pixel (an object's first pixel, or
// for a hole the pixel left of the hole's first pixel), as cv::findContours follows it: from
// each pixel the next is the first neighbour of the colour turning counter-clockwise from the
// direction back to the previous pixel, and only the points where the direction changes are
// kept. Neighbours outside the image count as other colours.
void TraceBorder(const Neighbourhood& around, int x0, int y0, bool hole, const std::uint32_t* start,
                 std::vector<cv::Point>& out, VisitCounter* visits)
{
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
        out.emplace_back(x0, y0);
        if (visits)
            visits->Visit(x0, y0);
        return;
    }
    const int lastX = x0 + kDx[s], lastY = y0 + kDy[s];
    const std::uint32_t* p = start;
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
            out.emplace_back(x, y);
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

// A border to trace: from pixel (x, y), into contour `contour` of the set of distinct colour
// `colour`; a hole's Area is `enclosed` plus the pixels its border passes through.
struct Border
{
    int y, x;
    bool hole;
    int colour;
    int contour;
    std::int64_t enclosed;
};

// The objects and holes of one colour from its runs (in raster order): the set's hierarchy, its
// contours still empty, and the borders to trace into them. With areas, `stats` gets one entry
// per contour with the Area of CalcContourStats: an object's pixel count, and for a hole the
// pixels its border encloses (the hole, with whatever lies in it) and the pixels the border
// passes through (added when it is traced).
ContourSet ObjectsOfColour(const Plane& plane, int colour, const std::vector<Run>& runs, bool areas,
                           std::vector<Border>& borders)
{
    ContourSet set;
    const int n = static_cast<int>(runs.size());
    if (n == 0)
        return set;
    const int width = plane.width, height = plane.height;

    // The runs' 8-connected objects and the gaps' 4-connected regions; gap 0 stands for the
    // outside of the image, to which every gap touching the image's edge belongs.
    Sets objects, regions;
    objects.Reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        objects.Add();
    std::vector<Gap> gaps{{-1, 0, -1, -1}};
    regions.Reserve(size_t(n) + size_t(height) + 1);
    regions.Add();
    std::vector<int> leftGap(static_cast<size_t>(n), 0);
    int prevRunBegin = 0, prevRunEnd = 0, prevGapBegin = 1, prevGapEnd = 1;
    int r = 0;
    for (int y = 0; y < height; ++y)
    {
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
    struct Object
    {
        int firstRun;
        std::int64_t pixels = 0;
        int holes = 0;
    };
    std::vector<int> objectOfRun(static_cast<size_t>(n));
    std::vector<Object> found;
    for (int j = 0; j < n; ++j)
    {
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
    struct Hole
    {
        int firstGap;
        int object;
        std::int64_t pixels = 0;
    };
    std::vector<int> holeOfGap(gaps.size(), -1);
    std::vector<Hole> holes;
    for (int g = 1; g < static_cast<int>(gaps.size()); ++g)
    {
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
    std::vector<std::int64_t> holeEnclosed, objectEnclosed;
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
        while (h >= 0 || o >= 0)
        {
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
    std::vector<int> holeStart(found.size() + 1, 0);
    for (size_t o = 0; o < found.size(); ++o)
        holeStart[o + 1] = holeStart[o] + found[o].holes;
    std::vector<int> holeList(holes.size());
    {
        std::vector<int> fill(holeStart.begin(), holeStart.end() - 1);
        for (int h = static_cast<int>(holes.size()) - 1; h >= 0; --h)
            holeList[fill[holes[h].object]++] = h;
    }

    const size_t total = found.size() + holes.size();
    set.contours.resize(total);
    set.hierarchy.reserve(total);
    if (areas)
        set.stats.resize(total);
    size_t index = 0;
    int previousOuter = -1;
    for (int o = static_cast<int>(found.size()) - 1; o >= 0; --o)
    {
        const Object& object = found[o];
        const int outer = static_cast<int>(index++);
        if (previousOuter >= 0)
            set.hierarchy[previousOuter][0] = outer;
        set.hierarchy.emplace_back(-1, previousOuter, -1, -1);
        previousOuter = outer;
        const Run& first = runs[object.firstRun];
        borders.push_back({first.y, first.x0, false, colour, outer, 0});
        if (areas)
            set.stats[outer].Area = double(object.pixels);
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
            borders.push_back({gap.y, gap.x0 - 1, true, colour, inner, areas ? holeEnclosed[h] : 0});
        }
    }
    return set;
}

// The sets of every colour; a colour given twice gets the same set twice.
std::vector<ContourSet> ExtractAll(const cv::Mat& image, const std::vector<cv::Vec4b>& colours, bool areas)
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

    // Each colour's index among the distinct colours; a pixel of no colour starts no run.
    std::vector<std::uint32_t> distinct;
    std::vector<int> slot(colours.size());
    for (size_t k = 0; k < colours.size(); ++k)
    {
        std::uint32_t packed;
        std::memcpy(&packed, colours[k].val, sizeof packed);
        const auto it = std::find(distinct.begin(), distinct.end(), packed);
        slot[k] = static_cast<int>(it - distinct.begin());
        if (it == distinct.end())
            distinct.push_back(packed);
    }
    std::unordered_map<std::uint32_t, int> lookup;
    if (distinct.size() > 16)
        for (size_t u = 0; u < distinct.size(); ++u)
            lookup.emplace(distinct[u], static_cast<int>(u));
    auto indexOf = [&](std::uint32_t pixel) {
        if (distinct.size() > 16)
        {
            const auto it = lookup.find(pixel);
            return it == lookup.end() ? -1 : it->second;
        }
        for (size_t u = 0; u < distinct.size(); ++u)
            if (distinct[u] == pixel)
                return static_cast<int>(u);
        return -1;
    };

    const Plane plane{bgra.ptr<std::uint32_t>(0), std::ptrdiff_t(bgra.step[0] / sizeof(std::uint32_t)), bgra.cols,
                      bgra.rows};
    std::vector<std::vector<Run>> runs(distinct.size());
    for (int y = 0; y < plane.height; ++y)
    {
        const std::uint32_t* row = plane.base + y * plane.stride;
        int x = 0;
        while (x < plane.width)
        {
            const std::uint32_t pixel = row[x];
            int end = x + 1;
#ifdef __SSE2__
            // Four pixels at a time to the first that differs.
            const __m128i same = _mm_set1_epi32(static_cast<int>(pixel));
            for (; end + 4 <= plane.width; end += 4)
            {
                const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + end));
                const unsigned equal = unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(four, same))));
                if (equal != 15u)
                {
                    end += __builtin_ctz(~equal);
                    break;
                }
            }
            if (end + 4 > plane.width)
#endif
                while (end < plane.width && row[end] == pixel)
                    ++end;
            const int u = indexOf(pixel);
            if (u >= 0)
                runs[u].push_back({y, x, end - 1});
            x = end;
        }
    }

    std::vector<ContourSet> unique(distinct.size());
    std::vector<Border> borders;
    for (size_t u = 0; u < distinct.size(); ++u)
    {
        unique[u] = ObjectsOfColour(plane, static_cast<int>(u), runs[u], areas, borders);
        std::vector<Run>().swap(runs[u]);
    }

    // The borders of all colours from the top down: borders that start near each other run
    // through the same rows, which are then still in the cache.
    std::sort(borders.begin(), borders.end(),
              [](const Border& a, const Border& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    std::vector<Neighbourhood> around;
    around.reserve(distinct.size());
    for (std::uint32_t colour : distinct)
        around.emplace_back(plane, colour);
    std::unique_ptr<VisitCounter> visits;
    if (areas)
        visits = std::make_unique<VisitCounter>(plane);
    for (const Border& border : borders)
    {
        ContourSet& set = unique[size_t(border.colour)];
        const bool counted = areas && border.hole;
        TraceBorder(around[size_t(border.colour)], border.x, border.y, border.hole,
                    plane.base + border.y * plane.stride + border.x, set.contours[size_t(border.contour)],
                    counted ? visits.get() : nullptr);
        if (counted)
            set.stats[size_t(border.contour)].Area = double(border.enclosed) + double(visits->Take());
    }
    // A repeated colour copies the set of its first occurrence.
    std::vector<ContourSet> sets(colours.size());
    for (size_t k = 0; k < colours.size(); ++k)
    {
        const size_t firstK = size_t(std::find(slot.begin(), slot.end(), slot[k]) - slot.begin());
        if (firstK == k)
            sets[k] = std::move(unique[slot[k]]);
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
    return objects::ExtractAll(image, colours, false);
}

std::vector<ContourSet> ExtractContoursWithAreas(const cv::Mat& image, const std::vector<cv::Vec4b>& colours)
{
    return objects::ExtractAll(image, colours, true);
}

void CompleteContourStats(ContourSet& set)
{
    set.stats.resize(set.contours.size());
    for (size_t i = 0; i < set.contours.size(); ++i)
    {
        const double area = set.stats[i].Area;
        set.stats[i] = ShapeStats(set.contours[i], false, true, false);
        set.stats[i].Area = area;
    }
}

void CalcContourStats(ContourSet& set, const cv::Size& imageSize)
{
    set.stats.assign(set.contours.size(), ContourStats());
    const cv::Rect imageRect(cv::Point(0, 0), imageSize);
    std::vector<uchar> buffer;
    std::vector<int> members;
    std::vector<cv::Vec4i> hierarchy;
    std::vector<cv::Mat> group;
    for (size_t i = 0; i < set.contours.size(); ++i)
    {
        const auto& contour = set.contours[i];
        set.stats[i] = ShapeStats(contour);
        if (contour.empty() || imageSize.area() <= 0)
            continue;

        // The contour is filled with its holes left open, within the rectangle that holds the
        // whole group, instead of over the whole image: the same pixels at a fraction of the cost.
        CollectNested(set, static_cast<int>(i), members, hierarchy);
        group.clear();
        cv::Rect box = cv::boundingRect(contour);
        for (int m : members)
        {
            group.emplace_back(set.contours[m], false);
            box |= cv::boundingRect(set.contours[m]);
        }
        // A group reaching outside the image is drawn clipped on an image-sized mask.
        const bool inside = (box & imageRect) == box;
        const cv::Rect area = inside ? box : imageRect;
        buffer.assign(size_t(area.width) * size_t(area.height), 0);
        cv::Mat mask(area.height, area.width, CV_8UC1, buffer.data());
        cv::drawContours(mask, group, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8, hierarchy, INT_MAX,
                         -area.tl());
        set.stats[i].Area = cv::countNonZero(mask);
    }
}

ContourStats CalcShapeStats(const std::vector<cv::Point>& points)
{
    return ShapeStats(points);
}

ContourStats CalcShapeStats(const std::vector<cv::Point2f>& points)
{
    return ShapeStats(points);
}

cv::RotatedRect FitRotatedBox(const std::vector<cv::Point>& points)
{
    return points.empty() ? cv::RotatedRect(cv::Point2f(0.0f, 0.0f), cv::Size2f(0.0f, 0.0f), 0.0f)
                          : cv::minAreaRect(points);
}

cv::RotatedRect FitEllipse(const std::vector<cv::Point>& points)
{
    return EllipseOf(points);
}

double CalcFeretDiameter(const std::vector<cv::Point>& points)
{
    return FeretDiameter(points);
}

double CalcFeretDiameter(const std::vector<cv::Point2f>& points)
{
    return FeretDiameter(points);
}

namespace
{
ContourStats ScaledStats(const std::vector<cv::Point>& contour, double pixelArea, const std::pair<double, double>& scale,
                         bool sizesOnly)
{
    const float sx = static_cast<float>(scale.first);
    const float sy = static_cast<float>(scale.second);
    std::vector<cv::Point2f> scaled;
    scaled.reserve(contour.size());
    for (const auto& p : contour)
        scaled.emplace_back(float(p.x) * sx, float(p.y) * sy);
    ContourStats stats = ShapeStats(scaled, sizesOnly);
    // The box of the scaled points would snap its edges to whole distance units (a 3-pixel
    // object at 0.01 m a pixel would be 1 m wide): the pixel box is scaled instead.
    const cv::Rect box = contour.empty() ? cv::Rect() : cv::boundingRect(contour);
    stats.XBB = static_cast<float>(box.x * scale.first);
    stats.YBB = static_cast<float>(box.y * scale.second);
    stats.WidthBB = static_cast<float>(box.width * scale.first);
    stats.HeightBB = static_cast<float>(box.height * scale.second);
    stats.Area = pixelArea * scale.first * scale.second;
    return stats;
}

std::vector<ContourStats> StatsForUnit(const ContourSet& set, const std::pair<double, double>& scale, bool sizesOnly)
{
    if (set.hierarchy.empty())
    {
        wxLogWarning("Stats calc: Invalid input provided");
        return {};
    }
    std::vector<ContourStats> result;
    for (size_t i = 0; i < set.contours.size() && i < set.hierarchy.size(); ++i)
        if (set.hierarchy[i][3] == -1)
            result.push_back(
                ScaledStats(set.contours[i], i < set.stats.size() ? set.stats[i].Area : 0.0, scale, sizesOnly));
    return result;
}
}  // namespace

std::vector<ContourStats> CalcContourStatsForUnit(const ContourSet& set, const std::pair<double, double>& scale)
{
    return StatsForUnit(set, scale, false);
}

ContourAggregateStats CalcContourAggregateStatsForUnit(const ContourSet& set, const std::pair<double, double>& scale)
{
    return CalcContourAggregateStats(StatsForUnit(set, scale, true));
}

ContourStats CalcScaledContourStats(const std::vector<cv::Point>& contour, double pixelArea,
                                    const std::pair<double, double>& scale)
{
    return ScaledStats(contour, pixelArea, scale, false);
}

ContourAggregateStats CalcContourAggregateStats(const std::vector<ContourStats>& stats)
{
    ContourAggregateStats result;
    if (stats.empty())
    {
        wxLogWarning("Aggregate stats: Invalid input provided");
        return result;
    }
    struct Summary
    {
        double min, max, mean, median;
    };
    auto summarise = [&](double (*measure)(const ContourStats&)) {
        std::vector<double> values;
        values.reserve(stats.size());
        for (const auto& s : stats)
            values.push_back(measure(s));
        double sum = 0.0;
        for (double v : values)
            sum += v;
        return Summary{*std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                       sum / double(values.size()), StatsUtils::Median(values)};
    };
    const Summary width = summarise([](const ContourStats& s) { return double(s.WidthBB); });
    const Summary height = summarise([](const ContourStats& s) { return double(s.HeightBB); });
    const Summary area = summarise([](const ContourStats& s) { return s.Area; });
    const Summary perimeter = summarise([](const ContourStats& s) { return s.Perimeter; });
    const Summary circularity = summarise([](const ContourStats& s) { return s.Circularity; });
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
        const auto& contour = set.contours[i];
        if (contour.empty())
            continue;
        const cv::Rect box = cv::boundingRect(contour);
        if (!(pixel.x >= box.x && pixel.x < box.x + box.width && pixel.y >= box.y && pixel.y < box.y + box.height))
            continue;
        if (cv::pointPolygonTest(contour, pixel, false) < 0)
            continue;
        if (haveHierarchy && set.hierarchy[i][3] != -1)
            continue;
        bool inHole = false;
        int hole = haveHierarchy ? set.hierarchy[i][2] : -1;
        for (int steps = 0; hole >= 0 && hole < n && steps < n && !inHole; ++steps)
        {
            inHole = !set.contours[hole].empty() && cv::pointPolygonTest(set.contours[hole], pixel, false) > 0;
            hole = set.hierarchy[hole][0];
        }
        if (!inHole)
            return i;
    }
    return -1;
}
}  // namespace ContourAnalyser
