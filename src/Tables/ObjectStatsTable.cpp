/*
 * Builds the layout and the rows of a table of object sizes and shapes by class. The layout starts
 * as fixed JSON and gets the current distance unit written into some headers, so it has to be made
 * again when that unit changes. Rows come from a class list and a list of measures that are paired
 * by position. Layout and rows meet only through the field names, which have to agree in both.
 */
#include "Tables/ObjectStatsTable.h"

#include <algorithm>

#include "AppSettings.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "NumberText.h"
#include "SettingsProvider.h"

namespace
{
// Each "field" must equal a key written by MakeDataConfig, or its column stays blank. Width,
// Height and Area are header groups without a field of their own; their values sit in the nested
// "columns". The top-level titles also serve as lookup keys in MakeColumnsConfig, so renaming one
// here without changing the comparison there loses its unit.
const char* const Columns = R"J([
    {"title": "Class", "field": "class", "headerHozAlign": "center", "width": 150, "headerSort": false},
    {"title": "Colour", "field": "col", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__colourFormatter__", "resizable": false, "headerSort": false},
    {"title": "Objects", "field": "polys", "headerHozAlign": "center", "hozAlign": "center", "resizable": false,
     "headerSort": false, "headerTooltip": "Total number of objects in this class"},
    {"title": "Width", "headerHozAlign": "center", "headerTooltip": "Axis-aligned bounding box", "columns": [
        {"title": "Mean", "field": "meanWidth", "headerHozAlign": "center", "hozAlign": "center", "formatter": "money",
         "formatterParams": {"precision": 3, "thousand": false}, "resizable": false, "headerSort": false,
         "headerTooltip": "[distance units]"},
        {"title": "Min", "field": "minWidth", "headerHozAlign": "center", "hozAlign": "center", "formatter": "money",
         "formatterParams": {"precision": 3, "thousand": false}, "resizable": false, "headerSort": false,
         "headerTooltip": "[distance units]"},
        {"title": "Max", "field": "maxWidth", "headerHozAlign": "center", "hozAlign": "center", "formatter": "money",
         "formatterParams": {"precision": 3, "thousand": false}, "resizable": false, "headerSort": false,
         "headerTooltip": "[distance units]"}]},
    {"title": "Height", "headerHozAlign": "center", "headerTooltip": "Axis-aligned bounding box", "columns": [
        {"title": "Mean", "field": "meanHeight", "headerHozAlign": "center", "hozAlign": "center", "formatter": "money",
         "formatterParams": {"precision": 3, "thousand": false}, "resizable": false, "headerSort": false,
         "headerTooltip": "[distance units]"},
        {"title": "Min", "field": "minHeight", "headerHozAlign": "center", "hozAlign": "center", "formatter": "money",
         "formatterParams": {"precision": 3, "thousand": false}, "resizable": false, "headerSort": false,
         "headerTooltip": "[distance units]"},
        {"title": "Max", "field": "maxHeight", "headerHozAlign": "center", "hozAlign": "center", "formatter": "money",
         "formatterParams": {"precision": 3, "thousand": false}, "resizable": false, "headerSort": false,
         "headerTooltip": "[distance units]"}]},
    {"title": "Area", "headerHozAlign": "center", "headerTooltip": "Object area", "columns": [
        {"title": "Min Area", "field": "minArea", "headerHozAlign": "center", "hozAlign": "center", "formatter": "money",
         "formatterParams": {"precision": 3, "thousand": false}, "resizable": false, "headerSort": false,
         "headerTooltip": "[distance units]"},
        {"title": "Max Area", "field": "maxArea", "headerHozAlign": "center", "hozAlign": "center", "formatter": "money",
         "formatterParams": {"precision": 3, "thousand": false}, "resizable": false, "headerSort": false,
         "headerTooltip": "[distance units]"},
        {"title": "Mean Area", "field": "meanArea", "headerHozAlign": "center", "hozAlign": "center", "formatter": "money",
         "formatterParams": {"precision": 3, "thousand": false}, "resizable": false, "headerSort": false,
         "headerTooltip": "[distance units]"}]},
    {"title": "Mean Perimeter", "field": "meanPerimeter", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "money", "formatterParams": {"precision": 3, "thousand": false}, "resizable": false,
     "headerSort": false, "headerTooltip": "[distance units]"},
    {"title": "Mean Circularity", "field": "meanCircularity", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "money", "formatterParams": {"precision": 3, "thousand": false}, "resizable": false,
     "headerSort": false, "headerTooltip": "[range 0-1]"}
])J";
}  // namespace

ObjectStatsTable::ObjectStatsTable(const wxString& title, bool showSettingsButton)
    : TableBase(title, showSettingsButton)
{
}

nlohmann::json ObjectStatsTable::MakeColumnsConfig() const
{
    // A new copy on each call: the suffixes below are added to plain titles and cannot pile up
    // over repeated calls.
    json columns = json::parse(Columns);
    const wxString unit = GetAppSettings().GetDistUnitName(true);
    // With a unit name of "mm" the headers become "Width (mm)" and "Mean Perimeter (mm)", and the
    // area group "Area (mm²)".
    const wxString suffix = wxString::Format(" (%s)", unit);
    // Areas are pixel counts times the pixel's width and height: a squared length.
    const wxString areaSuffix = wxString::Format(" (%s%s)", unit, wxString::FromUTF8("\xC2\xB2"));
    // Visits the top level only. The nested Mean, Min and Max headers keep their short titles,
    // since the group header above them carries the unit.
    for (json& column : columns)
    {
        // The default makes a column without a title match no branch below instead of throwing.
        const std::string title = column.value("title", std::string());
        // These are lengths. Mean Circularity is a ratio without a unit and falls through
        // unchanged.
        if (title == "Width" || title == "Height" || title == "Mean Perimeter")
            column["title"] = wxString::FromUTF8(title) + suffix;
        else if (title == "Area")
            column["title"] = wxString::FromUTF8(title) + areaSuffix;
    }
    return columns;
}

nlohmann::json ObjectStatsTable::MakeConfig() const
{
    json options = MakeCommonOptions(MakeColumnsConfig(), true);
    // Columns outside a group span both header levels; this puts their titles at the bottom, level
    // with Mean, Min and Max.
    options["columnHeaderVertAlign"] = "bottom";
    return options;
}

nlohmann::json ObjectStatsTable::MakeDataConfig(const Corvane& engine) const
{
    // The other overload pairs the two lists by index, so both have to list the classes in the
    // same order.
    return MakeDataConfig(CopyObjectClasses(engine), MeasureObjects(engine, Corvane::All, true));
}

// Works from lists already made and needs no engine, so measures taken earlier can be shown
// without measuring again.
nlohmann::json ObjectStatsTable::MakeDataConfig(const ObjectClasses& classes, const ObjectMeasures& measures) const
{
    // The table shows no medians.
    json rows;
    // Counts rows written, not classes visited, so the ids have no gaps: for three classes with
    // the second entry empty, the rows get ids 1 and 2 while k is 0 and 2.
    size_t row = 0;
    // Ends with the shorter list; a class without measures, or measures without a class, give no
    // row.
    for (size_t k = 0; k < classes.size() && k < measures.classes.size(); ++k)
    {
        // An empty entry gives no row, but k still moves on, which keeps the later classes matched
        // with their own measures.
        if (!classes[k])
            continue;
        const Class& cls = *classes[k];
        const ClassObjectMeasures& m = measures.classes[k];
        const ContourAggregateStats& s = m.summary;
        // Boxes are measured in single precision, areas, perimeters and circularities in double.
        using NumberText::Decimal;
        using NumberText::SingleDecimal;
        // The keys are the "field" names of Columns. The object count comes from the class's
        // measures directly, the other figures from their summary.
        rows.push_back({{"id", ++row},
                        {"class", cls.Name},
                        {"col", cls.Colour},
                        {"polys", m.outer},
                        {"meanWidth", SingleDecimal(s.meanWidth)},
                        {"minWidth", SingleDecimal(s.minWidth)},
                        {"maxWidth", SingleDecimal(s.maxWidth)},
                        {"meanHeight", SingleDecimal(s.meanHeight)},
                        {"minHeight", SingleDecimal(s.minHeight)},
                        {"maxHeight", SingleDecimal(s.maxHeight)},
                        {"minArea", Decimal(s.minArea)},
                        {"maxArea", Decimal(s.maxArea)},
                        {"meanArea", Decimal(s.meanArea)},
                        {"meanPerimeter", Decimal(s.meanPerimeter)},
                        {"meanCircularity", Decimal(s.meanCircularity)}});
    }
    // Still a JSON null, not an empty array, when no class gave a row; the first push_back is what
    // turns it into an array.
    return rows;
}
