#pragma once

#include "Charts/ChartBase.h"

// The experimental semivariograms of the used classes as lines against lag distance, along the
// rows or the columns, optionally normalised and with the pair counts on a right-hand axis.
class VariogramChart : public ChartBase
{
public:
    VariogramChart(const wxString& title, ChartType type = ChartType::Line);

    nlohmann::json MakeOptions() override;
    nlohmann::json MakeConfig(const Corvane& engine) override;

    bool xShown = true;       // horizontal lags; false: vertical lags
    bool normalised = false;  // semivariance divided by the class's variance
    bool countShown = false;  // the pair counts as a dataset on the axis "y1"
};
