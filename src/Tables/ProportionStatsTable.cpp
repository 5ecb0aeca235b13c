/*
 * Builds the layout and the rows of a table of distribution figures by class, from minimum and
 * maximum to percentiles and variance. The layout is fixed and depends on no setting, while the
 * rows are read from the engine at the time of the call. Field names tie the two together, so a
 * new figure needs both a column and a row key.
 */
#include "Tables/ProportionStatsTable.h"

#include "Corvane.h"
#include "JsonForms.h"
#include "NumberText.h"

namespace
{
const char* const Columns = R"J([
    {"title": "Class", "field": "class", "headerHozAlign": "center", "width": 150, "headerSort": false},
    {"title": "Colour", "field": "col", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__colourFormatter__", "resizable": false, "headerSort": false},
    {"title": "Min", "field": "min", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__percentFormatter__", "resizable": false, "headerSort": false},
    {"title": "Max", "field": "max", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__percentFormatter__", "resizable": false, "headerSort": false},
    {"title": "Mean", "field": "mean", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__percentFormatter__", "resizable": false, "headerSort": false, "headerTooltip": "[unit %]"},
    {"title": "Median", "field": "median", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__percentFormatter__", "resizable": false, "headerSort": false, "headerTooltip": "[unit %]"},
    {"title": "Mode", "field": "mode", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__percentFormatter__", "resizable": false, "headerSort": false, "headerTooltip": "[unit %]"},
    {"title": "P10", "field": "p10", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__percentFormatter__", "resizable": false, "headerSort": false, "headerTooltip": "[unit %]"},
    {"title": "P50", "field": "p50", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__percentFormatter__", "resizable": false, "headerSort": false, "headerTooltip": "[unit %]"},
    {"title": "P90", "field": "p90", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__percentFormatter__", "resizable": false, "headerSort": false, "headerTooltip": "[unit %]"},
    {"title": "Std dev (\u03C3)", "field": "stddev", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__percentFormatter__", "resizable": false, "headerSort": false, "headerTooltip": "[unit %]"},
    {"title": "Variance (\u03C3\u00B2)", "field": "variance", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__percentFormatter__", "resizable": false, "headerSort": false, "headerTooltip": "[unit %]"}
])J";
}  // namespace

ProportionStatsTable::ProportionStatsTable(const wxString& title, bool showSettingsButton)
    : TableBase(title, showSettingsButton)
{
}

nlohmann::json ProportionStatsTable::MakeColumnsConfig() const
{
    return json::parse(Columns);
}

nlohmann::json ProportionStatsTable::MakeConfig() const
{
    // Parses the text itself rather than calling MakeColumnsConfig. A change made to the columns
    // there has to be made here too, or the table would start with one layout and get another when
    // its columns are replaced.
    json options = MakeCommonOptions(json::parse(Columns), true);
    // Drops the common lower limit of 200, so that this table may shrink below it in a low
    // container.
    options.erase("minHeight");
    return options;
}

nlohmann::json ProportionStatsTable::MakeDataConfig(const Corvane& engine) const
{
    json rows;
    // Ids follow the order of the engine's list, starting at 1: three entries give 1, 2 and 3.
    size_t id = 1;
    // No class is filtered out here; every entry the engine returns becomes a row.
    for (const ClassDistributionStats& s : engine.GetDistributionStats())
        rows.push_back({{"id", id++},
                        {"class", s.cls.Name},
                        {"col", s.cls.Colour},
                        {"min", NumberText::Decimal(s.min)},
                        {"max", NumberText::Decimal(s.max)},
                        {"mean", NumberText::Decimal(s.mean)},
                        {"median", NumberText::Decimal(s.median)},
                        {"mode", NumberText::Decimal(s.mode)},
                        {"p10", NumberText::Decimal(s.p10)},
                        {"p50", NumberText::Decimal(s.p50)},
                        {"p90", NumberText::Decimal(s.p90)},
                        {"stddev", NumberText::Decimal(s.stddev)},
                        {"variance", NumberText::Decimal(s.variance)}});
    // With no entries this is a JSON null rather than an empty array.
    return rows;
}
