#pragma once

// Downloads over HTTP and HTTPS with libcurl: the toolkit here is built without wxWebRequest.
// One transfer at a time runs on a worker thread; its state changes reach the owner as calls
// on the GUI thread, through the toolkit's main loop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/string.h>

#include "OpenCv2WxUtils.h"

namespace Platform
{
// Initialises libcurl for the process, once; later calls do nothing. Safe from any thread.
// WebDownload::Start calls it too, so calling it at start-up is only a matter of timing.
void InitWebDownloads();

class WebDownload
{
public:
    struct Limits
    {
        // The largest body accepted; no larger than what the image reader takes. A reply whose
        // transfer is compressed (Transfer-Encoding gzip and the like) is refused outright: it
        // could inflate far beyond its size before any limit saw it.
        std::size_t maxBytes = OpenCv2WxUtils::MaxStreamBytes;
        long connectTimeoutSeconds = 15;
        // A transfer slower than lowSpeedBytesPerSecond for lowSpeedSeconds is given up.
        long lowSpeedBytesPerSecond = 1;
        long lowSpeedSeconds = 20;
        // The whole transfer, however steadily the sender trickles, ends after this long.
        long totalSeconds = 180;
        // From minAverageAfterSeconds on, a body that has come at less than this on average since
        // the start is given up (0: no such limit). A trickle fails long before the total limit.
        long minAverageBytesPerSecond = 4096;
        long minAverageAfterSeconds = 15;
        long maxRedirects = 5;
    };

    enum class State
    {
        Idle,
        Active,
        Completed,
        Failed,
        Unauthorised,
        Cancelled,
    };

    struct Response
    {
        long status = 0;          // the last HTTP status; 0 when none was received
        std::string url;          // the final address, after redirects
        std::string mimeType;     // the content type without its parameters, as sent
        std::string contentType;  // the whole Content-Type header value
        // Empty unless the download completed. Held once: a body of announced length is read into
        // its final place, one of unknown length into blocks that are moved into it one by one.
        std::vector<unsigned char> body;
    };

    // Called on the GUI thread: Active when a transfer starts, then exactly one of the final
    // states. The error text is empty for Active, Completed and Cancelled. The response is the
    // callback's to take (its body may be moved out). The callback may destroy the WebDownload
    // that calls it.
    using StateCallback = std::function<void(State, Response&, const wxString& error)>;

    // How much of the reply's body has come: the bytes received, and the length the server
    // announced (-1 when it announced none).
    struct Progress
    {
        std::uint64_t received = 0;
        std::int64_t total = -1;
    };
    // Called on the GUI thread while the transfer is active, once the body has begun (so that a
    // sized reply's every notice carries its total), when the count has changed, at most about
    // ten times a second; never once the final state has been delivered or the transfer was
    // cancelled. May be set at any time.
    using ProgressCallback = std::function<void(const Progress&)>;
    void SetProgressCallback(ProgressCallback callback);
    // For tests: called on the worker with each new count before the GUI thread can see it (an
    // empty function removes it). Set it while no transfer runs.
    static void SetProgressWriteHook(std::function<void(const Progress& pending)> hook);

    explicit WebDownload(StateCallback onState);
    WebDownload(StateCallback onState, Limits limits);
    // Aborts a running transfer and waits for its thread; no callback runs afterwards.
    ~WebDownload();
    WebDownload(const WebDownload&) = delete;
    WebDownload& operator=(const WebDownload&) = delete;

    // Starts downloading an http or https address (surrounding white space is ignored). False,
    // with a warning logged and no callback, for any other address, one that does not parse,
    // or while a transfer is active. A user name and password in the address are sent with the
    // request but appear in no address the download reports or logs.
    bool Start(const wxString& url);
    // Why Start would refuse the address, in words for the user, or an empty text when it takes
    // it: not an http or https address, or one that is malformed (typically a password holding an
    // unencoded "@", "#", "?" or "/"). The text holds no password.
    static wxString AddressRefusal(const wxString& url);
    // Asks the running transfer to stop; its final state is then Cancelled, even when the
    // worker had finished and its outcome was still on its way. Does nothing when no transfer
    // is active.
    void Cancel();

    // Active from Start until the final state is delivered, then that state.
    State GetState() const { return state; }
    bool IsActive() const { return state == State::Active; }

private:
    struct Transfer;

    // Runs the transfer on the worker thread.
    static void Run(std::shared_ptr<Transfer> transfer);
    // Hands the latest progress to the GUI thread, unless a notice of it is already on its way.
    static void DeliverProgress(const std::shared_ptr<Transfer>& transfer);
    // Hands a state to the GUI thread, where it reaches the owner if the owner still exists.
    static void Deliver(const std::shared_ptr<Transfer>& transfer, State state, std::shared_ptr<Response> response,
                        const wxString& error);
    // Stops and waits for the worker of the current transfer, if any, and detaches from it.
    void Finish();

    std::shared_ptr<const StateCallback> onState;
    std::shared_ptr<const ProgressCallback> onProgress;
    Limits limits;
    State state = State::Idle;
    std::shared_ptr<Transfer> transfer;
    std::thread worker;
};
}  // namespace Platform
