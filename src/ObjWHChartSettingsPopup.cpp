/*
 * Offers logarithmic scaling of a chart's X and Y axes through two check boxes. Both share one
 * handler, which reads the two boxes again and sends them together as JSON at each change.
 */
#include "ObjWHChartSettingsPopup.h"

ObjWHChartSettingsPopup::ObjWHChartSettingsPopup(wxWindow* parent, const PopupOptions::Target& target,
                                                 const PopupOptions::ObjWidthHeight& options)
    : SettingsPopupBase(parent, "chart", target, _("Chart Settings"))
{
    logXCheck = MakeCheckBox(_("Logarithmic X"), options.logX, _("Set logarithmic scale for the X axis"));
    logYCheck = MakeCheckBox(_("Logarithmic Y"), options.logY, _("Set logarithmic scale for the Y axis"));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(logXCheck, 1);
    row->Add(logYCheck, 1);
    AddRow(row, false);

    logXCheck->Bind(wxEVT_CHECKBOX, &ObjWHChartSettingsPopup::OnChange, this);
    logYCheck->Bind(wxEVT_CHECKBOX, &ObjWHChartSettingsPopup::OnChange, this);
    FinishLayout();
}

void ObjWHChartSettingsPopup::OnChange(wxCommandEvent&)
{
    // Starts from fresh options, so both fields are filled even though one box changed.
    PopupOptions::ObjWidthHeight options;
    options.logX = logXCheck->GetValue();
    options.logY = logYCheck->GetValue();
    nlohmann::json json;
    PopupOptions::Write(json, options);
    Send(json);
}
