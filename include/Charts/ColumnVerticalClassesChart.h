#pragma once

#include "Charts/ChartBase.h"

// The vertical class profile of the picked column, drawn like a log: one horizontal bar per
// zone, spanning the zone's height range, its length growing with the luminance of its colour.
// A column of more zones than kMostProfileBars goes as that many equal slices of it, each the zone
// that covers most of it (neighbours of one zone joined).
class ColumnVerticalClassesChart : public ChartBase
{
public:
    ColumnVerticalClassesChart(const wxString& title, ChartType type);

    nlohmann::json MakeOptions() override;
    nlohmann::json MakeConfig(const Corvane& engine) override;

    static constexpr size_t kMostProfileBars = 2048;
};
