#pragma once

// JSON forms of the chart option types, as the settings popups send them. An enumeration value
// outside its name table writes the first name; a JSON value that is no name reads as the first
// value.

#include "JsonText.h"

#include "Charts/ChartBase.h"
#include "Charts/ProportionsChart.h"
#include "ValueMode.h"

void to_json(nlohmann::json& j, const ValueMode& mode);    // "counts", "percentages"
void from_json(const nlohmann::json& j, ValueMode& mode);
void to_json(nlohmann::json& j, const AxisUnit& unit);     // "pixels", "appunits"
void from_json(const nlohmann::json& j, AxisUnit& unit);
void to_json(nlohmann::json& j, const HistogramDisplay& display);  // "line", "bar", "stackedbar"
void from_json(const nlohmann::json& j, HistogramDisplay& display);
void to_json(nlohmann::json& j, const ObjectMetric& metric);  // "width", "height", "whRatio"
void from_json(const nlohmann::json& j, ObjectMetric& metric);

// {"x": lower bound, "y": upper bound}
void to_json(nlohmann::json& j, const DataRange& range);
void from_json(const nlohmann::json& j, DataRange& range);
// {"autoRange": range, "userRange": range or null when there is none}
void to_json(nlohmann::json& j, const MetricRange& range);
void from_json(const nlohmann::json& j, MetricRange& range);
// The log-scale pair of the object width-versus-thickness chart: [x, y] of booleans.
struct LogScale
{
    bool x = false;
    bool y = false;
};
void to_json(nlohmann::json& j, const LogScale& scale);
void from_json(const nlohmann::json& j, LogScale& scale);

// {"metric": name, "ranges": the three ranges in metric order}
void to_json(nlohmann::json& j, const ObjPropsOptions& options);
void from_json(const nlohmann::json& j, ObjPropsOptions& options);
