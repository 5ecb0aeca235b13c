// The session and project commands of the main window: new project, opening and saving project
// files with their version rules and read-only mode, importing an image, the recent-file lists
// and the question about unsaved work before the session is replaced or the window closed.

#include <algorithm>
#include <exception>
#include <functional>
#include <new>
#include <utility>

#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include "FileDialogUtils.h"
#include "FileType.h"
#include "FileTypeList.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "Project.h"
#include "Serializers/voProjectLoader.h"
#include "WarningRecorder.h"

namespace
{
FileTypeList ProjectTypes()
{
    return FileTypeList(std::vector<FileType>{FileTypeProject});
}

wxString ProjectTitle(const wxString& path)
{
    return MainFrame::BaseTitle() + " - " + wxFileName(path).GetName();
}

// Counts a question while it is asked.
struct Asking
{
    int& count;
    explicit Asking(int& count) : count(count) { ++count; }
    ~Asking() { --count; }
};
}  // namespace

int MainFrame::ShowMessage(const wxString& message, long style)
{
    Asking asking(questionsOpen);
    if (answerMessage)
        return answerMessage(message, style);
    return wxMessageBox(message, wxTheApp->GetAppDisplayName(), style, this);
}

wxString MainFrame::PromptForPath(const FileTypeList& types, const wxString& title, const wxString& defaultFile,
                                  long style)
{
    Asking asking(questionsOpen);
    if (answerFilePrompt)
    {
        // The answer meets the dialog's own check of its list.
        const wxString path = answerFilePrompt(title, style);
        return path.empty() || FileDialogUtils::IsOfListedType(types, path) ? path : wxString();
    }
    return FileDialogUtils::PromptForFilename(this, types, "", title, "", defaultFile, style).path;
}

bool MainFrame::CheckUnsavedChanges()
{
    if (!modified && !readOnly)
        return true;
    const int answer = ShowMessage(_("Unsaved changes\n\nThe current project has unsaved changes. Would you like "
                                     "to save before continuing?"),
                                   wxYES | wxNO | wxCANCEL | wxICON_EXCLAMATION);
    if (answer == wxCANCEL)
        return false;
    // A cancelled save lets the command go on (the user chose to drop the changes there); a save
    // that was tried and failed keeps the session, since going on would lose the work.
    if (answer == wxYES)
        return SaveSession() != SaveOutcome::Failed;
    return true;
}

void MainFrame::OnNewProject(wxCommandEvent&)
{
    if (RefuseWhileSessionLocked())
        return;
    if (!CheckUnsavedChanges())
        return;
    ClearSession();
    SetTitle(BaseTitle() + " - " + MakeDefaultProjectName());
    wxLogVerbose("New project created");
}

void MainFrame::OnOpenProject(wxCommandEvent&)
{
    if (RefuseWhileSessionLocked())
        return;
    if (!CheckUnsavedChanges())
        return;
    const wxString path = PromptForPath(ProjectTypes(), _("Open Project"), "",
                                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR);
    if (!path.empty() && !LoadProject(path))
    {
        wxString message = wxString::Format(_("Could not read project %s"), path);
        if (!lastLoadFailure.empty())
            message += "\n\n" + lastLoadFailure;
        ShowMessage(message, wxOK | wxICON_ERROR);
    }
}

void MainFrame::OnImportImage(wxCommandEvent&)
{
    if (RefuseWhileSessionLocked())
        return;
    if (!CheckUnsavedChanges())
        return;
    const wxString path = PromptForPath(FileTypeList::ReadImageTypes(), _("Import Image"), "",
                                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR);
    if (path.empty())
        return;
    // The box says why, as the log does.
    WarningRecorder warnings;
    if (!LoadImageFile(path))
    {
        wxString message = _("Could not load image ") + path;
        if (!warnings.Text().empty())
            message += "\n\n" + warnings.Text();
        ShowMessage(message, wxOK | wxICON_ERROR);
    }
}

void MainFrame::OnSaveProject(wxCommandEvent&)
{
    if (RefuseWhileSessionLocked())
        return;
    SaveSession();
}

void MainFrame::OnSaveProjectAs(wxCommandEvent&)
{
    if (RefuseWhileSessionLocked())
        return;
    SaveSessionAs();
}

MainFrame::SaveOutcome MainFrame::SaveSession()
{
    if (projectPath.empty() || readOnly)
        return SaveSessionAs();
    return SaveProject(projectPath) ? SaveOutcome::Saved : SaveOutcome::Failed;
}

MainFrame::SaveOutcome MainFrame::SaveSessionAs()
{
    const wxString path = PromptForPath(ProjectTypes(), _("Save Project As"), MakeDefaultProjectName(),
                                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR);
    if (path.empty())
        return SaveOutcome::Cancelled;
    return SaveProject(path) ? SaveOutcome::Saved : SaveOutcome::Failed;
}

bool MainFrame::LoadProject(const wxString& path)
{
    lastLoadFailure.clear();
    if (path.empty())
    {
        wxLogWarning("Load project: No filename provided");
        return false;
    }
    // The pages load while the project is read.
    StartPagesToShow(true);
    wxBusyCursor busy;
    // The file is read into a record of its own first: a file that cannot be used, or work on it
    // that fails, leaves the session as it was, and the user learns why. A Cancel the user
    // confirms leaves the session empty: the user has agreed to leave it by then.
    auto refuse = [this, &path](const wxString& reason) {
        lastLoadFailure = reason;
        SayHowTheSessionWasLeft(_("Project not loaded: the session is as it was"));
        wxLogWarning("Error loading project from %s", path);
        return false;
    };
    auto failed = [this] {
        SayHowTheSessionWasLeft(_("Project not loaded: the session is as it was"));
        return true;
    };
    auto cancelled = [this] {
        wxLogMessage(_("Cancelled by user"));
        ClearSession();
        SayHowTheSessionWasLeft(_("Project opening cancelled: the session was emptied"));
        return true;
    };

    // The archive is read and its pictures decoded on a worker; the window keeps answering.
    const wxString fileName = wxFileName(path).GetFullName();
    Project project;
    {
        WarningRecorder warnings;
        bool read = false;
        WorkRunner::Task task;
        task.text = wxString::Format(_("Opening %s..."), fileName);
        task.what = wxString::Format(_("open %s"), fileName);
        task.canCancel = true;
        const WorkRunner::Outcome outcome = RunWork(task, [&](WorkProgress& progress) {
            read = voProjectLoader::LoadProject(path, project, [&](int done, int entries) {
                return progress.Say(wxString::Format(_("Reading %s: entry %d of %d..."), fileName, done + 1, entries));
            });
        });
        if (outcome == WorkRunner::Outcome::Cancelled)
            return cancelled();
        // The runner has said what failed.
        if (outcome == WorkRunner::Outcome::Failed)
            return failed();
        if (!read)
            return refuse(warnings.Text());
    }

    bool asReadOnly = false;
    const wxVersionInfo version = MakeVersionInfo(AppVersion.GetName(), project.Version, "", "");
    if (CompareProjectVersions(version, AppVersion) > 0)
    {
        const wxString question = wxString::Format(
            _("Newer Project Version\n\nYou are running %s, but loading a project creating in %s. Not all data may "
              "be correctly loaded\n\nThe project will be opened as Read Only"),
            AppVersion.GetVersionString(), version.GetVersionString());
        if (ShowMessage(question, wxOK | wxCANCEL | wxICON_EXCLAMATION) != wxOK)
        {
            wxLogVerbose("Project downgrade cancelled");
            // The user has already agreed to leave the session; a declined question ends it.
            ClearSession();
            return true;
        }
        asReadOnly = true;
    }
    if (CompareProjectVersions(version, MinProjectVersion) < 0)
    {
        const wxString question = wxString::Format(
            _("Project Upgrade\n\nThe loaded project was created with %s and must be upgraded to continue\n\nThe "
              "project will be opened as Read Only"),
            version.GetVersionString());
        if (ShowMessage(question, wxOK | wxCANCEL | wxICON_EXCLAMATION) != wxOK)
        {
            wxLogVerbose("Project upgrade cancelled");
            // The user has already agreed to leave the session; a declined question ends it.
            ClearSession();
            return true;
        }
        asReadOnly = true;
    }

    // Every panel is analysed again on a worker, a progress step each.
    std::vector<Panel> loaded;
    loaded.reserve(project.Panels.size());
    PanelPictureJob pictureJob;
    const void* pictureJobSource = nullptr;
    wxString discarded;
    WorkRunner::Task task;
    task.text = wxString::Format(_("Opening %s..."), fileName);
    task.what = wxString::Format(_("analyse the panels of %s"), fileName);
    task.total = static_cast<int>(project.Panels.size());
    task.canCancel = true;
    const WorkRunner::Outcome outcome = RunWork(task, [&](WorkProgress& progress) {
        int done = 0;
        for (Panel& panel : project.Panels)
        {
            if (!progress.Update(done++, wxString::Format(_("Analysing %s..."), panel.name)))
                return;
            bool consistent = false;
            try
            {
                consistent = panel.engine.Analyse(false) && panel.engine.image.type() == CV_8UC4;
                if (consistent)
                    panel.engine.PrepareContents();
            }
            catch (const std::bad_alloc&)
            {
                // Not the file's fault: the open fails with the runner's message.
                throw;
            }
            catch (const std::exception& e)
            {
                wxLogVerbose("Analysis of panel %s failed: %s", panel.name, e.what());
            }
            if (consistent)
                loaded.push_back(std::move(panel));
            else
            {
                // A panel without a picture lost it to a damaged or missing image entry, which the
                // reading has logged. The engine's own words on the rest are in the log.
                const wxString unclassified = UnclassifiedPixelsText(panel.engine, panel.name);
                wxString reason;
                if (panel.engine.image.empty())
                    reason = wxString::Format(_("The picture of panel %s could not be read"), panel.name);
                else if (panel.engine.classes.empty())
                    reason = wxString::Format(_("Panel %s has no classes"), panel.name);
                else if (!unclassified.empty())
                    reason = unclassified;
                else
                    reason = wxString::Format(_("Inconsistent data in panel %s"), panel.name);
                wxLogWarning("Discarding panel %s: %s", panel.name, reason);
                discarded += (discarded.empty() ? "" : "\n") + reason;
            }
        }
        // The copy of the pixels the class picture of the panel shown first starts from, made
        // here rather than by the window; a gigabyte's copy reports between its bands, and a
        // Cancel stops it there.
        if (!loaded.empty() && progress.Update(done, wxString::Format(_("Opening %s..."), fileName)))
        {
            const auto shownFirst = std::find_if(loaded.begin(), loaded.end(),
                                                 [&](const Panel& panel) { return panel.name == project.Active; });
            const Corvane& engine = (shownFirst != loaded.end() ? *shownFirst : loaded.front()).engine;
            pictureJob = MakePanelPictureJob(engine, Corvane::NotUsed, 128, 0, nullptr,
                                             [&] { return !progress.Update(done); });
            pictureJobSource = engine.image.data;
        }
    });
    if (outcome == WorkRunner::Outcome::Cancelled)
        return cancelled();
    if (outcome == WorkRunner::Outcome::Failed)
        return failed();
    if (loaded.empty())
    {
        wxLogWarning(_("No data loaded from %s"), path);
        return refuse(discarded.empty() ? wxString(_("The project holds no panels.")) : discarded);
    }

    size_t active = 0;
    for (size_t i = 0; i < loaded.size(); ++i)
    {
        if (loaded[i].name == project.Active)
        {
            active = i;
            break;
        }
    }

    // The session is replaced only now. Should the new panel not come up, the session that was
    // there comes back whole.
    SessionRecord previous = TakeSession();
    panels = std::move(loaded);
    preparedPictureJob = std::move(pictureJob);
    preparedPictureSource = pictureJobSource;
    readOnly = asReadOnly;
    analysesCancelled = false;
    if (!SetActivePanel(active))
    {
        if (analysesCancelled)
            return cancelled();
        RestoreSession(std::move(previous));
        return refuse(_("The panel's analyses did not finish."));
    }

    projectPath = path;
    projectHistory.AddFileToHistory(path);
    SetTitle(readOnly ? ProjectTitle(path) + _(" (Read Only)") : ProjectTitle(path));
    SetStatusText(_("Project loaded"), 0);
    wxLogMessage(_("Project loaded from %s%s"), path, readOnly ? " " + _("as Read Only") : wxString());
    return true;
}

bool MainFrame::SaveProject(const wxString& path)
{
    if (path.empty())
    {
        wxLogWarning(_("Save project: No filename provided"));
        return false;
    }
    // The pictures are encoded on a worker; the window keeps answering. A failure there (not
    // enough memory for the copies) has been said by the runner and leaves the file as it was.
    bool saved = false;
    WorkRunner::Task task;
    task.text = wxString::Format(_("Saving %s..."), wxFileName(path).GetFullName());
    task.what = _("save the project");
    if (RunWork(task, [&](WorkProgress&) {
            Project project;
            project.Version = NumericVersion(AppVersion);
            project.Panels = panels;
            project.Active = GetActivePanel().name;
            saved = voProjectLoader::SaveProject(path, project);
        }) == WorkRunner::Outcome::Failed)
        return false;
    if (!saved)
    {
        wxLogWarning("Error saving project to %s", path);
        return false;
    }

    projectPath = path;
    projectHistory.AddFileToHistory(path);
    SetTitle(ProjectTitle(path));
    SetStatusText(_("Project saved"), 0);
    modified = false;
    readOnly = false;
    wxLogMessage(_("Project saved to %s"), path);
    return true;
}

void MainFrame::OnRecentFile(wxCommandEvent& event)
{
    if (RefuseWhileSessionLocked())
        return;
    const bool isImage = event.GetId() < projectHistory.GetBaseId();
    CustomFileHistory& history = isImage ? imageHistory : projectHistory;
    const int index = event.GetId() - history.GetBaseId();
    // An id past the list's end (a stale menu item) opens nothing.
    if (index < 0 || static_cast<size_t>(index) >= history.GetCount())
        return;
    if (!CheckUnsavedChanges())
        return;

    const wxString path = history.GetHistoryFile(static_cast<size_t>(index));
    const bool loaded = isImage ? LoadImageFile(path) : LoadProject(path);
    if (loaded && wxFileName::FileExists(path))
        return;

    const wxString question = wxString::Format(
        "%s file unavailable\n\nCould not load:\n%s\n\nIt might have been removed, renamed, moved, or is in a "
        "location that is currently inaccessible.\nDo you want to remove it from the list of Recent Files?",
        isImage ? "Image" : "Project", path);
    if (ShowMessage(question, wxYES_NO | wxICON_EXCLAMATION) == wxYES)
    {
        // The load may have moved the entry; remove it by its path.
        for (size_t i = 0; i < history.GetCount(); ++i)
        {
            if (history.GetHistoryFile(i) == path)
            {
                history.RemoveFileFromHistory(i);
                break;
            }
        }
    }
}

void MainFrame::OnWorkEnded()
{
    for (std::function<void()>& call : std::exchange(heldHandlers, {}))
        CallAfter(std::move(call));
    // A rebuild step that came while the work ran waited for its end.
    QueueRebuildStep();
    AfterBusy();
}

void MainFrame::AfterBusy()
{
    if (WorkRunner::IsRunning() || importRunning)
        return;
    if (statusBeforeRefusal)
    {
        SetStatusText(*statusBeforeRefusal, 0);
        statusBeforeRefusal.reset();
    }
    if (!closeWhenWorkEnds)
        return;
    closeWhenWorkEnds = false;
    CallAfter([this, force = forcedClose] { Close(force); });
}

bool MainFrame::HoldWhileWorkRuns(std::function<void()> call)
{
    if (!WorkRunner::IsRunning())
        return false;
    heldHandlers.push_back(std::move(call));
    return true;
}

bool MainFrame::RefuseWhileSessionLocked()
{
    if (!WorkRunner::IsRunning() && !importRunning)
        return false;
    // The word stays until the work has ended; the status line then says what it said before.
    const wxString busy = _("Busy: wait for the work under way to end");
    if (!statusBeforeRefusal)
        statusBeforeRefusal = GetStatusBar() ? GetStatusBar()->GetStatusText(0) : wxString();
    SetStatusText(busy, 0);
    wxLogVerbose("A command was refused while the session is busy");
    return true;
}

// Unsaved work is asked about unless the close cannot be refused.
void MainFrame::OnClose(wxCloseEvent& event)
{
    // Work running on a worker uses the session, and its caller is on the stack below this, as is
    // an import whose colour dialog is open: the window closes once they have ended. A close that
    // cannot wait stops the work and ends the dialogs first.
    if (WorkRunner::IsRunning() || importRunning)
    {
        closeWhenWorkEnds = true;
        if (event.CanVeto())
        {
            WorkRunner::Tell(wxString::Format(_("%s closes when this work has ended."), wxTheApp->GetAppDisplayName()));
            event.Veto();
            return;
        }
        forcedClose = true;
        WorkRunner::StopAll();
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
        return;
    }
    // Asked once: a close that waited for a download to stop comes back here.
    if (event.CanVeto() && !closing && !CheckUnsavedChanges())
    {
        event.Veto();
        return;
    }
    if (event.CanVeto() && IsDownloading())
    {
        // The transfer is aborted; its cancelled notice closes the window again.
        closing = true;
        CancelDownload();
        event.Veto();
        return;
    }
    event.Skip();
}
