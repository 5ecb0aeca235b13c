#pragma once

// How the result pages use WebKitGTK's web view, which differs from other web views in ways
// that break a plain use of the toolkit's interface:
// - the "memory" scheme is registered once on WebKit's shared context, by the first view that
//   asks; later views are refused and every request goes through that first view's handler, so
//   one hidden view owns the scheme for the whole run;
// - relative references in a "memory:page.html" document do not load (the address is not
//   hierarchical), so pages are loaded as "memory:///page.html" and mapped back here;
// - removing and re-adding a script message handler duplicates every later message, so each
//   view gets the handler once and the host decides which page's messages count;
// - a synchronous script returns the result of whatever script finishes next, so a needed
//   result is awaited as the script-result event carrying the caller's own client data.

#include <optional>
#include <string>

#include <wx/string.h>
#include <wx/webview.h>
#include <wx/webviewfshandler.h>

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

// Makes the owner of the "memory" scheme, a hidden view that is a child of the given window.
// Call once, before any page view loads a page; the owner must outlive all page loads.
bool RegisterMemoryScheme(wxWindow* owner);

// The name under which the page scripts reach the host (window.Tavro).
inline constexpr const char* kMessageHandlerName = "Tavro";

// Adds the host's message handler to a view; call once per view.
bool AddMessageHandler(wxWebView* view);

// Runs a script given as UTF-8 bytes asynchronously, handing the bytes to WebKit as they are: the
// toolkit's runner takes text (four bytes a character here) and wraps the script in a string
// literal that it escapes character by character, which costs a large script seconds. A script
// error is logged; no result is read.
void RunScriptUtf8(wxWebView* view, const std::string& script);

// Runs a script asynchronously and waits, processing the toolkit's non-input events, for its
// own result. Empty on a script error or when no result came within the time limit; the
// error is logged.
std::optional<wxString> RunScriptAndWait(wxWebView* view, const wxString& script, int timeoutMilliseconds = 5000);
}  // namespace Platform
