// The main window's side of the result pages: the in-memory page files, the notebook with its
// fixed pages, which page's messages count, and the full-screen layouts.

#include <wx/fs_mem.h>
#include <wx/log.h>
#include <wx/settings.h>

#include "ColumnStatsNotebookPage.h"
#include "JsonText.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "OutsideText.h"
#include "PageMessage.h"
#include "PanelStatsNotebookPage.h"
#include "Platform/PageWebView.h"
#include "ScriptUtils.h"
#include "WebAssets.h"

void MainFrame::LoadMemoryPageFiles()
{
    if (!Platform::RegisterMemoryScheme())
        wxLogError(_("The result pages cannot be shown: no web view could be made."));
    if (useEmbeddedLibraries)
        for (const WebAssets::File& file : WebAssets::LibraryFiles())
            wxMemoryFSHandler::AddFileWithMimeType(file.name, file.data, file.size, file.mimeType);
    for (const WebAssets::File& file : WebAssets::OwnFiles())
        wxMemoryFSHandler::AddFileWithMimeType(file.name, file.data, file.size, file.mimeType);
    wxLogVerbose("Added pages to memory");
}

void MainFrame::RemoveMemoryPageFiles()
{
    if (useEmbeddedLibraries)
        for (const WebAssets::File& file : WebAssets::LibraryFiles())
            wxMemoryFSHandler::RemoveFile(file.name);
    for (const WebAssets::File& file : WebAssets::OwnFiles())
        wxMemoryFSHandler::RemoveFile(file.name);
}

MainNotebook* MainFrame::InitMainNotebook()
{
    auto* book = new MainNotebook(this);
    const AppSettings& settings = wxGetApp().GetSettings();
    const std::vector<PageState> pages = settings.usedPages;
    auto title = [&](size_t index, const char* fallback) {
        return index < pages.size() ? pages[index].name : wxString(fallback);
    };

    auto* panelPage = new PanelStatsNotebookPage(book, firstPageId, useEmbeddedLibraries, settings);
    panelPage->pageName = "panelPage.html";
    book->AddPage(panelPage, title(0, "Panel"), false);
    auto* columnPage = new ColumnStatsNotebookPage(book, columnPageId, useEmbeddedLibraries, settings);
    columnPage->pageName = "columnPage.html";
    book->AddPage(columnPage, title(1, "Profile"), false);

    for (size_t i = 0; i < book->GetPageCount(); ++i)
        if (NotebookWebviewPage* page = book->GetWebviewPage(i))
        {
            page->SetMessageHandler([this](NotebookWebviewPage& from, const PageMessage& message) {
                HandlePageMessage(from, message);
            });
            page->BuildPage();
        }
    book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &MainFrame::OnNotebookPageChanged, this);
    const int selection = book->GetSelection();
    if (NotebookWebviewPage* selected = selection == wxNOT_FOUND ? nullptr : book->GetWebviewPage(selection))
        selected->SetAcceptsMessages(true);
    return book;
}

void MainFrame::OnNotebookPageChanged(wxBookCtrlEvent& event)
{
    event.Skip();
    if (event.GetEventObject() != notebook)
        return;
    const int oldIndex = event.GetOldSelection();
    const int newIndex = event.GetSelection();
    if (NotebookWebviewPage* old = oldIndex == wxNOT_FOUND ? nullptr : notebook->GetWebviewPage(oldIndex))
    {
        old->SetAcceptsMessages(false);
        if (wxLog::GetVerbose())
            old->RunScript(ScriptUtils::ScriptCall("disableConsoleLogRedirect"));
    }
    if (NotebookWebviewPage* page = newIndex == wxNOT_FOUND ? nullptr : notebook->GetWebviewPage(newIndex))
    {
        // A page shown for the first time has its view made now.
        page->StartView();
        // A page that waits to be rebuilt is rebuilt next, before the hidden ones.
        RebuildNext(page->GetId());
        // Until then it shows that it is coming.
        WatchVisitedPage(*page);
        page->SetAcceptsMessages(true);
        if (wxLog::GetVerbose())
            page->RunScript(ScriptUtils::ScriptCall("enableConsoleLogRedirect"));
    }
    wxLogVerbose("Page changed to %d", newIndex);
}

void MainFrame::HandlePageMessage(NotebookWebviewPage& page, const PageMessage& message)
{
    if (message.kind == PageMessageKind::Log)
    {
        wxLogVerbose("%s", message.logText);
        return;
    }
    // The index is that of the page that posted, whatever page is selected.
    ProcessMessageEvent(MakeDispatchPayload(message, notebook ? notebook->FindPage(&page) : wxNOT_FOUND));
}

void MainFrame::ProcessMessageEvent(const nlohmann::json& payload)
{
    const MessageEventType kind = ReadMessageEventType(payload);
    wxLogVerbose("Event handled: %s", MessageEventTypeName(kind));
    switch (kind)
    {
    case MessageEventType::ChartSettingsBtn:
        HandleChartSettingsBtnEvent(payload);
        break;
    case MessageEventType::TableSettingsBtn:
        HandleTableSettingsBtnEvent(payload);
        break;
    case MessageEventType::ImageSettingsBtn:
        HandleImageSettingsBtnEvent(payload);
        break;
    case MessageEventType::KeyDown:
        ForwardPageKey(payload);
        break;
    case MessageEventType::LeftClick:
        HandleLeftClickEvent(payload);
        break;
    case MessageEventType::ExitFullscreen:
        if (IsFullScreen())
            ToggleFullScreen(notebook->IsShown());
        break;
    case MessageEventType::ContextMenu:
        HandleContextMenuEvent(payload);
        break;
    case MessageEventType::ThemeApplied:
        // The page-load wait ends early once a page has applied its theme.
        themeApplied = true;
        break;
    case MessageEventType::TableDataDownload:
        HandleTableDataDownloadEvent(payload);
        break;
    case MessageEventType::Unknown:
        wxLogMessage("Unknown message event");
        break;
    }
}

void MainFrame::ForwardPageKey(const nlohmann::json& payload)
{
    const PageKeyPress press = ReadPageKeyPress(payload);
    wxKeyEvent event(wxEVT_KEY_DOWN);
    event.SetEventObject(this);
    event.m_keyCode = press.keyCode;
    event.SetControlDown(press.ctrl);
    event.SetShiftDown(press.shift);
    event.SetAltDown(press.alt);
    event.SetMetaDown(press.meta);
    // Directly, not queued: the key acts while the page's message is handled.
    OnKeyDown(event);
}

void MainFrame::OnScriptResult(wxWebViewEvent& event)
{
    // The page counts its own scripts' results too.
    event.Skip();
    const wxString result = event.GetString();
    switch (ClassifyScriptResult(result, event.IsError()))
    {
    case ScriptResultRecord::None:
        break;
    case ScriptResultRecord::Verbose:
        wxLogVerbose("Async script result received: %s", result);
        break;
    // A page's result or error is its own text: only its start is logged.
    case ScriptResultRecord::Message:
        wxLogMessage("Async script result received; value = %s", OutsideText::Cut(result));
        break;
    case ScriptResultRecord::Error:
        wxLogError("Async script execution failed: %s", OutsideText::Cut(result));
        break;
    }
}

void MainFrame::ToggleFullScreen(bool pagesOnly)
{
    const bool wasFull = IsFullScreen();
    if (pagesOnly)
        topPanel->Show(wasFull);
    else
    {
        legend->Show(wasFull);
        notebook->Show(wasFull);
    }
    logCtrl->Show(wasFull);
    ShowFullScreen(!wasFull, wxFULLSCREEN_ALL);
    Layout();
    if (topPanel->GetSizer())
        topPanel->Layout();
    const bool full = !wasFull;
    if (pagesOnly)
    {
        const int selection = notebook->GetSelection();
        if (full && selection != wxNOT_FOUND)
            if (NotebookWebviewPage* page = notebook->GetWebviewPage(selection); page && page->webView)
                page->webView->SetFocus();
        const wxString script = wxString("document.getElementById(") + ScriptUtils::QuotedText("fullscreen-button") +
                                ").style.display = " + ScriptUtils::QuotedText(full ? "block" : "none") + ";true;";
        for (size_t i = 0; i < notebook->GetPageCount(); ++i)
            if (NotebookWebviewPage* page = notebook->GetWebviewPage(i))
                page->RunScript(script);
    }
    // GTK leaves the window without a keyboard focus when the window that had it is hidden (a
    // page, the legend), and Escape would then reach nobody. Given once the menu or key that
    // asked for the change is done with, so that nothing takes it back.
    CallAfter([this] {
        const wxWindow* focus = FindFocus();
        if (focus && wxGetTopLevelParent(const_cast<wxWindow*>(focus)) == this && focus->IsShownOnScreen())
            return;
        const int selection = notebook->GetSelection();
        NotebookWebviewPage* page = selection == wxNOT_FOUND ? nullptr : notebook->GetWebviewPage(selection);
        if (notebook->IsShownOnScreen() && page && page->webView)
            page->webView->SetFocus();
        else if (imagePanel->IsShownOnScreen())
            imagePanel->SetFocus();
    });
    wxLogVerbose(_("Fullscreen mode %s"), full ? "set" : "unset");
}
