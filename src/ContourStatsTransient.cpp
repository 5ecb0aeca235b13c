/*
 * Builds a small popup that shows one object's class, id, size and shape figures in two columns,
 * with a button that copies the object's text. The constructor lays out the whole window once from
 * the object record, and nothing here updates the labels later. Copying goes back to that record
 * through CopyText instead of reading the labels. Dismiss hides the window and also schedules its
 * destruction, so a pointer to the popup must not be used afterwards.
 */
#include "ContourStatsTransient.h"

#include <exception>

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dataobj.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "ClipboardUtils.h"
#include "NumberText.h"
#include "ObjectStatsFilterTransient.h"
#include "Platform/Platform.h"

namespace
{
// Three decimals, rounded as the pages round them, with a decimal point whatever the locale, and
// with its significant digits where those show nothing but zeros (a thin section's grain); then
// the unit.
wxString Measure(double value, const wxString& unit)
{
    return wxString::FromUTF8(NumberText::Readable(value, 3)) + " " + unit;
}
}  // namespace

ContourStatsTransient::ContourStatsTransient(wxWindow* parent, const FilterPopupData::ObjectStats& object)
    : wxPopupTransientWindow(parent, wxBORDER_SIMPLE | wxPU_CONTAINS_CONTROLS), object(object)
{
    SetBackgroundColour(Platform::SelectLightDark(*wxWHITE, wxColour("#202020")));
    const int border = wxSizerFlags::GetDefaultBorder();

    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    auto* groupSizer = new wxStaticBoxSizer(
        new wxStaticBox(this, wxID_ANY, _("Object Statistics"), wxDefaultPosition, wxDefaultSize, 0, "groupBox"),
        wxVERTICAL);
    wxStaticBox* group = groupSizer->GetStaticBox();
    topSizer->Add(groupSizer, 0, wxEXPAND | wxALL, border);

    // Cells fill row by row in two columns, so each label must be followed by exactly one value
    // item; an odd one would shift everything below it.
    auto* grid = new wxFlexGridSizer(2, 4, 2);
    const int cellFlags = wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT;
    auto addLabel = [&](const wxString& label) {
        grid->Add(new wxStaticText(group, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
                  cellFlags, border);
    };
    auto addValue = [&](const wxString& label, const wxString& value) {
        addLabel(label);
        auto* text = new wxStaticText(group, wxID_ANY, wxEmptyString);
        // Values are plain text: nothing in them is a mnemonic.
        text->SetLabelText(value);
        grid->Add(text, 0, cellFlags, border);
        return text;
    };

    addLabel(_("Class:"));
    const wxColour colour = FilterPopupControls::ColourFromText(object.classColour, wxColour(0, 0, 0, 0));
    classSwatch = new wxStaticBitmap(group, wxID_ANY, FilterPopupControls::Swatch(this, colour), wxDefaultPosition,
                                     wxDefaultSize, 0, "staticBitmap");
    // Created empty and filled with SetLabelText, because a label given to the constructor treats
    // an ampersand as a mnemonic mark: a class called A&B would lose its sign.
    classNameText = new wxStaticText(group, wxID_ANY, wxEmptyString);
    classNameText->SetLabelText(object.className);
    auto* classRow = new wxBoxSizer(wxHORIZONTAL);
    classRow->Add(classSwatch, 0, wxALIGN_CENTER_VERTICAL);
    classRow->Add(classNameText, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, border);
    grid->Add(classRow, 0, cellFlags, border);

    const ContourStats& stats = object.stats;
    idText = addValue(_("Object Id:"), wxString::Format("%d", object.polyId));
    widthText = addValue(_("Width:"), Measure(stats.WidthBB, object.unit));
    heightText = addValue(_("Height:"), Measure(stats.HeightBB, object.unit));
    // The square sign follows the unit, so mm reads as mm² for the area.
    areaText = addValue(_("Area:"), Measure(stats.Area, object.unit) + wxString::FromUTF8("\u00B2"));
    perimeterText = addValue(_("Perimeter:"), Measure(stats.Perimeter, object.unit));
    circularityText = addValue(_("Circularity:"), wxString::FromUTF8(NumberText::Readable(stats.Circularity, 3)));
    groupSizer->Add(grid, 0, wxALL, border);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    // The spacer pushes the button to the right edge, which works because the row is added with
    // wxEXPAND.
    buttonRow->AddStretchSpacer(1);
    // The stock copy picture on a plain button, 16 x 16 DIP.
    copyButton = new wxButton(group, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT,
                              wxDefaultValidator, "button");
    copyButton->SetBitmap(wxArtProvider::GetBitmapBundle(wxART_COPY, wxART_OTHER, wxSize(16, 16)));
    copyButton->SetToolTip(_("Copy object information to clipboard"));
    copyButton->Bind(wxEVT_BUTTON, &ContourStatsTransient::OnCopy, this);
    buttonRow->Add(copyButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    groupSizer->Add(buttonRow, 0, wxEXPAND);

    SetSizer(topSizer);
    // Fits the popup to its contents and makes that its smallest size, so this has to come after
    // the last control is added.
    topSizer->SetSizeHints(this);
    Layout();
}

// Can run more than once for the same popup, so the destroying flag lets only the first call queue
// Destroy; the base class is told every time.
void ContourStatsTransient::Dismiss()
{
    wxPopupTransientWindow::Dismiss();
    // Each click on an object makes a new popup: a dismissed one goes once its event is done.
    if (!destroying)
    {
        destroying = true;
        CallAfter([this] { Destroy(); });
    }
}

std::string ContourStatsTransient::CopyText() const
{
    return FilterPopupData::ObjectStatsLine(object);
}

void ContourStatsTransient::OnCopy(wxCommandEvent&)
{
    // A failed copy ends as a warning in the log, so that no standard exception leaves the event
    // handler. The popup stays open either way.
    try
    {
        ClipboardUtils::CopyDataToClipboard(new wxTextDataObject(wxString::FromUTF8(CopyText())));
    }
    catch (const std::exception& e)
    {
        wxLogWarning("Object statistics: nothing was copied (%s)", e.what());
    }
}
