#include "ObjectsPageData.h"

#include "Corvane.h"
#include "ScriptUtils.h"
#include "SettingsProvider.h"
#include "voJsonBuilder.h"

namespace
{
bool ReadsObjects(const ChartVariant& chart)
{
    return std::holds_alternative<ObjWidthHeightChart>(chart) || std::holds_alternative<ObjProportionsChart>(chart);
}
}  // namespace

bool ReadsObjectsOnly(const std::vector<ChartVariant>& charts, const TableMap& tables)
{
    if (charts.empty() && tables.empty())
        return false;
    for (const ChartVariant& chart : charts)
        if (!ReadsObjects(chart))
            return false;
    for (const auto& [id, table] : tables)
        if (!std::holds_alternative<ObjectStatsTable>(table))
            return false;
    return true;
}

ObjectsPageInput MakeObjectsPageInput(const Corvane& engine, const std::vector<ChartVariant>& charts,
                                      const TableMap& tables, bool withTables,
                                      std::shared_ptr<const ObjectMeasures> measures)
{
    ObjectsPageInput input;
    input.sets = &engine.contours;
    input.scale = engine.GetUnitScale();
    input.valid = engine.IsValid();
    input.threads = AnalysisThreadCount();
    input.classes = CopyObjectClasses(engine);
    input.classStates = voJsonBuilder::GetClassStates(engine);
    input.measures = std::move(measures);
    for (const ChartVariant& chart : charts)
    {
        ObjectsPageInput::Chart entry{chart, nlohmann::json()};
        if (auto* scatter = std::get_if<ObjWidthHeightChart>(&entry.chart))
            entry.options = scatter->MakeOptions();
        else if (auto* histogram = std::get_if<ObjProportionsChart>(&entry.chart))
            entry.options = histogram->MakeTitledOptions();
        input.charts.push_back(std::move(entry));
    }
    if (withTables)
        for (const auto& [id, table] : tables)
            input.tables.push_back(table);
    return input;
}

bool BuildObjectsPage(const ObjectsPageInput& input, ObjectsPageData& data, const std::function<bool()>& stop)
{
    data = ObjectsPageData();
    const auto stopped = [&stop] { return stop && stop(); };
    data.measures = input.measures;
    if (!data.measures)
    {
        // Every class's boxes, used or not, and the table's summaries: a later change of the
        // classes' use finds them all.
        auto measures = std::make_shared<ObjectMeasures>();
        const std::vector<ContourSet> none;
        const std::vector<ContourSet>& sets = input.sets ? *input.sets : none;
        if (!MeasureObjects(sets, input.scale, std::vector<bool>(sets.size(), true), true, input.threads, *measures,
                            stop))
            return false;
        data.measures = std::move(measures);
    }
    const ObjectMeasures& measures = *data.measures;
    for (const ObjectsPageInput::Chart& entry : input.charts)
    {
        if (stopped())
            return false;
        ChartVariant chart = entry.chart;
        nlohmann::json config;
        if (auto* scatter = std::get_if<ObjWidthHeightChart>(&chart))
            config = scatter->MakeConfigFrom(entry.options, input.classes, measures, input.valid);
        else if (auto* histogram = std::get_if<ObjProportionsChart>(&chart))
            config = histogram->MakeConfigFrom(entry.options, input.classes, measures);
        else
            continue;
        const wxString& id = std::visit([](const ChartBase& held) -> const wxString& { return held.id; }, chart);
        data.scripts.push_back(input.coloursOnly ? ScriptUtils::MakeChartColoursScriptUtf8(id, config)
                                                 : ScriptUtils::MakeChartScriptUtf8(id, config, input.classStates));
        data.charts.push_back(std::move(chart));
    }
    for (const TableVariant& table : input.tables)
    {
        if (stopped())
            return false;
        if (const auto* objects = std::get_if<ObjectStatsTable>(&table))
            data.scripts.push_back(
                MakeReplaceDataScriptUtf8(*objects, objects->MakeDataConfig(input.classes, measures)));
    }
    return !stopped();
}
