/*
 * Works out how a chart on the page can be brought up to date by exchanging single datasets
 * instead of being made anew. FindDatasetChanges compares the shown config with the fresh one and
 * gives nothing when more than the datasets differs or no dataset stays.
 * MakeDatasetChangesScriptUtf8 turns its result into a script call for the page.
 * WithDatasetColours is a separate step that carries colours alone from one config to another.
 */
#include "Charts/DatasetChanges.h"

#include <functional>

#include "ScriptUtils.h"

namespace
{
// The pointer leads into the config passed in and lives no longer than it. Null means that
// data.datasets is absent or not an array.
const nlohmann::json* Datasets(const nlohmann::json& config)
{
    if (!config.is_object())
        return nullptr;
    const auto data = config.find("data");
    if (data == config.end() || !data->is_object())
        return nullptr;
    const auto datasets = data->find("datasets");
    return datasets != data->end() && datasets->is_array() ? &*datasets : nullptr;
}

// Equal but for data.datasets.
bool SameButDatasets(const nlohmann::json& a, const nlohmann::json& b)
{
    // Equal sizes, with each key of a found in b, prove that both have the same keys, so b needs
    // no pass of its own.
    if (a.size() != b.size())
        return false;
    for (auto it = a.begin(); it != a.end(); ++it)
    {
        const auto other = b.find(it.key());
        if (other == b.end())
            return false;
        if (it.key() != "data")
        {
            if (*it != *other)
                return false;
            continue;
        }
        if (it->size() != other->size())
            return false;
        for (auto field = it->begin(); field != it->end(); ++field)
        {
            // Both sides must have the datasets key, but its values may differ.
            const auto otherField = other->find(field.key());
            if (otherField == other->end() || (field.key() != "datasets" && *field != *otherField))
                return false;
        }
    }
    return true;
}
}  // namespace

std::optional<DatasetChanges> FindDatasetChanges(const nlohmann::json& shown, const nlohmann::json& fresh)
{
    const nlohmann::json* before = Datasets(shown);
    const nlohmann::json* after = Datasets(fresh);
    if (!before || !after || !SameButDatasets(shown, fresh))
        return std::nullopt;
    // A pie's classes are its elements, and so are a bar chart's of a single dataset: their
    // visibility is not a dataset's, and such a chart is made anew.
    const std::string type = shown.contains("type") && shown["type"].is_string() ? shown["type"].get<std::string>() : "";
    if (type == "pie" || type == "doughnut" || type == "polarArea" || before->size() < 2 || after->size() < 2)
        return std::nullopt;
    // Datasets are compared by their hashes first: a curve of thousands of points is gone through
    // once for its hash, and again only to confirm an equal one.
    std::vector<size_t> beforeHashes;
    std::vector<size_t> afterHashes;
    for (const nlohmann::json& dataset : *before)
        beforeHashes.push_back(std::hash<nlohmann::json>{}(dataset));
    for (const nlohmann::json& dataset : *after)
        afterHashes.push_back(std::hash<nlohmann::json>{}(dataset));
    const auto equal = [&](size_t i, size_t j) {
        return beforeHashes[i] == afterHashes[j] && (*before)[i] == (*after)[j];
    };
    // Removed positions count in the shown list, inserted ones in the fresh list. From A, B, C to
    // A, C, D, A is kept, B is removed at 1, C is kept and D is inserted at 2. From A, B to B, A,
    // B is inserted at 0, A is kept and the old B is removed at 1, so a move costs one of each.
    DatasetChanges changes;
    changes.shown = before->size();
    size_t kept = 0;
    size_t i = 0;
    size_t j = 0;
    while (i < before->size() || j < after->size())
    {
        if (i < before->size() && j < after->size() && equal(i, j))
        {
            ++kept;
            ++i;
            ++j;
            continue;
        }
        // A shown dataset that none of the rest of the new ones equals goes; else the new one
        // before it comes.
        bool laterEqual = false;
        for (size_t k = j; i < before->size() && k < after->size() && !laterEqual; ++k)
            laterEqual = equal(i, k);
        if (i < before->size() && !laterEqual)
            changes.removed.push_back(i++);
        else
        {
            // Only the address of the dataset is stored, so the fresh config must outlive the
            // changes.
            changes.inserted.emplace_back(j, &(*after)[j]);
            ++j;
        }
    }
    // With no dataset in common an exchange would replace them all, so the caller is told there is
    // no partial change.
    if (kept == 0)
        return std::nullopt;
    return changes;
}

// Datasets are paired by position. Those beyond the shorter list, and colour keys that the fresh
// dataset lacks, keep their shown values.
nlohmann::json WithDatasetColours(const nlohmann::json& shown, const nlohmann::json& fresh)
{
    nlohmann::json held = shown;
    const nlohmann::json* colours = Datasets(fresh);
    if (!colours || !Datasets(held))
        return held;
    nlohmann::json& datasets = held["data"]["datasets"];
    for (size_t i = 0; i < datasets.size() && i < colours->size(); ++i)
    {
        const nlohmann::json& from = (*colours)[i];
        if (!datasets[i].is_object() || !from.is_object())
            continue;
        for (const char* key : ScriptUtils::kDatasetColourKeys)
            if (const auto value = from.find(key); value != from.end())
                datasets[i][key] = *value;
    }
    return held;
}

std::string MakeDatasetChangesScriptUtf8(const wxString& chartId, const DatasetChanges& changes,
                                         const nlohmann::json& classStates)
{
    nlohmann::json removed = nlohmann::json::array();
    for (const size_t position : changes.removed)
        removed.push_back(position);
    nlohmann::json inserted = nlohmann::json::array();
    for (const auto& [position, dataset] : changes.inserted)
        inserted.push_back(nlohmann::json::array({position, *dataset}));
    // The shown count goes along because the removed positions are only meaningful for a list of
    // that length.
    return ScriptUtils::ScriptCall("chartManager.changeDatasets")
        .Text(chartId)
        .Json(changes.shown)
        .Json(removed)
        .JsonString(inserted)
        .Json(classStates)
        .Utf8Statement();
}
