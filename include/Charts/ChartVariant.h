#pragma once

#include <variant>

#include "Charts/ClassCountsChart.h"
#include "Charts/ColumnTotalsChart.h"
#include "Charts/ColumnVerticalClassesChart.h"
#include "Charts/ObjectWHChart.h"
#include "Charts/PanelTotalsChart.h"
#include "Charts/ProportionsChart.h"
#include "Charts/TransitionsChart.h"
#include "Charts/VariogramChart.h"

// A page's chart, held by value; pages, the main window and the option visitors dispatch on
// this index order.
using ChartVariant = std::variant<PanelTotalsChart, ColumnTotalsChart, ColumnVerticalClassesChart, ClassCountsChart,
                                  ContentProportionsChart, VariogramChart, TransitionsChart, ObjWidthHeightChart,
                                  ObjProportionsChart>;
