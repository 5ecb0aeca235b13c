#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "Charts/ChartOptionsVisitors.h"
#include "CustomFileHistory.h"
#include "ExportClassesSettings.h"
#include "ExportProgress.h"
#include "FileDialogUtils.h"
#include "Images/ImageVariant.h"
#include "LegendModel.h"
#include "MainImagePanel.h"
#include "MainNotebook.h"
#include "NewestJobWorker.h"
#include "ObjectsPageData.h"
#include "PageElements.h"
#include "Panel.h"
#include "PanelPicture.h"
#include "Platform/Platform.h"
#include "Platform/WebDownload.h"
#include "PopupHost.h"
#include "WorkRunner.h"

class AppSettingsDialog;
class Corvane;
class FileTypeList;
struct IdentifyColourInput;
class ObjectStatsImage;
class TransitionNeighbourImage;
class NotebookWebviewPage;
struct PageMessage;
class wxMenu;
class wxProgressDialog;
class wxWebViewEvent;

namespace Platform
{
class CloseRequestWatch;
class StatusBarFieldControl;
}  // namespace Platform

namespace ImageReader
{
enum class Format;
}  // namespace ImageReader

// Ids of the result pages.
enum
{
    ID_PANEL_STATS_PAGE = 6001,
    ID_COLUMN_STATS_PAGE,
    ID_VARIOGRAM_PAGE,
    ID_TRANSITION_STATS_PAGE,
    ID_OBJECT_STATS_PAGE,
};

// The application's one top-level window: image panel and legend above, the notebook of result
// pages, the log pane, the menus, the recent-file lists and the status bar.
class MainFrame : public wxFrame
{
public:
    explicit MainFrame(bool useEmbeddedLibraries);
    ~MainFrame() override;

    // The active panel, or an empty panel when there is none.
    Panel& GetActivePanel();

    // The file is read and its colours found on a worker thread while the window keeps handling
    // its events, then the colour identification follows as for AddPanelFromImage. False when the
    // file is missing or unreadable or another import is open; the file enters the recent list
    // once its panel is in.
    bool LoadImageFile(const wxString& path);
    // Colour identification, then the image replaces the session as its only panel. True also
    // when the user cancels the preparation or the dialog, which leaves the session as it was.
    // False when something went wrong, or when the user confirmed a Cancel of the new panel's
    // optional analyses (logged only as that cancel); after an accepted dialog the session is
    // then left empty, as the acceptance had already replaced it.
    bool AddPanelFromImage(const wxImage& image, const wxString& source);
    // The same of an eight-bit BGRA picture, which the import takes over (the reader's picture,
    // so that the road holds no second copy of it).
    bool AddPanelFromImage(cv::Mat bgra, const wxString& source);
    // The same of an encoded picture (a download, a paste), decoded on the import's worker; false,
    // after refused says why, when the bytes hold no picture the reader takes (the format the
    // reader told them to be, Unknown when none of its formats).
    bool AddPanelFromBytes(std::vector<unsigned char> bytes, const wxString& source,
                           const std::function<void(ImageReader::Format format, const wxString& why)>& refused);
    void ClearSession();
    // Makes the panel the active one once its missing optional analyses have run; false for an
    // index out of range, or when those analyses failed or the user cancelled them.
    bool SetActivePanel(size_t index);
    // Refreshes the column page for the engine's selected column.
    void UpdateActivePanelProfile(Corvane& engine);
    // The first of base1, base2, ... that no panel is named.
    static wxString MakeUniquePanelName(const wxString& base, const std::vector<Panel>& panels);
    // Project1, Project2, ...: every call takes the next number.
    static wxString MakeDefaultProjectName();
    // The program's name and version.
    static wxString BaseTitle();
    // "n of the m pixels of panel name have a colour that none of its classes has", or empty when
    // the engine's counts hold every pixel.
    static wxString UnclassifiedPixelsText(const Corvane& engine, const wxString& name);
    // Session and project commands (MainFrameProject.cpp).
    const std::vector<Panel>& GetPanels() const { return panels; }
    const wxString& GetProjectPath() const { return projectPath; }
    bool IsModified() const { return modified; }
    bool IsReadOnly() const { return readOnly; }
    // Asks about unsaved or read-only work; true when the caller may replace the session.
    bool CheckUnsavedChanges();
    // False when the file could not be used, which leaves the session as it was; true also when
    // a version question was declined or the user cancelled the opening (the session is then
    // empty), and when the work on it failed with a message of its own (the session as it was).
    bool LoadProject(const wxString& path);
    // Why the last LoadProject that failed did (the loader's warnings); empty after a success.
    const wxString& GetLastLoadFailure() const { return lastLoadFailure; }
    bool SaveProject(const wxString& path);
    // When set, these answer the session commands' message boxes (with the button's id, e.g.
    // wxYES) and file prompts (with a path, empty for Cancel) in place of the modal windows.
    std::function<int(const wxString& message, long style)> answerMessage;
    std::function<wxString(const wxString& title, long style)> answerFilePrompt;
    // When set, these answer the context menus (with the id of the item to run, or wxID_NONE;
    // the menu is built as shown), the number prompts and the choice prompts of the exports.
    std::function<int(wxMenu& menu)> answerMenu;
    std::function<long(const wxString& prompt, long value, long min, long max)> answerNumber;
    std::function<int(const wxString& prompt, const std::vector<wxString>& choices)> answerChoice;
    // When set, this runs the settings dialog in place of its modal loop and gives its answer.
    std::function<int(AppSettingsDialog& dialog)> answerOptionsDialog;
    // The limits of the downloads of dropped web addresses (tests shorten them).
    Platform::WebDownload::Limits downloadLimits;
    // The limits of a paste from another program (tests shorten them).
    Platform::ClipboardReader::Limits pasteLimits;
    // When set, this answers the class-mask export dialog (nothing for Cancel).
    std::function<std::optional<ExportClassesSettings>(const ExportClassesSettings& settings, int mode)>
        answerMaskSettings;
    // When set, this takes the long exports' progress in place of the progress dialog: their text,
    // the steps done and the total; false cancels, as the dialog's Cancel button does.
    std::function<bool(const wxString& text, int done, int total)> answerProgress;
    // When set, this is called on the thread that runs the optional analyses at each of their
    // steps, with the count reached and the total, before the window is told of it; tests hold
    // the analyses there.
    std::function<void(int done, int total)> onAnalysisStep;
    void ToggleFullScreen(bool pagesOnly);
    // A checked message of the selected result page: a log record, or an event stamped with the
    // page's notebook index and dispatched.
    void HandlePageMessage(NotebookWebviewPage& page, const PageMessage& message);
    // The settings popup that a chart kind names, built from the chart's settings (with "chart"
    // and "targetPage"); null, with a warning, when the settings do not fit the popup.
    wxPopupTransientWindow* MakeChartSettingsPopup(ChartSettingsPopup kind, const nlohmann::json& data);

    // Optional analyses and pages, and the page rebuild (MainFrameAnalysis.cpp).
    // Runs the analyses of the shown optional pages whose results the engine lacks, on a worker
    // thread under a progress dialog; false for an engine that is not valid, refused input or a
    // confirmed cancel.
    bool DoOptionalAnalysis(Corvane& engine, bool canCancel);
    void InsertOptionalNotebookPage(int pageId, int position, const wxString& name);
    // Adds and removes the optional pages to match the settings.
    void UpdateOptionalNotebookPages();
    // Every page's charts redrawn from the active panel, a chart per turn of the event loop.
    void UpdateAllCharts();
    // The application has been told that the pages are ready.
    bool IsReadyNoticeSent() const { return firstLoadDone; }
    // Every page that has a view has loaded its document and shows the active panel: none waits
    // to be filled.
    bool ArePagesUpToDate() const;
    // The ids of the pages waiting to be rebuilt, the next first.
    std::vector<int> WaitingRebuilds() const;
    // Marks the session as changed or not; either way it is a change of the session.
    void SetModified(bool value)
    {
        modified = value;
        ++sessionGeneration;
    }

    // Legend editing (MainFrameLegend.cpp).
    // The colour dialog until the user picks a colour that no class has: its #RRGGBB text, or an
    // empty text when cancelled or the current colour was picked again.
    wxString ChooseUnusedColour(wxWindow* parent, const std::vector<Class>& classes, const wxString& current);

    // Menu items and accelerators.
    void OnNewProject(wxCommandEvent& event);
    void OnOpenProject(wxCommandEvent& event);
    void OnImportImage(wxCommandEvent& event);
    void OnSaveProject(wxCommandEvent& event);
    void OnSaveProjectAs(wxCommandEvent& event);
    void OnExportImage(wxCommandEvent& event);
    void OnExportClassAsImages(wxCommandEvent& event);
    void OnExportObjectStats(wxCommandEvent& event);
    void OnExportVerticalProfile(wxCommandEvent& event);
    void OnExportClassAsImage(wxCommandEvent& event);
    // The mask of the class in that legend row (the row clicked, whatever is selected).
    void ExportClassMask(unsigned row);
    // The image panel's Copy and Paste.
    void OnImagePanelCopy();
    void OnImagePanelPaste();
    // Whether a web address dropped on the image panel is being downloaded.
    bool IsDownloading() const;
    // Whether a completed download waits for an open import, question or dialog to close.
    bool HasPendingDownload() const { return pendingDownload.has_value(); }
    // An import, a question, a modal dialog or the analyses' progress is open: drops are refused
    // and a completed download waits, so that one thing at a time asks the user.
    bool IsSessionBusy() const;
    // Work runs off the window's thread or an import is open: the session is locked. A command
    // that would replace or edit it calls this first; true (after a word in the status line)
    // when it must do nothing.
    bool RefuseWhileSessionLocked();
    // Appends an item whose action runs with the values captured when the menu was built, unless
    // the session has been locked since (work or an import that started while the menu was open).
    wxMenuItem* AppendAction(wxMenu& menu, const wxString& label, const wxString& help, bool enabled,
                             std::function<void()> action, int id = wxID_ANY);
    void OnOptions(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnRecentFile(wxCommandEvent& event);
    void OnExitCommand(wxCommandEvent& event);
    void OnFullScreenCommand(wxCommandEvent& event);
    void OnExportItemUpdateUI(wxUpdateUIEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    // The window's shortcuts, before the window that has the focus sees the key.
    void OnCharHook(wxKeyEvent& event);

private:
    // The colour-identification dialog on the prepared picture, then the panel of its classes
    // replaces the session; as AddPanelFromImage.
    bool ImportPrepared(IdentifyColourInput&& input, const wxString& source);
    // How an import gets its picture on the worker: into bgra, or false with why not.
    using PictureSource = std::function<bool(cv::Mat& bgra, wxString& why)>;
    enum class ImportOutcome
    {
        Refused,      // no picture could be got (refused was told why) or another import is open
        Stopped,      // cancelled by the user, or failed on the worker (the runner told it)
        Imported,     // the panel replaced the session, or the dialog was cancelled
        NotImported,  // ImportPrepared went wrong
    };
    // The road of every import: the picture is got and prepared on a worker while the window
    // answers, then the colour dialog follows (ImportPrepared).
    ImportOutcome ImportPicture(const wxString& source, const wxString& shown, const PictureSource& obtain,
                                const std::function<void(const wxString& why)>& refused);
    // The name an import's source goes by in its progress and messages.
    static wxString ShownSource(const wxString& source);
    // A session moved aside while another replaces it, to come back should that one fail: its
    // panels and file, and what the user set around them (the pages' filters, selections and
    // ranges by page id, the image panel's zoom and pan, the legend's selected row).
    struct SessionRecord
    {
        std::vector<Panel> panels;
        size_t active = 0;
        wxString path;
        bool modified = false;
        bool readOnly = false;
        wxString title;
        std::map<int, PageElementStates> pageStates;
        double zoom = 100;
        wxPoint2DDouble offset{0, 0};
        int legendRow = -1;
    };
    // Moves the session out and leaves an empty one (ClearSession).
    SessionRecord TakeSession();
    // Brings a session moved aside back in place of the present one, as it was: its active panel
    // shown again without running anything on it.
    void RestoreSession(SessionRecord previous);
    // The active panel in the legend, the profile page and every page (steps after its analyses).
    void ShowActivePanel();
    // The status line says how a replacement of the session that did not finish left it; the
    // text stays once a refusal's "Busy" is taken back.
    void SayHowTheSessionWasLeft(const wxString& text);
    void CreateLayout();
    void JoinLogPane();
    void CreateMenus();
    void BindEvents();
    void CreateStatusLine();
    // What the exporters ask of the window: the plane of a point set, a busy notice and a
    // progress dialog.
    void InstallExportServices();
    // Runs work off the window's thread through the runner, the window as the dialogs' parent and
    // its message boxes for a failure; the session is locked until the work has ended.
    // Work that only reads the panels' objects (exports, pictures, the transitions' count) leaves
    // the Objects page's data and their measures as they are.
    WorkRunner::Outcome RunWork(WorkRunner::Task task, WorkRunner::Work work, bool leavesObjects = false);
    // The exporters' progress: work of total steps behind a progress dialog with Cancel (the
    // progress given to the work answers false once the user cancelled; answerProgress in tests),
    // or work that is not counted behind a busy dialog. False when the work failed.
    bool RunWithProgress(const wxString& text, int total, const std::function<void(const ExportProgress&)>& work);
    bool RunBusy(const wxString& text, const std::function<void()>& work);
    void SetDefaultGeometry();
    // The size the window was left at, as the settings store keeps it.
    void RestoreStoredSize();
    void LoadMemoryPageFiles();
    void RemoveMemoryPageFiles();
    MainNotebook* InitMainNotebook();
    void OnNotebookPageChanged(wxBookCtrlEvent& event);
    void OnScriptResult(wxWebViewEvent& event);
    // Page events, routed by their kind; the payload carries "targetPage" (MainFramePages.cpp).
    void ProcessMessageEvent(const nlohmann::json& payload);
    // The page's key press, handed to the window's own key handler.
    void ForwardPageKey(const nlohmann::json& payload);
    void HandleChartSettingsBtnEvent(const nlohmann::json& payload);
    void HandleTableSettingsBtnEvent(const nlohmann::json& payload);
    void HandleImageSettingsBtnEvent(const nlohmann::json& payload);
    void HandleContextMenuEvent(const nlohmann::json& payload);
    void HandleLeftClickEvent(const nlohmann::json& payload);
    void HandleTableDataDownloadEvent(const nlohmann::json& payload);
    int ShowMessage(const wxString& message, long style);
    // The exports' file prompt: the chosen path (empty for Cancel) and the index of its type.
    FileDialogResult PromptForExport(const FileTypeList& types, const wxString& key, const wxString& title,
                                     const wxString& defaultFile);
    // Shows the menu at the pointer and runs the chosen item (answerMenu in tests).
    void ShowContextMenu(wxMenu& menu);
    // Page element commands of the context menus (MainFrameExports.cpp).
    void ExportTable(NotebookWebviewPage& page, const wxString& tableId);
    void CopyChart(NotebookWebviewPage& page, const wxString& chartId);
    // The picture a page image shows now: the transition image with its filter or the class
    // image, the objects image with its overlay and selection.
    cv::Mat CurrentPicture(const ImageVariant& image, const std::function<bool()>& stop);
    void CopyImage(const ImageVariant& image);
    // Puts the picture that make draws on the clipboard: drawn and encoded behind the runner,
    // with Cancel, which leaves the clipboard as it was.
    void CopyPicture(const std::function<cv::Mat(const std::function<bool()>& stop)>& make);
    void SaveImage(const ImageVariant& image);
    void ExportTransitionMask(const TransitionNeighbourImage& image);
    wxString PromptForPath(const FileTypeList& types, const wxString& title, const wxString& defaultFile, long style);
    enum class SaveOutcome { Saved, Cancelled, Failed };
    // Save Project: to the project's own file, or through Save As for a new or read-only one.
    SaveOutcome SaveSession();
    SaveOutcome SaveSessionAs();
    // A shortcut of the main window, handled; false for other keys.
    bool HandleShortcut(const wxKeyEvent& event);

    // A page's images and zoom direction, after the settings changed.
    void ApplyDisplaySettings(NotebookWebviewPage& page, bool zoomChanged);
    void OnImagePanelRightUp(wxMouseEvent& event);
    void OnLegendMouseMotion(wxMouseEvent& event);
    void OnDvcValueChanged(wxDataViewEvent& event);
    void OnDvcEditDone(wxDataViewEvent& event);
    void OnDvcContextMenu(wxDataViewEvent& event);
    void OnDvcHeaderRightClick(wxDataViewEvent& event);
    void OnDvcCellClick(wxDataViewEvent& event);
    // A legend edit on its way to the page in view: the busy cursor shows from half a second
    // after the edit until that page has drawn it, as after a popup's change, or from the edit on
    // with busyAtOnce (a Use toggle or a recolour, which rebuild every page). With rebuilds, the
    // edit reaches the page through the rebuild that a change of the panel queues.
    void WatchLegendEdit(bool rebuilds, bool busyAtOnce = false);
    // The same for a page brought into view while its rebuild waits (its data or picture still
    // being made): the busy cursor from half a second after the visit until it has drawn it.
    void WatchVisitedPage(const NotebookWebviewPage& page);
    // The page waits for a rebuild step, its data or its picture.
    bool IsRebuildWaiting(int pageId) const;
    // Queues the change of the panel that an edit of its classes makes (kColoursChanged and the
    // others).
    void QueueClassEdit(int edits);
    void LookAtLegendEdit();
    // Relabels the datasets of a renamed class in every chart of the page.
    void RenameChartLabels(NotebookWebviewPage& page, const wxString& oldName, const wxString& newName);
    void SetDatasetVisibilityInCharts(NotebookWebviewPage& page, const wxString& className, bool shown);
    // The class's pixels become transparent, and the class the background.
    void SetClassAsBackground(const wxDataViewItem& item, const wxString& colour);
    // "show", "hide" or "toggle" for every used class.
    void SetClassesVisibility(const wxString& action);
    // "name", "hex" or "css": one line for each class.
    void CopyClassListToClipboard(const wxString& kind);
    void CopyTextToClipboard(const wxString& text);
    void OnColumnStatsRequested(wxCommandEvent& event);
    void OnImageFileDrop(wxCommandEvent& event);
    void OnURLDrop(wxCommandEvent& event);
    // Logs why a drop is refused while the session is busy; false when it is not.
    bool RefuseDropWhileBusy();
    // The download's state changes, on the GUI thread; a completed response's body is moved.
    void OnWebRequestState(Platform::WebDownload::State state, Platform::WebDownload::Response& response,
                           const wxString& error);
    // Imports a completed download once nothing else is open (IsSessionBusy).
    void ImportPendingDownload();
    // After the last modal dialog closed: the page it covered is drawn again, and a download
    // that waited is imported.
    void OnModalDialogsClosed();
    // A completed download that waits is given up, with a log record: the session it was dropped
    // in has been replaced.
    void DropPendingDownload();
    // Stops a running download (the status line's Cancel, Escape); the session stays as it is.
    void CancelDownload();
    // The status line while a download runs: what has come of how much, and how to stop it.
    void ShowDownloadProgress(const Platform::WebDownload::Progress& progress);
    // The download has ended: its Cancel goes and the status line says how it ended.
    void EndDownloadStatus(const wxString& text);
    std::optional<ExportClassesSettings> AskMaskSettings(const ExportClassesSettings& settings, int mode);
    void OnUpdateOptionsRequested(wxCommandEvent& event);
    void OnPanelChanged(wxCommandEvent& event);
    void OnTransitionsUpdate(wxCommandEvent& event);
    void OnIdle(wxIdleEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnDPIChanged(wxDPIChangedEvent& event);
    void OnDisplayChanged(wxDisplayChangedEvent& event);
    void OnMenuHighlight(wxMenuEvent& event);
    void OnSysColourChanged(wxSysColourChangedEvent& event);
    void OnPageLoadTimer(wxTimerEvent& event);
    void OnWebViewLoaded(wxWebViewEvent& event);
    // Makes the view of every page that has something to show: the selected page, and every
    // page once there is a panel to show or one is being made (panelComing).
    void StartPagesToShow(bool panelComing = false);
    // Asks whether a Cancel pressed in the optional analyses' progress dialog stops them; true to
    // stop, otherwise the analyses go on.
    bool ConfirmAnalysisCancel();
    NotebookWebviewPage* FindPage(int pageId) const;
    // The result page at a notebook index, or null.
    NotebookWebviewPage* PageAt(int index) const;
    // The element and page of a page event about one element, checked against the object types
    // it may name; nothing, after a log record, when it does not fit.
    struct ElementEvent
    {
        wxString objectType;
        wxString element;
        int targetPage = -1;
    };
    static std::optional<ElementEvent> ReadElementEvent(const nlohmann::json& payload,
                                                        std::initializer_list<const char*> objectTypes);
    // A click on a page's chart, table or image, the left one or the context menu's: refused while
    // the session is locked; the click and the page it came from, or nothing after a log record
    // (what: the words that begin the record of a page that is not there).
    struct PageClick
    {
        ElementEvent event;
        NotebookWebviewPage* page = nullptr;
    };
    std::optional<PageClick> ReadPageClick(const nlohmann::json& payload, const char* what);
    // Makes a page picture and its levels on a worker behind the runner (the objects of a class
    // may take seconds to draw), with a Cancel that make hears through its stop, and shows it in
    // the page: Done once it is shown, Cancelled, or Failed when nothing was shown.
    using PagePictureMaker = PageScripts::PagePictureMaker;
    WorkRunner::Outcome ShowPagePicture(NotebookWebviewPage& page, const ImageBase& image,
                                        const PagePictureMaker& make);
    // ShowPagePicture for a filter popup's answer: true once the picture is shown; nothingDrawn,
    // when there are words, is logged where nothing could be drawn.
    bool ShowFilterPicture(NotebookWebviewPage& page, const ImageBase& image, const PagePictureMaker& make,
                           const wxString& nothingDrawn = wxString());
    // A filter popup's "clear": the class picture with the unused classes faded shown, then
    // cleared run; false, and nothing run, when no picture was shown.
    bool ClearImageFilter(NotebookWebviewPage& page, const ImageBase& image, Corvane& engine,
                          const std::function<void()>& cleared);
    // A filter popup's answer to the image, read by read: refused with its words when it does not
    // fit; a "clear" answered here through ClearImageFilter (applied: whether its picture was
    // shown). Otherwise the update, for the caller to apply.
    template <class Answer>
    std::optional<Answer> TakeFilterAnswer(const nlohmann::json& payload,
                                           std::optional<Answer> (*read)(const nlohmann::json&, std::string&),
                                           NotebookWebviewPage& page, Corvane& engine, const ImageBase& image,
                                           const std::function<void()>& cleared, bool& applied);
    // The two filterable page images: a popup's answer applied (true: its picture was shown), or
    // refused with a log record and nothing changed.
    bool ApplyTransitionImageOptions(const nlohmann::json& payload, NotebookWebviewPage& page, Corvane& engine,
                                     TransitionNeighbourImage& image);
    bool ApplyObjectImageOptions(const nlohmann::json& payload, NotebookWebviewPage& page, Corvane& engine,
                                 ObjectStatsImage& image);
    // The object under a click on the objects image: selected, redrawn and its statistics shown.
    void ShowObjectStatsPopup(const nlohmann::json& payload, NotebookWebviewPage& page, ObjectStatsImage& image);
    // Queues one recomputation of the transitions, however many changes ask for it meanwhile.
    void QueueTransitionsUpdate();
    void UpdateStatusWidths();
    // Leaves full-screen mode and restores a maximised window (after DPI or display changes).
    void LeaveSpecialWindowStates();

    wxPanel* topPanel = nullptr;
    MainImagePanel* imagePanel = nullptr;
    wxDataViewCtrl* legend = nullptr;
    // Rows of the legend: the active engine's class records. The control holds a reference too.
    wxObjectDataPtr<LegendModel> legendModel{new LegendModel()};
    MainNotebook* notebook = nullptr;
    wxTextCtrl* logCtrl = nullptr;
    std::vector<Panel> panels;
    std::size_t activePanelIndex = 0;
    Panel emptyPanel;
    bool firstLoadDone = false;
    int pageLoadCounter = 0;
    bool themeApplied = false;
    wxTimer pageLoadTimer;
    std::chrono::steady_clock::time_point pagesLoadedTime{};
    // The pages (by id) whose documents loaded after the ready notice and wait to be filled.
    std::set<int> pagesToFill;
    // The wait cursor is shown for a busy page.
    bool pageBusyCursor = false;
    // The legend edit that the page in view has yet to draw (WatchLegendEdit).
    struct LegendEditWatch
    {
        int pageId = wxID_NONE;
        wxStopWatch clock;
        // The page is to draw a rebuild: while the count of the panel's changes handled is
        // rebuildAfter (the edit's change not handled yet) or while the page waits in it.
        bool rebuilds = false;
        std::optional<unsigned> rebuildAfter;
        // The page has everything and watches its own drawing.
        bool handedOver = false;
        bool busy = false;
        // The busy cursor shows at once, not after half a second: the rebuild's steps may hold the
        // window's thread meanwhile, and the cursor would come late.
        bool busyAtOnce = false;
    };
    std::optional<LegendEditWatch> legendEdit;
    wxTimer legendEditTimer;
    bool closing = false;
    // The download of a dropped web address, and a completed one waiting for its import.
    std::unique_ptr<Platform::WebDownload> download;
    std::optional<Platform::WebDownload::Response> pendingDownload;
    wxTimer downloadRetry;
    // Changed by every replacement of the session and every edit, so that a download that
    // completes in a session other than the one it was dropped in asks about it again.
    unsigned sessionGeneration = 0;
    unsigned generationAtDrop = 0;
    // An import is open (its picture being read or prepared, or its colour-identification dialog
    // up): drops and downloads wait.
    bool importRunning = false;
    // Questions and file prompts being asked (also those answered by the answer functions).
    int questionsOpen = 0;
    // A close that came while work ran: the window closes once the work has ended, without a
    // question when that close could not be refused.
    bool closeWhenWorkEnds = false;
    bool forcedClose = false;
    // What the status line said before a command was refused while the session was locked.
    std::optional<wxString> statusBeforeRefusal;
    // Queued handlers that read or write the active panel's engine, held while work on a worker
    // thread uses it: a nested event loop then (a question asked meanwhile) would run them beside
    // the worker. They are queued again, in their order, once the work has ended.
    std::vector<std::function<void()>> heldHandlers;
    // True when work runs and the handler's call is held for after it.
    bool HoldWhileWorkRuns(std::function<void()> call);
    // After the last work that ran has ended: the held handlers, the page rebuild and a close that
    // waited go on.
    void OnWorkEnded();
    // Once no work runs and no import is open: the status line says again what it said before a
    // refusal, and a close that came meanwhile closes the window.
    void AfterBusy();
    WorkRunner::EndWatch workEnded{[this] { OnWorkEnded(); }};
    std::unique_ptr<Platform::CloseRequestWatch> closeRequests;
    // Counts the modal dialogs open anywhere in the program: every ShowModal, the toolkit's
    // message boxes and file dialogs included. The last one to close calls back.
    class ModalDialogWatch : public wxModalDialogHook
    {
    public:
        explicit ModalDialogWatch(std::function<void()> allClosed) : allClosed(std::move(allClosed)) {}
        int Open() const { return open; }
        // Adds the note to the title of every open dialog, once.
        void Note(const wxString& note);

    protected:
        int Enter(wxDialog* dialog) override
        {
            ++open;
            dialogs.push_back(dialog);
            return wxID_NONE;
        }
        void Exit(wxDialog* dialog) override
        {
            dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), dialog), dialogs.end());
            noted.erase(std::remove(noted.begin(), noted.end(), dialog), noted.end());
            if (open > 0 && --open == 0 && allClosed)
                allClosed();
        }

    private:
        std::function<void()> allClosed;
        int open = 0;
        std::vector<wxDialog*> dialogs;
        std::vector<wxDialog*> noted;
    };
    // The window manager asked the window to close (its title bar's close button): honoured
    // whenever it comes, once the work, the import, or the dialog, menu or popup holding the
    // input has ended; the open dialogs say so meanwhile.
    void OnWindowManagerClose();
    // Looks whether a close that waits for the input to come back can go on.
    wxTimer closeRetry;
    ModalDialogWatch modalDialogs{[this] { CallAfter(&MainFrame::OnModalDialogsClosed); }};
    wxString projectPath;
    CustomFileHistory imageHistory;
    CustomFileHistory projectHistory;
    bool modified = false;
    bool readOnly = false;
    wxString lastLoadFailure;
    // Whether the last run of the optional analyses was stopped by the user.
    bool analysesCancelled = false;
    bool useEmbeddedLibraries;
    int firstPageId = ID_PANEL_STATS_PAGE;
    int columnPageId = ID_COLUMN_STATS_PAGE;
    int variogramPageId = ID_VARIOGRAM_PAGE;
    int transitionsPageId = ID_TRANSITION_STATS_PAGE;
    int objectsPageId = ID_OBJECT_STATS_PAGE;

    // The one table export that has been asked for: its page, table and the file the user chose.
    // Only a download from that page and table is written, and only to that file.
    struct PendingTableExport
    {
        wxWeakRef<wxWindow> page;
        wxString tableId;
        wxString path;
    };
    std::optional<PendingTableExport> pendingTableExport;
    // Replaces the pending table export: the page of the one awaited takes messages as large as
    // a download, the others no longer.
    void AwaitTableExport(std::optional<PendingTableExport> next);
    // The open settings or filter popup of a page element.
    PopupHost popups;
    bool transitionsUpdateQueued = false;
    wxButton* settingsButton = nullptr;
    std::unique_ptr<Platform::StatusBarFieldControl> settingsButtonPlace;
    // Shown at the end of the status line's text while a download runs.
    wxButton* downloadCancelButton = nullptr;
    std::unique_ptr<Platform::StatusBarFieldControl> downloadCancelPlace;
    // The running download's address as the status line and the log show it.
    wxString downloadShown;
    std::vector<int> exportItemIds;

    // The rebuild of the pages after a change of the panel (MainFrameAnalysis.cpp): a chart per
    // turn of the event loop, so that the window answers between them, while the class picture
    // is made on a worker thread; a newer change drops what is left of an older one.
    struct PageRebuild
    {
        int pageId;
        bool full;             // tables and images too, not only the charts
        size_t nextChart = 0;  // the charts before it are drawn
        // What changed: 0 for everything (another panel, new results), else the edits of the
        // classes alone (kColoursChanged, kUseChanged, kNamesChanged), which leave the counts and
        // the objects as they are.
        int edits = 0;
    };
    // Queues the pages' rebuilds (merged with those waiting): the page in view first, then the
    // others last page first (PageRebuildOrder). A page whose data are the objects alone has them
    // built on a worker at once.
    void QueuePageRebuilds(const std::vector<NotebookWebviewPage*>& pages, bool full, int edits = 0);
    // A waiting rebuild of the page goes before the others.
    void RebuildNext(int pageId);
    void QueueRebuildStep();
    void RebuildNextPage();
    // A job for the class picture of the active panel, for the main image panel too or not.
    void StartClassPicture(bool forImagePanel);
    void OnClassPictureMade(PanelPictureWorker::Delivery delivery);
    // The page's images from the class picture of the present generation.
    void UpdatePageImages(NotebookWebviewPage& page);
    // The last picture made shows the active panel as it is now.
    bool ShownPictureIsCurrent();
    // The picture of the present generation could not be made: it is not asked for again until
    // the next change of the panel.
    bool PictureFailed() const;
    std::optional<unsigned> failedPictureGeneration;
    std::vector<PageRebuild> pagesToRebuild;
    // Each step starts from the toolkit's main loop (a call queued after would run in the same
    // pass over the pending events, with no input or timers handled between the pages).
    class StepTimer : public wxTimer
    {
    public:
        explicit StepTimer(std::function<void()> step) : step(std::move(step)) {}
        void Notify() override { step(); }

    private:
        std::function<void()> step;
    };
    StepTimer rebuildStepTimer{[this] { RebuildNextPage(); }};
    // Pages rebuilt but for their images, which wait for the class picture under way.
    std::set<int> pagesAwaitingPicture;
    // Changed by every full rebuild: a class picture of an older generation is dropped.
    unsigned pictureGeneration = 0;
    // The picture under way: its generation's job is running or waiting, and whether it goes to
    // the main image panel; with the session and the pixels it was taken from.
    bool picturePending = false;
    bool pictureForImagePanel = false;
    unsigned pictureSession = 0;
    const void* pictureSource = nullptr;
    // The first picture job of a panel just made (imported or opened), its copy of the pixels
    // taken on the worker that made the panel rather than by the window; used by the next
    // picture while it still fits the panel (its pixels and classes), else dropped.
    PanelPictureJob preparedPictureJob;
    const void* preparedPictureSource = nullptr;
    // The last picture made, kept for pages that load later: its levels (the pixels only when it
    // could not be encoded) and size.
    unsigned shownPictureGeneration = 0;
    unsigned shownPictureSession = 0;
    const void* shownPictureSource = nullptr;
    bool hasShownPicture = false;
    cv::Mat shownPictureImage;
    cv::Size shownPictureSize;
    std::shared_ptr<const PictureLevels> shownPictureLevels;
    // The class of every pixel of the active panel, made by the picture worker from its copy of
    // the pixels: a Use toggle or a recolour changes no pixel's class, so their pictures are
    // painted from it with the classes' new colours, and the window's thread copies nothing.
    // Kept with the pixels and the number of classes it was made for.
    std::shared_ptr<const cv::Mat> classIndex;
    const void* classIndexSource = nullptr;
    size_t classIndexClasses = 0;
    // Takes what the workers have handed over (the class picture, the Objects page's data) and
    // handles it, once no work of the runner runs. Called by the next rebuild step as well as by
    // a queued call: the steps' timer comes before the queued calls, which would otherwise wait
    // for the whole rebuild.
    void TakeDeliveries();
    // The data of a page whose elements read the objects alone (the Objects page), built on a
    // worker from copies of the classes and the objects' measures (ObjectsPageData): the newest
    // job's generation and page, and what it was made for.
    struct ObjectsJob
    {
        unsigned generation = 0;
        int pageId = wxID_NONE;
        // The objects' generation its measures belong to.
        unsigned objects = 0;
    };
    std::optional<ObjectsJob> objectsJob;
    unsigned objectsJobGeneration = 0;
    // What the worker builds from: the job, and the copies taken for it (given back once built).
    struct ObjectsWork
    {
        ObjectsJob job;
        std::shared_ptr<const ObjectsPageInput> input;
    };
    using ObjectsWorker = NewestJobWorker<ObjectsWork, ObjectsPageData>;
    using ObjectsDelivery = ObjectsWorker::Delivery;
    // Data that came before the page's turn in the rebuild, and the pages whose turn came before
    // their data (with what their rebuild was to do).
    std::optional<ObjectsDelivery> readyObjects;
    std::map<int, PageRebuild> pagesAwaitingData;
    // The objects' measures, kept while the objects stay as they are: changed by every change of
    // the panel that is not an edit of its classes, by every run of the analyses and by a new
    // session. A job whose data could not be built is not tried again until then.
    unsigned objectsGeneration = 0;
    std::shared_ptr<const ObjectMeasures> objectMeasures;
    unsigned objectMeasuresGeneration = 0;
    // The measures shared by the jobs of the objects' generation, so that a job that an edit
    // supersedes hands the objects it measures to the next.
    std::shared_ptr<ObjectMeasuresShare> objectMeasuresShare;
    unsigned objectMeasuresShareGeneration = 0;
    std::optional<unsigned> failedObjectsGeneration;
    // Counts the changes of the panel handled (a legend edit waits for its own).
    unsigned panelChanges = 0;
    void StartObjectsPageData(NotebookWebviewPage& page, const PageRebuild& rebuild);
    void OnObjectsPageData(ObjectsDelivery delivery);
    // Sends the page its data, then its images as its rebuild wants them.
    void ShowObjectsPageData(NotebookWebviewPage& page, ObjectsDelivery& delivery, const PageRebuild& rebuild);
    // The page's images after a rebuild step: from the class picture, or waiting for it.
    void RebuildPageImages(NotebookWebviewPage& page);
    // Stops the job and waits for its end: the objects it reads are about to change.
    void AbandonObjectsPageData();
    // A chart's configuration for the active panel, the objects' charts from the measures kept.
    nlohmann::json MakeChartConfig(ChartVariant& chart, const Corvane& engine);
    // Last with the picture worker, so that both stop first: their threads may hand data to this
    // window until then.
    std::unique_ptr<ObjectsWorker> pageDataWorker;
    // Last, so that it stops first: its thread may hand a picture to this window until then.
    std::unique_ptr<PanelPictureWorker> pictureWorker;
};
