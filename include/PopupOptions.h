#pragma once

// The one place where the JSON that goes into a chart or table settings popup, and the JSON that
// a popup sends back, become typed records. Readers never throw: a value of the wrong JSON type,
// or a missing key, refuses the whole record with the reason, so that a popup is never built from
// input it cannot show and an update never half-applies. Enumerations travel as their texts and
// read with their fallbacks, as their JSON forms say.

#include <array>
#include <optional>
#include <string>

#include "JsonText.h"

#include "Charts/ProportionsChart.h"
#include "Tables/TransitionStatsTable.h"
#include "Transitions.h"
#include "ValueMode.h"

namespace PopupOptions
{
// The element a popup edits: the chart or table id ("chart" or "table" key) and the page index.
struct Target
{
    std::string elementId;
    int targetPage = -1;
};

struct LineChart  // ClassCountsChart
{
    bool stacked = false;
    bool filled = false;
    ValueMode mode = ValueMode::Percentages;
    AxisUnit unit = AxisUnit::AppUnits;
};

struct Proportions  // ContentProportionsChart, and the display part of ObjProportionsChart
{
    HistogramDisplay mode = HistogramDisplay::Line;
    int binSize = 1;
    bool showNormCurves = false;
};

struct Variogram  // VariogramChart
{
    bool xShown = true;  // horizontal
    bool normalised = false;
    bool countShown = false;
};

struct Pie  // PanelTotalsChart
{
    ValueMode mode = ValueMode::Percentages;
};

struct ObjWidthHeight  // ObjWidthHeightChart
{
    bool logX = false;
    bool logY = false;
};

struct ObjProportions  // ObjProportionsChart
{
    Proportions display;
    ObjPropsOptions options;
};

struct TransitionTable  // TransitionStatsTable
{
    bool counts = false;
    Direction direction = Direction::All;
    NeighbourInclusion neighbour = NeighbourInclusion::Exclude;
};

// The items of the popups' direction choices, in order: the four named sets, then the single
// directions in bit order.
inline constexpr std::array<Direction, 12> kChoiceDirections{
    Direction::All,       Direction::Cardinal,   Direction::LeftRight, Direction::AboveBelow,
    Direction::Left,      Direction::Right,      Direction::Above,     Direction::Below,
    Direction::AboveLeft, Direction::AboveRight, Direction::BelowLeft, Direction::BelowRight};
// The direction's own name, as its JSON form writes it (a set without a name as "Left"); the
// choices show it untranslated.
std::string DirectionName(Direction direction);
// The direction of a choice item; the fallback while no item is chosen.
Direction ChoiceDirection(int item, Direction fallback);

// The transition table's settings as its popup edits them, and the same added to the popup's
// input JSON ("counts", "direction", "neighbour").
TransitionTable TransitionTableSettings(const TransitionStatsTable& table);
void TransitionTableSettingsToJson(const TransitionStatsTable& table, nlohmann::json& data);

// Each reader fills error with why a record is refused.
std::optional<Target> ReadTarget(const nlohmann::json& json, const char* elementKey, std::string& error);
std::optional<LineChart> ReadLineChart(const nlohmann::json& json, std::string& error);
std::optional<Proportions> ReadProportions(const nlohmann::json& json, std::string& error);
// "xShown" may also be a number: non-zero means horizontal.
std::optional<Variogram> ReadVariogram(const nlohmann::json& json, std::string& error);
std::optional<Pie> ReadPie(const nlohmann::json& json, std::string& error);
// "logScale": [x, y] of booleans.
std::optional<ObjWidthHeight> ReadObjWidthHeight(const nlohmann::json& json, std::string& error);
std::optional<ObjProportions> ReadObjProportions(const nlohmann::json& json, std::string& error);
std::optional<TransitionTable> ReadTransitionTable(const nlohmann::json& json, std::string& error);

// The popups' output: {elementKey: id, "targetPage": page} and the record's keys.
nlohmann::json Output(const char* elementKey, const Target& target);
void Write(nlohmann::json& json, const LineChart& options);
void Write(nlohmann::json& json, const Proportions& options);
void Write(nlohmann::json& json, const Variogram& options);
void Write(nlohmann::json& json, const Pie& options);
void Write(nlohmann::json& json, const ObjWidthHeight& options);
void Write(nlohmann::json& json, const ObjProportions& options);
void Write(nlohmann::json& json, const TransitionTable& options);
}  // namespace PopupOptions
