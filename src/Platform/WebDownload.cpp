#include "Platform/WebDownload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

#include "BlockBuffer.h"
#include "OutsideText.h"
#include "UrlUtils.h"

namespace Platform
{
namespace
{
using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part of a parsed address as written; empty when the address has none.
std::string UrlPart(CURLU* parsed, CURLUPart part)
{
    char* text = nullptr;
    std::string result;
    if (curl_url_get(parsed, part, &text, 0) == CURLUE_OK && text)
        result = text;
    curl_free(text);
    return result;
}

// Whether the text names the web's schemes, whatever follows.
bool HasWebScheme(const wxString& text)
{
    const wxString scheme = text.BeforeFirst(':').Lower();
    return text.Find(':') != wxNOT_FOUND && (scheme == "http" || scheme == "https");
}

// The address as libcurl will fetch it, or an empty text when it is not an http or https
// address that parses. A user name and password in it are sent with the request.
std::string WebAddressOf(const wxString& text)
{
    const std::string input = text.Strip(wxString::both).utf8_string();
    if (input.empty())
        return std::string();
    CurlUrl parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, input.c_str(), 0) != CURLUE_OK)
        return std::string();
    const wxString scheme = wxString::FromUTF8(UrlPart(parsed.get(), CURLUPART_SCHEME)).Lower();
    if (scheme != "http" && scheme != "https")
        return std::string();
    return UrlPart(parsed.get(), CURLUPART_URL);
}

// The text without the white space around it.
std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Whether a Transfer-Encoding value names only the framing of the body ("chunked",
// "identity"). A compression there is decoded by libcurl whatever it is asked, and a small body
// can inflate to gigabytes before any limit could see it, so such replies are refused.
bool IsPlainTransferEncoding(const std::string& value)
{
    std::size_t at = 0;
    while (at <= value.size())
    {
        std::size_t end = value.find(',', at);
        if (end == std::string::npos)
            end = value.size();
        const wxString name = wxString::FromUTF8(Trimmed(value.substr(at, end - at))).Lower();
        if (!name.empty() && name != "chunked" && name != "identity")
            return false;
        at = end + 1;
    }
    return true;
}

// The media type of a Content-Type value: the text before any parameters, without the
// white space around it, spelled as sent.
std::string MediaTypeOf(const std::string& contentType)
{
    return Trimmed(contentType.substr(0, contentType.find(';')));
}

// What went wrong with a transfer that libcurl ended, in words for the user; libcurl's own go
// to the log. redirectScheme is the scheme of the address the server sent the request on to.
wxString FailureText(CURLcode code, const wxString& redirectScheme)
{
    switch (code)
    {
        case CURLE_UNSUPPORTED_PROTOCOL:
            if (!redirectScheme.empty())
                return wxString::Format(_("the server sent it on to a \"%s\" address; only http and https addresses "
                                          "are downloaded"),
                                        OutsideText::Cut(redirectScheme, 20));
            return _("the address is not an http or https address");
        case CURLE_URL_MALFORMAT:
            return _("the server sent it on to a malformed address");
        case CURLE_COULDNT_RESOLVE_PROXY:
            return _("the proxy's name could not be found");
        case CURLE_COULDNT_RESOLVE_HOST:
            return _("the server's name could not be found");
        case CURLE_COULDNT_CONNECT:
            return _("the server could not be reached");
        case CURLE_OPERATION_TIMEDOUT:
            return _("the server did not send it in time (timed out)");
        case CURLE_TOO_MANY_REDIRECTS:
            return _("the server sent it on too many times (a redirect loop)");
        case CURLE_GOT_NOTHING:
            return _("the server sent no reply");
        case CURLE_WEIRD_SERVER_REPLY:
            return _("the server's reply is no HTTP reply");
        case CURLE_PARTIAL_FILE:
            return _("the server ended the transfer before all of it had come");
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return _("the connection to the server broke off");
        // libcurl holds a reply's headers in buffers of bounded size and says "Out of memory" of
        // a header line that would go beyond them.
        case CURLE_OUT_OF_MEMORY:
            return _("the server's reply has a header too long to be read");
        case CURLE_BAD_CONTENT_ENCODING:
            return _("the server's reply is encoded in a way that cannot be read");
        case CURLE_SSL_CONNECT_ERROR:
            return _("no secure connection to the server could be made");
        case CURLE_PEER_FAILED_VERIFICATION:
            return _("the server's certificate is not trusted");
        default:
            return _("the transfer failed");
    }
}

wxString UserAgent()
{
    const wxString name = wxTheApp ? wxTheApp->GetAppName() : wxString();
    return name.empty() ? wxString("Tavro") : name;
}
}  // namespace

// The shortest time between two progress notices: often enough for a count that moves, seldom
// enough to cost the window nothing.
constexpr std::chrono::milliseconds kProgressInterval{100};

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
struct WebDownload::Transfer : std::enable_shared_from_this<WebDownload::Transfer>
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

    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t total, curl_off_t downloaded, curl_off_t, curl_off_t);
    // Keeps the latest count for the GUI thread and sends it there when it has changed, at most
    // once every kProgressInterval; worker thread only.
    void NoteProgress(curl_off_t downloaded, curl_off_t total);
    std::size_t Received() const { return body.size() + blocks.Size(); }

    const std::string url;
    const Limits limits;
    const std::string userAgent;
    // Created on the GUI thread, so that Cancel can wake the worker's wait at any time.
    CURLM* const multi;
    std::atomic<bool> cancelled{false};
    // The latest progress, written by the worker and read on the GUI thread, the count and the
    // total always together (read apart, a notice could pair a new count with the total of
    // before the reply's headers); and whether a notice of it is on its way there.
    void WriteProgress(const Progress& progress);
    Progress ReadProgress() const;
    mutable std::mutex progressLock;
    Progress latestProgress;
    std::atomic<bool> progressQueued{false};
    // GUI thread only: who receives the notices; null once it is gone or has moved on. And the
    // count it was last told, which it is not told again.
    WebDownload* owner = nullptr;
    Progress delivered{0, -2};

    // Worker thread only.
    CURL* easy = nullptr;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastProgress{};
    curl_off_t reportedReceived = -1;
    curl_off_t reportedTotal = -1;
    // A body of announced length goes straight into its final place; any other into blocks.
    std::vector<unsigned char> body;
    BlockBuffer blocks;
    bool tooLarge = false;
    bool tooSlow = false;
    bool outOfMemory = false;
    std::string refusedEncoding;
};

size_t WebDownload::Transfer::OnHeader(char* data, size_t size, size_t count, void* self)
{
    auto* transfer = static_cast<Transfer*>(self);
    const size_t bytes = size * count;
    const std::string line(data, bytes);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && wxString::FromUTF8(Trimmed(line.substr(0, colon))).IsSameAs("Transfer-Encoding", false))
    {
        const std::string value = Trimmed(line.substr(colon + 1));
        if (!IsPlainTransferEncoding(value))
        {
            transfer->refusedEncoding = value;
            return 0;
        }
    }
    return bytes;
}

size_t WebDownload::Transfer::OnBody(char* data, size_t size, size_t count, void* self)
{
    auto* transfer = static_cast<Transfer*>(self);
    const size_t bytes = size * count;
    // What was received never exceeds the limit, so the subtraction does not wrap.
    if (bytes > transfer->limits.maxBytes - transfer->Received())
    {
        transfer->tooLarge = true;
        return 0;
    }
    try
    {
        if (transfer->Received() == 0)
        {
            // An announced length is reserved once, and the body is read into its place.
            curl_off_t length = -1;
            if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length > 0 && static_cast<std::uint64_t>(length) <= transfer->limits.maxBytes)
                transfer->body.reserve(static_cast<size_t>(length));
        }
        if (transfer->Received() + bytes <= transfer->body.capacity() && transfer->blocks.Size() == 0)
            transfer->body.insert(transfer->body.end(), data, data + bytes);
        else if (!transfer->blocks.Append(data, bytes))
            throw std::bad_alloc();
    }
    catch (const std::bad_alloc&)
    {
        transfer->outOfMemory = true;
        return 0;
    }
    return bytes;
}

int WebDownload::Transfer::OnProgress(void* self, curl_off_t total, curl_off_t downloaded, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(self);
    if (transfer->cancelled)
        return 1;
    transfer->NoteProgress(downloaded, total);
    const Limits& limits = transfer->limits;
    if (limits.minAverageBytesPerSecond > 0)
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - transfer->started).count();
        if (seconds >= static_cast<double>(limits.minAverageAfterSeconds) && seconds > 0 &&
            static_cast<double>(downloaded) < static_cast<double>(limits.minAverageBytesPerSecond) * seconds)
        {
            transfer->tooSlow = true;
            return 1;
        }
    }
    return 0;
}

void WebDownload::Transfer::NoteProgress(curl_off_t downloaded, curl_off_t total)
{
    // libcurl gives 0 for a length that was not announced.
    const curl_off_t announced = total > 0 ? total : -1;
    if (downloaded == reportedReceived && announced == reportedTotal)
        return;
    WriteProgress({static_cast<std::uint64_t>(std::max<curl_off_t>(downloaded, 0)),
                   static_cast<std::int64_t>(announced)});
    const auto now = std::chrono::steady_clock::now();
    if (now - lastProgress < kProgressInterval)
        return;
    lastProgress = now;
    reportedReceived = downloaded;
    reportedTotal = announced;
    DeliverProgress(shared_from_this());
}

namespace
{
std::function<void(const WebDownload::Progress&)> progressWriteHook;
}  // namespace

void WebDownload::SetProgressWriteHook(std::function<void(const Progress& pending)> hook)
{
    progressWriteHook = std::move(hook);
}

void WebDownload::Transfer::WriteProgress(const Progress& progress)
{
    if (progressWriteHook)
        progressWriteHook(progress);
    const std::lock_guard<std::mutex> lock(progressLock);
    latestProgress = progress;
}

WebDownload::Progress WebDownload::Transfer::ReadProgress() const
{
    const std::lock_guard<std::mutex> lock(progressLock);
    return latestProgress;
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
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, limits.totalSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    // Refuses an announced Content-Length above the limit before any body arrives; OnBody
    // stops bodies of unknown length.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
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
    started = std::chrono::steady_clock::now();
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
    // The address given, or a redirect's, may name a user and password: they are not reported.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl)
        response.url = UrlUtils::WithoutCredentials(wxString::FromUTF8(finalUrl)).utf8_string();
    // Where a redirect that was not followed led (its scheme only).
    wxString redirectScheme;
    if (result == CURLE_UNSUPPORTED_PROTOCOL && !HasWebScheme(wxString::FromUTF8(response.url)))
        redirectScheme = wxString::FromUTF8(response.url).BeforeFirst(':');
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
    if (!refusedEncoding.empty())
    {
        error = wxString::Format(_("the server compressed the transfer (%s), which is not accepted"),
                                 wxString::FromUTF8(refusedEncoding).Left(100));
        return State::Failed;
    }
    if (tooLarge || result == CURLE_FILESIZE_EXCEEDED)
    {
        error = wxString::Format(_("larger than the limit of %zu bytes"), limits.maxBytes);
        return State::Failed;
    }
    if (tooSlow)
    {
        error = wxString::Format(_("slower than %ld bytes a second after %ld seconds"), limits.minAverageBytesPerSecond,
                                 limits.minAverageAfterSeconds);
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
        // libcurl's words name the library's own limits and options: they go to the log.
        wxLogVerbose("libcurl: %s", OutsideText::CutUtf8(errorText[0] ? std::string(errorText)
                                                                      : std::string(curl_easy_strerror(result))));
        error = FailureText(result, redirectScheme);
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
    if (blocks.Size() > 0)
    {
        try
        {
            blocks.MoveInto(body);
        }
        catch (const std::bad_alloc&)
        {
            error = _("not enough memory for the download");
            return State::Failed;
        }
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

void WebDownload::SetProgressCallback(ProgressCallback callback)
{
    onProgress = std::make_shared<const ProgressCallback>(std::move(callback));
}

WebDownload::~WebDownload()
{
    Finish();
}

wxString WebDownload::AddressRefusal(const wxString& url)
{
    const wxString text = url.Strip(wxString::both);
    // What is said of the address holds no password, nor more than a message carries.
    const wxString shown = OutsideText::Cut(UrlUtils::WithoutCredentials(text));
    if (!HasWebScheme(text))
        return wxString::Format(_("Only http and https addresses can be downloaded, not \"%s\"."), shown);
    InitWebDownloads();
    if (!WebAddressOf(text).empty())
        return wxString();
    wxString refusal = wxString::Format(_("The web address \"%s\" is malformed: it cannot be downloaded."), shown);
    // The usual cause: a user name or password that holds what ends it unencoded.
    if (text.Find('@') != wxNOT_FOUND)
        refusal += " " + _("In a user name or password, write \"@\" as %40, \":\" as %3A, \"/\" as %2F, \"?\" as "
                           "%3F and \"#\" as %23.");
    return refusal;
}

bool WebDownload::Start(const wxString& url)
{
    // What is logged of the address holds no password.
    const wxString shown = OutsideText::Cut(UrlUtils::WithoutCredentials(url));
    if (IsActive())
    {
        wxLogWarning(_("A download is already running; %s is not fetched."), shown);
        return false;
    }
    InitWebDownloads();
    if (const wxString refusal = AddressRefusal(url); !refusal.empty())
    {
        wxLogWarning("%s", refusal);
        return false;
    }
    std::string address = WebAddressOf(url);
    Finish();
    auto next = std::make_shared<Transfer>(std::move(address), limits, UserAgent().utf8_string());
    if (!next->multi)
    {
        wxLogWarning(_("The download of %s could not be prepared."), shown);
        return false;
    }
    next->owner = this;
    try
    {
        worker = std::thread(&WebDownload::Run, next);
    }
    catch (const std::system_error& e)
    {
        wxLogWarning(_("The download of %s could not be started: %s"), shown, e.what());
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
        // The worker's buffers go now, not with the last notice that holds the transfer.
        std::vector<unsigned char>().swap(transfer->body);
        transfer->blocks.Release();
        Deliver(transfer, outcome, std::move(response), error);
    }
    catch (...)
    {
        // Nothing more can be reported: the queue itself refused the notice.
    }
}

void WebDownload::DeliverProgress(const std::shared_ptr<Transfer>& transfer)
{
    // One notice on its way at a time: it reads the latest count when it arrives.
    if (transfer->progressQueued.exchange(true))
        return;
    wxAppConsole* app = wxTheApp;
    if (!app)
        return;
    app->CallAfter([transfer]() {
        transfer->progressQueued = false;
        WebDownload* owner = transfer->owner;
        if (!owner || transfer->cancelled || owner->state != State::Active)
            return;
        // Held here: the callback may destroy its owner, and with it the owner's copy.
        const std::shared_ptr<const ProgressCallback> callback = owner->onProgress;
        if (!callback || !*callback)
            return;
        const Progress progress = transfer->ReadProgress();
        // Nothing has come before the reply's headers, whose length is not known yet: a sized
        // reply's first notice would go without its total.
        if (progress.received == 0)
            return;
        if (progress.received == transfer->delivered.received && progress.total == transfer->delivered.total)
            return;
        transfer->delivered = progress;
        try
        {
            (*callback)(progress);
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
        State delivered = state;
        // Once cancelled, a transfer that finished meanwhile is cancelled all the same: its
        // owner has moved on (a replaced session must not receive an old picture).
        if (delivered != State::Active && transfer->cancelled)
        {
            delivered = State::Cancelled;
            response->body = std::vector<unsigned char>();
        }
        if (delivered != State::Active)
            owner->state = delivered;
        // Held here: the callback may destroy its owner, and with it the owner's copy.
        const std::shared_ptr<const StateCallback> callback = owner->onState;
        try
        {
            if (*callback)
                (*callback)(delivered, *response, delivered == state ? error : wxString());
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
