#pragma once

#include "JsonText.h"

#include "Charts/ChartVariant.h"

// The settings popup a chart kind opens. The core opens no window: the application creates the
// named popup with (parent, data) after ChartSettingsVisitor has filled data.
enum class ChartSettingsPopup
{
    None = 0,  // the chart kind has no settings
    PieChart,
    LineChart,
    Proportions,
    Variogram,
    ObjWidthHeight,
    ObjProportions,
};

// Adds the chart's current settings to data (which holds "chart" and "targetPage") and names
// the popup that edits them. Apply with std::visit to a ChartVariant.
struct ChartSettingsVisitor
{
    nlohmann::json& data;

    ChartSettingsPopup operator()(const PanelTotalsChart& chart) const;
    ChartSettingsPopup operator()(const ClassCountsChart& chart) const;
    ChartSettingsPopup operator()(const ContentProportionsChart& chart) const;
    ChartSettingsPopup operator()(const VariogramChart& chart) const;
    ChartSettingsPopup operator()(const ObjWidthHeightChart& chart) const;
    ChartSettingsPopup operator()(const ObjProportionsChart& chart) const;
    // Column totals, column classes and transitions: no settings, a warning.
    ChartSettingsPopup operator()(const ChartBase& chart) const;
};

// Reads a popup's answer into the chart. Every operator reads all of its keys before it sets a
// field, so a payload that fails the JSON library's typed conversions (a missing key reads as
// null) leaves the chart unchanged; the library's error goes to the caller.
struct UpdateChartOptionsVisitor
{
    nlohmann::json& payload;

    void operator()(PanelTotalsChart& chart) const;
    void operator()(ColumnTotalsChart& chart) const;
    void operator()(ColumnVerticalClassesChart& chart) const;
    void operator()(ClassCountsChart& chart) const;
    void operator()(ContentProportionsChart& chart) const;
    void operator()(VariogramChart& chart) const;
    void operator()(TransitionsChart& chart) const;
    void operator()(ObjWidthHeightChart& chart) const;
    void operator()(ObjProportionsChart& chart) const;
};
