/*
 * Converts the options of the settings popups between JSON and plain records. Each Read function
 * passes a reader to Refusing, which returns the filled record, or nullopt with the reason in
 * error. Inside a reader, the small typed helpers fetch one key each and throw when it is missing
 * or of the wrong type. The Write functions put the records back under the keys their readers
 * expect, so a key changed on one side must change on the other. Output makes the object that
 * names the target.
 */
#include "PopupOptions.h"

#include "Charts/ChartOptionsJson.h"

namespace PopupOptions
{
namespace
{
using json = nlohmann::json;

// Reads one record with the JSON library's typed conversions and turns its exceptions into a
// refusal: every key is read before anything is kept, so a refused record is never half-read.
template <typename Record, typename Reader>
std::optional<Record> Refusing(const json& input, std::string& error, Reader read)
{
    // Checked first because find on a non-object simply finds nothing, and the error would then
    // speak of a missing key instead.
    if (!input.is_object())
    {
        error = "the options are not an object";
        return std::nullopt;
    }
    try
    {
        Record record;
        read(record);
        return record;
    }
    catch (const json::exception& e)
    {
        // Only the JSON library's exceptions become a refusal; others pass through to the caller.
        error = e.what();
        return std::nullopt;
    }
}

// A key that must be there; its absence is a refusal, not a silent default.
const json& At(const json& input, const char* key)
{
    // find is used because operator[] on a const object requires the key to exist. The reference
    // returned points into input and lives no longer than it.
    const auto it = input.find(key);
    if (it == input.end())
        throw json::out_of_range::create(403, std::string("key '") + key + "' not found", &input);
    return *it;
}

bool Boolean(const json& input, const char* key)
{
    // The library does not convert numbers to bool, so 0 or 1 is refused here.
    return At(input, key).get<bool>();
}

int WholeNumber(const json& input, const char* key)
{
    const json& value = At(input, key);
    // Without this test get<int> would accept 2.5 as 2 and true as 1.
    if (!value.is_number_integer() && !value.is_number_unsigned())
        throw json::type_error::create(302, std::string("type must be an integer, but is ") + value.type_name(), &value);
    return value.get<int>();
}

template <typename Enum>
Enum Named(const json& input, const char* key)
{
    return At(input, key).get<Enum>();
}

// Shared by the two proportions readers, both of which keep these keys at the top level. It throws
// on bad input, so it belongs inside a Refusing reader.
void ReadDisplay(const json& input, Proportions& options)
{
    options.mode = Named<HistogramDisplay>(input, "mode");
    options.binSize = WholeNumber(input, "binSize");
    options.showNormCurves = Boolean(input, "showNormCurves");
}
}  // namespace

std::string DirectionName(Direction direction)
{
    // Relies on a direction's JSON form being a string; get would throw for another type.
    return json(direction).get<std::string>();
}

Direction ChoiceDirection(int item, Direction fallback)
{
    // The sign is tested before the cast, as -1 (no selection) would become a huge index. Any item
    // outside the list gives the fallback.
    return item >= 0 && static_cast<size_t>(item) < kChoiceDirections.size() ? kChoiceDirections[item] : fallback;
}

TransitionTable TransitionTableSettings(const TransitionStatsTable& table)
{
    // The mode shrinks to a flag: true for Counts, false for any other mode.
    return TransitionTable{table.mode == ValueMode::Counts, table.direction, table.neighbour};
}

void TransitionTableSettingsToJson(const TransitionStatsTable& table, json& data)
{
    Write(data, TransitionTableSettings(table));
}

// The caller names the key of the element id; Output must be given the same one for the target to
// be read back.
std::optional<Target> ReadTarget(const json& input, const char* elementKey, std::string& error)
{
    return Refusing<Target>(input, error, [&](Target& target) {
        target.elementId = At(input, elementKey).get<std::string>();
        target.targetPage = WholeNumber(input, "targetPage");
    });
}

std::optional<LineChart> ReadLineChart(const json& input, std::string& error)
{
    return Refusing<LineChart>(input, error, [&](LineChart& options) {
        options.stacked = Boolean(input, "stacked");
        options.filled = Boolean(input, "filled");
        options.mode = Named<ValueMode>(input, "mode");
        options.unit = Named<AxisUnit>(input, "unit");
    });
}

std::optional<Proportions> ReadProportions(const json& input, std::string& error)
{
    return Refusing<Proportions>(input, error, [&](Proportions& options) { ReadDisplay(input, options); });
}

std::optional<Variogram> ReadVariogram(const json& input, std::string& error)
{
    return Refusing<Variogram>(input, error, [&](Variogram& options) {
        // Accepts a number as well as a boolean: 0 means false and any other number, such as 2,
        // true.
        const json& xShown = At(input, "xShown");
        if (xShown.is_boolean())
            options.xShown = xShown.get<bool>();
        else if (xShown.is_number())
            options.xShown = xShown.get<double>() != 0.0;
        else
            throw json::type_error::create(302, std::string("type must be boolean or number, but is ") +
                                                    xShown.type_name(), &xShown);
        options.normalised = Boolean(input, "normalised");
        options.countShown = Boolean(input, "countShown");
    });
}

std::optional<Pie> ReadPie(const json& input, std::string& error)
{
    return Refusing<Pie>(input, error, [&](Pie& options) { options.mode = Named<ValueMode>(input, "mode"); });
}

std::optional<ObjWidthHeight> ReadObjWidthHeight(const json& input, std::string& error)
{
    return Refusing<ObjWidthHeight>(input, error, [&](ObjWidthHeight& options) {
        // One JSON value carries both axes; the Write for this record joins the two flags again.
        const LogScale logScale = At(input, "logScale").get<LogScale>();
        options.logX = logScale.x;
        options.logY = logScale.y;
    });
}

std::optional<ObjProportions> ReadObjProportions(const json& input, std::string& error)
{
    return Refusing<ObjProportions>(input, error, [&](ObjProportions& options) {
        ReadDisplay(input, options.display);
        // These options sit in a value of their own under "options", beside the display keys.
        options.options = At(input, "options").get<ObjPropsOptions>();
    });
}

std::optional<TransitionTable> ReadTransitionTable(const json& input, std::string& error)
{
    return Refusing<TransitionTable>(input, error, [&](TransitionTable& options) {
        options.counts = Boolean(input, "counts");
        options.direction = Named<Direction>(input, "direction");
        options.neighbour = Named<NeighbourInclusion>(input, "neighbour");
    });
}

json Output(const char* elementKey, const Target& target)
{
    return json{{elementKey, target.elementId}, {"targetPage", target.targetPage}};
}

// Like the other Write functions, it sets only its own keys and keeps the rest of output. A null
// value becomes an object at the first assignment.
void Write(json& output, const LineChart& options)
{
    output["stacked"] = options.stacked;
    output["filled"] = options.filled;
    output["mode"] = options.mode;
    output["unit"] = options.unit;
}

void Write(json& output, const Proportions& options)
{
    output["mode"] = options.mode;
    output["binSize"] = options.binSize;
    output["showNormCurves"] = options.showNormCurves;
}

void Write(json& output, const Variogram& options)
{
    output["xShown"] = options.xShown;
    output["normalised"] = options.normalised;
    output["countShown"] = options.countShown;
}

void Write(json& output, const Pie& options)
{
    output["mode"] = options.mode;
}

void Write(json& output, const ObjWidthHeight& options)
{
    output["logScale"] = LogScale{options.logX, options.logY};
}

// Mirrors ReadObjProportions: the display keys go to the top level, the rest under "options".
void Write(json& output, const ObjProportions& options)
{
    Write(output, options.display);
    output["options"] = options.options;
}

void Write(json& output, const TransitionTable& options)
{
    output["counts"] = options.counts;
    output["direction"] = options.direction;
    output["neighbour"] = options.neighbour;
}
}  // namespace PopupOptions
