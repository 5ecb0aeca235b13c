/*
 * Frames a settings popup as a titled box of stacked control rows and sends chosen options to the
 * parent window. Rows go in first, through AddRow or the helpers that end in it; FinishLayout then
 * sizes the window around them. Send merges options into the JSON made from the element key and
 * target, and raises one event with it. HistogramDisplayRows puts its controls into such a popup
 * and reads them back as an options record, so Create has to run before Read.
 */
#include "SettingsPopupBase.h"

#include <algorithm>
#include <array>
#include <exception>

#include <wx/log.h>
#include <wx/stattext.h>

#include "AppEvents.h"
#include "Platform/Platform.h"

namespace
{
// The order has to match the entries Create appends to displayChoice, because the selection index
// is used directly here: selection 2 reads back as StackedBar.
constexpr std::array<HistogramDisplay, 3> kDisplays{HistogramDisplay::Line, HistogramDisplay::Bar,
                                                     HistogramDisplay::StackedBar};
}  // namespace

SettingsPopupBase::SettingsPopupBase(wxWindow* parent, const char* elementKey, const PopupOptions::Target& target,
                                     const wxString& boxTitle)
    : wxPopupTransientWindow(parent, wxBORDER_SIMPLE | wxPU_CONTAINS_CONTROLS),
      elementKey(elementKey),
      target(target)
{
    SetBackgroundColour(Platform::SelectLightDark(*wxWHITE, wxColour("#202020")));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    box = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, boxTitle), wxVERTICAL);
    sizer->Add(box, 0, wxEXPAND | wxALL, 2 * wxSizerFlags::GetDefaultBorder());
    SetSizer(sizer);
}

void SettingsPopupBase::Dismiss()
{
    wxPopupTransientWindow::Dismiss();
    // Each settings button press makes a new popup: a dismissed one goes once its event is done.
    if (!destroying)
    {
        // Dismiss may run again before the deferred call does; the flag keeps a second Destroy
        // from being queued.
        destroying = true;
        CallAfter([this] { Destroy(); });
    }
}

void SettingsPopupBase::AddRow(wxSizer* row, bool expand)
{
    box->Add(row, 0, (expand ? wxEXPAND : 0) | wxALL, wxSizerFlags::GetDefaultBorder());
}

wxArrayString SettingsPopupBase::Items(std::initializer_list<wxString> items)
{
    wxArrayString array;
    for (const wxString& item : items)
        array.Add(item);
    return array;
}

wxRadioBox* SettingsPopupBase::AddRadioBox(const wxString& label, const wxArrayString& items, int selection,
                                           const wxString& tip, bool expandRow)
{
    auto* radio = new wxRadioBox(BoxWindow(), wxID_ANY, label, wxDefaultPosition, wxDefaultSize, items, 1,
                                 wxRA_SPECIFY_ROWS);
    // An index outside the items, such as -1, leaves the radio box at its initial selection.
    if (selection >= 0 && static_cast<unsigned>(selection) < radio->GetCount())
        radio->SetSelection(selection);
    if (!tip.empty())
        radio->SetToolTip(tip);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(radio, 1, wxEXPAND);
    AddRow(row, expandRow);
    return radio;
}

wxCheckBox* SettingsPopupBase::MakeCheckBox(const wxString& label, bool value, const wxString& tip)
{
    auto* check = new wxCheckBox(BoxWindow(), wxID_ANY, label);
    check->SetValue(value);
    check->SetToolTip(tip);
    return check;
}

wxCheckBox* SettingsPopupBase::AddCheckBox(const wxString& label, bool value, const wxString& tip, bool expandRow)
{
    wxCheckBox* check = MakeCheckBox(label, value, tip);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(check, 1, wxEXPAND);
    AddRow(row, expandRow);
    return check;
}

wxBoxSizer* SettingsPopupBase::AddLabelledRow(const wxString& label, wxWindow* control, bool stretch,
                                              bool expandRow)
{
    const int border = wxSizerFlags::GetDefaultBorder();
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(BoxWindow(), wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    // The stretch factor shares out width inside the row only, so the control grows with the box
    // just when expandRow also lets the row itself widen.
    row->Add(control, stretch ? 1 : 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    AddRow(row, expandRow);
    return row;
}

void SettingsPopupBase::FinishLayout()
{
    // As SetSizerAndFit: the client size and the minimum size become the rows' size.
    GetSizer()->SetSizeHints(this);
    Layout();
}

void SettingsPopupBase::Send(const nlohmann::json& options)
{
    try
    {
        // The event carries a bare pointer to this local. That works because ProcessEvent returns
        // only after the handlers have run; a queued event would point at a destroyed object, and
        // a handler must copy what it wants to keep.
        nlohmann::json output = PopupOptions::Output(elementKey.c_str(), target);
        // Keys already set by PopupOptions::Output are overwritten by options of the same name.
        for (const auto& item : options.items())
            output[item.key()] = item.value();
        wxCommandEvent event(EVT_UPDATE_OPTIONS_REQUESTED, GetId());
        event.SetEventObject(this);
        event.SetClientData(&output);
        if (wxWindow* parent = GetParent())
            parent->GetEventHandler()->ProcessEvent(event);
    }
    catch (const std::exception& e)
    {
        wxLogWarning("Settings popup: the options could not be applied (%s)", e.what());
    }
}

void HistogramDisplayRows::Create(SettingsPopupBase& popup, const PopupOptions::Proportions& options,
                                  std::vector<int> binItems)
{
    wxWindow* parent = popup.BoxWindow();

    displayChoice = new wxChoice(parent, wxID_ANY);
    for (const wxString& item : {_("Histogram (Curve)"), _("Histogram (Bar)"), _("Stacked Bar")})
        displayChoice->Append(item);
    const auto display = std::find(kDisplays.begin(), kDisplays.end(), options.mode);
    // A mode missing from kDisplays selects the first entry.
    displayChoice->SetSelection(display == kDisplays.end() ? 0 : static_cast<int>(display - kDisplays.begin()));
    displayChoice->SetToolTip(_("Change the chart display type"));
    popup.AddLabelledRow(_("Display type"), displayChoice);

    binSizes = std::move(binItems);
    // A current size that is not on offer is appended, so the search for the selection below finds
    // it: offers of 5 and 10 with a size of 7 give 5, 10, 7 and index 2. It also keeps binSizes
    // from being empty, which the front() fallback in Read relies on.
    if (std::find(binSizes.begin(), binSizes.end(), options.binSize) == binSizes.end())
        binSizes.push_back(options.binSize);
    binSizeChoice = new wxChoice(parent, wxID_ANY, wxDefaultPosition,
                                 wxSize(popup.GetTextExtent("xxxxxxxxxxxx").x, -1));
    for (const int size : binSizes)
        binSizeChoice->Append(wxString::Format("%d", size));
    binSizeChoice->SetSelection(
        static_cast<int>(std::find(binSizes.begin(), binSizes.end(), options.binSize) - binSizes.begin()));
    binSizeChoice->SetToolTip(_("Change the bin size to use"));
    const int border = wxSizerFlags::GetDefaultBorder();
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(parent, wxID_ANY, _("Bin size")), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    row->AddStretchSpacer(1);
    row->Add(binSizeChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    popup.AddRow(row);

    normCurvesCheck = popup.AddCheckBox(_("Show normal distribution curves"), options.showNormCurves,
                                        _("Co-visualise normal distribution curves for the displayed classes"));
    // Comes last because it goes through Read, which uses all three controls.
    UpdateNormCurvesEnabled();
}

PopupOptions::Proportions HistogramDisplayRows::Read() const
{
    PopupOptions::Proportions options;
    const int display = displayChoice->GetSelection();
    options.mode = display >= 0 && static_cast<size_t>(display) < kDisplays.size() ? kDisplays[display]
                                                                                   : kDisplays.front();
    const int bin = binSizeChoice->GetSelection();
    options.binSize = bin >= 0 && static_cast<size_t>(bin) < binSizes.size() ? binSizes[bin] : binSizes.front();
    options.showNormCurves = normCurvesCheck->GetValue();
    return options;
}

void HistogramDisplayRows::UpdateNormCurvesEnabled()
{
    // Disabling leaves the tick as it was, so Read still reports it for a stacked bar and it is
    // there again when another mode is chosen.
    normCurvesCheck->Enable(Read().mode != HistogramDisplay::StackedBar);
}
