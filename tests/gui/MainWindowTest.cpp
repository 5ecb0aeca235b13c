#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <gtk/gtk.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/fileconf.h>
#include <wx/weakref.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "AboutDialog.h"
#include "AppEvents.h"
#include "AppSettingsDialog.h"
#include "GuiTestSupport.h"
#include "IdentifyColourDialog.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "support/LogCapture.h"
#include "support/WindowTestSupport.h"

namespace
{
wxString ConfigPath()
{
    return wxString::FromUTF8(TestHome()) + "/.config/Tavro/Tavro.conf";
}

wxString RecentImage(int i)
{
    return wxString::FromUTF8(TestHome()) + wxString::Format("/image%d.png", i);
}

// While alive, the session commands' file prompts are cancelled, their questions answered No and
// a colour identification (a recent image) cancelled, so that every command returns at once.
class DeclineSessionPrompts
{
public:
    explicit DeclineSessionPrompts(MainFrame* frame) : frame(frame)
    {
        frame->answerFilePrompt = [](const wxString&, long) { return wxString(); };
        frame->answerMessage = [](const wxString&, long) { return static_cast<int>(wxNO); };
        frame->answerOptionsDialog = [](AppSettingsDialog&) { return static_cast<int>(wxID_CANCEL); };
        cancel.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
            for (wxWindow* window : wxTopLevelWindows)
            {
                if (auto* about = dynamic_cast<AboutDialog*>(window); about && about->IsModal())
                    about->EndModal(wxID_OK);
                auto* dialog = dynamic_cast<IdentifyColourDialog*>(window);
                if (dialog && dialog->IsModal())
                {
                    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
                    click.SetEventObject(dialog->FindWindow(wxID_CANCEL));
                    dialog->FindWindow(wxID_CANCEL)->GetEventHandler()->ProcessEvent(click);
                }
            }
        });
        cancel.Start(100);
    }
    ~DeclineSessionPrompts()
    {
        cancel.Stop();
        frame->answerFilePrompt = nullptr;
        frame->answerMessage = nullptr;
        frame->answerOptionsDialog = nullptr;
    }

private:
    MainFrame* frame;
    wxTimer cancel;
};


bool ProcessKey(wxWindow* window, int key, bool ctrl, bool shift, bool alt)
{
    wxKeyEvent event(wxEVT_KEY_DOWN);
    event.m_keyCode = key;
    event.SetControlDown(ctrl);
    event.SetShiftDown(shift);
    event.SetAltDown(alt);
    event.SetEventObject(window);
    return window->GetEventHandler()->ProcessEvent(event);
}
}  // namespace

namespace
{
// What the status line said once the window was made, before any test could change it.
wxString& StatusAtStart()
{
    static wxString text;
    return text;
}
}  // namespace

// Starts the program once for the tests of this run, as its entry point would.
bool StartProgram()
{
    static bool started = false;
    static bool ok = false;
    if (!started)
    {
        started = true;
        ok = wxGetApp().CallOnInit();
        if (ok && ProgramFrame() && ProgramFrame()->GetStatusBar())
            StatusAtStart() = ProgramFrame()->GetStatusBar()->GetStatusText(0);
        // Every suite runs in a process of its own, and its first test finds the program as the
        // others do: its pages loaded and the command line's file taken (by their notice).
        const wxLongLong end = wxGetLocalTimeMillis() + 60000;
        while (ok && ProgramFrame() && !ProgramFrame()->IsReadyNoticeSent() && wxGetLocalTimeMillis() < end)
            PumpEvents(50);
        PumpEvents(500);
    }
    return ok && ProgramFrame();
}

void PumpEvents(int milliseconds)
{
    PumpEventsFor(milliseconds);
}

void PrepareStoredSettings()
{
    // Ten recent images, one more than the list keeps.
    wxFileName::Mkdir(wxFileName(ConfigPath()).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    std::ofstream out(ConfigPath().utf8_string());
    out << "[ImageFileHistory]\n";
    for (int i = 1; i <= 10; ++i)
    {
        std::ofstream(RecentImage(i).utf8_string()) << "x";
        out << "file" << i << "=" << RecentImage(i).utf8_string() << "\n";
    }
    // A line without a key, which the toolkit's parser would assert on: the store mends it.
    out << "=orphan\n";
}

// The damaged settings file was mended at start-up, the original kept beside it, and the log
// pane says so although logging is off until the pane exists.
TEST(MainWindow, SaysThatTheDamagedSettingsFileWasMended)
{
    ASSERT_TRUE(StartProgram());
    EXPECT_TRUE(wxFileName::FileExists(ConfigPath() + ".damaged"));
    auto* log = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowByName("text", ProgramFrame()));
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->GetValue().Contains("was damaged and has been mended")) << log->GetValue().utf8_string();
}

TEST(MainWindow, StartsWithItsLayoutLogAndStatusLine)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle(), "Tavro 0.6");
    EXPECT_EQ(frame->GetName(), "voMainWin");
    // No stored geometry: 60 % by 80 % of the 1280 x 1024 display, centred.
    EXPECT_EQ(frame->GetSize(), wxSize(768, 819));
    EXPECT_EQ(frame->GetMinSize(), frame->FromDIP(wxSize(600, 400)));
    EXPECT_NEAR(frame->GetPosition().x, (1280 - 768) / 2, 2);
    // Where the display shows it, not only where the toolkit believes it is.
    int x = -1;
    int y = -1;
    gdk_window_get_root_origin(gtk_widget_get_window(frame->GetHandle()), &x, &y);
    EXPECT_NEAR(x, (1280 - 768) / 2, 2);
    EXPECT_NEAR(y, (1024 - 819) / 2, 2);
    EXPECT_TRUE(frame->GetIcons().GetIconCount() >= 8);

    wxSizer* sizer = frame->GetSizer();
    ASSERT_TRUE(sizer);
    ASSERT_EQ(sizer->GetItemCount(), 3u);
    auto* top = wxWindow::FindWindowByName("panel", frame);
    auto* notebook = dynamic_cast<wxNotebook*>(wxWindow::FindWindowByName("notebook", frame));
    auto* log = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowByName("text", frame));
    ASSERT_TRUE(top && notebook && log);
    EXPECT_EQ(sizer->GetItem(size_t(0))->GetWindow(), top);
    EXPECT_EQ(sizer->GetItem(size_t(0))->GetProportion(), 3);
    EXPECT_EQ(sizer->GetItem(size_t(1))->GetWindow(), notebook);
    EXPECT_EQ(sizer->GetItem(size_t(1))->GetProportion(), 6);
    EXPECT_EQ(sizer->GetItem(size_t(2))->GetWindow(), log);
    EXPECT_EQ(sizer->GetItem(size_t(2))->GetProportion(), 1);
    EXPECT_LT(top->GetPosition().y, notebook->GetPosition().y);
    EXPECT_LT(notebook->GetPosition().y, log->GetPosition().y);
    ASSERT_EQ(top->GetSizer()->GetItemCount(), 2u);
    EXPECT_EQ(top->GetSizer()->GetItem(size_t(0))->GetProportion(), 3);
    // The legend is at least 230 DIP wide and never hides its columns, the Use toggles included.
    auto* legend = dynamic_cast<wxDataViewCtrl*>(top->GetSizer()->GetItem(size_t(1))->GetWindow());
    ASSERT_NE(legend, nullptr);
    EXPECT_GE(legend->GetMinSize().x, frame->FromDIP(230));
    int columnsWidth = 0;
    for (unsigned i = 0; i < legend->GetColumnCount(); ++i)
        columnsWidth += legend->GetColumn(i)->GetWidth();
    EXPECT_GE(legend->GetClientSize().x, columnsWidth);

    // Without switches nothing is recorded before the window exists.
    EXPECT_TRUE(log->GetLineText(0).EndsWith("Application ready")) << log->GetValue();
    EXPECT_TRUE(log->IsEditable() == false);

    wxStatusBar* bar = frame->GetStatusBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->GetName(), "status_line");
    EXPECT_EQ(bar->GetFieldsCount(), 2);
    EXPECT_EQ(StatusAtStart(), "Panel analysis tool");
    // The settings button, and the download's Cancel, which shows only while a download runs.
    wxButton* button = nullptr;
    wxButton* cancel = nullptr;
    for (wxWindow* child : bar->GetChildren())
        if (auto* b = dynamic_cast<wxButton*>(child))
            (b->GetName() == "download_cancel" ? cancel : button) = b;
    ASSERT_TRUE(button);
    ASSERT_TRUE(cancel);
    EXPECT_FALSE(cancel->IsShown());
    EXPECT_EQ(button->GetLabel(), wxString::FromUTF8("\xE2\x9A\x99"));
    EXPECT_EQ(button->GetToolTipText(), "Configure the application settings");
    wxRect field;
    ASSERT_TRUE(bar->GetFieldRect(1, field));
    EXPECT_TRUE(field.Contains(button->GetRect().GetTopLeft())) << field.x << " " << button->GetRect().x;
}

TEST(MainWindow, HasEveryMenuItemBoundToItsHandler)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->GetMenuCount(), 3u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    EXPECT_EQ(bar->GetMenuLabel(1), "&View");
    EXPECT_EQ(bar->GetMenuLabel(2), "&Help");

    struct Item { const char* label; const char* help; int id; };  // id -1: a fresh one; 0: separator
    const std::vector<Item> file = {
        {"&New Project\tCtrl+N", "Start a new project", wxID_NEW},
        {"Open &Project\tCtrl+Shift+O", "Open an existing project", -1},
        {"", "", 0},
        {"&Import Image\tCtrl+O", "Import an image file", wxID_OPEN},
        {"", "", 0},
        {"&Close", "Clear the current session", -1},
        {"", "", 0},
        {"&Save Project\tCtrl+S", "Save the current project", wxID_SAVE},
        {"Save Project &As\tF12", "Save the current project to a new file", wxID_SAVEAS},
        {"", "", 0},
        {"&Export", "Export project data", -1},
        {"", "", 0},
        {"&Options", "Configure the application settings", -1},
        {"", "", 0},
        {"Recent Images", "", -1},
        {"Recent Projects", "", -1},
        {"", "", 0},
        {"E&xit\tAlt-X", "Exit the program", wxID_EXIT},
    };
    const std::vector<Item> exports = {
        {"&Export Panel", "Export the panel image to file", -1},
        {"E&xport Class Masks", "Export the current panel classes as mask images", -1},
        {"Export Object Stats", "Export object statistics to file", -1},
    };
    auto check = [](wxMenu* menu, const std::vector<Item>& expected) {
        ASSERT_EQ(menu->GetMenuItemCount(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            wxMenuItem* item = menu->FindItemByPosition(i);
            SCOPED_TRACE(expected[i].label);
            if (expected[i].id == 0)
            {
                EXPECT_TRUE(item->IsSeparator());
                continue;
            }
            EXPECT_EQ(item->GetItemLabel(), wxString::FromUTF8(expected[i].label));
            EXPECT_EQ(item->GetHelp(), expected[i].help);
            if (expected[i].id > 0)
            {
                EXPECT_EQ(item->GetId(), expected[i].id);
            }
        }
    };
    wxMenu* fileMenu = bar->GetMenu(0);
    check(fileMenu, file);
    wxMenu* exportMenu = fileMenu->FindItemByPosition(10)->GetSubMenu();
    ASSERT_TRUE(exportMenu);
    check(exportMenu, exports);
    check(bar->GetMenu(1), {{"&Full Screen\tF11", "Toggle full screen mode", -1}});
    check(bar->GetMenu(2), {{"&About\tF1", "Show about dialog", wxID_ABOUT}});

    // Accelerators as the labels name them.
    std::unique_ptr<wxAcceleratorEntry> exitAccel(fileMenu->FindItem(wxID_EXIT)->GetAccel());
    ASSERT_TRUE(exitAccel);
    EXPECT_EQ(exitAccel->GetKeyCode(), 'X');
    EXPECT_EQ(exitAccel->GetFlags(), wxACCEL_ALT);
    std::unique_ptr<wxAcceleratorEntry> openAccel(fileMenu->FindItemByPosition(1)->GetAccel());
    ASSERT_TRUE(openAccel);
    EXPECT_EQ(openAccel->GetFlags(), wxACCEL_CTRL | wxACCEL_SHIFT);

    // The recent images: the first 9 of the 10 stored, with the list's ids.
    wxMenu* recentImages = fileMenu->FindItemByPosition(14)->GetSubMenu();
    ASSERT_TRUE(recentImages);
    EXPECT_EQ(recentImages->GetMenuItemCount(), 9u);
    EXPECT_EQ(recentImages->FindItemByPosition(0)->GetId(), wxID_FILE1);
    ASSERT_TRUE(fileMenu->FindItemByPosition(15)->GetSubMenu());
    EXPECT_EQ(fileMenu->FindItemByPosition(15)->GetSubMenu()->GetMenuItemCount(), 0u);

    // Every command item reaches a handler (Exit is left out: it would close the window).
    std::vector<int> ids = {wxID_NEW, wxID_OPEN, wxID_SAVE, wxID_SAVEAS, wxID_ABOUT, wxID_FILE1, wxID_FILE1 + 9};
    for (size_t pos : {1u, 5u, 12u})
        ids.push_back(fileMenu->FindItemByPosition(pos)->GetId());
    for (size_t pos = 0; pos < 3; ++pos)
        ids.push_back(exportMenu->FindItemByPosition(pos)->GetId());
    ids.push_back(bar->GetMenu(1)->FindItemByPosition(0)->GetId());
    DeclineSessionPrompts decline(frame);
    for (int id : ids)
    {
        wxCommandEvent command(wxEVT_MENU, id);
        command.SetEventObject(frame);
        EXPECT_TRUE(frame->ProcessWindowEvent(command)) << id;
    }

    // With no panel the export items are disabled.
    for (size_t pos = 0; pos < 3; ++pos)
    {
        wxUpdateUIEvent update(exportMenu->FindItemByPosition(pos)->GetId());
        update.SetEventObject(frame);
        EXPECT_TRUE(frame->ProcessWindowEvent(update));
        EXPECT_TRUE(update.GetSetEnabled());
        EXPECT_FALSE(update.GetEnabled());
    }
}

TEST(MainWindow, FrameLoadedNoticeOpensTheCommandLineFileOnce)
{
    ASSERT_TRUE(StartProgram());
    LogCapture log;
    const std::string record = std::string("Loading image from command line: ") + kCommandLineFile;
    auto count = [&] {
        return std::count_if(log.messages.begin(), log.messages.end(),
                             [&](const std::string& m) { return m == record; });
    };
    // A stray menu command that reaches the application object opens nothing.
    wxTheApp->QueueEvent(new wxCommandEvent(wxEVT_MENU, wxID_ANY));
    wxTheApp->QueueEvent(new wxCommandEvent(wxEVT_MENU, 4242));
    PumpEvents(100);
    EXPECT_EQ(count(), 0);
    // The main window sent its notice once its pages had loaded, and that took the file: later
    // notices open nothing.
    const wxLongLong end = wxGetLocalTimeMillis() + 30000;
    while (!ProgramFrame()->IsReadyNoticeSent() && wxGetLocalTimeMillis() < end)
        PumpEvents(50);
    ASSERT_TRUE(ProgramFrame()->IsReadyNoticeSent());
    PumpEvents(100);
    wxTheApp->QueueEvent(new wxCommandEvent(EVT_FRAME_LOADED));
    wxTheApp->QueueEvent(new wxCommandEvent(EVT_FRAME_LOADED));
    PumpEvents(100);
    EXPECT_EQ(count(), 0);
}

TEST(MainWindow, ShortcutKeysActOnceAndOthersPassOn)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    struct Key { int code; bool ctrl, shift, alt; bool handled; };
    DeclineSessionPrompts decline(frame);
    // A handled key is not skipped, so GTK does not fire the menu accelerator as well.
    for (const Key& k : {Key{'N', true, false, false, true}, Key{'O', true, false, false, true},
                         Key{'O', true, true, false, true}, Key{'S', true, false, false, true},
                         Key{WXK_F1, false, false, false, true}, Key{WXK_F12, false, false, false, true},
                         Key{WXK_F11, false, false, false, true}, Key{'O', false, true, false, false},
                         Key{'Q', true, false, false, false}, Key{WXK_ESCAPE, false, false, false, false}})
        EXPECT_EQ(ProcessKey(frame, k.code, k.ctrl, k.shift, k.alt), k.handled) << k.code;
}

// Last in this file: it ends the program. The close comes as one that cannot be refused, while an
// export runs on its worker: the export is stopped (its file left as it was) and waited for, and
// the window goes only after it, not under the functions that wait for it.
TEST(MainWindow, ShutsDownSavingSettingsColoursHistoryAndGeometry)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    wxGetApp().GetSettings().distUnit = DistUnit::Feet;
    wxGetApp().GetColourData().SetCustomColour(3, *wxRED);
    frame->SetSize(700, 500);
    // The picture imported last heads the recent list, whatever other tests imported before.
    const wxString imported = HomeFile("closing bands.png");
    ASSERT_TRUE(BandImage().SaveFile(imported, wxBITMAP_TYPE_PNG));
    {
        ColourDialogAccepter accept;
        ASSERT_TRUE(frame->LoadImageFile(imported));
        ASSERT_EQ(accept.Accepted(), 1);
    }
    ASSERT_TRUE(WaitForPages(*frame));
    frame->SetModified(false);
    PumpEvents(200);
    // The window leaves the top-level list at once but is deleted on idle time; its destructor
    // and the toolkit's geometry save run before the application's exit, as in the main loop.
    wxWeakRef<MainFrame> alive(frame);
    const wxString points = HomeFile("closing.asc");
    std::ofstream(points.utf8_string()) << "old";
    frame->answerFilePrompt = [&](const wxString&, long) { return points; };
    frame->answerChoice = [](const wxString&, const std::vector<wxString>&) { return 0; };
    int steps = 0;
    bool aliveDuringExport = true;
    frame->answerProgress = [&](const wxString&, int, int) {
        if (++steps == 1)
            frame->Close(true);
        aliveDuringExport = aliveDuringExport && alive;
        return true;
    };
    wxCommandEvent command;
    frame->OnExportImage(command);
    EXPECT_TRUE(alive) << "the window went under the export";
    EXPECT_TRUE(aliveDuringExport);
    EXPECT_EQ(steps, 1) << "the export went on after the close stopped it";
    EXPECT_EQ(ReadBytes(points), "old");
    for (int i = 0; i < 100 && alive; ++i)
        PumpEvents(20);
    ASSERT_FALSE(alive);
    ASSERT_EQ(wxTheApp->GetTopWindow(), nullptr);
    EXPECT_EQ(wxGetApp().OnExit(), 0);

    ASSERT_TRUE(wxFileName::FileExists(ConfigPath()));
    wxFileConfig stored("Tavro", "Quelmar", ConfigPath(), "", wxCONFIG_USE_LOCAL_FILE);
    EXPECT_EQ(stored.Read("/Settings/DistUnit", ""), "feet");
    EXPECT_EQ(stored.Read("/Settings/Analysis/CleanMethod", ""), "bbox");
    EXPECT_EQ(stored.Read("/Settings/CustomColours/Colour0", ""), "rgb(0, 0, 0)");
    EXPECT_EQ(stored.Read("/Settings/CustomColours/Colour3", ""), "rgb(255, 0, 0)");
    EXPECT_EQ(stored.Read("/Settings/CustomColours/Colour15", ""), "rgb(240, 240, 240)");
    // The list is full: nine of the ten it started with and those added since.
    EXPECT_EQ(stored.Read("/ImageFileHistory/file1", ""), imported);
    EXPECT_FALSE(stored.Read("/ImageFileHistory/file9", "").empty());
    EXPECT_EQ(stored.ReadLong("/Persistent_Options/Window/voMainWin/w", 0), 700);
    EXPECT_EQ(stored.ReadLong("/Persistent_Options/Window/voMainWin/h", 0), 500);
}
