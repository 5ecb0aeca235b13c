#include "Platform/PageWebView.h"
#include "Platform/PageWebExtensionMessage.h"

#include "Images/PictureLevels.h"

#include "OutsideText.h"
#include "PageMessage.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <webkit2/webkit2.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filesys.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/time.h>
#include <wx/utils.h>
#include <wx/weakref.h>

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

namespace
{
// The pictures served in tiles, by prefix. Requests come on the window's thread, but the lock
// keeps a lookup whole wherever it is made.
std::mutex servedPicturesMutex;
std::map<wxString, std::shared_ptr<const PictureLevels>> servedPictures;

// A decimal number as a tile name writes it: digits only, no leading zero, at most nine digits.
bool ParseTileIndex(const wxString& text, long& value)
{
    if (text.empty() || text.length() > 9 || (text.length() > 1 && text[0] == '0'))
        return false;
    value = 0;
    for (const wxUniChar c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<long>(c.GetValue() - '0');
    }
    return true;
}

// Reads a served tile in place, holding its bytes until the stream is gone.
class TileStream : public wxMemoryInputStream
{
public:
    explicit TileStream(std::shared_ptr<const std::vector<unsigned char>> bytes)
        : wxMemoryInputStream(bytes->data(), bytes->size()), bytes(std::move(bytes))
    {
    }

private:
    std::shared_ptr<const std::vector<unsigned char>> bytes;
};
}  // namespace

void ServePictureLevels(const wxString& prefix, std::shared_ptr<const PictureLevels> levels)
{
    if (prefix.empty() || !levels)
        return;
    const std::lock_guard<std::mutex> lock(servedPicturesMutex);
    servedPictures[prefix] = std::move(levels);
}

void ReleasePictureLevels(const wxString& prefix)
{
    std::shared_ptr<const PictureLevels> released;
    {
        const std::lock_guard<std::mutex> lock(servedPicturesMutex);
        const auto served = servedPictures.find(prefix);
        if (served == servedPictures.end())
            return;
        released = std::move(served->second);
        servedPictures.erase(served);
    }
}

wxString PictureTileName(const wxString& prefix, std::size_t level, int column, int row)
{
    return prefix + wxString::Format("%zu-%d-%d.png", level, column, row);
}

namespace
{
// A tile of a served picture, found by its name.
struct ServedTile
{
    wxString prefix;
    std::shared_ptr<const PictureLevels> levels;
    size_t level = 0;
    size_t file = 0;
};

bool FindServedTile(const wxString& fileName, ServedTile& found)
{
    // "<prefix><level>-<column>-<row>.png", read from the end: the prefix is whatever precedes.
    wxString rest;
    if (!fileName.EndsWith(".png", &rest))
        return false;
    long index[3] = {0, 0, 0};
    for (int i = 2; i >= 0; --i)
    {
        const size_t dash = rest.rfind('-');
        if (dash == wxString::npos || !ParseTileIndex(rest.substr(dash + 1), index[i]))
            return false;
        rest.erase(dash + 1);
        if (i > 0)
            rest.erase(dash);
    }
    std::shared_ptr<const PictureLevels> levels;
    {
        const std::lock_guard<std::mutex> lock(servedPicturesMutex);
        const auto served = servedPictures.find(rest);
        if (served == servedPictures.end())
            return false;
        levels = served->second;
    }
    const auto k = static_cast<size_t>(index[0]);
    if (k >= levels->levels.size())
        return false;
    const PictureLevels::Level& level = levels->levels[k];
    if (index[1] >= level.Columns() || index[2] >= level.Rows())
        return false;
    found = {rest, std::move(levels), k, static_cast<size_t>(index[2] * level.Columns() + index[1])};
    return true;
}

bool StillServed(const ServedTile& tile)
{
    const std::lock_guard<std::mutex> lock(servedPicturesMutex);
    const auto served = servedPictures.find(tile.prefix);
    return served != servedPictures.end() && served->second == tile.levels;
}

// The tile's bytes, encoding them where they are not yet; null where there are none.
std::shared_ptr<const std::vector<unsigned char>> TileBytes(const ServedTile& tile)
{
    const std::vector<unsigned char>* bytes = tile.levels->levels[tile.level].File(tile.file);
    if (!bytes)
        return nullptr;
    // Shares the picture's ownership: the tile lives as long as the picture or its reader.
    return std::shared_ptr<const std::vector<unsigned char>>(tile.levels, bytes);
}

// Encodes the tiles that pages fetch before they are at hand, off the window's thread. Its own
// two threads, not the session's runner: a page's fetch is not the user's work and locks nothing.
class TileEncoder
{
public:
    static TileEncoder& Get()
    {
        static TileEncoder encoder;
        return encoder;
    }

    // False once the encoder has ended: the job is dropped.
    bool Post(std::function<void()> job)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (ending)
            return false;
        jobs.push_back(std::move(job));
        while (threads.size() < 2)
            threads.emplace_back([this] { Serve(); });
        wake.notify_one();
        return true;
    }

    void End()
    {
        std::deque<std::function<void()>> dropped;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ending = true;
            dropped.swap(jobs);
        }
        wake.notify_all();
        for (std::thread& thread : threads)
            if (thread.joinable())
                thread.join();
    }

    ~TileEncoder() { End(); }

private:
    void Serve()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (true)
        {
            wake.wait(lock, [this] { return ending || !jobs.empty(); });
            if (ending)
                return;
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    bool ending = false;
};
}  // namespace

std::shared_ptr<const std::vector<unsigned char>> ServedPictureTile(const wxString& fileName)
{
    ServedTile found;
    if (!FindServedTile(fileName, found))
        return nullptr;
    try
    {
        return TileBytes(found);
    }
    catch (const std::exception& e)
    {
        wxLogWarning("Could not encode the picture tile %s: %s", fileName, e.what());
        return nullptr;
    }
}

bool FetchPictureTile(const wxString& fileName,
                      std::function<void(std::shared_ptr<const std::vector<unsigned char>>)> done)
{
    ServedTile found;
    if (!FindServedTile(fileName, found))
        return false;
    if (found.levels->levels[found.level].HasFile(found.file))
    {
        done(TileBytes(found));
        return true;
    }
    using Done = std::function<void(std::shared_ptr<const std::vector<unsigned char>>)>;
    auto waiting = std::make_shared<Done>(std::move(done));
    const bool posted = TileEncoder::Get().Post([found, waiting]() mutable {
        std::shared_ptr<const std::vector<unsigned char>> tile;
        // A picture released while its fetch waited is not encoded.
        if (StillServed(found))
        {
            try
            {
                tile = TileBytes(found);
            }
            catch (const std::exception&)
            {
                tile = nullptr;
            }
        }
        wxAppConsole* app = wxTheApp;
        if (!app)
        {
            // The program is ending: what done holds is left to the end of the process.
            new std::shared_ptr<Done>(std::move(waiting));
            return;
        }
        app->CallAfter([found = std::move(found), waiting = std::move(waiting), tile = std::move(tile)]() {
            (*waiting)(StillServed(found) ? tile : nullptr);
        });
    });
    // Once the fetches have ended, a tile still to be encoded is not found.
    if (!posted)
        (*waiting)(nullptr);
    return true;
}

void EndPictureTileFetches()
{
    TileEncoder::Get().End();
}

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
    if (auto tile = ServedPictureTile(name))
        return new wxFSFile(new TileStream(std::move(tile)), kScheme + ":" + name, "image/png", wxString(),
                            wxDateTime());
    return wxWebViewFSHandler::GetFile(kScheme + ":" + name);
}

wxString MemoryPageUrl(const wxString& fileName)
{
    return kPrefix + fileName;
}

namespace
{
// A page's request for a tile, held until its tile is at hand; the view it came from is watched,
// so that a request whose view has closed meanwhile is finished with an error.
struct PendingTileRequest
{
    explicit PendingTileRequest(WebKitURISchemeRequest* held)
        : request(static_cast<WebKitURISchemeRequest*>(g_object_ref(held)))
    {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(held);
        fromView = view != nullptr;
        g_weak_ref_init(&view_, view);
    }
    ~PendingTileRequest()
    {
        g_weak_ref_clear(&view_);
        g_object_unref(request);
    }
    PendingTileRequest(const PendingTileRequest&) = delete;
    PendingTileRequest& operator=(const PendingTileRequest&) = delete;

    bool ViewOpen()
    {
        if (!fromView)
            return true;
        gpointer view = g_weak_ref_get(&view_);
        if (!view)
            return false;
        g_object_unref(view);
        return true;
    }

    WebKitURISchemeRequest* request;
    bool fromView = false;
    GWeakRef view_;
};

void FinishNotFound(WebKitURISchemeRequest* request, const wxString& uri)
{
    GError* error = g_error_new(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, "No page file for %s",
                                uri.utf8_str().data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// A picture's tile goes to WebKit as it is, held by its picture until WebKit lets it go.
void FinishTileRequest(PendingTileRequest& pending, const wxString& uri,
                       std::shared_ptr<const std::vector<unsigned char>> tile)
{
    if (!tile || !pending.ViewOpen())
    {
        FinishNotFound(pending.request, uri);
        return;
    }
    const auto size = static_cast<gint64>(tile->size());
    auto* holder = new std::shared_ptr<const std::vector<unsigned char>>(std::move(tile));
    GBytes* data = g_bytes_new_with_free_func(
        (*holder)->data(), (*holder)->size(),
        [](gpointer held) { delete static_cast<std::shared_ptr<const std::vector<unsigned char>>*>(held); }, holder);
    GInputStream* input = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    webkit_uri_scheme_request_finish(pending.request, input, size, "image/png");
    g_object_unref(input);
}

// Hands one in-memory file to WebKit. The bytes are copied: the file may be removed while
// WebKit still reads them.
void OnMemorySchemeRequest(WebKitURISchemeRequest* request, gpointer)
{
    const wxString uri = wxString::FromUTF8(webkit_uri_scheme_request_get_uri(request));
    auto pending = std::make_shared<PendingTileRequest>(request);
    if (FetchPictureTile(MemoryPageHandler::FileNameOf(uri),
                         [pending, uri](std::shared_ptr<const std::vector<unsigned char>> tile) {
                             FinishTileRequest(*pending, uri, std::move(tile));
                         }))
        return;
    pending.reset();
    static MemoryPageHandler handler;
    std::unique_ptr<wxFSFile> file(handler.GetFile(uri));
    wxInputStream* stream = file ? file->GetStream() : nullptr;
    if (!stream)
    {
        FinishNotFound(request, uri);
        return;
    }
    // Copied once, into a block of the file's size that GLib then owns: a page picture is tens
    // of megabytes, and the request is served on the window's thread, where a buffer grown as it
    // was read and copied again for GLib stopped the window for a third of a second.
    GBytes* data = nullptr;
    const wxFileOffset length = stream->GetLength();
    if (length >= 0)
    {
        const auto size = static_cast<gsize>(length);
        auto* bytes = static_cast<char*>(g_try_malloc(size > 0 ? size : 1));
        gsize got = 0;
        while (bytes && got < size && stream->CanRead())
        {
            stream->Read(bytes + got, size - got);
            if (stream->LastRead() == 0)
                break;
            got += stream->LastRead();
        }
        if (bytes && got == size)
            data = g_bytes_new_take(bytes, size);
        else
            g_free(bytes);
    }
    if (!data)
    {
        stream->SeekI(0);
        std::string bytes;
        char buffer[65536];
        while (stream->CanRead())
        {
            stream->Read(buffer, sizeof buffer);
            const size_t read = stream->LastRead();
            if (read == 0)
                break;
            bytes.append(buffer, read);
        }
        data = g_bytes_new(bytes.data(), bytes.size());
    }
    const auto size = static_cast<gint64>(g_bytes_get_size(data));
    GInputStream* input = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    const wxString mime = file->GetMimeType();
    webkit_uri_scheme_request_finish(request, input, size, mime.empty() ? nullptr : mime.utf8_str().data());
    g_object_unref(input);
}

// The length of a page's string in characters (UTF-16 code units), read without converting it;
// 0 for any other value.
std::size_t StringLength(JSCValue* value)
{
    if (!value || !jsc_value_is_string(value))
        return 0;
    JSCValue* length = jsc_value_object_get_property(value, "length");
    const double units = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0.0;
    if (length)
        g_object_unref(length);
    return units > 0 ? static_cast<std::size_t>(units) : 0;
}

// A message's UTF-8 text, carried by its event while it is handled, or the count of messages
// that the page dropped.
struct MessageTextData : wxClientData
{
    std::string_view text;
    std::size_t repeats = 0;
    std::size_t droppedInPage = 0;
};

// What a view's handler holds: the answers its page waits for, and what crossed since the last.
struct MessageAnswers
{
    bool held = false;
    std::vector<WebKitScriptMessageReply*> replies;
    JSCValue* answer = nullptr;
    std::size_t messages = 0;
    std::size_t characters = 0;
    MessageCrossings crossings;
};

// The key under which a view's content manager keeps its MessageAnswers.
constexpr const char* kMessageAnswersKey = "tavro-message-answers";

MessageAnswers* AnswersOf(WebKitUserContentManager* manager)
{
    return manager ? static_cast<MessageAnswers*>(g_object_get_data(G_OBJECT(manager), kMessageAnswersKey)) : nullptr;
}

MessageAnswers* AnswersOf(wxWebView* view)
{
    WebKitWebView* native = view ? static_cast<WebKitWebView*>(view->GetNativeBackend()) : nullptr;
    return native && WEBKIT_IS_WEB_VIEW(native) ? AnswersOf(webkit_web_view_get_user_content_manager(native))
                                                : nullptr;
}

void Answer(MessageAnswers& answers)
{
    if (answers.replies.empty())
        return;
    ++answers.crossings.answers;
    answers.crossings.mostMessages = std::max(answers.crossings.mostMessages, answers.messages);
    if (answers.messages > 1)
        answers.crossings.mostCharacters = std::max(answers.crossings.mostCharacters, answers.characters);
    answers.messages = 0;
    answers.characters = 0;
    // Moved out first: the page's next message cannot come in meanwhile, but a reply's return is
    // WebKit's code.
    std::vector<WebKitScriptMessageReply*> replies;
    replies.swap(answers.replies);
    for (WebKitScriptMessageReply* reply : replies)
    {
        if (answers.answer)
            webkit_script_message_reply_return_value(reply, answers.answer);
        else
            webkit_script_message_reply_return_error_message(reply, "no answer");
        webkit_script_message_reply_unref(reply);
    }
}

void FreeAnswers(gpointer data)
{
    auto* answers = static_cast<MessageAnswers*>(data);
    Answer(*answers);
    if (answers->answer)
        g_object_unref(answers->answer);
    delete answers;
}

// The toolkit's own handler does the same, delivering the message to the view, but carries the
// text as the event's string: here it goes as the UTF-8 the page's value converts to, read in
// place. A text too long to be a message, or longer than the host has room for now, is not
// converted at all: its length alone goes. A number is the page's count of messages it dropped,
// a pair of a text and a count a text the page posted that many times in a row (only the host's
// own world posts here, and it forwards only texts of the page's).
gboolean OnScriptMessage(WebKitUserContentManager* manager, JSCValue* posted, WebKitScriptMessageReply* reply,
                         gpointer data)
{
    MessageAnswers* answers = AnswersOf(manager);
    if (!answers)
        return FALSE;
    JSCValue* value = posted;
    JSCValue* run = nullptr;
    std::size_t repeats = 0;
    if (posted && jsc_value_is_array(posted))
    {
        run = jsc_value_object_get_property_at_index(posted, 1);
        const double count = run && jsc_value_is_number(run) ? jsc_value_to_double(run) : 0.0;
        repeats = count >= 2 && count < 1e15 ? static_cast<std::size_t>(count) - 1 : 0;
        if (run)
            g_object_unref(run);
        value = run = jsc_value_object_get_property_at_index(posted, 0);
    }
    answers->replies.push_back(webkit_script_message_reply_ref(reply));
    if (!answers->answer && value)
        answers->answer = jsc_value_new_undefined(jsc_value_get_context(value));
    auto* view = static_cast<wxWebView*>(data);
    wxWebViewEvent event(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, view->GetId(), view->GetCurrentURL(), wxString(),
                         wxWEBVIEW_NAV_ACTION_NONE, kMessageHandlerName);
    event.SetEventObject(view);
    const std::size_t bound = MessageBound(view);
    const std::size_t length = StringLength(value);
    ++answers->messages;
    answers->characters += length;
    MessageTextData text;
    text.repeats = repeats;
    std::size_t oversized = 0;
    GBytes* bytes = nullptr;
    if (value && jsc_value_is_number(value))
    {
        const double dropped = jsc_value_to_double(value);
        text.droppedInPage = dropped >= 1 && dropped < 1e15 ? static_cast<std::size_t>(dropped) : 0;
    }
    else
    {
        oversized = length > bound || length > MessageRoom(view) ? length : 0;
        event.SetInt(oversized > 0 && length <= bound ? 1 : 0);
        bytes = value && oversized == 0 ? jsc_value_to_string_as_bytes(value) : nullptr;
        if (bytes)
        {
            gsize size = 0;
            const auto* start = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            if (size > bound)
                oversized = size;
            else if (start)
                text.text = std::string_view(start, size);
        }
    }
    event.SetClientObject(&text);
    event.SetExtraLong(static_cast<long>(oversized));
    // The handler may close the view, which answers what it held.
    g_object_ref(manager);
    view->HandleWindowEvent(event);
    event.SetClientObject(nullptr);
    if (bytes)
        g_bytes_unref(bytes);
    if (run)
        g_object_unref(run);
    answers = AnswersOf(manager);
    if (answers && !answers->held)
        Answer(*answers);
    g_object_unref(manager);
    return TRUE;
}

// The page's poster, in the page's own world: window.Tavro.postMessage hands the text to the
// host's world as an event of the document (a string crosses worlds as it is). Any other value
// goes as its JSON text.
constexpr const char* kPagePoster = R"(
(function () {
  'use strict';
  const target = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Made = CustomEvent;
  window.Tavro = {
    postMessage: function (value) {
      let text = typeof value === 'string' ? value : JSON.stringify(value);
      if (typeof text !== 'string')
        text = String(value);
      dispatch.call(target, new Made('tavro-host-message', { detail: text }));
    }
  };
})();
)";

// The host's world: the only script that reaches the host's handler. It keeps the page's texts
// in order, a text equal to the one before it as a count beside it (posted as the pair of both),
// and forwards a tick's worth each time the host has answered the last one posted; what finds no
// room waiting is dropped and counted, and the count goes to the host as a number.
constexpr const char* kHostForwarder = R"(
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const host = handlers && handlers.%s;
  if (!host)
    return;
  const tickMessages = %zu, tickCharacters = %zu;
  const waitingMessages = %zu, waitingTexts = %zu, waitingCharacters = %zu;
  const queue = [];
  let head = 0, messages = 0, characters = 0, dropped = 0, toldAt = 0, posting = false;
  function post(value) {
    try {
      return host.postMessage(value);
    } catch (error) {
      return null;
    }
  }
  function take(text) {
    if (messages > 0 && messages >= waitingMessages) {
      ++dropped;
      return;
    }
    const last = head < queue.length ? queue[queue.length - 1] : null;
    if (last && last.text === text) {
      ++last.count;
      ++messages;
      return;
    }
    if (messages > 0 && (queue.length - head >= waitingTexts || characters + text.length > waitingCharacters)) {
      ++dropped;
      return;
    }
    queue.push({ text: text, count: 1 });
    ++messages;
    characters += text.length;
  }
  function forward() {
    posting = false;
    let sent = 0, size = 0, last = null;
    const now = Date.now();
    if (dropped > 0 && (head === queue.length || now - toldAt >= 1000)) {
      last = post(dropped);
      dropped = 0;
      toldAt = now;
      sent = 1;
    }
    while (head < queue.length) {
      const entry = queue[head];
      const length = entry.text.length;
      if (sent > 0 && (sent >= tickMessages || size + length > tickCharacters))
        break;
      last = post(entry.count > 1 ? [entry.text, entry.count] : entry.text) || last;
      ++sent;
      size += length;
      messages -= entry.count;
      characters -= length;
      queue[head++] = undefined;
    }
    if (head === queue.length) {
      queue.length = 0;
      head = 0;
    } else if (head > 1024 && head * 2 > queue.length) {
      queue.splice(0, head);
      head = 0;
    }
    if (last) {
      posting = true;
      last.then(forward, forward);
    } else if (head < queue.length) {
      posting = true;
      setTimeout(forward, 0);
    }
  }
  document.addEventListener('tavro-host-message', function (event) {
    const text = event.detail;
    if (typeof text !== 'string')
      return;
    take(text);
    if (!posting)
      forward();
  }, true);
})();
)";
}  // namespace

bool RegisterMemoryScheme()
{
    static bool registered = false;
    if (registered)
        return true;
    WebKitWebContext* context = webkit_web_context_get_default();
    if (!context)
        return false;
    webkit_web_context_register_uri_scheme(context, kScheme.utf8_str().data(), OnMemorySchemeRequest, nullptr,
                                           nullptr);
    registered = true;
    return true;
}

namespace
{
PageProcessCounts& ReportedProcesses()
{
    static PageProcessCounts counts;
    return counts;
}

gboolean OnUserMessage(WebKitWebContext*, WebKitUserMessage* message, gpointer)
{
    if (std::strcmp(webkit_user_message_get_name(message), kPageProcessMessage) != 0)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    const bool full = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN) &&
                      g_variant_get_boolean(parameters);
    if (full)
    {
        ++ReportedProcesses().fullCollections;
        wxLogVerbose("A page's web process collects its script heap in full collections only");
    }
    else
    {
        ++ReportedProcesses().generational;
        wxLogWarning("A page's web process could not be set to collect its script heap in full collections");
    }
    return TRUE;
}
}  // namespace

PageProcessCounts ReportedPageProcesses()
{
    return ReportedProcesses();
}

std::string PageExtensionFolder(const std::string& programPath)
{
    namespace fs = std::filesystem;
    const fs::path programFolder = fs::path(programPath).parent_path();
    for (const fs::path& folder : {programFolder / TAVRO_WEB_EXTENSION_FROM_PROGRAM, programFolder / "web-extensions"})
    {
        std::error_code error;
        if (fs::is_regular_file(folder / TAVRO_WEB_EXTENSION_FILE, error))
            return folder.lexically_normal().string();
    }
    return std::string();
}

void PreparePageWebViews()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    if (WebKitWebContext* context = webkit_web_context_get_default())
    {
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // The program's own module sets the pages' web processes up as they start; it lies beside
        // the program, wherever the program was installed or moved to, in a folder of its own.
        std::error_code error;
        const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
        const std::string folder = program.empty() ? std::string() : PageExtensionFolder(program);
        if (folder.empty())
            wxLogWarning("The pages' module %s is not beside the program %s: the pages' memory grows with "
                         "every new panel",
                         TAVRO_WEB_EXTENSION_FILE, program);
        else
        {
            wxLogVerbose("Pages' module folder: %s", folder);
            webkit_web_context_set_web_extensions_directory(context, folder.c_str());
        }
        g_signal_connect(context, "user-message-received", G_CALLBACK(OnUserMessage), nullptr);
    }
    RegisterMemoryScheme();
}

namespace
{
// While NewPageWebView makes a view: the view it is to be related to (none for the first of its
// group).
bool makingPageView = false;
WebKitWebView* relatedViewToBe = nullptr;
GObject* (*viewClassConstructor)(GType, guint, GObjectConstructParam*) = nullptr;

// The toolkit makes its views with webkit_web_view_new(), which relates them to no other view and
// gives them default settings, and both can only be given at construction ("related-view"; a view
// whose settings change from accelerated drawing to software after it was made no longer loads
// the pages of the views related to it): this constructor of the view class gives them, while
// NewPageWebView makes a view, to a view that was made without them.
GObject* ConstructWithRelatedView(GType type, guint count, GObjectConstructParam* params)
{
    if (!makingPageView || !g_type_is_a(type, WEBKIT_TYPE_WEB_VIEW))
        return viewClassConstructor(type, count, params);
    std::vector<GObjectConstructParam> own(params, params + count);
    GValue related = G_VALUE_INIT;
    GValue settings = G_VALUE_INIT;
    for (GObjectConstructParam& param : own)
    {
        const char* name = g_param_spec_get_name(param.pspec);
        if (relatedViewToBe && std::strcmp(name, "related-view") == 0 && !g_value_get_object(param.value))
        {
            g_value_init(&related, G_PARAM_SPEC_VALUE_TYPE(param.pspec));
            g_value_set_object(&related, relatedViewToBe);
            param.value = &related;
        }
        else if (std::strcmp(name, "settings") == 0 && !g_value_get_object(param.value))
        {
            g_value_init(&settings, G_PARAM_SPEC_VALUE_TYPE(param.pspec));
            // A page moves at once on Page Down or the wheel: the smooth scroll's animation took
            // about a quarter of a second a step, each frame drawn again in software.
            g_value_take_object(&settings, webkit_settings_new_with_settings("hardware-acceleration-policy",
                                                                              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
                                                                              "enable-smooth-scrolling", FALSE,
                                                                              nullptr));
            param.value = &settings;
        }
    }
    GObject* object = viewClassConstructor(type, count, own.data());
    if (G_IS_VALUE(&related))
        g_value_unset(&related);
    if (G_IS_VALUE(&settings))
        g_value_unset(&settings);
    return object;
}

void HookViewConstruction()
{
    if (viewClassConstructor)
        return;
    auto* viewClass = static_cast<GObjectClass*>(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    viewClassConstructor = viewClass->constructor;
    viewClass->constructor = ConstructWithRelatedView;
}

// The page views made so far by process group (some may have gone); a new view shares the web
// process of the first of its group that still lives.
std::map<int, std::vector<wxWeakRef<wxWebView>>>& PageViews()
{
    static std::map<int, std::vector<wxWeakRef<wxWebView>>> views;
    return views;
}

WebKitWebView* NativeView(wxWebView* view)
{
    auto* native = view ? static_cast<WebKitWebView*>(view->GetNativeBackend()) : nullptr;
    return native && WEBKIT_IS_WEB_VIEW(native) ? native : nullptr;
}
}  // namespace

wxWebView* NewPageWebView(wxWindow* parent, int processGroup)
{
    PreparePageWebViews();
    HookViewConstruction();
    std::vector<wxWeakRef<wxWebView>>& views = PageViews()[processGroup];
    views.erase(std::remove_if(views.begin(), views.end(), [](const wxWeakRef<wxWebView>& view) { return !view; }),
                views.end());
    relatedViewToBe = views.empty() ? nullptr : NativeView(views.front());
    makingPageView = true;
    wxWebView* view = wxWebView::New(parent, wxID_ANY, wxWebViewDefaultURLStr, wxDefaultPosition, wxDefaultSize,
                                     wxWebViewBackendDefault, wxBORDER_NONE, "wxWebView");
    makingPageView = false;
    relatedViewToBe = nullptr;
    if (view)
        views.emplace_back(view);
    return view;
}

// The key under which a view's native object keeps its message bound.
constexpr const char* kMessageBoundKey = "tavro-message-bound";

void SetMessageBound(wxWebView* view, std::size_t bytes)
{
    auto* native = view ? static_cast<GObject*>(view->GetNativeBackend()) : nullptr;
    if (native)
        g_object_set_data(native, kMessageBoundKey, GSIZE_TO_POINTER(std::min(bytes, MaxPageMessageBytes)));
}

std::size_t MessageBound(const wxWebView* view)
{
    auto* native = view ? static_cast<GObject*>(view->GetNativeBackend()) : nullptr;
    const gpointer bound = native ? g_object_get_data(native, kMessageBoundKey) : nullptr;
    return bound ? GPOINTER_TO_SIZE(bound) : MaxPageSmallMessageBytes;
}

// The key under which a view's native object keeps the room its host has for messages.
constexpr const char* kMessageRoomKey = "tavro-message-room";

void SetMessageRoom(wxWebView* view, std::size_t bytes)
{
    auto* native = view ? static_cast<GObject*>(view->GetNativeBackend()) : nullptr;
    if (!native)
        return;
    // No room kept is room for any size: a pointer's zero is the key's absence.
    if (bytes >= MaxPageMessageBytes)
        g_object_set_data(native, kMessageRoomKey, nullptr);
    else
        g_object_set_data(native, kMessageRoomKey, GSIZE_TO_POINTER(bytes + 1));
}

std::size_t MessageRoom(const wxWebView* view)
{
    auto* native = view ? static_cast<GObject*>(view->GetNativeBackend()) : nullptr;
    const gpointer room = native ? g_object_get_data(native, kMessageRoomKey) : nullptr;
    return room ? GPOINTER_TO_SIZE(room) - 1 : std::numeric_limits<std::size_t>::max();
}

bool MessageFoundNoRoom(const wxWebViewEvent& event)
{
    return event.GetInt() == 1;
}

std::string_view MessageText(const wxWebViewEvent& event)
{
    const auto* data = dynamic_cast<const MessageTextData*>(event.GetClientObject());
    return data ? data->text : std::string_view();
}

std::size_t OversizedMessageLength(const wxWebViewEvent& event)
{
    return event.GetExtraLong() > 0 ? static_cast<std::size_t>(event.GetExtraLong()) : 0;
}

bool AddMessageHandler(wxWebView* view)
{
    auto* native = view ? static_cast<WebKitWebView*>(view->GetNativeBackend()) : nullptr;
    if (!native || !WEBKIT_IS_WEB_VIEW(native))
        return view && view->AddScriptMessageHandler(kMessageHandlerName);
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(native);
    if (!manager || AnswersOf(manager))
        return false;
    const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandlerName;
    const gulong handler = g_signal_connect(manager, signal.c_str(), G_CALLBACK(OnScriptMessage), view);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName,
                                                                                kMessageWorldName))
    {
        g_signal_handler_disconnect(manager, handler);
        return false;
    }
    g_object_set_data_full(G_OBJECT(manager), kMessageAnswersKey, new MessageAnswers, FreeAnswers);
    // The manager may outlive the toolkit's window: the connection goes with the window, and what
    // the page still waits for is answered.
    g_object_ref(manager);
    view->Bind(wxEVT_DESTROY, [view, manager, handler](wxWindowDestroyEvent& event) {
        event.Skip();
        if (event.GetEventObject() != view)
            return;
        g_signal_handler_disconnect(manager, handler);
        g_object_set_data(G_OBJECT(manager), kMessageAnswersKey, nullptr);
        g_object_unref(manager);
    });
    // Every document of the view: the page's window.Tavro, and the host's forwarder in its world.
    const wxString forwarder = wxString::Format(kHostForwarder, kMessageHandlerName, kPageTickMessages,
                                                kPageTickCharacters, kPageWaitingMessages, kPageWaitingTexts,
                                                kPageWaitingCharacters);
    WebKitUserScript* scripts[] = {
        webkit_user_script_new_for_world(forwarder.utf8_str().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kMessageWorldName, nullptr,
                                         nullptr),
        webkit_user_script_new(kPagePoster, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
    };
    for (WebKitUserScript* script : scripts)
    {
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
    return true;
}

void HoldMessageAnswers(wxWebView* view)
{
    if (MessageAnswers* answers = AnswersOf(view))
        answers->held = true;
}

void AnswerMessages(wxWebView* view)
{
    if (MessageAnswers* answers = AnswersOf(view))
        Answer(*answers);
}

std::size_t RepeatsOf(const wxWebViewEvent& event)
{
    const auto* data = dynamic_cast<const MessageTextData*>(event.GetClientObject());
    return data ? data->repeats : 0;
}

std::size_t DroppedInPage(const wxWebViewEvent& event)
{
    const auto* data = dynamic_cast<const MessageTextData*>(event.GetClientObject());
    return data ? data->droppedInPage : 0;
}

MessageCrossings TakeMessageCrossings(wxWebView* view)
{
    MessageAnswers* answers = AnswersOf(view);
    if (!answers)
        return {};
    const MessageCrossings crossings = answers->crossings;
    answers->crossings = {};
    return crossings;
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
        wxLogError("Async script execution failed: %s",
                   OutsideText::CutUtf8(error->message, std::strlen(error->message)));
        g_error_free(error);
    }
}
}  // namespace

namespace
{
struct PendingScript
{
    wxWeakRef<wxWebView> view;
    void* clientData;
};

void OnScriptFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    wxString text;
    if (value)
    {
        if (char* completion = jsc_value_to_string(value))
        {
            text = wxString::FromUTF8(completion);
            g_free(completion);
        }
        g_object_unref(value);
    }
    else if (error)
        text = wxString::FromUTF8(error->message);
    if (error)
        g_error_free(error);
    wxWebView* view = pending->view;
    if (!view)
        return;
    wxWebViewEvent event(wxEVT_WEBVIEW_SCRIPT_RESULT, view->GetId(), wxString(), wxString());
    event.SetEventObject(view);
    event.SetClientData(pending->clientData);
    event.SetInt(value != nullptr);
    event.SetString(text);
    view->HandleWindowEvent(event);
}
}  // namespace

void RunScriptAsync(wxWebView* view, const wxString& script, void* clientData)
{
    auto* native = view ? static_cast<WebKitWebView*>(view->GetNativeBackend()) : nullptr;
    if (!native || !WEBKIT_IS_WEB_VIEW(native))
    {
        if (view)
            view->RunScriptAsync(script, clientData);
        return;
    }
    const wxScopedCharBuffer utf8 = script.utf8_str();
    webkit_web_view_evaluate_javascript(native, utf8.data(), static_cast<gssize>(utf8.length()), nullptr, nullptr,
                                        nullptr, OnScriptFinished, new PendingScript{view, clientData});
}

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
    if (!view)
        return std::nullopt;
    return RunScriptsAndWait({view}, script, timeoutMilliseconds).front();
}

std::vector<std::optional<wxString>> RunScriptsAndWait(const std::vector<wxWebView*>& views, const wxString& script,
                                                       int timeoutMilliseconds)
{
    struct Wait
    {
        wxWebView* view = nullptr;
        bool done = false;
        bool failed = false;
        wxString result;
    };
    // Each wait's address is its token: unique among the waits that are running now, nested ones too.
    std::vector<std::unique_ptr<Wait>> waits;
    // Bound and unbound as the same objects: the toolkit tells a functor by its address.
    using Handler = std::function<void(wxWebViewEvent&)>;
    std::vector<std::unique_ptr<Handler>> handlers;
    for (wxWebView* view : views)
    {
        waits.push_back(std::make_unique<Wait>());
        waits.back()->view = view;
    }
    for (const std::unique_ptr<Wait>& wait : waits)
    {
        if (!wait->view)
            continue;
        Wait* token = wait.get();
        handlers.push_back(std::make_unique<Handler>([token](wxWebViewEvent& event) {
            if (event.GetClientData() != token)
            {
                event.Skip();
                return;
            }
            token->done = true;
            token->failed = event.IsError();
            token->result = event.GetString();
        }));
        wait->view->Bind(wxEVT_WEBVIEW_SCRIPT_RESULT, *handlers.back());
        RunScriptAsync(wait->view, script, token);
    }
    const auto pending = [&waits] {
        return std::any_of(waits.begin(), waits.end(),
                           [](const std::unique_ptr<Wait>& wait) { return wait->view && !wait->done; });
    };
    const wxLongLong end = wxGetLocalTimeMillis() + timeoutMilliseconds;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (pending() && wxGetLocalTimeMillis() < end)
    {
        // User input waits until the results are in, so no command can start meanwhile.
        if (loop)
            loop->YieldFor(wxEVT_CATEGORY_ALL & ~wxEVT_CATEGORY_USER_INPUT);
        else if (wxTheApp)
            wxTheApp->Yield(true);
        if (pending())
            wxMilliSleep(2);
    }
    std::vector<std::optional<wxString>> results;
    size_t bound = 0;
    for (const std::unique_ptr<Wait>& wait : waits)
    {
        if (!wait->view)
        {
            results.emplace_back(std::nullopt);
            continue;
        }
        wait->view->Unbind(wxEVT_WEBVIEW_SCRIPT_RESULT, *handlers[bound++]);
        if (!wait->done)
        {
            wxLogWarning("A page script did not answer in time");
            results.emplace_back(std::nullopt);
        }
        else if (wait->failed)
        {
            wxLogVerbose("A page script failed: %s", wait->result);
            results.emplace_back(std::nullopt);
        }
        else
            results.emplace_back(wait->result);
    }
    return results;
}
}  // namespace Platform
