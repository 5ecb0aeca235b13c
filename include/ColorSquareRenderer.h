#pragma once

// The colour cell of the class legend: a swatch of the class colour, outlined in white on a
// selected row and in black otherwise. Activating the cell reports EVT_LEGEND_COLOUR_CLICKED.

#include <wx/dataview.h>

class ColorSquareRenderer : public wxDataViewCustomRenderer
{
public:
    ColorSquareRenderer();

    bool SetValue(const wxVariant& value) override;
    bool GetValue(wxVariant& value) const override;
    wxSize GetSize() const override;
    bool Render(wxRect cell, wxDC* dc, int state) override;
    bool ActivateCell(const wxRect& cell, wxDataViewModel* model, const wxDataViewItem& item, unsigned int col,
                      const wxMouseEvent* mouseEvent) override;

    wxString colourText;

private:
    // The control that owns the renderer's column, if it is in one.
    wxDataViewCtrl* OwnerControl() const;
};
