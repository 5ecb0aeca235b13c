#include "Platform/WebDownload.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include <curl/curl.h>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/log.h>

namespace Platform
{
namespace
{
// The address as libcurl will fetch it, or an empty text when it is not an http or https
// address that parses.
std::string WebAddressOf(const wxString& text)
{
    const std::string input = text.Strip(wxString::both).utf8_string();
    if (input.empty())
        return std::string();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, input.c_str(), 0) != CURLUE_OK)
        return std::string();
    std::string result;
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme)
    {
        const wxString name = wxString::FromUTF8(scheme).Lower();
        char* full = nullptr;
        if ((name == "http" || name == "https") && curl_url_get(parsed.get(), CURLUPART_URL, &full, 0) == CURLUE_OK &&
            full)
            result = full;
        curl_free(full);
    }
    curl_free(scheme);
    return result;
}

// The media type of a Content-Type value: the text before any parameters, without the
// white space around it, spelled as sent.
std::string MediaTypeOf(const std::string& contentType)
{
    const std::string type = contentType.substr(0, contentType.find(';'));
    const auto first = type.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return type.substr(first, type.find_last_not_of(" \t") - first + 1);
}

wxString UserAgent()
{
    const wxString name = wxTheApp ? wxTheApp->GetAppName() : wxString();
    return name.empty() ? wxString("Tavro") : name;
}
}  // namespace

void InitWebDownloads()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            wxLogWarning("libcurl could not be initialised: downloads will fail");
    });
}

// What the GUI thread and the worker share for one transfer. The notices in the toolkit's
// queue hold it too, so it outlives its WebDownload when needed.
struct WebDownload::Transfer
{
    Transfer(std::string address, const Limits& transferLimits, std::string agent)
        : url(std::move(address)), limits(transferLimits), userAgent(std::move(agent)), multi(curl_multi_init())
    {
    }
    ~Transfer()
    {
        if (multi)
            curl_multi_cleanup(multi);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Runs the transfer and maps its end to a state; worker thread only.
    State Perform(Response& response, wxString& error);

    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    const std::string url;
    const Limits limits;
    const std::string userAgent;
    // Created on the GUI thread, so that Cancel can wake the worker's wait at any time.
    CURLM* const multi;
    std::atomic<bool> cancelled{false};
    // GUI thread only: who receives the notices; null once it is gone or has moved on.
    WebDownload* owner = nullptr;

    // Worker thread only.
    CURL* easy = nullptr;
    std::vector<unsigned char> body;
    bool tooLarge = false;
    bool outOfMemory = false;
};

size_t WebDownload::Transfer::OnBody(char* data, size_t size, size_t count, void* self)
{
    auto* transfer = static_cast<Transfer*>(self);
    const size_t bytes = size * count;
    // The body never exceeds the limit, so the subtraction does not wrap.
    if (bytes > transfer->limits.maxBytes - transfer->body.size())
    {
        transfer->tooLarge = true;
        return 0;
    }
    try
    {
        if (transfer->body.empty())
        {
            // One allocation for an announced length: growing a large buffer step by step
            // touches its memory several times.
            curl_off_t length = -1;
            if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length > 0 && static_cast<std::uint64_t>(length) <= transfer->limits.maxBytes)
                transfer->body.reserve(static_cast<size_t>(length));
        }
        transfer->body.insert(transfer->body.end(), data, data + bytes);
    }
    catch (const std::bad_alloc&)
    {
        transfer->outOfMemory = true;
        return 0;
    }
    return bytes;
}

int WebDownload::Transfer::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(self)->cancelled ? 1 : 0;
}

WebDownload::State WebDownload::Transfer::Perform(Response& response, wxString& error)
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    easy = handle.get();
    if (!easy)
    {
        error = _("the download could not be prepared");
        return State::Failed;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, limits.maxRedirects);
    // No signals: libcurl runs on a worker thread of a program that does not expect them.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    // Refuses an announced Content-Length above the limit before any body arrives; OnBody
    // stops bodies of unknown length.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);

    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
    {
        error = _("the download could not be prepared");
        return State::Failed;
    }
    // The multi interface's wait can be woken, so a cancellation ends the transfer at once
    // instead of at libcurl's next progress call (up to a second on a stalled transfer).
    CURLcode result = CURLE_OK;
    bool stopped = false;
    int running = 1;
    while (running)
    {
        const CURLMcode code = curl_multi_perform(multi, &running);
        if (code != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            std::snprintf(errorText, sizeof errorText, "%s", curl_multi_strerror(code));
            break;
        }
        if (!running)
            break;
        if (cancelled)
        {
            stopped = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            result = message->data.result;

    char* finalUrl = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl)
        response.url = finalUrl;
    char* contentType = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        response.contentType = contentType;
    response.mimeType = MediaTypeOf(response.contentType);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    long proxyStatus = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    curl_multi_remove_handle(multi, easy);
    easy = nullptr;

    if (stopped || (cancelled && result == CURLE_ABORTED_BY_CALLBACK))
        return State::Cancelled;
    if (tooLarge || result == CURLE_FILESIZE_EXCEEDED)
    {
        error = wxString::Format(_("larger than the limit of %zu bytes"), limits.maxBytes);
        return State::Failed;
    }
    if (outOfMemory)
    {
        error = _("not enough memory for the download");
        return State::Failed;
    }
    if (result != CURLE_OK)
    {
        if (proxyStatus == 407)
        {
            error = "HTTP 407";
            return State::Unauthorised;
        }
        error = wxString::FromUTF8(errorText[0] ? errorText : curl_easy_strerror(result));
        return State::Failed;
    }
    if (response.status == 401 || response.status == 407)
    {
        error = wxString::Format("HTTP %ld", response.status);
        return State::Unauthorised;
    }
    // A final redirect (one without a target) carries no content either.
    if (response.status < 200 || response.status >= 300)
    {
        error = wxString::Format("HTTP %ld", response.status);
        return State::Failed;
    }
    response.body = std::move(body);
    return State::Completed;
}

// A separate constructor: the default limits cannot be a default argument inside the class.
WebDownload::WebDownload(StateCallback callback) : WebDownload(std::move(callback), Limits()) {}

WebDownload::WebDownload(StateCallback callback, Limits limits)
    : onState(std::make_shared<const StateCallback>(std::move(callback))), limits(limits)
{
}

WebDownload::~WebDownload()
{
    Finish();
}

bool WebDownload::Start(const wxString& url)
{
    if (IsActive())
    {
        wxLogWarning(_("A download is already running; %s is not fetched."), url);
        return false;
    }
    InitWebDownloads();
    std::string address = WebAddressOf(url);
    if (address.empty())
    {
        wxLogWarning(_("Only http and https addresses can be downloaded, not \"%s\"."), url);
        return false;
    }
    Finish();
    auto next = std::make_shared<Transfer>(std::move(address), limits, UserAgent().utf8_string());
    if (!next->multi)
    {
        wxLogWarning(_("The download of %s could not be prepared."), url);
        return false;
    }
    next->owner = this;
    try
    {
        worker = std::thread(&WebDownload::Run, next);
    }
    catch (const std::system_error& e)
    {
        wxLogWarning(_("The download of %s could not be started: %s"), url, e.what());
        return false;
    }
    transfer = std::move(next);
    state = State::Active;
    return true;
}

void WebDownload::Cancel()
{
    if (!IsActive() || !transfer)
        return;
    transfer->cancelled = true;
    curl_multi_wakeup(transfer->multi);
}

void WebDownload::Finish()
{
    if (transfer)
    {
        transfer->owner = nullptr;
        transfer->cancelled = true;
        curl_multi_wakeup(transfer->multi);
    }
    if (worker.joinable())
        worker.join();
    transfer.reset();
}

void WebDownload::Run(std::shared_ptr<Transfer> transfer)
{
    try
    {
        Deliver(transfer, State::Active, std::make_shared<Response>(), wxString());
        auto response = std::make_shared<Response>();
        wxString error;
        State outcome = State::Failed;
        try
        {
            outcome = transfer->Perform(*response, error);
        }
        catch (const std::exception& e)
        {
            error = wxString::FromUTF8(e.what());
        }
        // The worker's buffer goes now, not with the last notice that holds the transfer.
        std::vector<unsigned char>().swap(transfer->body);
        Deliver(transfer, outcome, std::move(response), error);
    }
    catch (...)
    {
        // Nothing more can be reported: the queue itself refused the notice.
    }
}

void WebDownload::Deliver(const std::shared_ptr<Transfer>& transfer, State state, std::shared_ptr<Response> response,
                          const wxString& error)
{
    wxAppConsole* app = wxTheApp;
    if (!app)
        return;
    app->CallAfter([transfer, state, response, error]() {
        WebDownload* owner = transfer->owner;
        if (!owner)
            return;
        if (state != State::Active)
            owner->state = state;
        // Held here: the callback may destroy its owner, and with it the owner's copy.
        const std::shared_ptr<const StateCallback> callback = owner->onState;
        try
        {
            if (*callback)
                (*callback)(state, *response, error);
        }
        catch (const std::exception& e)
        {
            wxLogError("A download notice failed: %s", e.what());
        }
        catch (...)
        {
            wxLogError("A download notice failed");
        }
    });
}
}  // namespace Platform
