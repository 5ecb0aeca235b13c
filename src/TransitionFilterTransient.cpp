/*
 * Builds a popup where the user picks the class to highlight, a source class, a direction and a
 * highlight colour, then sends them as a filter for one target. The constructor decides once, in
 * `classesShown`, whether the input can be offered; if not, a status box takes the place of the
 * rows and both buttons stay disabled. Choices rest in the controls until "Apply" turns them into
 * a JSON update, while "Clear" sends an update that only asks for removal. The result of each send
 * decides whether "Clear" is enabled. The highlight colour also lives in the application settings,
 * which are written on "Apply".
 */
#include "TransitionFilterTransient.h"

#include <exception>

#include <wx/bmpcbox.h>
#include <wx/choice.h>
#include <wx/html/htmlwin.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "MainApp.h"

// Of `input`, just the target and the direction are handed on for later use; the class list is
// read during construction, so later changes to it do not reach the choosers.
TransitionFilterTransient::TransitionFilterTransient(wxWindow* parent, const FilterPopupData::TransitionFilter& input)
    : FilterPopupBase(parent, input.target), receivedDirection(input.direction)
{
    const int border = wxSizerFlags::GetDefaultBorder();

    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    auto* groupSizer = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Choose Filter Conditions"),
                                                            wxDefaultPosition, wxDefaultSize, 0, "groupBox"),
                                            wxVERTICAL);
    // The controls of the rows take the box as parent, while "Clear" and "Apply" belong to the
    // popup itself.
    wxStaticBox* group = groupSizer->GetStaticBox();
    topSizer->Add(groupSizer, 0, wxEXPAND | wxALL, 2 * border);

    auto* grid = new wxFlexGridSizer(2, 3, 0);
    grid->AddGrowableCol(1, 1);
    // Each call must add exactly two cells, label then control, because the grid fills its two
    // columns in order and a missing cell would shift the later rows. A `holder` takes precedence
    // over `control`: it receives the expansion, so the colour button inside it keeps its own
    // height.
    auto addRow = [&](const wxString& label, wxWindow* control, wxSizer* holder) {
        grid->Add(new wxStaticText(group, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
                  wxALIGN_CENTER_VERTICAL | wxALL, border);
        if (holder)
            grid->Add(holder, 1, wxEXPAND | wxALL, border);
        else
            grid->Add(control, 1, wxEXPAND | wxALL, border);
    };
    // Read-only: a typed text names no class.
    auto makeChooser = [group] {
        return new wxBitmapComboBox(group, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                    wxCB_READONLY, wxDefaultValidator, "bitmapComboBox");
    };
    selectedChooser = makeChooser();
    sourceChooser = makeChooser();
    directionChoice = new wxChoice(group, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                   wxDefaultValidator, "choice");
    // The order of these entries matters, since `SelectedDirection` later passes on the position
    // of the selected entry.
    for (const Direction direction : PopupOptions::kChoiceDirections)
        directionChoice->Append(wxString::FromUTF8(PopupOptions::DirectionName(direction)));
    directionChoice->SetToolTip(_("Set the neighbourhood to use for filtering"));

    const wxColour highlight = FilterPopupControls::ColourFromText(
        wxGetApp().GetSettings().filterHighlightColour,
        FilterPopupControls::ColourFromScalar(SingleColour{}.colour));
    colourButton = new ColourButton(group, highlight, _("Set the default highlight colour"));
    auto* colourHolder = new wxBoxSizer(wxHORIZONTAL);
    colourHolder->Add(colourButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);

    addRow(_("Highlight pixels from:"), selectedChooser, nullptr);
    addRow(_("Source class:"), sourceChooser, nullptr);
    addRow(_("In direction(s):"), directionChoice, nullptr);
    addRow(_("Highlight colour:"), nullptr, colourHolder);
    groupSizer->Add(grid, 0, wxALL, border);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    buttonRow->AddStretchSpacer(1);
    clearButton = new wxButton(this, wxID_ANY, _("Clear"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                               "button");
    applyButton = new wxButton(this, wxID_ANY, _("Apply"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                               "button");
    clearButton->SetToolTip(_("Clear the current pixel selection"));
    applyButton->SetToolTip(_("Apply the chosen filter conditions"));
    buttonRow->Add(clearButton, 0, wxEXPAND | wxBOTTOM, border);
    buttonRow->Add(applyButton, 0, wxEXPAND | wxBOTTOM, border);
    topSizer->Add(buttonRow, 0, wxEXPAND | wxALL, border);

    // With three classes, indexes 0 to 2 pass, while 3 and the -1 of a missing selection fail.
    const auto valid = [&input](int index) {
        return index >= 0 && static_cast<size_t>(index) < input.classes.size();
    };
    classesShown = !input.classes.empty() && valid(input.selected) && valid(input.source);
    if (classesShown)
    {
        // Alpha 0 makes this fully transparent, not black.
        const wxColour noColour(0, 0, 0, 0);
        for (const Class& cls : input.classes)
        {
            const wxBitmapBundle swatch =
                FilterPopupControls::Swatch(this, FilterPopupControls::ColourFromText(cls.Colour, noColour));
            // Both lists are filled in the order of `input.classes`, so a chooser position is also
            // a class index: picking the third class sends 2.
            selectedChooser->Append(cls.Name, swatch);
            sourceChooser->Append(cls.Name, swatch);
        }
        selectedChooser->SetSelection(input.selected);
        sourceChooser->SetSelection(input.source);
        selectedChooser->SetToolTip(_("Choose the class to highlight/mask"));
        sourceChooser->SetToolTip(_("Choose the class that will have its neighbourhood considered"));
        const int item =
            directionChoice->FindString(wxString::FromUTF8(PopupOptions::DirectionName(input.direction)), true);
        // A direction with no entry in the list shows the first one instead, so the control is
        // never left without a selection.
        directionChoice->SetSelection(item == wxNOT_FOUND ? 0 : item);
        clearButton->Enable(input.status);
        // The choosers send nothing: their selections take effect on "Apply".
        selectedChooser->Bind(wxEVT_COMBOBOX, &TransitionFilterTransient::OnChooserChanged, this);
        sourceChooser->Bind(wxEVT_COMBOBOX, &TransitionFilterTransient::OnChooserChanged, this);
        // Setting a selection from code raises no combo box event, so the first state of "Apply"
        // has to be worked out here.
        UpdateApplyState();
    }
    else
    {
        statusBox = ObjectStatsFilterTransient::MakeStatusBox(this, group);
        groupSizer->Add(statusBox, 1, wxEXPAND | wxALL, border);
        // Hiding the grid hides the controls in it but does not destroy them, so their pointers
        // stay valid for the handlers.
        groupSizer->Show(grid, false);
        applyButton->Disable();
        clearButton->Disable();
    }

    clearButton->Bind(wxEVT_BUTTON, &TransitionFilterTransient::OnClear, this);
    applyButton->Bind(wxEVT_BUTTON, &TransitionFilterTransient::OnApply, this);
    colourButton->Bind(wxEVT_BUTTON, &TransitionFilterTransient::OnColourButton, this);

    // Sizing comes after the branch above so that the popup fits what is really shown, either the
    // rows or the status box.
    SetSizer(topSizer);
    topSizer->SetSizeHints(this);
    Layout();
}

void TransitionFilterTransient::UpdateApplyState()
{
    applyButton->Enable(classesShown && selectedChooser->GetSelection() != wxNOT_FOUND &&
                        sourceChooser->GetSelection() != wxNOT_FOUND);
}

void TransitionFilterTransient::OnChooserChanged(wxCommandEvent&)
{
    UpdateApplyState();
}

Direction TransitionFilterTransient::SelectedDirection() const
{
    return PopupOptions::ChoiceDirection(directionChoice->GetSelection(), receivedDirection);
}

void TransitionFilterTransient::OnApply(wxCommandEvent&)
{
    // The state is worked out afresh, so the indexes read below are never `wxNOT_FOUND`.
    UpdateApplyState();
    if (!applyButton->IsEnabled())
        return;
    // This refers to the setting itself, so the assignment below changes it before the send;
    // `before` is a copy, kept to undo that.
    wxString& highlight = wxGetApp().GetSettings().filterHighlightColour;
    const wxString before = highlight;
    highlight = FilterPopupControls::ColourText(colourButton->GetColour());
    FilterPopupData::TransitionFilterUpdate update;
    update.selIndex = selectedChooser->GetSelection();
    update.srcIndex = sourceChooser->GetSelection();
    update.direction = SelectedDirection();
    // Starting from `NotApplied` lets an exception take the same path as a filter that was not
    // applied, which restores the old colour.
    Sent sent = Sent::NotApplied;
    try
    {
        sent = Send(FilterPopupData::TransitionFilterJson(target, update));
    }
    catch (const std::exception& e)
    {
        wxLogWarning("Transition filter: the filter could not be sent (%s)", e.what());
    }
    // Returns before any member is touched; the new highlight colour stays in the settings.
    if (sent == Sent::Gone)
        return;
    // A filter that is not shown leaves "Clear" and the highlight colour drawn as they were; the
    // choices stay, for another "Apply".
    if (sent == Sent::NotApplied)
        highlight = before;
    else
        clearButton->Enable();
}

void TransitionFilterTransient::OnClear(wxCommandEvent&)
{
    // A disabled "Clear" has nothing to clear.
    if (!classesShown || !clearButton->IsEnabled())
        return;
    // The indexes and the direction keep their initial values, as only the `clear` flag is set for
    // this request.
    FilterPopupData::TransitionFilterUpdate update;
    update.clear = true;
    try
    {
        // A clear that is not shown leaves the filter there to clear.
        if (Send(FilterPopupData::TransitionFilterJson(target, update)) == Sent::Applied)
            clearButton->Disable();
    }
    catch (const std::exception& e)
    {
        // "Clear" stays enabled after an exception, so the user can try again.
        wxLogWarning("Transition filter: the clear could not be sent (%s)", e.what());
    }
}

void TransitionFilterTransient::OnColourButton(wxCommandEvent&)
{
    if (!classesShown)
        return;
    // An empty result leaves the button's colour as it was. A picked colour is held by the button
    // alone until `OnApply` writes it to the settings.
    const std::optional<wxColour> colour = PickColour(colourButton->GetColour());
    if (!colour)
        return;
    colourButton->SetColour(*colour);
    Layout();
}
