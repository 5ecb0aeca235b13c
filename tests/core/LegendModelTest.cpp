/*
 * Puts classes into the legend's data-view model, edits single cells through SetValueByRow and
 * reads the outcome back through GetValueByRow, GetClasses or the classes vector. The tests build
 * their models with NewModel, so no rows carry over from one test to the next. Show and Use are
 * checked together, because an edit of one can force the other. Rows set from shared records are
 * contrasted with rows set from plain values: edits to the former reach the caller's records,
 * edits to the latter stay in the model.
 */
#include <gtest/gtest.h>

#include <wx/dataview.h>

#include "LegendModel.h"
#include "OpenCv2WxUtils.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

namespace
{
// The model is reference-counted like every data-view model; the pointer releases it.
wxObjectDataPtr<LegendModel> NewModel()
{
    // The pointer takes over the reference count of one that a new model starts with, without
    // adding its own.
    return wxObjectDataPtr<LegendModel>(new LegendModel());
}

// One edit made to a model with a single row. show and use are the flags expected afterwards, not
// the ones it starts with.
struct EditCase
{
    const char* what;
    Class start;
    unsigned column;
    wxVariant value;
    bool show, use;
};
}  // namespace

TEST(LegendModel, CellEditsKeepUnusedAndTransparentClassesHidden)
{
    const Class shownUsed(true, "#FF0000", "Sand", true);
    const Class hiddenUnused(false, "#FF0000", "Sand", false);
    // Showing an unused class leaves Show false. Unticking Use also clears Show, and ticking it
    // again does not bring Show back: (false, false) becomes (false, true). The transparent colour
    // clears both flags, while opaque black counts as an ordinary colour.
    const EditCase cases[] = {
        {"showing an unused class", hiddenUnused, LegendColumn::State, wxVariant(true), false, false},
        {"hiding a used class", shownUsed, LegendColumn::State, wxVariant(false), false, true},
        {"unticking use", shownUsed, LegendColumn::Use, wxVariant(false), false, false},
        {"ticking use again", hiddenUnused, LegendColumn::Use, wxVariant(true), false, true},
        {"transparent colour", shownUsed, LegendColumn::Colour, wxVariant(TransparentColourString()), false, false},
        {"opaque black", shownUsed, LegendColumn::Colour, wxVariant(wxString("#000000")), true, true},
        {"another colour", shownUsed, LegendColumn::Colour, wxVariant(wxString("#00FF00")), true, true},
        {"a name", hiddenUnused, LegendColumn::ClassName, wxVariant(wxString("Shale")), false, false},
        {"the filler", shownUsed, LegendColumn::Filler, wxVariant(wxString("x")), true, true},
    };
    for (const EditCase& c : cases)
    {
        // A new model for each case keeps an earlier edit out of the next starting state.
        auto model = NewModel();
        model->SetClasses(std::vector<Class>{c.start});
        // True in every case, so the control always reports the change.
        EXPECT_TRUE(model->SetValueByRow(c.value, 0, c.column)) << c.what;
        const Class& result = *model->classes[0];
        EXPECT_EQ(result.Show, c.show) << c.what;
        EXPECT_EQ(result.Use, c.use) << c.what;
    }
}

TEST(LegendModel, ValuesAndEnabledCellsByColumn)
{
    auto model = NewModel();
    // The two rows differ in all four fields, so a read from the wrong row cannot pass.
    model->SetClasses(std::vector<Class>{{true, "#FF0000", "Sand", true}, {false, "#0000FF", "Shale", false}});
    ASSERT_EQ(model->GetCount(), 2u);

    wxVariant value;
    model->GetValueByRow(value, 1, LegendColumn::State);
    EXPECT_FALSE(value.GetBool());
    model->GetValueByRow(value, 1, LegendColumn::Colour);
    EXPECT_EQ(value.GetString(), "#0000FF");
    model->GetValueByRow(value, 1, LegendColumn::ClassName);
    EXPECT_EQ(value.GetString(), "Shale");
    model->GetValueByRow(value, 0, LegendColumn::Use);
    EXPECT_TRUE(value.GetBool());
    // A new variant starts out null, so this also holds if the model leaves it untouched; the
    // variant used above still carries the Use flag.
    wxVariant filler;
    model->GetValueByRow(filler, 0, LegendColumn::Filler);
    EXPECT_TRUE(filler.IsNull());

    // Only the State toggle of an unused class is greyed.
    EXPECT_TRUE(model->IsEnabledByRow(0, LegendColumn::State));
    EXPECT_FALSE(model->IsEnabledByRow(1, LegendColumn::State));
    for (unsigned col : {LegendColumn::Colour, LegendColumn::ClassName, LegendColumn::Use, LegendColumn::Filler})
        EXPECT_TRUE(model->IsEnabledByRow(1, col)) << col;
}

TEST(LegendModel, SharedRowsEditTheRecordsCopiedRowsDoNot)
{
    // These records are shared: the model edits the same objects that engineClasses points to.
    auto engineClasses = MakeClasses({{true, "#FF0000", "Sand", true}, {true, "#00FF00", "Silt", true}});
    auto shared = NewModel();
    shared->SetClasses(engineClasses);
    shared->SetValueByRow(wxVariant(wxString("Gravel")), 0, LegendColumn::ClassName);
    // One edit changes two fields of the shared record, as unticking Use also hides the class.
    shared->SetValueByRow(wxVariant(false), 1, LegendColumn::Use);
    EXPECT_EQ(engineClasses[0]->Name, "Gravel");
    EXPECT_FALSE(engineClasses[1]->Use);
    EXPECT_FALSE(engineClasses[1]->Show);

    const std::vector<Class> values{{true, "#FF0000", "Sand", true}};
    auto copied = NewModel();
    copied->SetClasses(values);
    copied->SetValueByRow(wxVariant(wxString("Gravel")), 0, LegendColumn::ClassName);
    EXPECT_EQ(values[0].Name, "Sand");
    EXPECT_EQ(copied->GetClasses(), (std::vector<Class>{{true, "#FF0000", "Gravel", true}}));
}

TEST(LegendModel, ClearEmptiesAndRowNumberingStartsAgain)
{
    // Never cleared, so its items show what rows 0 and 1 look like when numbering starts from
    // scratch.
    auto fresh = NewModel();
    fresh->SetClasses(std::vector<Class>{{}, {}});

    auto model = NewModel();
    model->SetClasses(std::vector<Class>{{}, {}, {}});
    model->Clear();
    EXPECT_EQ(model->GetCount(), 0u);
    EXPECT_TRUE(model->classes.empty());

    // Setting twice without an explicit Clear also replaces the rows.
    model->SetClasses(std::vector<Class>{{}, {}, {}});
    // Going from three rows to two tells replacing from appending, which would give five.
    model->SetClasses(std::vector<Class>{{}, {}});
    ASSERT_EQ(model->GetCount(), 2u);
    for (unsigned row = 0; row < 2; ++row)
    {
        EXPECT_EQ(model->GetItem(row), fresh->GetItem(row)) << row;
        EXPECT_EQ(model->GetRow(model->GetItem(row)), row);
    }
}

TEST(LegendModel, DestructionIsRecordedVerbosely)
{
    LogCapture log;
    // The unnamed pointer dies at the end of this statement, so the destructor has run before the
    // log is searched.
    NewModel();
    EXPECT_TRUE(log.Contains("Destructing class model"));
}
