/*
 * Runs one notebook page that shows charts, tables and pictures in a web view, fed from files held
 * in memory. The document may be set before the view exists; StartView then loads it, and
 * OnPageLoaded draws the stored elements, since scripts sent earlier are dropped. Messages from
 * the page go the other way: OnScriptMessage filters and queues them, short timed turns hand them
 * to the handler, and EndMessageTurn decides when the page may send more. Retire takes the page
 * out of use at once but destroys it only when its counted scripts have reported back.
 */
#include "NotebookWebviewPage.h"

#include <algorithm>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "AppSettings.h"
#include "Images/PictureLevels.h"
#include "BitmapUtils.h"
#include "Corvane.h"
#include "ExportFile.h"
#include "FileDialogUtils.h"
#include "FileType.h"
#include "FileTypeList.h"
#include "OpenCv2WxUtils.h"
#include "OutsideText.h"
#include "Platform/PageWebView.h"
#include "ScriptUtils.h"
#include "WebAssets.h"
#include "voJsonBuilder.h"

namespace
{
// Null when no library file has this name; SetTheme then stays with the bare file name.
const WebAssets::File* FindLibraryFile(const char* name)
{
    for (const WebAssets::File& file : WebAssets::LibraryFiles())
        if (wxString(file.name) == name)
            return &file;
    return nullptr;
}

wxString FromView(std::string_view text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

// The most a turn of the window's events spends on a page's messages (it ends after the message
// that passes it), and how long refusals and drops are counted before they are told.
constexpr long kMessageTurnMs = 20;
constexpr int kMessageSummaryMs = 1000;

// One counter for the run: a picture's name is never used twice, whatever page or element.
unsigned long NextPictureVersion()
{
    // Plain and unsynchronised, so the callers must all be on one thread.
    static unsigned long version = 0;
    return ++version;
}
}  // namespace

NotebookWebviewPage::NotebookWebviewPage(wxWindow* parent, int pageId, bool useEmbeddedLibraries,
                                         const AppSettings& settings)
    : wxPanel(parent, pageId), useEmbeddedLibraries(useEmbeddedLibraries), settings(settings)
{
    SetSizer(new wxBoxSizer(wxVERTICAL));
    messageTurn.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { TakeMessageTurn(); });
    messageSummary.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { TellMessageSummary(); });
    busyTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        // The drawing may have ended, or the cursor may already be up, when the delay runs out.
        // busyShown records the one wxBeginBusyCursor that EndBusy has to undo.
        if (drawingWatches > 0 && !busyShown)
        {
            busyShown = true;
            wxBeginBusyCursor();
        }
    });
}

// Makes the view on first need and is harmless to call again. False means there is no view to use:
// the page is retired or the view could not be made.
bool NotebookWebviewPage::StartView()
{
    if (webView)
        return true;
    if (retired)
        return false;
    webView = Platform::NewPageWebView(this, WebProcessGroup());
    if (!webView)
    {
        wxLogFatalError(_("Failed to create chart view"));
        return false;
    }
    webView->EnableContextMenu(false);
    webView->EnableHistory(false);
    webView->Bind(wxEVT_WEBVIEW_LOADED, &NotebookWebviewPage::OnPageLoaded, this);
    webView->Bind(wxEVT_WEBVIEW_NAVIGATING, &NotebookWebviewPage::OnNavigating, this);
    webView->Bind(wxEVT_WEBVIEW_NEWWINDOW, &NotebookWebviewPage::OnNewWindow, this);
    // Bound here, with this page, because the event carries no object that names its view.
    webView->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &NotebookWebviewPage::OnScriptMessage, this);
    webView->Bind(wxEVT_WEBVIEW_SCRIPT_RESULT, &NotebookWebviewPage::OnScriptResult, this);
    // A failure is logged but not fatal: the page can still draw, only its messages do not arrive.
    hasMessageHandler = Platform::AddMessageHandler(webView);
    if (!hasMessageHandler)
        wxLogError("Could not add script message handler");
    // The page forwards its next messages once the window has taken the last ones.
    Platform::HoldMessageAnswers(webView);
    GetSizer()->Add(webView, wxSizerFlags(1).Expand());
    Layout();
    // LoadPageDocument came before the view and left the address to be loaded here, after the
    // handlers are bound, so the load event cannot be missed.
    if (documentPending)
    {
        documentPending = false;
        webView->LoadURL(GetPageUrl());
    }
    return true;
}

NotebookWebviewPage::~NotebookWebviewPage()
{
    // The busy cursor belongs to the whole application, so it would outlive the page if it were
    // not ended here.
    drawingWatches = 0;
    EndBusy();
    if (!pageName.empty())
        RemovePage();
    // RemovePage has released the pictures of a named page. This covers those served while the
    // page had no name, which ServeImage and ServeLevels allow.
    while (!servedImages.empty())
        ReleaseImage(servedImages.begin()->first);
}

wxString NotebookWebviewPage::MakePageHtml(bool useEmbeddedLibraries)
{
    return FromView(WebAssets::PageHtml(WebAssets::PageTemplate::Shared, useEmbeddedLibraries));
}

wxString NotebookWebviewPage::GetPageUrl() const
{
    return Platform::MemoryPageUrl(pageName);
}

void NotebookWebviewPage::LoadPageDocument(const wxString& html)
{
    // A page made again before the old one went finds its file still registered.
    if (wxFileSystem().FindFirst("memory:" + pageName, wxFILE) == "memory:" + pageName)
        wxMemoryFSHandler::RemoveFile(pageName);
    const wxScopedCharBuffer utf8 = html.utf8_str();
    wxMemoryFSHandler::AddFileWithMimeType(pageName, utf8.data(), utf8.length(), "text/html");
    // From here until OnPageLoaded sees the new address, scripts are dropped and not queued, so
    // none meant for the new document can run in the old one.
    pageLoaded = false;
    documentPending = !webView;
    if (webView)
        webView->LoadURL(GetPageUrl());
}

void NotebookWebviewPage::RemovePage()
{
    while (!servedImages.empty())
        ReleaseImage(servedImages.begin()->first);
    if (!pageName.empty() && wxFileSystem().FindFirst("memory:" + pageName, wxFILE) == "memory:" + pageName)
    {
        wxMemoryFSHandler::RemoveFile(pageName);
        wxLogVerbose("Removed %s", pageName);
    }
    else
        wxLogWarning("Could not remove %s", pageName);
    // Cleared even if the file was not found. With an empty name, OnNavigating blocks every
    // address, and OnPageLoaded and OnScriptMessage accept nothing as coming from this page.
    pageName.clear();
}

void NotebookWebviewPage::OnPageLoaded(wxWebViewEvent& event)
{
    event.Skip();
    // Every view also reports its first blank page.
    if (pageName.empty() || event.GetURL() != GetPageUrl())
        return;
    // Must be set before the calls below: RunScript drops what it is given while this is false.
    // The theme goes first, so the elements are added to a page already told its colours.
    pageLoaded = true;
    SetTheme(wxSystemSettings::GetAppearance().IsDark(), acceptsMessages);
    AddCharts();
    AddImages();
    AddTables();
    wxLogVerbose("Finished page loading");
}

void NotebookWebviewPage::OnNavigating(wxWebViewEvent& event)
{
    const wxString url = event.GetURL();
    // Only the page's own address may load. A link followed inside the page would otherwise
    // replace the document and its elements.
    if (!pageName.empty() && url == GetPageUrl())
        return;
    wxLogVerbose("Blocked navigation of page %s to \"%s\"", pageName, url);
    event.Veto();
}

void NotebookWebviewPage::OnNewWindow(wxWebViewEvent& event)
{
    // Nothing is opened: the pages have no business with other windows.
    wxLogVerbose("Blocked a new window of page %s for \"%s\"", pageName, event.GetURL());
}

void NotebookWebviewPage::AwaitTableDownload(bool awaiting)
{
    // Set before EndMessageTurn, which reads it to work out the room the window offers.
    awaitingDownload = awaiting;
    Platform::SetMessageBound(webView, awaiting ? MaxPageMessageBytes : MaxPageSmallMessageBytes);
    EndMessageTurn();
}

// Sorts a message by the cheapest test first: whether messages are wanted, where it came from,
// what the page itself dropped, its size, and only then its text. After the first test each way
// out goes through EndMessageTurn, because the page holds its next messages until it is answered;
// a return without it could leave the page waiting.
void NotebookWebviewPage::OnScriptMessage(wxWebViewEvent& event)
{
    if (!acceptsMessages)
    {
        Platform::AnswerMessages(webView);
        return;
    }
    if (pageName.empty() || webView->GetCurrentURL() != GetPageUrl())
    {
        const wxString from = OutsideText::Cut(webView->GetCurrentURL());
        // The address is cut before it is noted or logged, since its length is up to the page.
        // NoteRefusal says whether this refusal gets a line of its own now; TellMessageSummary
        // reports what has been counted.
        if (messages.NoteRefusal(PageMessageQueue::Refusal::FromElsewhere, from))
            wxLogVerbose("Ignored a message of page %s from \"%s\"", pageName, from);
        EndMessageTurn();
        return;
    }
    if (const std::size_t dropped = Platform::DroppedInPage(event))
    {
        messages.DroppedInPage(dropped);
        EndMessageTurn();
        return;
    }
    if (const std::size_t length = Platform::OversizedMessageLength(event))
    {
        if (Platform::MessageFoundNoRoom(event))
        {
            // Longer than the text the window still takes before its next turn: dropped as it
            // came, unconverted, and counted.
            messages.NoRoom();
            messages.DroppedInPage(Platform::RepeatsOf(event));
            EndMessageTurn();
            return;
        }
        // Only a lower limit of the length is known here, hence "or more" in the text.
        const wxString error = wxString::Format("the message is too large (%zu bytes or more, at most %zu)", length,
                                                Platform::MessageBound(webView));
        if (messages.NoteRefusal(PageMessageQueue::Refusal::TooLarge, error))
            wxLogWarning("Dropped a message of page %s: %s", pageName, error);
        messages.TakenAsOne(Platform::RepeatsOf(event));
        EndMessageTurn();
        return;
    }
    // Taken at the cost of a copy: parsed and handed on in the page's next turns. The same text
    // posted again and again before it crossed shares its fate.
    const std::string_view text = Platform::MessageText(event);
    // The view points at text held by the event, so it may be used in this call only; what has to
    // wait is copied into the queue.
    const PageMessageQueue::Offered offered = messages.Offer(text);
    if (offered == PageMessageQueue::Offered::Dropped)
        messages.DroppedInPage(Platform::RepeatsOf(event));
    else
        messages.TakenAsOne(Platform::RepeatsOf(event));
    switch (offered)
    {
    case PageMessageQueue::Offered::Queued:
        // While a turn is running no timer is needed: TakeMessageTurn starts the next one itself
        // if messages are left.
        if (!takingMessageTurn && !messageTurn.IsRunning())
            messageTurn.StartOnce(1);
        break;
    case PageMessageQueue::Offered::Refused:
        RefuseMessage(messages.LastRefusal(), messages.LastError(), text);
        break;
    case PageMessageQueue::Offered::Coalesced:
    case PageMessageQueue::Offered::Dropped:
        break;
    }
    EndMessageTurn();
}

void NotebookWebviewPage::TakeMessageTurn()
{
    // A handler's nested loop (a menu, a dialog) waits: the turn that runs it goes on after it.
    if (takingMessageTurn)
        return;
    takingMessageTurn = true;
    // The limit is tested between messages, never inside a handler. With handlers of 8 ms each,
    // messages start at 0, 8 and 16 ms, and at 24 ms the turn is over; the rest wait for the next
    // one.
    const wxLongLong end = wxGetLocalTimeMillis() + kMessageTurnMs;
    messages.TakeTurn(
        [this](const PageMessage& message) {
            // Tested for each message, because an earlier one in the same turn may have led to
            // Retire, which empties the handler.
            if (messageHandler)
                messageHandler(*this, message);
        },
        [this](PageMessageRefusal refusal, const wxString& error, std::string_view text) {
            RefuseMessage(refusal, error, text);
        },
        [&end] { return wxGetLocalTimeMillis() < end; });
    takingMessageTurn = false;
    // A new one-shot timer and not a loop, so that the window can handle input and painting
    // between two turns.
    if (!messages.Empty() && !messageTurn.IsRunning())
        messageTurn.StartOnce(1);
    EndMessageTurn();
}

// Logs a refusal according to its kind. Messages of another type are passed over in silence; text
// that is no message is logged as detail, and a malformed message as a warning.
void NotebookWebviewPage::RefuseMessage(PageMessageRefusal refusal, const wxString& error, std::string_view text)
{
    switch (refusal)
    {
    case PageMessageRefusal::None:
    case PageMessageRefusal::OtherType:
        return;
    case PageMessageRefusal::NotAMessage:
        // A huge text would flood the log pane: only its start is kept. The views have only the
        // one handler.
        if (messages.NoteRefusal(PageMessageQueue::Refusal::NotAMessage, error))
            wxLogVerbose("Script message received; value = %s, handler = %s",
                         OutsideText::CutUtf8(text.data(), text.size()), Platform::kMessageHandlerName);
        return;
    case PageMessageRefusal::Malformed:
        if (messages.NoteRefusal(PageMessageQueue::Refusal::Malformed, error))
            wxLogWarning("Dropped a message of page %s: %s", pageName, error);
        return;
    }
}

// Settles the state after messages were taken or refused, in a fixed order. A turn is started
// first if room has to be given back, then the view learns how much room is left, and the page is
// answered only if no turn is running or due. Answering earlier would let messages in faster than
// the handler takes them.
void NotebookWebviewPage::EndMessageTurn()
{
    // The text taken since the last turn is room given back at the next one, whether or not a
    // message waits for it.
    if (messages.RoomTaken() && !takingMessageTurn && !messageTurn.IsRunning())
        messageTurn.StartOnce(1);
    // A download awaited finds room beside what came before it in the turn.
    Platform::SetMessageRoom(webView, messages.Room(awaitingDownload ? MaxPageMessageBytes : 0));
    // A running timer is left alone: starting it again at each refusal would put the summary off
    // for as long as refusals keep coming.
    if (messages.HasSummary() && !messageSummary.IsRunning())
        messageSummary.StartOnce(kMessageSummaryMs);
    // Nothing waits for a turn: the page may forward its next messages.
    if (!takingMessageTurn && !messageTurn.IsRunning())
        Platform::AnswerMessages(webView);
}

void NotebookWebviewPage::TellMessageSummary()
{
    for (const PageMessageQueue::Line& line : messages.Summary(pageName))
    {
        // The text goes through "%s" because it may hold percent signs, which would be read as
        // formats.
        if (line.warning)
            wxLogWarning("%s", line.text);
        else
            wxLogVerbose("%s", line.text);
    }
}

// Registers a PNG under a fresh name and returns its address, or an empty string on failure. The
// element's former picture is released only after the new one is in place, so a failure leaves it
// served.
wxString NotebookWebviewPage::ServeImage(const wxString& elementId, const std::vector<unsigned char>& png)
{
    const wxString stem = pageName.empty() ? wxString("page") : wxFileName(pageName).GetName();
    const wxString name = wxString::Format("%s-%s-%lu.png", stem, elementId, NextPictureVersion());
    // The element's id is part of the name, so this checks that the name can be read back from its
    // address before anything is registered.
    if (Platform::MemoryPageHandler::FileNameOf(Platform::MemoryPageUrl(name)).empty())
    {
        wxLogWarning("Could not serve the picture of %s", elementId);
        return wxString();
    }
    wxMemoryFSHandler::AddFileWithMimeType(name, png.data(), png.size(), "image/png");
    ReleaseImage(elementId);
    // An entry holds either a file name, or a prefix with its levels. The other functions tell the
    // two apart by whether levels is null.
    servedImages[elementId] = {name, wxString(), nullptr};
    return Platform::MemoryPageUrl(name);
}

// The counterpart of ServeImage for a picture cut into tiles: the address returned is only a
// prefix, which the name of each tile completes. Null or empty levels are refused, and the former
// picture then stays.
wxString NotebookWebviewPage::ServeLevels(const wxString& elementId, const std::shared_ptr<const PictureLevels>& levels)
{
    const wxString stem = pageName.empty() ? wxString("page") : wxFileName(pageName).GetName();
    const wxString prefix = wxString::Format("%s-%s-%lu-", stem, elementId, NextPictureVersion());
    if (!levels || levels->Empty() || Platform::MemoryPageHandler::FileNameOf(Platform::MemoryPageUrl(prefix + "0")).empty())
    {
        wxLogWarning("Could not serve the picture of %s", elementId);
        return wxString();
    }
    ReleaseImage(elementId);
    // Served from the levels themselves: the window's thread does the same whatever the tiles.
    Platform::ServePictureLevels(prefix, levels);
    servedImages[elementId] = {wxString(), prefix, levels};
    return Platform::MemoryPageUrl(prefix);
}

// One file stands for the whole picture: for levels it is the first tile of level 0. Empty if the
// element has no picture.
wxString NotebookWebviewPage::ServedImageFile(const wxString& elementId) const
{
    const auto served = servedImages.find(elementId);
    if (served == servedImages.end())
        return wxString();
    return served->second.levels ? Platform::PictureTileName(served->second.prefix, 0, 0, 0) : served->second.file;
}

std::vector<wxString> NotebookWebviewPage::ServedImageFiles(const wxString& elementId) const
{
    const auto served = servedImages.find(elementId);
    if (served == servedImages.end())
        return {};
    if (!served->second.levels)
        return {served->second.file};
    std::vector<wxString> names;
    const std::vector<PictureLevels::Level>& levels = served->second.levels->levels;
    // Ordered by level, then row, then column. A level of 4 by 3 tiles followed by one of 2 by 2
    // gives 12 + 4 = 16 names.
    for (size_t k = 0; k < levels.size(); ++k)
        for (int row = 0; row < levels[k].Rows(); ++row)
            for (int column = 0; column < levels[k].Columns(); ++column)
                names.push_back(Platform::PictureTileName(served->second.prefix, k, column, row));
    return names;
}

void NotebookWebviewPage::ReleaseImage(const wxString& elementId)
{
    const auto served = servedImages.find(elementId);
    if (served == servedImages.end())
        return;
    if (served->second.levels)
        Platform::ReleasePictureLevels(served->second.prefix);
    else
        wxMemoryFSHandler::RemoveFile(served->second.file);
    // Nothing may use elementId after this: the loops that release all pictures pass a reference
    // to the key of the very entry erased here.
    servedImages.erase(served);
}

void NotebookWebviewPage::RunScript(const wxString& script) const
{
    if (retired || !pageLoaded)
        return;
    // Counted so that Retire can wait for the result; OnScriptResult takes it off again. Scripts
    // dropped above must not be counted, as no result would ever come for them.
    ++pendingScripts;
    Platform::RunScriptAsync(webView, script);
}

namespace
{
// What the scripts of WatchDrawing carry, to tell their results from the others'.
char drawingMarker;
}  // namespace

// Shows the busy cursor if the drawing just sent takes long. The trivial script runs behind the
// scripts already sent, so its result tells that the page has got through them.
void NotebookWebviewPage::WatchDrawing(long spentMs)
{
    if (retired || !pageLoaded || !webView)
        return;
    ++drawingWatches;
    Platform::RunScriptAsync(webView, "true", &drawingMarker);
    // The time already spent counts towards the delay. If it exceeds the delay the timer gets 1
    // ms, and a negative value cannot make the wait longer than kBusyDelayMs.
    if (!busyShown && !busyTimer.IsRunning())
        busyTimer.StartOnce(static_cast<int>(std::clamp<long>(kBusyDelayMs - spentMs, 1, kBusyDelayMs)));
}

// Can be called at any time: busyShown makes sure that each wxBeginBusyCursor is matched by one
// wxEndBusyCursor, as these calls nest.
void NotebookWebviewPage::EndBusy()
{
    busyTimer.Stop();
    if (busyShown)
    {
        busyShown = false;
        wxEndBusyCursor();
    }
}

void NotebookWebviewPage::OnScriptResult(wxWebViewEvent& event)
{
    event.Skip();
    // The address of drawingMarker is what counts, not its value.
    if (event.GetClientData() == &drawingMarker)
    {
        // Retire sets the count to zero while results may still be under way, so a late one must
        // not take it below zero.
        if (drawingWatches > 0 && --drawingWatches == 0)
            EndBusy();
        return;
    }
    // Results of scripts that someone waits for carry that waiter's data, and are not counted.
    if (event.GetClientData())
        return;
    if (pendingScripts > 0)
        --pendingScripts;
    // The last result a retired page waited for. Destroying is put off until this event is done,
    // because the view that sent it is a child of the page.
    if (retired && pendingScripts == 0)
        CallAfter([this] { Destroy(); });
}

// Takes the page out of use: hidden, silent and with its files gone. RunScript refuses from now
// on, so pendingScripts can only fall, and whoever sees it at zero, here or in OnScriptResult,
// destroys the page.
void NotebookWebviewPage::Retire()
{
    if (retired)
        return;
    retired = true;
    // What it was drawing is no longer shown.
    drawingWatches = 0;
    EndBusy();
    messageHandler = nullptr;
    acceptsMessages = false;
    if (!pageName.empty())
        RemovePage();
    Hide();
    if (pendingScripts == 0)
        CallAfter([this] { Destroy(); });
}

// Has the same gate as RunScript but leaves pendingScripts alone.
void NotebookWebviewPage::RunScriptUtf8(const std::string& script)
{
    if (retired || !pageLoaded)
        return;
    Platform::RunScriptUtf8(webView, script);
}

void NotebookWebviewPage::SetTheme(bool dark, bool notify)
{
    const char* name = dark ? "Midnight.css" : "Simple.css";
    wxString stylesheet = name;
    wxString integrity;
    // With embedded libraries the bare file name is enough. Otherwise the page gets the online
    // address with its integrity value, which lets the browser reject a file that has been
    // changed.
    if (!useEmbeddedLibraries)
        if (const WebAssets::File* file = FindLibraryFile(name))
        {
            stylesheet = file->onlineUrl;
            integrity = file->integrity;
        }
    RunScript(ScriptUtils::ScriptCall("setTheme").Text(stylesheet).Bool(notify).Text(integrity));

    const ThemeColours& colours = dark ? settings.darkTheme : settings.lightTheme;
    const std::pair<const char*, const wxString*> properties[] = {
        {"--background-colour", &colours.BackgroundColour},
        {"--section-header-colour", &colours.SectionHeaderColour},
        {"--table-background-colour", &colours.TableBackgroundColour},
        {"--table-hover-background-colour", &colours.TableHoverBackgroundColour},
        {"--table-tree-parent-background-colour", &colours.TableTreeBackgroundColour},
    };
    wxString script;
    for (const auto& [property, colour] : properties)
        script += ScriptUtils::ScriptCall("document.documentElement.style.setProperty").Text(property).Text(*colour);
    // The closing true gives the script a plain value in place of whatever the last call returns.
    RunScript(script + " true");
}

// Only stores the elements; they are drawn by OnPageLoaded, so they should be set before the
// document has loaded.
void NotebookWebviewPage::SetElements(PageElements elements)
{
    charts = std::move(elements.charts);
    tables = std::move(elements.tables);
    images = std::move(elements.images);
}

void NotebookWebviewPage::AddCharts()
{
    PageScripts::AddCharts(*this, charts, ElementContainer());
}

void NotebookWebviewPage::AddTables()
{
    PageScripts::AddTables(*this, tables, ElementContainer());
}

void NotebookWebviewPage::AddImages()
{
    PageScripts::AddImages(*this, images, ElementContainer(), settings.reverseMouseZoom);
}

void NotebookWebviewPage::UpdateCharts(const Corvane& engine)
{
    // A page that has not loaded draws its charts when it does.
    if (pageLoaded)
        PageScripts::UpdateCharts(*this, charts, engine);
}

void NotebookWebviewPage::MakeChart(const wxString& chartId, const nlohmann::json& config,
                                    const nlohmann::json& classStates)
{
    // A chart the page keeps goes through its own record, while any other id is sent straight to
    // the page and leaves nothing behind here.
    if (const auto chart = FindChart(chartId); chart != charts.end())
    {
        // Works for each chart type the variant can hold. The written return type matters: without
        // it the lambda would return a copy and not the chart held.
        ChartBase& base = std::visit([](ChartBase& held) -> ChartBase& { return held; }, *chart);
        RunScriptUtf8(
            PageScripts::ShowChartConfigScript(base, std::make_shared<const nlohmann::json>(config), classStates, false));
        return;
    }
    RunScriptUtf8(ScriptUtils::MakeChartScriptUtf8(chartId, config, classStates));
}

void NotebookWebviewPage::UpdateTables(const Corvane& engine)
{
    if (pageLoaded)
        PageScripts::UpdateTables(*this, tables, engine);
}

void NotebookWebviewPage::Clear()
{
    ClearPages({this});
}

// Clears several pages with one wait in place of one for each. Pages that are not loaded have
// their elements cleared but take no part in the wait. No pointer in the list may be null.
void NotebookWebviewPage::ClearPages(const std::vector<NotebookWebviewPage*>& pages)
{
    std::vector<wxWebView*> views;
    for (NotebookWebviewPage* page : pages)
    {
        PageScripts::ClearElements(*page, page->tables, page->images, page->charts);
        if (page->pageLoaded)
            views.push_back(page->webView);
    }
    Platform::RunScriptsAndWait(views, ScriptUtils::ScriptCall("chartManager.clear").Statement() + " true");
    // The empty charts follow each page's clear, which they would follow in the page anyway.
    for (NotebookWebviewPage* page : pages)
        page->UpdateCharts(Corvane());
}

PageElementStates NotebookWebviewPage::SaveElementStates() const
{
    // Copies, so later changes to the page do not reach the saved states. Tables are not part of
    // them.
    return PageElementStates{charts, images};
}

// Matches by id, so the order does not matter and a saved element the page no longer has is
// skipped. Nothing is redrawn here.
void NotebookWebviewPage::RestoreElementStates(const PageElementStates& states)
{
    for (const ChartVariant& saved : states.charts)
        if (const auto chart = FindChart(PageScripts::ChartId(saved)); chart != charts.end())
            *chart = saved;
    for (const ImageVariant& saved : states.images)
        if (const auto image = FindImage(PageScripts::ImageId(saved)); image != images.end())
            *image = saved;
}

// Returns charts.end() if there is none. The iterator is no longer valid once SetElements has
// replaced the list.
std::vector<ChartVariant>::iterator NotebookWebviewPage::FindChart(const wxString& id)
{
    return std::find_if(charts.begin(), charts.end(),
                        [&](const ChartVariant& chart) { return PageScripts::ChartId(chart) == id; });
}

std::vector<ImageVariant>::iterator NotebookWebviewPage::FindImage(const wxString& id)
{
    return std::find_if(images.begin(), images.end(),
                        [&](const ImageVariant& image) { return PageScripts::ImageId(image) == id; });
}

// Waits for the page to answer. If the page is not loaded, gives no answer or sends something
// other than a PNG, the result is an invalid bitmap, which callers must test with IsOk.
wxBitmap NotebookWebviewPage::GetChartAsImage(const wxString& chartId)
{
    const wxString mime = "image/png";
    std::optional<wxString> text;
    if (pageLoaded)
        text = Platform::RunScriptAndWait(webView, ScriptUtils::ScriptCall("getChartAsImage").Text(chartId).Text(mime));
    wxLogVerbose("Handling base64 decode");
    wxString data;
    // On a match, data receives only what follows the prefix, which is the base64 text to decode.
    if (text && text->StartsWith("data:" + mime + ";base64,", &data))
    {
        wxBitmap bitmap = BitmapUtils::BitmapFromPngData(data);
        if (bitmap.IsOk())
            return bitmap;
    }
    wxLogWarning(_("Get chart as image: not a valid image"));
    return wxBitmap();
}

void NotebookWebviewPage::SaveChartAs(const wxString& chartId)
{
    const FileDialogResult chosen =
        FileDialogUtils::PromptForFilename(this, FileTypeList::ImageTypes(), "ChartSaveType", _("Save Chart"),
                                           wxString(), "chart", wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR);
    if (chosen.path.empty())
        return;
    const wxColour background(wxSystemSettings::GetAppearance().IsDark() ? "#323232" : "#FFFFFF");
    const wxBitmap chart = GetChartAsImage(chartId);
    // Stays false for an invalid chart and for an extension with no branch below, so both end in
    // the warning and no file is written.
    bool written = false;
    if (chart.IsOk())
    {
        // The chart's picture may have transparent parts; they are filled with a ground that suits
        // the current theme.
        const wxBitmap bitmap = BitmapUtils::FlattenOnBackground(chart, background);
        const wxString ext = wxFileName(chosen.path).GetExt().Lower();
        if (FileTypeWebP.HasExtension(ext))
            written = OpenCv2WxUtils::WriteImage(chosen.path, OpenCv2WxUtils::WxBitmapToMat(bitmap));
        else if (ext == "tif" || ext == "tiff")
            written = ExportFile::WriteImage(chosen.path, bitmap.ConvertToImage(), wxBITMAP_TYPE_TIFF);
        else if (ext == "png")
            written = ExportFile::WriteImage(chosen.path, bitmap.ConvertToImage(), wxBITMAP_TYPE_PNG);
    }
    if (written)
        wxLogMessage(_("Chart exported to %s"), chosen.path);
    else
        wxLogWarning("%s%s", _("Could not export image to "), chosen.path);
}
