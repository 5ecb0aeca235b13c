/*
 * Builds the table in which the legend's classes are shown and edited: a data view control whose
 * columns each pair a renderer with a column of LegendModel. The model supplies and stores the
 * cell values, so a renderer has to match the type the model gives for its column. The same text
 * measurement serves the built columns and the width that can be asked for without a control.
 */
#include "LegendDataViewCtrl.h"

#include <wx/intl.h>

namespace
{
// A column's width: its reference text in the parent's font and 16 DIP.
int ColumnWidth(const wxWindow* parent, const wxString& text)
{
    return parent->GetTextExtent(text).x + parent->FromDIP(16);
}
}  // namespace

// These reference texts must stay the same as those given to widthOf below, or the sum no longer
// fits the table. The name column is measured by a sample name, not by its title; the filler has
// width 0 and is left out.
int LegendColumnsWidth(const wxWindow* parent)
{
    return ColumnWidth(parent, _("State")) + ColumnWidth(parent, _("Colour")) + ColumnWidth(parent, _("My Class Name")) +
           ColumnWidth(parent, _("Use"));
}

wxDataViewCtrl* CreateLegendDataViewCtrl(wxWindow* parent, LegendModel* model, bool multipleSelection)
{
    long style = wxDV_VERT_RULES | wxDV_ROW_LINES | wxBORDER_SIMPLE;
    if (multipleSelection)
        style |= wxDV_MULTIPLE;
    auto* control = new wxDataViewCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style,
                                       wxDefaultValidator, "dataviewCtrl");
    // The control takes a reference of its own to the model, so the caller still holds, and has to
    // release, the one it came with.
    control->AssociateModel(model);

    const auto widthOf = [&](const wxString& text) { return ColumnWidth(parent, text); };
    const auto addColumn = [&](const wxString& title, wxDataViewRenderer* renderer, unsigned modelColumn, int width,
                               int flags) {
        auto* column = new wxDataViewColumn(title, renderer, modelColumn, width, wxALIGN_CENTER, flags);
        // From here the control owns the column, and the column its renderer; neither is deleted
        // by hand.
        control->AppendColumn(column);
        return column;
    };
    // A renderer can serve one column only, so each call makes a new one. "bool" and "string" name
    // the variant types that LegendModel::GetValueByRow stores.
    const auto toggle = [] { return new wxDataViewToggleRenderer("bool", wxDATAVIEW_CELL_ACTIVATABLE, wxALIGN_CENTER); };
    const auto text = [] { return new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_EDITABLE, wxALIGN_CENTER); };

    const wxString state = _("State"), colour = _("Colour"), name = _("Class Name"), use = _("Use");
    addColumn(state, toggle(), LegendColumn::State, widthOf(state), wxDATAVIEW_COL_REORDERABLE);
    addColumn(colour, new ColorSquareRenderer(), LegendColumn::Colour, widthOf(colour), wxDATAVIEW_COL_REORDERABLE);
    wxDataViewColumn* nameColumn =
        addColumn(name, text(), LegendColumn::ClassName, widthOf(_("My Class Name")), wxDATAVIEW_COL_RESIZABLE);
    nameColumn->SetMinWidth(parent->FromDIP(50));
    addColumn(use, toggle(), LegendColumn::Use, widthOf(use), wxDATAVIEW_COL_REORDERABLE);
    // The model has no case for this column, so its cells get no value.
    addColumn(wxString(), text(), LegendColumn::Filler, 0, wxDATAVIEW_COL_RESIZABLE);
    return control;
}
