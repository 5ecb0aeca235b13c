#pragma once

// The class legend control: State, Colour, Class Name and Use columns over a LegendModel, and an
// empty filler column that takes up the remaining width.

#include <wx/dataview.h>

#include "ColorSquareRenderer.h"
#include "LegendModel.h"

// The width of the legend's fixed columns (all but the filler) for a control made on parent.
int LegendColumnsWidth(const wxWindow* parent);

// The caller keeps its own reference to the model and places the control in its layout.
wxDataViewCtrl* CreateLegendDataViewCtrl(wxWindow* parent, LegendModel* model, bool multipleSelection);
