/*
 * Asks for the options of a class mask export and keeps them in the dialog's own copy of the
 * settings. The constructor builds the controls, fills them from the settings passed in and from
 * the stored configuration, and hides the file options outside AllClasses mode. While the dialog
 * is open the handlers change just the controls and maskColour. TransferDataFromWindow checks the
 * entries, and once they pass it copies them into the settings and the configuration, so a
 * cancelled or refused dialog leaves both as they were.
 */
#include "ExportClassesDialog.h"

#include <wx/app.h>
#include <wx/colordlg.h>
#include <wx/config.h>
#include <wx/dirdlg.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/statbox.h>

#include "BitmapUtils.h"
#include "ClassMasks.h"
#include "MainApp.h"
#include "Platform/Platform.h"

namespace
{
// TransferDataFromWindow writes all three values. LoadValues reads back the colour and the single
// colour choice, but takes the file type from the settings passed in.
const char* const kFileTypeKey = "/GUI/Dialogs/Values/ExportClassesImageFileType";
const char* const kUseSingleColourKey = "/GUI/Dialogs/Values/ExportClassesUseSingleColour";
const char* const kMaskColourKey = "/GUI/Dialogs/Values/ExportClassesMaskColour";
const char* const kDefaultMaskColour = "#ffffff";

// Index into exportTypes in CreateControls; the two must change together.
constexpr int kSingleColourItem = 1;

// Colours that stay readable in light and dark themes.
bool TextIsLight()
{
    // Light text stands for a dark theme: white text averages 255 and passes 128, black text
    // averages 0.
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    return text.IsOk() && (text.Red() + text.Green() + text.Blue()) / 3 > 128;
}

// The first written image type that the type names, by its description or an extension.
int FindImageType(const FileTypeList& imageTypes, const FileType& type)
{
    // The list order decides between several matches. With PNG, TIF, WebP, a type holding just the
    // extension "tiff" gives 1, and one that shares nothing with them gives wxNOT_FOUND.
    for (size_t i = 0; i < imageTypes.types.size(); ++i)
    {
        const FileType& candidate = imageTypes.types[i];
        bool match = !type.description.empty() && candidate.HasExtension(type.description);
        for (const wxString& ext : type.extensions)
            match = match || candidate.HasExtension(ext);
        if (match)
            return static_cast<int>(i);
    }
    return wxNOT_FOUND;
}
}  // namespace

// The order matters: LoadValues fills controls that CreateControls makes, and the box must be
// hidden before the size is worked out.
ExportClassesDialog::ExportClassesDialog(wxWindow* parent, const ExportClassesSettings& settings, int mode,
                                         const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL, "dialog"),
      mode(mode),
      imageTypes(FileTypeList::ImageTypes()),
      settings(settings)
{
    SetBackgroundColour(Platform::SelectLightDark(*wxWHITE, wxColour("#202020")));
    CreateControls();
    LoadValues();
    // Hidden, not left out: the controls in the box still exist, so LoadValues and
    // TransferDataFromWindow can use them in any mode.
    if (mode != AllClasses)
        GetSizer()->Hide(fileOptionsBox);
    // Hidden items take no room, so the minimum size fits what is shown. Centring comes last
    // because it needs the final size.
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
}

// The windows belong to their parents and the sizers to the dialog once SetSizer has run, so the
// raw pointers kept as members must not be deleted.
void ExportClassesDialog::CreateControls()
{
    const int border = wxSizerFlags::GetDefaultBorder();
    auto* topSizer = new wxBoxSizer(wxVERTICAL);

    fileOptionsBox = new wxStaticBoxSizer(
        new wxStaticBox(this, wxID_ANY, _("Directory and File Options"), wxDefaultPosition, wxDefaultSize, 0,
                        "groupBox"),
        wxVERTICAL);
    // Controls laid out inside a static box are made as its children, here and for the export
    // options below.
    wxWindow* fileBox = fileOptionsBox->GetStaticBox();
    auto label = [](wxWindow* parent, const wxString& text) {
        return new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    };

    auto* directoryRow = new wxBoxSizer(wxHORIZONTAL);
    // Read-only, so the path changes through LoadValues or OnBrowseDirectory and not by typing.
    directoryText = new wxTextCtrl(fileBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxTE_READONLY | wxBORDER_SIMPLE, wxDefaultValidator, "text");
    directoryText->SetMinSize(wxSize(FromDIP(320), -1));
    directoryText->SetToolTip(_("Directory to export class image files"));
    directoryRow->Add(directoryText, 1, wxALIGN_CENTER_VERTICAL | wxALL, border);
    browseButton = new wxButton(fileBox, wxID_ANY, _("Browse..."), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "button");
    browseButton->SetToolTip(_("Select a directory to export class image files"));
    browseButton->Bind(wxEVT_BUTTON, &ExportClassesDialog::OnBrowseDirectory, this);
    directoryRow->Add(browseButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    fileOptionsBox->Add(directoryRow, 0, wxEXPAND);

    auto* nameRow = new wxBoxSizer(wxHORIZONTAL);
    nameRow->Add(label(fileBox, _("Base name:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    baseNameText = new wxTextCtrl(fileBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxBORDER_SIMPLE, wxDefaultValidator, "text");
    baseNameText->SetToolTip(_("Base filename to use for exporting class images"));
    // A corrected name takes the refusal away.
    baseNameText->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        // A null field matches neither text control, so both get their normal colours back and the
        // message is emptied.
        ShowRefusal(nullptr, wxString());
        // Lets the normal handling of the event go on.
        event.Skip();
    });
    nameRow->Add(baseNameText, 1, wxALIGN_CENTER_VERTICAL | wxALL, border);
    nameRow->AddSpacer(FromDIP(5));
    nameRow->Add(label(fileBox, _("Type:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    fileTypeChoice = new wxChoice(fileBox, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                  wxDefaultValidator, "choice");
    // Filled in list order and left unsorted, because LoadValues and TransferDataFromWindow use
    // the selection as an index into imageTypes.types.
    for (const FileType& type : imageTypes.types)
        fileTypeChoice->Append(type.description);
    fileTypeChoice->SetToolTip(_("File type to use for exports"));
    nameRow->Add(fileTypeChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    fileOptionsBox->Add(nameRow, 0, wxEXPAND);

    entryMessage = label(fileBox, wxEmptyString);
    fileOptionsBox->Add(entryMessage, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, border);
    topSizer->Add(fileOptionsBox, 0, wxEXPAND | wxALL, border);

    const wxString exportTypes[] = {_("Current class colour"), _("Single colour")};
    exportTypeRadio = new wxRadioBox(this, wxID_ANY, _("Export Type"), wxDefaultPosition, wxDefaultSize,
                                     WXSIZEOF(exportTypes), exportTypes, 2, wxRA_SPECIFY_COLS, wxDefaultValidator,
                                     "radioBox");
    exportTypeRadio->SetToolTip(_("Export masks with either the current class colour or a set colour"));
    exportTypeRadio->Bind(wxEVT_RADIOBOX, &ExportClassesDialog::OnExportTypeChanged, this);
    topSizer->Add(exportTypeRadio, 0, wxEXPAND | wxALL, border);

    auto* optionsBox = new wxStaticBoxSizer(
        new wxStaticBox(this, wxID_ANY, _("Export Options"), wxDefaultPosition, wxDefaultSize, 0, "groupBox"),
        wxHORIZONTAL);
    wxWindow* optionsParent = optionsBox->GetStaticBox();
    maskColourLabel = label(optionsParent, _("Select mask colour:"));
    optionsBox->Add(maskColourLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    // A plain button with a bitmap: GTK's bitmap buttons do not show their labels.
    // Made with a label: GTK puts a bitmap given to a button without one in the label's place.
    maskColourButton = new wxButton(optionsParent, wxID_ANY, kDefaultMaskColour, wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "button");
    maskColourButton->SetToolTip(_("Choose a mask colour for the exported class image"));
    maskColourButton->Bind(wxEVT_BUTTON, &ExportClassesDialog::OnMaskColour, this);
    optionsBox->Add(maskColourButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    topSizer->Add(optionsBox, 0, wxEXPAND | wxALL, border);

    // The OK button made here leads to TransferDataFromWindow, and a false result from that keeps
    // the dialog open.
    topSizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, border);
    SetSizer(topSizer);
}

// The directory, base name and file type come from the settings. For the colour and the single
// colour choice a stored value wins over the settings, which then serve as the default.
void ExportClassesDialog::LoadValues()
{
    // With false no configuration is created on demand, so the pointer can be null and is tested
    // before each use.
    wxConfigBase* config = wxConfigBase::Get(false);
    if (mode == AllClasses && !settings.directory.empty())
        directoryText->ChangeValue(settings.directory);
    // The class names follow the base name; an empty one is left for the user to fill in.
    baseNameText->ChangeValue(settings.baseName.empty() ? wxString() : settings.baseName + "_");

    // A type that is not written (or none) falls back to the first, PNG.
    const int type = FindImageType(imageTypes, settings.fileType);
    fileTypeChoice->SetSelection(type == wxNOT_FOUND ? 0 : type);

    bool single = settings.useSingleColour;
    if (config)
        config->Read(kUseSingleColourKey, &single, single);
    exportTypeRadio->SetSelection(single ? kSingleColourItem : 0);
    // Setting the selection from code sends no event, so OnExportTypeChanged does not run and the
    // colour controls are updated here.
    EnableColourControls();

    // Three steps of fallback: the stored colour if it parses, else the one from the settings if
    // it parses, else kDefaultMaskColour. A damaged stored value therefore does not reach the
    // button.
    wxString colourText =
        ClassMasks::ParseMaskColour(settings.maskColour) ? settings.maskColour : wxString(kDefaultMaskColour);
    if (config)
    {
        const wxString stored = config->Read(kMaskColourKey, colourText);
        if (ClassMasks::ParseMaskColour(stored))
            colourText = stored;
    }
    maskColour = wxColour(colourText);
    maskColourButton->SetLabel(colourText);
    maskColourButton->SetBitmap(BitmapUtils::MakeColourSwatchBundle(maskColour, FromDIP(6), *wxBLACK), wxLEFT);
}

// Keeps maskColour, the button's label and its swatch in step; an invalid colour changes nothing.
void ExportClassesDialog::SetMaskColour(const wxColour& colour)
{
    if (!colour.IsOk())
        return;
    // Rebuilt from the three channels to drop any alpha, so the colour is fully described by its
    // label: 255, 128, 0 gives "#FF8000".
    maskColour = wxColour(colour.Red(), colour.Green(), colour.Blue());
    maskColourButton->SetLabel(maskColour.GetAsString(wxC2S_HTML_SYNTAX));
    maskColourButton->SetBitmap(BitmapUtils::MakeColourSwatchBundle(maskColour, FromDIP(6), *wxBLACK), wxLEFT);
    // The new label may need a different width.
    Layout();
}

// The mask colour matters just for a single colour export, so its label and button follow the
// radio box. Called after loading and after each change by the user.
void ExportClassesDialog::EnableColourControls()
{
    const bool single = exportTypeRadio->GetSelection() == kSingleColourItem;
    maskColourLabel->Enable(single);
    maskColourButton->Enable(single);
}

// When answerDirectory is set it supplies the answer in place of the modal dialog. An empty answer
// counts as cancelled in both cases and keeps the present directory.
void ExportClassesDialog::OnBrowseDirectory(wxCommandEvent&)
{
    wxString chosen;
    if (answerDirectory)
        chosen = answerDirectory(directoryText->GetValue());
    else
    {
        wxDirDialog dialog(this, _("Select an Export Directory"), directoryText->GetValue());
        if (dialog.ShowModal() == wxID_OK)
            chosen = dialog.GetPath();
    }
    if (chosen.empty())
        return;
    // ChangeValue sends no text event, so an earlier refusal has to be cleared by hand.
    directoryText->ChangeValue(chosen);
    ShowRefusal(nullptr, wxString());
}

void ExportClassesDialog::OnExportTypeChanged(wxCommandEvent&)
{
    EnableColourControls();
}

// Works like OnBrowseDirectory, with answerColour in place of the dialog when it is set; no value
// means cancelled.
void ExportClassesDialog::OnMaskColour(wxCommandEvent&)
{
    std::optional<wxColour> chosen;
    if (answerColour)
        chosen = answerColour(maskColour);
    else
    {
        // The application's colour data is used so that custom colours carry over from one colour
        // dialog to the next. They are copied back after OK only.
        wxColourData& shared = wxGetApp().GetColourData();
        shared.SetColour(maskColour);
        wxColourDialog dialog(this, &shared);
        if (dialog.ShowModal() == wxID_OK)
        {
            shared = dialog.GetColourData();
            chosen = shared.GetColour();
        }
    }
    if (chosen)
        SetMaskColour(*chosen);
}

// Marks the refused field and shows the reason below the fields. A null field with an empty text
// takes both away.
void ExportClassesDialog::ShowRefusal(wxTextCtrl* field, const wxString& refusal)
{
    if (!entryMessage)
        return;
    const bool light = TextIsLight();
    // Both fields are visited on each call, so the mark moves when the refusal passes from one
    // field to the other.
    for (wxTextCtrl* text : {directoryText, baseNameText})
    {
        if (text == field)
        {
            // The text colour is set along with the background, so the entry stays readable: white
            // on dark red, or black on pale red.
            text->SetBackgroundColour(light ? wxColour(0x5C, 0x1A, 0x1A) : wxColour(0xFF, 0xD6, 0xD6));
            text->SetForegroundColour(light ? *wxWHITE : *wxBLACK);
        }
        else
        {
            // The null colour hands the field back to its default colours.
            text->SetBackgroundColour(wxNullColour);
            text->SetForegroundColour(wxNullColour);
        }
        text->Refresh();
    }
    // The name field calls this on every text change, mostly with nothing to clear, so an
    // unchanged message skips the resizing and layout.
    if (entryMessage->GetLabel() == refusal)
        return;
    entryMessage->SetForegroundColour(light ? wxColour(0xFF, 0x8A, 0x80) : wxColour(0xB0, 0x00, 0x20));
    entryMessage->SetLabel(refusal);
    // Grown, never shrunk, so that the whole message shows.
    wxSize size = GetSize();
    // Takes the larger value in each direction: 400 x 300 with a best size of 450 x 280 becomes
    // 450 x 300.
    size.IncTo(GetBestSize());
    if (size != GetSize())
        SetSize(size);
    // Still needed when the size stays the same, since the message itself has changed.
    Layout();
}

// Runs on OK. Both checks come before the first assignment to settings, so a refusal leaves no
// half-updated settings behind.
bool ExportClassesDialog::TransferDataFromWindow()
{
    if (!wxDialog::TransferDataFromWindow())
        return false;
    // In other modes these fields are hidden, and a refusal there could be neither seen nor
    // corrected.
    if (mode == AllClasses)
    {
        // An empty answer means the name is accepted. The name is checked first, and one refusal
        // is shown at a time.
        const wxString nameRefusal = ClassMasks::MaskBaseNameRefusal(baseNameText->GetValue());
        if (!nameRefusal.empty())
        {
            ShowRefusal(baseNameText, nameRefusal);
            baseNameText->SetFocus();
            return false;
        }
        const wxString directoryRefusal = ClassMasks::MaskDirectoryRefusal(directoryText->GetValue());
        if (!directoryRefusal.empty())
        {
            ShowRefusal(directoryText, directoryRefusal);
            // The directory field is read-only, so the focus goes to the button that can correct
            // it.
            browseButton->SetFocus();
            return false;
        }
    }
    ShowRefusal(nullptr, wxString());

    settings.directory = directoryText->GetValue();
    settings.baseName = baseNameText->GetValue();
    const int type = fileTypeChoice->GetSelection();
    // The choice index is the list index; without a selection the first type is taken, as in
    // LoadValues.
    settings.fileType = imageTypes.types[type == wxNOT_FOUND ? 0 : static_cast<size_t>(type)];
    settings.maskColour = maskColour.GetAsString(wxC2S_HTML_SYNTAX);
    settings.useSingleColour = exportTypeRadio->GetSelection() == kSingleColourItem;

    if (wxConfigBase* config = wxConfigBase::Get(false))
    {
        // Needs a type with at least one extension, which each type in ImageTypes has; TIF is
        // stored as "tif".
        config->Write(kFileTypeKey, settings.fileType.extensions.front());
        config->Write(kUseSingleColourKey, settings.useSingleColour);
        config->Write(kMaskColourKey, settings.maskColour);
    }
    return true;
}
