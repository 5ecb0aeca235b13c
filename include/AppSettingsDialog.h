#pragma once

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <wx/arrstr.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/colour.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/spinctrl.h>
#include <wx/treebook.h>

#include "AppSettings.h"

// The options dialog: edits its own copy of a settings record on the pages "General", "Colour"
// and "Advanced". Nothing of the program changes here; after wxID_OK the caller reads
// GetSettings() and applies it. OK is enabled exactly while GetSettings() differs from the
// record the dialog was opened with.
//
// A value that its control cannot show (a thread count of 0, meaning all processors, or above
// the processor count; an unknown colour mode or cleaning method; a colour text that is not
// #RRGGBB) is shown as the nearest thing the control can show (the processor count, the first
// item, the default colour) and given back unchanged until the user changes that control.
class AppSettingsDialog : public wxDialog
{
public:
    AppSettingsDialog(wxWindow* parent, const AppSettings& settings, const wxString& title);
    ~AppSettingsDialog() override;

    // The dialog's record with every control's value written in.
    AppSettings GetSettings() const;
    // "metres (m)" and so on, in the order of the settings' unit table.
    wxArrayString GetDistUnitItems() const;

    void OnSettingChanged(wxCommandEvent& event);
    void OnColourButton(wxCommandEvent& event);
    // Asks first; Yes puts the defaults into the dialog's record and controls (only there).
    void OnReset(wxCommandEvent& event);

    // When set, they answer in place of the Yes/No message box (wxYES or wxNO) and of the
    // colour dialog (nothing is a cancel), so the dialog can be driven without a person.
    std::function<int(const wxString& message)> answerMessage;
    std::function<std::optional<wxColour>(const wxColour& start)> answerColour;

    // Pages: 0 "General", 1 "Colour", 2 "Advanced".
    wxTreebook* treebook = nullptr;
    wxCheckListBox* analysesList = nullptr;
    wxChoice* distUnitChoice = nullptr;
    wxCheckBox* reverseZoomCheck = nullptr;
    wxChoice* colourModeChoice = nullptr;
    wxButton* highlightColourButton = nullptr;
    wxButton* selectionColourButton = nullptr;
    wxSpinCtrl* threadsSpin = nullptr;
    wxButton* maxThreadsButton = nullptr;
    wxChoice* cleanMethodChoice = nullptr;
    wxButton* resetButton = nullptr;

private:
    void CreateControls();
    wxPanel* CreateGeneralPage(wxWindow* parent);
    wxPanel* CreateColourPage(wxWindow* parent);
    wxPanel* CreateAdvancedPage(wxWindow* parent);
    // Shows the record in the controls and makes it the dialog's record.
    void TransferSettingsToControls(const AppSettings& settings);
    void ShowColour(wxButton* button, const wxString& text, const wxString& fallback);
    void UpdateOkButton();
    // Whether the control's value, rather than the dialog's record, gives the field.
    bool Changed(const wxWindow* control, int value, int shownValue) const;

    const AppSettings opened;  // as given; OK compares with it
    AppSettings baseline;      // what GetSettings starts from; the defaults after a reset
    const AppSettings defaults;
    std::vector<CleanMethod> cleanMethods{CleanMethod::BoundingBox, CleanMethod::Boundary};
    // The colour texts to give back; replaced only by a colour the user chose.
    wxString highlightText;
    wxString selectionText;
    // What TransferSettingsToControls put into the controls, and the controls the user has
    // changed since.
    int shownDistUnit = 0;
    int shownAppearance = 0;
    int shownThreads = 1;
    int shownCleanMethod = 0;
    std::set<const wxWindow*> touched;
    // The maximum-threads button was pressed last: the record gets 0, all processors.
    bool allProcessors = false;
    bool transferring = false;
};
