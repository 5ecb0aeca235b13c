/*
 * Converts object drawing options to and from JSON and compares them. Integers pass through one
 * range-checked reader, so a number that does not fit its target type is refused before it is
 * narrowed. A thickness or line type that fits but is unsuitable for drawing is logged and the
 * field keeps its value. The flags and the colour options are required when reading, and the other
 * keys may be missing.
 */
#include "ObjDrawOptions.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>
#include <wx/log.h>

#include "JsonForms.h"

namespace
{
void RequireNumber(const json& value)
{
    // Booleans are let through because older-style true and false are read as 1 and 0; a string,
    // null, array or object raises the library's type error.
    if (!value.is_number() && !value.is_boolean())
        throw json::type_error::create(302, "type must be number, but is " + std::string(value.type_name()),
                                       &value);
}

// A JSON number or boolean as a 64-bit integer; floating-point numbers are truncated toward zero.
// Values that do not fit 64 bits are refused instead of being converted with undefined results.
std::int64_t ReadInteger(const json& value, const char* key)
{
    RequireNumber(value);
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    // Tested before is_number_integer(), which is also true for unsigned numbers: 2^63 stored as
    // unsigned would otherwise turn negative instead of being refused.
    if (value.is_number_unsigned())
    {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw json::out_of_range::create(406, std::string(key) + ": number out of range", &value);
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // Truncation comes before the range test, so 2.9 gives 2 and -2.9 gives -2. The test below is
    // written as a negation so that NaN, for which both comparisons are false, is refused as well.
    const double d = std::trunc(value.get<double>());
    // 2^63 is exactly representable; every double below it (and at or above -2^63) fits.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        throw json::out_of_range::create(406, std::string(key) + ": number out of range", &value);
    return static_cast<std::int64_t>(d);
}

int ReadInt(const json& value, const char* key)
{
    const std::int64_t v = ReadInteger(value, key);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw json::out_of_range::create(406, std::string(key) + ": number out of range", &value);
    return static_cast<int>(v);
}

// A missing key and an unsuitable thickness both leave the field as it was. A value of the wrong
// type, or one outside int, throws instead.
void ReadThickness(const json& j, const char* key, int& field)
{
    if (!j.contains(key))
        return;
    const int value = ReadInt(j.at(key), key);
    if (ObjDrawOptions::IsValidThickness(value))
        field = value;
    else
        wxLogWarning("Object drawing options: %s %d ignored", key, value);
}

void ReadColour(const json& j, const char* key, cv::Scalar& field)
{
    if (j.contains(key))
        field = j.at(key).get<cv::Scalar>();
}
}  // namespace

// Colours are compared exactly, and the variant comparison also covers the kind of colouring: a
// single colour never equals random colours.
bool ObjDrawOptions::operator==(const ObjDrawOptions& other) const
{
    return flags == other.flags && colOptions == other.colOptions && contourThickness == other.contourThickness &&
           contourLineType == other.contourLineType && centroidColour == other.centroidColour &&
           bbThickness == other.bbThickness && bbColour == other.bbColour && ellipseColour == other.ellipseColour &&
           axesColour == other.axesColour && oriBbColour == other.oriBbColour;
}

bool ObjDrawOptions::IsValidLineType(int lineType)
{
    return lineType == cv::LINE_4 || lineType == cv::LINE_8 || lineType == cv::LINE_AA;
}

bool ObjDrawOptions::IsValidThickness(int thickness)
{
    // Negative thicknesses fill; the library asserts on anything above its maximum.
    return thickness <= MaxThickness;
}

void to_json(json& j, const ObjDrawOptions& options)
{
    // The variant is written as a type name plus a data object whose key depends on that name,
    // "colour" or "seed"; from_json() looks for the same names.
    json colOptions;
    if (const auto* single = std::get_if<SingleColour>(&options.colOptions))
        colOptions = {{"type", "single"}, {"data", {{"colour", single->colour}}}};
    else
        colOptions = {{"type", "random"}, {"data", {{"seed", std::get<RandomColours>(options.colOptions).seed}}}};

    j = json{{"flags", static_cast<unsigned>(options.flags)},
             {"colOptions", colOptions},
             {"contourThickness", options.contourThickness},
             {"contourLineType", options.contourLineType},
             {"centroidColour", options.centroidColour},
             {"bbThickness", options.bbThickness},
             {"bbColour", options.bbColour},
             {"ellipseColour", options.ellipseColour},
             {"axesColour", options.axesColour},
             {"oriBbColour", options.oriBbColour}};
}

// Fields are assigned as they are read, so an exception from colOptions, which is read last, comes
// after the earlier fields have changed.
void from_json(const json& j, ObjDrawOptions& options)
{
    // An integer keeps its low eight bits, as the flags have always been read.
    const json& flags = j.at("flags");
    // Unsigned numbers bypass ReadInteger(), which would refuse those above 2^63 - 1, although
    // their low bits are still usable. For example 511 gives 255, and so does -1 through its two's
    // complement form.
    const std::uint64_t bits = flags.is_number_unsigned() ? flags.get<std::uint64_t>()
                                                          : static_cast<std::uint64_t>(ReadInteger(flags, "flags"));
    options.flags = static_cast<std::uint8_t>(bits & 0xFF);

    ReadThickness(j, "contourThickness", options.contourThickness);
    if (j.contains("contourLineType"))
    {
        const int lineType = ReadInt(j.at("contourLineType"), "contourLineType");
        if (ObjDrawOptions::IsValidLineType(lineType))
            options.contourLineType = lineType;
        else
            wxLogWarning("Object drawing options: contourLineType %d ignored", lineType);
    }
    ReadColour(j, "centroidColour", options.centroidColour);
    ReadThickness(j, "bbThickness", options.bbThickness);
    ReadColour(j, "bbColour", options.bbColour);
    ReadColour(j, "ellipseColour", options.ellipseColour);
    ReadColour(j, "axesColour", options.axesColour);
    ReadColour(j, "oriBbColour", options.oriBbColour);

    const json& colOptions = j.at("colOptions");
    // A reference into j, not a copy; a type that is not a string throws here.
    const std::string& type = colOptions.at("type").get_ref<const std::string&>();
    if (type == "single")
        options.colOptions = SingleColour{colOptions.at("data").at("colour").get<cv::Scalar>()};
    else if (type == "random")
    {
        const json& seed = colOptions.at("data").at("seed");
        const std::int64_t value = ReadInteger(seed, "seed");
        // The seed must lie between 0 and 4294967295. A fraction has already been cut off by then,
        // so 7.9 is taken as 7.
        if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
            throw json::out_of_range::create(406, "seed: number out of range", &seed);
        options.colOptions = RandomColours{static_cast<std::uint32_t>(value)};
    }
    else
        throw std::runtime_error("Unknown colour options: " + type);
}
