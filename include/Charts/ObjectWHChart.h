#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core/types.hpp>

#include "Charts/ChartBase.h"
#include "Charts/ObjectMeasuresChart.h"
#include "ObjectMeasures.h"

// Every object of every used class as one point: bounding-box width against thickness, in
// distance units, on linear or logarithmic axes. A panel of more objects than the page can draw
// gets a decimated scatter, and its title says so.
class ObjWidthHeightChart : public ChartBase, public ObjectMeasuresChart
{
public:
    // Above this many objects the chart draws each class's distinct box sizes once, thinned to
    // about this many points in all when there are still more.
    static constexpr std::size_t kMaxPoints = ObjectMeasures::kListedObjects;

    ObjWidthHeightChart(const wxString& title, ChartType type = ChartType::Scatter);

    nlohmann::json MakeOptions() override;
    nlohmann::json MakeConfig(const Corvane& engine) override;
    // MakeOptions: they hold the axis titles.
    nlohmann::json MakeTitledOptions() override;
    nlohmann::json MakeConfigFrom(nlohmann::json options, const ObjectClasses& classes, const ObjectMeasures& measures,
                                  bool valid) override;

    bool logX = false;
    bool logY = false;
};

// Thins lists of points that hold more than limit points in all to about limit: an evenly spaced
// share of each list, in its order, with the points of least and greatest x and y of each list
// kept, so that the axes span what they spanned. Lists within the limit stay as they are.
void ThinScatter(std::vector<std::vector<cv::Point2f>>& lists, std::size_t limit);
