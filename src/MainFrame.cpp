#include "MainFrame.h"
#include "PanelDataExporter.h"

#include <algorithm>
#include <cmath>

#include <wx/button.h>
#include <wx/config.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/persist/toplevel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include "AppResources.h"
#include "LegendDataViewCtrl.h"
#include "LogPane.h"
#include "MainApp.h"
#include "Platform/Platform.h"

namespace
{
const wxString kSettingsGlyph = wxString::FromUTF8("\xE2\x9A\x99");  // U+2699, the gear
}

MainFrame::MainFrame(bool useEmbeddedLibraries)
    : wxFrame(nullptr, wxID_ANY, AppVersion.GetVersionString()),
      imageHistory(9, wxID_FILE1),
      projectHistory(9, wxID_FILE1 + 9),
      useEmbeddedLibraries(useEmbeddedLibraries)
{
    pageLoadTimer.SetOwner(this);
    downloadRetry.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ImportPendingDownload(); }, downloadRetry.GetId());
    modalDialogs.Register();
    Platform::InitWebDownloads();
    SetIcons(AppResources::GetAppIcons(wxSystemSettings::GetAppearance().IsDark()));

    // The page files first: the pages start loading as soon as they exist.
    LoadMemoryPageFiles();
    CreateLayout();
    JoinLogPane();
    CreateMenus();
    BindEvents();
    CreateStatusLine();
    InstallExportServices();
    // The title bar's close button, whatever holds the window when it is clicked.
    closeRequests = std::make_unique<Platform::CloseRequestWatch>(this, [this] { OnWindowManagerClose(); });
    closeRetry.SetOwner(this);
    Bind(
        wxEVT_TIMER,
        [this](wxTimerEvent&) {
            if (modalDialogs.Open() > 0 || Platform::InputHeldElsewhere(this))
                return;
            closeRetry.Stop();
            OnWindowManagerClose();
        },
        closeRetry.GetId());
    legendEditTimer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { LookAtLegendEdit(); }, legendEditTimer.GetId());

    SetName("voMainWin");
    // The window comes back as large as it was left, or maximised, and opens centred on its
    // screen, the first start too.
    SetMinSize(FromDIP(wxSize(600, 400)));
    if (!wxPersistentRegisterAndRestore(this, "voMainWin"))
        SetDefaultGeometry();
    else if (!IsMaximized())
        RestoreStoredSize();
    if (!IsMaximized())
    {
        CentreOnScreen(wxBOTH);
        Platform::KeepPlaceWhenShown(this);
    }

    wxLogMessage(_("Application ready"));
}

MainFrame::~MainFrame()
{
    // The transfer is aborted and its thread joined: no notice reaches a destroyed window.
    download.reset();
    PanelDataExporter::InstallServices({});
    RemoveMemoryPageFiles();
    if (wxConfigBase* config = wxConfigBase::Get(false))
    {
        config->SetPath("/ImageFileHistory");
        imageHistory.Save(*config);
        config->SetPath("/");
        config->SetPath("/ProjectFileHistory");
        projectHistory.Save(*config);
        config->SetPath("/");
        wxLogVerbose("Saved recent image files to config");
    }
    settingsButtonPlace.reset();
    downloadCancelPlace.reset();
    // With verbose output this deletes the chain and so restores the start-up target.
    if (wxLog* target = wxLog::SetActiveTarget(nullptr))
    {
        target->Flush();
        delete target;
    }
}

Panel& MainFrame::GetActivePanel()
{
    return activePanelIndex < panels.size() ? panels[activePanelIndex] : emptyPanel;
}

void MainFrame::OnWindowManagerClose()
{
    if (modalDialogs.Open() > 0)
        modalDialogs.Note(wxString::Format(_("%s closes when this dialog is closed"), wxTheApp->GetAppDisplayName()));
    // Work under way or an open import (its colour dialog among the modal ones): the window
    // closes once it has ended (OnClose).
    if (WorkRunner::IsRunning() || importRunning)
    {
        Close();
        return;
    }
    // A modal dialog, a menu or a popup holds the input: the close comes once it has gone, and
    // then asks about unsaved work as any close does.
    if (modalDialogs.Open() > 0 || Platform::InputHeldElsewhere(this))
    {
        if (!closeRetry.IsRunning())
            closeRetry.Start(100);
        return;
    }
    Close();
}

void MainFrame::ModalDialogWatch::Note(const wxString& note)
{
    for (wxDialog* dialog : dialogs)
        if (dialog && std::find(noted.begin(), noted.end(), dialog) == noted.end())
        {
            noted.push_back(dialog);
            Platform::AppendToShownTitle(dialog, note);
        }
}

void MainFrame::CreateLayout()
{
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(frameSizer);

    topPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    frameSizer->Add(topPanel, wxSizerFlags(3).Expand());
    auto* topSizer = new wxBoxSizer(wxHORIZONTAL);
    topPanel->SetSizer(topSizer);
    topPanel->SetBackgroundColour(
        Platform::SelectLightDark(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT), wxColour(32, 32, 32)));

    imagePanel = new MainImagePanel(topPanel);
    topSizer->Add(imagePanel, wxSizerFlags(3).Expand().Border());

    legend = CreateLegendDataViewCtrl(topPanel, legendModel.get(), false);
    // Never narrower than its fixed columns, so that the Use toggles stay in view in a small
    // window.
    const int columnsWidth =
        LegendColumnsWidth(topPanel) + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, legend) + FromDIP(4);
    legend->SetMinSize(wxSize(std::max(FromDIP(230), columnsWidth), -1));
    topSizer->Add(legend, wxSizerFlags(1).Expand().Border());

    notebook = InitMainNotebook();
    UpdateOptionalNotebookPages();
    StartPagesToShow();
    frameSizer->Add(notebook, wxSizerFlags(6).Expand());

    logCtrl = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_READONLY | wxBORDER_SIMPLE, wxDefaultValidator, "text");
    frameSizer->Add(logCtrl, wxSizerFlags(1).Expand());
}

void MainFrame::JoinLogPane()
{
    if (wxLog::GetVerbose())
    {
        // The pane in front, the start-up target (standard error or the log file) behind it.
        new wxLogChain(new LogPaneTarget(logCtrl));
        return;
    }
    wxLog::EnableLogging(true);
    delete wxLog::SetActiveTarget(new LogPaneTarget(logCtrl));
}

void MainFrame::CreateStatusLine()
{
    wxStatusBar* bar = CreateStatusBar(2, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
    SetStatusText(_("Panel analysis tool"), 0);
    settingsButton = new wxButton(bar, wxID_ANY, kSettingsGlyph, wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    settingsButton->SetToolTip(_("Configure the application settings"));
    settingsButton->Bind(wxEVT_BUTTON, &MainFrame::OnOptions, this);
    settingsButtonPlace = std::make_unique<Platform::StatusBarFieldControl>(bar, 1, settingsButton);
    downloadCancelButton = new wxButton(bar, wxID_ANY, _("Cancel"), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT,
                                        wxDefaultValidator, "download_cancel");
    Platform::MakeStatusBarButton(downloadCancelButton);
    downloadCancelButton->SetToolTip(_("Stop the download (Esc)"));
    downloadCancelButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CancelDownload(); });
    downloadCancelButton->Hide();
    downloadCancelPlace = std::make_unique<Platform::StatusBarFieldControl>(
        bar, 0, downloadCancelButton, Platform::StatusBarFieldControl::Where::End);
    UpdateStatusWidths();
}

void MainFrame::RestoreStoredSize()
{
    // The toolkit grows a restored size to the window's best size (the width of all its pages'
    // tabs and the legend's columns together): the size the window was left at is given back.
    wxPersistenceManager& persistence = wxPersistenceManager::Get();
    const wxPersistentObject* kept = persistence.Find(this);
    int width = 0;
    int height = 0;
    if (kept && persistence.RestoreValue(*kept, "w", &width) && persistence.RestoreValue(*kept, "h", &height) &&
        width > 0 && height > 0)
        SetSize(std::max(width, GetMinSize().x), std::max(height, GetMinSize().y));
}

void MainFrame::SetDefaultGeometry()
{
    const int index = wxDisplay::GetFromWindow(this);
    const wxRect display = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetGeometry();
    SetSize(static_cast<int>(std::lround(display.width * 0.6)), static_cast<int>(std::lround(display.height * 0.8)));
}
