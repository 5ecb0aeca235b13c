/*
 * Builds a two-level table of transitions between neighbouring pixels: a parent row for a source
 * class, with child rows for its neighbour classes. The columns follow the chosen directions and
 * the value mode, so a change of either calls for new columns as well as new rows. Rows are made
 * from the counts stored in the engine, which have to match its present class list by position.
 */
#include "Tables/TransitionStatsTable.h"

#include <wx/log.h>

#include "Corvane.h"
#include "JsonForms.h"
#include "NumberText.h"
#include "TransitionAnalyser.h"

namespace
{
const char* const Columns = R"J([
    {"title": "Class (From-To)", "field": "class", "headerHozAlign": "center", "width": 150, "headerSort": false},
    {"title": "Colour", "field": "col", "headerHozAlign": "center", "hozAlign": "center",
     "formatter": "__colourFormatter__", "resizable": false, "headerSort": false}
])J";

// The row field of a direction: its name in lower case, blanks kept.
std::string FieldName(const wxString& directionName)
{
    // Used for both columns and rows, so that they agree: "Above left" gives "above left" on both
    // sides.
    return directionName.Lower().utf8_string();
}
}  // namespace

TransitionStatsTable::TransitionStatsTable(const wxString& title, bool showSettingsButton)
    : TableBase(title, showSettingsButton)
{
}

nlohmann::json TransitionStatsTable::MakeColumnsConfig() const
{
    json columns = json::parse(Columns);
    const bool percent = mode == ValueMode::Percentages;
    // A combined direction is split into its single ones: Left/Right gives two columns, Left and
    // Right.
    for (const wxString& name : TransitionAnalyser::GetDirectionNames(direction))
    {
        json column = {{"title", wxString::Format("%s (%s)", name, percent ? "%" : "#")},
                       {"field", FieldName(name)},
                       {"headerHozAlign", "center"},
                       {"hozAlign", "center"},
                       {"resizable", false},
                       {"headerSort", false},
                       {"headerTooltip", wxString::Format("[%s]", percent ? "0-100" : "#pixels")}};
        if (percent)
            column["formatter"] = "__percentFormatter__";
        columns.push_back(std::move(column));
    }
    return columns;
}

nlohmann::json TransitionStatsTable::MakeConfig() const
{
    json options = MakeCommonOptions(MakeColumnsConfig(), false);
    // Makes Tabulator nest the rows it finds under "_children", the key MakeDataConfig fills.
    options["dataTree"] = true;
    options["dataTreeStartExpanded"] = true;
    return options;
}

nlohmann::json TransitionStatsTable::MakeDataConfig(const Corvane& engine) const
{
    const std::vector<Class> classes = engine.GetClasses(Corvane::All);
    const std::vector<TransitionCounts>& counts = engine.transitions;
    // Counts are found by class index, so with lists of different length they could be credited to
    // the wrong class; no rows are returned then.
    if (classes.size() != counts.size())
    {
        wxLogWarning("Transition stats table: #classes does not match #statistics classes");
        return json();
    }
    if (classes.size() < 2)
        return json();

    // Shares are taken of the full row of counts, before any class is left out below. Counts of 60
    // for the class itself, 30 and 10 give 60, 30 and 10 percent; with the class itself excluded,
    // the children still show 30 and 10.
    const std::vector<TransitionPercentages> percentages = TransitionAnalyser::GetPercentages(counts);
    const bool inCounts = mode == ValueMode::Counts;
    json rows;
    for (size_t a = 0; a < classes.size(); ++a)
    {
        if (!Corvane::PassesFilter(classes[a], Corvane::Used))
            continue;
        // The id is the class's position plus one, so skipped classes leave gaps: with the second
        // of three unused, the ids are 1 and 3.
        json parent = {{"id", a + 1}, {"class", classes[a].Name}, {"col", classes[a].Colour}};
        for (size_t b = 0; b < classes.size(); ++b)
        {
            if ((neighbour == NeighbourInclusion::Exclude && b == a) || !Corvane::PassesFilter(classes[b], Corvane::Used))
                continue;
            json child = {{"class", classes[b].Name}, {"col", classes[b].Colour}};
            for (const auto& [bit, values] : counts[a])
            {
                // The name comes from the same table as the column titles, so the field matches
                // its column.
                const std::string field = FieldName(wxString::FromUTF8(json(Direction(bit)).get<std::string>()));
                if (inCounts)
                    child[field] = b < values.size() ? values[b] : 0;
                else
                {
                    // The lookup cannot fail, as GetPercentages makes an entry for each direction
                    // code in the counts.
                    const auto& shares = percentages[a].at(bit);
                    child[field] = b < shares.size() ? NumberText::Decimal(shares[b]) : 0.0;
                }
            }
            // The first child creates the array; a parent without children has no such key.
            parent["_children"].push_back(std::move(child));
        }
        rows.push_back(std::move(parent));
    }
    return rows;
}
