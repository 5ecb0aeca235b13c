#pragma once

#include "SettingsPopupBase.h"

// The settings of the transition statistics table: counts or probabilities, the neighbour
// directions the analysis looks at, and whether a class's own pixels count as neighbours.
class TransitionStatsTablePopup : public SettingsPopupBase
{
public:
    TransitionStatsTablePopup(wxWindow* parent, const PopupOptions::Target& target,
                              const PopupOptions::TransitionTable& options);

    // Sends all three options as the controls show them.
    void OnChange(wxCommandEvent& event);

    wxRadioBox* unitsRadio = nullptr;  // 0 counts, 1 probabilities
    // The named direction sets; none is selected for a received set that has no item.
    wxChoice* directionChoice = nullptr;
    wxCheckBox* includeSelfCheck = nullptr;

private:
    // Sent while the choice shows no item.
    Direction receivedDirection;
};
