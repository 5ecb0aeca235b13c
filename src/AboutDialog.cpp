#include "AboutDialog.h"

#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/mstream.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "AppResourceData.h"
#include "AppResources.h"
#include "BitmapUtils.h"
#include "MainApp.h"
#include "Platform/Platform.h"

namespace
{
const char* const kMakerName = "Tavro developers";
const char* const kMakerMail = "tavro@example.org";
const char* const kMakerWeb = "https://example.org/tavro";
const char* const kNoticesWeb = "https://example.org/tavro/notices";
constexpr int kImageHeight = 60;  // DIP

wxBitmap LogoBitmap()
{
    const AppResource* resource = FindAppResource("logo.png");
    if (!resource)
        return wxBitmap();
    wxMemoryInputStream stream(resource->data, resource->size);
    const wxImage image(stream, wxBITMAP_TYPE_PNG);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

wxBitmap IconBitmap()
{
    const wxIcon icon = AppResources::GetAppIcons(true).GetIcon(wxSize(256, 256));
    if (!icon.IsOk())
        return wxBitmap();
    wxBitmap bitmap;
    bitmap.CopyFromIcon(icon);
    return bitmap;
}
}  // namespace

AboutDialog::AboutDialog(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX, "dialog")
{
    SetBackgroundColour(Platform::SelectLightDark(*wxWHITE, wxColour("#202020")));
    CreateControls();
    Centre(wxBOTH);
}

wxString AboutDialog::VersionText(const wxVersionInfo& version)
{
    wxString text = wxString::Format("%d.%d", version.GetMajor(), version.GetMinor());
    if (version.GetMicro() != 0 || version.GetRevision() != 0)
        text += wxString::Format(".%d", version.GetMicro());
    if (version.GetRevision() != 0)
        text += wxString::Format(".%d", version.GetRevision());
    return text;
}

wxString AboutDialog::BuildDate()
{
    return __DATE__;
}

void AboutDialog::CreateControls()
{
    const int border = wxSizerFlags::GetDefaultBorder();
    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    auto* contentRow = new wxBoxSizer(wxHORIZONTAL);

    auto* imagePanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    imagePanel->SetBackgroundColour(wxColour("#404040"));
    auto* imageSizer = new wxBoxSizer(wxVERTICAL);
    auto addImage = [&](const wxBitmap& bitmap) {
        auto* image = new wxStaticBitmap(imagePanel, wxID_ANY, BitmapUtils::RescaleToHeight(bitmap, FromDIP(kImageHeight)),
                                         wxDefaultPosition, wxDefaultSize, 0, "staticBitmap");
        imageSizer->Add(image, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 3 * border);
    };
    imageSizer->AddSpacer(FromDIP(10));
    addImage(IconBitmap());
    imageSizer->AddStretchSpacer(1);
    addImage(LogoBitmap());
    imagePanel->SetSizer(imageSizer);
    contentRow->Add(imagePanel, 0, wxEXPAND | wxALL, border);

    auto* textSizer = new wxBoxSizer(wxVERTICAL);
    const wxString lines = wxString::Format(_("%s Version %s\n\nBuilt %s\n\n%s"), AppVersion.GetName(),
                                            VersionText(AppVersion), BuildDate(), kMakerName);
    textSizer->Add(new wxStaticText(this, wxID_ANY, lines, wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
                   wxALL, border);

    auto* contacts = new wxFlexGridSizer(2, FromDIP(2), FromDIP(2));
    auto addLink = [&](const wxString& label, const wxString& text, const wxString& url) {
        contacts->Add(new wxStaticText(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
                      wxALIGN_CENTER_VERTICAL);
        contacts->Add(new wxHyperlinkCtrl(this, wxID_ANY, text, url, wxDefaultPosition, wxDefaultSize,
                                          wxHL_DEFAULT_STYLE, "hyperlink"),
                      0, wxALIGN_CENTER_VERTICAL);
    };
    addLink(_("Email:"), kMakerMail, wxString::Format("mailto:%s", kMakerMail));
    addLink(_("Web:"), kMakerWeb, kMakerWeb);
    textSizer->Add(contacts, 0, wxALL, border);

    textSizer->Add(new wxStaticText(this, wxID_ANY, _("\nThird party notices and credits can be found at:"),
                                    wxDefaultPosition, wxDefaultSize, 0, "staticText"),
                   0, wxLEFT | wxRIGHT | wxTOP, border);
    textSizer->Add(new wxHyperlinkCtrl(this, wxID_ANY, kNoticesWeb, kNoticesWeb, wxDefaultPosition, wxDefaultSize,
                                       wxHL_DEFAULT_STYLE, "hyperlink"),
                   0, wxLEFT | wxRIGHT | wxBOTTOM, border);
    contentRow->Add(textSizer, 0, wxALL, border);
    topSizer->Add(contentRow, 0, wxALL, border);

    topSizer->Add(CreateButtonSizer(wxOK), 0, wxEXPAND | wxALL, 3 * border);
    SetSizerAndFit(topSizer);
}
