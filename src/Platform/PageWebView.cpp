#include "Platform/PageWebView.h"

#include <webkit2/webkit2.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/time.h>
#include <wx/utils.h>

namespace Platform
{
namespace
{
const wxString kScheme = "memory";
const wxString kPrefix = "memory:///";

bool IsPlainFileName(const wxString& name)
{
    if (name.empty() || name.StartsWith("."))
        return false;
    for (const wxUniChar c : name)
    {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain)
            return false;
    }
    return true;
}
}  // namespace

MemoryPageHandler::MemoryPageHandler() : wxWebViewFSHandler(kScheme) {}

wxString MemoryPageHandler::FileNameOf(const wxString& uri)
{
    wxString rest;
    if (!uri.StartsWith(kPrefix, &rest))
        return wxString();
    return IsPlainFileName(rest) ? rest : wxString();
}

wxFSFile* MemoryPageHandler::GetFile(const wxString& uri)
{
    const wxString name = FileNameOf(uri);
    if (name.empty())
    {
        wxLogVerbose("Refused page file request \"%s\"", uri);
        return nullptr;
    }
    return wxWebViewFSHandler::GetFile(kScheme + ":" + name);
}

wxString MemoryPageUrl(const wxString& fileName)
{
    return kPrefix + fileName;
}

bool RegisterMemoryScheme(wxWindow* owner)
{
    static wxWebView* schemeOwner = nullptr;
    if (schemeOwner)
        return true;
    schemeOwner = wxWebView::New(owner, wxID_ANY, wxWebViewDefaultURLStr, wxDefaultPosition, wxSize(1, 1),
                                 wxWebViewBackendDefault, wxBORDER_NONE, "memorySchemeOwner");
    if (!schemeOwner)
        return false;
    schemeOwner->Hide();
    schemeOwner->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new MemoryPageHandler));
    // The scheme stays registered on the shared context; the view lives as long as its parent,
    // which outlives every page load.
    return true;
}

bool AddMessageHandler(wxWebView* view)
{
    return view->AddScriptMessageHandler(kMessageHandlerName);
}

namespace
{
void OnUtf8ScriptFinished(GObject* source, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value)
        g_object_unref(value);
    if (error)
    {
        wxLogError("Async script execution failed: %s", wxString::FromUTF8(error->message));
        g_error_free(error);
    }
}
}  // namespace

void RunScriptUtf8(wxWebView* view, const std::string& script)
{
    auto* native = view ? static_cast<WebKitWebView*>(view->GetNativeBackend()) : nullptr;
    if (!native || !WEBKIT_IS_WEB_VIEW(native))
    {
        if (view)
            view->RunScriptAsync(wxString::FromUTF8(script.data(), script.size()));
        return;
    }
    webkit_web_view_evaluate_javascript(native, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, OnUtf8ScriptFinished, nullptr);
}

std::optional<wxString> RunScriptAndWait(wxWebView* view, const wxString& script, int timeoutMilliseconds)
{
    // The address of a local is unique among the waits that are running now, nested ones too.
    int token = 0;
    bool done = false;
    bool failed = false;
    wxString result;
    auto onResult = [&](wxWebViewEvent& event) {
        if (event.GetClientData() != &token)
        {
            event.Skip();
            return;
        }
        done = true;
        failed = event.IsError();
        result = event.GetString();
    };
    view->Bind(wxEVT_WEBVIEW_SCRIPT_RESULT, onResult);
    view->RunScriptAsync(script, &token);
    const wxLongLong end = wxGetLocalTimeMillis() + timeoutMilliseconds;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (!done && wxGetLocalTimeMillis() < end)
    {
        // User input waits until the result is in, so no command can start meanwhile.
        if (loop)
            loop->YieldFor(wxEVT_CATEGORY_ALL & ~wxEVT_CATEGORY_USER_INPUT);
        else if (wxTheApp)
            wxTheApp->Yield(true);
        if (!done)
            wxMilliSleep(2);
    }
    view->Unbind(wxEVT_WEBVIEW_SCRIPT_RESULT, onResult);
    if (!done)
    {
        wxLogWarning("A page script did not answer in time");
        return std::nullopt;
    }
    if (failed)
    {
        wxLogVerbose("A page script failed: %s", result);
        return std::nullopt;
    }
    return result;
}
}  // namespace Platform
