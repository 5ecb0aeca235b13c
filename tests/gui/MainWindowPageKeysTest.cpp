#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <wx/app.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "GuiTestSupport.h"
#include "MainFrame.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "ScriptUtils.h"
#include "support/LogCapture.h"
#include "support/WindowTestSupport.h"

// Page events reaching the main window. This file sorts before MainWindowTest.cpp, whose last
// test shuts the program down.

namespace
{
MainNotebook* Notebook()
{
    return dynamic_cast<MainNotebook*>(wxWindow::FindWindowByName("notebook", ProgramFrame()));
}

long Count(const LogCapture& log, const std::string& text)
{
    return std::count_if(log.messages.begin(), log.messages.end(),
                         [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

void Post(NotebookWebviewPage* page, const wxString& text)
{
    page->RunScript("window.Tavro.postMessage(" + ScriptUtils::QuotedText(text) + "); true");
}
}  // namespace

TEST(PageEvents, KeyPressedInAPageActsOnceAsTheWindowShortcut)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    MainNotebook* notebook = Notebook();
    ASSERT_TRUE(notebook);
    notebook->SetSelection(0);
    NotebookWebviewPage* page = notebook->GetWebviewPage(0);
    ASSERT_TRUE(page);
    ASSERT_TRUE(WaitUntil([&] { return page->IsPageLoaded(); }, 20000));
    ASSERT_FALSE(frame->IsFullScreen());

    wxUIActionSimulator keys;
    {
        // F11 pressed in the page: the menu accelerator takes it before the page sees it, so
        // full screen toggles once.
        LogCapture log;
        page->webView->SetFocus();
        PumpEvents(300);
        keys.Char(WXK_F11);
        ASSERT_TRUE(WaitUntil([&] { return frame->IsFullScreen(); }, 10000));
        PumpEvents(500);
        EXPECT_EQ(Count(log, "Fullscreen mode set"), 1);
    }
    {
        // Escape has no accelerator: the page posts the key and the window's key handler
        // leaves full screen, once. (Xvfb without a window manager gives the view no key focus,
        // so the key is raised inside the page, where the page's own listener posts it.)
        LogCapture log;
        page->RunScript("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); true");
        ASSERT_TRUE(WaitUntil([&] { return log.Contains("Event handled: evt_keyDown"); }, 10000));
        PumpEvents(500);
        EXPECT_EQ(Count(log, "Event handled: evt_keyDown"), 1);
        EXPECT_EQ(Count(log, "Key down 27, Ctrl false, Shift false, Alt false, Meta false"), 1);
        EXPECT_EQ(Count(log, "Fullscreen mode unset"), 1);
        EXPECT_FALSE(frame->IsFullScreen());
    }
    frame->ToggleFullScreen(true);
    PumpEvents(300);
    ASSERT_TRUE(frame->IsFullScreen());
    {
        // The page's own button leaves full screen; pressed again outside full screen it does
        // nothing. A key that names no shortcut reaches the key handler with code 0.
        LogCapture log;
        const wxString exit = R"({"type":"event","payload":{"eventType":"evt_exitFullscreen"}})";
        Post(page, exit);
        ASSERT_TRUE(WaitUntil([&] { return log.Contains("Fullscreen mode unset"); }, 10000));
        EXPECT_FALSE(frame->IsFullScreen());
        Post(page, exit);
        Post(page, R"({"type":"event","payload":{"eventType":"evt_keyDown","key":"f11","ctrl":false,)"
                   R"("shift":false,"alt":false,"meta":false}})");
        Post(page, R"({"type":"event","payload":{"eventType":"evt_bogus"}})");
        Post(page, R"({"type":"log","message":"page says hello"})");
        Post(page, R"({"type":"other"})");
        ASSERT_TRUE(WaitUntil([&] { return log.Contains("page says hello"); }, 10000));
        PumpEvents(300);
        EXPECT_FALSE(frame->IsFullScreen());
        EXPECT_EQ(Count(log, "Fullscreen mode"), 1);
        EXPECT_EQ(Count(log, "Event handled: evt_exitFullscreen"), 2);
        EXPECT_TRUE(log.Contains("Key down 0, Ctrl false"));
        EXPECT_TRUE(log.Contains("Event handled: unknown"));
        EXPECT_TRUE(log.Contains("Unknown message event"));
        EXPECT_EQ(Count(log, "page says hello"), 1);
        EXPECT_FALSE(log.Contains("Script message received"));
        EXPECT_FALSE(log.Contains("Dropped a message"));
    }
}

TEST(PageEvents, LeavingFullScreenRestoresTheWindowWhereverItWas)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_FALSE(frame->IsFullScreen());
    frame->SetSize(100, 80, 800, 600);
    PumpEvents(300);
    const wxRect before = frame->GetRect();
    // Left again at once, before the move into full screen was handled, and after it was.
    for (const int pause : {0, 300})
    {
        SCOPED_TRACE(pause);
        frame->ToggleFullScreen(true);
        PumpEvents(pause);
        frame->ToggleFullScreen(true);
        EXPECT_FALSE(frame->IsFullScreen());
        // The toolkit hears of the window's new place through the event loop.
        WaitUntil([&] { return frame->GetRect() == before; }, 5000);
        const wxRect after = frame->GetRect();
        EXPECT_EQ(after, before) << after.x << "," << after.y << " " << after.width << "x" << after.height;
    }
}
