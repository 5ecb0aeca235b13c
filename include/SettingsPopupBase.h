#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/popupwin.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "JsonText.h"
#include "PopupOptions.h"

// The frame shared by the chart and table settings popups: a transient popup (white, or #202020
// in a dark theme) holding one titled box of rows. Every change is sent at once to the parent as
// an options update; there is no OK button. A dismissed popup is destroyed, never kept hidden.
class SettingsPopupBase : public wxPopupTransientWindow
{
public:
    // elementKey is the output's id key: "chart" or "table".
    SettingsPopupBase(wxWindow* parent, const char* elementKey, const PopupOptions::Target& target,
                      const wxString& boxTitle);

    void Dismiss() override;

protected:
    friend class HistogramDisplayRows;

    wxStaticBoxSizer* Box() const { return box; }
    // The parent of every control inside the box.
    wxWindow* BoxWindow() const { return box->GetStaticBox(); }

    // Adds a row to the box with the default border on all sides, expanded or not.
    void AddRow(wxSizer* row, bool expand = true);
    static wxArrayString Items(std::initializer_list<wxString> items);
    // The Add helpers below put the control into a row of its own, added as AddRow does.
    // A radio box with its items side by side, filling its row.
    wxRadioBox* AddRadioBox(const wxString& label, const wxArrayString& items, int selection, const wxString& tip,
                            bool expandRow = true);
    wxCheckBox* MakeCheckBox(const wxString& label, bool value, const wxString& tip);
    // A check box filling its row.
    wxCheckBox* AddCheckBox(const wxString& label, bool value, const wxString& tip, bool expandRow = true);
    // A vertically centred label and the control after it, stretching or not; returns the row.
    wxBoxSizer* AddLabelledRow(const wxString& label, wxWindow* control, bool stretch = true, bool expandRow = true);
    // Lays the rows out and makes the popup exactly as large as they are.
    void FinishLayout();

    // Sends {elementKey: id, "targetPage": page} with the keys of options merged in, to the
    // parent at once. Whatever the receiver throws ends here, logged.
    void Send(const nlohmann::json& options);

private:
    std::string elementKey;
    PopupOptions::Target target;
    wxStaticBoxSizer* box = nullptr;
    bool destroying = false;
};

// The display type, bin size and normal-curves rows that the two histogram popups share. The
// owning popup binds the three controls to its own change handler.
class HistogramDisplayRows
{
public:
    // Adds the three rows to the popup's box; binItems are the bin sizes offered. A received bin
    // size outside them is offered too, as a last item, so that it is kept until another is picked.
    void Create(SettingsPopupBase& popup, const PopupOptions::Proportions& options, std::vector<int> binItems);
    PopupOptions::Proportions Read() const;
    // Normal curves are drawn over curves and bars, not over stacked bars.
    void UpdateNormCurvesEnabled();

    wxChoice* displayChoice = nullptr;
    wxChoice* binSizeChoice = nullptr;
    wxCheckBox* normCurvesCheck = nullptr;

private:
    std::vector<int> binSizes;  // in item order
};
