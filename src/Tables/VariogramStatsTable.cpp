/*
 * Describes the layout of a table of variogram figures by class, with the fixed columns held as
 * JSON text. The two range headers are completed with the current distance unit each time the
 * columns are made. A changed unit therefore shows once the columns are built and sent again.
 */
#include "Tables/VariogramStatsTable.h"

#include "AppSettings.h"
#include "JsonForms.h"
#include "SettingsProvider.h"

namespace
{
const char* const Columns = R"J([
    {"title": "Class", "field": "class", "headerHozAlign": "center", "width": 150, "headerSort": false},
    {"title": "Colour", "field": "col", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__colourFormatter__", "resizable": false, "headerSort": false},
    {"title": "Mean", "field": "mean", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__floatFormatter__", "formatterParams": {"precision": 3}, "resizable": false,
     "headerSort": false, "headerTooltip": "[range 0-1]"},
    {"title": "Std dev (\u03C3)", "field": "stddev", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__floatFormatter__", "formatterParams": {"precision": 3}, "resizable": false,
     "headerSort": false, "headerTooltip": "[range 0-1]"},
    {"title": "Variance (\u03C3\u00B2)", "field": "variance", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__floatFormatter__", "formatterParams": {"precision": 3}, "resizable": false,
     "headerSort": false, "headerTooltip": "[range 0-1]"},
    {"title": "Nugget H", "field": "nuggetH", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__floatFormatter__", "formatterParams": {"precision": 3}, "resizable": false,
     "headerSort": false, "headerTooltip": "[range 0.0-0.5]"},
    {"title": "Range H", "field": "rangeH", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__floatFormatter__", "formatterParams": {"precision": 3}, "resizable": false,
     "headerSort": false, "headerTooltip": "[distance units]"},
    {"title": "Nugget V", "field": "nuggetV", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__floatFormatter__", "formatterParams": {"precision": 3}, "resizable": false,
     "headerSort": false, "headerTooltip": "[range 0.0-0.5]"},
    {"title": "Range V", "field": "rangeV", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__floatFormatter__", "formatterParams": {"precision": 3}, "resizable": false,
     "headerSort": false, "headerTooltip": "[distance units]"},
    {"title": "Sill", "field": "sill", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__floatFormatter__", "formatterParams": {"precision": 3}, "resizable": false,
     "headerSort": false, "headerTooltip": "[range 0-1]"}
])J";
}  // namespace

VariogramStatsTable::VariogramStatsTable(const wxString& title, bool showSettingsButton)
    : TableBase(title, showSettingsButton)
{
}

nlohmann::json VariogramStatsTable::MakeColumnsConfig() const
{
    // Each call starts from a new copy, and the titles below are set whole, so repeated calls
    // never add a second unit.
    json columns = json::parse(Columns);
    const wxString suffix = wxString::Format(" (%s)", GetAppSettings().GetDistUnitName(true));
    // Positions count from 0: Class is 0, Colour 1, Mean 2, Std dev 3, Variance 4, Nugget H 5,
    // Range H 6, Nugget V 7 and Range V 8. A column inserted or removed before these shifts them,
    // and the unit would then overwrite another column's title. With a unit name of "mm" the
    // header reads "Range H (mm)".
    columns[6]["title"] = "Range H" + suffix;
    columns[8]["title"] = "Range V" + suffix;
    return columns;
}

nlohmann::json VariogramStatsTable::MakeConfig() const
{
    // Goes through MakeColumnsConfig, so the table has the unit in its headers from the start.
    return MakeCommonOptions(MakeColumnsConfig(), true);
}
