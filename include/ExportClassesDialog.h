#pragma once

#include <functional>
#include <optional>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/colour.h>
#include <wx/dialog.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ExportClassesSettings.h"
#include "FileTypeList.h"

// Collects the options of a class-mask export: in the all-classes mode the target folder, a base
// file name and the image type, and in both modes whether the masks are painted in the class
// colours or in one chosen colour. The export type, mask colour and image type are remembered
// in the settings store. After wxID_OK the caller reads GetSettings().
class ExportClassesDialog : public wxDialog
{
public:
    enum Mode
    {
        OneClass = 0,
        AllClasses = 1
    };

    ExportClassesDialog(wxWindow* parent, const ExportClassesSettings& settings, int mode, const wxString& title);

    // Checks the fields (all-classes mode only), refusing what cannot be written with the reason
    // shown in the dialog, then takes the values and stores the remembered ones.
    bool TransferDataFromWindow() override;

    const ExportClassesSettings& GetSettings() const { return settings; }
    int GetMode() const { return mode; }
    const wxColour& GetMaskColour() const { return maskColour; }
    // Shows the colour on the colour button, as swatch and "#RRGGBB" label.
    void SetMaskColour(const wxColour& colour);

    void OnBrowseDirectory(wxCommandEvent& event);
    void OnExportTypeChanged(wxCommandEvent& event);
    void OnMaskColour(wxCommandEvent& event);

    // When set, they answer in place of the folder and colour dialogs (an empty path or nothing
    // is a cancel), so the dialog can be driven without a person.
    std::function<wxString(const wxString& start)> answerDirectory;
    std::function<std::optional<wxColour>(const wxColour& start)> answerColour;

    wxStaticBoxSizer* fileOptionsBox = nullptr;
    wxTextCtrl* directoryText = nullptr;
    wxButton* browseButton = nullptr;
    wxTextCtrl* baseNameText = nullptr;
    wxChoice* fileTypeChoice = nullptr;
    wxRadioBox* exportTypeRadio = nullptr;
    wxStaticText* maskColourLabel = nullptr;
    wxButton* maskColourButton = nullptr;
    // Says why OK was refused, under the file options; empty otherwise.
    wxStaticText* entryMessage = nullptr;

private:
    void CreateControls();
    void LoadValues();
    void EnableColourControls();
    // An empty refusal clears the message and the field's colours.
    void ShowRefusal(wxTextCtrl* field, const wxString& refusal);

    int mode;
    FileTypeList imageTypes;
    ExportClassesSettings settings;
    wxColour maskColour;
};
