#pragma once

#include "Charts/ChartBase.h"

// The vertical class profile of the picked column, drawn like a log: one horizontal bar per
// zone, spanning the zone's height range, its length growing with the luminance of its colour.
class ColumnVerticalClassesChart : public ChartBase
{
public:
    ColumnVerticalClassesChart(const wxString& title, ChartType type);

    nlohmann::json MakeOptions() override;
    nlohmann::json MakeConfig(const Corvane& engine) override;
};
