#include <gtest/gtest.h>

#include <chrono>

#include <wx/app.h>
#include <wx/fs_mem.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include "GuiTestSupport.h"
#include "Platform/PageWebView.h"
#include "Platform/Platform.h"

// The splash screen's sleep, which the program spends with its main window built behind the
// splash: before the main loop runs, it lets a web view load its page from the program (the
// memory scheme) and the timers run, but what was queued for the main loop (the notice that the
// pages have loaded, which opens the command-line file) stays queued until the sleep is over.
TEST(SplashSleep, ServesThePagesAndTimersButKeepsQueuedEventsForTheMainLoop)
{
    ASSERT_TRUE(Platform::RegisterMemoryScheme());
    wxMemoryFSHandler::AddFileWithMimeType("splash-sleep.html", "<!DOCTYPE html><p>behind the splash</p>",
                                           "text/html");
    auto* host = new wxFrame(nullptr, wxID_ANY, "behind the splash");
    wxWebView* view = wxWebView::New(host, wxID_ANY, Platform::MemoryPageUrl("splash-sleep.html"));
    ASSERT_NE(view, nullptr);
    bool loaded = false;
    view->Bind(wxEVT_WEBVIEW_LOADED, [&](wxWebViewEvent& event) {
        loaded = loaded || event.GetURL().Contains("splash-sleep.html");
    });
    wxTimer timer;
    bool ticked = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ticked = true; });
    timer.StartOnce(10);
    int queuedRuns = 0;
    host->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++queuedRuns; });
    host->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON));

    // Each sleep lasts at least as long as asked; only sleeping, the page loads.
    for (int i = 0; i < 200 && !(loaded && ticked); ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        Platform::SleepServingPages(100);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(ticked);
    EXPECT_FALSE(host->IsShown());
    EXPECT_EQ(queuedRuns, 0);

    PumpEvents(100);
    EXPECT_EQ(queuedRuns, 1);
    host->Destroy();
    PumpEvents(100);
    wxMemoryFSHandler::RemoveFile("splash-sleep.html");
}
