// The image import road and the session: an image becomes the only panel of a new session,
// the session is emptied, and a panel is made the active one.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>

#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/progdlg.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include "IdentifyColourDialog.h"
#include "Images/ImageReader.h"
#include "ImageUtils.h"
#include "LogCollector.h"
#include "MainApp.h"
#include "MainFrame.h"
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
    explicit ImportScope(bool& flag) : running(flag), was(flag) { running = true; }
    // The end of the outermost scope ends the import road: the replaced panel and the import's
    // own buffers are gone by then.
    ~ImportScope()
    {
        running = was;
        if (!was)
            Platform::ReturnFreedMemory();
    }
    ImportScope(const ImportScope&) = delete;
    ImportScope& operator=(const ImportScope&) = delete;
};

// What a worker hands back of a picture it read and prepared. It is shared with the worker, which
// may outlive the import when the user cancels.
struct PreparedPicture
{
    bool readOk = true;
    wxString error;
    IdentifyColourInput input;
    // The colour search draws from the thread's random numbers: the worker goes on from the
    // window thread's, which takes the worker's back, as if the search had run there.
    cv::RNG rng;

    void Prepare(cv::Mat bgra, const cv::RNG& from, const std::atomic<bool>& stop)
    {
        cv::theRNG() = from;
        input = IdentifyColourDialog::Prepare(bgra, KMeansSettings(), &stop);
        rng = cv::theRNG();
    }
};

// How long work may take before its progress dialog shows, and how often the waiting window
// handles its events.
constexpr long kProgressDelayMs = 300;
constexpr auto kEventStep = std::chrono::milliseconds(20);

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
    if (importRunning)
    {
        wxLogWarning(_("Please finish the import that is open first"));
        return false;
    }
    ImportScope scope(importRunning);
    // A panel is coming: the pages load while the file is read and its colours identified.
    StartPagesToShow(true);

    // Every format is told from the content and refused from its header when too large. The
    // worker reads, converts and prepares; the picture it decoded never leaves it.
    auto read = std::make_shared<PreparedPicture>();
    const wxString file = path.Clone();
    const cv::RNG rng = cv::theRNG();
    const bool finished =
        RunOffWindow(wxString::Format(_("Importing %s..."), wxFileName(path).GetFullName()), true,
                     [read, file, rng](const std::atomic<bool>& stop) {
                         cv::Mat bgra;
                         {
                             ImageReader::Result result = ImageReader::ReadFile(file);
                             read->readOk = result.IsOk();
                             read->error = result.error.Clone();
                             if (!read->readOk || stop)
                                 return;
                             bgra = std::move(result.image);
                         }
                         if (!stop)
                             read->Prepare(std::move(bgra), rng, stop);
                     });
    if (!finished)
    {
        wxLogMessage(_("Cancelled by user"));
        return true;
    }
    if (!read->readOk)
    {
        wxLogWarning(_("Could not load image file %s: %s"), path, read->error);
        return false;
    }
    cv::theRNG() = read->rng;
    if (ImportPrepared(std::move(read->input), path))
        imageHistory.AddFileToHistory(path);
    return true;
}

bool MainFrame::AddPanelFromImage(const wxImage& image, const wxString& source)
{
    return AddPanelFromImage(image.IsOk() ? OpenCv2WxUtils::WxImageToBgra(image) : cv::Mat(), source);
}

bool MainFrame::AddPanelFromImage(cv::Mat bgra, const wxString& source)
{
    if (importRunning)
    {
        wxLogWarning(_("Please finish the import that is open first"));
        return false;
    }
    // Drops and finished downloads wait while this import is open.
    ImportScope scope(importRunning);
    if (bgra.empty() || bgra.type() != CV_8UC4)
        return false;
    // A pasted or downloaded picture comes here directly.
    StartPagesToShow(true);

    // The worker takes the picture over; a caller that keeps a matrix of the same pixels leaves
    // them as they are while the import runs.
    auto prepared = std::make_shared<PreparedPicture>();
    const cv::RNG rng = cv::theRNG();
    const wxString shown = source.empty() || source == "Clipboard" ? _("the pasted picture")
                           : UrlUtils::IsUrl(source)               ? UrlUtils::WithoutCredentials(source)
                                                                   : wxFileName(source).GetFullName();
    if (!RunOffWindow(wxString::Format(_("Importing %s..."), shown), true,
                      [prepared, bgra = std::move(bgra), rng](
                          const std::atomic<bool>& stop) mutable { prepared->Prepare(std::move(bgra), rng, stop); }))
    {
        wxLogMessage(_("Cancelled by user"));
        return true;
    }
    cv::theRNG() = prepared->rng;
    return ImportPrepared(std::move(prepared->input), source);
}

bool MainFrame::ImportPrepared(IdentifyColourInput&& input, const wxString& source)
{
    ImportScope scope(importRunning);
    if (input.sourceImage.empty())
        return false;
    // What the dialog yields; the dialog and its images go before the analysis begins, so that the
    // source picture, its class image and their views do not stand beside the engine's image.
    std::vector<Class> classes;
    cv::Mat classImage;
    double rotationAngle = 0.0;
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
        classImage = std::move(dialog.destinationImage);
        rotationAngle = dialog.rotationAngle;
        pixelSize = dialog.pixelSize;
        scaleFactor = dialog.scaleFactor;
    }

    ClearSession();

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

    // Unturned, the class image itself becomes the panel image; turned, the turned one does.
    cv::Mat rotated;
    if (rotationAngle == 0.0)
        rotated = std::move(classImage);
    else
    {
        ImageUtils::RotateImage(classImage, rotated, rotationAngle, cv::Size());
        classImage.release();
    }
    panel.engine.SetImage(std::move(rotated), pixelSize, scaleFactor);
    for (const Class& c : classes)
        panel.engine.classes.push_back(std::make_shared<Class>(c));

    // The analysis runs on a worker while the window keeps answering; it cannot be cancelled, so
    // the worker may use the panel where it is.
    bool analysed = false;
    Corvane& engine = panel.engine;
    RunOffWindow(wxString::Format("Initialising %s...", panel.name), false,
                 [&engine, &analysed](const std::atomic<bool>&) { analysed = engine.Analyse(true); });
    if (!analysed)
    {
        wxLogWarning(_("Analysis failed"));
        return false;
    }
    // The class image shows at once, while the optional analyses and the pages follow.
    if (imagePanel)
    {
        imagePanel->SetImage(panel.engine.GetFilteredClassImage(Corvane::NotUsed, 128), true);
        imagePanel->Update();
    }

    panels.push_back(std::move(panel));
    // Its optional analyses failed or were cancelled (as they have logged): no panel comes.
    if (!SetActivePanel(panels.size() - 1))
    {
        ClearSession();
        return false;
    }

    modified = true;
    const cv::Mat& engineImage = GetActivePanel().engine.image;
    wxLogMessage(_("Loaded %s with %d x %d pixels"), name, engineImage.cols, engineImage.rows);
    return true;
}

void MainFrame::ServeEvents()
{
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_ALL);
    else
        wxYield();
}

bool MainFrame::RunOffWindow(const wxString& text, bool canCancel, WorkerTask::Work work)
{
    leftWork.erase(std::remove_if(leftWork.begin(), leftWork.end(), [](const auto& task) { return task->Done(); }),
                   leftWork.end());
    auto records = std::make_shared<LogRecords>();
    // An exception of the work is raised again on this thread, as when the work ran here; a
    // worker's own would end the program at once.
    auto failure = std::make_shared<std::exception_ptr>();
    auto run = [records, failure, work = std::move(work)](const std::atomic<bool>& stop) {
        LogCollector collect(*records);
        try
        {
            work(stop);
        }
        catch (...)
        {
            *failure = std::current_exception();
        }
    };
    auto task = std::make_unique<WorkerTask>(std::move(run));
    WorkScope running(*this);
    wxBusyCursor busy;
    // No command reaches the windows while the work runs; events, timers and paints still do.
    wxWindowDisabler disabled;
    std::unique_ptr<wxProgressDialog> dialog;
    const wxStopWatch clock;
    while (!task->WaitFor(kEventStep))
    {
        if (!dialog && clock.Time() >= kProgressDelayMs)
            dialog = std::make_unique<wxProgressDialog>(wxTheApp->GetAppDisplayName(), text, 100, this,
                                                        wxPD_APP_MODAL | wxPD_ELAPSED_TIME |
                                                            (canCancel ? wxPD_CAN_ABORT : 0));
        if (dialog && !dialog->Pulse())
        {
            task->Stop();
            leftWork.push_back(std::move(task));
            return false;
        }
        ServeEvents();
    }
    LogCollector::Replay(*records);
    if (*failure)
        std::rethrow_exception(*failure);
    return true;
}

void MainFrame::ClearSession()
{
    CancelDownload();
    DropPendingDownload();
    ++sessionGeneration;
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
    for (size_t i = 0; notebook && i < notebook->GetPageCount(); ++i)
    {
        if (auto* page = dynamic_cast<NotebookWebviewPage*>(notebook->GetPage(i)))
            page->Clear();
    }
}

bool MainFrame::SetActivePanel(size_t index)
{
    if (index >= panels.size())
    {
        wxLogWarning(_("Could not set active panel - index out of range"));
        return false;
    }
    activePanelIndex = index;
    Corvane& engine = panels[index].engine;
    if (!DoOptionalAnalysis(engine, true))
        return false;

    legendModel->SetClasses(engine.GetClassPtrs(Corvane::All));

    if (engine.lastProfile >= 0 && engine.lastProfile < engine.image.cols)
        UpdateActivePanelProfile(engine);

    // Every page has something to show now: those without a view start loading while the
    // rebuild fills the others, and are filled once they have loaded.
    StartPagesToShow();
    wxQueueEvent(this, new wxCommandEvent(EVT_PANEL_CHANGED, wxID_ANY));
    return true;
}

void MainFrame::OnColumnStatsRequested(wxCommandEvent& event)
{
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
