#include "AppSettingsDialog.h"

#include <algorithm>
#include <variant>

#include <wx/colordlg.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/regex.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/treectrl.h>

#include "BitmapUtils.h"
#include "MainApp.h"
#include "Platform/Platform.h"

namespace
{
// The first two pages (panel and profile) are always shown: the list starts at the third.
constexpr int kFirstListedPage = 2;
constexpr int kAppearanceCount = 3;

bool IsColourText(const wxString& text)
{
    static const wxRegEx pattern("^#[0-9A-Fa-f]{6}$", wxRE_EXTENDED | wxRE_NOSUB);
    return pattern.Matches(text);
}

wxColour ShownColour(const wxString& text, const wxString& fallback)
{
    return wxColour(IsColourText(text) ? text : fallback);
}

cv::Scalar ScalarFromColour(const wxColour& colour)
{
    return cv::Scalar(colour.Blue(), colour.Green(), colour.Red(), 255);
}

wxColour DialogBackground()
{
    return Platform::SelectLightDark(*wxWHITE, wxColour("#202020"));
}

wxStaticText* Label(wxWindow* parent, const wxString& text)
{
    return new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
}

// A page: a panel holding one titled box that stretches over it; the controls go into the box.
wxPanel* MakePage(wxWindow* parent, const wxString& title, wxStaticBoxSizer*& box)
{
    auto* page = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
                             "panel");
    page->SetBackgroundColour(DialogBackground());
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    box = new wxStaticBoxSizer(
        new wxStaticBox(page, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, 0, "groupBox"), wxVERTICAL);
    sizer->Add(box, 1, wxEXPAND | wxALL, wxSizerFlags::GetDefaultBorder());
    page->SetSizer(sizer);
    return page;
}
}  // namespace

AppSettingsDialog::AppSettingsDialog(wxWindow* parent, const AppSettings& settings, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL, "dialog"),
      opened(settings),
      baseline(settings)
{
    SetBackgroundColour(DialogBackground());
    SetMinSize(FromDIP(wxSize(500, 400)));
    CreateControls();
    TransferSettingsToControls(baseline);
    Fit();
    Centre(wxBOTH);
    // Centred on the main window again as it appears, with the size and place that both have
    // then, so that no earlier placement decides where it opens.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown())
            CentreOnParent(wxBOTH);
    });
}

AppSettingsDialog::~AppSettingsDialog() = default;

void AppSettingsDialog::CreateControls()
{
    const int border = wxSizerFlags::GetDefaultBorder();
    auto* topSizer = new wxBoxSizer(wxVERTICAL);

    treebook = new wxTreebook(this, wxID_ANY);
    treebook->AddPage(CreateGeneralPage(treebook), _("General"));
    treebook->AddPage(CreateColourPage(treebook), _("Colour"));
    treebook->AddPage(CreateAdvancedPage(treebook), _("Advanced"));
    if (wxTreeCtrl* tree = treebook->GetTreeCtrl())
        tree->SetMinSize(wxSize(25 * tree->GetTextExtent("x").x, -1));
    topSizer->Add(treebook, 1, wxEXPAND | wxALL, border);

    topSizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 3 * border);
    SetSizer(topSizer);

    FindWindow(wxID_OK)->Enable(false);
    // The toolkit's own OK handling ends the dialog.
    Bind(wxEVT_BUTTON, [](wxCommandEvent& event) { event.Skip(); }, wxID_OK);
}

wxPanel* AppSettingsDialog::CreateGeneralPage(wxWindow* parent)
{
    const int border = wxSizerFlags::GetDefaultBorder();
    wxStaticBoxSizer* box = nullptr;
    wxPanel* page = MakePage(parent, _("General settings"), box);
    wxWindow* boxWindow = box->GetStaticBox();

    auto* analysesSizer = new wxBoxSizer(wxVERTICAL);
    analysesSizer->Add(Label(boxWindow, _("Active analysis methods:")), 0, wxALL, border);
    analysesList = new wxCheckListBox(boxWindow, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                      wxDefaultValidator, "listBox");
    analysesList->SetToolTip(_("Customise the performed analysis"));
    analysesList->Bind(wxEVT_CHECKLISTBOX, &AppSettingsDialog::OnSettingChanged, this);
    analysesList->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent& event) {
        // The event's integer is the item; anything else (no item under the pointer) does nothing.
        const int item = event.GetInt();
        if (item < 0 || static_cast<unsigned>(item) >= analysesList->GetCount())
            return;
        analysesList->Check(static_cast<unsigned>(item), !analysesList->IsChecked(static_cast<unsigned>(item)));
        OnSettingChanged(event);
    });
    analysesSizer->Add(analysesList, 0, wxEXPAND | wxALL, border);
    box->Add(analysesSizer, 0, wxEXPAND | wxALL, border);

    auto* unitRow = new wxBoxSizer(wxHORIZONTAL);
    unitRow->Add(Label(boxWindow, _("Distance unit:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    distUnitChoice = new wxChoice(boxWindow, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                  wxDefaultValidator, "choice");
    distUnitChoice->SetMinSize(wxSize(24 * distUnitChoice->GetTextExtent("x").x, -1));
    distUnitChoice->SetToolTip(_("Set the distance units for display"));
    distUnitChoice->Bind(wxEVT_CHOICE, &AppSettingsDialog::OnSettingChanged, this);
    unitRow->Add(distUnitChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    box->Add(unitRow, 0, wxEXPAND | wxALL, border);

    auto* zoomRow = new wxBoxSizer(wxHORIZONTAL);
    reverseZoomCheck = new wxCheckBox(boxWindow, wxID_ANY, _("Reverse mouse wheel for image zooming"),
                                      wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "check");
    reverseZoomCheck->SetToolTip(
        _("Unchecked (default): wheel up zooms out, down zooms in\nChecked: wheel up zooms in, down zooms out"));
    reverseZoomCheck->Bind(wxEVT_CHECKBOX, &AppSettingsDialog::OnSettingChanged, this);
    zoomRow->Add(reverseZoomCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    box->Add(zoomRow, 0, wxEXPAND | wxALL, border);
    return page;
}

wxPanel* AppSettingsDialog::CreateColourPage(wxWindow* parent)
{
    const int border = wxSizerFlags::GetDefaultBorder();
    wxStaticBoxSizer* box = nullptr;
    wxPanel* page = MakePage(parent, _("Colour settings"), box);
    wxWindow* boxWindow = box->GetStaticBox();

    auto* modeRow = new wxBoxSizer(wxHORIZONTAL);
    modeRow->Add(Label(boxWindow, _("Colour mode (requires restart):")), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    const wxString modes[] = {_("Use system setting"), _("Dark"), _("Light")};
    colourModeChoice = new wxChoice(boxWindow, wxID_ANY, wxDefaultPosition, wxDefaultSize, WXSIZEOF(modes), modes, 0,
                                    wxDefaultValidator, "choice");
    colourModeChoice->SetToolTip(_("Change the preferred colour mode to use on the next app run"));
    colourModeChoice->Bind(wxEVT_CHOICE, &AppSettingsDialog::OnSettingChanged, this);
    modeRow->Add(colourModeChoice, 1, wxALIGN_CENTER_VERTICAL | wxALL, border);
    modeRow->AddStretchSpacer();
    box->Add(modeRow, 0, wxEXPAND);

    auto* grid = new wxFlexGridSizer(2, 3, 0);
    // Plain buttons with a swatch: GTK's bitmap buttons do not show their labels. Made with a
    // label, since GTK puts a bitmap given to a button without one in the label's place.
    auto colourButton = [&](const wxString& label, const wxString& tooltip) {
        grid->Add(Label(boxWindow, label), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
        auto* button = new wxButton(boxWindow, wxID_ANY, "#000000", wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "button");
        button->SetToolTip(tooltip);
        button->Bind(wxEVT_BUTTON, &AppSettingsDialog::OnColourButton, this);
        grid->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
        return button;
    };
    highlightColourButton = colourButton(_("Filter highlight colour:"), _("Set the filter highlight colour"));
    selectionColourButton = colourButton(_("Selection colour:"), _("Set the colour for selected data"));
    box->Add(grid, 0, wxALL, border);
    return page;
}

wxPanel* AppSettingsDialog::CreateAdvancedPage(wxWindow* parent)
{
    const int border = wxSizerFlags::GetDefaultBorder();
    wxStaticBoxSizer* box = nullptr;
    wxPanel* page = MakePage(parent, _("Advanced settings"), box);
    wxWindow* boxWindow = box->GetStaticBox();
    const int processors = static_cast<int>(AppSettings::LogicalProcessorCount());

    auto* threadsRow = new wxBoxSizer(wxHORIZONTAL);
    threadsRow->Add(Label(boxWindow, _("Number of threads:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    threadsSpin = new wxSpinCtrl(boxWindow, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxSP_ARROW_KEYS, 1, processors, 1, "wxSpinCtrl");
    threadsSpin->SetToolTip(
        _("Set the number of CPU threads to use for relevant algorithms (minimum 1, default: max available)"));
    threadsSpin->Bind(wxEVT_SPINCTRL, &AppSettingsDialog::OnSettingChanged, this);
    threadsSpin->Bind(wxEVT_TEXT, &AppSettingsDialog::OnSettingChanged, this);
    threadsRow->Add(threadsSpin, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    maxThreadsButton = new wxButton(boxWindow, wxID_ANY, wxString::FromUTF8("\xE2\x88\x9E"), wxDefaultPosition,
                                    FromDIP(wxSize(20, 20)), wxBU_EXACTFIT, wxDefaultValidator, "button");
    Platform::MakeGlyphButton(maxThreadsButton);
    maxThreadsButton->SetToolTip(_("Set to maximum number of CPUs"));
    // All processors, whichever machine the program runs on later: the spin control shows this
    // one's count, the record keeps 0.
    maxThreadsButton->Bind(wxEVT_BUTTON, [this, processors](wxCommandEvent& event) {
        threadsSpin->SetValue(processors);
        allProcessors = true;
        OnSettingChanged(event);
    });
    threadsRow->Add(maxThreadsButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    box->Add(threadsRow, 0, wxEXPAND | wxALL, border);

    auto* cleanRow = new wxBoxSizer(wxHORIZONTAL);
    cleanRow->Add(Label(boxWindow, _("Small object cleaning method:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    const wxString methods[] = {_("Bounding Box"), _("Boundary")};
    cleanMethodChoice = new wxChoice(boxWindow, wxID_ANY, wxDefaultPosition, wxDefaultSize, WXSIZEOF(methods), methods,
                                     0, wxDefaultValidator, "choice");
    cleanMethodChoice->SetToolTip(_("Choose the method to use for small object clearing during image import"));
    cleanMethodChoice->Bind(wxEVT_CHOICE, &AppSettingsDialog::OnSettingChanged, this);
    cleanRow->Add(cleanMethodChoice, 1, wxALIGN_CENTER_VERTICAL | wxALL, border);
    box->Add(cleanRow, 0, wxEXPAND | wxALL, border);

    auto* resetRow = new wxBoxSizer(wxHORIZONTAL);
    resetRow->AddStretchSpacer();
    resetButton = new wxButton(boxWindow, wxID_ANY, _("Reset To Defaults"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "button");
    resetButton->SetToolTip(_("Return settings to default values"));
    resetButton->Bind(wxEVT_BUTTON, &AppSettingsDialog::OnReset, this);
    resetButton->Bind(wxEVT_UPDATE_UI,
                      [this](wxUpdateUIEvent& event) { event.Enable(GetSettings() != defaults); });
    resetRow->Add(resetButton, 0, wxALIGN_BOTTOM | wxALL, border);
    box->Add(resetRow, 1, wxEXPAND | wxALL, border);
    return page;
}

void AppSettingsDialog::TransferSettingsToControls(const AppSettings& settings)
{
    transferring = true;
    baseline = settings;
    touched.clear();
    allProcessors = false;

    analysesList->Clear();
    for (size_t i = kFirstListedPage; i < settings.usedPages.size(); ++i)
    {
        const unsigned item = analysesList->Append(settings.usedPages[i].name);
        analysesList->Check(item, settings.usedPages[i].used);
    }

    distUnitChoice->Set(GetDistUnitItems());
    const auto& units = settings.distUnits.Entries();
    const auto unit = std::find_if(units.begin(), units.end(), [&settings](const EnumNameEntry& entry) {
        return entry.id == static_cast<int>(settings.distUnit);
    });
    shownDistUnit = unit == units.end() ? 0 : static_cast<int>(unit - units.begin());
    distUnitChoice->SetSelection(shownDistUnit);

    reverseZoomCheck->SetValue(settings.reverseMouseZoom);
    const int appearance = static_cast<int>(settings.appearance);
    shownAppearance = appearance >= 0 && appearance < kAppearanceCount ? appearance : 0;
    colourModeChoice->SetSelection(shownAppearance);

    highlightText = settings.filterHighlightColour;
    selectionText = settings.selectionColour;
    ShowColour(highlightColourButton, highlightText, defaults.filterHighlightColour);
    ShowColour(selectionColourButton, selectionText, defaults.selectionColour);

    // 0 means all processors, and more than there are gives no more: both show the maximum.
    const int processors = threadsSpin->GetMax();
    shownThreads = settings.numThreads == 0 || settings.numThreads > static_cast<std::uint32_t>(processors)
                       ? processors
                       : static_cast<int>(settings.numThreads);
    threadsSpin->SetValue(shownThreads);

    const auto method = std::find(cleanMethods.begin(), cleanMethods.end(), settings.cleanMethod);
    shownCleanMethod = method == cleanMethods.end() ? 0 : static_cast<int>(method - cleanMethods.begin());
    cleanMethodChoice->SetSelection(shownCleanMethod);

    Layout();
    transferring = false;
}

void AppSettingsDialog::ShowColour(wxButton* button, const wxString& text, const wxString& fallback)
{
    const wxString shown = IsColourText(text) ? text : fallback;
    button->SetLabel(shown);
    button->SetBitmap(BitmapUtils::MakeColourSwatchBundle(wxColour(shown), FromDIP(6), *wxBLACK), wxLEFT);
    // The button sits in its page's box: the page lays out the new label.
    if (wxWindow* box = button->GetParent(); box && box->GetParent())
        box->GetParent()->Layout();
}

wxArrayString AppSettingsDialog::GetDistUnitItems() const
{
    wxArrayString items;
    for (const EnumNameEntry& entry : baseline.distUnits)
        items.Add(wxString::Format("%s (%s)", entry.longName, entry.shortName));
    return items;
}

bool AppSettingsDialog::Changed(const wxWindow* control, int value, int shownValue) const
{
    return touched.count(control) > 0 || value != shownValue;
}

AppSettings AppSettingsDialog::GetSettings() const
{
    AppSettings settings = baseline;
    for (unsigned i = 0; i < analysesList->GetCount(); ++i)
        settings.SetActivePageState(static_cast<int>(i) + kFirstListedPage, analysesList->IsChecked(i));

    const int unit = distUnitChoice->GetSelection();
    const auto& units = settings.distUnits.Entries();
    if (unit >= 0 && static_cast<size_t>(unit) < units.size() && Changed(distUnitChoice, unit, shownDistUnit))
        settings.distUnit = static_cast<DistUnit>(units[static_cast<size_t>(unit)].id);

    settings.reverseMouseZoom = reverseZoomCheck->GetValue();

    const int appearance = colourModeChoice->GetSelection();
    if (Changed(colourModeChoice, appearance, shownAppearance))
        settings.appearance =
            static_cast<Appearance>(appearance >= 0 && appearance < kAppearanceCount ? appearance : 0);

    settings.filterHighlightColour = highlightText;
    settings.selectionColour = selectionText;
    // The single colours of the drawing options follow a colour the user chose.
    if (highlightText != baseline.filterHighlightColour &&
        std::holds_alternative<SingleColour>(settings.objDrawOptionsAll.colOptions))
        settings.objDrawOptionsAll.colOptions = SingleColour{ScalarFromColour(wxColour(highlightText))};
    if (selectionText != baseline.selectionColour &&
        std::holds_alternative<SingleColour>(settings.objDrawOptionsSingle.colOptions))
        settings.objDrawOptionsSingle.colOptions = SingleColour{ScalarFromColour(wxColour(selectionText))};

    const int threads = threadsSpin->GetValue();
    if (allProcessors)
        settings.numThreads = 0;
    else if (Changed(threadsSpin, threads, shownThreads))
        settings.numThreads = static_cast<std::uint32_t>(std::max(threads, 1));

    const int method = cleanMethodChoice->GetSelection();
    if (method >= 0 && static_cast<size_t>(method) < cleanMethods.size() &&
        Changed(cleanMethodChoice, method, shownCleanMethod))
        settings.cleanMethod = cleanMethods[static_cast<size_t>(method)];
    return settings;
}

void AppSettingsDialog::OnSettingChanged(wxCommandEvent& event)
{
    if (transferring)
        return;
    if (const auto* control = wxDynamicCast(event.GetEventObject(), wxWindow))
    {
        touched.insert(control);
        // A count spun or typed after the maximum button is a count.
        if (control == threadsSpin)
            allProcessors = false;
    }
    UpdateOkButton();
}

void AppSettingsDialog::UpdateOkButton()
{
    if (wxWindow* ok = FindWindow(wxID_OK))
        ok->Enable(GetSettings() != opened);
}

void AppSettingsDialog::OnColourButton(wxCommandEvent& event)
{
    auto* button = wxDynamicCast(event.GetEventObject(), wxButton);
    if (button != highlightColourButton && button != selectionColourButton)
    {
        wxLogError("Unknown event object type");
        return;
    }
    const bool highlight = button == highlightColourButton;
    wxString& text = highlight ? highlightText : selectionText;
    const wxString& fallback = highlight ? defaults.filterHighlightColour : defaults.selectionColour;
    const wxColour start = ShownColour(text, fallback);

    std::optional<wxColour> chosen;
    if (answerColour)
        chosen = answerColour(start);
    else
    {
        wxColourData& shared = wxGetApp().GetColourData();
        shared.SetColour(start);
        wxColourDialog dialog(this, &shared);
        if (dialog.ShowModal() == wxID_OK)
        {
            shared = dialog.GetColourData();
            chosen = shared.GetColour();
        }
    }
    if (!chosen || !chosen->IsOk())
        return;

    const wxColour colour(chosen->Red(), chosen->Green(), chosen->Blue());
    const wxString& original = highlight ? baseline.filterHighlightColour : baseline.selectionColour;
    // The colour the dialog's record already has keeps its text as it was written.
    if (IsColourText(original) && wxColour(original) == colour)
        text = original;
    else if (colour != start || !IsColourText(text))
        text = colour.GetAsString(wxC2S_HTML_SYNTAX);
    ShowColour(button, text, fallback);
    OnSettingChanged(event);
}

void AppSettingsDialog::OnReset(wxCommandEvent&)
{
    const wxString question = _("This will return all settings to the default values.\n\nDo you want to continue?");
    const int answer = answerMessage ? answerMessage(question)
                                     : wxMessageBox(question, AppVersion.GetName(), wxYES_NO, this);
    if (answer != wxYES)
        return;
    TransferSettingsToControls(defaults);
    wxLogVerbose("Settings in the dialog reset to the default values");
    UpdateOkButton();
}
