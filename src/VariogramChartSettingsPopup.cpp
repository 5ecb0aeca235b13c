/*
 * Lets the user set a variogram chart's direction, normalising and pair counts. The controls start
 * from the options received, and a change in any of them makes the one handler collect all three
 * values and send them together as JSON.
 */
#include "VariogramChartSettingsPopup.h"

VariogramChartSettingsPopup::VariogramChartSettingsPopup(wxWindow* parent, const PopupOptions::Target& target,
                                                         const PopupOptions::Variogram& options)
    : SettingsPopupBase(parent, "chart", target, _("Chart Settings"))
{
    directionRadio = AddRadioBox(_("Variogram Direction"), Items({"&Horizontal", "&Vertical"}), options.xShown ? 0 : 1,
                                 _("Show horizontal or vertical variograms"));
    normalisedCheck = AddCheckBox(_("Normalise values"), options.normalised, _("Normalise semivariance values"));
    countCheck = AddCheckBox(_("Show distance pair counts"), options.countShown,
                             _("Toggle showing variogram data count for each lag distance"));

    directionRadio->Bind(wxEVT_RADIOBOX, &VariogramChartSettingsPopup::OnChange, this);
    normalisedCheck->Bind(wxEVT_CHECKBOX, &VariogramChartSettingsPopup::OnChange, this);
    countCheck->Bind(wxEVT_CHECKBOX, &VariogramChartSettingsPopup::OnChange, this);
    FinishLayout();
}

void VariogramChartSettingsPopup::OnChange(wxCommandEvent&)
{
    // Starts from the defaults, not from the options the constructor received: a field without a
    // control here would not keep its received value.
    PopupOptions::Variogram options;
    // Index 0 is Horizontal, the same order as the radio box was built with.
    options.xShown = directionRadio->GetSelection() == 0;
    options.normalised = normalisedCheck->GetValue();
    options.countShown = countCheck->GetValue();
    nlohmann::json json;
    PopupOptions::Write(json, options);
    Send(json);
}
