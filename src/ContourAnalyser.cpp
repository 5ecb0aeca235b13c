#include "ContourAnalyser.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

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
    std::vector<P> sorted(points);
    std::sort(sorted.begin(), sorted.end(),
              [](const P& a, const P& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.size() < 2)
        return 0.0;
    std::vector<P> hull(2 * sorted.size());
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
    hull.resize(k);
    double best = 0.0;
    for (size_t i = 0; i < hull.size(); ++i)
        for (size_t j = i + 1; j < hull.size(); ++j)
            best = std::max(best, Distance(hull[i], hull[j]));
    return best;
}

// Every statistic of a contour; with sizesOnly just the box, area, perimeter and circularity
// (the same values, without the costly rectangle, ellipse and Feret fits).
template <typename P>
ContourStats ShapeStats(const std::vector<P>& points, bool sizesOnly = false)
{
    ContourStats stats;
    const size_t n = points.size();
    if (n == 0)
        return stats;
    const double area = n == 1 ? 1.0 : n == 2 ? 2.0 : cv::contourArea(points);
    stats.Perimeter = n == 1 ? 4.0 : n == 2 ? 6.0 : cv::arcLength(points, true);
    stats.Circularity = 4.0 * CV_PI * area / (stats.Perimeter * stats.Perimeter);
    const cv::Rect box = cv::boundingRect(points);
    stats.XBB = float(box.x);
    stats.YBB = float(box.y);
    stats.WidthBB = float(box.width);
    stats.HeightBB = float(box.height);
    if (sizesOnly)
        return stats;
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
    if (n >= 5)
    {
        try
        {
            stats.ellipse = cv::fitEllipse(points);
        }
        catch (const cv::Exception&)
        {
            // Degenerate point sets have no ellipse; it stays zero.
        }
    }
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

namespace ContourAnalyser
{
std::vector<ContourSet> ExtractContours(const cv::Mat& image, const std::vector<cv::Vec4b>& colours)
{
    const bool convertible = !image.empty() && image.depth() == CV_8U &&
                             (image.channels() == 1 || image.channels() == 3 || image.channels() == 4);
    if (!convertible || colours.empty())
    {
        wxLogWarning("Extract contours: Invalid input data");
        return {};
    }
    const cv::Mat bgra = image.channels() == 4 ? image : ImageUtils::ToBGRA(image);

    // Each pixel is labelled once with the first colour equal to it, so that a class's mask is
    // a cheap comparison instead of a four-channel range test per class.
    std::vector<std::uint32_t> packed(colours.size());
    std::vector<int> first(colours.size());
    for (size_t k = 0; k < colours.size(); ++k)
    {
        std::memcpy(&packed[k], colours[k].val, sizeof(std::uint32_t));
        first[k] = static_cast<int>(std::find(packed.begin(), packed.begin() + k, packed[k]) - packed.begin());
    }
    const bool labelled = colours.size() < 255;
    cv::Mat labels;
    if (labelled)
    {
        labels.create(bgra.size(), CV_8UC1);
        for (int y = 0; y < bgra.rows; ++y)
        {
            const uchar* pixels = bgra.ptr<uchar>(y);
            uchar* out = labels.ptr<uchar>(y);
            std::uint32_t last = 0;
            uchar lastLabel = 255;
            bool haveLast = false;
            for (int x = 0; x < bgra.cols; ++x)
            {
                std::uint32_t pixel;
                std::memcpy(&pixel, pixels + size_t(x) * 4, sizeof(pixel));
                if (!haveLast || pixel != last)
                {
                    last = pixel;
                    haveLast = true;
                    const auto it = std::find(packed.begin(), packed.end(), pixel);
                    lastLabel = it == packed.end() ? uchar(255) : uchar(it - packed.begin());
                }
                out[x] = lastLabel;
            }
        }
    }

    std::vector<ContourSet> sets;
    sets.reserve(colours.size());
    cv::Mat mask;
    for (size_t k = 0; k < colours.size(); ++k)
    {
        if (labelled)
            cv::compare(labels, cv::Scalar(first[k]), mask, cv::CMP_EQ);
        else
        {
            const cv::Scalar value(colours[k][0], colours[k][1], colours[k][2], colours[k][3]);
            cv::inRange(bgra, value, value, mask);
        }
        ContourSet set;
        cv::findContours(mask, set.contours, set.hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
        sets.push_back(std::move(set));
    }
    return sets;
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
