/*
 * Prepares the chart and table updates for a page about measured objects. MakeObjectsPageInput
 * gathers what the work needs from the engine, and BuildObjectsPage turns that input into page
 * scripts, taking the measures from the input, else from the share, else by measuring the
 * contours. Jobs on the same objects hold claims on one ObjectMeasuresShare: its mutex guards the
 * stored measures, and its claim count tells a stopped job whether another still wants them.
 */
#include "ObjectsPageData.h"

#include "Corvane.h"
#include "PageElements.h"
#include "ScriptUtils.h"
#include "SettingsProvider.h"
#include "voJsonBuilder.h"

// Null until measures have been Put. The returned pointer keeps its measures alive even after a
// later Put replaces them.
std::shared_ptr<const ObjectMeasures> ObjectMeasuresShare::Get() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return measures;
}

void ObjectMeasuresShare::Put(std::shared_ptr<const ObjectMeasures> taken)
{
    std::lock_guard<std::mutex> lock(mutex);
    measures = std::move(taken);
}

ObjectMeasuresShare::Claim::Claim(std::shared_ptr<ObjectMeasuresShare> held) : share(std::move(held))
{
    // A null share is allowed and counts nothing; Release and Shared accept it too.
    if (share)
        ++share->claims;
}

ObjectMeasuresShare::Claim::Claim(const Claim& other) : Claim(other.share) {}

ObjectMeasuresShare::Claim& ObjectMeasuresShare::Claim::operator=(const Claim& other)
{
    if (this != &other)
    {
        // The new claim is counted before the old one is dropped. With two claims on one share,
        // assigning one to the other takes the count from 2 to 3 and back to 2; the move then
        // empties copy, so its destructor subtracts nothing.
        Claim copy(other);
        Release();
        share = std::move(copy.share);
    }
    return *this;
}

ObjectMeasuresShare::Claim::~Claim()
{
    Release();
}

void ObjectMeasuresShare::Claim::Release()
{
    if (share)
        --share->claims;
    // Comes after the decrement, because the count lives in the share and this may destroy it. The
    // null left behind makes a second Release do nothing.
    share.reset();
}

bool ObjectMeasuresShare::Claim::Shared() const
{
    return share && share->claims.load() > 1;
}

bool ReadsObjectsOnly(const std::vector<ChartVariant>& charts, const TableMap& tables)
{
    // With nothing to check, both loops would fall through to true.
    if (charts.empty() && tables.empty())
        return false;
    for (const ChartVariant& chart : charts)
        if (!AsObjectMeasuresChart(chart))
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
    // Only the address is kept, so the engine's contours must outlive this input and stay
    // unchanged while BuildObjectsPage measures them.
    input.sets = &engine.contours;
    input.scale = engine.GetUnitScale();
    input.valid = engine.IsValid();
    input.threads = AnalysisThreadCount();
    input.classes = CopyObjectClasses(engine);
    input.classStates = voJsonBuilder::GetClassStates(engine);
    input.measures = std::move(measures);
    for (const ChartVariant& chart : charts)
    {
        // Options are made from this copy; a chart of another kind keeps null options and is
        // skipped by BuildObjectsPage.
        ObjectsPageInput::Chart entry{chart, nlohmann::json()};
        if (ObjectMeasuresChart* measured = AsObjectMeasuresChart(entry.chart))
            entry.options = measured->MakeTitledOptions();
        input.charts.push_back(std::move(entry));
    }
    if (withTables)
        for (const auto& [id, table] : tables)
            input.tables.push_back(table);
    return input;
}

// Returns false when stopped, possibly with data partly filled. On success data.charts, made and
// shownBefore run in parallel, and the scripts start in that same order, with the table scripts
// after them.
bool BuildObjectsPage(const ObjectsPageInput& input, ObjectsPageData& data, const std::function<bool()>& stop)
{
    data = ObjectsPageData();
    const auto stopped = [&stop] { return stop && stop(); };
    data.measures = input.measures;
    if (!data.measures && input.share)
        data.measures = input.share->Get();
    if (!data.measures)
    {
        // Every class's boxes, used or not, and the table's summaries: a later change of the
        // classes' use finds them all. Told to stop for a newer job of these same objects, the
        // measuring goes on: its measures are that job's.
        const auto measuringStop = [&] { return stopped() && !input.share.Shared(); };
        auto measures = std::make_shared<ObjectMeasures>();
        const std::vector<ContourSet> none;
        const std::vector<ContourSet>& sets = input.sets ? *input.sets : none;
        if (!MeasureObjects(sets, input.scale, std::vector<bool>(sets.size(), true), true, input.threads, *measures,
                            measuringStop))
            return false;
        // Stored before the next stop check, so a job that went on for another claim still leaves
        // its measures there, though it then returns false itself.
        if (input.share)
            input.share->Put(measures);
        data.measures = std::move(measures);
    }
    const ObjectMeasures& measures = *data.measures;
    data.classStates = input.classStates;
    for (const ObjectsPageInput::Chart& entry : input.charts)
    {
        if (stopped())
            return false;
        ChartVariant chart = entry.chart;
        ObjectMeasuresChart* measured = AsObjectMeasuresChart(chart);
        if (!measured)
            continue;
        auto config = std::make_shared<const nlohmann::json>(
            measured->MakeConfigFrom(entry.options, input.classes, measures, input.valid));
        // Refers into the local chart, so chart is moved into data only after the script is made.
        ChartBase& base = std::visit([](ChartBase& held) -> ChartBase& { return held; }, chart);
        data.shownBefore.push_back(base.shownConfig);
        data.made.push_back(config);
        // coloursOnly wins over datasetsOnly when both are set.
        if (input.coloursOnly)
            data.scripts.push_back(PageScripts::ShowChartColoursScript(base, *config));
        else
            data.scripts.push_back(PageScripts::ShowChartConfigScript(base, config, input.classStates, input.datasetsOnly));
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
