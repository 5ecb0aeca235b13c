#include "AnalysisJson.h"

#include "JsonForms.h"

void to_json(nlohmann::json& j, const FilterConditions& conditions)
{
    // Both classes are locked while they are written, so neither can vanish halfway.
    const std::shared_ptr<Class> sel = conditions.SelClass.lock();
    const std::shared_ptr<Class> src = conditions.SrcClass.lock();
    j = nlohmann::json::object();
    j["SelClass"] = sel;
    j["SrcClass"] = src;
    j["Direction"] = static_cast<Direction>(conditions.Direction);
}

void to_json(nlohmann::json& j, const ContourStats& stats)
{
    j = nlohmann::json{
        {"XBB", static_cast<double>(stats.XBB)},
        {"YBB", static_cast<double>(stats.YBB)},
        {"WidthBB", static_cast<double>(stats.WidthBB)},
        {"HeightBB", static_cast<double>(stats.HeightBB)},
        {"CentroidX", static_cast<double>(stats.CentroidX)},
        {"CentroidY", static_cast<double>(stats.CentroidY)},
        {"Area", stats.Area},
        {"Perimeter", stats.Perimeter},
        {"Circularity", stats.Circularity},
        {"Feret", stats.Feret},
    };
}

namespace
{
template <typename T>
void ReadNumber(const nlohmann::json& j, const char* key, T& field)
{
    const nlohmann::json& value = JsonMember(j, key);
    if (!value.is_number())
        throw nlohmann::json::type_error::create(
            302, std::string("type must be number, but is ") + value.type_name() + " (key \"" + key + "\")", &value);
    field = static_cast<T>(value.get<double>());
}
}  // namespace

void from_json(const nlohmann::json& j, ContourStats& stats)
{
    ReadNumber(j, "XBB", stats.XBB);
    ReadNumber(j, "YBB", stats.YBB);
    ReadNumber(j, "WidthBB", stats.WidthBB);
    ReadNumber(j, "HeightBB", stats.HeightBB);
    ReadNumber(j, "CentroidX", stats.CentroidX);
    ReadNumber(j, "CentroidY", stats.CentroidY);
    ReadNumber(j, "Area", stats.Area);
    ReadNumber(j, "Perimeter", stats.Perimeter);
    ReadNumber(j, "Circularity", stats.Circularity);
    ReadNumber(j, "Feret", stats.Feret);
}
