#pragma once

#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "Contours.h"
#include "ObjDrawOptions.h"

// The connected objects of a panel's classes: their contours with holes, their measures in
// pixels and in distance units, summaries and hit tests.
namespace ContourAnalyser
{
// One set per colour: the outer boundaries and holes of the pixels equal to the colour in all
// four channels; `stats` is left empty.
std::vector<ContourSet> ExtractContours(const cv::Mat& image, const std::vector<cv::Vec4b>& colours);
// The sets of ExtractContours with one `stats` entry per contour holding only its Area, the one
// CalcContourStats gives (found from the objects' pixels instead of filling each contour).
std::vector<ContourSet> ExtractContoursWithAreas(const cv::Mat& image, const std::vector<cv::Vec4b>& colours);
// Fills every measure of `stats` as CalcContourStats computes them but Area, which it keeps, and
// the rotated box and the ellipse, which stay zero: they are fitted only for the objects drawn
// with them (FitRotatedBox, FitEllipse), since fitting them for every object would cost more
// than finding the objects.
void CompleteContourStats(ContourSet& set);
// The rotated box of least area and the fitted ellipse of a contour, as CalcContourStats gives
// them (zero for an empty contour; the ellipse is zero below five points or for a degenerate set).
cv::RotatedRect FitRotatedBox(const std::vector<cv::Point>& points);
cv::RotatedRect FitEllipse(const std::vector<cv::Point>& points);
// Fills `stats` with the pixel statistics of every contour, outer and hole alike. The Area of an
// outer boundary is its filled pixel count without its holes.
void CalcContourStats(ContourSet& set, const cv::Size& imageSize);
// The shape measures of the points; Area is left 0.
ContourStats CalcShapeStats(const std::vector<cv::Point>& points);
ContourStats CalcShapeStats(const std::vector<cv::Point2f>& points);
// The largest distance between two of the points.
double CalcFeretDiameter(const std::vector<cv::Point>& points);
double CalcFeretDiameter(const std::vector<cv::Point2f>& points);
// The statistics of each outer contour (holes skipped) in distance units; scale is the width and
// the height of one pixel.
std::vector<ContourStats> CalcContourStatsForUnit(const ContourSet& set, const std::pair<double, double>& scale);
ContourStats CalcScaledContourStats(const std::vector<cv::Point>& contour, double pixelArea,
                                    const std::pair<double, double>& scale);
ContourAggregateStats CalcContourAggregateStats(const std::vector<ContourStats>& stats);
// The summary of the outer boundaries' statistics in distance units: the same values as
// CalcContourAggregateStats(CalcContourStatsForUnit(set, scale)), computing only what it reads.
ContourAggregateStats CalcContourAggregateStatsForUnit(const ContourSet& set, const std::pair<double, double>& scale);
// The index of the outer contour whose object holds the pixel under the point (pixel (x, y)
// covers [x, x + 1) x [y, y + 1)), the object's holes excluded; -1 when there is none.
int FindContourAtPoint(const cv::Point2f& point, const ContourSet& set);

// Drawing of objects onto an image, in place. Everything but the polygons is drawn
// anti-aliased in fixed point with 4 fractional bits.
// The objects of the set (selected -1: every outer boundary; otherwise that contour) with the
// elements the options' flags ask for: polygons, centroids, boxes, ellipses with axes, rotated
// boxes, each element for all objects before the next. An empty image or set, or a selected
// index that names no contour of the set, logs a warning and draws nothing.
void DrawAnnotatedContourImage(cv::Mat& image, const ContourSet& set, const ObjDrawOptions& options, int selected);
// Every outer boundary with its holes, each in its own colour from a generator seeded with seed:
// the same seed gives the k-th outer boundary the same colour on every drawing.
void DrawContoursRandomColours(cv::Mat& image, const ContourSet& set, std::uint32_t seed, int thickness,
                               int lineType);
// The outline (flag 0x08) and the two half-axes (flag 0x10) of a fitted ellipse.
void DrawEllipseAndAxes(cv::Mat& image, const cv::RotatedRect& ellipse, const ObjDrawOptions& options);
void DrawRotatedRect(cv::Mat& image, const cv::RotatedRect& rect, const cv::Scalar& colour, int shift);
// The outer boundaries of a set: contour 0 and its successors at the top hierarchy level.
std::vector<int> OuterContourIndices(const ContourSet& set);
}  // namespace ContourAnalyser
