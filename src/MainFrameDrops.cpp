// How images come into the main window besides the import command: the image panel's menu with
// copy and paste, dropped files, dropped web addresses downloaded in the background, and the
// class-mask exports of the menus.

#include <algorithm>
#include <cstdint>

#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/uri.h>
#include <wx/utils.h>

#include "AppSettings.h"
#include "ClassMasks.h"
#include "ClipboardUtils.h"
#include "ExportClassesDialog.h"
#include "FileType.h"
#include "FileTypeList.h"
#include "Images/ImageReader.h"
#include "JsonText.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "NotebookWebviewPage.h"
#include "OpenCv2WxUtils.h"
#include "OutsideText.h"
#include "Platform/Platform.h"
#include "Platform/WebDownload.h"
#include "UrlUtils.h"

namespace
{
// A paste takes what a download takes.
static_assert(Platform::ClipboardReader::Limits{}.maxBytes == OpenCv2WxUtils::MaxStreamBytes);

// How often a finished download looks again whether the import or question it waits for is over.
constexpr int kRetryMilliseconds = 200;

// The address as the status line shows it: no password, and no longer than fits beside the count.
wxString ShortAddress(const wxString& shown)
{
    constexpr size_t kLongest = 60;
    return shown.length() <= kLongest ? shown : shown.Left(kLongest - 1) + wxString::FromUTF8("\xE2\x80\xA6");
}

// A count of bytes as people read it: "512 bytes", "3.2 MB".
wxString ByteCount(std::uint64_t bytes)
{
    if (bytes < 1000)
        return wxString::Format(_("%llu bytes"), static_cast<unsigned long long>(bytes));
    return wxFileName::GetHumanReadableSize(wxULongLong(bytes), wxString(), 1, wxSIZE_CONV_SI);
}
}  // namespace

void MainFrame::OnImagePanelRightUp(wxMouseEvent& event)
{
    event.Skip();
    if (RefuseWhileSessionLocked())
        return;
    const bool valid = GetActivePanel().engine.HasValidInput();
    bool pasteable = false;
    {
        // Only whether an image is offered: nothing is read. GTK offers images as one format.
        wxClipboardLocker lock;
        pasteable = !!lock && wxTheClipboard->IsSupported(wxDataFormat(wxDF_BITMAP));
    }
    wxMenu menu;
    AppendAction(menu, _("Copy"), _("Copy class image to the clipboard"), valid, [this] { OnImagePanelCopy(); });
    AppendAction(menu, _("Paste"), _("Paste image from the clipboard"), pasteable, [this] { OnImagePanelPaste(); },
                 wxID_PASTE);
    menu.AppendSeparator();
    AppendAction(menu, _("&Export Panel"), _("Export the panel image to file"), valid, [this] {
        wxCommandEvent command;
        OnExportImage(command);
    });
    AppendAction(menu, _("E&xport Class Masks"), _("Export the current panel classes as mask images"), valid,
                 [this] {
                     wxCommandEvent command;
                     OnExportClassAsImages(command);
                 });
    menu.AppendSeparator();
    AppendAction(menu, _("&Full Screen"), _("Show the image panel in full screen mode"), true,
                 [this] { ToggleFullScreen(false); });
    if (answerMenu)
        ShowContextMenu(menu);
    else
        imagePanel->PopupMenu(&menu, event.GetPosition());
}

void MainFrame::OnImagePanelCopy()
{
    const cv::Mat& image = GetActivePanel().engine.image;
    CopyPicture([&image](const std::function<bool()>&) { return image; });
}

void MainFrame::OnImagePanelPaste()
{
    if (RefuseWhileSessionLocked())
        return;
    if (IsSessionBusy())
        return;
    // Ctrl+V comes whatever the clipboard holds: without a picture nothing is asked.
    bool pasteable = false;
    {
        wxClipboardLocker lock;
        pasteable = !!lock && wxTheClipboard->IsSupported(wxDataFormat(wxDF_BITMAP));
    }
    if (!pasteable)
    {
        wxLogWarning(_("The clipboard holds no picture to paste"));
        return;
    }
    if (!CheckUnsavedChanges())
        return;
    // The bytes come in pieces on the runner's worker, through a connection of its own to the
    // display, while the session is locked and the window answers (a large picture offered by
    // another program takes seconds). They are decoded on the import's worker.
    Platform::ClipboardReader reader("image/png", pasteLimits);
    WorkRunner::Task task;
    task.text = _("Reading the pasted picture...");
    task.what = _("read the pasted picture");
    task.canCancel = true;
    const WorkRunner::Outcome outcome = RunWork(task, [&reader](WorkProgress& progress) {
        reader.Read(progress.StopFlag(), [&progress](std::uint64_t received, std::int64_t announced) {
            progress.Say(announced > 0 ? wxString::Format(_("Reading the pasted picture: %s of %s..."),
                                                          ByteCount(received), ByteCount(announced))
                                       : wxString::Format(_("Reading the pasted picture: %s..."), ByteCount(received)));
        });
    });
    if (outcome == WorkRunner::Outcome::Cancelled)
    {
        wxLogMessage(_("The paste was cancelled"));
        return;
    }
    if (outcome != WorkRunner::Outcome::Done)
        return;
    std::vector<unsigned char> bytes = reader.TakeBytes();
    const Platform::ClipboardReader::Limits& limits = reader.GetLimits();
    switch (reader.GetState())
    {
        case Platform::ClipboardReader::State::Done:
            break;
        case Platform::ClipboardReader::State::TooLarge:
            wxLogWarning(_("Cannot paste the image on the clipboard: it is larger than %s"),
                         ByteCount(limits.maxBytes));
            return;
        case Platform::ClipboardReader::State::TooSlow:
            wxLogWarning(_("Cannot paste the image on the clipboard: the program that holds it did not send it whole "
                           "within %ld seconds"),
                         limits.totalSeconds);
            return;
        case Platform::ClipboardReader::State::Silent:
            wxLogWarning(_("Cannot paste the image on the clipboard: the program that holds it stopped sending it "
                           "(nothing came for %ld seconds)"),
                         limits.silenceSeconds);
            return;
        case Platform::ClipboardReader::State::Stopped:
            wxLogMessage(_("The paste was cancelled"));
            return;
        case Platform::ClipboardReader::State::Failed:
            wxLogWarning(_("Cannot paste the image on the clipboard: it could not be read from the clipboard"));
            return;
        case Platform::ClipboardReader::State::NotOffered:
        case Platform::ClipboardReader::State::Reading:
            wxLogWarning(_("Cannot paste the image on the clipboard: it is no longer offered"));
            return;
    }
    if (bytes.empty())
    {
        wxLogWarning(_("Cannot paste the image on the clipboard: it is empty"));
        return;
    }
    AddPanelFromBytes(std::move(bytes), "Clipboard", [](ImageReader::Format, const wxString& why) {
        wxLogWarning("Cannot paste the image on the clipboard: %s", why);
    });
}

bool MainFrame::IsSessionBusy() const
{
    return importRunning || questionsOpen > 0 || WorkRunner::IsRunning() || modalDialogs.Open() > 0;
}

bool MainFrame::RefuseDropWhileBusy()
{
    if (importRunning)
        wxLogWarning(_("Please finish the import that is open first"));
    else if (IsSessionBusy())
        wxLogWarning(_("Please close the open dialog first"));
    else
        return false;
    return true;
}

void MainFrame::OnImageFileDrop(wxCommandEvent& event)
{
    // One question at a time: a drop that comes while one is open is refused, not asked next.
    if (RefuseDropWhileBusy() || !CheckUnsavedChanges())
        return;
    const wxString path = event.GetString();
    wxLogVerbose("Dropped file %s", path);
    if (FileTypeProject.HasExtension(wxFileName(path).GetExt().Lower()))
    {
        if (!LoadProject(path) && !lastLoadFailure.empty())
            wxLogWarning("%s", lastLoadFailure);
    }
    else
        LoadImageFile(path);
}

void MainFrame::OnURLDrop(wxCommandEvent& event)
{
    const wxString text = event.GetString().Strip(wxString::both);
    // What is shown or logged of the text never holds a password, nor more than a message carries.
    const wxString shown = OutsideText::Cut(UrlUtils::WithoutCredentials(text));
    // Checked before the question: a download on its way (running, or finished and waiting for
    // an open dialog) or an open import or question refuses the drop anyway.
    if ((download && download->IsActive()) || pendingDownload)
    {
        wxLogWarning(_("Please wait for the active resource request to be completed"));
        return;
    }
    if (RefuseDropWhileBusy())
        return;
    const wxURI uri(text);
    const wxString scheme = uri.GetScheme().Lower();
    // A local file's address takes the file road; only the web's own schemes are fetched.
    if (scheme == "file")
    {
        wxCommandEvent drop(EVT_IMAGE_FILE_DROPPED);
        drop.SetString(wxFileName::URLToFileName(text).GetFullPath());
        OnImageFileDrop(drop);
        return;
    }
    if (scheme != "http" && scheme != "https")
    {
        wxLogWarning(_("Only web addresses (http and https) can be dropped here: %s"), shown.Left(200));
        return;
    }
    // A malformed address is refused before the question: nothing would be fetched.
    if (const wxString refusal = Platform::WebDownload::AddressRefusal(text); !refusal.empty())
    {
        wxLogWarning("%s", refusal);
        return;
    }
    if (!CheckUnsavedChanges())
        return;
    wxLogVerbose("Dropped %s", shown);
    generationAtDrop = sessionGeneration;
    download = std::make_unique<Platform::WebDownload>(
        [this](Platform::WebDownload::State state, Platform::WebDownload::Response& response, const wxString& error) {
            OnWebRequestState(state, response, error);
        },
        downloadLimits);
    download->SetProgressCallback(
        [this](const Platform::WebDownload::Progress& progress) { ShowDownloadProgress(progress); });
    // A download that does not start has said why.
    if (!download->Start(text))
    {
        download.reset();
        return;
    }
    downloadShown = shown;
    ShowDownloadProgress({});
}

void MainFrame::ShowDownloadProgress(const Platform::WebDownload::Progress& progress)
{
    if (!IsDownloading())
        return;
    wxString count;
    if (progress.total > 0)
    {
        const auto total = static_cast<std::uint64_t>(progress.total);
        const int percent = static_cast<int>(std::min<std::uint64_t>(progress.received, total) * 100 / total);
        count = wxString::Format(_("%s of %s (%d %%)"), ByteCount(progress.received), ByteCount(total), percent);
    }
    else
        count = wxString::Format(_("%s received"), ByteCount(progress.received));
    SetStatusText(wxString::Format(_("Downloading %s: %s. Esc or Cancel stops it."), ShortAddress(downloadShown), count),
                  0);
    if (downloadCancelButton && !downloadCancelButton->IsShown())
    {
        downloadCancelButton->Enable();
        downloadCancelButton->Show();
        if (downloadCancelPlace)
            downloadCancelPlace->Place();
    }
}

void MainFrame::EndDownloadStatus(const wxString& text)
{
    if (downloadCancelButton)
        downloadCancelButton->Hide();
    SetStatusText(text, 0);
}

void MainFrame::OnWebRequestState(Platform::WebDownload::State state, Platform::WebDownload::Response& response,
                                  const wxString& error)
{
    using State = Platform::WebDownload::State;
    switch (state)
    {
    case State::Active:
    case State::Idle:
        return;
    case State::Unauthorised:
        EndDownloadStatus(_("Download refused: unauthorised"));
        wxLogMessage(_("Access to resource is unauthorised"));
        break;
    case State::Failed:
        EndDownloadStatus(_("Download failed"));
        wxLogError(_("Request to access resource failed: %s"), error);
        break;
    case State::Cancelled:
        // Nothing of the session was touched: the picture would only have come now.
        EndDownloadStatus(_("Download cancelled"));
        wxLogMessage(_("The download of %s was cancelled"), downloadShown);
        break;
    case State::Completed:
        EndDownloadStatus(wxString::Format(_("Downloaded %s"), ByteCount(response.body.size())));
        // Nothing is opened over a closing window. The body is moved, never copied.
        if (!closing)
            pendingDownload = std::move(response);
        break;
    }
    // The download object is done; it goes once this call has returned.
    CallAfter([this] {
        if (download && !download->IsActive())
            download.reset();
        if (closing)
            Close();
        else
            ImportPendingDownload();
    });
}

void MainFrame::ImportPendingDownload()
{
    if (!pendingDownload)
        return;
    // An open import, question or dialog finishes first: the picture waits, and comes after it.
    if (IsSessionBusy())
    {
        if (!downloadRetry.IsRunning())
            downloadRetry.StartOnce(kRetryMilliseconds);
        return;
    }
    Platform::WebDownload::Response response = std::move(*pendingDownload);
    pendingDownload.reset();
    // The session changed since the drop (it was edited while the data came): ask again.
    if (sessionGeneration != generationAtDrop && !CheckUnsavedChanges())
        return;
    const std::size_t received = response.body.size();
    wxLogVerbose(_("Received %lld bytes of image data"), static_cast<long long>(received));
    const wxString mimeType = OutsideText::CutUtf8(response.mimeType);
    const wxString url = wxString::FromUTF8(response.url);
    AddPanelFromBytes(std::move(response.body), url, [&mimeType, &url](ImageReader::Format format, const wxString& why) {
        // A picture of a format the reader knows is told in its words, as the same file imported
        // from disk is; the unknown-format words are for content that is no picture it reads.
        if (format != ImageReader::Format::Unknown)
            wxLogWarning(_("Could not load the image downloaded from %s: %s"), OutsideText::Cut(ShownSource(url)), why);
        else
            wxLogWarning("%s (%s)",
                         wxString::Format(_("The requested resource does not contain a known image format: type is %s"),
                                          mimeType),
                         why);
    });
}

void MainFrame::DropPendingDownload()
{
    downloadRetry.Stop();
    if (!pendingDownload)
        return;
    wxLogMessage(_("The image downloaded from %s is not opened: the session was replaced"),
                 OutsideText::CutUtf8(pendingDownload->url));
    pendingDownload.reset();
}

void MainFrame::OnModalDialogsClosed()
{
    // The page's view is not always drawn again where a dialog covered it until the pointer
    // moves over it.
    if (NotebookWebviewPage* page = notebook ? PageAt(notebook->GetSelection()) : nullptr)
        if (page->webView)
            page->webView->Refresh();
    ImportPendingDownload();
}

bool MainFrame::IsDownloading() const
{
    return download && download->IsActive();
}

void MainFrame::CancelDownload()
{
    if (!download || !download->IsActive())
        return;
    download->Cancel();
    // The cancelled notice follows at once; until then the button is not pressed twice.
    if (downloadCancelButton)
        downloadCancelButton->Disable();
    SetStatusText(wxString::Format(_("Cancelling the download of %s"), ShortAddress(downloadShown)), 0);
}

void MainFrame::OnExportClassAsImage(wxCommandEvent&)
{
    if (RefuseWhileSessionLocked())
        return;
    const wxDataViewItem item = legend ? legend->GetSelection() : wxDataViewItem();
    if (item.IsOk())
        ExportClassMask(legendModel->GetRow(item));
}

void MainFrame::ExportClassMask(unsigned row)
{
    if (RefuseWhileSessionLocked())
        return;
    const Panel& panel = GetActivePanel();
    if (!panel.engine.IsValid())
        return;
    if (row >= legendModel->classes.size() || !legendModel->classes[row])
    {
        wxLogWarning("Export mask: the legend has no class in row %u", row);
        return;
    }
    const Class cls = *legendModel->classes[row];
    const FileDialogResult chosen = PromptForExport(FileTypeList::ImageTypes(), "ExportMaskFileType", _("Export Image"),
                                                    wxString::Format("%s_%s", panel.name, cls.Name));
    if (chosen.path.empty())
        return;
    ExportClassesSettings settings;
    settings.fileType = FileTypeList::ImageTypes().GetFileType(wxFileName(chosen.path).GetExt());
    std::optional<ExportClassesSettings> accepted = AskMaskSettings(settings, 0);
    if (!accepted)
        return;
    bool written = false;
    wxString why = ClassMasks::MaskSizeRefusal(chosen.path, panel.engine.image);
    if (why.empty())
        RunBusy(_("Exporting the mask..."), [&] {
            const cv::Mat mask = ClassMasks::MakeClassMask(panel.engine.image, cls, ClassMasks::MaskColour(*accepted));
            written = !mask.empty() && OpenCv2WxUtils::WriteImage(chosen.path, mask, &why);
        });
    if (!written)
    {
        if (why.empty())
            wxLogWarning(_("Could not write mask to %s"), chosen.path);
        else
            wxLogWarning(_("Could not write mask to %s: %s"), chosen.path, why);
        return;
    }
    wxLogMessage("Exported %s mask to %s", cls.Name, chosen.path);
}

void MainFrame::OnExportClassAsImages(wxCommandEvent&)
{
    if (RefuseWhileSessionLocked())
        return;
    const Panel& panel = GetActivePanel();
    if (!panel.engine.IsValid())
        return;
    ExportClassesSettings settings;
    settings.baseName = panel.name;
    settings.fileType = AppSettings::GetExportClassesImageFileType(wxConfigBase::Get(false));
    std::optional<ExportClassesSettings> accepted = AskMaskSettings(settings, 1);
    if (!accepted)
        return;
    const std::vector<Class> classes = panel.engine.GetClasses(Corvane::All);
    // One question for every file that would be replaced.
    const std::vector<wxString> existing = ClassMasks::ExistingMaskFiles(classes, *accepted);
    if (!existing.empty() &&
        ShowMessage(wxString::Format(_("%zu mask files exist in %s already.\n\nReplace them?"), existing.size(),
                                     accepted->directory),
                    wxYES_NO | wxICON_EXCLAMATION) != wxYES)
        return;
    // One step per class: each mask is an image of the panel's size.
    ClassMasks::MaskExportResult result;
    // A failure has been reported; the masks written before it stay.
    if (!RunWithProgress(_("Exporting class masks..."), static_cast<int>(classes.size()),
                         [&](const ExportProgress& progress) {
                             result = ClassMasks::WriteClassMasks(panel.engine.image, classes, *accepted, progress);
                         }))
        return;
    if (result.cancelled)
        wxLogMessage(_("Class masks export cancelled after %d of %d masks (in %s)"), result.written, result.total,
                     accepted->directory);
    else if (result.written == 0 && result.total > 0)
        wxLogWarning(_("No class masks written to %s: %s"), accepted->directory,
                     result.reason.empty() ? _("the files could not be written") : result.reason);
    else if (result.written < result.total)
        wxLogWarning(_("%d of %d masks written to %s%s"), result.written, result.total, accepted->directory,
                     result.reason.empty() ? wxString() : ": " + result.reason);
    else
        wxLogMessage("Exported class masks to %s", accepted->directory);
}

std::optional<ExportClassesSettings> MainFrame::AskMaskSettings(const ExportClassesSettings& settings, int mode)
{
    if (answerMaskSettings)
        return answerMaskSettings(settings, mode);
    ExportClassesDialog dialog(this, settings, mode, _("Export Class Masks"));
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    return dialog.GetSettings();
}
