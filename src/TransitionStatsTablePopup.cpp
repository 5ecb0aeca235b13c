#include "TransitionStatsTablePopup.h"

#include <algorithm>
#include <array>

namespace
{
// The direction choice's items: the four sets, then the single directions in bit order.
constexpr std::array<Direction, 12> kDirections{
    Direction::All,       Direction::Cardinal,   Direction::LeftRight, Direction::AboveBelow,
    Direction::Left,      Direction::Right,      Direction::Above,     Direction::Below,
    Direction::AboveLeft, Direction::AboveRight, Direction::BelowLeft, Direction::BelowRight};

// The direction's own name, as its JSON form writes it; not translated.
wxString DirectionName(Direction direction)
{
    return wxString::FromUTF8(nlohmann::json(direction).get<std::string>());
}
}  // namespace

TransitionStatsTablePopup::TransitionStatsTablePopup(wxWindow* parent, const PopupOptions::Target& target,
                                                     const PopupOptions::TransitionTable& options)
    : SettingsPopupBase(parent, "table", target, _("Table Settings")), receivedDirection(options.direction)
{
    // The rows keep their own widths: none is expanded over the box.
    unitsRadio = AddRadioBox(_("Units"), Items({"&Counts", "&Probabilities"}), options.counts ? 0 : 1,
                             _("Set the displayed units for the Transition analysis"), false);

    directionChoice = new wxChoice(BoxWindow(), wxID_ANY);
    for (const Direction direction : kDirections)
        directionChoice->Append(DirectionName(direction));
    const auto item = std::find(kDirections.begin(), kDirections.end(), options.direction);
    directionChoice->SetSelection(item == kDirections.end() ? wxNOT_FOUND
                                                            : static_cast<int>(item - kDirections.begin()));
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
    options.counts = unitsRadio->GetSelection() == 0;
    const int item = directionChoice->GetSelection();
    options.direction = item >= 0 && static_cast<size_t>(item) < kDirections.size() ? kDirections[item]
                                                                                    : receivedDirection;
    options.neighbour = includeSelfCheck->GetValue() ? NeighbourInclusion::Include : NeighbourInclusion::Exclude;
    nlohmann::json json;
    PopupOptions::Write(json, options);
    Send(json);
}
