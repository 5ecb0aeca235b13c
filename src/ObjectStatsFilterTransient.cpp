/*
 * Lets the user choose a class and how its objects are highlighted, in a popup that sends each
 * change to its parent window as JSON. The base class handles sending, the colour dialog and the
 * popup's deferred destruction; the derived class keeps the controls and the last accepted state,
 * to which a refused change returns. A send can end with the popup dismissed or destroyed, so
 * callers must look at the result before they touch a member. Colours pass between wx's
 * red-green-blue and OpenCV's blue-green-red order, and without valid classes a notice replaces
 * the settings.
 */
#include "ObjectStatsFilterTransient.h"

#include <exception>

#include <wx/bmpcbox.h>
#include <wx/checkbox.h>
#include <wx/colordlg.h>
#include <wx/html/htmlwin.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include "AppEvents.h"
#include "BitmapUtils.h"
#include "MainApp.h"
#include "OpenCv2WxUtils.h"
#include "Platform/Platform.h"

namespace
{
// The seed of "Per object": the same colours at every drawing.
constexpr std::uint32_t kRandomSeed = 12345;

// The value of a hexadecimal digit in either case, or -1 for another character, which lets the
// caller reject the whole text.
int HexDigit(wxUniChar c)
{
    const wxUniChar::value_type v = c.GetValue();
    if (v >= '0' && v <= '9')
        return static_cast<int>(v - '0');
    if (v >= 'a' && v <= 'f')
        return static_cast<int>(v - 'a' + 10);
    if (v >= 'A' && v <= 'F')
        return static_cast<int>(v - 'A' + 10);
    return -1;
}

// The polygon colour when the settings hold no readable one: the drawing options' own default.
wxColour DefaultPolygonColour()
{
    return FilterPopupControls::ColourFromScalar(SingleColour{}.colour);
}

int Border()
{
    return wxSizerFlags::GetDefaultBorder();
}
}  // namespace

namespace FilterPopupControls
{
// Reads "#RRGGBB" or "#RRGGBBAA". One bad digit gives the whole fallback, not a partly read
// colour.
wxColour ColourFromText(const wxString& text, const wxColour& fallback)
{
    // Both accepted lengths are odd, so after the '#' the digits come in pairs and text[i + 1]
    // below stays within the text.
    if ((text.length() != 7 && text.length() != 9) || text[0] != '#')
        return fallback;
    // Alpha starts at 255, so the short form is opaque.
    unsigned char bytes[4] = {0, 0, 0, 255};
    for (size_t i = 1; i < text.length(); i += 2)
    {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return fallback;
        // i runs over 1, 3, 5 and 7, and the integer division maps it to bytes 0 to 3. "#FF8000"
        // gives 255, 128 and 0.
        bytes[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    return wxColour(bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Alpha is not written, so ColourFromText() reads the result back as an opaque colour; an invalid
// colour becomes black.
wxString ColourText(const wxColour& colour)
{
    if (!colour.IsOk())
        return "#000000";
    return wxString::Format("#%02X%02X%02X", colour.Red(), colour.Green(), colour.Blue());
}

wxColour ColourFromScalar(const cv::Scalar& scalar)
{
    using OpenCv2WxUtils::SaturateByte;
    // The scalar is in blue, green, red order: (0, 128, 255) becomes red 255, green 128, blue 0.
    // The fourth channel is ignored.
    return wxColour(SaturateByte(scalar[2]), SaturateByte(scalar[1]), SaturateByte(scalar[0]));
}

// The reverse of ColourFromScalar(), with the fourth channel set to 255; an invalid colour gives
// opaque black.
cv::Scalar ScalarFromColour(const wxColour& colour)
{
    if (!colour.IsOk())
        return cv::Scalar(0, 0, 0, 255);
    return cv::Scalar(colour.Blue(), colour.Green(), colour.Red(), 255);
}

// The owner serves only to scale the size argument to its display resolution.
wxBitmapBundle Swatch(const wxWindow* owner, const wxColour& colour)
{
    return BitmapUtils::MakeColourSwatchBundle(colour, owner->FromDIP(6), *wxBLACK);
}
}  // namespace FilterPopupControls

ColourButton::ColourButton(wxWindow* parent, const wxColour& colour, const wxString& tip)
    : wxButton(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button")
{
    SetColour(colour);
    SetToolTip(tip);
}

// Colour, label and swatch are changed together here, so the button shows what it holds. Alpha is
// dropped because the label cannot show it, and an invalid colour is stored as black.
void ColourButton::SetColour(const wxColour& newColour)
{
    colour = newColour.IsOk() ? wxColour(newColour.Red(), newColour.Green(), newColour.Blue()) : *wxBLACK;
    SetLabel(FilterPopupControls::ColourText(colour));
    SetBitmap(FilterPopupControls::Swatch(this, colour), wxLEFT);
}

// wxPU_CONTAINS_CONTROLS lets the popup take the focus, which controls such as the class list need
// in order to work.
FilterPopupBase::FilterPopupBase(wxWindow* parent, const PopupOptions::Target& target)
    : wxPopupTransientWindow(parent, wxBORDER_SIMPLE | wxPU_CONTAINS_CONTROLS), target(target)
{
    SetBackgroundColour(Platform::SelectLightDark(*wxWHITE, wxColour("#202020")));
}

void FilterPopupBase::Dismiss()
{
    // A click outside while the colour dialog is shown leaves the popup as it is.
    if (colourDialogShown)
        return;
    wxPopupTransientWindow::Dismiss();
    // Each settings button press makes a new popup: a dismissed one goes once its event is done,
    // and one dismissed while its answer is handled once that has returned to it.
    if (!destroying)
    {
        // Set before the destruction is scheduled, so that a second dismissal does not schedule
        // another one.
        destroying = true;
        // While an answer is being handled, Send() still has to return into this object; it sees
        // the flag and schedules the destruction itself.
        if (!sending)
            CallAfter([this] { Destroy(); });
    }
}

// Hands the answer to the parent synchronously and reports whether it was applied, was not
// applied, or whether the popup is on its way out. After Gone the caller must leave the popup's
// members alone.
FilterPopupBase::Sent FilterPopupBase::Send(const nlohmann::json& answer)
{
    // The parent's handler may destroy this window while the event is processed; the weak
    // reference then becomes null.
    wxWeakRef<wxWindow> self(this);
    // This value remains when the handler throws, so a failure counts as a refusal.
    Sent sent = Sent::NotApplied;
    sending = true;
    try
    {
        // The event carries a non-const pointer to this local copy. It is valid only until
        // ProcessEvent() returns, so the handler must not keep it.
        nlohmann::json copy = answer;
        wxCommandEvent event(EVT_UPDATE_OPTIONS_REQUESTED, GetId());
        event.SetEventObject(this);
        event.SetClientData(&copy);
        if (wxWindow* parent = GetParent())
            parent->GetEventHandler()->ProcessEvent(event);
        // The handler replies through the event's integer: kOptionsNotApplied means refused, and
        // another value counts as applied.
        sent = event.GetInt() == kOptionsNotApplied ? Sent::NotApplied : Sent::Applied;
    }
    catch (const std::exception& e)
    {
        wxLogWarning("Filter popup: the filter could not be applied (%s)", e.what());
    }
    // Must come before the first use of a member after the event, because this object may no
    // longer exist.
    if (!self)
        return Sent::Gone;
    sending = false;
    // Dismissed during the handling: Dismiss() left the destruction to this place. The object
    // still exists until the pending call runs, but the caller is told to stop.
    if (destroying)
    {
        CallAfter([this] { Destroy(); });
        return Sent::Gone;
    }
    return sent;
}

// Gives the chosen colour without alpha, or nothing when the user cancels or the popup has been
// destroyed in the meantime.
std::optional<wxColour> FilterPopupBase::PickColour(const wxColour& start)
{
    wxWeakRef<wxWindow> self(this);
    // Makes this class's own Dismiss() return early for as long as the dialog is open.
    colourDialogShown = true;
    // The application's shared colour data, so custom colours defined in one dialog are there in
    // the next.
    wxColourData& shared = wxGetApp().GetColourData();
    shared.SetColour(start);
    // The popup lies above every ordinary window, a dialog of its own included, which would open
    // under it with its buttons hidden: the popup steps aside while the dialog is shown, and the
    // dialog belongs to the popup's window, which the toolkit centres it on, within the screen.
    // The toolkit's own dismissal hides it and ends its handling of outside clicks, which Popup()
    // takes up again; this popup's own would destroy it.
    wxPopupTransientWindow::Dismiss();
    // The dialog is a child of the top-level window and is deleted with it, possibly while
    // ShowModal() is running; the weak reference shows that.
    wxWeakRef<wxColourDialog> dialog(new wxColourDialog(wxGetTopLevelParent(GetParent()), &shared));
    const int result = dialog->ShowModal();
    std::optional<wxColour> chosen;
    // The dialog is tested before its data is read, since it may have gone with its window.
    if (dialog && result == wxID_OK)
    {
        const wxColour colour = dialog->GetColourData().GetColour();
        if (colour.IsOk())
            chosen = wxColour(colour.Red(), colour.Green(), colour.Blue());
        // Taken over after OK only, so custom colours edited in a cancelled dialog are not kept.
        shared = dialog->GetColourData();
    }
    // A dialog that went with its window must not be destroyed a second time here.
    delete dialog.get();
    // The popup may have been destroyed during the modal loop, so no member is touched before this
    // test.
    if (!self)
        return std::nullopt;
    // Cleared before the popup is shown again; otherwise the next click outside would be ignored
    // by Dismiss().
    colourDialogShown = false;
    // Back where it was, and dismissed again by a click outside.
    Popup();
    return chosen;
}

// Builds the complete set of controls in either case and only then decides between filling them
// and showing the notice, so the member pointers set here are valid in both states.
ObjectStatsFilterTransient::ObjectStatsFilterTransient(wxWindow* parent, const FilterPopupData::ObjectFilter& input)
    : FilterPopupBase(parent, input.target)
{
    using FilterPopupControls::ColourFromScalar;
    const int border = Border();
    const int doubleBorder = 2 * border;

    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    groupSizer = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Settings for Objects"), wxDefaultPosition,
                                                      wxDefaultSize, 0, "groupBox"),
                                      wxVERTICAL);
    // The controls of a static box are created as its children, so the box is their parent, not
    // the popup.
    wxStaticBox* group = groupSizer->GetStaticBox();
    topSizer->Add(groupSizer, 0, wxEXPAND | wxALL, doubleBorder);

    auto* grid = new wxFlexGridSizer(2, 3, 0);
    grid->AddGrowableCol(1, 1);
    grid->Add(new wxStaticText(group, wxID_ANY, _("Highlight objects from:"), wxDefaultPosition, wxDefaultSize, 0,
                               "staticText"),
              0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    // Read-only: a typed text names no class.
    classChooser = new wxBitmapComboBox(group, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                        nullptr, wxCB_READONLY, wxDefaultValidator, "bitmapComboBox");
    grid->Add(classChooser, 1, wxEXPAND | wxALL, border);
    // Expanded: the chooser takes the width that the display settings give the box.
    groupSizer->Add(grid, 0, wxEXPAND | wxALL, border);
    classGrid = grid;

    displaySizer = new wxStaticBoxSizer(new wxStaticBox(group, wxID_ANY, _("Display Settings")), wxVERTICAL);
    wxStaticBox* display = displaySizer->GetStaticBox();
    groupSizer->Add(displaySizer, 0, wxEXPAND | wxALL, border);

    auto* polygonRow = new wxBoxSizer(wxHORIZONTAL);
    polygonsCheck = new wxCheckBox(display, wxID_ANY, _("Polygons"), wxDefaultPosition, wxDefaultSize, 0,
                                   wxDefaultValidator, "check");
    // wxRB_GROUP starts a group, and the radio button created next without it joins in. The order
    // of creation therefore decides which buttons exclude each other.
    outlineRadio = new wxRadioButton(display, wxID_ANY, _("&Outline"), wxDefaultPosition, wxDefaultSize,
                                     wxRB_GROUP, wxDefaultValidator, "radioButton");
    filledRadio = new wxRadioButton(display, wxID_ANY, _("Filled"));
    for (wxWindow* control : {static_cast<wxWindow*>(polygonsCheck), static_cast<wxWindow*>(outlineRadio),
                              static_cast<wxWindow*>(filledRadio)})
        polygonRow->Add(control, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    displaySizer->Add(polygonRow);

    auto* colourGroup = new wxBoxSizer(wxVERTICAL);
    colourGroup->Add(new wxStaticText(display, wxID_ANY, _("Display colour:")), 0, wxLEFT | wxRIGHT | wxTOP,
                     border);
    auto* colourGrid = new wxFlexGridSizer(2, 3, 0);
    // Starts a second group, so the choice of colouring does not disturb outline or filled.
    singleRadio = new wxRadioButton(display, wxID_ANY, _("&Single"), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    polygonColourButton = new ColourButton(display, DefaultPolygonColour(), _("Set the default object drawing colour"));
    perObjectRadio = new wxRadioButton(display, wxID_ANY, _("Per object"));
    // The empty text takes the fourth cell of this two-column grid, beside "Per object".
    for (wxWindow* control : {static_cast<wxWindow*>(singleRadio), static_cast<wxWindow*>(polygonColourButton),
                              static_cast<wxWindow*>(perObjectRadio),
                              static_cast<wxWindow*>(new wxStaticText(display, wxID_ANY, wxEmptyString))})
        colourGrid->Add(control, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    colourGroup->Add(colourGrid, 0, wxALL, border);
    displaySizer->Add(colourGroup);

    displaySizer->Add(new wxStaticLine(display, wxID_ANY, wxDefaultPosition, wxSize(100, -1), wxLI_HORIZONTAL,
                                       "staticLine"),
                      1, wxEXPAND | wxALL, border);

    // Supplies the initial colours of the element buttons; Fill() replaces them with those
    // received.
    const ObjDrawOptions defaults;
    auto* elementGrid = new wxFlexGridSizer(2, 3, 0);
    // Adds one row, a check box and its colour button, and stores both in the member pointers
    // passed by reference. These must be set before the Bind loops below use them.
    auto addElement = [&](const wxString& label, const wxString& checkTip, const cv::Scalar& colour,
                          const wxString& buttonTip, wxCheckBox*& check, ColourButton*& button) {
        check = new wxCheckBox(display, wxID_ANY, label);
        check->SetToolTip(checkTip);
        button = new ColourButton(display, ColourFromScalar(colour), buttonTip);
        elementGrid->Add(check, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, border);
        elementGrid->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, border);
    };
    addElement(_("Centroids"), _("Display object centroids"), defaults.centroidColour,
               _("Set the default centroid drawing colour"), centroidsCheck, centroidColourButton);
    addElement(_("Bounding boxes"), _("Display object bounding rectangles"), defaults.bbColour,
               _("Set the default bounding rectangle colour"), boxesCheck, boxColourButton);
    addElement(_("Rotated boxes"), _("Display minimum (rotated) bounding rectangles"), defaults.oriBbColour,
               _("Set the default (rotated) bounding rectangle colour"), rotatedBoxesCheck, rotatedBoxColourButton);
    addElement(_("Ellipse outlines"), _("Display fit ellipse outlines (objects must have five or more points)"),
               defaults.ellipseColour, _("Set the default ellipse outline colour"), ellipsesCheck,
               ellipseColourButton);
    addElement(_("Ellipse axes"), _("Display fit ellipse axes (objects must have five or more points)"),
               defaults.axesColour, _("Set the default ellipse axes colour"), axesCheck, axesColourButton);
    displaySizer->Add(elementGrid, 0, wxALL, border);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    buttonRow->AddStretchSpacer(1);
    clearButton = new wxButton(this, wxID_ANY, _("Clear"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                               "button");
    buttonRow->Add(clearButton, 0, wxEXPAND | wxALL, border);
    topSizer->Add(buttonRow, 1, wxEXPAND | wxALL, border);

    polygonsCheck->SetToolTip(_("Display object polygons"));
    outlineRadio->SetToolTip(_("Display the polygon outlines"));
    filledRadio->SetToolTip(_("Display filled polygon"));
    singleRadio->SetToolTip(_("Use a single colour"));
    perObjectRadio->SetToolTip(_("Use a different colour for each object"));
    clearButton->SetToolTip(_("Clear the current display overlay"));

    // One handler serves all these controls, because it reads the complete state and does not need
    // to know which of them changed.
    for (wxCheckBox* check : {polygonsCheck, centroidsCheck, boxesCheck, rotatedBoxesCheck, ellipsesCheck, axesCheck})
        check->Bind(wxEVT_CHECKBOX, &ObjectStatsFilterTransient::OnSettingChanged, this);
    for (wxRadioButton* radio : {outlineRadio, filledRadio, singleRadio, perObjectRadio})
        radio->Bind(wxEVT_RADIOBUTTON, &ObjectStatsFilterTransient::OnSettingChanged, this);
    for (ColourButton* button : {polygonColourButton, centroidColourButton, boxColourButton, rotatedBoxColourButton,
                                 ellipseColourButton, axesColourButton})
        button->Bind(wxEVT_BUTTON, &ObjectStatsFilterTransient::OnColourButton, this);
    clearButton->Bind(wxEVT_BUTTON, &ObjectStatsFilterTransient::OnClear, this);

    // The sign is tested before the cast, as -1 would become a huge index. With two classes, 0 and
    // 1 are accepted and 2 leads to the notice.
    classesShown = !input.classes.empty() && input.current >= 0 &&
                   static_cast<size_t>(input.current) < input.classes.size();
    if (classesShown)
        Fill(input);
    else
        ShowStatusBox();

    SetSizer(topSizer);
    // Done after the controls are filled or hidden, so the popup's size and minimum size fit what
    // is shown.
    topSizer->SetSizeHints(this);
    Layout();
}

void ObjectStatsFilterTransient::Fill(const FilterPopupData::ObjectFilter& input)
{
    using FilterPopupControls::ColourFromScalar;
    using FilterPopupControls::ColourFromText;
    // A fully transparent swatch stands for a class whose colour text cannot be read.
    const wxColour noColour(0, 0, 0, 0);
    // Appended in the order of the input, so a list position is also the class index;
    // input.current and the selIndex sent back depend on this.
    for (const Class& cls : input.classes)
        classChooser->Append(cls.Name, FilterPopupControls::Swatch(this, ColourFromText(cls.Colour, noColour)));
    classChooser->SetSelection(input.current);
    classChooser->SetToolTip(_("Display objects for the chosen class"));
    classChooser->Bind(wxEVT_COMBOBOX, &ObjectStatsFilterTransient::OnSettingChanged, this);

    // The colour shown is the colour drawn: the single colour in force, else the shared setting.
    const auto* single = std::get_if<SingleColour>(&input.options.colOptions);
    ShowOptions(input.options,
                single ? ColourFromScalar(single->colour)
                       : ColourFromText(wxGetApp().GetSettings().filterHighlightColour, DefaultPolygonColour()));
    clearButton->Enable(input.status);
    // The first state to return to. It is recorded last, when the list, the options and the Clear
    // button have their values.
    applied = ShownState();
}

// Puts options into the controls without sending anything. The polygon colour is passed separately
// because random colouring carries no colour, while the button still needs one.
void ObjectStatsFilterTransient::ShowOptions(const ObjDrawOptions& options, const wxColour& polygonColour)
{
    using FilterPopupControls::ColourFromScalar;
    polygonsCheck->SetValue(options.flags & ObjDrawOptions::DrawPolygons);
    // A negative thickness means filled polygons; GetOptions() writes -1 for the same choice.
    if (options.contourThickness < 0)
        filledRadio->SetValue(true);
    else
        outlineRadio->SetValue(true);
    polygonColourButton->SetColour(polygonColour);
    if (std::holds_alternative<SingleColour>(options.colOptions))
        singleRadio->SetValue(true);
    else
        perObjectRadio->SetValue(true);

    centroidsCheck->SetValue(options.flags & ObjDrawOptions::DrawCentroids);
    boxesCheck->SetValue(options.flags & ObjDrawOptions::DrawBoundingBoxes);
    rotatedBoxesCheck->SetValue(options.flags & ObjDrawOptions::DrawRotatedBoxes);
    ellipsesCheck->SetValue(options.flags & ObjDrawOptions::DrawEllipses);
    axesCheck->SetValue(options.flags & ObjDrawOptions::DrawEllipseAxes);
    centroidColourButton->SetColour(ColourFromScalar(options.centroidColour));
    boxColourButton->SetColour(ColourFromScalar(options.bbColour));
    rotatedBoxColourButton->SetColour(ColourFromScalar(options.oriBbColour));
    ellipseColourButton->SetColour(ColourFromScalar(options.ellipseColour));
    axesColourButton->SetColour(ColourFromScalar(options.axesColour));
    // Comes last, since which controls are enabled follows from the check boxes and radio buttons
    // set above.
    UpdateControlStates();
}

// A snapshot of what a rejected change must restore, including the shared highlight colour, which
// OnSettingChanged() overwrites before it sends.
ObjectStatsFilterTransient::Applied ObjectStatsFilterTransient::ShownState() const
{
    return {classChooser->GetSelection(), GetOptions(), polygonColourButton->GetColour(), clearButton->IsEnabled(),
            wxGetApp().GetSettings().filterHighlightColour};
}

// Restores a snapshot taken by ShownState(); the two must cover the same fields, or a refused
// change would be undone only in part.
void ObjectStatsFilterTransient::ShowState(const Applied& state)
{
    classChooser->SetSelection(state.selection);
    ShowOptions(state.options, state.polygonColour);
    clearButton->Enable(state.clearEnabled);
    wxGetApp().GetSettings().filterHighlightColour = state.highlightColour;
    Layout();
}

// Sends an answer and brings the popup into line with the result. clearEnabled is the state of the
// Clear button if the answer is applied.
void ObjectStatsFilterTransient::SendAndFollow(const nlohmann::json& answer, bool clearEnabled)
{
    switch (Send(answer))
    {
    // Nothing may be read or changed here, as the popup may already be destroyed.
    case Sent::Gone:
        return;
    case Sent::NotApplied:
        // The controls already show the refused change, so they go back to the last accepted
        // state.
        ShowState(applied);
        return;
    case Sent::Applied:
        // Set before the snapshot, so that a later rollback also restores this button state.
        clearButton->Enable(clearEnabled);
        applied = ShownState();
        return;
    }
}

// Hides the settings and puts the notice in their place. The hidden controls are kept, not
// deleted; classesShown stays false, and the handlers return early on it.
void ObjectStatsFilterTransient::ShowStatusBox()
{
    wxStaticBox* group = groupSizer->GetStaticBox();
    statusBox = MakeStatusBox(this, group);
    groupSizer->Add(statusBox, 1, wxEXPAND | wxALL, Border());
    // Show() looks for a direct item of the sizer; both the class grid and the display settings
    // were added directly to groupSizer.
    groupSizer->Show(classGrid, false);
    groupSizer->Show(displaySizer, false);
    clearButton->Disable();
}

// The owner gives the display scaling and the parent contains the box; the two need not be the
// same window.
wxHtmlWindow* ObjectStatsFilterTransient::MakeStatusBox(wxWindow* owner, wxWindow* parent)
{
    auto* box = new wxHtmlWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(owner->FromDIP(250), -1),
                                 wxHW_SCROLLBAR_NEVER | wxBORDER_NONE, "htmlWindow");
    box->SetPage(
        "<html><body bgcolor=\"#f0f0f0\" text=\"#666666\" "
        "style=\"margin:0; padding:0; height:100%; width:100%;\">"
        "<table width=\"100%\" height=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">"
        "<tr><td align=\"center\" valign=\"middle\">"
        "<p style=\"font-size:24px; font-family:Arial, sans-serif; margin:0;\">"
        "<br><br>No data present<br><br></p>"
        "</td></tr></table></body></html>");
    // The box has no scroll bars, so it must be as large as the laid-out page or part of the
    // notice would be cut off.
    if (const wxHtmlContainerCell* page = box->GetInternalRepresentation())
    {
        const wxSize size(page->GetWidth(), page->GetHeight());
        // Sets the minimum size that the sizers respect; the actual size is corrected below when
        // it still differs.
        box->SetInitialSize(size);
        if (box->GetSize() != size)
            box->SetSize(size);
    }
    return box;
}

// A colour button is enabled only while its element is drawn. With "Polygons" ticked and "Per
// object" chosen, the four radio buttons are enabled and the polygon colour is not.
void ObjectStatsFilterTransient::UpdateControlStates()
{
    const bool polygons = polygonsCheck->GetValue();
    for (wxRadioButton* radio : {outlineRadio, filledRadio, singleRadio, perObjectRadio})
        radio->Enable(polygons);
    polygonColourButton->Enable(polygons && singleRadio->GetValue());
    centroidColourButton->Enable(centroidsCheck->GetValue());
    boxColourButton->Enable(boxesCheck->GetValue());
    rotatedBoxColourButton->Enable(rotatedBoxesCheck->GetValue());
    ellipseColourButton->Enable(ellipsesCheck->GetValue());
    axesColourButton->Enable(axesCheck->GetValue());
}

// Reads the disabled controls as well, so the colour of an unticked element is kept and comes back
// when the element is ticked again.
ObjDrawOptions ObjectStatsFilterTransient::GetOptions() const
{
    using FilterPopupControls::ScalarFromColour;
    ObjDrawOptions options;
    std::uint8_t flags = 0;
    if (polygonsCheck->GetValue())
        flags |= ObjDrawOptions::DrawPolygons;
    if (centroidsCheck->GetValue())
        flags |= ObjDrawOptions::DrawCentroids;
    if (boxesCheck->GetValue())
        flags |= ObjDrawOptions::DrawBoundingBoxes;
    if (ellipsesCheck->GetValue())
        flags |= ObjDrawOptions::DrawEllipses;
    if (axesCheck->GetValue())
        flags |= ObjDrawOptions::DrawEllipseAxes;
    if (rotatedBoxesCheck->GetValue())
        flags |= ObjDrawOptions::DrawRotatedBoxes;
    options.flags = flags;
    // -1 fills the polygon and 1 draws a thin outline.
    options.contourThickness = filledRadio->GetValue() ? -1 : 1;
    // The value of cv::LINE_8, one of the types accepted by ObjDrawOptions::IsValidLineType().
    options.contourLineType = 8;
    options.bbThickness = 2;
    // A colour is sent only for single colouring. With "Per object" the options carry the fixed
    // seed, and the button's colour survives through the shared setting.
    if (singleRadio->GetValue())
        options.colOptions = SingleColour{ScalarFromColour(polygonColourButton->GetColour())};
    else
        options.colOptions = RandomColours{kRandomSeed};
    options.centroidColour = ScalarFromColour(centroidColourButton->GetColour());
    options.bbColour = ScalarFromColour(boxColourButton->GetColour());
    options.oriBbColour = ScalarFromColour(rotatedBoxColourButton->GetColour());
    options.ellipseColour = ScalarFromColour(ellipseColourButton->GetColour());
    options.axesColour = ScalarFromColour(axesColourButton->GetColour());
    return options;
}

// Common path of the check boxes, radio buttons, class list and, through OnColourButton(), the
// colour buttons: update the enabled states, store the highlight colour, then send the whole
// state.
void ObjectStatsFilterTransient::OnSettingChanged(wxCommandEvent&)
{
    if (!classesShown)
        return;
    // Done before sending, because a successful send records the shown state as the accepted one.
    UpdateControlStates();
    FilterPopupData::ObjectFilterUpdate update;
    update.selIndex = classChooser->GetSelection();
    update.options = GetOptions();
    // Shared with the transition filter popup and the settings dialog.
    wxGetApp().GetSettings().filterHighlightColour =
        FilterPopupControls::ColourText(polygonColourButton->GetColour());
    // Send() deals with the exceptions of the receiving side itself; this catches those raised
    // while the JSON is built.
    try
    {
        SendAndFollow(FilterPopupData::ObjectFilterJson(target, update), true);
    }
    catch (const std::exception& e)
    {
        wxLogWarning("Object filter: the filter could not be sent (%s)", e.what());
        // Also puts back the shared highlight colour changed above.
        ShowState(applied);
    }
}

void ObjectStatsFilterTransient::OnClear(wxCommandEvent&)
{
    // A disabled "Clear" has nothing to clear.
    if (!classesShown || !clearButton->IsEnabled())
        return;
    FilterPopupData::ObjectFilterUpdate update;
    // The selection and the options keep their default values in this update; the clear flag is
    // what it asks for.
    update.clear = true;
    try
    {
        // Passing false disables the button once the overlay is cleared; OnSettingChanged() passes
        // true, since an applied filter can be cleared.
        SendAndFollow(FilterPopupData::ObjectFilterJson(target, update), false);
    }
    catch (const std::exception& e)
    {
        // No controls need restoring here, as nothing in the popup was changed before the attempt.
        wxLogWarning("Object filter: the clear could not be sent (%s)", e.what());
    }
}

void ObjectStatsFilterTransient::OnColourButton(wxCommandEvent& event)
{
    // The event's source tells which of the six colour buttons was pressed, so one handler is
    // enough.
    auto* button = dynamic_cast<ColourButton*>(event.GetEventObject());
    if (!button || !classesShown)
        return;
    const std::optional<wxColour> colour = PickColour(button->GetColour());
    // An empty result may also mean that the popup is gone, and the button with it, so nothing may
    // follow but the return.
    if (!colour)
        return;
    button->SetColour(*colour);
    // The new label may have a different width.
    Layout();
    // SetColour() raises no event, so the common handler is called directly. It ignores its
    // argument, and an empty event will do.
    wxCommandEvent changed;
    OnSettingChanged(changed);
}
