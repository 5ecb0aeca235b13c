#pragma once

#include "SettingsPopupBase.h"

// The settings of the class totals pie: percentages or pixel counts.
class PieChartSettingsPopup : public SettingsPopupBase
{
public:
    PieChartSettingsPopup(wxWindow* parent, const PopupOptions::Target& target, const PopupOptions::Pie& options);

    // Sends the mode as the radio box shows it.
    void OnChange(wxCommandEvent& event);

    wxRadioBox* modeRadio = nullptr;  // 0 percentages, 1 counts
};
