#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/thread.h>

#include "GuiTestSupport.h"
#include "Platform/WebDownload.h"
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
};

// Owns a download the way the main window does: the final notice releases it from inside
// the callback.
struct Owner
{
    explicit Owner(WebDownload::Limits limits = {})
    {
        download = std::make_unique<WebDownload>(
            [this](State state, const WebDownload::Response& response, const wxString& error) {
                notices.push_back({state, response, error, wxIsMainThread(), download->GetState()});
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
    std::size_t maxBytes;  // 0: the default limit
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
        {"/image.png", 0, State::Completed, 200, "/image.png", "image/png", "image/png", ""},
        {"/upper.webp", 0, State::Completed, 200, "/upper.webp", "IMAGE/WEBP", "IMAGE/WEBP", ""},
        {"/param.webp", 0, State::Completed, 200, "/param.webp", "image/webp", "image/webp; q=1", ""},
        {"/moved", 0, State::Completed, 200, "/image.png", "image/png", "image/png", ""},
        {"/moved-twice", 0, State::Completed, 200, "/image.png", "image/png", "image/png", ""},
        {"/exact-chunked", 1000, State::Completed, 200, "/exact-chunked", "image/png", "image/png", ""},
        {"/nothing-here", 0, State::Failed, 404, "/nothing-here", "", "", "HTTP 404"},
        {"/broken", 0, State::Failed, 500, "/broken", "text/html", "text/html", "HTTP 500"},
        {"/secret", 0, State::Unauthorised, 401, "/secret", "text/plain", "text/plain", "HTTP 401"},
        {"/proxy-secret", 0, State::Unauthorised, 407, "/proxy-secret", "text/plain", "text/plain", "HTTP 407"},
        {"/to-file", 0, State::Failed, 302, "file:///etc/passwd", "", "", "file"},
        {"/loop", 0, State::Failed, 302, "/loop", "", "", "redirect"},
        {"/large", 1000, State::Failed, 200, "/large", "image/png", "image/png", "larger than the limit of 1000 bytes"},
        {"/large-chunked", 1000, State::Failed, 200, "/large-chunked", "image/png", "image/png",
         "larger than the limit of 1000 bytes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        WebDownload::Limits limits;
        if (c.maxBytes)
            limits.maxBytes = c.maxBytes;
        Owner owner(limits);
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
