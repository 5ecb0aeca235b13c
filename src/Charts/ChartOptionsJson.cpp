/*
 * Converts chart options to and from JSON. Enumerations travel as names found by position in a
 * table, and an unknown name reads as the first value. Structures are stricter and throw on a
 * value of the wrong type; their readers collect everything in locals before assigning, so a throw
 * leaves the target as it was.
 */
#include "Charts/ChartOptionsJson.h"

#include <array>

#include "JsonForms.h"

namespace
{
// Writes the name of the value, or the first name for a value outside the table.
template <typename E, size_t N>
void WriteName(nlohmann::json& j, E value, const std::array<const char*, N>& names)
{
    // A negative value becomes a huge size_t, so the single comparison below rejects both ends of
    // the range.
    const auto index = static_cast<size_t>(value);
    j = index < N ? names[index] : names[0];
}

template <typename E, size_t N>
void ReadName(const nlohmann::json& j, E& value, const std::array<const char*, N>& names)
{
    // Set first, so that a non-string or an unmatched name ends as the first value without an
    // exception. Matching is exact, including case.
    value = static_cast<E>(0);
    if (!j.is_string())
        return;
    for (size_t i = 0; i < N; ++i)
        if (j.get_ref<const std::string&>() == names[i])
            value = static_cast<E>(i);
}

// A name's position is its enumerator's value, so the enumerators must count from 0 in this order.
// Renaming an entry makes JSON written with the old name read as the first value.
constexpr std::array<const char*, 2> kValueModes{"counts", "percentages"};
constexpr std::array<const char*, 2> kAxisUnits{"pixels", "appunits"};
constexpr std::array<const char*, 3> kDisplays{"line", "bar", "stackedbar"};
constexpr std::array<const char*, 3> kMetrics{"width", "height", "whRatio"};
}  // namespace

// Without these overloads the library would write an enumeration as its integer.
void to_json(nlohmann::json& j, const ValueMode& mode) { WriteName(j, mode, kValueModes); }
void from_json(const nlohmann::json& j, ValueMode& mode) { ReadName(j, mode, kValueModes); }
void to_json(nlohmann::json& j, const AxisUnit& unit) { WriteName(j, unit, kAxisUnits); }
void from_json(const nlohmann::json& j, AxisUnit& unit) { ReadName(j, unit, kAxisUnits); }
void to_json(nlohmann::json& j, const HistogramDisplay& display) { WriteName(j, display, kDisplays); }
void from_json(const nlohmann::json& j, HistogramDisplay& display) { ReadName(j, display, kDisplays); }
void to_json(nlohmann::json& j, const ObjectMetric& metric) { WriteName(j, metric, kMetrics); }
void from_json(const nlohmann::json& j, ObjectMetric& metric) { ReadName(j, metric, kMetrics); }

void to_json(nlohmann::json& j, const DataRange& range)
{
    j = nlohmann::json{{"x", range.x}, {"y", range.y}};
}

void from_json(const nlohmann::json& j, DataRange& range)
{
    const double x = JsonMember(j, "x").get<double>();
    const double y = JsonMember(j, "y").get<double>();
    range.x = x;
    range.y = y;
}

void to_json(nlohmann::json& j, const MetricRange& range)
{
    // An unset user range is written as null, which the reader turns back into an empty optional.
    j = nlohmann::json{{"autoRange", range.autoRange},
                       {"userRange", range.userRange ? nlohmann::json(*range.userRange) : nlohmann::json()}};
}

void from_json(const nlohmann::json& j, MetricRange& range)
{
    const DataRange autoRange = JsonMember(j, "autoRange").get<DataRange>();
    const nlohmann::json& user = JsonMember(j, "userRange");
    std::optional<DataRange> userRange;
    if (!user.is_null())
        userRange = user.get<DataRange>();
    range.autoRange = autoRange;
    range.userRange = userRange;
}

void to_json(nlohmann::json& j, const ObjPropsOptions& options)
{
    j = nlohmann::json{{"metric", options.metric},
                       {"ranges", nlohmann::json::array({options.ranges[0], options.ranges[1], options.ranges[2]})}};
}

void from_json(const nlohmann::json& j, ObjPropsOptions& options)
{
    const ObjectMetric metric = JsonMember(j, "metric").get<ObjectMetric>();
    const nlohmann::json& ranges = JsonMember(j, "ranges");
    // Error 302 is the library's own code for a type mismatch, so this failure looks like those
    // raised by get().
    if (!ranges.is_array())
        throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + ranges.type_name(),
                                                 &ranges);
    // Filled completely before options is touched. at() throws when there are fewer than three
    // ranges; further ones are ignored.
    std::array<MetricRange, 3> read;
    for (size_t i = 0; i < read.size(); ++i)
        read[i] = ranges.at(i).get<MetricRange>();
    options.metric = metric;
    options.ranges = read;
}

void to_json(nlohmann::json& j, const LogScale& scale)
{
    // Written by position, x before y: a logarithmic x axis alone gives [true, false].
    j = nlohmann::json::array({scale.x, scale.y});
}

void from_json(const nlohmann::json& j, LogScale& scale)
{
    if (!j.is_array())
        throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + j.type_name(), &j);
    // Only JSON booleans are accepted; 0 or 1 throws.
    const bool x = j.at(0).get<bool>();
    const bool y = j.at(1).get<bool>();
    scale.x = x;
    scale.y = y;
}
