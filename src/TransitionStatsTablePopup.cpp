/*
 * Shows the transition table's units, direction and self-inclusion in three controls, filled from
 * the options given to the constructor. A change in any of them runs the same handler, which reads
 * all three again and sends the whole set as JSON. The direction received at the start is kept,
 * since the choice list may not offer it.
 */
#include "TransitionStatsTablePopup.h"

#include <algorithm>

TransitionStatsTablePopup::TransitionStatsTablePopup(wxWindow* parent, const PopupOptions::Target& target,
                                                     const PopupOptions::TransitionTable& options)
    : SettingsPopupBase(parent, "table", target, _("Table Settings")), receivedDirection(options.direction)
{
    // The rows keep their own widths: none is expanded over the box.
    unitsRadio = AddRadioBox(_("Units"), Items({"&Counts", "&Probabilities"}), options.counts ? 0 : 1,
                             _("Set the displayed units for the Transition analysis"), false);

    directionChoice = new wxChoice(BoxWindow(), wxID_ANY);
    using PopupOptions::kChoiceDirections;
    for (const Direction direction : kChoiceDirections)
        directionChoice->Append(wxString::FromUTF8(PopupOptions::DirectionName(direction)));
    // The entries were appended in the order of kChoiceDirections, so a position there is also the
    // index in the control. A direction not among them leaves nothing selected.
    const auto item = std::find(kChoiceDirections.begin(), kChoiceDirections.end(), options.direction);
    directionChoice->SetSelection(item == kChoiceDirections.end() ? wxNOT_FOUND
                                                                  : static_cast<int>(item - kChoiceDirections.begin()));
    directionChoice->SetToolTip(_("Set the directions to use for Transition analysis"));
    AddLabelledRow(_("Neighbourhood"), directionChoice, true, false);

    includeSelfCheck = AddCheckBox(
        _("Include self"), options.neighbour == NeighbourInclusion::Include,
        _("Set whether Transition analysis includes pixels from the same class as the analysed class"), false);

    unitsRadio->Bind(wxEVT_RADIOBOX, &TransitionStatsTablePopup::OnChange, this);
    directionChoice->Bind(wxEVT_CHOICE, &TransitionStatsTablePopup::OnChange, this);
    includeSelfCheck->Bind(wxEVT_CHECKBOX, &TransitionStatsTablePopup::OnChange, this);
    FinishLayout();
}

void TransitionStatsTablePopup::OnChange(wxCommandEvent&)
{
    PopupOptions::TransitionTable options;
    // Index 0 is Counts, as in the constructor's list of items: the two must change together.
    options.counts = unitsRadio->GetSelection() == 0;
    // GetSelection gives wxNOT_FOUND while nothing is selected, so the received direction goes
    // along with the index.
    options.direction = PopupOptions::ChoiceDirection(directionChoice->GetSelection(), receivedDirection);
    options.neighbour = includeSelfCheck->GetValue() ? NeighbourInclusion::Include : NeighbourInclusion::Exclude;
    nlohmann::json json;
    PopupOptions::Write(json, options);
    Send(json);
}
