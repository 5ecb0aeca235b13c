/*
 * Translates ids to short or long names and names back to ids, by linear search in two lists the
 * constructor fills. The first entry given also serves as the answer for an unknown id or name.
 */
#include "EnumNameTable.h"

#include <algorithm>

EnumNameTable::EnumNameTable(std::initializer_list<EnumNameEntry> list)
{
    if (list.size() > 0)
        fallback = *list.begin();
    auto addName = [this](const wxString& name, int id) {
        // A name given twice belongs to the later id.
        auto it = std::find_if(names.begin(), names.end(), [&](const auto& pair) { return pair.first == name; });
        if (it != names.end())
            it->second = id;
        else
            names.emplace_back(name, id);
    };
    for (const auto& entry : list)
    {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == entry.id; });
        // A repeated id keeps its place but takes the later names; its earlier names stay in names
        // and still lead to it.
        if (it != entries.end())
        {
            it->shortName = entry.shortName;
            it->longName = entry.longName;
        }
        else
            entries.push_back(entry);
        addName(entry.shortName, entry.id);
        addName(entry.longName, entry.id);
    }
}

wxString EnumNameTable::GetName(int id, bool shortName) const
{
    for (const auto& entry : entries)
        if (entry.id == id)
            return shortName ? entry.shortName : entry.longName;
    return shortName ? fallback.shortName : fallback.longName;
}

int EnumNameTable::GetId(const wxString& name) const
{
    for (const auto& [text, id] : names)
        if (text == name)
            return id;
    return fallback.id;
}
