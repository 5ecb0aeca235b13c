#pragma once

#include "SettingsPopupBase.h"

// The settings of the object width versus thickness scatter: a logarithmic scale on either axis.
class ObjWHChartSettingsPopup : public SettingsPopupBase
{
public:
    ObjWHChartSettingsPopup(wxWindow* parent, const PopupOptions::Target& target,
                            const PopupOptions::ObjWidthHeight& options);

    // Sends both axes' scales as the check boxes show them.
    void OnChange(wxCommandEvent& event);

    wxCheckBox* logXCheck = nullptr;
    wxCheckBox* logYCheck = nullptr;
};
