#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include <wx/string.h>

struct EnumNameEntry
{
    int id = 0;
    wxString shortName;
    wxString longName;
};

// Short and long names for the values of an enumeration; the first entry is the fallback of
// every lookup.
class EnumNameTable
{
public:
    EnumNameTable(std::initializer_list<EnumNameEntry> list);

    wxString GetName(int id, bool shortName) const;
    int GetId(const wxString& name) const;

    const std::vector<EnumNameEntry>& Entries() const { return entries; }
    std::vector<EnumNameEntry>::const_iterator begin() const { return entries.begin(); }
    std::vector<EnumNameEntry>::const_iterator end() const { return entries.end(); }

private:
    std::vector<EnumNameEntry> entries;
    std::vector<std::pair<wxString, int>> names;
    EnumNameEntry fallback;
};
