/*
 * Shows the histogram settings of a proportions chart and sends the complete set whenever one of
 * its controls changes.
 */
#include "ProportionsChartSettingsPopup.h"

ProportionsChartSettingsPopup::ProportionsChartSettingsPopup(wxWindow* parent, const PopupOptions::Target& target,
                                                             const PopupOptions::Proportions& options)
    : SettingsPopupBase(parent, "chart", target, _("Chart Settings"))
{
    // The controls must exist before the Bind calls below use them.
    histogram.Create(*this, options, {1, 2, 5, 10});
    histogram.displayChoice->Bind(wxEVT_CHOICE, &ProportionsChartSettingsPopup::OnChange, this);
    histogram.binSizeChoice->Bind(wxEVT_CHOICE, &ProportionsChartSettingsPopup::OnChange, this);
    histogram.normCurvesCheck->Bind(wxEVT_CHECKBOX, &ProportionsChartSettingsPopup::OnChange, this);
    FinishLayout();
}

void ProportionsChartSettingsPopup::OnChange(wxCommandEvent&)
{
    nlohmann::json json;
    PopupOptions::Write(json, histogram.Read());
    // All options are sent, not just the changed one, as ReadProportions refuses a record with a
    // key missing.
    Send(json);
    histogram.UpdateNormCurvesEnabled();
}
