/*
 * Describes a table of pixel counts and percentages by class from one fixed JSON text, which
 * MakeConfig takes through MakeColumnsConfig and wraps in the shared options.
 */
#include "Tables/ClassTotalsTable.h"

namespace
{
const char* const Columns = R"J([
    {"title": "Class", "field": "class", "headerHozAlign": "center", "width": 150, "headerSort": false},
    {"title": "Colour", "field": "col", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__colourFormatter__", "resizable": false, "headerSort": false},
    {"title": "# Pixels", "field": "pix", "headerHozAlign": "center", "hozAlign": "center",
     "resizable": false, "headerSort": false},
    {"title": "Percentage (%)", "field": "pc", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__percentFormatter__", "resizable": false, "headerSort": false}
])J";
}  // namespace

ClassTotalsTable::ClassTotalsTable(const wxString& title, bool showSettingsButton)
    : TableBase(title, showSettingsButton)
{
}

nlohmann::json ClassTotalsTable::MakeColumnsConfig() const
{
    // Parsed afresh on every call, so a caller may alter the result without touching the next one.
    return nlohmann::json::parse(Columns);
}

nlohmann::json ClassTotalsTable::MakeConfig() const
{
    // False keeps the empty-table text in English whatever the locale.
    return MakeCommonOptions(MakeColumnsConfig(), false);
}
