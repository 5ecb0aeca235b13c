#pragma once

#include <functional>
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
// The sets of ExtractContours with their statistics: one `stats` entry per contour, with the Area
// CalcContourStats gives (found from the objects' pixels instead of filling each contour). The
// colours are done one after the other; progress, when given, is told the number of colours
// whose sets are complete, and part, when given, every few thousand rows or objects how far the
// work has come in colours (1.5: the first colour done and half of the second; the labelling of
// the whole image, before any colour's objects, counts as the first tenth of the first colour).
// Either returns false to stop, which gives an empty list.
std::vector<ContourSet> ExtractContoursWithAreas(const cv::Mat& image, const std::vector<cv::Vec4b>& colours,
                                                 const std::function<bool(int)>& progress = {},
                                                 const std::function<bool(double)>& part = {});
// The rotated box of least area and the fitted ellipse of a contour, which drawing fits to the
// objects it draws with them (zero for an empty contour; the ellipse is zero below five points or
// for a degenerate set).
cv::RotatedRect FitRotatedBox(const ContourView& points);
cv::RotatedRect FitEllipse(const ContourView& points);
// Fills `stats` with the pixel statistics of every contour, outer and hole alike, its Area by
// filling the contour: for an outer boundary its filled pixel count without its holes.
void CalcContourStats(ContourSet& set, const cv::Size& imageSize);
// The shape measures of the points; Area is left 0.
ContourStats CalcShapeStats(const ContourView& points);
ContourStats CalcShapeStats(const std::vector<cv::Point2f>& points);
// The upright box of the points, as the engine's pixel statistics give it (ContourStatsList);
// empty for no points.
cv::Rect BoundingBox(const ContourView& points);
// The largest distance between two of the points.
double CalcFeretDiameter(const ContourView& points);
double CalcFeretDiameter(const std::vector<cv::Point2f>& points);
// The statistics of each outer contour (holes skipped) in distance units; scale is the width and
// the height of one pixel.
std::vector<ContourStats> CalcContourStatsForUnit(const ContourSet& set, const std::pair<double, double>& scale);
ContourStats CalcScaledContourStats(const ContourView& contour, double pixelArea,
                                    const std::pair<double, double>& scale);
ContourAggregateStats CalcContourAggregateStats(const std::vector<ContourStats>& stats);
// The summary of the outer boundaries' statistics in distance units: the same values as
// CalcContourAggregateStats(CalcContourStatsForUnit(set, scale)), computing only what it reads.
// Without medians (left 0) no list of the values is kept, so a class of millions of objects needs
// no memory for them. stop is asked every few thousand objects; once it says yes the summary
// comes back unfinished, for the caller to throw away.
ContourAggregateStats CalcContourAggregateStatsForUnit(const ContourSet& set, const std::pair<double, double>& scale,
                                                       bool withMedians = true,
                                                       const std::function<bool()>& stop = {});
// The index of the outer contour whose object holds the pixel under the point (pixel (x, y)
// covers [x, x + 1) x [y, y + 1)), the object's holes excluded; -1 when there is none.
int FindContourAtPoint(const cv::Point2f& point, const ContourSet& set);

// Drawing of objects onto an image, in place. Everything but the polygons is drawn
// anti-aliased in fixed point with 4 fractional bits. A panel may hold millions of objects: the
// drawings of many objects ask stop, when given, every few objects whether to give up, and then
// leave the image half drawn.
// The objects of the set (selected -1: every outer boundary; otherwise that contour) with the
// elements the options' flags ask for: polygons, centroids, boxes, ellipses with axes, rotated
// boxes, each element for all objects before the next. An empty image or set, or a selected
// index that names no contour of the set, logs a warning and draws nothing.
void DrawAnnotatedContourImage(cv::Mat& image, const ContourSet& set, const ObjDrawOptions& options, int selected,
                               const std::function<bool()>& stop = {});
// Every outer boundary with its holes, each in its own colour from a generator seeded with seed:
// the same seed gives the k-th outer boundary the same colour on every drawing.
void DrawContoursRandomColours(cv::Mat& image, const ContourSet& set, std::uint32_t seed, int thickness,
                               int lineType, const std::function<bool()>& stop = {});
// cv::drawContours of the set's contour `index` with its nested contours, or of every contour
// for index -1, with the set's hierarchy (without one when its size is not the number of
// contours); an index that names no contour draws nothing.
void DrawContours(cv::Mat& image, const ContourSet& set, int index, const cv::Scalar& colour, int thickness,
                  int lineType, const std::function<bool()>& stop = {});
// The outline (flag 0x08) and the two half-axes (flag 0x10) of a fitted ellipse.
void DrawEllipseAndAxes(cv::Mat& image, const cv::RotatedRect& ellipse, const ObjDrawOptions& options);
void DrawRotatedRect(cv::Mat& image, const cv::RotatedRect& rect, const cv::Scalar& colour, int shift);
// The outer boundaries of a set: contour 0 and its successors at the top hierarchy level.
std::vector<int> OuterContourIndices(const ContourSet& set);
}  // namespace ContourAnalyser
