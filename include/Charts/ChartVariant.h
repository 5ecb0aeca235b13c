#pragma once

#include <type_traits>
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

// The chart as one of the Objects page's charts drawn from the objects' measures, or null.
template <class Variant, class Measured = std::conditional_t<std::is_const_v<Variant>, const ObjectMeasuresChart,
                                                             ObjectMeasuresChart>>
Measured* AsObjectMeasuresChart(Variant& chart)
{
    static_assert(std::is_same_v<std::remove_const_t<Variant>, ChartVariant>);
    return std::visit(
        [](auto& held) -> Measured* {
            if constexpr (std::is_base_of_v<ObjectMeasuresChart, std::decay_t<decltype(held)>>)
                return &held;
            else
                return nullptr;
        },
        chart);
}
