/*
 * Lets the user choose the object metric of a chart, its data range and its histogram display, and
 * sends the complete settings after each accepted change. The member options is the working copy:
 * it holds, for each metric, a calculated range and an optional user range that overrides it.
 * Typing passes through ValidateRange(), which stores and sends a range only when both ends are
 * usable. The other handlers update options or the controls and end in OnChange(), which builds
 * and sends the message.
 */
#include "ObjPropsChartSettingsPopup.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

#include <wx/valtext.h>

#include "NumberField.h"
#include "NumberText.h"
#include "Platform/Platform.h"

namespace
{
// In the order of the items in the metric list: the position in this table is the list selection,
// so both must be changed together.
constexpr std::array<ObjectMetric, 3> kMetrics{ObjectMetric::Width, ObjectMetric::Height, ObjectMetric::WhRatio};

// The range of a metric that has not been calculated yet.
bool IsUnset(const DataRange& range)
{
    // The ends are inverted here, while ValidateRange() accepts only min < max, so a range typed
    // by the user is not mistaken for an unset one.
    return range.x == std::numeric_limits<double>::max() && range.y == -std::numeric_limits<double>::max();
}

// A range end as its field shows it: a thin section's 2e-07 stays readable, not 0.000.
wxString RangeText(double value)
{
    return wxString::FromUTF8(NumberText::Readable(value, 3));
}

// The number in a range field; a field still showing the range end in force gives that end
// whole, so that typing in the other field leaves this end as it was, not rounded to its text.
std::optional<double> ReadRangeField(const wxTextCtrl* field, double inForce)
{
    if (field->GetValue() == RangeText(inForce))
        return inForce;
    return NumberField::Read(field);
}

}  // namespace

ObjPropsChartSettingsPopup::ObjPropsChartSettingsPopup(wxWindow* parent, const PopupOptions::Target& target,
                                                       const PopupOptions::ObjProportions& received)
    : SettingsPopupBase(parent, "chart", target, _("Chart Settings")), options(received.options)
{
    wxWindow* box = BoxWindow();
    const int border = wxSizerFlags::GetDefaultBorder();

    metricChoice = new wxChoice(box, wxID_ANY);
    for (const wxString& item : {_("Width"), _("Thickness"), _("Width/Thickness Ratio")})
        metricChoice->Append(item);
    const auto metric = std::find(kMetrics.begin(), kMetrics.end(), options.metric);
    // A metric missing from the table selects the first item, which matches the fallback of
    // SelectedMetric().
    metricChoice->SetSelection(metric == kMetrics.end() ? 0 : static_cast<int>(metric - kMetrics.begin()));
    metricChoice->SetToolTip(_("Change the data measure displayed"));
    AddLabelledRow(_("Display metric"), metricChoice);

    const wxSize fieldSize(GetCharWidth() * 10, -1);
    auto rangeField = [&](const wxString& hint, const wxString& tip) {
        auto* field = new wxTextCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, fieldSize, 0,
                                     NumberField::CharsValidator());
        field->SetHint(hint);
        field->SetToolTip(tip);
        return field;
    };
    minText = rangeField(_("Min value"), _("Set the minimum data range value"));
    maxText = rangeField(_("Max value"), _("Set the maximum data range value"));
    calculatedRangeButton = new wxButton(box, wxID_ANY, wxString::FromUTF8("\u2B6F"), wxDefaultPosition,
                                         FromDIP(wxSize(20, 20)), wxBU_EXACTFIT);
    calculatedRangeButton->SetToolTip(_("Use the calculated data range"));
    Platform::MakeGlyphButton(calculatedRangeButton);
    auto* rangeRow = new wxBoxSizer(wxHORIZONTAL);
    rangeRow->Add(new wxStaticText(box, wxID_ANY, _("Min:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    rangeRow->Add(minText, 1, wxALIGN_CENTER_VERTICAL | wxALL, border);
    rangeRow->Add(new wxStaticText(box, wxID_ANY, _("Max:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    rangeRow->Add(maxText, 1, wxALIGN_CENTER_VERTICAL | wxALL, border);
    rangeRow->Add(calculatedRangeButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    AddRow(rangeRow);
    // A rich tooltip would take the keys typed next: the refusal is shown in the popup itself.
    rangeError = new wxStaticText(box, wxID_ANY, wxEmptyString);
    rangeError->SetForegroundColour(Platform::SelectLightDark(wxColour(0xB0, 0x00, 0x20), wxColour(0xFF, 0x8A, 0x80)));
    rangeError->Hide();
    Box()->Add(rangeError, 0, wxEXPAND | wxLEFT | wxRIGHT, 2 * border);
    // Needs the range error text to exist already, as clearing the refusal state reads its label
    // and visibility.
    UpdateRangeControls(RangeInForce(SelectedMetric()));

    // Has to come before the Bind calls below, which use the controls held by histogram.
    histogram.Create(*this, received.display, {1, 2, 5, 10, 25, 50});

    metricChoice->Bind(wxEVT_CHOICE, &ObjPropsChartSettingsPopup::OnMetricChanged, this);
    minText->Bind(wxEVT_TEXT, &ObjPropsChartSettingsPopup::ValidateRange, this);
    maxText->Bind(wxEVT_TEXT, &ObjPropsChartSettingsPopup::ValidateRange, this);
    calculatedRangeButton->Bind(wxEVT_BUTTON, &ObjPropsChartSettingsPopup::OnUseCalculatedRange, this);
    histogram.displayChoice->Bind(wxEVT_CHOICE, &ObjPropsChartSettingsPopup::OnChange, this);
    histogram.binSizeChoice->Bind(wxEVT_CHOICE, &ObjPropsChartSettingsPopup::OnChange, this);
    histogram.normCurvesCheck->Bind(wxEVT_CHECKBOX, &ObjPropsChartSettingsPopup::OnChange, this);
    FinishLayout();
}

ObjectMetric ObjPropsChartSettingsPopup::SelectedMetric() const
{
    // With nothing selected the item is -1, so the sign is tested before the cast to size_t; the
    // first metric is used then.
    const int item = metricChoice->GetSelection();
    return item >= 0 && static_cast<size_t>(item) < kMetrics.size() ? kMetrics[item] : kMetrics.front();
}

// The result refers into options, so it follows later changes there and must not be kept across a
// reset or replacement of the user range.
const DataRange& ObjPropsChartSettingsPopup::RangeInForce(ObjectMetric metric) const
{
    // The ranges are indexed by the enum's value, not by the position in the list.
    const MetricRange& range = options.ranges[static_cast<size_t>(metric)];
    return range.userRange ? *range.userRange : range.autoRange;
}

void ObjPropsChartSettingsPopup::UpdateRangeControls(const DataRange& range)
{
    const bool set = !IsUnset(range);
    // ChangeValue() raises no text event. SetValue() would run ValidateRange() while the fields
    // are being filled, and the calculated range would be stored as a user range.
    minText->ChangeValue(set ? RangeText(range.x) : wxString());
    maxText->ChangeValue(set ? RangeText(range.y) : wxString());
    minText->Enable(set);
    maxText->Enable(set);
    calculatedRangeButton->Enable(set);
    // Whatever was refused before has been replaced.
    ShowRangeState(wxString(), false, false);
}

// Marks the refused fields and shows or hides the message. An empty refusal means that the range
// is accepted.
void ObjPropsChartSettingsPopup::ShowRangeState(const wxString& refusal, bool minBad, bool maxBad)
{
    const wxColour background = Platform::SelectLightDark(wxColour(0xFF, 0xD6, 0xD6), wxColour(0x5C, 0x1A, 0x1A));
    const wxColour text = Platform::SelectLightDark(*wxBLACK, *wxWHITE);
    for (auto [field, bad] : {std::pair{minText, minBad}, std::pair{maxText, maxBad}})
    {
        // The null colour gives the field back its default colours.
        field->SetBackgroundColour(bad ? background : wxNullColour);
        field->SetForegroundColour(bad ? text : wxNullColour);
        field->Refresh();
    }
    const bool shown = !refusal.empty();
    if (rangeError->GetLabel() != refusal)
        rangeError->SetLabel(refusal);
    // The popup is laid out again only when the message appears or disappears, not at each key
    // typed.
    if (rangeError->IsShown() != shown)
    {
        rangeError->Show(shown);
        FinishLayout();
    }
}

void ObjPropsChartSettingsPopup::ValidateRange(wxCommandEvent& event)
{
    // A reference to the stored range. Both ends are copied out as numbers before the user range
    // is replaced further down.
    const DataRange& inForce = RangeInForce(SelectedMetric());
    const std::optional<double> min = ReadRangeField(minText, inForce.x);
    const std::optional<double> max = ReadRangeField(maxText, inForce.y);
    // An end is bad when its field gives no number or a negative one; zero is allowed.
    bool minBad = !min || *min < 0;
    bool maxBad = !max || *max < 0;
    // Two numbers in the wrong order: the one just typed is the one to mend.
    if (!minBad && !maxBad && !(*min < *max))
        (event.GetEventObject() == maxText ? maxBad : minBad) = true;
    // Example: with 2 to 10 in force, typing 1 as the maximum fails 2 < 1 and marks the maximum.
    // Equal ends are refused too.
    if (minBad || maxBad)
    {
        // Returning here leaves options untouched and sends nothing, so the last accepted range
        // stays in force while the user is still typing.
        ShowRangeState(_("A valid range must be entered"), minBad, maxBad);
        return;
    }
    ShowRangeState(wxString(), false, false);
    options.ranges[static_cast<size_t>(SelectedMetric())].userRange = DataRange{*min, *max};
    OnChange(event);
}

void ObjPropsChartSettingsPopup::OnMetricChanged(wxCommandEvent& event)
{
    // Set before the fields are refilled. User ranges are kept per metric, so coming back to a
    // metric shows the range typed for it, while a refused entry is dropped.
    options.metric = SelectedMetric();
    UpdateRangeControls(RangeInForce(options.metric));
    OnChange(event);
}

void ObjPropsChartSettingsPopup::OnUseCalculatedRange(wxCommandEvent& event)
{
    MetricRange& range = options.ranges[static_cast<size_t>(SelectedMetric())];
    // Without a user range RangeInForce() falls back to the calculated one, which is also what the
    // fields are given next.
    range.userRange.reset();
    UpdateRangeControls(range.autoRange);
    OnChange(event);
}

void ObjPropsChartSettingsPopup::OnChange(wxCommandEvent&)
{
    // The message carries the whole state, whichever control raised the event, so the histogram
    // controls and the metric are read afresh here.
    options.metric = SelectedMetric();
    PopupOptions::ObjProportions current;
    current.display = histogram.Read();
    current.options = options;
    nlohmann::json json;
    PopupOptions::Write(json, current);
    Send(json);
    histogram.UpdateNormCurvesEnabled();
}
