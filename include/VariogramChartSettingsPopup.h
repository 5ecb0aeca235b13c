#pragma once

#include "SettingsPopupBase.h"

// The settings of the semivariogram chart: horizontal or vertical, normalised values, and the
// pair counts of each lag distance.
class VariogramChartSettingsPopup : public SettingsPopupBase
{
public:
    VariogramChartSettingsPopup(wxWindow* parent, const PopupOptions::Target& target,
                                const PopupOptions::Variogram& options);

    // Sends all three options as the controls show them.
    void OnChange(wxCommandEvent& event);

    wxRadioBox* directionRadio = nullptr;  // 0 horizontal, 1 vertical
    wxCheckBox* normalisedCheck = nullptr;
    wxCheckBox* countCheck = nullptr;
};
