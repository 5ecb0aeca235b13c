#pragma once

#include "Charts/ChartBase.h"
#include "ValueMode.h"

// The pixel totals of the used classes over the whole panel, as counts or percentages.
class PanelTotalsChart : public ChartBase
{
public:
    PanelTotalsChart(const wxString& title, ChartType type, ValueMode mode);

    nlohmann::json MakeOptions() override;
    nlohmann::json MakeConfig(const Corvane& engine) override;

    ValueMode mode;
};
