#include <gtest/gtest.h>


#include "Corvane.h"
#include "JsonForms.h"
#include "PageElements.h"
#include "Transitions.h"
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
        // Takes the title from the instance, so a test can put awkward text into the columns and
        // follow it through the script.
        columns[0]["title"] = columnTitle;
        return columns;
    }
    json MakeConfig() const override { return MakeCommonOptions(MakeColumnsConfig(), false); }

    wxString columnTitle = "Class";
};

// Behaves like its base but is a type of its own, so the variant has two alternatives and its
// index tells which one a map entry holds.
class OtherTable : public CommonColumnsTable
{
public:
    using CommonColumnsTable::CommonColumnsTable;
};

using TestVariant = std::variant<CommonColumnsTable, OtherTable>;
using TestMap = BasicTableMap<TestVariant>;

// Reads the number after the five letters of the prefix, so "table12" gives 12. An id without the
// prefix fails the check and leaves -1.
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
    // Neither the copy nor the assignment above may use up a number: this table still comes
    // directly after the second.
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
    // The constructor gave the replacement a fresh id. Taking over the first table's id makes both
    // adds meet at one key, where the later one must win: the size stays 1 while index and title
    // change.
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
    // Keys are ordered as text, not by number: "table10" and "table2" first differ at the sixth
    // character, and '1' sorts before '2'. Code that walks the map cannot rely on the order in
    // which tables were made.
    EXPECT_EQ(ordered.begin()->first, "table10");
}

TEST(TableBase, ScriptsForAnAbsentIdAreEmpty)
{
    TestMap tables;
    // The map is not empty, so the empty scripts below come from the unknown id and not from a
    // lack of tables.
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

    // The last two arguments are the title and the flag given to the constructor, here an empty
    // string and false.
    EXPECT_EQ(MakeAddTableScript(tables, id, ".main"),
              "addTable('" + id + "', '.main', " + wxString::FromUTF8(options) + ", '', false);");
    EXPECT_EQ(MakeClearTableScript(tables, id), "clearTableData('" + id + "');");
    EXPECT_EQ(MakeReplaceColumnsScript(tables, id),
              "replaceTableColumns('" + id + "', " + wxString::FromUTF8(TableColumnsVisitor()(table)) + ");");
    // A default-constructed json is null and is written as such, so a table without data still
    // gets a complete call.
    EXPECT_EQ(MakeReplaceDataScript(tables, id, json()),
              "var table = Tabulator.findTable('#" + id + "')[0];table.replaceData(null);true;");
    EXPECT_EQ(MakeReplaceDataScript(tables, id, json::array({{{"id", 1}, {"pc", 12.5}}})),
              "var table = Tabulator.findTable('#" + id + "')[0];table.replaceData([{\"id\":1,\"pc\":12.5}]);true;");
}

TEST(TableBase, HostileAndNonAsciiTextsReachThePageUnchanged)
{
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
    // and the "e" of the word would become part of it. Quotes, a closing bracket, a line break and
    // a backslash are all characters that could end or alter a script string if they were not
    // escaped.
    const wxString title = wxString::FromUTF8("Gr\xC3\xB6\xC3\x9F" "e', 'x'); alert(1); //\nzweite \\ Zeile");
    CommonColumnsTable table(title, true);
    // The last three bytes are U+2028, the line separator. JSON allows it raw inside a string,
    // while JavaScript before ES2019 treats it as a line end there.
    table.columnTitle = wxString::FromUTF8("Klasse \xCF\x83 '\"\\ \xE2\x80\xA8");
    TestMap tables;
    const wxString id = AddTableToMap(tables, TestVariant(table));

    // Parsing the call back into its arguments checks what the page would receive, whichever form
    // of escaping is used. Five arguments also show that no quote in the title or selector has
    // split one of them.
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
    // The first flag becomes the state and the last one decides whether the class is listed: B is
    // used with its first flag off and appears as false, while C is not used and is left out.
    engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {false, "#00FF00", "B", true}, {true, "#0000FF", "C", false}});
    EXPECT_TRUE(SameJson(voJsonBuilder::GetClassStates(engine),
                         R"([{"name": "A", "state": true}, {"name": "B", "state": false}])"));
    // With no used class the result is an empty array, not null, and the same holds for an engine
    // without classes.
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
    // A default-constructed variant holds its first alternative, so it cannot be told from a class
    // totals table by its index.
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

namespace
{
// Keeps the scripts in the order they are sent instead of running them, so a test needs no page.
class RecordingTarget : public ScriptTarget
{
public:
    void RunScriptAsync(const wxString& script) override { scripts.push_back(script.utf8_string()); }
    std::vector<std::string> scripts;
};

// The rows of a replace-data script, as the page reads them.
json RowsOf(const std::string& script)
{
    const std::string open = "table.replaceData(", close = ");true;";
    const size_t first = script.find(open);
    if (first == std::string::npos || script.size() < first + open.size() + close.size() ||
        script.compare(script.size() - close.size(), close.size(), close) != 0)
        return "not a replace-data script";
    // Cuts out what lies between the 18 characters of the opening and the 7 of the ending. The
    // size test above runs before the subtraction in compare, which would wrap around for a script
    // shorter than the ending. A script of another form gives a text instead of rows, and that
    // never equals an array.
    return json::parse(script.substr(first + open.size(), script.size() - close.size() - first - open.size()));
}

// A 50 x 6 panel of three classes with every analysis done: a block of 42 by 2 pixels, a band
// and the rest, at the pixel size given.
Corvane AnalysedPanel(double pixelSize)
{
    cv::Mat image(6, 50, CV_8UC4, cv::Scalar(kBlue));
    // Columns 1 to 42 of rows 1 and 2 become red, 84 pixels in all; the green band fills rows 4
    // and 5 over the full width.
    image(cv::Rect(1, 1, 42, 2)).setTo(cv::Scalar(kRed));
    image(cv::Rect(0, 4, 50, 2)).setTo(cv::Scalar(kGreen));
    Corvane engine;
    engine.SetImage(image, pixelSize, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "Red", true}, {true, "#00FF00", "Green", true},
                                  {true, "#0000FF", "Blue", true}});
    engine.Analyse(false);
    // Column 1 crosses all three colours, so every class has a share of 33.3333333333333 % there,
    // a number with no short decimal form.
    engine.lastProfile = 1;  // red, blue and green pixels two each
    engine.CalcSemivariogram(engine.pixelSize, {});
    // Replaces the calculated range with a fixed one in pixels, so the sent figure is known: 4.2
    // pixels of 1e-4 give 0.00042, and of 1e6 give 4200000.
    engine.variograms.at(0).rangeH = 4.2;
    engine.CalcTransitionStats(Direction::All, false);
    engine.CalcContourData({});
    return engine;
}
}  // namespace

// Every table of every page sends its numbers whole, which a copy or an export of the table then
// carries: a thin section in metres has widths, areas and ranges far below the decimals the page
// shows, a large panel far above them. Each number is the decimal it stands for, without the
// noise of single or double arithmetic, and nothing rounds it on the way to the page.
TEST(TableBase, EveryTableSendsItsNumbersWhole)
{
    struct Case
    {
        const char* name;
        double pixelSize;
        std::vector<std::string> sent;  // texts of the rows sent
    };
    // The texts follow from the red block of 42 by 2 pixels. At 1e-4 the width is 42 * 1e-4 =
    // 0.0042 and the area 84 * 1e-8 = 8.4e-07; at 1e6 the area is 84 * 1e12. The comma closing
    // each text matters: a number with stray digits, such as 0.00420001, would not match.
    const Case cases[] = {
        {"a thin section of 0.1 mm pixels", 1e-4,
         {R"("meanWidth":0.0042,)", R"("meanArea":8.4e-07,)", R"("minHeight":0.0002,)", R"("rangeH":0.00042,)",
          R"("pc":33.3333333333333,)"}},
        {"a panel of 1000 km pixels", 1e6, {R"("meanWidth":42000000.0,)", R"("meanArea":84000000000000.0,)",
                                            R"("rangeH":4200000.0,)"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Corvane engine = AnalysedPanel(c.pixelSize);
        std::string all;
        int tables = 0;
        for (ResultPageKind kind : {ResultPageKind::Panel, ResultPageKind::Column, ResultPageKind::Variogram,
                                    ResultPageKind::Transitions, ResultPageKind::Objects})
        {
            const PageElements page = MakePageElements(kind);
            RecordingTarget target;
            PageScripts::UpdateTables(target, page.tables, engine);
            // Must hold before the loop below, which indexes the scripts without a bounds check.
            ASSERT_EQ(target.scripts.size(), page.tables.size());
            // Steps through the scripts alongside the map, so the scripts have to come in the
            // map's own order.
            size_t i = 0;
            for (const auto& [id, table] : page.tables)
            {
                const json built = PageScripts::MakeTableRows(table, engine);
                ASSERT_TRUE(built.is_array()) << id;
                EXPECT_EQ(RowsOf(target.scripts[i++]), built) << id;
                all += built.dump();
                ++tables;
            }
        }
        // Guards against a page that lost its table: the inner loop would then pass without
        // comparing anything.
        EXPECT_EQ(tables, 5);
        for (const std::string& text : c.sent)
            EXPECT_NE(all.find(text), std::string::npos) << text;
    }
}
