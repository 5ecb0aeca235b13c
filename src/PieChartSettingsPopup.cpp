/*
 * Offers percentages or counts for a chart and sends the choice as JSON whenever the radio box
 * changes.
 */
#include "PieChartSettingsPopup.h"

PieChartSettingsPopup::PieChartSettingsPopup(wxWindow* parent, const PopupOptions::Target& target,
                                             const PopupOptions::Pie& options)
    : SettingsPopupBase(parent, "chart", target, _("Chart Settings"))
{
    modeRadio = AddRadioBox(_("Units"), Items({"&Percentages", "&Counts"}),
                            options.mode == ValueMode::Percentages ? 0 : 1,
                            _("Display the class totals as percentages or pixel counts"));
    modeRadio->Bind(wxEVT_RADIOBOX, &PieChartSettingsPopup::OnChange, this);
    FinishLayout();
}

void PieChartSettingsPopup::OnChange(wxCommandEvent&)
{
    PopupOptions::Pie options;
    // Index 0 must stay Percentages, as in the constructor's item order; any other selection, even
    // wxNOT_FOUND (-1), becomes Counts.
    options.mode = modeRadio->GetSelection() == 0 ? ValueMode::Percentages : ValueMode::Counts;
    nlohmann::json json;
    PopupOptions::Write(json, options);
    Send(json);
}
