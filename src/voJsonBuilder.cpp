/*
 * Turns the engine's classes in use into JSON, one object per entry: the shown state, the counts
 * and percentages of the last profiled column, or the variogram figures. The builders keep no
 * state and take the engine as const. The class list starts as an empty array, while the two
 * tables start as null and become arrays with their first row, so a reader must accept null as "no
 * rows".
 */
#include "voJsonBuilder.h"

#include <wx/log.h>

#include "Charts/ChartBase.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "NumberText.h"

nlohmann::json voJsonBuilder::GetClassStates(const Corvane& engine)
{
    json states = json::array();
    for (const Class& cls : engine.GetClasses(Corvane::Used))
        states.push_back({{"name", cls.Name}, {"state", cls.Show}});
    return states;
}

nlohmann::json voJsonBuilder::GetClassCountsTable(const Corvane& engine)
{
    const std::vector<wxString> names = engine.GetClassAttributes(ClassNameProjection, Corvane::Used);
    const std::vector<wxString> colours = engine.GetClassAttributes(ClassColourProjection, Corvane::Used);
    if (names.size() != colours.size())
    {
        wxLogWarning("Size of class attributes arrays do not match");
        return json();
    }
    // Valid columns run from 0 to cols - 1: with 100 columns, 99 passes, while -1 and 100 give
    // null.
    const int column = engine.lastProfile;
    if (column < 0 || column >= engine.image.cols)
        return json();

    const std::vector<int> counts = engine.GetColumnClassCounts(column);
    const std::vector<double> percentages = engine.GetColumnClassPercentages(column);
    // The rows index all four lists, so all four must agree.
    if (counts.size() != names.size() || percentages.size() != names.size())
    {
        wxLogWarning("Size of class attributes arrays do not match");
        return json();
    }

    json rows;
    for (size_t i = 0; i < names.size(); ++i)
        rows.push_back({{"id", i + 1},
                        {"class", names[i]},
                        {"col", colours[i]},
                        {"pix", counts[i]},
                        {"pc", NumberText::Decimal(percentages[i])}});
    return rows;
}

nlohmann::json voJsonBuilder::GetVariogramStatsTable(const Corvane& engine)
{
    // Ranges are scaled by direction: with pixelSize 0.5 and scaleFactor 2, a range of 10 becomes
    // 5 horizontally and 10 vertically. Nuggets and sill stay unscaled.
    const double hLength = engine.pixelSize;
    const double vLength = engine.pixelSize * engine.scaleFactor;
    json rows;
    size_t id = 1;
    for (const UsedVariogram& entry : engine.GetUsedSemivariograms())
    {
        const VariogramResult& r = *entry.result;
        using NumberText::Decimal;
        rows.push_back({{"id", id++},
                        {"class", entry.cls.Name},
                        {"col", entry.cls.Colour},
                        {"mean", Decimal(r.mean)},
                        {"stddev", Decimal(r.stdDev)},
                        {"variance", Decimal(r.variance)},
                        {"nuggetH", Decimal(r.nuggetH)},
                        {"rangeH", Decimal(r.rangeH * hLength)},
                        {"nuggetV", Decimal(r.nuggetV)},
                        {"rangeV", Decimal(r.rangeV * vLength)},
                        {"sill", Decimal(r.sill)}});
    }
    return rows;
}
