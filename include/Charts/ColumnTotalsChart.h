#pragma once

#include "Charts/ChartBase.h"

// The pixel counts of the used classes in the column last picked as profile.
class ColumnTotalsChart : public ChartBase
{
public:
    ColumnTotalsChart(const wxString& title, ChartType type);

    nlohmann::json MakeOptions() override;
    nlohmann::json MakeConfig(const Corvane& engine) override;
};
