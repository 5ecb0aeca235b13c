// The main window's menus, its event bindings and the small handlers it defines in place.

#include <wx/button.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/webview.h>

#include "AppEvents.h"
#include "MainFrame.h"
#include "NotebookWebviewPage.h"
#include "Platform/Platform.h"

namespace
{
// Appends an item that the toolkit gives a fresh id; returns that id.
int AppendNew(wxMenu* menu, const wxString& label, const wxString& help)
{
    return menu->Append(wxID_ANY, label, help)->GetId();
}

// The group path is the only thing that separates one history from the other in the shared
// configuration. Get(false) hands back the current configuration object without creating one, so
// when there is none the history stays empty and the menu simply has no entries.
void LoadHistory(wxFileHistory& history, const wxString& path)
{
    wxConfigBase* config = wxConfigBase::Get(false);
    if (!config)
        return;
    config->SetPath(path);
    history.Load(*config);
    // The configuration object is shared and remembers its path: left inside the group, a later
    // read by relative name elsewhere would look in the wrong place.
    config->SetPath("/");
}
}  // namespace

// Items with stock ids are bound by those ids. The others get their ids while the menus are built,
// which is why the ids are kept in locals and the bindings are made in this same method. A new
// item made with AppendNew does nothing until its returned id is bound below.
void MainFrame::CreateMenus()
{
    auto* fileMenu = new wxMenu;
    fileMenu->Append(wxID_NEW, _("&New Project\tCtrl+N"), _("Start a new project"));
    const int openProjectId = AppendNew(fileMenu, _("Open &Project\tCtrl+Shift+O"), _("Open an existing project"));
    fileMenu->AppendSeparator();
    fileMenu->Append(wxID_OPEN, _("&Import Image\tCtrl+O"), _("Import an image file"));
    fileMenu->AppendSeparator();
    const int closeId = AppendNew(fileMenu, _("&Close"), _("Clear the current session"));
    fileMenu->AppendSeparator();
    fileMenu->Append(wxID_SAVE, _("&Save Project\tCtrl+S"), _("Save the current project"));
    fileMenu->Append(wxID_SAVEAS, _("Save Project &As\tF12"), _("Save the current project to a new file"));
    fileMenu->AppendSeparator();

    auto* exportMenu = new wxMenu;
    const int exportPanelId = AppendNew(exportMenu, _("&Export Panel"), _("Export the panel image to file"));
    const int exportMasksId =
        AppendNew(exportMenu, _("E&xport Class Masks"), _("Export the current panel classes as mask images"));
    const int exportObjectsId = AppendNew(exportMenu, _("Export Object Stats"), _("Export object statistics to file"));
    fileMenu->Append(wxID_ANY, _("&Export"), exportMenu, _("Export project data"));
    fileMenu->AppendSeparator();
    const int optionsId = AppendNew(fileMenu, _("&Options"), _("Configure the application settings"));
    fileMenu->AppendSeparator();

    auto* recentImages = new wxMenu;
    fileMenu->Append(wxID_ANY, _("Recent Images"), recentImages);
    // UseMenu comes before the load because wxFileHistory::Load adds the entries it reads to the
    // menus it already knows; the other way round, the submenu would start empty.
    imageHistory.UseMenu(recentImages);
    LoadHistory(imageHistory, "/ImageFileHistory");
    auto* recentProjects = new wxMenu;
    fileMenu->Append(wxID_ANY, _("Recent Projects"), recentProjects);
    projectHistory.UseMenu(recentProjects);
    LoadHistory(projectHistory, "/ProjectFileHistory");
    fileMenu->AppendSeparator();
    fileMenu->Append(wxID_EXIT, _("E&xit\tAlt-X"), _("Exit the program"));

    auto* viewMenu = new wxMenu;
    const int fullScreenId = AppendNew(viewMenu, _("&Full Screen\tF11"), _("Toggle full screen mode"));

    auto* helpMenu = new wxMenu;
    helpMenu->Append(wxID_ABOUT, _("&About\tF1"), _("Show about dialog"));

    auto* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, _("&File"));
    menuBar->Append(viewMenu, _("&View"));
    menuBar->Append(helpMenu, _("&Help"));
    // From here on the frame owns the bar, and the bar owns its menus and submenus, so none of the
    // pointers made above is deleted by hand.
    SetMenuBar(menuBar);

    Bind(wxEVT_MENU, &MainFrame::OnNewProject, this, wxID_NEW);
    Bind(wxEVT_MENU, &MainFrame::OnOpenProject, this, openProjectId);
    Bind(wxEVT_MENU, &MainFrame::OnImportImage, this, wxID_OPEN);
    // Close has an id of its own but no handler of its own: clearing the session and starting a
    // new project are the same command.
    Bind(wxEVT_MENU, &MainFrame::OnNewProject, this, closeId);
    Bind(wxEVT_MENU, &MainFrame::OnSaveProject, this, wxID_SAVE);
    Bind(wxEVT_MENU, &MainFrame::OnSaveProjectAs, this, wxID_SAVEAS);
    Bind(wxEVT_MENU, &MainFrame::OnExportImage, this, exportPanelId);
    Bind(wxEVT_MENU, &MainFrame::OnExportClassAsImages, this, exportMasksId);
    Bind(wxEVT_MENU, &MainFrame::OnExportObjectStats, this, exportObjectsId);
    Bind(wxEVT_MENU, &MainFrame::OnOptions, this, optionsId);
    Bind(wxEVT_MENU, &MainFrame::OnExitCommand, this, wxID_EXIT);
    Bind(wxEVT_MENU, &MainFrame::OnFullScreenCommand, this, fullScreenId);
    Bind(wxEVT_MENU, &MainFrame::OnAbout, this, wxID_ABOUT);
    // Kept in a member as well, so that the export items can be found by id after this method's
    // locals are gone. Each id also gets an update handler, which greys the item while the active
    // panel has no valid engine.
    exportItemIds = {exportPanelId, exportMasksId, exportObjectsId};
    for (int id : exportItemIds)
        Bind(wxEVT_UPDATE_UI, &MainFrame::OnExportItemUpdateUI, this, id);
    // Both ends of the range count, so these are 18 ids. One handler serves both recent lists and
    // has to tell them apart by the id it receives.
    Bind(wxEVT_MENU, &MainFrame::OnRecentFile, this, wxID_FILE1, wxID_FILE1 + 17);
}

void MainFrame::BindEvents()
{
    // Mouse and key events do not travel up to the parent window, so they are bound on the child
    // that receives them. For the legend that is the inner window holding the rows, not the
    // control itself. The data view events further down do travel up, and the frame can bind them
    // on itself.
    imagePanel->Bind(wxEVT_RIGHT_UP, &MainFrame::OnImagePanelRightUp, this);
    imagePanel->Bind(wxEVT_KEY_DOWN, &MainFrame::OnKeyDown, this);
    legend->GetMainWindow()->Bind(wxEVT_MOTION, &MainFrame::OnLegendMouseMotion, this);

    Bind(wxEVT_DATAVIEW_ITEM_VALUE_CHANGED, &MainFrame::OnDvcValueChanged, this);
    Bind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &MainFrame::OnDvcEditDone, this);
    Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &MainFrame::OnDvcContextMenu, this);
    Bind(wxEVT_DATAVIEW_COLUMN_HEADER_RIGHT_CLICK, &MainFrame::OnDvcHeaderRightClick, this);
    Bind(EVT_LEGEND_COLOUR_CLICKED, &MainFrame::OnDvcCellClick, this);
    Bind(EVT_COLUMN_STATS_REQUESTED, &MainFrame::OnColumnStatsRequested, this);
    Bind(EVT_IMAGE_FILE_DROPPED, &MainFrame::OnImageFileDrop, this);
    Bind(EVT_URL_DROPPED, &MainFrame::OnURLDrop, this);
    Bind(EVT_UPDATE_OPTIONS_REQUESTED, &MainFrame::OnUpdateOptionsRequested, this);
    Bind(EVT_PANEL_CHANGED, &MainFrame::OnPanelChanged, this);
    Bind(EVT_TRANSITIONS_UPDATE, &MainFrame::OnTransitionsUpdate, this);
    Bind(wxEVT_KEY_DOWN, &MainFrame::OnKeyDown, this);
    Bind(wxEVT_CHAR_HOOK, &MainFrame::OnCharHook, this);
    Bind(wxEVT_IDLE, &MainFrame::OnIdle, this);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
    Bind(wxEVT_SIZE, &MainFrame::OnSize, this);
    Bind(wxEVT_DPI_CHANGED, &MainFrame::OnDPIChanged, this);
    Bind(wxEVT_DISPLAY_CHANGED, &MainFrame::OnDisplayChanged, this);
    Bind(wxEVT_MENU_HIGHLIGHT, &MainFrame::OnMenuHighlight, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &MainFrame::OnSysColourChanged, this);
    // The timer's owner is the window, so its ticks arrive here, not at the timer.
    Bind(wxEVT_TIMER, &MainFrame::OnPageLoadTimer, this, pageLoadTimer.GetId());
    // The pages' load events and script results come up from their views.
    Bind(wxEVT_WEBVIEW_LOADED, &MainFrame::OnWebViewLoaded, this);
    Bind(wxEVT_WEBVIEW_SCRIPT_RESULT, &MainFrame::OnScriptResult, this);
}

void MainFrame::OnExitCommand(wxCommandEvent&)
{
    // This only asks: the close event goes to OnClose, and false leaves that handler free to veto
    // it.
    Close(false);
}

void MainFrame::OnFullScreenCommand(wxCommandEvent&)
{
    ToggleFullScreen(notebook->IsShown());
}

// The toolkit asks this again and again, not just once when a menu opens, so the test has to stay
// cheap.
void MainFrame::OnExportItemUpdateUI(wxUpdateUIEvent& event)
{
    event.Enable(GetActivePanel().engine.IsValid());
}

void MainFrame::OnMenuHighlight(wxMenuEvent& event)
{
    // The highlighted item may belong to a popup menu, which the menu bar knows nothing about, so
    // the event's own menu is searched first and the bar second. When help text is found the event
    // is not skipped, or the frame's default handling would also act on it. A separator or an item
    // without help goes to that default.
    wxMenuItem* item = nullptr;
    if (event.GetMenu())
        item = event.GetMenu()->FindItem(event.GetMenuId());
    if (!item && GetMenuBar())
        item = GetMenuBar()->FindItem(event.GetMenuId());
    if (item && !item->GetHelp().empty())
        DoGiveHelp(item->GetHelp(), true);
    else
        event.Skip();
}

void MainFrame::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    event.Skip();
    const bool dark = wxSystemSettings::GetAppearance().IsDark();
    // The notebook is tested on every pass because a colour change can arrive while there is none.
    // Pages that have not finished loading are passed over.
    for (size_t i = 0; notebook && i < notebook->GetPageCount(); ++i)
        if (NotebookWebviewPage* page = notebook->GetWebviewPage(i); page && page->IsPageLoaded())
            page->SetTheme(dark, false);
}

// Sees the keys that OnCharHook let through; a key used up there produces no key-down event, so
// one press does not run a command twice.
void MainFrame::OnKeyDown(wxKeyEvent& event)
{
    wxLogVerbose("Key down %d, Ctrl %s, Shift %s, Alt %s, Meta %s", event.GetKeyCode(),
                 event.ControlDown() ? "true" : "false", event.ShiftDown() ? "true" : "false",
                 event.AltDown() ? "true" : "false", event.MetaDown() ? "true" : "false");
    // A handled shortcut is not skipped: on GTK a skipped key also fires the menu accelerator,
    // and the command would run twice.
    if (!HandleShortcut(event))
        event.Skip();
}

void MainFrame::OnCharHook(wxKeyEvent& event)
{
    // The window's shortcuts come first wherever the focus is: the legend's tree takes Ctrl+N
    // for a move of its cursor, and the image panel's menu shows a Ctrl+V that no menu bar holds.
    // A field that takes typed text keeps its keys (a paste into the name editor is its own).
    const auto* focused = dynamic_cast<const wxWindow*>(event.GetEventObject());
    // The order of the tests matters: HandleShortcut runs the command as it answers, so it must
    // not be called at all when the focus takes typing. If the event comes from something that is
    // no window, the frame is asked instead.
    if (Platform::FocusTakesTyping(focused ? focused : this) || !HandleShortcut(event))
        event.Skip();
}

// Returns true when the key was used, and the caller must then not skip the event. Letters arrive
// as capitals whatever Shift is, so modifiers are tested separately: Ctrl+O imports an image,
// Ctrl+Shift+O opens a project, and a plain O returns false and goes on as an ordinary key.
bool MainFrame::HandleShortcut(const wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    // Full screen is tested before the download, so Escape pressed in full screen during a
    // download toggles full screen and leaves the download running; the next Escape, outside full
    // screen, cancels it.
    if (key == WXK_F11 || (IsFullScreen() && key == WXK_ESCAPE))
    {
        ToggleFullScreen(notebook->IsShown());
        return true;
    }
    // The status line says so while a download runs (out of full screen, where it shows).
    if (key == WXK_ESCAPE && IsDownloading())
    {
        CancelDownload();
        return true;
    }
    // The handlers below are called directly with this bare event, which carries no item id and no
    // source object, so they cannot rely on either.
    wxCommandEvent command(wxEVT_MENU);
    switch (key)
    {
    case 'N':
        if (!event.ControlDown())
            return false;
        OnNewProject(command);
        return true;
    case 'O':
        if (!event.ControlDown())
            return false;
        if (event.ShiftDown())
            OnOpenProject(command);
        else
            OnImportImage(command);
        return true;
    case 'S':
        if (!event.ControlDown())
            return false;
        OnSaveProject(command);
        return true;
    case 'V':
        if (!event.ControlDown() || event.ShiftDown() || event.AltDown())
            return false;
        OnImagePanelPaste();
        return true;
    case 'X':
    {
        if (!event.AltDown())
            return false;
        // Exit is sent as a real menu event and so takes the same route as the menu item: the
        // wxID_EXIT binding, OnExitCommand, then a close that can be vetoed. The key counts as
        // used even if the window stays open.
        wxCommandEvent exitEvent(wxEVT_MENU, wxID_EXIT);
        exitEvent.SetEventObject(this);
        ProcessWindowEvent(exitEvent);
        return true;
    }
    case WXK_F1:
        OnAbout(command);
        return true;
    case WXK_F12:
        OnSaveProjectAs(command);
        return true;
    default:
        return false;
    }
}

// Size events can arrive before the status bar or its button exists, hence the early return.
void MainFrame::UpdateStatusWidths()
{
    wxStatusBar* bar = GetStatusBar();
    if (!bar || !settingsButton)
        return;
    // The button needs room for its own frame around the glyph.
    const int glyph = bar->GetTextExtent(settingsButton->GetLabel()).x;
    // A negative width is a share of what remains, a positive one is in pixels. With a glyph 18
    // wide and a best size of 30, the second field gets 30 and the first takes all the rest.
    const int widths[] = {-1, std::max(glyph, settingsButton->GetBestSize().x)};
    bar->SetStatusWidths(2, widths);
    // Placed only after the widths are set, because the field rectangles change with them.
    if (settingsButtonPlace)
        settingsButtonPlace->Place();
    if (downloadCancelPlace)
        downloadCancelPlace->Place();
}

void MainFrame::OnSize(wxSizeEvent& event)
{
    UpdateStatusWidths();
    event.Skip();
}

// Full screen goes first: a window that was maximised before it can come back maximised, and the
// second test then catches that.
void MainFrame::LeaveSpecialWindowStates()
{
    if (IsFullScreen())
        ToggleFullScreen(notebook->IsShown());
    if (IsMaximized())
        Maximize(false);
}

void MainFrame::OnDPIChanged(wxDPIChangedEvent& event)
{
    wxLogVerbose("DPI changed from %dx%d to %dx%d", event.GetOldDPI().x, event.GetOldDPI().y,
                 event.GetNewDPI().x, event.GetNewDPI().y);
    LeaveSpecialWindowStates();
    event.Skip();
}

void MainFrame::OnDisplayChanged(wxDisplayChangedEvent& event)
{
    const int index = wxDisplay::GetFromWindow(this);
    // A window that lies on no display, for instance after its monitor was unplugged, gives
    // wxNOT_FOUND; display 0 is used then, as -1 is no valid index.
    const wxSize ppi = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetPPI();
    wxLogVerbose("Display changed: %d, %d", ppi.x, ppi.y);
    LeaveSpecialWindowStates();
    event.Skip();
}

wxMenuItem* MainFrame::AppendAction(wxMenu& menu, const wxString& label, const wxString& help, bool enabled,
                                    std::function<void()> action, int id)
{
    wxMenuItem* item = menu.Append(id, label, help);
    item->Enable(enabled);
    // Bound on the menu itself, so the action goes away with the menu and nothing piles up on the
    // frame. The lock is checked when the item is chosen, since the session may have become locked
    // while the menu was open. The id is read from the item because the one passed in may be
    // wxID_ANY. The action runs after the caller's setup code, so it should capture by value
    // whatever may change meanwhile.
    menu.Bind(
        wxEVT_MENU,
        [this, action = std::move(action)](wxCommandEvent&) {
            if (!RefuseWhileSessionLocked())
                action();
        },
        item->GetId());
    return item;
}
