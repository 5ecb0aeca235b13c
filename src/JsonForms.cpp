/*
 * Converts class records, four-number scalars and the clean method to and from JSON through
 * to_json and from_json overloads, which nlohmann's library finds by argument-dependent lookup;
 * that is why the pair for Scalar stands in namespace cv. A class's texts lose their control
 * characters on reading, not on writing. The readers differ in strictness: a malformed class or
 * scalar throws, while an unknown clean method falls back to a default.
 */
#include "JsonForms.h"

#include <algorithm>
#include <stdexcept>

wxString WithoutControlCharacters(const wxString& text)
{
    // Tab and line feed count as control characters too, so "a\tb" becomes "ab".
    auto control = [](wxUniChar c) {
        const wxUint32 v = c.GetValue();
        return v < 0x20 || (v >= 0x7F && v <= 0x9F);
    };
    if (std::none_of(text.begin(), text.end(), control))
        return text;
    wxString clean;
    clean.reserve(text.length());
    for (const wxUniChar c : text)
        if (!control(c))
            clean += c;
    return clean;
}

wxString ReadNameText(const json& j)
{
    return WithoutControlCharacters(j.get<wxString>());
}

void to_json(json& j, const Class& cls)
{
    j = json{{"Show", cls.Show}, {"Colour", cls.Colour}, {"Name", cls.Name}, {"Use", cls.Use}};
}

void from_json(const json& j, Class& cls)
{
    // at() raises the library's out-of-range error for a missing key; get_ref its type error for
    // a flag that is not a JSON boolean.
    cls.Show = j.at("Show").get_ref<const json::boolean_t&>();
    cls.Colour = ReadNameText(j.at("Colour"));
    cls.Name = ReadNameText(j.at("Name"));
    cls.Use = j.at("Use").get_ref<const json::boolean_t&>();
}

void to_json(json& j, const std::shared_ptr<Class>& cls)
{
    // A null pointer is written as a default Class, so a list keeps an object with all four keys
    // at that place.
    j = cls ? json(*cls) : json(Class());
}

namespace cv
{
void to_json(nlohmann::json& j, const Scalar& scalar)
{
    j = nlohmann::json::array({scalar[0], scalar[1], scalar[2], scalar[3]});
}

void from_json(const nlohmann::json& j, Scalar& scalar)
{
    if (!j.is_array() || j.size() != 4)
        throw std::invalid_argument("Scalar to JSON: invalid number of elements");
    for (int i = 0; i < 4; ++i)
    {
        const auto& value = j[static_cast<size_t>(i)];
        // Components before the bad one are already stored: for [1, 2, "x", 4] the throw comes
        // with scalar[0] and scalar[1] changed.
        if (!value.is_number())
            throw nlohmann::json::type_error::create(302, "type must be number, but is " + std::string(value.type_name()), &value);
        scalar[i] = value.get<double>();
    }
}
}  // namespace cv

void to_json(json& j, const CleanMethod& method)
{
    j = method == CleanMethod::Boundary ? "boundary" : "bbox";
}

void from_json(const json& j, CleanMethod& method)
{
    // Never throws: is_string() is asked first because get_ref would raise a type error for a
    // number or null, which read as BoundingBox here.
    method = (j.is_string() && j.get_ref<const std::string&>() == "boundary") ? CleanMethod::Boundary
                                                                                : CleanMethod::BoundingBox;
}

const json& JsonMember(const json& j, const char* key)
{
    if (!j.is_object())
        throw json::type_error::create(
            305, "cannot use operator[] with a string argument with " + std::string(j.type_name()), &j);
    // at() throws for a missing key, where the const operator[] has no defined result.
    return j.at(key);
}
