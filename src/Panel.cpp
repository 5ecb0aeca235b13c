#include "Panel.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "JsonForms.h"
#include "PanelDimensions.h"

namespace
{
// A JSON number as a double; anything else is the library's type error 302.
double NumberOf(const json& value)
{
    if (!value.is_number())
        throw json::type_error::create(302, "type must be number, but is " + std::string(value.type_name()), &value);
    return value.get<double>();
}

// A number of the panel that must lie within the range the program gives it: the later lengths,
// areas and conversions of a number such as 1.7e308 would overflow.
double ScaleWithin(const json& value, const char* key, double least, double most)
{
    const double number = NumberOf(value);
    if (!std::isfinite(number) || number < least || number > most)
    {
        char range[64];
        std::snprintf(range, sizeof(range), "%g to %g", least, most);
        throw std::invalid_argument(std::string(key) + " must be a number from " + range);
    }
    return number;
}

// A column index: a number (cut toward zero) or a boolean. Values outside the int range, which
// no image column can have, read as "no profile".
int ProfileIndexOf(const json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    const double number = std::trunc(NumberOf(value));
    if (value.is_number_integer())
    {
        if (value.is_number_unsigned())
            return value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max()) ? value.get<int>() : -1;
        const std::int64_t whole = value.get<std::int64_t>();
        return whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max() ? int(whole) : -1;
    }
    if (!(number >= double(std::numeric_limits<int>::min()) && number <= double(std::numeric_limits<int>::max())))
        return -1;
    return static_cast<int>(number);
}

const json& ArrayMember(const json& j, const char* key)
{
    const json& value = JsonMember(j, key);
    if (!value.is_array())
        throw json::type_error::create(302, "type must be array, but is " + std::string(value.type_name()), &value);
    return value;
}
}  // namespace

void to_json(json& j, const PanelMetadata& metadata)
{
    j = json{{"SourceLink", metadata.SourceLink}, {"Rotation", metadata.Rotation}};
}

void from_json(const json& j, PanelMetadata& metadata)
{
    wxString source = JsonMember(j, "SourceLink").get<wxString>();
    const double rotation = NumberOf(JsonMember(j, "Rotation"));
    // The writer turns a non-finite number into null, which could not be read back.
    if (!std::isfinite(rotation))
        throw std::invalid_argument("Rotation must be a finite number");
    metadata.SourceLink = std::move(source);
    metadata.Rotation = rotation;
}

void to_json(json& j, const Panel& panel)
{
    const Corvane& engine = panel.engine;
    j = json{{"Name", panel.name},
             {"Filename", panel.filename},
             {"Panel",
              {{"Classes", engine.GetClasses(Corvane::All)},
               {"PixSize", engine.pixelSize},
               {"ScaleFactor", engine.scaleFactor},
               {"LastProfile", engine.lastProfile}}},
             {"Metadata", panel.metadata}};
}

void from_json(const json& j, Panel& panel)
{
    // Everything is read before the panel changes, so a failed read leaves it as it was.
    wxString name = ReadNameText(JsonMember(j, "Name"));
    wxString filename = JsonMember(j, "Filename").get<wxString>();

    const json& data = JsonMember(j, "Panel");
    const json& classList = ArrayMember(data, "Classes");
    Corvane engine;
    engine.classes.reserve(classList.size());
    for (const auto& entry : classList)
        engine.classes.push_back(std::make_shared<Class>(entry.get<Class>()));
    if (data.contains("PixSize"))
        engine.pixelSize =
            ScaleWithin(data["PixSize"], "PixSize", PanelDimensions::MinPixelSize, PanelDimensions::MaxPixelSize);
    if (data.contains("ScaleFactor"))
        engine.scaleFactor = ScaleWithin(data["ScaleFactor"], "ScaleFactor", PanelDimensions::MinScaleFactor,
                                         PanelDimensions::MaxScaleFactor);
    const int lastProfile = data.contains("LastProfile") ? ProfileIndexOf(data["LastProfile"]) : -1;

    PanelMetadata metadata;
    from_json(JsonMember(j, "Metadata"), metadata);

    panel.name = std::move(name);
    panel.filename = std::move(filename);
    panel.engine = engine;
    panel.engine.lastProfile = lastProfile;
    panel.metadata = std::move(metadata);
}
