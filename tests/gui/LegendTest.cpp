/*
 * Checks the legend's data view control against a real model inside a shown frame. The fixture
 * builds both before each test and takes them down after it. Some tests query the control's
 * columns and selection. Others take the colour column's renderer out of it and drive it directly,
 * either drawing into an off-screen bitmap whose pixels are read back or activating a cell and
 * catching the event at the frame.
 */
#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/frame.h>

#include "AppEvents.h"
#include "GuiTestSupport.h"
#include "LegendDataViewCtrl.h"

namespace
{
// A frame with a legend of two classes; destroyed with the fixture.
class LegendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "Legend");
        model = wxObjectDataPtr<LegendModel>(new LegendModel());
        // Two rows are needed: the tests move the selection from item 0 to item 1 and activate the
        // cell of item 1.
        model->SetClasses(std::vector<Class>{{true, "#FF0000", "Sand", true}, {true, "#00FF0080", "Silt", true}});
        legend = CreateLegendDataViewCtrl(frame, model.get(), false);
        frame->SetSize(frame->FromDIP(wxSize(400, 300)));
        frame->Show();
        PumpEvents(100);
    }
    void TearDown() override
    {
        // Destroying a top-level window is deferred, so the events pumped next let it really go
        // before the next test. The legend is its child and goes with it.
        frame->Destroy();
        PumpEvents(50);
    }

    ColorSquareRenderer* ColourRenderer() const
    {
        // Yields null when column 1 has another kind of renderer, which the column test checks
        // for.
        return dynamic_cast<ColorSquareRenderer*>(legend->GetColumn(1)->GetRenderer());
    }

    wxFrame* frame = nullptr;
    wxObjectDataPtr<LegendModel> model;
    wxDataViewCtrl* legend = nullptr;
};

wxColour PixelAt(const wxBitmap& bitmap, int x, int y)
{
    const wxImage image = bitmap.ConvertToImage();
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

wxBitmap RenderCell(ColorSquareRenderer& renderer, const wxString& colour, int state)
{
    // The bitmap is wider than the cell: the cell covers x 2 to 17, so columns 0, 1, 18 and 19
    // stay blue unless the renderer draws outside its rectangle.
    wxBitmap bitmap(20, 16, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxBLUE_BRUSH);
    dc.Clear();
    renderer.SetValue(wxVariant(colour));
    EXPECT_TRUE(renderer.Render(wxRect(2, 0, 16, 16), &dc, state));
    // The bitmap must be released from the DC before its pixels are read.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}
}  // namespace

TEST_F(LegendTest, BuildsFiveCentredColumnsOverTheModel)
{
    EXPECT_EQ(legend->GetName(), "dataviewCtrl");
    EXPECT_EQ(legend->GetModel(), model.get());
    EXPECT_FALSE(legend->HasFlag(wxDV_MULTIPLE));
    ASSERT_EQ(legend->GetColumnCount(), 5u);
    const wxString titles[] = {"State", "Colour", "Class Name", "Use", ""};
    for (unsigned i = 0; i < 5; ++i)
    {
        wxDataViewColumn* column = legend->GetColumn(i);
        EXPECT_EQ(column->GetTitle(), titles[i]);
        EXPECT_EQ(column->GetModelColumn(), i);
        EXPECT_TRUE(column->GetAlignment() & wxALIGN_CENTER_HORIZONTAL) << i;
        EXPECT_EQ(column->IsResizeable(), i == LegendColumn::ClassName || i == LegendColumn::Filler) << i;
    }
    EXPECT_NE(ColourRenderer(), nullptr);
    EXPECT_GE(legend->GetColumn(LegendColumn::ClassName)->GetMinWidth(), frame->FromDIP(50));
    EXPECT_EQ(ColourRenderer()->GetSize(), legend->FromDIP(wxSize(16, 16)));

    // Single selection: selecting a second row drops the first.
    legend->Select(model->GetItem(0));
    legend->Select(model->GetItem(1));
    EXPECT_EQ(legend->GetSelectedItemsCount(), 1);

    auto* multiple = CreateLegendDataViewCtrl(frame, model.get(), true);
    EXPECT_TRUE(multiple->HasFlag(wxDV_MULTIPLE));
    multiple->Destroy();
}

TEST_F(LegendTest, ColourCellIsOutlinedBySelectionAndShowsTheChessboardThroughAlpha)
{
    ColorSquareRenderer& renderer = *ColourRenderer();
    const wxBitmap unselected = RenderCell(renderer, "#FF0000", 0);
    EXPECT_EQ(PixelAt(unselected, 2, 8), *wxBLACK);
    EXPECT_EQ(PixelAt(unselected, 10, 8), wxColour(255, 0, 0));
    EXPECT_EQ(PixelAt(unselected, 0, 8), *wxBLUE);  // drawn at the cell's corner, not beside it

    const wxBitmap selected = RenderCell(renderer, "#FF0000", wxDATAVIEW_CELL_SELECTED);
    EXPECT_EQ(PixelAt(selected, 2, 8), *wxWHITE);

    // Half-transparent red over the chessboard: grey squares and white ones differ.
    const wxBitmap seeThrough = RenderCell(renderer, "#FF000080", 0);
    // At a scale of 1 the samples lie at x 5 and 11, both inside the cell.
    const wxColour a = PixelAt(seeThrough, 5, 12), b = PixelAt(seeThrough, 5 + legend->FromDIP(6), 12);
    EXPECT_NE(a.Green(), b.Green());
    // Alpha 0x80 adds about 128 to red alone, so red leads whatever grey lies beneath.
    EXPECT_GT(a.Red(), a.Green());
}

TEST_F(LegendTest, ActivatingTheColourCellReportsItsItemAndColumnAtOnce)
{
    wxDataViewItem item;
    int column = -1, calls = 0;
    frame->Bind(EVT_LEGEND_COLOUR_CLICKED, [&](wxDataViewEvent& event) {
        ++calls;
        item = event.GetItem();
        column = event.GetColumn();
        EXPECT_EQ(event.GetEventObject(), legend);
    });
    EXPECT_TRUE(ColourRenderer()->ActivateCell(wxRect(), model.get(), model->GetItem(1), LegendColumn::Colour, nullptr));
    // No events are pumped before this check, so an event that was merely queued would leave the
    // count at 0.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(item, model->GetItem(1));
    EXPECT_EQ(column, static_cast<int>(LegendColumn::Colour));
}
