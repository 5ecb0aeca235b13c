/*
 * Shows a cell's colour text as an outlined swatch and reports activation of the cell as a legend
 * event. The control hands over the text through SetValue before it calls Render, which parses the
 * stored copy.
 */
#include "ColorSquareRenderer.h"

#include <wx/dc.h>

#include "AppEvents.h"
#include "BitmapUtils.h"

ColorSquareRenderer::ColorSquareRenderer()
    : wxDataViewCustomRenderer("string", wxDATAVIEW_CELL_ACTIVATABLE, wxDVR_DEFAULT_ALIGNMENT)
{
}

bool ColorSquareRenderer::SetValue(const wxVariant& value)
{
    colourText = value.GetString();
    return true;
}

bool ColorSquareRenderer::GetValue(wxVariant& value) const
{
    value = colourText;
    return true;
}

// Null while the renderer belongs to no column; the size and the drawing then use unscaled pixels,
// and activation is declined.
wxDataViewCtrl* ColorSquareRenderer::OwnerControl() const
{
    wxDataViewColumn* column = GetOwner();
    return column ? column->GetOwner() : nullptr;
}

wxSize ColorSquareRenderer::GetSize() const
{
    const wxSize size(16, 16);
    const wxDataViewCtrl* control = OwnerControl();
    return control ? control->FromDIP(size) : size;
}

bool ColorSquareRenderer::Render(wxRect cell, wxDC* dc, int state)
{
    // Any state flag, not just selection, turns the outline white.
    const wxColour outline = state != 0 ? *wxWHITE : *wxBLACK;
    wxColour fill(colourText);
    // A colour text that does not parse shows as transparent rather than asserting.
    if (!fill.IsOk())
        fill = wxColour(0, 0, 0, 0);
    const wxDataViewCtrl* control = OwnerControl();
    const int square = control ? control->FromDIP(6) : 6;
    const wxBitmap swatch = BitmapUtils::MakeColourSwatch(fill, cell.GetSize(), square, outline);
    if (dc && swatch.IsOk())
        dc->DrawBitmap(swatch, cell.GetTopLeft(), false);
    return true;
}

bool ColorSquareRenderer::ActivateCell(const wxRect&, wxDataViewModel*, const wxDataViewItem& item, unsigned int col,
                                       const wxMouseEvent*)
{
    wxDataViewCtrl* control = OwnerControl();
    if (!control)
        return false;
    // ProcessEvent runs the handlers before it returns, so they finish inside this call; item and
    // column tell them which cell was meant.
    wxDataViewEvent event(EVT_LEGEND_COLOUR_CLICKED, control, GetOwner(), item);
    event.SetColumn(static_cast<int>(col));
    control->GetEventHandler()->ProcessEvent(event);
    return true;
}
