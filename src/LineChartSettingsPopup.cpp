/*
 * Shows a line chart's display settings in a popup and reports each change at once. The
 * constructor fills the controls from the given options; from then on the controls themselves are
 * the state, and any change reads all of them and sends the complete set as JSON. The order of the
 * radio items is the link between both directions.
 */
#include "LineChartSettingsPopup.h"

#include "AppSettings.h"
#include "SettingsProvider.h"

namespace
{
// The long unit name as an item: "Metres", "Centimetres".
wxString UnitItem()
{
    // The case is set here whatever the settings return: "METRES" and "metres" both become
    // "Metres". An empty name stays empty.
    const wxString name = GetAppSettings().GetDistUnitName(false);
    return name.Left(1).Upper() + name.Mid(1).Lower();
}
}  // namespace

LineChartSettingsPopup::LineChartSettingsPopup(wxWindow* parent, const PopupOptions::Target& target,
                                               const PopupOptions::LineChart& options)
    : SettingsPopupBase(parent, "chart", target, _("Chart Settings"))
{
    // Radio items are used as written, mnemonics included.
    modeRadio = AddRadioBox(_("Display Mode"), Items({"&Percentages", "&Absolute"}),
                            options.mode == ValueMode::Percentages ? 0 : 1,
                            _("Display the chart as normalised percentages or absolute values"));
    // Item 0 is the application's unit and item 1 pixels, the same positions that OnChange reads
    // back. The unit's name is read once, so an open popup does not follow a later change of that
    // setting.
    unitRadio = AddRadioBox(_("Display Unit"), Items({UnitItem(), "&Pixels"}),
                            options.unit == AxisUnit::AppUnits ? 0 : 1,
                            _("Select the display unit to use for the distance axis"));
    stackedCheck = AddCheckBox(_("Stacked"), options.stacked, _("Change between non-stacked and stacked chart"));
    filledCheck = AddCheckBox(_("Filled"), options.filled, _("Change between non-filled and filled drawing style"));

    // Bound only after the controls have their first values. One handler serves all four, as it
    // does not need to know which of them changed.
    modeRadio->Bind(wxEVT_RADIOBOX, &LineChartSettingsPopup::OnChange, this);
    unitRadio->Bind(wxEVT_RADIOBOX, &LineChartSettingsPopup::OnChange, this);
    stackedCheck->Bind(wxEVT_CHECKBOX, &LineChartSettingsPopup::OnChange, this);
    filledCheck->Bind(wxEVT_CHECKBOX, &LineChartSettingsPopup::OnChange, this);
    FinishLayout();
}

void LineChartSettingsPopup::OnChange(wxCommandEvent&)
{
    PopupOptions::LineChart options;
    // Position 0 stands for percentages and any other for counts, so a third item would need a
    // case here as well as in the constructor.
    options.mode = modeRadio->GetSelection() == 0 ? ValueMode::Percentages : ValueMode::Counts;
    options.unit = unitRadio->GetSelection() == 0 ? AxisUnit::AppUnits : AxisUnit::Pixels;
    options.stacked = stackedCheck->GetValue();
    options.filled = filledCheck->GetValue();
    nlohmann::json json;
    PopupOptions::Write(json, options);
    Send(json);
}
