// Drawing of a class's objects: polygons, centroids, boxes, ellipses and rotated boxes.
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include <opencv2/imgproc.hpp>
#include <wx/log.h>

#include "ContourAnalyser.h"

namespace
{
constexpr int kShift = 4;

// A coordinate in fixed point: 16 × v in single precision, rounded half away from zero.
int Fixed(float v)
{
    return static_cast<int>(std::lround(16.0f * v));
}

cv::Point FixedPoint(const cv::Point2f& p)
{
    return {Fixed(p.x), Fixed(p.y)};
}

// How many objects are drawn between two questions whether to stop: a few milliseconds of the
// slowest element, so that a stop is seen at once and the question costs nothing.
constexpr unsigned kStopStep = 256;

// Asks stop every kStopStep calls, and keeps saying yes once it has.
class StopCheck
{
public:
    explicit StopCheck(const std::function<bool()>& stop) : stop(stop) {}
    bool operator()()
    {
        if (!stopped && stop && ++count % kStopStep == 0)
            stopped = stop();
        return stopped;
    }

private:
    const std::function<bool()>& stop;
    unsigned count = 0;
    bool stopped = false;
};

// A value in [0, 1) from two generator outputs: 53 random bits.
double Unit53(std::mt19937& generator)
{
    const std::uint64_t first = generator();
    const std::uint64_t second = generator();
    return static_cast<double>((second << 21) + (first >> 11)) / 9007199254740992.0;  // 2^53
}

void DrawElements(cv::Mat& image, const ContourSet& set, const ObjDrawOptions& options, int selected,
                  const std::function<bool()>& stop);
}  // namespace

namespace ContourAnalyser
{
std::vector<int> OuterContourIndices(const ContourSet& set)
{
    std::vector<int> result;
    const int count = static_cast<int>(set.contours.size());
    if (count == 0)
        return result;
    if (set.hierarchy.size() != set.contours.size())
    {
        // Without a hierarchy every contour counts as an object of its own.
        for (int i = 0; i < count; ++i)
            result.push_back(i);
        return result;
    }
    // The walk stops at a link outside the set or after every contour, so a damaged hierarchy
    // cannot loop.
    for (int i = 0; i >= 0 && i < count && static_cast<int>(result.size()) < count; i = set.hierarchy[i][0])
        result.push_back(i);
    return result;
}

void DrawContoursRandomColours(cv::Mat& image, const ContourSet& set, std::uint32_t seed, int thickness,
                               int lineType, const std::function<bool()>& stop)
{
    std::mt19937 generator(seed);
    StopCheck stopped(stop);
    for (int index : OuterContourIndices(set))
    {
        if (stopped())
            return;
        const double blue = 255.0 * Unit53(generator);
        const double green = 255.0 * Unit53(generator);
        const double red = 255.0 * Unit53(generator);
        DrawContours(image, set, index, cv::Scalar(blue, green, red, 255), thickness, lineType);
    }
}

void DrawEllipseAndAxes(cv::Mat& image, const cv::RotatedRect& ellipse, const ObjDrawOptions& options)
{
    const float cx = ellipse.center.x;
    const float cy = ellipse.center.y;
    const float w = ellipse.size.width;
    const float h = ellipse.size.height;
    const cv::Point centre(Fixed(cx), Fixed(cy));
    if (options.flags & ObjDrawOptions::DrawEllipses)
        cv::ellipse(image, centre, cv::Size(std::abs(Fixed(w)) / 2, std::abs(Fixed(h)) / 2), ellipse.angle, 0.0,
                    360.0, options.ellipseColour, 1, cv::LINE_AA, kShift);
    if (options.flags & ObjDrawOptions::DrawEllipseAxes)
    {
        const double phi = ellipse.angle * CV_PI / 180.0;
        const float c = static_cast<float>(std::cos(phi));
        const float s = static_cast<float>(std::sin(phi));
        const cv::Point2f major(cx + (w / 2.0f) * c, cy + (w / 2.0f) * s);
        const cv::Point2f minor(cx - (h / 2.0f) * s, cy + (h / 2.0f) * c);
        cv::line(image, centre, FixedPoint(major), options.axesColour, 1, cv::LINE_AA, kShift);
        cv::line(image, centre, FixedPoint(minor), options.axesColour, 1, cv::LINE_AA, kShift);
    }
}

void DrawRotatedRect(cv::Mat& image, const cv::RotatedRect& rect, const cv::Scalar& colour, int shift)
{
    cv::Point2f corners[4];
    rect.points(corners);
    const float scale = static_cast<float>(1 << shift);
    cv::Point fixed[4];
    for (int i = 0; i < 4; ++i)
        fixed[i] = cv::Point(static_cast<int>(std::lround(scale * corners[i].x)),
                             static_cast<int>(std::lround(scale * corners[i].y)));
    for (int i = 0; i < 4; ++i)
        cv::line(image, fixed[i], fixed[(i + 1) % 4], colour, 1, cv::LINE_AA, shift);
}

void DrawAnnotatedContourImage(cv::Mat& image, const ContourSet& set, const ObjDrawOptions& options, int selected,
                               const std::function<bool()>& stop)
{
    if (image.empty() || set.contours.empty())
    {
        wxLogWarning("Annotate image: Invalid input provided");
        return;
    }
    const int count = static_cast<int>(set.contours.size());
    // The contours may have been computed again since the object was chosen.
    if (selected < -1 || selected >= count)
    {
        wxLogWarning("Annotate image: object %d does not exist", selected);
        return;
    }
    try
    {
        DrawElements(image, set, options, selected, stop);
    }
    catch (const cv::Exception& error)
    {
        // A record made in code may hold a line type or thickness the image library refuses.
        wxLogWarning("Annotate image: %s", error.what());
    }
}
}  // namespace ContourAnalyser

namespace
{
void DrawElements(cv::Mat& image, const ContourSet& set, const ObjDrawOptions& options, int selected,
                  const std::function<bool()>& stop)
{
    using namespace ContourAnalyser;
    const std::vector<int> objects = selected == -1 ? OuterContourIndices(set) : std::vector<int>{selected};

    if (options.flags & ObjDrawOptions::DrawPolygons)
    {
        if (const auto* random = std::get_if<RandomColours>(&options.colOptions))
            DrawContoursRandomColours(image, set, random->seed, options.contourThickness, options.contourLineType,
                                      stop);
        else
            DrawContours(image, set, selected, std::get<SingleColour>(options.colOptions).colour,
                         options.contourThickness, options.contourLineType, stop);
    }

    if (stop && stop())
        return;
    // The elements below need each object's statistics; a contour without them is skipped.
    StopCheck stopped(stop);
    auto forEachObject = [&](auto&& draw) {
        for (int index : objects)
        {
            if (stopped())
                return;
            if (index < static_cast<int>(set.stats.size()))
                draw(index);
        }
    };
    auto forEachStats = [&](auto&& draw) { forEachObject([&](int index) { draw(set.stats[size_t(index)]); }); };
    if (options.flags & ObjDrawOptions::DrawCentroids)
        forEachStats([&](const ContourPixelStats& s) {
            cv::circle(image, cv::Point(Fixed(s.CentroidX), Fixed(s.CentroidY)), 2 << kShift, options.centroidColour,
                       cv::FILLED, cv::LINE_AA, kShift);
        });
    if (options.flags & ObjDrawOptions::DrawBoundingBoxes)
        forEachStats([&](const ContourPixelStats& s) {
            const int x1 = Fixed(s.XBB);
            const int y1 = Fixed(s.YBB);
            const int x2 = Fixed(s.XBB + s.WidthBB) - 1;
            const int y2 = Fixed(s.YBB + s.HeightBB) - 1;
            const cv::Rect box(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1));
            cv::rectangle(image, box, options.bbColour, options.bbThickness, cv::LINE_AA, kShift);
        });
    // The fits are made here, for the objects drawn: the engine does not keep them.
    if (options.flags & (ObjDrawOptions::DrawEllipses | ObjDrawOptions::DrawEllipseAxes))
        forEachObject([&](int index) { DrawEllipseAndAxes(image, FitEllipse(set.contours[size_t(index)]), options); });
    if (options.flags & ObjDrawOptions::DrawRotatedBoxes)
        forEachObject([&](int index) {
            DrawRotatedRect(image, FitRotatedBox(set.contours[size_t(index)]), options.oriBbColour, kShift);
        });
}
}  // namespace
