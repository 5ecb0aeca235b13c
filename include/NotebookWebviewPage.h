#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include <wx/bitmap.h>
#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include "JsonText.h"
#include "PageElements.h"
#include "PageMessage.h"
#include "PageMessageQueue.h"
#include "ScriptTarget.h"

struct AppSettings;
class Corvane;

// One page of the result notebook: a panel with one web view that shows a page document from
// the in-memory file system, and the charts, tables and images that the page shows. The page
// turns them into script calls and hands the messages of its document, checked, to the main
// window.
//
// The page is a security boundary: its document may only navigate to its own address, it opens
// no windows, and a message counts only while the page is the selected one and its document is
// at its own address.
//
// A web view costs a web process, started as soon as the view exists. The page makes its view
// only when it has something to show (StartView): when it is selected, or when there is a panel
// to show. Until its document has loaded the page sends no scripts: what it shows is built when
// the document reports that it has loaded.
class NotebookWebviewPage : public wxPanel, public ScriptTarget
{
public:
    using MessageHandler = std::function<void(NotebookWebviewPage& page, const PageMessage& message)>;

    NotebookWebviewPage(wxWindow* parent, int pageId, bool useEmbeddedLibraries, const AppSettings& settings);
    ~NotebookWebviewPage() override;

    // Registers the page document, loads it (once the page has its view) and creates the page's
    // elements.
    virtual void BuildPage() = 0;
    // Makes the page's web view, if it has none yet, and loads the page document into it; false
    // when no view could be made.
    bool StartView();
    bool HasView() const { return webView != nullptr; }
    // The pages of one group share a web process, and draw one after another: the pages that
    // take longest to draw have groups of their own, so that the others together take about as
    // long as the slowest page.
    virtual int WebProcessGroup() const { return 0; }
    // Removes the page document from the in-memory file system.
    virtual void RemovePage();
    virtual void AddCharts();
    virtual void AddTables();
    virtual void AddImages();

    void SetTheme(bool dark, bool notify);
    virtual void UpdateCharts(const Corvane& engine);
    void MakeChart(const wxString& chartId, const nlohmann::json& config, const nlohmann::json& classStates);
    // Shows the busy cursor while the page is still running what it has been sent, once the
    // update has taken longer than half a second, counted from spentMs before the call (what the
    // window spent on it): the page's scripts run in order, so a script sent now comes back once
    // everything before it has run.
    void WatchDrawing(long spentMs = 0);
    bool IsDrawingWatched() const { return drawingWatches > 0; }
    static constexpr int kBusyDelayMs = 500;
    virtual void UpdateTables(const Corvane& engine);
    // Empties the tables, images and charts and draws the charts again, empty; returns when the
    // page has destroyed its charts (or gave up waiting).
    void Clear();
    // The same for every page given, at once: returns when each has destroyed its charts, the
    // pages' web processes answering side by side rather than one after the other.
    static void ClearPages(const std::vector<NotebookWebviewPage*>& pages);
    // What the user set on the page's charts and images, and the same given back: each chart
    // and image takes the state saved under its id.
    PageElementStates SaveElementStates() const;
    void RestoreElementStates(const PageElementStates& states);
    std::vector<ChartVariant>::iterator FindChart(const wxString& id);
    std::vector<ImageVariant>::iterator FindImage(const wxString& id);
    // The chart's canvas as a bitmap; invalid when the page has no such chart or no image came.
    wxBitmap GetChartAsImage(const wxString& chartId);
    // Asks for a file and writes the chart there on the appearance's background.
    void SaveChartAs(const wxString& chartId);

    // Runs a script in the page without waiting for it; nothing before the page document has
    // loaded or once the page is retired.
    void RunScript(const wxString& script) const;
    void RunScriptAsync(const wxString& script) override { RunScript(script); }
    void RunScriptUtf8(const std::string& script) override;
    // Pictures go into the in-memory file system under a fresh name each ("panelPage-image0-7.png"),
    // so the page fetches the bytes and no cache shows an old picture.
    wxString ServeImage(const wxString& elementId, const std::vector<unsigned char>& png) override;
    // A picture in levels likewise, every file under the picture's own name
    // ("transitionPage-image3-8-" and "level-column-row.png").
    wxString ServeLevels(const wxString& elementId, const std::shared_ptr<const PictureLevels>& levels) override;
    void ReleaseImage(const wxString& elementId) override;
    // The in-memory file the element's picture is served from (of a picture in levels, the first
    // file of its whole size); empty when none is.
    wxString ServedImageFile(const wxString& elementId) const;
    // Every file of the element's picture, in the order of its levels, largest first.
    std::vector<wxString> ServedImageFiles(const wxString& elementId) const;

    // The page's document address, "memory:///" and the page file name.
    wxString GetPageUrl() const;
    // Whether the page's document has loaded (its own address, not the first blank page).
    bool IsPageLoaded() const { return pageLoaded; }

    // Messages are handed on only while the page is the selected one.
    void SetAcceptsMessages(bool accepts) { acceptsMessages = accepts; }
    bool AcceptsMessages() const { return acceptsMessages; }
    void SetMessageHandler(MessageHandler handler) { messageHandler = std::move(handler); }
    // The messages that wait to be handed on, with the counts of what was parsed and dropped.
    const PageMessageQueue& Messages() const { return messages; }
    // While the window awaits a table download from the page, its messages are taken as large as
    // a download may be; otherwise only as large as its other messages.
    void AwaitTableDownload(bool awaiting);

    // Takes a page that has left the notebook out of use: it drops its document, pictures and
    // message handler, hides, and destroys itself once the results of its running scripts are
    // back, so that they are still handed on.
    void Retire();
    bool HasPendingScripts() const { return pendingScripts > 0; }

    static wxString MakePageHtml(bool useEmbeddedLibraries);

    // Null until StartView.
    wxWebView* webView = nullptr;
    // The view carries the script message handler (added once, when the view is made).
    bool hasMessageHandler = false;
    bool useEmbeddedLibraries;
    std::vector<ChartVariant> charts;
    TableMap tables;
    std::vector<ImageVariant> images;
    wxString pageName;

protected:
    // Takes over the elements the page is made with.
    void SetElements(PageElements elements);
    // Adds the document under pageName, replacing a file of that name that is still registered,
    // and loads it when the page has its view.
    void LoadPageDocument(const wxString& html);
    // The container of the charts and tables in the document.
    virtual wxString ElementContainer() const { return ".main"; }

private:
    void OnPageLoaded(wxWebViewEvent& event);
    void OnNavigating(wxWebViewEvent& event);
    void OnNewWindow(wxWebViewEvent& event);
    void OnScriptMessage(wxWebViewEvent& event);
    void OnScriptResult(wxWebViewEvent& event);
    // Parses and hands on some of the messages that wait, in one turn of the window's events.
    void TakeMessageTurn();
    // Tells a refusal, or counts it when one of its kind was told since the last summary.
    void RefuseMessage(PageMessageRefusal refusal, const wxString& error, std::string_view text);
    // Has the turn that gives the room back come, tells the view the room left, and has the
    // counts of what was refused, dropped or coalesced told in a while.
    void EndMessageTurn();
    void TellMessageSummary();

    const AppSettings& settings;
    bool acceptsMessages = false;
    bool pageLoaded = false;
    // The document is registered and waits for the view to load it.
    bool documentPending = false;
    MessageHandler messageHandler;
    // The messages that wait for a turn, the timer of their next turn and that of the summary.
    PageMessageQueue messages;
    wxTimer messageTurn;
    wxTimer messageSummary;
    bool takingMessageTurn = false;
    bool awaitingDownload = false;
    // Scripts started by RunScript whose results have not come back yet.
    mutable int pendingScripts = 0;
    bool retired = false;
    // Scripts sent by WatchDrawing whose results have not come back, the cursor they made busy,
    // and the timer that makes it busy.
    int drawingWatches = 0;
    bool busyShown = false;
    wxTimer busyTimer;
    void EndBusy();
    // The picture that each image element shows now: one in-memory file, or a picture in levels
    // served under its prefix.
    struct ServedPicture
    {
        wxString file;
        wxString prefix;
        std::shared_ptr<const PictureLevels> levels;
    };
    std::map<wxString, ServedPicture> servedImages;
};
