// The image import road and the session: an image becomes the only panel of a new session,
// the session is emptied, and a panel is made the active one.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include <wx/display.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "IdentifyColourDialog.h"
#include "Images/ImageReader.h"
#include "ImageUtils.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "MarkedMeans.h"
#include "NotebookWebviewPage.h"
#include "OpenCv2WxUtils.h"
#include "Platform/Platform.h"
#include "UrlUtils.h"
#include "voJsonBuilder.h"
#include "Charts/ChartVariant.h"

namespace
{
// Marks an import as open for as long as it lives, and gives the mark back as it was.
struct ImportScope
{
    bool& running;
    bool was;
    std::function<void()> ended;
    ImportScope(bool& flag, std::function<void()> ended) : running(flag), was(flag), ended(std::move(ended))
    {
        running = true;
    }
    // The end of the outermost scope ends the import road: the replaced panel and the import's
    // own buffers are gone by then.
    ~ImportScope()
    {
        running = was;
        if (was)
            return;
        Platform::ReturnFreedMemory();
        ended();
    }
    ImportScope(const ImportScope&) = delete;
    ImportScope& operator=(const ImportScope&) = delete;
};

// What the import's worker makes of a picture it read and prepared.
struct PreparedPicture
{
    bool readOk = true;
    wxString error;
    IdentifyColourInput input;
    // The colour search draws from the thread's random numbers: the worker goes on from the
    // window thread's, which takes the worker's back, as if the search had run there.
    cv::RNG rng = cv::theRNG();

    void Prepare(cv::Mat bgra, const std::atomic<bool>& stop)
    {
        const cv::RNG from = rng;
        cv::theRNG() = from;
        input = IdentifyColourDialog::Prepare(bgra, KMeansSettings(), &stop);
        rng = cv::theRNG();
    }
};

// The size of the colour-identification dialog: three quarters of the display that shows the
// window, or of the primary display when the window lies on none.
wxSize IdentifyDialogSize(const wxWindow* window)
{
    int index = wxDisplay::GetFromWindow(window);
    if (index == wxNOT_FOUND)
        index = 0;
    const wxRect geometry = wxDisplay(static_cast<unsigned>(index)).GetGeometry();
    return wxSize(wxRound(0.75 * geometry.width), wxRound(0.75 * geometry.height));
}
}

wxString MainFrame::MakeUniquePanelName(const wxString& base, const std::vector<Panel>& panels)
{
    for (int n = 1;; ++n)
    {
        const wxString name = wxString::Format("%s%d", base, n);
        const bool taken = std::any_of(panels.begin(), panels.end(), [&](const Panel& p) { return p.name == name; });
        if (!taken)
            return name;
    }
}

wxString MainFrame::MakeDefaultProjectName()
{
    static std::atomic<int> counter{1};
    return wxString::Format("Project%d", counter.fetch_add(1));
}

wxString MainFrame::BaseTitle()
{
    return AppVersion.GetVersionString();
}

bool MainFrame::LoadImageFile(const wxString& path)
{
    if (path.empty() || !wxFileName::FileExists(path))
    {
        wxLogWarning(_("Invalid image filename or file does not exist"));
        return false;
    }
    // Every format is told from the content and refused from its header when too large.
    const ImportOutcome outcome = ImportPicture(
        path, wxFileName(path).GetFullName(),
        [file = path.Clone()](cv::Mat& bgra, wxString& why) {
            ImageReader::Result read = ImageReader::ReadFile(file);
            const bool ok = read.IsOk();
            why = read.error;
            bgra = std::move(read.image);
            return ok;
        },
        [&path](const wxString& why) { wxLogWarning(_("Could not load image file %s: %s"), path, why); });
    if (outcome == ImportOutcome::Imported)
        imageHistory.AddFileToHistory(path);
    return outcome != ImportOutcome::Refused;
}

bool MainFrame::AddPanelFromImage(const wxImage& image, const wxString& source)
{
    return AddPanelFromImage(image.IsOk() ? OpenCv2WxUtils::WxImageToBgra(image) : cv::Mat(), source);
}

bool MainFrame::AddPanelFromImage(cv::Mat bgra, const wxString& source)
{
    if (bgra.empty() || bgra.type() != CV_8UC4)
        return false;
    // The worker takes the picture over; a caller that keeps a matrix of the same pixels leaves
    // them as they are while the import runs.
    const ImportOutcome outcome = ImportPicture(
        source, ShownSource(source),
        [&bgra](cv::Mat& taken, wxString&) {
            taken = std::move(bgra);
            return true;
        },
        {});
    return outcome == ImportOutcome::Imported || outcome == ImportOutcome::Stopped;
}

bool MainFrame::AddPanelFromBytes(std::vector<unsigned char> bytes, const wxString& source,
                                  const std::function<void(ImageReader::Format format, const wxString& why)>& refused)
{
    // The image reader tells the format from the content and refuses a picture from its header
    // when it is too large, before its pixels are allocated; the encoded bytes go once decoded.
    ImageReader::Format format = ImageReader::Format::Unknown;
    const ImportOutcome outcome = ImportPicture(
        source, ShownSource(source),
        [&bytes, &format](cv::Mat& bgra, wxString& why) {
            ImageReader::Result read = ImageReader::ReadBytes(bytes);
            std::vector<unsigned char>().swap(bytes);
            const bool ok = read.IsOk();
            format = read.format;
            why = read.error;
            bgra = std::move(read.image);
            return ok;
        },
        [&refused, &format](const wxString& why) { refused(format, why); });
    return outcome == ImportOutcome::Imported || outcome == ImportOutcome::Stopped;
}

wxString MainFrame::ShownSource(const wxString& source)
{
    return source.empty() || source == "Clipboard" ? _("the pasted picture")
           : UrlUtils::IsUrl(source)               ? UrlUtils::WithoutCredentials(source)
                                                   : wxFileName(source).GetFullName();
}

MainFrame::ImportOutcome MainFrame::ImportPicture(const wxString& source, const wxString& shown,
                                                  const PictureSource& obtain,
                                                  const std::function<void(const wxString& why)>& refused)
{
    if (importRunning)
    {
        wxLogWarning(_("Please finish the import that is open first"));
        return ImportOutcome::Refused;
    }
    // Drops and finished downloads wait while this import is open.
    ImportScope scope(importRunning, [this] { AfterBusy(); });
    // A panel is coming: the pages load while the picture is read and its colours identified.
    StartPagesToShow(true);

    // The worker reads, converts and prepares; the picture it decoded never leaves it.
    PreparedPicture prepared;
    bool got = false;
    wxString why;
    WorkRunner::Task task;
    task.text = wxString::Format(_("Importing %s..."), shown);
    task.what = wxString::Format(_("import %s"), shown);
    task.canCancel = true;
    const WorkRunner::Outcome outcome = RunWork(task, [&](WorkProgress& progress) {
        // A Cancel stops the decoding at its next rows, not only the steps after it.
        const ImageReader::StopScope stopReading(progress.StopFlag());
        cv::Mat bgra;
        got = obtain(bgra, why);

        if (got && !progress.Stopped())
            prepared.Prepare(std::move(bgra), progress.StopFlag());
    });
    // Until the colours are accepted the session is untouched.
    if (outcome == WorkRunner::Outcome::Cancelled)
    {
        wxLogMessage(_("Cancelled by user"));
        SayHowTheSessionWasLeft(_("Import cancelled: the session is as it was"));
        return ImportOutcome::Stopped;
    }
    // The runner has said what failed.
    if (outcome == WorkRunner::Outcome::Failed)
    {
        SayHowTheSessionWasLeft(_("Import failed: the session is as it was"));
        return ImportOutcome::Stopped;
    }
    if (!got)
    {
        SayHowTheSessionWasLeft(_("Import failed: the session is as it was"));
        if (refused)
            refused(why);
        return ImportOutcome::Refused;
    }
    cv::theRNG() = prepared.rng;
    return ImportPrepared(std::move(prepared.input), source) ? ImportOutcome::Imported : ImportOutcome::NotImported;
}

bool MainFrame::ImportPrepared(IdentifyColourInput&& input, const wxString& source)
{
    ImportScope scope(importRunning, [this] { AfterBusy(); });
    if (input.sourceImage.empty())
        return false;
    // What the dialog yields; the dialog and its images go before the analysis begins, so that the
    // source picture, its class image and their views do not stand beside the engine's image.
    std::vector<Class> classes;
    cv::Mat classImage;
    double rotationAngle = 0.0;
    // The class image came turned already: the dialog turned it for its view.
    bool turned = false;
    double pixelSize = 1.0;
    double scaleFactor = 1.0;
    {
        IdentifyColourDialog dialog(this, wxID_ANY, std::move(input), _("Colour Identification"), wxDefaultPosition,
                                    IdentifyDialogSize(this));
        if (dialog.ShowModal() != wxID_OK)
        {
            wxLogMessage(_("Cancelled by user"));
            return true;
        }
        classes = dialog.GetClasses(true);
        rotationAngle = dialog.rotationAngle;
        classImage = dialog.TakeTurnedClassImage();
        turned = !classImage.empty();
        if (!turned)
            classImage = std::move(dialog.destinationImage);
        pixelSize = dialog.pixelSize;
        scaleFactor = dialog.scaleFactor;
    }

    // The import replaces the session from here on. The session before it is kept aside until
    // the new panel is up: should the panel fail, that session comes back whole; a Cancel the
    // user confirms leaves the session empty, as the acceptance had replaced it.
    SessionRecord previous = TakeSession();
    const auto failed = [this, &previous] {
        RestoreSession(std::move(previous));
        SayHowTheSessionWasLeft(_("Import failed: the session is as it was"));
        return false;
    };

    wxString name = MakeUniquePanelName("New Image", panels);
    if (!source.empty() && source != "Clipboard")
    {
        const wxString named =
            UrlUtils::IsUrl(source) ? UrlUtils::GetFileNameFromUrl(source) : wxFileName(source).GetFullName();
        // An address ending in "/" names no file: the panel keeps its new name.
        if (!named.empty() && !named.StartsWith("."))
            name = named;
    }

    SetTitle(BaseTitle() + " - " + MakeDefaultProjectName());

    wxLogVerbose("Colours identified:");
    for (const cv::Vec4b& bgra : GetClassColours(classes))
        wxLogVerbose("RGBA: %d, %d, %d, %d", bgra[2], bgra[1], bgra[0], bgra[3]);

    Panel panel;
    const int dot = name.Find('.', true);
    panel.name = dot == wxNOT_FOUND ? name : name.Left(static_cast<size_t>(dot));
    panel.filename = "images/" + panel.name + ".png";
    panel.metadata.SourceLink = source;
    panel.metadata.Rotation = rotationAngle;
    for (const Class& c : classes)
        panel.engine.classes.push_back(std::make_shared<Class>(c));

    // The turn and the analysis run on a worker while the window keeps answering; they cannot be
    // cancelled. Unturned, the class image itself becomes the panel image; turned, the turned one.
    bool analysed = false;
    cv::Mat shown;
    MarkedMeans::Copy shownCopy;
    PanelPictureJob pictureJob;
    WorkRunner::Task task;
    task.text = wxString::Format("Initialising %s...", panel.name);
    task.what = wxString::Format(_("analyse %s"), panel.name);
    const WorkRunner::Outcome outcome =
        RunWork(task, [&engine = panel.engine, &analysed, &shown, &shownCopy, &pictureJob, &classImage,
                       rotationAngle, turned, pixelSize, scaleFactor](WorkProgress&) {
            cv::Mat rotated;
            if (rotationAngle == 0.0 || turned)
                rotated = std::move(classImage);
            else
            {
                ImageUtils::RotateImage(classImage, rotated, rotationAngle, cv::Size());
                classImage.release();
            }
            engine.SetImage(std::move(rotated), pixelSize, scaleFactor);
            analysed = engine.Analyse(true);
            // What the pages' distribution charts and table read, made here rather than in
            // their steps on the window's thread.
            if (analysed)
            {
                engine.PrepareContents();
                // The picture the image panel shows at once, made here too: a copy of the whole
                // panel, which on a large one would hold the window.
                shown = engine.GetFilteredClassImage(Corvane::NotUsed, 128);
                // And the smaller copy its view draws from, which the window would otherwise
                // make of the whole panel at its first paint.
                shownCopy = MarkedMeans::MakeCopy(shown, MarkedMeans::Alpha::Straight);
                // And the copy of the pixels the class picture's worker starts from.
                pictureJob = MakePanelPictureJob(engine, Corvane::NotUsed, 128, 0);
            }
        });
    // A failure there has been told; the picture does not enter the recent list.
    if (outcome == WorkRunner::Outcome::Failed)
        return failed();
    if (!analysed)
    {
        // Said as a project's panel says it: which pixels no class holds.
        const wxString unclassified = UnclassifiedPixelsText(panel.engine, panel.name);
        if (unclassified.empty())
            wxLogWarning(_("Analysis failed"));
        else
            wxLogWarning(_("Analysis failed: %s"), unclassified);
        return failed();
    }
    preparedPictureJob = std::move(pictureJob);
    preparedPictureSource = panel.engine.image.data;
    // The class image shows at once, while the optional analyses and the pages follow.
    if (imagePanel)
    {
        imagePanel->SetImage(shown, true, std::move(shownCopy));
        imagePanel->Update();
    }

    panels.push_back(std::move(panel));
    if (!SetActivePanel(panels.size() - 1))
    {
        // Analyses that refused the panel bring the session before it back.
        if (!analysesCancelled)
            return failed();
        ClearSession();
        SayHowTheSessionWasLeft(_("Import cancelled: the session was emptied"));
        return false;
    }

    modified = true;
    const cv::Mat& engineImage = GetActivePanel().engine.image;
    wxLogMessage(_("Loaded %s with %d x %d pixels"), name, engineImage.cols, engineImage.rows);
    // What the status line said before (a download's end, say) is of the session gone.
    SayHowTheSessionWasLeft(wxString::Format(_("Imported %s"), name));
    return true;
}

WorkRunner::Outcome MainFrame::RunWork(WorkRunner::Task task, WorkRunner::Work work, bool leavesObjects)
{
    // Other work may change the objects that the page data under way read.
    if (!leavesObjects)
        AbandonObjectsPageData();
    task.parent = this;
    if (!task.showFailure)
        task.showFailure = [this](const wxString& message) { ShowMessage(message, wxOK | wxICON_ERROR); };
    const WorkRunner::Outcome outcome = WorkRunner::Run(task, std::move(work));
    // The objects measured before it may be others now.
    if (!leavesObjects)
        ++objectsGeneration;
    return outcome;
}

MainFrame::SessionRecord MainFrame::TakeSession()
{
    // No page data are built from panels that leave the window.
    AbandonObjectsPageData();
    SessionRecord taken;
    taken.panels = std::move(panels);
    taken.active = activePanelIndex;
    taken.path = projectPath;
    taken.modified = modified;
    taken.readOnly = readOnly;
    taken.title = GetTitle();
    for (size_t i = 0; notebook && i < notebook->GetPageCount(); ++i)
        if (NotebookWebviewPage* page = notebook->GetWebviewPage(i))
            taken.pageStates.emplace(page->GetId(), page->SaveElementStates());
    if (imagePanel)
    {
        taken.zoom = imagePanel->zoom;
        taken.offset = imagePanel->offset;
    }
    if (const wxDataViewItem selected = legend ? legend->GetSelection() : wxDataViewItem(); selected.IsOk())
        taken.legendRow = static_cast<int>(legendModel->GetRow(selected));
    panels.clear();
    ClearSession();
    return taken;
}

void MainFrame::RestoreSession(SessionRecord previous)
{
    ClearSession();
    panels = std::move(previous.panels);
    activePanelIndex = previous.active < panels.size() ? previous.active : 0;
    projectPath = previous.path;
    modified = previous.modified;
    readOnly = previous.readOnly;
    SetTitle(previous.title);
    // The pages' own states first: the rebuild that follows draws them.
    for (size_t i = 0; notebook && i < notebook->GetPageCount(); ++i)
        if (NotebookWebviewPage* page = notebook->GetWebviewPage(i))
            if (const auto saved = previous.pageStates.find(page->GetId()); saved != previous.pageStates.end())
                page->RestoreElementStates(saved->second);
    // The picture that comes with the rebuild keeps the view.
    if (imagePanel)
        imagePanel->SetTransform(previous.zoom, previous.offset);
    if (panels.empty())
        return;
    // The panel's analyses are as they were: none runs again here, so nothing here can be
    // cancelled or fail.
    ShowActivePanel();
    if (previous.legendRow >= 0 && static_cast<size_t>(previous.legendRow) < legendModel->classes.size())
        legend->Select(legendModel->GetItem(static_cast<unsigned>(previous.legendRow)));
}

wxString MainFrame::UnclassifiedPixelsText(const Corvane& engine, const wxString& name)
{
    const std::int64_t unclassified = engine.UnclassifiedPixels();
    if (engine.image.empty() || unclassified <= 0)
        return wxString();
    return wxString::Format(_("%lld of the %lld pixels of panel %s have a colour that none of its classes has"),
                            static_cast<long long>(unclassified), static_cast<long long>(engine.image.total()), name);
}

void MainFrame::SayHowTheSessionWasLeft(const wxString& text)
{
    SetStatusText(text, 0);
    if (statusBeforeRefusal)
        statusBeforeRefusal = text;
}

void MainFrame::ClearSession()
{
    CancelDownload();
    DropPendingDownload();
    // No page data are built from the panels that go.
    AbandonObjectsPageData();
    ++objectsGeneration;
    objectMeasures.reset();
    objectMeasuresShare.reset();
    classIndex.reset();
    ++sessionGeneration;
    preparedPictureJob = PanelPictureJob();
    preparedPictureSource = nullptr;
    SetTitle(BaseTitle());
    if (imagePanel)
        imagePanel->SetImage(wxBitmap(), true);
    if (legendModel)
        legendModel->Clear();
    panels.clear();
    activePanelIndex = 0;
    projectPath.clear();
    modified = false;
    readOnly = false;
    std::vector<NotebookWebviewPage*> pages;
    for (size_t i = 0; notebook && i < notebook->GetPageCount(); ++i)
        if (auto* page = dynamic_cast<NotebookWebviewPage*>(notebook->GetPage(i)))
            pages.push_back(page);
    NotebookWebviewPage::ClearPages(pages);
}

bool MainFrame::SetActivePanel(size_t index)
{
    if (index >= panels.size())
    {
        wxLogWarning(_("Could not set active panel - index out of range"));
        return false;
    }
    activePanelIndex = index;
    if (!DoOptionalAnalysis(panels[index].engine, true))
        return false;
    ShowActivePanel();
    return true;
}

void MainFrame::ShowActivePanel()
{
    Corvane& engine = panels[activePanelIndex].engine;
    legendModel->SetClasses(engine.GetClassPtrs(Corvane::All));

    if (engine.lastProfile >= 0 && engine.lastProfile < engine.image.cols)
        UpdateActivePanelProfile(engine);

    // Every page has something to show now: those without a view start loading while the
    // rebuild fills the others, and are filled once they have loaded.
    StartPagesToShow();
    wxQueueEvent(this, new wxCommandEvent(EVT_PANEL_CHANGED, wxID_ANY));
}

void MainFrame::OnColumnStatsRequested(wxCommandEvent& event)
{
    if (RefuseWhileSessionLocked())
        return;
    const int column = event.GetInt();
    Corvane& engine = GetActivePanel().engine;
    if (engine.IsValid() && column >= 0 && column < engine.image.cols)
    {
        engine.lastProfile = column;
        UpdateActivePanelProfile(engine);
        wxLogVerbose("Clicked image profile %d", column);
    }
    else
    {
        wxLogVerbose("Column stats: Invalid event position");
    }
}

void MainFrame::UpdateActivePanelProfile(Corvane& engine)
{
    if (!engine.IsValid() || engine.lastProfile < 0 || engine.lastProfile >= engine.image.cols)
    {
        wxLogWarning("Update active panel profile: invalid input");
        return;
    }
    auto* page = dynamic_cast<NotebookWebviewPage*>(notebook ? notebook->FindWindow(columnPageId) : nullptr);
    if (!page)
    {
        wxLogWarning("Could not access Profile page");
        return;
    }
    // The column charts follow the selected column; the whole-panel totals stay as they are.
    for (ChartVariant& variant : page->charts)
    {
        ChartBase* chart = nullptr;
        if (auto* totals = std::get_if<ColumnTotalsChart>(&variant))
        {
            totals->title = wxString::Format(_("Class Totals (Profile %d)"), engine.lastProfile);
            chart = totals;
        }
        else if (auto* vertical = std::get_if<ColumnVerticalClassesChart>(&variant))
        {
            vertical->title = wxString::Format(_("Vertical Class Profile (Profile %d)"), engine.lastProfile);
            chart = vertical;
        }
        if (chart)
            page->MakeChart(chart->id, chart->MakeConfig(engine), voJsonBuilder::GetClassStates(engine));
    }
    page->UpdateTables(engine);
}
