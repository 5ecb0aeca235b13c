#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/dataobj.h>
#include <wx/dataview.h>
#include <wx/eventfilter.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/stockitem.h>
#include <wx/textctrl.h>
#include <wx/time.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "AboutDialog.h"
#include "ClipboardUtils.h"
#include "GuiTestSupport.h"
#include "LegendModel.h"
#include "LogPane.h"
#include "MainFrame.h"
#include "MainImagePanel.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "Platform/PageWebView.h"
#include "support/LogCapture.h"
#include "support/MenuSupport.h"
#include "support/WindowTestSupport.h"

// Page events reaching the main window. This file sorts before MainWindowTest.cpp, whose last
// test shuts the program down.

namespace
{
long Count(const LogCapture& log, const std::string& text)
{
    return std::count_if(log.messages.begin(), log.messages.end(),
                         [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

// A shortcut a menu shows: the accelerator of its label, or the toolkit's for a stock item
// whose label names none (the image panel's Paste shows Ctrl+V).
struct ShownShortcut
{
    wxString label;
    int flags;
    int key;
};

void CollectShortcuts(const wxMenu& menu, std::vector<ShownShortcut>& shown)
{
    for (const wxMenuItem* item : menu.GetMenuItems())
    {
        if (item->IsSubMenu())
        {
            CollectShortcuts(*item->GetSubMenu(), shown);
            continue;
        }
        std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
        if (!accel && wxIsStockID(item->GetId()) && wxGetStockAccelerator(item->GetId()).IsOk())
            accel = std::make_unique<wxAcceleratorEntry>(wxGetStockAccelerator(item->GetId()));
        if (accel && accel->IsOk())
            shown.push_back({item->GetItemLabelText(), accel->GetFlags(), accel->GetKeyCode()});
    }
}

// The key as a page's keydown event names it.
std::string PageKeyName(int flags, int key)
{
    if (key >= WXK_F1 && key <= WXK_F24)
        return "F" + std::to_string(key - WXK_F1 + 1);
    if (key == WXK_ESCAPE)
        return "Escape";
    const char letter = static_cast<char>(key);
    return std::string(1, (flags & wxACCEL_SHIFT) ? letter : static_cast<char>(std::tolower(letter)));
}

// Takes the place of the About box while it lives, telling its title.
class AboutAnswer : public wxModalDialogHook
{
public:
    explicit AboutAnswer(std::function<void(const wxString&)> shown) : shown(std::move(shown)) { Register(); }
    ~AboutAnswer() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override
    {
        if (!dynamic_cast<AboutDialog*>(dialog))
            return wxID_NONE;
        shown(dialog->GetTitle());
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}

private:
    std::function<void(const wxString&)> shown;
};
// The program with its window and its first page brought into view and loaded: that page; null
// when any of them is not there or the page does not load.
NotebookWebviewPage* FirstPageShown()
{
    MainNotebook* notebook = StartProgram() && ProgramFrame() ? Notebook() : nullptr;
    if (!notebook)
        return nullptr;
    notebook->SetSelection(0);
    NotebookWebviewPage* page = notebook->GetWebviewPage(0);
    return page && WaitUntil([&] { return page->IsPageLoaded(); }, 20000) ? page : nullptr;
}

// Hands every script message a view hands over to seen, while it lives.
struct ScriptMessageWatch : wxEventFilter
{
    explicit ScriptMessageWatch(std::function<void(const wxWebViewEvent&)> seen) : seen(std::move(seen))
    {
        wxEvtHandler::AddFilter(this);
    }
    ~ScriptMessageWatch() override { wxEvtHandler::RemoveFilter(this); }
    ScriptMessageWatch(const ScriptMessageWatch&) = delete;
    ScriptMessageWatch& operator=(const ScriptMessageWatch&) = delete;
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED)
            seen(static_cast<wxWebViewEvent&>(event));
        return Event_Skip;
    }
    std::function<void(const wxWebViewEvent&)> seen;
};
}  // namespace

TEST(PageEvents, KeyPressedInAPageActsOnceAsTheWindowShortcut)
{
    NotebookWebviewPage* page = FirstPageShown();
    ASSERT_TRUE(page);
    MainFrame* frame = ProgramFrame();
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
        PostFromPage(page, exit);
        ASSERT_TRUE(WaitUntil([&] { return log.Contains("Fullscreen mode unset"); }, 10000));
        EXPECT_FALSE(frame->IsFullScreen());
        PostFromPage(page, exit);
        PostFromPage(page, R"({"type":"event","payload":{"eventType":"evt_keyDown","key":"f11","ctrl":false,)"
                           R"("shift":false,"alt":false,"meta":false}})");
        PostFromPage(page, R"({"type":"event","payload":{"eventType":"evt_bogus"}})");
        PostFromPage(page, R"({"type":"log","message":"page says hello"})");
        PostFromPage(page, R"({"type":"other"})");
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
    // The window's first place and size are checked by later tests: they are given back.
    const wxRect first = frame->GetRect();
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
    frame->SetSize(first);
    WaitUntil([&] { return frame->GetRect() == first; }, 5000);
}

// The window's shortcuts act once from wherever the keyboard focus is in the window, real keys
// pressed: after a click in the legend's name column (whose tree would take Ctrl+N as a cursor
// move), in the image panel, whose menu shows Ctrl+V for Paste, and in a result page. Each case
// starts from a fresh panel with a picture on the clipboard.
TEST(WindowKeys, ShortcutsActWhereverTheFocusIs)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    MainNotebook* notebook = Notebook();
    ASSERT_TRUE(notebook);
    wxImage picture(12, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
            picture.SetRGB(x, y, y < 4 ? 220 : 30, 120, y < 4 ? 40 : 200);
    auto* legend = FindFirstWindow<wxDataViewCtrl>(frame);
    auto* imagePanel = FindFirstWindow<MainImagePanel>(frame);
    NotebookWebviewPage* page = notebook->GetWebviewPage(notebook->GetSelection());
    ASSERT_TRUE(legend && imagePanel && page && page->webView);
    frame->Raise();
    PumpEvents(300);

    wxUIActionSimulator sim;
    const auto clickNameCell = [&] {
        wxDataViewColumn* names = nullptr;
        for (unsigned i = 0; i < legend->GetColumnCount(); ++i)
            if (legend->GetColumn(i)->GetModelColumn() == LegendColumn::ClassName)
                names = legend->GetColumn(i);
        auto* model = dynamic_cast<LegendModel*>(legend->GetModel());
        ASSERT_TRUE(model && names && model->GetCount() > 1);
        const wxRect cell = legend->GetItemRect(model->GetItem(1), names);
        sim.MouseMove(legend->ClientToScreen(cell.GetPosition() + wxPoint(cell.width / 2, cell.height / 2)));
        PumpEvents(100);
        sim.MouseClick();
        PumpEvents(300);
    };
    struct Case
    {
        const char* name;
        std::function<void()> focus;
        int key;
        int modifiers;
        const char* logged;
    };
    const Case cases[] = {
        {"Ctrl+N after a click in the legend's name column", clickNameCell, 'N', wxMOD_CONTROL, "New project created"},
        {"Ctrl+V in the image panel", [&] { imagePanel->SetFocus(); }, 'V', wxMOD_CONTROL, "Loaded New Image"},
        {"Ctrl+V after a click in the legend's name column", clickNameCell, 'V', wxMOD_CONTROL, "Loaded New Image"},
        {"Ctrl+N in a result page", [&] { page->webView->SetFocus(); }, 'N', wxMOD_CONTROL, "New project created"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ImportAccepted(*frame, picture, "keys.png"));
        frame->SetModified(false);
        ClipboardUtils::CopyDataToClipboard(new wxImageDataObject(picture));
        c.focus();
        PumpEvents(200);
        ColourDialogAccepter accept;
        LogCapture log;
        sim.Char(c.key, c.modifiers);
        EXPECT_TRUE(WaitUntil([&] { return log.Contains(c.logged); }, 10000));
        WaitForPages(*frame);
        PumpEvents(300);
        EXPECT_EQ(Count(log, c.logged), 1);
    }

    // Escape leaves the image panel's full screen, chosen from its menu with the mouse, also when
    // a click in a result page had given the keyboard to the page, which the layout hides.
    ASSERT_TRUE(ImportAccepted(*frame, picture, "keys.png"));
    frame->SetModified(false);
    const auto clickIn = [&](wxWindow* window, bool right) {
        const wxRect place = window->GetScreenRect();
        sim.MouseMove(place.GetPosition() + wxPoint(place.width / 2, place.height / 2));
        PumpEvents(100);
        sim.MouseClick(right ? wxMOUSE_BTN_RIGHT : wxMOUSE_BTN_LEFT);
    };
    struct Focus
    {
        const char* name;
        std::function<void()> give;
    };
    const Focus focuses[] = {
        {"a click in a result page", [&] { clickIn(page->webView, false); }},
        {"a click in the legend's name column", clickNameCell},
        {"the image panel", [&] { imagePanel->SetFocus(); }},
    };
    for (const Focus& f : focuses)
    {
        SCOPED_TRACE(f.name);
        f.give();
        PumpEvents(300);
        bool chosen = false;
        wxTimer choose;
        choose.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { chosen = chosen || ChooseMenuItem("_Full Screen"); });
        choose.Start(200);
        clickIn(imagePanel, true);
        WaitUntil([&] { return chosen && frame->IsFullScreen(); }, 5000);
        choose.Stop();
        ASSERT_TRUE(frame->IsFullScreen());
        PumpEvents(500);
        sim.Char(WXK_ESCAPE);
        EXPECT_TRUE(WaitUntil([&] { return !frame->IsFullScreen(); }, 5000));
        if (frame->IsFullScreen())
            frame->ToggleFullScreen(false);
        PumpEvents(500);
    }
    frame->SetModified(false);
    frame->ClearSession();
}

// Every shortcut that a menu of the main window shows acts once when it is pressed in a result
// page that has the keyboard: the page forwards the key (raised here inside the real page, whose
// own listener posts it) and the window does what the menu item does. The table holds what each
// shortcut does; a shortcut of the menus that it lacks, or one it has that no menu shows, fails.
TEST(PageEvents, EveryShortcutTheMenusShowActsFromAPage)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    MainNotebook* notebook = Notebook();
    ASSERT_TRUE(frame && notebook && frame->GetMenuBar());
    auto* imagePanel = FindFirstWindow<MainImagePanel>(frame);
    ASSERT_TRUE(imagePanel);
    ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "keys.png"));

    std::vector<ShownShortcut> shown;
    for (size_t i = 0; i < frame->GetMenuBar()->GetMenuCount(); ++i)
        CollectShortcuts(*frame->GetMenuBar()->GetMenu(i), shown);
    frame->answerMenu = [&](wxMenu& menu) {
        CollectShortcuts(menu, shown);
        return wxID_NONE;
    };
    wxMouseEvent rightUp(wxEVT_RIGHT_UP);
    rightUp.SetEventObject(imagePanel);
    imagePanel->GetEventHandler()->ProcessEvent(rightUp);
    frame->answerMenu = nullptr;

    // What each shortcut leaves behind: a question asked, a file asked for, a box shown or a record.
    std::vector<std::string> happened;
    int answer = wxCANCEL;
    frame->answerMessage = [&](const wxString& message, long) {
        happened.push_back("asked: " + message.BeforeFirst('\n').utf8_string());
        return answer;
    };
    frame->answerFilePrompt = [&](const wxString& title, long) {
        happened.push_back("file: " + title.utf8_string());
        return wxString();
    };
    AboutAnswer about([&](const wxString& title) { happened.push_back("box: " + title.utf8_string()); });
    wxImage picture = ThreeBands();

    struct Row
    {
        int flags;
        int key;
        bool modified;  // the session has unsaved changes
        int answer;     // to the question about them
        std::string done;
    };
    const Row rows[] = {
        {wxACCEL_CTRL, 'N', true, wxNO, "New project created"},
        {wxACCEL_CTRL | wxACCEL_SHIFT, 'O', true, wxNO, "file: Open Project"},
        {wxACCEL_CTRL, 'O', true, wxNO, "file: Import Image"},
        {wxACCEL_CTRL, 'S', false, wxCANCEL, "file: Save Project As"},
        {wxACCEL_NORMAL, WXK_F12, false, wxCANCEL, "file: Save Project As"},
        // The window stays: the question before closing is answered Cancel.
        {wxACCEL_ALT, 'X', true, wxCANCEL, "asked: Unsaved changes"},
        {wxACCEL_NORMAL, WXK_F11, false, wxCANCEL, "Fullscreen mode set"},
        {wxACCEL_NORMAL, WXK_F1, false, wxCANCEL, "box: About Tavro"},
        {wxACCEL_CTRL, 'V', false, wxCANCEL, "Loaded New Image"},
    };
    for (const ShownShortcut& s : shown)
        EXPECT_TRUE(std::any_of(std::begin(rows), std::end(rows),
                                [&](const Row& r) { return r.flags == s.flags && r.key == s.key; }))
            << "no row for the shortcut of " << s.label.utf8_string();
    for (const Row& r : rows)
    {
        const std::string name = PageKeyName(r.flags, r.key);
        SCOPED_TRACE(name + (r.flags & wxACCEL_CTRL ? " with Ctrl" : "") + (r.flags & wxACCEL_SHIFT ? " with Shift" : "") +
                     (r.flags & wxACCEL_ALT ? " with Alt" : ""));
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                [&](const ShownShortcut& s) { return r.flags == s.flags && r.key == s.key; }))
            << "no menu shows it";
        ClipboardUtils::CopyDataToClipboard(new wxImageDataObject(picture));
        notebook->SetSelection(0);
        NotebookWebviewPage* page = notebook->GetWebviewPage(0);
        ASSERT_TRUE(page && WaitUntil([&] { return page->IsPageLoaded(); }, 20000));
        frame->SetModified(r.modified);
        answer = r.answer;
        happened.clear();
        ColourDialogAccepter accept;
        LogCapture log;
        const auto done = [&] {
            return std::count(happened.begin(), happened.end(), r.done) + Count(log, r.done);
        };
        page->RunScript(wxString::Format("document.dispatchEvent(new KeyboardEvent('keydown', {key: '%s', ctrlKey: %s, "
                                         "shiftKey: %s, altKey: %s})); true",
                                         name, r.flags & wxACCEL_CTRL ? "true" : "false",
                                         r.flags & wxACCEL_SHIFT ? "true" : "false",
                                         r.flags & wxACCEL_ALT ? "true" : "false"));
        EXPECT_TRUE(WaitUntil([&] { return done() > 0; }, 10000));
        WaitForPages(*frame);
        PumpEvents(300);
        EXPECT_EQ(done(), 1);
        EXPECT_EQ(Count(log, "Event handled: evt_keyDown"), 1);
        if (frame->IsFullScreen())
            frame->ToggleFullScreen(true);
        PumpEvents(200);
    }
    frame->answerMessage = nullptr;
    frame->answerFilePrompt = nullptr;
    frame->SetModified(false);
    frame->ClearSession();
}

namespace
{
std::size_t LongestRecord(const LogCapture& log)
{
    std::size_t longest = 0;
    for (const std::string& message : log.messages)
        longest = std::max(longest, message.size());
    return longest;
}

// The script messages a view hands over: the length of the last one's text, and the length the
// view told of one it handed over without its text.
struct HandedOver : ScriptMessageWatch
{
    HandedOver()
        : ScriptMessageWatch([this](const wxWebViewEvent& message) {
              textLength = Platform::MessageText(message).size();
              oversized = Platform::OversizedMessageLength(message);
          })
    {
    }
    std::size_t textLength = 0;
    std::size_t oversized = 0;
};
}  // namespace

// The texts of a page reach the log cut, the window answering. A message posted by the page that
// names an element of 60 kB is refused where it is checked; the window's handlers, handed an
// element of a megabyte in a payload of each kind that names one, refuse it in a line; a text
// longer than the page's messages other than a table download is handed over by the view without
// its text, which is never converted; a script's result or error of a megabyte is logged by its
// start.
TEST(PageEvents, PageTextsReachTheLogCut)
{
    NotebookWebviewPage* page = FirstPageShown();
    ASSERT_TRUE(page);
    MainFrame* frame = ProgramFrame();
    {
        LogCapture log;
        page->RunScript("window.Tavro.postMessage(JSON.stringify({type: 'event', payload: {eventType: "
                        "'evt_chartSettingsBtn', objectType: 'chart', element: 'x'.repeat(60000), screenX: 1, "
                        "screenY: 1}})); true");
        ASSERT_TRUE(WaitUntil([&] { return log.Contains("Dropped a message of page"); }, 10000));
        EXPECT_TRUE(log.Contains("field \"element\" is longer than 128 bytes (60000)"));
        EXPECT_LT(LongestRecord(log), 1000u);
    }
    {
        const std::string element(1'000'000, 'x');
        const nlohmann::json payloads[] = {
            {{"eventType", "evt_chartSettingsBtn"}, {"objectType", "chart"}, {"element", element}, {"screenX", 1},
             {"screenY", 1}},
            {{"eventType", "evt_tableSettingsBtn"}, {"objectType", "table"}, {"element", element},
             {"tableComponent", "settingsButton"}},
            {{"eventType", "evt_imageSettingsBtn"}, {"objectType", "image"}, {"element", element}},
            {{"eventType", "evt_contextMenu"}, {"objectType", "chart"}, {"element", element}},
            {{"eventType", "evt_leftClick"}, {"objectType", "image"}, {"element", element},
             {"pos", {{"x", 1}, {"y", 1}}}},
            {{"eventType", "evt_tableDataDownload"}, {"objectType", "table"}, {"element", element},
             {"mimeType", "text/csv"}, {"filename", "a.csv"}, {"fileContents", "a"}},
        };
        for (const nlohmann::json& payload : payloads)
        {
            SCOPED_TRACE(payload["eventType"].get<std::string>());
            LogCapture log;
            HandlePageEvent(*frame, *page, payload);
            EXPECT_TRUE(log.Contains("Page event: the element named is longer than 128 bytes (1000000)"));
            EXPECT_LT(LongestRecord(log), 1000u);
        }
        EXPECT_TRUE(OpenPopups().empty());
    }
    {
        HandedOver seen;
        LogCapture log;
        // Three bytes of UTF-8 a character: a text converted would be told by its bytes.
        page->RunScript(
            wxString::Format("window.Tavro.postMessage('\\u20ac'.repeat(%zu)); true", MaxPageSmallMessageBytes + 1));
        ASSERT_TRUE(WaitUntil([&] { return log.Contains("Dropped a message of page"); }, 20000))
            << seen.oversized << " " << seen.textLength << " " << (log.messages.empty() ? std::string() : log.messages[0]);
        EXPECT_TRUE(log.Contains(wxString::Format("the message is too large (%zu bytes or more, at most %zu)",
                                                  MaxPageSmallMessageBytes + 1, MaxPageSmallMessageBytes)
                                     .utf8_string()));
        EXPECT_EQ(seen.oversized, MaxPageSmallMessageBytes + 1);
        EXPECT_EQ(seen.textLength, 0u);
    }
    {
        LogCapture log;
        page->RunScript("'y'.repeat(1e6)");
        ASSERT_TRUE(WaitUntil([&] { return log.Contains("Async script result received; value = yyy"); }, 10000));
        EXPECT_LT(LongestRecord(log), 1000u);
    }
    for (const bool utf8 : {false, true})
    {
        SCOPED_TRACE(utf8 ? "run as UTF-8" : "run");
        LogCapture log;
        const std::string script = "throw new Error('z'.repeat(1e6))";
        if (utf8)
            page->RunScriptUtf8(script);
        else
            page->RunScript(script);
        ASSERT_TRUE(WaitUntil([&] { return log.Contains("Async script execution failed: "); }, 10000));
        EXPECT_TRUE(log.Contains("zzz"));
        EXPECT_LT(LongestRecord(log), 1000u);
    }
}

namespace
{
// Whether the view has handed over a message that holds the marker.
struct MarkerSeen : ScriptMessageWatch
{
    explicit MarkerSeen(std::string marker)
        : ScriptMessageWatch([this](const wxWebViewEvent& message) {
              const std::string_view text = Platform::MessageText(message);
              seen = seen || (text.size() < 200 && text.find(this->marker) != std::string_view::npos);
          }),
          marker(std::move(marker))
    {
    }
    std::string marker;
    bool seen = false;
};
}  // namespace

// Storms of messages posted by a script inside the page, as a hostile or broken page posts them:
// each costs the window a few parses a turn, repeated texts are taken once, a text refused once
// is refused again unparsed, the rest is dropped and counted, refusals are told once with their
// count, and the storm's end leaves the window answering with nothing waiting.
TEST(PageEvents, MessageStormsCostTheWindowAFewMessagesATurn)
{
    NotebookWebviewPage* page = FirstPageShown();
    ASSERT_TRUE(page);
    MainFrame* frame = ProgramFrame();
    struct Storm
    {
        const char* what;
        int count;
        const char* message;  // a script expression of the i-th message's object
        const char* record;   // what the window logs of one handled or refused message
        long most;            // how many of those records at most
        bool repeated;        // the same text again and again: most of it is never parsed
        const char* summary;  // a record the storm's summary holds
        bool toldEachSecond = false;  // the record is a refusal, told again once a second has passed
    };
    const Storm storms[] = {
        {"2000 presses of F11", 2000,
         "{type: 'event', payload: {eventType: 'evt_keyDown', key: 'F11', ctrl: false, shift: false, alt: false, "
         "meta: false}}",
         "Event handled: evt_keyDown", 100, true, "as one with the same message before them"},
        {"5000 malformed", 5000, "'{' + 'x'.repeat(20)", "Script message received", 2, true, nullptr, true},
        {"5000 elements of 129 bytes, each its own", 5000,
         "{type: 'event', payload: {eventType: 'evt_chartSettingsBtn', objectType: 'chart', element: "
         "'e'.repeat(129), screenX: i, screenY: 1}}",
         "Dropped a message of page", 2, false, "more messages of page", true},
        // 300 texts of 64 KiB are 20 MB, far more than the view may hand over between two turns
        // (it hands over hundreds at a time): enough to find a turn that took too much, and cheap
        // enough on a loaded machine.
        {"300 messages of 64 KiB, each its own", 300,
         "{type: 'event', payload: {eventType: 'evt_other', n: i, data: big}}", "Unknown message event", 300, false,
         nullptr},
        {"300 log lines of 65000 characters", 300, "{type: 'log', message: big}", "xxxxx", 300, false, nullptr},
    };
    for (const Storm& storm : storms)
    {
        SCOPED_TRACE(storm.what);
        LogCapture log;
        MarkerSeen marker("__storm_done__");
        const std::size_t parsedBefore = page->Messages().Parsed();
        const wxLongLong started = wxGetLocalTimeMillis();
        page->RunScript(wxString::Format(
            "(function () { const big = 'x'.repeat(65000); for (let i = 0; i < %d; ++i) "
            "window.Tavro.postMessage(typeof (%s) === 'string' ? (%s) : JSON.stringify(%s)); "
            "window.Tavro.postMessage(JSON.stringify({type: 'log', message: '__storm_done__'})); return true; })()",
            storm.count, storm.message, storm.message, storm.message));
        // Patience only: a page's web process posts a storm of large texts slowly on a loaded
        // machine.
        ASSERT_TRUE(WaitUntil([&] { return marker.seen; }, 300000));
        // Nothing waits for long after the storm, and the window answers.
        EXPECT_TRUE(WaitUntil([&] { return page->Messages().Empty(); }, 5000));
        // A refusal is told once, and again for each second the storm went on until its last
        // message was parsed (a loaded machine draws a storm out): the count of the refusals in
        // between is in the next telling.
        const long most =
            storm.most + (storm.toldEachSecond ? (wxGetLocalTimeMillis() - started).ToLong() / 1000 : 0);
        bool answered = false;
        frame->CallAfter([&answered] { answered = true; });
        EXPECT_TRUE(WaitUntil([&] { return answered; }, 5000));
        // The summary comes within a second of the last refusal.
        PumpEvents(1300);
        const std::size_t parsed = page->Messages().Parsed() - parsedBefore;
        if (storm.repeated)
        {
            EXPECT_LT(parsed, static_cast<std::size_t>(storm.count) / 10);
        }
        // However fast they came, a turn took a few, and the view converted no more text between
        // two turns than the window has room for (it hands over hundreds of messages at a time).
        EXPECT_LE(page->Messages().LongestTurn(), PageMessageQueue::Limits().perTurn);
        EXPECT_LE(page->Messages().MostTakenBetweenTurns(),
                  PageMessageQueue::Limits().turnBytes + MaxPageSmallMessageBytes);
        EXPECT_GE(Count(log, storm.record), 1);
        EXPECT_LE(Count(log, storm.record), most);
        if (storm.summary)
        {
            EXPECT_TRUE(log.Contains(storm.summary));
        }
        if (frame->IsFullScreen())
            frame->ToggleFullScreen(true);
        PumpEvents(200);
    }
}

// A page's messages cross to the host only through the host's own script world, at its pace: the
// page's world has no way to the handler, a storm crosses at most a tick's worth between two
// answers of the window, a small sequence arrives whole and in order, a message longer than a tick
// crosses alone and whole, a text posted again and again crosses once with its count (taken by the
// window as one), and what found no room waiting in the page is counted and told.
TEST(PageEvents, APagesMessagesCrossAtTheHostsPace)
{
    NotebookWebviewPage* page = FirstPageShown();
    ASSERT_TRUE(page);
    wxWebView* view = page->webView;
    EXPECT_EQ(Platform::RunScriptAndWait(view, "String(!window.webkit || !window.webkit.messageHandlers || "
                                               "window.webkit.messageHandlers.Tavro === undefined)"),
              std::optional<wxString>("true"));
    std::vector<std::string> texts;
    std::size_t droppedTold = 0;
    ScriptMessageWatch watch([&](const wxWebViewEvent& message) {
        if (message.GetEventObject() != view)
            return;
        droppedTold += Platform::DroppedInPage(message);
        if (Platform::DroppedInPage(message) == 0)
            texts.insert(texts.end(), 1 + Platform::RepeatsOf(message),
                         Platform::OversizedMessageLength(message) > 0 ? std::string("(oversized)")
                                                                       : std::string(Platform::MessageText(message)));
    });
    const auto crossedAtPace = [&] {
        const Platform::MessageCrossings crossings = Platform::TakeMessageCrossings(view);
        EXPECT_GT(crossings.answers, 1u);
        EXPECT_LE(crossings.mostMessages, Platform::kPageTickMessages);
        EXPECT_LE(crossings.mostCharacters, Platform::kPageTickCharacters);
    };
    {
        SCOPED_TRACE("a sequence, a text again and again, a message longer than a tick, and posts straight to "
                     "the handler");
        Platform::TakeMessageCrossings(view);
        const std::size_t takenAsOne = page->Messages().Coalesced();
        page->AwaitTableDownload(true);
        page->RunScript("(function () { for (let i = 0; i < 40; ++i) "
                        "window.Tavro.postMessage(JSON.stringify({type: 'log', message: 'seq ' + i + "
                        "' \\u00fc\\u20ac\\ud83d\\ude00 \"q\" \\\\'})); "
                        "for (let i = 0; i < 500; ++i) window.Tavro.postMessage(JSON.stringify({type: 'log', "
                        "message: 'again'})); "
                        "window.Tavro.postMessage(JSON.stringify({type: 'log', message: 'big ' + 'y'.repeat(300000)})); "
                        "try { window.webkit.messageHandlers.Tavro.postMessage('direct'); } catch (error) {} "
                        "window.Tavro.postMessage(JSON.stringify({type: 'log', message: 'after'})); return true; })()");
        std::vector<std::string> expected;
        for (int i = 0; i < 40; ++i)
            expected.push_back("{\"type\":\"log\",\"message\":\"seq " + std::to_string(i) +
                               " \u00fc\u20ac\U0001F600 \\\"q\\\" \\\\\"}");
        expected.insert(expected.end(), 500, "{\"type\":\"log\",\"message\":\"again\"}");
        expected.push_back("{\"type\":\"log\",\"message\":\"big " + std::string(300000, 'y') + "\"}");
        expected.push_back("{\"type\":\"log\",\"message\":\"after\"}");
        ASSERT_TRUE(WaitUntil([&] { return texts.size() >= expected.size(); }, 60000));
        PumpEvents(300);
        page->AwaitTableDownload(false);
        EXPECT_TRUE(texts == expected) << texts.size() << " texts, the first " << texts.front().substr(0, 80);
        EXPECT_GE(page->Messages().Coalesced() - takenAsOne, 499u);
        crossedAtPace();
    }
    {
        SCOPED_TRACE("a storm of texts each its own, more than the page keeps waiting");
        texts.clear();
        LogCapture log;
        constexpr std::size_t kPosted = Platform::kPageWaitingTexts + 1808;
        page->RunScript(wxString::Format(
            "(function () { const big = 'z'.repeat(65000); for (let i = 0; i < %zu; ++i) "
            "window.Tavro.postMessage(JSON.stringify({type: 'log', message: 'n' + i + (i %% 50 === 0 ? big : '')})); "
            "try { for (let i = 0; i < 1000; ++i) window.webkit.messageHandlers.Tavro.postMessage('direct'); } "
            "catch (error) {} return true; })()",
            kPosted));
        ASSERT_TRUE(WaitUntil([&] { return texts.size() + droppedTold >= kPosted; }, 300000));
        PumpEvents(1300);
        EXPECT_EQ(texts.size() + droppedTold, kPosted);
        EXPECT_GT(droppedTold, 0u);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("(oversized)")), 0);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("direct")), 0);
        EXPECT_TRUE(log.Contains("messages of page")) << "the page's drops are told";
        EXPECT_TRUE(log.Contains("they came faster than the window takes them"));
        crossedAtPace();
    }
}

// The log pane keeps its latest lines only, however many records come and however long they are.
TEST(PageEvents, TheLogPaneKeepsItsLatestLines)
{
    ASSERT_TRUE(StartProgram());
    auto* pane = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowByName("text", ProgramFrame()));
    ASSERT_TRUE(pane);
    const bool verbose = wxLog::GetVerbose();
    wxLog::SetVerbose(true);
    for (int i = 0; i < 5000; ++i)
        wxLogVerbose("line %d %s", i, wxString('y', i % 7 == 0 ? 60000 : 100));
    wxLog::SetVerbose(verbose);
    EXPECT_LE(pane->GetNumberOfLines(), static_cast<int>(LogPaneTarget::MaxLines) + 1);
    EXPECT_LE(pane->GetLastPosition(), static_cast<long>(LogPaneTarget::MaxChars));
    EXPECT_TRUE(pane->GetValue().Contains("line 4999 ")) << "the latest line is kept";
    EXPECT_FALSE(pane->GetValue().Contains("line 0 ")) << "the oldest lines went";
}

// A page's view that has never awaited a table download (its bound never set) takes messages only
// as large as the pages' other messages: a longer text is handed over by its length alone.
TEST(PageEvents, AViewThatNeverAwaitedADownloadTakesOnlySmallMessages)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(frame);
    wxWebView* view = Platform::NewPageWebView(frame, 99);
    ASSERT_TRUE(view);
    ASSERT_TRUE(Platform::AddMessageHandler(view));
    view->SetPage("<html><body>fresh</body></html>", "");
    ASSERT_TRUE(WaitUntil([&] { return Platform::RunScriptAndWait(view, "document.body.textContent", 2000) ==
                                       std::optional<wxString>("fresh"); },
                          20000));
    HandedOver seen;
    for (const std::size_t length : {MaxPageSmallMessageBytes, MaxPageSmallMessageBytes + 1})
    {
        SCOPED_TRACE(length);
        seen.textLength = 0;
        seen.oversized = 0;
        Platform::RunScriptAsync(view, wxString::Format("window.Tavro.postMessage('a'.repeat(%zu)); true", length));
        ASSERT_TRUE(WaitUntil([&] { return seen.textLength > 0 || seen.oversized > 0; }, 10000));
        EXPECT_EQ(seen.oversized, length > MaxPageSmallMessageBytes ? length : 0u);
        EXPECT_EQ(seen.textLength, length > MaxPageSmallMessageBytes ? 0u : length);
    }
    view->Destroy();
    PumpEvents(100);
}
