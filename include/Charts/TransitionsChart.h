#pragma once

#include "Charts/ChartBase.h"

// The neighbour transitions as stacked bars: one group per direction, one stacked bar per used
// source class, one segment per used target class holding its percentage.
class TransitionsChart : public ChartBase
{
public:
    TransitionsChart(const wxString& title, ChartType type = ChartType::Bar);

    nlohmann::json MakeOptions() override;
    nlohmann::json MakeConfig(const Corvane& engine) override;

    int includeSelf = 0;  // non-zero: a source class also has a segment for itself
};
