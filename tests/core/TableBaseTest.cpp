#include <gtest/gtest.h>


#include "Corvane.h"
#include "JsonForms.h"
#include "Tables/TableBase.h"
#include "Tables/TableVariant.h"
#include "voJsonBuilder.h"
#include "support/JsonDoc.h"
#include "support/Panels.h"
#include "support/ScriptParse.h"

namespace
{
// A table of the two common columns, standing in for the result tables.
class CommonColumnsTable : public TableBase
{
public:
    using TableBase::TableBase;

    json MakeColumnsConfig() const override
    {
        json columns = json::parse(R"([
            {"title": "Class", "field": "class", "headerHozAlign": "center", "width": 150, "headerSort": false},
            {"title": "Colour", "field": "col", "headerHozAlign": "center", "hozAlign": "center",
             "formatter": "__colourFormatter__", "resizable": false, "headerSort": false}])");
        columns[0]["title"] = columnTitle;
        return columns;
    }
    json MakeConfig() const override { return MakeCommonOptions(MakeColumnsConfig(), false); }

    wxString columnTitle = "Class";
};

class OtherTable : public CommonColumnsTable
{
public:
    using CommonColumnsTable::CommonColumnsTable;
};

using TestVariant = std::variant<CommonColumnsTable, OtherTable>;
using TestMap = BasicTableMap<TestVariant>;

long IdNumber(const wxString& id)
{
    long n = -1;
    EXPECT_TRUE(id.StartsWith("table") && id.Mid(5).ToLong(&n)) << id.utf8_string();
    return n;
}
}  // namespace

TEST(TableBase, IdsCountUpAndCopiesKeepThem)
{
    CommonColumnsTable first("", false);
    const CommonColumnsTable second("", false);
    EXPECT_EQ(IdNumber(second.id), IdNumber(first.id) + 1);
    const CommonColumnsTable copy = second;
    EXPECT_EQ(copy.id, second.id);
    first = second;
    EXPECT_EQ(first.id, second.id);
    const CommonColumnsTable third("", false);
    EXPECT_EQ(IdNumber(third.id), IdNumber(second.id) + 1);
}

TEST(TableBase, CommonOptions)
{
    EXPECT_TRUE(SameJson(TableBase::MakeCommonOptions(json::array(), false), R"({
        "columns": [], "height": "100%", "minHeight": 200, "maxHeight": "100%", "layout": "fitDataFill",
        "clipboard": "copy", "clipboardCopyStyled": false, "clipboardCopyConfig": {"formatCells": false},
        "placeholder": "No Data"})"));
    // Without a catalogue the translated placeholder is the same text.
    EXPECT_EQ(TableBase::MakeCommonOptions(json::array(), true)["placeholder"], "No Data");
}

TEST(TableBase, MapStoresByIdAndReplaces)
{
    TestMap tables;
    const CommonColumnsTable table("First", false);
    EXPECT_EQ(AddTableToMap(tables, TestVariant(table)), table.id);
    OtherTable replacement("Second", true);
    replacement.id = table.id;
    EXPECT_EQ(AddTableToMap(tables, TestVariant(replacement)), table.id);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables.at(table.id).index(), 1u);
    EXPECT_EQ(std::get<OtherTable>(tables.at(table.id)).title, "Second");

    CommonColumnsTable two("", false), ten("", false);
    two.id = "table2";
    ten.id = "table10";
    TestMap ordered;
    AddTableToMap(ordered, TestVariant(two));
    AddTableToMap(ordered, TestVariant(ten));
    EXPECT_EQ(ordered.begin()->first, "table10");
}

TEST(TableBase, ScriptsForAnAbsentIdAreEmpty)
{
    TestMap tables;
    AddTableToMap(tables, TestVariant(CommonColumnsTable("", false)));
    EXPECT_EQ(MakeAddTableScript(tables, "nope", ".main"), "");
    EXPECT_EQ(MakeClearTableScript(tables, "nope"), "");
    EXPECT_EQ(MakeReplaceColumnsScript(tables, "nope"), "");
    EXPECT_EQ(MakeReplaceDataScript(tables, "nope", json()), "");
}

TEST(TableBase, Scripts)
{
    TestMap tables;
    const CommonColumnsTable table("", false);
    const wxString id = AddTableToMap(tables, TestVariant(table));
    const std::string options = TableConfigVisitor()(table);
    EXPECT_EQ(options, table.MakeConfig().dump());
    EXPECT_EQ(std::visit(TableColumnsVisitor(), tables.at(id)), table.MakeColumnsConfig().dump());

    EXPECT_EQ(MakeAddTableScript(tables, id, ".main"),
              "addTable('" + id + "', '.main', " + wxString::FromUTF8(options) + ", '', false);");
    EXPECT_EQ(MakeClearTableScript(tables, id), "clearTableData('" + id + "');");
    EXPECT_EQ(MakeReplaceColumnsScript(tables, id),
              "replaceTableColumns('" + id + "', " + wxString::FromUTF8(TableColumnsVisitor()(table)) + ");");
    EXPECT_EQ(MakeReplaceDataScript(tables, id, json()),
              "var table = Tabulator.findTable('#" + id + "')[0];table.replaceData(null);true;");
    EXPECT_EQ(MakeReplaceDataScript(tables, id, json::array({{{"id", 1}, {"pc", 12.5}}})),
              "var table = Tabulator.findTable('#" + id + "')[0];table.replaceData([{\"id\":1,\"pc\":12.5}]);true;");
}

TEST(TableBase, HostileAndNonAsciiTextsReachThePageUnchanged)
{
    const wxString title = wxString::FromUTF8("Gr\xC3\xB6\xC3\x9F" "e', 'x'); alert(1); //\nzweite \\ Zeile");
    CommonColumnsTable table(title, true);
    table.columnTitle = wxString::FromUTF8("Klasse \xCF\x83 '\"\\ \xE2\x80\xA8");
    TestMap tables;
    const wxString id = AddTableToMap(tables, TestVariant(table));

    const auto add = ScriptParse::ParseCall(MakeAddTableScript(tables, id, "div[data-x='1']"), "addTable");
    ASSERT_EQ(add.size(), 5u);
    EXPECT_EQ(add[0].text, id);
    EXPECT_EQ(add[1].text, "div[data-x='1']");
    EXPECT_EQ(add[2].json.dump(), table.MakeConfig().dump());
    EXPECT_EQ(add[3].text, title);
    EXPECT_EQ(add[4].json, true);

    const auto columns = ScriptParse::ParseCall(MakeReplaceColumnsScript(tables, id), "replaceTableColumns");
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[1].json[0]["title"].get<wxString>(), table.columnTitle);
}

TEST(voJsonBuilder, ClassStatesOfUsedClasses)
{
    Corvane engine;
    engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {false, "#00FF00", "B", true}, {true, "#0000FF", "C", false}});
    EXPECT_TRUE(SameJson(voJsonBuilder::GetClassStates(engine),
                         R"([{"name": "A", "state": true}, {"name": "B", "state": false}])"));
    engine.classes = MakeClasses({{true, "#0000FF", "C", false}});
    EXPECT_TRUE(SameJson(voJsonBuilder::GetClassStates(engine), "[]"));
    EXPECT_TRUE(SameJson(voJsonBuilder::GetClassStates(Corvane()), "[]"));
}

TEST(TableVariant, IndexOrderAndDefault)
{
    EXPECT_EQ(TableVariant(ClassTotalsTable()).index(), 0u);
    EXPECT_EQ(TableVariant(VariogramStatsTable()).index(), 1u);
    EXPECT_EQ(TableVariant(ProportionStatsTable()).index(), 2u);
    EXPECT_EQ(TableVariant(TransitionStatsTable()).index(), 3u);
    EXPECT_EQ(TableVariant(ObjectStatsTable()).index(), 4u);
    const TableVariant empty;
    EXPECT_EQ(empty.index(), 0u);
    EXPECT_TRUE(std::get<ClassTotalsTable>(empty).title.empty());

    // The transition table's options travel with it into the map.
    TableMap tables;
    TransitionStatsTable transitions("Transition Statistics by Class", true);
    transitions.mode = ValueMode::Counts;
    transitions.direction = Direction::Cardinal;
    const wxString id = AddTableToMap(tables, TableVariant(transitions));
    const auto& stored = std::get<TransitionStatsTable>(tables.at(id));
    EXPECT_EQ(stored.mode, ValueMode::Counts);
    EXPECT_EQ(stored.direction, Direction::Cardinal);
    EXPECT_EQ(stored.neighbour, NeighbourInclusion::Exclude);
    EXPECT_EQ(json(NeighbourInclusion::Include), "include");
}

// The rows a page gets hold every number at the precision its column shows it, so that a copy or
// an export of the table carries the decimals shown, not the float and double noise behind
// them; counts and columns without a rounding formatter go as they are, in tree rows too.
TEST(TableBase, RowsGoToThePageAtThePrecisionShown)
{
    TransitionStatsTable counts;
    counts.mode = ValueMode::Counts;
    struct Case
    {
        const char* name;
        TableVariant table;
        json rows;
        const char* sent;
    };
    const Case cases[] = {
        {"class totals: percentages at 2 decimals", ClassTotalsTable(),
         json::parse(R"([{"id": 1, "class": "A", "col": "#FF0000", "pix": 498, "pc": 99.600006},
                         {"id": 2, "class": "B", "col": "#00FF00", "pix": 2, "pc": 0.3999996}])"),
         R"([{"class":"A","col":"#FF0000","id":1,"pc":99.6,"pix":498},)"
         R"({"class":"B","col":"#00FF00","id":2,"pc":0.4,"pix":2}])"},
        {"semivariogram: 3 decimals", VariogramStatsTable(),
         json::parse(R"([{"id": 1, "class": "A", "col": "#FF0000", "mean": 0.30000000000000004,
                          "rangeH": 32.5150000000002, "sill": -0.00001}])"),
         R"([{"class":"A","col":"#FF0000","id":1,"mean":0.3,"rangeH":32.515,"sill":0.0}])"},
        {"proportions: percentages", ProportionStatsTable(),
         json::parse(R"([{"id": 1, "class": "A", "col": "#FF0000", "min": 5.1000004, "p90": 12.344999}])"),
         R"([{"class":"A","col":"#FF0000","id":1,"min":5.1,"p90":12.34}])"},
        {"objects: money at 3 decimals in column groups", ObjectStatsTable(),
         json::parse(R"([{"id": 1, "class": "A", "col": "#FF0000", "polys": 7, "meanWidth": 5.1000004,
                          "meanArea": 32.5150000000002, "meanCircularity": 0.7853981633974483}])"),
         R"([{"class":"A","col":"#FF0000","id":1,"meanArea":32.515,"meanCircularity":0.785,)"
         R"("meanWidth":5.1,"polys":7}])"},
        {"transitions in percentages: tree rows", TransitionStatsTable(),
         json::parse(R"([{"id": 1, "class": "A", "col": "#FF0000", "_children": [
                          {"class": "B", "col": "#00FF00", "left": 33.333333333333336, "right": 100.0}]}])"),
         R"([{"_children":[{"class":"B","col":"#00FF00","left":33.33,"right":100.0}],"class":"A",)"
         R"("col":"#FF0000","id":1}])"},
        {"transitions in counts", counts,
         json::parse(R"([{"id": 1, "class": "A", "col": "#FF0000", "_children": [
                          {"class": "B", "col": "#00FF00", "left": 12, "right": 0}]}])"),
         R"([{"_children":[{"class":"B","col":"#00FF00","left":12,"right":0}],"class":"A","col":"#FF0000",)"
         R"("id":1}])"},
        {"no rows", ClassTotalsTable(), json(), "null"},
    };
    for (const Case& c : cases)
    {
        TableMap tables;
        const wxString id = AddTableToMap(tables, c.table);
        EXPECT_EQ(MakeReplaceDataScript(tables, id, c.rows),
                  "var table = Tabulator.findTable('#" + id + "')[0];table.replaceData(" + c.sent + ");true;")
            << c.name;
    }
}
