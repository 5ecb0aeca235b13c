#pragma once

// What the Objects page shows of a panel's objects, measured once for each object analysis: the
// box size of every object of every class and each class's summary. A panel of millions of
// objects takes seconds to measure, while the page is drawn again on every change of the
// classes' use, colours or names, none of which changes the objects.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>

#include "Contours.h"
#include "Corvane.h"

struct ClassObjectMeasures
{
    // Whether the class's set has per-contour statistics: a set without them shows no points.
    bool hasStats = false;
    // The objects the charts show: the outer boundaries among the contours with statistics.
    std::size_t objects = 0;
    // Their distinct box sizes in pixels, in the order of each size's first object, and how many
    // objects have each.
    std::vector<cv::Point2f> sizes;
    std::vector<std::uint32_t> counts;
    // Every object's box size in contour order, kept for a class of at most kListedObjects
    // objects (listed true).
    bool listed = false;
    std::vector<cv::Point2f> each;
    // For the table: the outer boundaries of the whole hierarchy and their summary in distance
    // units, without medians.
    int outer = 0;
    ContourAggregateStats summary;
};

struct ObjectMeasures
{
    // A class of more objects keeps only its distinct sizes.
    static constexpr std::size_t kListedObjects = 50000;

    std::pair<double, double> scale{1.0, 1.0};
    // By class index, one for each contour set; what was not asked for stays empty.
    std::vector<ClassObjectMeasures> classes;
};

// The classes as the Objects page reads them: copies of the engine's by class index, none where
// the engine holds none, so that the page's data can be built while the legend edits the
// engine's own.
using ObjectClasses = std::vector<std::optional<Class>>;
ObjectClasses CopyObjectClasses(const Corvane& engine);

// Measures the sets: the box sizes of those with boxes[i] set, the table's summaries of all when
// summaries is set; the classes on a team of at most threads. stop is asked as the work goes and
// makes it give up (false, the measures incomplete). What the work throws (a failed allocation)
// is thrown here, after the team has ended.
bool MeasureObjects(const std::vector<ContourSet>& sets, std::pair<double, double> scale,
                    const std::vector<bool>& boxes, bool summaries, int threads, ObjectMeasures& measures,
                    const std::function<bool()>& stop = {});
// The same of an engine's objects: the boxes of the classes that pass the filter, and the
// summaries when asked, on the analyses' threads.
ObjectMeasures MeasureObjects(const Corvane& engine, Corvane::FilterType filter, bool summaries);

// Tests: called on the measuring thread every few thousand objects, inside the team; what it
// throws is the measuring's failure.
void SetObjectMeasuresTestHook(std::function<void()> hook);
