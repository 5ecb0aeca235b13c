#pragma once

#include <optional>

#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/colour.h>
#include <wx/popupwin.h>

#include "FilterPopupData.h"
#include "JsonText.h"
#include "ObjDrawOptions.h"
#include "PopupOptions.h"

class wxBitmapComboBox;
class wxCheckBox;
class wxHtmlWindow;
class wxRadioButton;
class wxSizer;
class wxStaticBoxSizer;

// Colours as the filter popups show and read them.
namespace FilterPopupControls
{
// "#RRGGBB" or "#RRGGBBAA" (hexadecimal, either case) read as a colour; any other text gives the
// fallback, so that a damaged setting never reaches the toolkit's colour parser.
wxColour ColourFromText(const wxString& text, const wxColour& fallback);
// "#RRGGBB", upper case; alpha is left out.
wxString ColourText(const wxColour& colour);
// A BGRA scalar as an opaque colour, and an opaque colour as a BGRA scalar with alpha 255.
wxColour ColourFromScalar(const cv::Scalar& scalar);
cv::Scalar ScalarFromColour(const wxColour& colour);
// The swatch of a colour in a chooser or on a button: chessboard squares of 6 DIP, black outline.
wxBitmapBundle Swatch(const wxWindow* owner, const wxColour& colour);
}  // namespace FilterPopupControls

// A button that shows a colour: its swatch at the left of the #RRGGBB text. The colour is kept in
// the button, never read back from its label.
class ColourButton : public wxButton
{
public:
    ColourButton(wxWindow* parent, const wxColour& colour, const wxString& tip);

    const wxColour& GetColour() const { return colour; }
    // The colour is made opaque.
    void SetColour(const wxColour& newColour);

private:
    wxColour colour;
};

// What the two filter popups of the page images share: a transient popup (white, or #202020 in a
// dark theme) whose answers go to the parent at once, and a colour dialog that keeps the popup
// open while it is shown. A dismissed popup is destroyed, never kept hidden.
class FilterPopupBase : public wxPopupTransientWindow
{
public:
    FilterPopupBase(wxWindow* parent, const PopupOptions::Target& target);

    // Does nothing while the colour dialog is shown.
    void Dismiss() override;
    bool IsColourDialogShown() const { return colourDialogShown; }

protected:
    enum class Sent
    {
        Applied,
        // The receiver said it did not apply the answer (refused, failed or cancelled).
        NotApplied,
        // The popup was dismissed meanwhile: it is on its way and must touch nothing more.
        Gone,
    };
    // Sends a copy of the answer to the parent's handler at once, as an options update. Whatever
    // the receiver throws ends here, logged, as not applied. A popup dismissed while the receiver
    // works (its picture may take seconds) is destroyed once the call has returned.
    Sent Send(const nlohmann::json& answer);
    // Shows the colour dialog, starting at the colour and with the application's custom colours,
    // which take back any edit on OK. The popup is hidden while the dialog is shown (it would lie
    // above it) and shown again where it was afterwards. The colour chosen with OK; nothing when
    // cancelled, or when the popup is gone by the time the dialog ends (the caller then touches
    // nothing of it).
    std::optional<wxColour> PickColour(const wxColour& start);

    PopupOptions::Target target;

private:
    bool colourDialogShown = false;
    bool destroying = false;
    bool sending = false;
};

// The object filter popup of the objects image: the class whose objects are highlighted and how
// they are drawn. Every change is sent at once; "Clear" removes the overlay.
class ObjectStatsFilterTransient : public FilterPopupBase
{
public:
    ObjectStatsFilterTransient(wxWindow* parent, const FilterPopupData::ObjectFilter& input);

    // The "No data present" box that stands in for a filter popup's controls when there is
    // nothing to filter; owner converts the DIP sizes.
    static wxHtmlWindow* MakeStatusBox(wxWindow* owner, wxWindow* parent);

    // Sends the class and the drawing options as the controls show them.
    void OnSettingChanged(wxCommandEvent& event);
    void OnClear(wxCommandEvent& event);
    // The event's object is the colour button.
    void OnColourButton(wxCommandEvent& event);
    void UpdateControlStates();
    // The drawing options as the controls show them.
    ObjDrawOptions GetOptions() const;
    bool ClassesShown() const { return classesShown; }

    wxBitmapComboBox* classChooser = nullptr;
    wxCheckBox* polygonsCheck = nullptr;
    wxRadioButton* outlineRadio = nullptr;
    wxRadioButton* filledRadio = nullptr;
    wxRadioButton* singleRadio = nullptr;
    wxRadioButton* perObjectRadio = nullptr;
    ColourButton* polygonColourButton = nullptr;
    wxCheckBox* centroidsCheck = nullptr;
    ColourButton* centroidColourButton = nullptr;
    wxCheckBox* boxesCheck = nullptr;
    ColourButton* boxColourButton = nullptr;
    wxCheckBox* rotatedBoxesCheck = nullptr;
    ColourButton* rotatedBoxColourButton = nullptr;
    wxCheckBox* ellipsesCheck = nullptr;
    ColourButton* ellipseColourButton = nullptr;
    wxCheckBox* axesCheck = nullptr;
    ColourButton* axesColourButton = nullptr;
    wxButton* clearButton = nullptr;
    wxHtmlWindow* statusBox = nullptr;  // only when there is nothing to filter

private:
    // What the page shows, as the controls showed it when it was sent: a change that is not
    // applied gives the controls and the shared polygon colour back to it.
    struct Applied
    {
        int selection = -1;
        ObjDrawOptions options;
        wxColour polygonColour;
        bool clearEnabled = false;
        wxString highlightColour;
    };

    void Fill(const FilterPopupData::ObjectFilter& input);
    // The controls set from drawing options, the polygon colour button from its colour.
    void ShowOptions(const ObjDrawOptions& options, const wxColour& polygonColour);
    Applied ShownState() const;
    void ShowState(const Applied& state);
    void ShowStatusBox();
    // Sends the answer: once it is applied "Clear" is enabled or not as said, and a change that is
    // not applied takes the controls back to what is.
    void SendAndFollow(const nlohmann::json& answer, bool clearEnabled);

    Applied applied;

    wxStaticBoxSizer* groupSizer = nullptr;
    wxSizer* classGrid = nullptr;
    wxStaticBoxSizer* displaySizer = nullptr;
    bool classesShown = false;
};
