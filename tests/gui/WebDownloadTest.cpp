#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "GuiTestSupport.h"
#include "Platform/WebDownload.h"
#include "support/HostileProjects.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"

namespace
{
using Platform::WebDownload;
using State = WebDownload::State;
using Clock = std::chrono::steady_clock;

struct Notice
{
    State state;
    WebDownload::Response response;
    wxString error;
    bool onGuiThread;
    State stateSeen;  // GetState() inside the callback
    std::size_t capacity;  // of the body handed to the callback (the copy above has its own)
};

// Owns a download the way the main window does: the final notice releases it from inside
// the callback.
struct Owner
{
    explicit Owner(WebDownload::Limits limits = {})
    {
        download = std::make_unique<WebDownload>(
            [this](State state, const WebDownload::Response& response, const wxString& error) {
                notices.push_back(
                    {state, response, error, wxIsMainThread(), download->GetState(), response.body.capacity()});
                if (state != State::Active)
                    download.reset();
            },
            limits);
    }
    bool Finished() const { return !notices.empty() && notices.back().state != State::Active; }

    std::vector<Notice> notices;
    std::unique_ptr<WebDownload> download;
};

bool WaitFor(const std::function<bool()>& condition, int milliseconds)
{
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition() && Clock::now() < end)
        PumpEvents(10);
    return condition();
}

long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string PngBytes()
{
    wxImage image(5, 3);
    image.SetRGB(wxRect(0, 0, 5, 3), 200, 30, 10);
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

std::string Filler(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7);
    return bytes;
}

WebDownload::Limits Limited(std::size_t maxBytes, long maxRedirects = WebDownload::Limits().maxRedirects)
{
    WebDownload::Limits limits;
    if (maxBytes)
        limits.maxBytes = maxBytes;
    limits.maxRedirects = maxRedirects;
    return limits;
}

class WebDownloadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A proxy from the environment must not see requests meant for this machine.
        setenv("no_proxy", "127.0.0.1", 1);
        setenv("NO_PROXY", "127.0.0.1", 1);
        server = std::make_unique<LoopbackHttpServer>();
        using Http = LoopbackHttpServer;
        Serve("/image.png", Http::Content("image/png", PngBytes()));
        const std::string webp("RIFF\0\0\0\0WEBPVP8L", 16);
        Serve("/upper.webp", Http::Content("IMAGE/WEBP", webp));
        Serve("/param.webp", Http::Content("image/webp; q=1", webp));
        Http::Reply secret = Http::Content("text/plain", "no");
        secret.status = 401;
        secret.headers.push_back({"WWW-Authenticate", "Basic realm=\"images\""});
        Serve("/secret", secret);
        secret.status = 407;
        Serve("/proxy-secret", secret);
        Http::Reply broken = Http::Content("text/html", "<p>broken</p>");
        broken.status = 500;
        Serve("/broken", broken);
        Serve("/moved", Http::Redirect("/image.png"));
        Serve("/moved-twice", Http::Redirect(server->Url("/moved"), 301));
        Serve("/to-file", Http::Redirect("file:///etc/passwd"));
        Serve("/loop", Http::Redirect("/loop"));
        Serve("/large", Http::Content("image/png", Filler(5000)));
        Http::Reply chunked = Http::Content("image/png", Filler(5000));
        chunked.chunkSize = 700;
        Serve("/large-chunked", chunked);
        chunked.body = Filler(1000);
        chunked.chunkSize = 300;
        Serve("/exact-chunked", chunked);
        Http::Reply stalled = Http::Content("image/png", Filler(5000));
        stalled.stallAfter = 10;
        Serve("/stall", stalled);
        Http::Reply slowSized = Http::Content("image/png", Filler(3000));
        slowSized.dripBytesPerSecond = 1000;
        Serve("/slow-sized", slowSized);
        Http::Reply slowChunked = slowSized;
        slowChunked.chunkSize = 1000;
        Serve("/slow-chunked", slowChunked);
        Http::Reply drip = Http::Content("image/png", Filler(1000));
        drip.dripBytesPerSecond = 2;
        Serve("/drip", drip);
        // 64 MiB of zeros in 64 KiB, compressed as the transfer's encoding, and as the content's.
        const std::string bomb = hostile::Gzip({"", std::string(std::size_t(1) << 20, '\0'), 64, ""});
        Http::Reply gzipTransfer = Http::Content("image/png", bomb);
        gzipTransfer.headers.push_back({"Transfer-Encoding", "gzip"});
        gzipTransfer.framed = false;
        Serve("/gzip-transfer", gzipTransfer);
        Http::Reply gzipContent = Http::Content("image/png", bomb);
        gzipContent.headers.push_back({"Content-Encoding", "gzip"});
        Serve("/gzip-content", gzipContent);
        // A Content-Type header of 300 kB, beyond what libcurl holds of a header.
        Serve("/long-type", Http::Content("image/png; " + std::string(300'000, 'a'), "not read"));
        Serve("/moved-with-password", Http::Redirect("http://other:hidden@127.0.0.1:" +
                                                     std::to_string(server->Port()) + "/image.png"));
    }
    static void Serve(const std::string& path, const LoopbackHttpServer::Reply& reply)
    {
        server->Serve(path, reply);
        bodies[path] = reply.body;
    }
    static void TearDownTestSuite() { server.reset(); }

    static std::unique_ptr<LoopbackHttpServer> server;
    // What each path serves.
    static std::map<std::string, std::string> bodies;
};

std::unique_ptr<LoopbackHttpServer> WebDownloadTest::server;
std::map<std::string, std::string> WebDownloadTest::bodies;

struct Case
{
    const char* path;
    WebDownload::Limits limits;
    State state;
    long status;
    const char* finalUrl;  // a path on the server, or a whole address
    const char* mimeType;
    const char* contentType;
    const char* errorPart;  // "" expects no error text
};
}  // namespace

TEST_F(WebDownloadTest, OutcomesArriveOnTheGuiThread)
{
    ASSERT_TRUE(server->IsRunning());
    const Case cases[] = {
        {"/image.png", {}, State::Completed, 200, "/image.png", "image/png", "image/png", ""},
        {"/upper.webp", {}, State::Completed, 200, "/upper.webp", "IMAGE/WEBP", "IMAGE/WEBP", ""},
        {"/param.webp", {}, State::Completed, 200, "/param.webp", "image/webp", "image/webp; q=1", ""},
        {"/moved", {}, State::Completed, 200, "/image.png", "image/png", "image/png", ""},
        {"/moved-twice", {}, State::Completed, 200, "/image.png", "image/png", "image/png", ""},
        // The redirect limit: with one, one redirect is followed and a second is not.
        {"/moved", Limited(0, 1), State::Completed, 200, "/image.png", "image/png", "image/png", ""},
        {"/moved-twice", Limited(0, 1), State::Failed, 302, "/moved", "", "", "redirect"},
        {"/exact-chunked", Limited(1000), State::Completed, 200, "/exact-chunked", "image/png", "image/png", ""},
        {"/nothing-here", {}, State::Failed, 404, "/nothing-here", "", "", "HTTP 404"},
        {"/broken", {}, State::Failed, 500, "/broken", "text/html", "text/html", "HTTP 500"},
        {"/secret", {}, State::Unauthorised, 401, "/secret", "text/plain", "text/plain", "HTTP 401"},
        {"/proxy-secret", {}, State::Unauthorised, 407, "/proxy-secret", "text/plain", "text/plain", "HTTP 407"},
        {"/to-file", {}, State::Failed, 302, "file:///etc/passwd", "", "", "file"},
        {"/loop", {}, State::Failed, 302, "/loop", "", "", "redirect"},
        {"/large", Limited(1000), State::Failed, 200, "/large", "image/png", "image/png",
         "larger than the limit of 1000 bytes"},
        {"/large-chunked", Limited(1000), State::Failed, 200, "/large-chunked", "image/png", "image/png",
         "larger than the limit of 1000 bytes"},
        // A compressed transfer is refused before it is inflated, whatever the limit; a compressed
        // content was not asked for and comes as it was sent.
        {"/gzip-transfer", {}, State::Failed, 200, "/gzip-transfer", "image/png", "image/png", "compressed"},
        {"/gzip-content", {}, State::Completed, 200, "/gzip-content", "image/png", "image/png", ""},
        // A password in a redirect's address is not reported.
        {"/moved-with-password", {}, State::Completed, 200, "/image.png", "image/png", "image/png", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        Owner owner(c.limits);
        ASSERT_TRUE(owner.download->Start(server->Url(c.path)));
        EXPECT_TRUE(owner.download->IsActive());
        EXPECT_TRUE(owner.notices.empty()) << "notices come through the event loop, not from Start";
        ASSERT_TRUE(WaitFor([&] { return owner.Finished(); }, 10000));
        EXPECT_FALSE(owner.download) << "the final notice's callback released the download";

        ASSERT_EQ(owner.notices.size(), 2u);
        EXPECT_EQ(owner.notices[0].state, State::Active);
        EXPECT_EQ(owner.notices[0].stateSeen, State::Active);
        const Notice& last = owner.notices[1];
        EXPECT_TRUE(owner.notices[0].onGuiThread && last.onGuiThread);
        EXPECT_EQ(last.state, c.state) << last.error.utf8_string();
        EXPECT_EQ(last.stateSeen, c.state);
        EXPECT_EQ(last.response.status, c.status);
        EXPECT_EQ(last.response.url, *c.finalUrl == '/' ? server->Url(c.finalUrl) : std::string(c.finalUrl));
        EXPECT_EQ(last.response.mimeType, c.mimeType);
        EXPECT_EQ(last.response.contentType, c.contentType);
        if (*c.errorPart)
            EXPECT_NE(last.error.Lower().Find(wxString(c.errorPart).Lower()), wxNOT_FOUND) << last.error.utf8_string();
        else
            EXPECT_TRUE(last.error.empty()) << last.error.utf8_string();
        const std::string body(last.response.body.begin(), last.response.body.end());
        EXPECT_EQ(body, c.state == State::Completed ? bodies[c.finalUrl] : std::string());
        // Held in a buffer of its own size, whether its length was announced or not.
        EXPECT_EQ(last.capacity, last.response.body.size());
    }
}

TEST_F(WebDownloadTest, OnlyWebAddressesAreFetched)
{
    const std::string refused[] = {"file:///etc/passwd", "hello", "ftp://127.0.0.1/x", "", "   ", "http//127.0.0.1/x",
                                   "javascript:alert(1)"};
    const auto requestsBefore = server->Requests().size();
    for (const std::string& url : refused)
    {
        SCOPED_TRACE(url);
        Owner owner;
        LogCapture log;
        EXPECT_FALSE(owner.download->Start(wxString::FromUTF8(url)));
        EXPECT_FALSE(log.messages.empty()) << "a refusal is logged";
        EXPECT_EQ(owner.download->GetState(), State::Idle);
        PumpEvents(50);
        EXPECT_TRUE(owner.notices.empty());
    }
    EXPECT_EQ(server->Requests().size(), requestsBefore);

    // The scheme is matched without regard to case, and white space around the address is dropped.
    Owner owner;
    const std::string url = server->Url("/image.png");
    ASSERT_TRUE(owner.download->Start(" HTTP" + url.substr(4) + "\n"));
    ASSERT_TRUE(WaitFor([&] { return owner.Finished(); }, 10000));
    EXPECT_EQ(owner.notices.back().state, State::Completed);
}

// A transfer that libcurl ends is told to the user in words of what went wrong with the reply or
// the address; libcurl's own words (naming its buffers and options) go to the verbose log.
TEST_F(WebDownloadTest, LibcurlWordsGoToTheLog)
{
    struct Row
    {
        std::string url;
        const char* told;
        const char* libraryWords;
    };
    const Row rows[] = {
        {server->Url("/long-type"), "the server's reply has a header too long to be read", "Out of memory"},
        // Nothing listens on port 1 of this machine.
        {"http://127.0.0.1:1/x.png", "the server could not be reached", "Failed to connect"},
        {server->Url("/to-file"), "the server sent it on to a \"file\" address", "not supported"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.url);
        LogCapture log;
        Owner owner;
        ASSERT_TRUE(owner.download->Start(wxString::FromUTF8(row.url)));
        ASSERT_TRUE(WaitFor([&] { return owner.Finished(); }, 10000));
        wxLog::FlushActive();
        const wxString& error = owner.notices.back().error;
        EXPECT_EQ(owner.notices.back().state, State::Failed);
        EXPECT_TRUE(error.StartsWith(row.told)) << error.utf8_string();
        EXPECT_EQ(error.Find(row.libraryWords), wxNOT_FOUND) << error.utf8_string();
        EXPECT_TRUE(log.Contains("libcurl: ")) << (log.messages.empty() ? std::string() : log.messages.back());
    }
}

// A web address that does not parse, typically one whose password holds an unencoded "#", "?",
// "/" or "@", is refused as malformed, in one record that shows none of the password, and
// nothing is fetched; the same password encoded is sent.
TEST_F(WebDownloadTest, MalformedAddressesAreRefusedAsSuch)
{
    const std::string port = std::to_string(server->Port());
    const auto requestsBefore = server->Requests().size();
    for (const char* password : {"se#cret", "se?cret", "se/cret", "se@cret"})
    {
        const std::string url = "http://user:" + std::string(password) + "@127.0.0.1:" + port + "/image.png";
        SCOPED_TRACE(url);
        EXPECT_NE(WebDownload::AddressRefusal(wxString::FromUTF8(url)).Find("is malformed"), wxNOT_FOUND);
        Owner owner;
        LogCapture log;
        EXPECT_FALSE(owner.download->Start(wxString::FromUTF8(url)));
        ASSERT_EQ(log.messages.size(), 1u);
        EXPECT_NE(log.messages[0].find("is malformed"), std::string::npos) << log.messages[0];
        EXPECT_EQ(log.messages[0].find("cret"), std::string::npos) << log.messages[0];
        PumpEvents(50);
        EXPECT_TRUE(owner.notices.empty());
    }
    EXPECT_EQ(server->Requests().size(), requestsBefore);
    EXPECT_NE(WebDownload::AddressRefusal("http://exa mple.com/").Find("is malformed"), wxNOT_FOUND);
    EXPECT_NE(WebDownload::AddressRefusal("ftp://127.0.0.1/x").Find("Only http and https"), wxNOT_FOUND);
    EXPECT_TRUE(WebDownload::AddressRefusal(wxString::FromUTF8(server->Url("/image.png"))).empty());

    Owner owner;
    ASSERT_TRUE(owner.download->Start("http://user:se%40cret@127.0.0.1:" + port + "/image.png"));
    ASSERT_TRUE(WaitFor([&] { return owner.Finished(); }, 10000));
    EXPECT_EQ(owner.notices.back().state, State::Completed);
    EXPECT_NE(server->RequestHeads().back().find("Authorization: Basic dXNlcjpzZUBjcmV0"), std::string::npos)
        << server->RequestHeads().back();  // user:se@cret
}

TEST_F(WebDownloadTest, StalledTransferGivesUpAtTheLowSpeedLimit)
{
    // libcurl averages the speed over the last five seconds: 10 bytes stay above 1 byte/s
    // for that long, so the test asks for more.
    WebDownload::Limits limits;
    limits.lowSpeedBytesPerSecond = 100;
    limits.lowSpeedSeconds = 1;
    Owner owner(limits);
    const auto start = Clock::now();
    ASSERT_TRUE(owner.download->Start(server->Url("/stall")));
    ASSERT_TRUE(WaitFor([&] { return owner.Finished(); }, 8000));
    EXPECT_LT(MillisecondsSince(start), 4000);
    EXPECT_EQ(owner.notices.back().state, State::Failed);
    EXPECT_FALSE(owner.notices.back().error.empty());
}

TEST_F(WebDownloadTest, CancelStopsAStalledTransferAtOnce)
{
    Owner owner;
    ASSERT_TRUE(owner.download->Start(server->Url("/stall")));
    ASSERT_TRUE(WaitFor([&] { return !owner.notices.empty(); }, 5000));
    PumpEvents(200);  // the body has begun and stalled
    ASSERT_TRUE(owner.download->IsActive());
    {
        LogCapture log;
        EXPECT_FALSE(owner.download->Start(server->Url("/image.png"))) << "one download at a time";
        EXPECT_FALSE(log.messages.empty());
    }
    const auto start = Clock::now();
    owner.download->Cancel();
    EXPECT_TRUE(owner.download->IsActive()) << "active until the cancelled notice arrives";
    ASSERT_TRUE(WaitFor([&] { return owner.Finished(); }, 5000));
    EXPECT_LT(MillisecondsSince(start), 500);
    ASSERT_EQ(owner.notices.size(), 2u);
    EXPECT_EQ(owner.notices.back().state, State::Cancelled);
    EXPECT_TRUE(owner.notices.back().error.empty());
}

// The count of what has come reaches the GUI thread while the transfer runs, growing, with the
// announced length (or -1 without one), and never after the final notice nor after a Cancel.
TEST_F(WebDownloadTest, ProgressComesWhileTheTransferRuns)
{
    struct Row
    {
        const char* path;
        std::int64_t total;
        bool cancel;
    };
    const Row rows[] = {{"/slow-sized", 3000, false}, {"/slow-chunked", -1, false}, {"/slow-sized", 3000, true}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.path) + (row.cancel ? " cancelled" : ""));
        Owner owner;
        std::vector<WebDownload::Progress> seen;
        bool late = false;
        bool offThread = false;
        bool cancelled = false;
        owner.download->SetProgressCallback([&](const WebDownload::Progress& progress) {
            offThread = offThread || !wxIsMainThread();
            late = late || owner.Finished() || cancelled;
            seen.push_back(progress);
        });
        ASSERT_TRUE(owner.download->Start(server->Url(row.path)));
        if (row.cancel)
        {
            ASSERT_TRUE(WaitFor([&] { return !seen.empty() && seen.back().received >= 1000; }, 5000));
            owner.download->Cancel();
            cancelled = true;
        }
        ASSERT_TRUE(WaitFor([&] { return owner.Finished(); }, 10000));
        PumpEvents(300);
        EXPECT_EQ(owner.notices.back().state, row.cancel ? State::Cancelled : State::Completed);
        EXPECT_FALSE(offThread);
        EXPECT_FALSE(late);
        ASSERT_FALSE(seen.empty());
        for (std::size_t i = 0; i < seen.size(); ++i)
        {
            EXPECT_EQ(seen[i].total, row.total);
            EXPECT_LE(seen[i].received, 3000u);
            if (i > 0)
            {
                EXPECT_GT(seen[i].received, seen[i - 1].received) << "only a changed count is sent";
            }
        }
        if (!row.cancel)
        {
            // The body comes in three parts a second apart: the count of each part is sent.
            EXPECT_GE(seen.size(), 2u);
            EXPECT_GE(seen.back().received, 2000u);
        }
    }
}

// A sized reply's every progress notice carries its total. The worker is held as it writes the
// count that comes with the reply's headers (the first bytes and the length at once), while the
// window reads the notice already on its way: the count and the total it reads go together, and
// the notice of before the headers, when nothing has come, is not sent. A write whose count and
// total do not both change shows nothing of the kind, so the download is tried until one does.
TEST_F(WebDownloadTest, ProgressIsReadWithItsTotal)
{
    struct Unhook
    {
        ~Unhook() { WebDownload::SetProgressWriteHook(nullptr); }
    } unhook;
    bool tried = false;
    for (int attempt = 0; attempt < 10 && !tried; ++attempt)
    {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
        WebDownload::Progress last;
        WebDownload::SetProgressWriteHook([&](const WebDownload::Progress& pending) {
            std::unique_lock<std::mutex> guard(lock);
            const bool both = last.received == 0 && last.total < 0 && pending.received > 0 && pending.total > 0;
            last = pending;
            if (!both || held)
                return;
            held = true;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(5), [&] { return released; });
        });
        Owner owner;
        std::vector<WebDownload::Progress> seen;
        owner.download->SetProgressCallback([&](const WebDownload::Progress& progress) { seen.push_back(progress); });
        ASSERT_TRUE(owner.download->Start(server->Url("/large")));
        {
            // The window handles nothing until the worker is held.
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, std::chrono::seconds(2), [&] { return held; });
        }
        PumpEvents(300);
        {
            std::lock_guard<std::mutex> guard(lock);
            released = true;
            tried = held;
        }
        changed.notify_all();
        ASSERT_TRUE(WaitFor([&] { return owner.Finished(); }, 10000));
        WebDownload::SetProgressWriteHook(nullptr);
        EXPECT_EQ(owner.notices.back().state, State::Completed);
        for (const WebDownload::Progress& progress : seen)
        {
            EXPECT_EQ(progress.total, 5000) << progress.received;
            EXPECT_GT(progress.received, 0u);
        }
    }
    EXPECT_TRUE(tried) << "no write brought the first bytes and the length at once";
}

TEST_F(WebDownloadTest, NoNoticeAfterDestruction)
{
    int calls = 0;
    const auto callback = [&calls](State, const WebDownload::Response&, const wxString&) { ++calls; };

    // Destroyed before the worker's first notice is handled.
    auto early = std::make_unique<WebDownload>(callback);
    ASSERT_TRUE(early->Start(server->Url("/stall")));
    early.reset();
    PumpEvents(300);
    EXPECT_EQ(calls, 0);

    // Destroyed while the body stalls.
    auto late = std::make_unique<WebDownload>(callback);
    ASSERT_TRUE(late->Start(server->Url("/stall")));
    ASSERT_TRUE(WaitFor([&] { return calls == 1; }, 5000));
    PumpEvents(200);
    const auto start = Clock::now();
    late.reset();
    EXPECT_LT(MillisecondsSince(start), 500);
    PumpEvents(300);
    EXPECT_EQ(calls, 1);
}

// A body trickled at 2 bytes a second passes the low-speed limit; the total time and the least
// average rate end it all the same, in the failed state, long before the body would be sent.
TEST_F(WebDownloadTest, ATrickleCannotHoldTheDownload)
{
    struct Row
    {
        long totalSeconds;
        long minAverageBytesPerSecond;
        long minAverageAfterSeconds;
        const char* errorPart;
    };
    const Row rows[] = {
        {2, 0, 0, "timed out"},
        {300, 100, 1, "slower than 100 bytes a second"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.errorPart);
        WebDownload::Limits limits;
        limits.totalSeconds = row.totalSeconds;
        limits.minAverageBytesPerSecond = row.minAverageBytesPerSecond;
        limits.minAverageAfterSeconds = row.minAverageAfterSeconds;
        Owner owner(limits);
        ASSERT_TRUE(owner.download->Start(server->Url("/drip")));
        // The whole body would take 500 s.
        ASSERT_TRUE(WaitFor([&] { return owner.Finished(); }, 15000));
        EXPECT_EQ(owner.notices.back().state, State::Failed);
        EXPECT_NE(owner.notices.back().error.Find(row.errorPart), wxNOT_FOUND) << owner.notices.back().error;
    }
}

// A user name and password in the address reach the server, and no address that the download
// reports or logs.
TEST_F(WebDownloadTest, CredentialsAreSentButNeverShown)
{
    const std::string port = std::to_string(server->Port());
    LogCapture log;
    Owner owner;
    ASSERT_TRUE(owner.download->Start("http://user:secret@127.0.0.1:" + port + "/image.png"));
    ASSERT_TRUE(WaitFor([&] { return owner.Finished(); }, 10000));
    EXPECT_EQ(owner.notices.back().state, State::Completed);
    EXPECT_EQ(owner.notices.back().response.url, server->Url("/image.png"));
    const std::string head = server->RequestHeads().back();
    EXPECT_NE(head.find("Authorization: Basic dXNlcjpzZWNyZXQ="), std::string::npos) << head;  // user:secret

    Owner refused;
    EXPECT_FALSE(refused.download->Start("ftp://user:secret@127.0.0.1:" + port + "/image.png"));
    Owner busy;
    ASSERT_TRUE(busy.download->Start(server->Url("/stall")));
    EXPECT_FALSE(busy.download->Start("http://user:secret@127.0.0.1:" + port + "/image.png"));
    busy.download->Cancel();
    ASSERT_TRUE(WaitFor([&] { return busy.Finished(); }, 5000));

    EXPECT_GE(log.messages.size(), 2u);
    for (const std::string& message : log.messages)
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
}

// A transfer that finished while its cancellation was on its way is cancelled all the same:
// its owner has moved on.
TEST_F(WebDownloadTest, CancelledAfterTheWorkerFinished)
{
    Owner owner;
    ASSERT_TRUE(owner.download->Start(server->Url("/image.png")));
    wxMilliSleep(1000);  // the worker finishes, its notices wait in the queue
    owner.download->Cancel();
    ASSERT_TRUE(WaitFor([&] { return owner.Finished(); }, 5000));
    EXPECT_EQ(owner.notices.back().state, State::Cancelled);
    EXPECT_TRUE(owner.notices.back().response.body.empty());
}
