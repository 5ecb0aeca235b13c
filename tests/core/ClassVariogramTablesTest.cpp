/*
 * Checks the JSON that feeds the two result tables: the pixel totals of one picked image column
 * and the variogram figures of the classes. An engine gets its image and classes first and is then
 * analysed; the builder turns its state into rows, and the table objects supply the matching
 * columns and options. The picked column and the variogram results are set by hand on the engine,
 * so the tests control when a table has data and when it is null. Used classes get a row even when
 * they are hidden.
 */
#include <gtest/gtest.h>

#include "AppSettings.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "SettingsProvider.h"
#include "Tables/ClassTotalsTable.h"
#include "Tables/VariogramStatsTable.h"
#include "voJsonBuilder.h"
#include "support/JsonDoc.h"
#include "support/Panels.h"
#include "support/ScopedSettings.h"

namespace
{
// Two columns: red / green in the first, red / red in the second; class C (blue) unused.
Corvane SmallPanel()
{
    Corvane engine;
    // The pixels are listed row by row: red, red, then green, red. The two numbers are the pixel
    // size and the vertical scale factor that turn lags into distances.
    engine.SetImage(MakeImage(2, 2, {kRed, kRed, kGreen, kRed}), 0.5, 2.0);
    // The first flag shows or hides the class, the last one says whether it is in use. B is
    // therefore hidden but used, and C is shown but unused.
    engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {false, "#00FF00", "B", true}, {true, "#0000FF", "C", false}});
    engine.Analyse(false);
    return engine;
}
}  // namespace

TEST(ClassTotalsTable, RowsOfThePickedColumn)
{
    Corvane engine = SmallPanel();
    EXPECT_TRUE(voJsonBuilder::GetClassCountsTable(engine).is_null());  // nothing picked yet
    // The columns are 0 and 1, so 2 is the first index past the edge.
    engine.lastProfile = 2;
    EXPECT_TRUE(voJsonBuilder::GetClassCountsTable(engine).is_null());  // outside the image
    // One red and one green pixel in a column of two give 50 percent each. Ids count from 1, and
    // the unused C has no row.
    engine.lastProfile = 0;
    EXPECT_TRUE(SameJson(voJsonBuilder::GetClassCountsTable(engine), R"X([
        {"id": 1, "class": "A", "col": "#FF0000", "pix": 1, "pc": 50.0},
        {"id": 2, "class": "B", "col": "#00FF00", "pix": 1, "pc": 50.0}])X"));
    // B has no pixel in this column and still keeps its row, with zeros.
    engine.lastProfile = 1;
    EXPECT_TRUE(SameJson(voJsonBuilder::GetClassCountsTable(engine), R"X([
        {"id": 1, "class": "A", "col": "#FF0000", "pix": 2, "pc": 100.0},
        {"id": 2, "class": "B", "col": "#00FF00", "pix": 0, "pc": 0.0}])X"));
    // The hidden class B keeps its row and is reported hidden.
    EXPECT_TRUE(SameJson(voJsonBuilder::GetClassStates(engine),
                         R"X([{"name": "A", "state": true}, {"name": "B", "state": false}])X"));
}

TEST(ClassTotalsTable, NoUsedClass)
{
    Corvane engine = SmallPanel();
    for (auto& cls : engine.classes)
        cls->Use = false;
    // The column is a valid one, so the null totals below come from the lack of used classes. The
    // list of states is an empty array in that case, not null.
    engine.lastProfile = 0;
    EXPECT_TRUE(voJsonBuilder::GetClassCountsTable(engine).is_null());
    EXPECT_TRUE(voJsonBuilder::GetVariogramStatsTable(engine).is_null());
    EXPECT_TRUE(SameJson(voJsonBuilder::GetClassStates(engine), "[]"));
}

TEST(ClassTotalsTable, ColumnsAndOptions)
{
    ClassTotalsTable table("Class Totals for Profile", false);
    // The fields class, col, pix and pc are the keys of the rows that GetClassCountsTable makes,
    // so a key has to change in both places at once.
    EXPECT_TRUE(SameJson(table.MakeConfig(), R"X({
        "columns": [
            {"title": "Class", "field": "class", "headerHozAlign": "center", "width": 150, "headerSort": false},
            {"title": "Colour", "field": "col", "headerHozAlign": "center", "hozAlign": "center",
             "formatter": "__colourFormatter__", "resizable": false, "headerSort": false},
            {"title": "# Pixels", "field": "pix", "headerHozAlign": "center", "hozAlign": "center",
             "resizable": false, "headerSort": false},
            {"title": "Percentage (%)", "field": "pc", "headerHozAlign": "center", "hozAlign": "center",
             "formatter": "__percentFormatter__", "resizable": false, "headerSort": false}],
        "height": "100%", "minHeight": 200, "maxHeight": "100%", "layout": "fitDataFill",
        "clipboard": "copy", "clipboardCopyStyled": false, "clipboardCopyConfig": {"formatCells": false},
        "placeholder": "No Data"})X"));
}

TEST(VariogramStatsTable, RowsInDistanceUnits)
{
    Corvane engine = SmallPanel();
    // The analysis alone does not fill this table; it stays null until there are variogram
    // results.
    EXPECT_TRUE(voJsonBuilder::GetVariogramStatsTable(engine).is_null());
    // There is one result for each class in the list, the unused C included, though C gets no row.
    engine.variograms.resize(3);
    for (auto& r : engine.variograms)
    {
        r.mean = 0.25;
        r.stdDev = 0.5;
        r.variance = 0.25;
        r.nuggetH = 0.1;
        r.nuggetV = 0.2;
        r.sill = 0.25;
        // Both ranges are 4 lags, so the expected 2.0 and 4.0 differ only through the vertical
        // scale. The mean, deviation, variance, nuggets and sill are not lengths and come through
        // unchanged.
        r.rangeH = 4.0;
        r.rangeV = 4.0;
    }
    // Pixel size 0.5, scale factor 2: 4 lags are 2.0 across and 4.0 down; C is unused.
    EXPECT_TRUE(SameJson(voJsonBuilder::GetVariogramStatsTable(engine), R"X([
        {"id": 1, "class": "A", "col": "#FF0000", "mean": 0.25, "stddev": 0.5, "variance": 0.25,
         "nuggetH": 0.1, "rangeH": 2.0, "nuggetV": 0.2, "rangeV": 4.0, "sill": 0.25},
        {"id": 2, "class": "B", "col": "#00FF00", "mean": 0.25, "stddev": 0.5, "variance": 0.25,
         "nuggetH": 0.1, "rangeH": 2.0, "nuggetV": 0.2, "rangeV": 4.0, "sill": 0.25}])X"));
}

// Lengths in distance units and percentages come as the decimals they stand for, without the
// last bits of double arithmetic (3 lags of 0.1 are 0.3, not 0.30000000000000004).
TEST(VariogramStatsTable, NumbersWithoutArithmeticNoise)
{
    Corvane engine;
    engine.SetImage(MakeImage(1, 3, {kRed, kGreen, kGreen}), 0.1, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}});
    engine.Analyse(false);
    engine.variograms.resize(2);
    engine.variograms[0].rangeH = 3.0;
    // In double arithmetic 7 times 0.1 is 0.7000000000000001, a second case that needs the
    // rounding.
    engine.variograms[0].rangeV = 7.0;
    const json rows = voJsonBuilder::GetVariogramStatsTable(engine);
    ASSERT_EQ(rows.size(), 2u);
    // The printed text is compared because the stray digits would show up there.
    EXPECT_EQ(rows[0]["rangeH"].dump(), "0.3");
    EXPECT_EQ(rows[0]["rangeV"].dump(), "0.7");
    engine.lastProfile = 0;
    const json totals = voJsonBuilder::GetClassCountsTable(engine);
    ASSERT_EQ(totals.size(), 2u);
    EXPECT_EQ(totals[1]["pc"].dump(), "33.3333333333333");  // one pixel of three
}

TEST(VariogramStatsTable, ColumnsFollowTheUnit)
{
    ScopedSettings scoped;
    // The table is not handed the unit; it takes it from the settings in force.
    scoped.settings.distUnit = DistUnit::Feet;
    VariogramStatsTable table("Semivariogram Key Parameters", false);
    json columns = table.MakeColumnsConfig();
    ASSERT_EQ(columns.size(), 10u);
    // The escapes are UTF-8 bytes: CF 83 is the small sigma, and C2 B2 in the next title is the
    // superscript two.
    EXPECT_EQ(columns[3]["title"], "Std dev (\xCF\x83)");
    EXPECT_EQ(columns[4]["title"], "Variance (\xCF\x83\xC2\xB2)");
    EXPECT_TRUE(SameJson(columns[6], R"X({"title": "Range H (ft)", "field": "rangeH", "headerHozAlign": "center",
        "hozAlign": "center", "formatter": "__floatFormatter__", "formatterParams": {"precision": 3},
        "resizable": false, "headerSort": false, "headerTooltip": "[distance units]"})X"));
    EXPECT_EQ(columns[8]["title"], "Range V (ft)");
    // The unit changes while the same table object lives on. The new title shows that the unit is
    // read when the configuration is built, not when the table is constructed.
    scoped.settings.distUnit = DistUnit::Millimetres;
    json config = table.MakeConfig();
    EXPECT_EQ(config["columns"][8]["title"], "Range V (mm)");
    EXPECT_EQ(config["minHeight"], 200);
    EXPECT_EQ(config["placeholder"], "No Data");
}
