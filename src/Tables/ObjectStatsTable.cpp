#include "Tables/ObjectStatsTable.h"

#include <algorithm>

#include "AppSettings.h"
#include "ContourAnalyser.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "NumberText.h"
#include "ParallelFailure.h"
#include "SettingsProvider.h"

namespace
{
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
    json columns = json::parse(Columns);
    const wxString unit = GetAppSettings().GetDistUnitName(true);
    const wxString suffix = wxString::Format(" (%s)", unit);
    // Areas are pixel counts times the pixel's width and height: a squared length.
    const wxString areaSuffix = wxString::Format(" (%s%s)", unit, wxString::FromUTF8("\xC2\xB2"));
    for (json& column : columns)
    {
        const std::string title = column.value("title", std::string());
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
    options["columnHeaderVertAlign"] = "bottom";
    return options;
}

nlohmann::json ObjectStatsTable::MakeDataConfig(const Corvane& engine) const
{
    const std::pair<double, double> scale = engine.GetUnitScale();
    const std::vector<ClassContours> sets = engine.GetContourData(Corvane::All);
    // The table shows no medians. A team takes the classes of many objects, each class measured
    // by one thread; a class without objects says so from this thread, as the log wants.
    std::vector<ContourAggregateStats> summaries(sets.size());
    std::vector<int> outer(sets.size(), 0);
    std::vector<size_t> measured;
    size_t contours = 0;
    for (size_t k = 0; k < sets.size(); ++k)
    {
        for (const cv::Vec4i& h : sets[k].contours.hierarchy)
            if (h[3] == -1)
                ++outer[k];
        if (outer[k] > 0)
        {
            measured.push_back(k);
            contours += sets[k].contours.hierarchy.size();
        }
        else
            summaries[k] = ContourAnalyser::CalcContourAggregateStatsForUnit(sets[k].contours, scale, false);
    }
    constexpr size_t kObjectsPerThread = 16384;
    const int team = static_cast<int>(
        std::clamp<size_t>(std::min(contours / kObjectsPerThread, measured.size()), 1, size_t(AnalysisThreadCount())));
    ParallelFailure failure("object table");
#pragma omp parallel for num_threads(team) schedule(dynamic)
    for (size_t m = 0; m < measured.size(); ++m)
    failure.Run([&] {
        const size_t k = measured[m];
        summaries[k] = ContourAnalyser::CalcContourAggregateStatsForUnit(sets[k].contours, scale, false);
    });
    failure.Rethrow();

    json rows;
    for (size_t k = 0; k < sets.size(); ++k)
    {
        const ClassContours& entry = sets[k];
        const ContourAggregateStats& s = summaries[k];
        // Boxes and outlines are measured in single precision, areas in double.
        using NumberText::Decimal;
        using NumberText::SingleDecimal;
        rows.push_back({{"id", k + 1},
                        {"class", entry.cls.Name},
                        {"col", entry.cls.Colour},
                        {"polys", outer[k]},
                        {"meanWidth", SingleDecimal(s.meanWidth)},
                        {"minWidth", SingleDecimal(s.minWidth)},
                        {"maxWidth", SingleDecimal(s.maxWidth)},
                        {"meanHeight", SingleDecimal(s.meanHeight)},
                        {"minHeight", SingleDecimal(s.minHeight)},
                        {"maxHeight", SingleDecimal(s.maxHeight)},
                        {"minArea", Decimal(s.minArea)},
                        {"maxArea", Decimal(s.maxArea)},
                        {"meanArea", Decimal(s.meanArea)},
                        {"meanPerimeter", SingleDecimal(s.meanPerimeter)},
                        {"meanCircularity", SingleDecimal(s.meanCircularity)}});
    }
    return rows;
}
