#pragma once

#include "SettingsPopupBase.h"

// The settings of a class count line chart: percentages or absolute counts, the distance axis in
// the settings' unit or in pixels, stacked and filled drawing.
class LineChartSettingsPopup : public SettingsPopupBase
{
public:
    LineChartSettingsPopup(wxWindow* parent, const PopupOptions::Target& target,
                           const PopupOptions::LineChart& options);

    // Sends all four options as the controls show them.
    void OnChange(wxCommandEvent& event);

    wxRadioBox* modeRadio = nullptr;  // 0 percentages, 1 absolute
    wxRadioBox* unitRadio = nullptr;  // 0 the settings' unit, 1 pixels
    wxCheckBox* stackedCheck = nullptr;
    wxCheckBox* filledCheck = nullptr;
};
