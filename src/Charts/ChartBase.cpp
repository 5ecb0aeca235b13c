/*
 * Supplies what the charts share: type names, ids, basic Chart.js options and the JSON form of a
 * finished configuration. A chart such as ClassCountsChart extends the result of MakeOptions with
 * its own settings, then wraps data and options in a ChartConfig that converts to JSON.
 */
#include "Charts/ChartBase.h"

#include <atomic>
#include <utility>

#include "JsonForms.h"

namespace
{
// Atomic, so charts created on different threads still get different numbers. fetch_add returns
// the old value, which makes the first id voChart0.
std::atomic<std::int32_t> chartCounter{0};
}  // namespace

std::string ChartTypeName(ChartType type)
{
    switch (type)
    {
    case ChartType::Line: return "line";
    case ChartType::Pie: return "pie";
    case ChartType::Bar: return "bar";
    case ChartType::Doughnut: return "doughnut";
    case ChartType::Bubble: return "bubble";
    case ChartType::PolarArea: return "polarArea";
    case ChartType::Radar: return "radar";
    case ChartType::Scatter: return "scatter";
    }
    return "unknown";
}

wxString MakeChartId()
{
    return wxString::Format("voChart%d", static_cast<int>(chartCounter.fetch_add(1)));
}

ChartConfig::ChartConfig(ChartType type, nlohmann::json data, nlohmann::json options, nlohmann::json plugins)
    : type(type), data(std::move(data)), options(std::move(options)), plugins(std::move(plugins))
{
}

void to_json(nlohmann::json& j, const ChartConfig& config)
{
    j = nlohmann::json{{"type", ChartTypeName(config.type)},
                       {"data", config.data},
                       {"options", config.options},
                       {"plugins", config.plugins}};
}

// Chosen for a temporary, as when MakeConfig returns one: the subtrees are moved, so thousands of
// points are not copied. The keys must stay the same as in the copying overload.
void to_json(nlohmann::json& j, ChartConfig&& config)
{
    j = nlohmann::json::object();
    auto& members = j.get_ref<nlohmann::json::object_t&>();
    members.emplace("type", ChartTypeName(config.type));
    members.emplace("data", std::move(config.data));
    members.emplace("options", std::move(config.options));
    members.emplace("plugins", std::move(config.plugins));
}

ChartBase::ChartBase(const wxString& title, ChartType type) : id(MakeChartId()), title(title), type(type)
{
}

nlohmann::json ChartBase::MakeOptions()
{
    nlohmann::json options = nlohmann::json::object();
    options["responsive"] = true;
    options["animation"] = false;
    // Pie and doughnut charts have no axes to title. For the others, indexing creates the nested
    // objects on the way.
    if (type != ChartType::Pie && type != ChartType::Doughnut)
    {
        options["scales"]["x"]["title"]["display"] = true;
        options["scales"]["y"]["title"]["display"] = true;
    }
    if (!title.empty())
    {
        options["plugins"]["title"]["display"] = true;
        options["plugins"]["title"]["text"] = title;
    }
    options["plugins"]["legend"]["display"] = false;
    return options;
}

// Gives 0 to 255, and 0 for an invalid colour. Pure green gives 7152 * 255 / 10000 = 182.376,
// which EdgeColour treats as light because it exceeds 128.
double Luminance(const wxColour& colour)
{
    if (!colour.IsOk())
        return 0.0;
    // Integer weights and one division give the stated values exactly (255.0 for white, where the
    // sum of the three double products is 254.99999999999997).
    const int weighted = 2126 * colour.Red() + 7152 * colour.Green() + 722 * colour.Blue();
    return weighted / 10000.0;
}

const std::function<wxString(const Class&)> ClassNameProjection = [](const Class& cls) { return cls.Name; };
const std::function<wxString(const Class&)> ClassColourProjection = [](const Class& cls) { return cls.Colour; };

nlohmann::json MakeSettingsButtonPluginId()
{
    return "customSettingsButton";
}
