#pragma once

// How the result pages use WebKitGTK's web view, which differs from other web views in ways
// that break a plain use of the toolkit's interface:
// - the toolkit registers a view's scheme handler on WebKit's shared context, once, for the
//   first view that asks, and routes every later request through that view; the "memory"
//   scheme is therefore registered here, on the context itself, with no view behind it;
// - relative references in a "memory:page.html" document do not load (the address is not
//   hierarchical), so pages are loaded as "memory:///page.html" and mapped back here;
// - the toolkit's way of adding a script message handler runs a script synchronously in the
//   view's blank page, which waits until the view's web process has started (about a second
//   per view on a busy machine); the handler is added here without that wait;
// - removing and re-adding a script message handler duplicates every later message, so each
//   view gets the handler once and the host decides which page's messages count;
// - a synchronous script returns the result of whatever script finishes next, so a needed
//   result is awaited as the script-result event carrying the caller's own client data;
// - the toolkit's asynchronous runner hands each result to the view that ran the script, by a
//   plain pointer: a view destroyed before its results are back (its page removed, the window
//   closed) takes them into freed memory. Scripts are run here instead, and a result whose view
//   has gone is dropped.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <wx/string.h>
#include <wx/webview.h>
#include <wx/webviewfshandler.h>

struct PictureLevels;

namespace Platform
{
// Serves "memory:///Name" from the in-memory file "memory:Name". Names are plain file names:
// anything with a path, a protocol or an anchor in it is refused.
class MemoryPageHandler : public wxWebViewFSHandler
{
public:
    MemoryPageHandler();
    wxFSFile* GetFile(const wxString& uri) override;

    // The in-memory file name that an address names, or an empty text.
    static wxString FileNameOf(const wxString& uri);
};

// The address under which a page file is loaded.
wxString MemoryPageUrl(const wxString& fileName);

// Page pictures in levels, served by MemoryPageHandler straight from the levels they were made in:
// the tile at column c, row r of level k of the picture served under a prefix is the file
// "<prefix><k>-<c>-<r>.png". Serving and releasing a picture cost the same whatever its number of
// tiles, and no tile's bytes are copied: the picture is held until it is released and every
// tile handed out has been read.
void ServePictureLevels(const wxString& prefix, std::shared_ptr<const PictureLevels> levels);
void ReleasePictureLevels(const wxString& prefix);
// The file name of a tile of a picture served under prefix.
wxString PictureTileName(const wxString& prefix, std::size_t level, int column, int row);
// The bytes of the served tile that a file name names (the bytes kept by the picture), or null
// for any name that is not exactly that of a tile of a served picture. A tile not yet encoded
// is encoded on the calling thread.
std::shared_ptr<const std::vector<unsigned char>> ServedPictureTile(const wxString& fileName);
// A page's fetch of a tile: false, and done never called, for a name that is not exactly that of
// a tile of a served picture. Otherwise done gets the tile's bytes on the window's thread: at once
// where they are at hand, else once a worker of its own has encoded them, and null if the
// picture was released meanwhile or the tile could not be encoded.
bool FetchPictureTile(const wxString& fileName,
                      std::function<void(std::shared_ptr<const std::vector<unsigned char>>)> done);
// Ends the tile fetches' worker: the fetches still waiting are dropped and the one being encoded
// is waited for, so that no worker touches the application once it ends. A later fetch of a tile
// not yet encoded gets null at once. Call on the window's thread while the application exists.
void EndPictureTileFetches();

// Sets WebKit up for the result pages; call before the first web view is made (later calls do
// nothing). The pages draw in software: accelerated compositing gives every page's web process
// its own GL context and layer textures (through a software renderer where there is no GPU),
// several times the memory of what the pages show, for pages that neither animate nor scroll
// much. The pages are single documents that fetch every picture under a new name, so WebKit
// keeps no cache of earlier resources. Their web processes load the program's own module, which
// has them collect garbage in full collections only, so that charts a rebuild replaced do not
// pile up; none of this goes through the environment, which every program started from here
// would inherit. And it registers the "memory" scheme.
void PreparePageWebViews();

// How many page web processes have told that they started with full collections only, and how
// many that they could not be set so.
struct PageProcessCounts
{
    int fullCollections = 0;
    int generational = 0;
};
PageProcessCounts ReportedPageProcesses();

// The folder that holds the pages' module for the program at that path (its real path, links
// resolved): as installed, the program's folder's ../lib/tavro (the install's library folder);
// as built, the program's folder's web-extensions (the build folder's, and links to it beside the
// test and bench programs). Empty when neither holds the module.
std::string PageExtensionFolder(const std::string& programPath);

// Makes a result page's web view (preparing WebKit first). Every view starts a web process of
// its own (tens of megabytes before it shows anything) unless it is made related to a view that
// has one; the views of one process group are, to the first of the group that still lives, and
// share its process. The scripts of the views of one process run one after another.
wxWebView* NewPageWebView(wxWindow* parent, int processGroup);

// Serves "memory:///Name" from the in-memory file system on WebKit's shared context. Done by
// PreparePageWebViews; true once the scheme is registered.
bool RegisterMemoryScheme();

// The name under which the page scripts reach the host (window.Tavro).
inline constexpr const char* kMessageHandlerName = "Tavro";

// The host's handler lives in a script world of its own, not in the page's: WebKit receives every
// message a page posts on the window's thread, hundreds in one turn of its events, before any
// handler of the program could refuse them, so a storm is held back in the page's web process.
// The page's window.Tavro.postMessage(text) hands the text to a small script in that world, the
// only one that can post to the host, which forwards the messages in order, at most
// kPageTickMessages of them and kPageTickCharacters of text at a time (a longer message alone),
// the next ones only once the host has answered the last (AnswerMessages). What waits in the page
// is bounded (kPageWaiting...; a text equal to the one before it waits as a count beside it, and
// crosses so, as one message: RepeatsOf; an empty queue takes a text of any size); what finds no
// room is dropped, and the count of those is posted to the host at most once a second and once
// the queue has emptied (DroppedInPage).
inline constexpr const char* kMessageWorldName = "tavro-host";
inline constexpr std::size_t kPageTickMessages = 32;
inline constexpr std::size_t kPageTickCharacters = std::size_t(256) << 10;
inline constexpr std::size_t kPageWaitingMessages = std::size_t(1) << 20;
inline constexpr std::size_t kPageWaitingTexts = 8192;
inline constexpr std::size_t kPageWaitingCharacters = std::size_t(32) << 20;

// Adds the host's message handler to a view; call once per view. Until HoldMessageAnswers, each
// message is answered as soon as the view's event for it has been handled.
bool AddMessageHandler(wxWebView* view);

// The view's messages are answered only by AnswerMessages: its page then takes the next ones once
// the host has room for them. A view destroyed answers what it still held.
void HoldMessageAnswers(wxWebView* view);
void AnswerMessages(wxWebView* view);

// The count of messages that the page dropped because they found no room in its queue, when the
// event tells one (its text is then empty); 0 for any other message.
std::size_t DroppedInPage(const wxWebViewEvent& event);

// How many more times the page posted the message's text, one after another, than the once it
// crossed (0 for a text posted once).
std::size_t RepeatsOf(const wxWebViewEvent& event);

// For tests: what the view handed over between two answers at most, in messages and in characters
// of text (a message that crossed alone left out of the characters: one of any size may), and how
// many answers were given; set back by the call.
struct MessageCrossings
{
    std::size_t answers = 0;
    std::size_t mostMessages = 0;
    std::size_t mostCharacters = 0;
};
MessageCrossings TakeMessageCrossings(wxWebView* view);

// The text of a message of the page, in UTF-8, as the view hands it over in its event (the
// event's own string is left empty: a message is read once, as it came); valid while the event is
// handled.
std::string_view MessageText(const wxWebViewEvent& event);

// A message whose text is longer than the view's bound (MessageBound) is handed over without its
// text, before any of it is converted or copied: its MessageText is empty, and this gives the
// size it had at least, in bytes (its length in characters for a text, which has no fewer bytes;
// its bytes for another value). 0 for an event that carries its text.
std::size_t OversizedMessageLength(const wxWebViewEvent& event);

// The longest message text, in bytes, that a view with the host's handler takes: at most
// MaxPageMessageBytes, MaxPageSmallMessageBytes until it is set.
void SetMessageBound(wxWebView* view, std::size_t bytes);
std::size_t MessageBound(const wxWebView* view);

// The bytes the host has room for now (what it may still take before its next turn): a text
// within the bound but longer than this is handed over by its length alone too, without being
// converted, and MessageFoundNoRoom tells it from one too large. No limit until it is set.
void SetMessageRoom(wxWebView* view, std::size_t bytes);
std::size_t MessageRoom(const wxWebView* view);
bool MessageFoundNoRoom(const wxWebViewEvent& event);

// Runs a script asynchronously; its result comes back to the view as the toolkit's script-result
// event (the completion value as text, or the error's message with the event's error flag),
// carrying the client data, unless the view has been destroyed meanwhile. Nothing without a
// view.
void RunScriptAsync(wxWebView* view, const wxString& script, void* clientData = nullptr);

// Runs a script given as UTF-8 bytes asynchronously, handing the bytes to WebKit as they are: the
// toolkit's runner takes text (four bytes a character here) and wraps the script in a string
// literal that it escapes character by character, which costs a large script seconds. A script
// error is logged; no result is read.
void RunScriptUtf8(wxWebView* view, const std::string& script);

// Runs a script asynchronously and waits, processing the toolkit's non-input events, for its
// own result. Empty on a script error, when no result came within the time limit (the error is
// logged), or without a view.
std::optional<wxString> RunScriptAndWait(wxWebView* view, const wxString& script, int timeoutMilliseconds = 5000);
// The same script run in every view at once, waited for together: the waits of views in
// different web processes overlap instead of adding up. One result for each view, in order.
std::vector<std::optional<wxString>> RunScriptsAndWait(const std::vector<wxWebView*>& views, const wxString& script,
                                                       int timeoutMilliseconds = 5000);
}  // namespace Platform
