#pragma once

#include "SettingsPopupBase.h"

// The settings of the content proportions histogram: curves, bars or stacked bars, the bin size
// and the normal distribution curves.
class ProportionsChartSettingsPopup : public SettingsPopupBase
{
public:
    ProportionsChartSettingsPopup(wxWindow* parent, const PopupOptions::Target& target,
                                  const PopupOptions::Proportions& options);

    // Sends all three options as the controls show them.
    void OnChange(wxCommandEvent& event);

    HistogramDisplayRows histogram;
};
