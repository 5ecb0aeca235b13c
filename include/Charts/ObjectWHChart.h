#pragma once

#include "Charts/ChartBase.h"

// Every object of every used class as one point: bounding-box width against thickness, in
// distance units, on linear or logarithmic axes.
class ObjWidthHeightChart : public ChartBase
{
public:
    ObjWidthHeightChart(const wxString& title, ChartType type = ChartType::Scatter);

    nlohmann::json MakeOptions() override;
    nlohmann::json MakeConfig(const Corvane& engine) override;

    bool logX = false;
    bool logY = false;
};
