// The main window's optional analyses and optional pages, the wait for the pages to load, and
// the rebuild of every page when the panel or its transitions change.

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include "AppEvents.h"
#include "AppSettings.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "MarkedMeans.h"
#include "ObjectStatsNotebookPage.h"
#include "OptionalAnalysis.h"
#include "PageRebuildOrder.h"
#include "PageMessage.h"
#include "ScriptUtils.h"
#include "Platform/LargeImages.h"
#include "Platform/Platform.h"
#include "TransitionStatsNotebookPage.h"
#include "VariogramNotebookPage.h"
#include "voJsonBuilder.h"

namespace
{
// An engine whose image and scales allow drawing.
bool FitForDrawing(const Corvane& engine)
{
    return !engine.image.empty() && engine.pixelSize != 0.0 && engine.scaleFactor != 0.0;
}

// How long the pages get after the last load to report their theme.
constexpr auto kThemeWait = std::chrono::nanoseconds(301000000);

// The panel-changed event's number when only the pages that loaded since the last rebuild are
// to be filled.
constexpr int kFillLoadedPages = 1;

// What a rebuild step does with a page's charts for what changed.
enum class ChartWork
{
    Make,     // drawn anew
    Colours,  // sent their datasets' new colours
    None,     // as they are (a rename relabels them in the page itself)
};

ChartWork ChartWorkFor(int edits)
{
    if (edits == 0 || (edits & kUseChanged))
        return ChartWork::Make;
    return (edits & kColoursChanged) ? ChartWork::Colours : ChartWork::None;
}

// Whether a chart drawn anew may get its changed datasets alone: when the classes' use changed
// (a class's curve, points or bars come or go, the others' stay) and nothing else of the panel.
bool DatasetsOnlyFor(int edits)
{
    return edits != 0 && (edits & kUseChanged);
}

// Whether the page images change: not when only names changed.
bool ImagesChangeFor(int edits)
{
    return edits == 0 || (edits & (kColoursChanged | kUseChanged));
}

// Two changes as one: everything when either is.
int MergedEdits(int a, int b)
{
    return a == 0 || b == 0 ? 0 : (a | b);
}
}  // namespace

NotebookWebviewPage* MainFrame::FindPage(int pageId) const
{
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        if (NotebookWebviewPage* page = notebook->GetWebviewPage(i); page && page->GetId() == pageId)
            return page;
    return nullptr;
}

bool MainFrame::DoOptionalAnalysis(Corvane& engine, bool canCancel)
{
    analysesCancelled = false;
    if (!engine.IsValid())
        return false;
    OptionalAnalysisRun run(engine, FindPage(variogramPageId), FindPage(transitionsPageId), FindPage(objectsPageId));
    if (run.Total() == 0)
        return true;
    // The analyses' reports go to the runner's dialog; while a Cancel is being confirmed the
    // worker waits at its next report, so that a confirmed Cancel stops where it was pressed.
    // The dialog counts each step of the analyses in parts, so that a long step can move it.
    constexpr int kParts = 100;
    struct Reports : AnalysisProgress
    {
        WorkProgress* progress = nullptr;
        std::function<void(int, int)> onStep;
        int total = 0;
        bool Update(int value, const wxString& message) override
        {
            if (onStep)
                onStep(value, total);
            return progress->Update(value * kParts, message);
        }
        bool Between(double value, const wxString& message) override
        {
            return progress->Update(static_cast<int>(value * kParts), message);
        }
        const std::atomic<bool>* StopFlag() const override { return &progress->StopFlag(); }
    } reports;
    reports.onStep = onAnalysisStep;
    reports.total = run.Total();
    WorkRunner::Task task;
    task.title = _("Panel Analysis");
    task.text = _("Processing panel...");
    task.what = _("analyse this panel");
    task.total = run.Total() * kParts;
    task.canCancel = canCancel;
    // The dialog comes once the analyses take more than a moment (the runner's delay): a small
    // panel's end before it would be drawn, and making it took the window a fifth of a second
    // under load, between the colours accepted and the pages drawn.
    task.confirmCancel = [this] { return ConfirmAnalysisCancel(); };
    int result = 0;
    const WorkRunner::Outcome outcome = RunWork(task, [&](WorkProgress& progress) {
        reports.progress = &progress;
        result = run.Run(engine, reports);
    });
    if (outcome == WorkRunner::Outcome::Failed)
    {
        // The panel goes on without the analysis that failed (the runner has said which), and
        // without those after it; they run again when the panel is shown next.
        run.ClearUnfinished(engine);
        return true;
    }
    analysesCancelled = result == 1;
    return result == 2;
}

bool MainFrame::ConfirmAnalysisCancel()
{
    const int answer = wxMessageBox(_("Are you sure you want to cancel the panel analysis?"), wxTheApp->GetAppDisplayName(),
                                    wxYES | wxNO | wxCANCEL | wxICON_EXCLAMATION, this);
    return answer == wxYES;
}

void MainFrame::InsertOptionalNotebookPage(int pageId, int position, const wxString& name)
{
    const AppSettings& settings = wxGetApp().GetSettings();
    NotebookWebviewPage* page = nullptr;
    if (pageId == variogramPageId)
    {
        page = new VariogramNotebookPage(notebook, pageId, useEmbeddedLibraries, settings);
        page->pageName = "varioPage.html";
    }
    else if (pageId == transitionsPageId)
    {
        page = new TransitionStatsNotebookPage(notebook, pageId, useEmbeddedLibraries, settings);
        page->pageName = "transitionPage.html";
    }
    else if (pageId == objectsPageId)
    {
        page = new ObjectStatsNotebookPage(notebook, pageId, useEmbeddedLibraries, settings);
        page->pageName = "objectPage.html";
    }
    else
    {
        wxLogError("Unknown pageId: %d", pageId);
        return;
    }

    const int selected = notebook->GetSelection();
    if (selected != wxNOT_FOUND && selected >= position)
        notebook->SetSelection(static_cast<size_t>(std::max(position - 1, 0)));
    if (!notebook->InsertPage(static_cast<size_t>(position), page, name, false))
    {
        wxLogError(_("Unable to insert page"));
        // Its file was never added: only the window goes.
        page->pageName.clear();
        page->Destroy();
        return;
    }
    if (selected != wxNOT_FOUND && static_cast<size_t>(selected) < notebook->GetPageCount())
        notebook->SetSelection(static_cast<size_t>(selected));

    page->SetMessageHandler(
        [this](NotebookWebviewPage& from, const PageMessage& message) { HandlePageMessage(from, message); });
    page->SetAcceptsMessages(notebook->GetCurrentPage() == page);
    page->BuildPage();
    StartPagesToShow();
}

void MainFrame::UpdateOptionalNotebookPages()
{
    // An open popup names its page by index, which the new page set may give to another page.
    popups.Close();
    const std::vector<PageState> pages = wxGetApp().GetSettings().usedPages;
    int position = 0;
    for (size_t i = 0; i < pages.size(); ++i)
    {
        if (i < 2)
        {
            ++position;
            continue;
        }
        const int id = firstPageId + static_cast<int>(i);
        NotebookWebviewPage* present = FindPage(id);
        if (pages[i].used)
        {
            if (!present)
                InsertOptionalNotebookPage(id, position, pages[i].name);
            ++position;
        }
        else if (present)
        {
            const int index = notebook->FindPage(present);
            if (index == notebook->GetSelection())
                notebook->SetSelection(static_cast<size_t>(std::max(index - 1, 0)));
            // Out of the notebook now; the window goes once its scripts have answered.
            notebook->RemovePage(static_cast<size_t>(index));
            present->Retire();
            pageLoadCounter = std::max(pageLoadCounter - 1, 0);
            pagesToFill.erase(id);
        }
    }
}

void MainFrame::OnWebViewLoaded(wxWebViewEvent& event)
{
    event.Skip();
    // Only a page's own document counts: every view first reports its blank page, and the
    // scheme's owner view is no page at all.
    auto* view = dynamic_cast<wxWindow*>(event.GetEventObject());
    auto* page = view ? dynamic_cast<NotebookWebviewPage*>(view->GetParent()) : nullptr;
    if (!page || event.GetURL() != page->GetPageUrl())
        return;
    // Pages that have no view yet load when they get one.
    int pages = 0;
    int loaded = 0;
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        if (NotebookWebviewPage* each = notebook->GetWebviewPage(i); each && each->HasView())
        {
            ++pages;
            loaded += each->IsPageLoaded() ? 1 : 0;
        }
    pageLoadCounter = loaded;
    // After the ready notice each page is filled as soon as it has loaded, not once all have.
    if (firstLoadDone)
        pagesToFill.insert(page->GetId());
    if (loaded == pages || firstLoadDone)
    {
        pagesLoadedTime = std::chrono::steady_clock::now();
        pageLoadTimer.Start(100, wxTIMER_CONTINUOUS);
    }
}

bool MainFrame::ArePagesUpToDate() const
{
    if (!pagesToFill.empty() || pageLoadTimer.IsRunning() || !pagesToRebuild.empty() ||
        !pagesAwaitingPicture.empty() || picturePending || objectsJob || readyObjects || !pagesAwaitingData.empty())
        return false;
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        if (NotebookWebviewPage* page = notebook->GetWebviewPage(i); page && page->HasView() && !page->IsPageLoaded())
            return false;
    return true;
}

void MainFrame::StartPagesToShow(bool panelComing)
{
    const bool panelShown = panelComing || FitForDrawing(GetActivePanel().engine);
    const int selection = notebook->GetSelection();
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        if (NotebookWebviewPage* page = notebook->GetWebviewPage(i))
            if (panelShown || static_cast<int>(i) == selection)
                page->StartView();
}

void MainFrame::OnPageLoadTimer(wxTimerEvent&)
{
    if (!themeApplied && std::chrono::steady_clock::now() - pagesLoadedTime < kThemeWait)
        return;
    pageLoadTimer.Stop();
    if (!firstLoadDone)
    {
        wxTheApp->QueueEvent(new wxCommandEvent(EVT_FRAME_LOADED));
        firstLoadDone = true;
    }
    else
    {
        auto* fill = new wxCommandEvent(EVT_PANEL_CHANGED);
        fill->SetInt(kFillLoadedPages);
        QueueEvent(fill);
    }
}

void MainFrame::UpdateAllCharts()
{
    std::vector<NotebookWebviewPage*> pages;
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        if (NotebookWebviewPage* page = notebook->GetWebviewPage(i))
            pages.push_back(page);
    QueuePageRebuilds(pages, false);
}

void MainFrame::OnPanelChanged(wxCommandEvent& event)
{
    if (HoldWhileWorkRuns([this, fill = event.GetInt()] {
            wxCommandEvent again(EVT_PANEL_CHANGED);
            again.SetInt(fill);
            OnPanelChanged(again);
        }))
        return;
    const Corvane& engine = GetActivePanel().engine;
    // The pages that have loaded and are to show this panel: all of them, or only those that
    // loaded since the last rebuild. The others are filled when they have loaded.
    const bool loadedPagesOnly = event.GetInt() == kFillLoadedPages;
    const int edits = loadedPagesOnly ? 0 : event.GetInt();
    std::vector<NotebookWebviewPage*> pages;
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        if (NotebookWebviewPage* page = notebook->GetWebviewPage(i); page && page->IsPageLoaded())
            if (!loadedPagesOnly || pagesToFill.count(page->GetId()) > 0)
            {
                pages.push_back(page);
                pagesToFill.erase(page->GetId());
            }
    if (!loadedPagesOnly)
    {
        ++panelChanges;
        StartPagesToShow();
        if (edits == 0)
        {
            // Whatever is left of an older rebuild shows what this one shows again; the objects
            // may be others.
            pagesToRebuild.clear();
            pagesAwaitingData.clear();
            readyObjects.reset();
            ++objectsGeneration;
            // The pixels may be others too.
            classIndex.reset();
        }
        // An edit of the classes keeps what is left of an older rebuild, to be done with it.
        if (ImagesChangeFor(edits))
        {
            pagesAwaitingPicture.clear();
            ++pictureGeneration;
            picturePending = false;
            if (FitForDrawing(engine))
                StartClassPicture(true);
        }
    }
    else if (FitForDrawing(engine) && !picturePending && !ShownPictureIsCurrent() && !PictureFailed())
        StartClassPicture(false);
    QueuePageRebuilds(pages, true, edits);
    // The page in view shows that what it is to show is coming, if it takes a while.
    if (const int selection = notebook->GetSelection(); selection != wxNOT_FOUND)
        if (NotebookWebviewPage* shown = notebook->GetWebviewPage(selection))
            WatchVisitedPage(*shown);
}

void MainFrame::QueuePageRebuilds(const std::vector<NotebookWebviewPage*>& pages, bool full, int edits)
{
    std::vector<int> ids;
    for (NotebookWebviewPage* page : pages)
        ids.push_back(page->GetId());
    const int selection = notebook->GetSelection();
    const NotebookWebviewPage* shown = selection == wxNOT_FOUND ? nullptr : notebook->GetWebviewPage(selection);
    const std::vector<int> order = PageRebuildOrder(ids, shown ? shown->GetId() : wxID_NONE);
    for (const int id : order)
    {
        PageRebuild wanted{id, full, 0, edits};
        // A page that waits for its data is done again with what changed since.
        if (const auto parked = pagesAwaitingData.find(id); parked != pagesAwaitingData.end())
        {
            wanted.full = wanted.full || parked->second.full;
            wanted.edits = MergedEdits(wanted.edits, parked->second.edits);
            pagesAwaitingData.erase(parked);
        }
        auto queued = std::find_if(pagesToRebuild.begin(), pagesToRebuild.end(),
                                   [id](const PageRebuild& each) { return each.pageId == id; });
        if (queued == pagesToRebuild.end())
            queued = pagesToRebuild.insert(pagesToRebuild.end(), wanted);
        else
        {
            // Drawn again from the first chart, with what changed since.
            queued->full = queued->full || wanted.full;
            queued->edits = MergedEdits(queued->edits, wanted.edits);
            queued->nextChart = 0;
        }
        // Its data are built beside the window from now on, so that they are ready when its turn
        // comes.
        if (NotebookWebviewPage* page = FindPage(id); page && page->IsPageLoaded() &&
                                                      ReadsObjectsOnly(page->charts, page->tables))
            StartObjectsPageData(*page, *queued);
    }
    // The page in view goes before whatever waits from an older change.
    if (shown && !order.empty() && order.front() == shown->GetId())
        RebuildNext(shown->GetId());
    QueueRebuildStep();
}

std::vector<int> MainFrame::WaitingRebuilds() const
{
    std::vector<int> ids;
    for (const PageRebuild& rebuild : pagesToRebuild)
        ids.push_back(rebuild.pageId);
    return ids;
}

void MainFrame::RebuildNext(int pageId)
{
    const auto queued = std::find_if(pagesToRebuild.begin(), pagesToRebuild.end(),
                                     [pageId](const PageRebuild& each) { return each.pageId == pageId; });
    if (queued != pagesToRebuild.end())
        std::rotate(pagesToRebuild.begin(), queued, queued + 1);
}

void MainFrame::QueueRebuildStep()
{
    if (rebuildStepTimer.IsRunning() || pagesToRebuild.empty())
        return;
    rebuildStepTimer.StartOnce(1);
}

void MainFrame::RebuildNextPage()
{
    // Work off the window's thread (the optional analyses among it) may change the results; the
    // next step is queued when it has ended.
    if (WorkRunner::IsRunning())
        return;
    // A picture or page data made meanwhile go to the pages that wait for them first.
    TakeDeliveries();
    const Corvane& engine = GetActivePanel().engine;
    while (!pagesToRebuild.empty())
    {
        PageRebuild& rebuild = pagesToRebuild.front();
        NotebookWebviewPage* page = FindPage(rebuild.pageId);
        // A page that is to load again is filled when it has.
        if (!page || !page->IsPageLoaded())
        {
            pagesToRebuild.erase(pagesToRebuild.begin());
            continue;
        }
        if (ReadsObjectsOnly(page->charts, page->tables))
        {
            // Its data come from the worker: shown now when they are ready, else when they come,
            // the other pages going on meanwhile.
            const PageRebuild taken = rebuild;
            pagesToRebuild.erase(pagesToRebuild.begin());
            if (readyObjects && readyObjects->job.job.pageId == taken.pageId)
            {
                ObjectsDelivery ready = std::move(*readyObjects);
                readyObjects.reset();
                ShowObjectsPageData(*page, ready, taken);
                break;
            }
            if (!objectsJob || objectsJob->pageId != taken.pageId)
                StartObjectsPageData(*page, taken);
            if (objectsJob && objectsJob->pageId == taken.pageId)
            {
                pagesAwaitingData[taken.pageId] = taken;
                continue;
            }
            // Its data could not be built for these objects: it keeps its charts drawn empty.
            if (taken.full && ImagesChangeFor(taken.edits))
                RebuildPageImages(*page);
            break;
        }
        const ChartWork work = ChartWorkFor(rebuild.edits);
        if (work != ChartWork::None && rebuild.nextChart < page->charts.size())
        {
            ChartVariant& chart = page->charts[rebuild.nextChart++];
            if (work == ChartWork::Colours)
                PageScripts::RecolourChart(*page, chart, engine, voJsonBuilder::GetClassStates(engine));
            else
                PageScripts::UpdateChart(*page, chart, engine, voJsonBuilder::GetClassStates(engine),
                                         DatasetsOnlyFor(rebuild.edits));
            if (rebuild.nextChart < page->charts.size() || rebuild.full)
                break;
        }
        else if (rebuild.full)
        {
            // Out of the queue first: a page's own picture is drawn behind the runner, while the
            // window's events are served and the queue may change.
            const int edits = rebuild.edits;
            pagesToRebuild.erase(pagesToRebuild.begin());
            page->UpdateTables(engine);
            if (ImagesChangeFor(edits))
                RebuildPageImages(*page);
            break;
        }
        pagesToRebuild.erase(pagesToRebuild.begin());
        break;
    }
    QueueRebuildStep();
}

void MainFrame::RebuildPageImages(NotebookWebviewPage& page)
{
    // A picture that failed for this panel is not tried again until the panel changes.
    if (!FitForDrawing(GetActivePanel().engine) || PictureFailed())
        return;
    if (ShownPictureIsCurrent())
        UpdatePageImages(page);
    else
    {
        pagesAwaitingPicture.insert(page.GetId());
        if (!picturePending)
            StartClassPicture(false);
    }
}

void MainFrame::StartObjectsPageData(NotebookWebviewPage& page, const PageRebuild& rebuild)
{
    if (readyObjects && readyObjects->job.job.pageId == page.GetId())
        readyObjects.reset();
    objectsJob.reset();
    // Data that could not be built for these objects are not asked for again until they change.
    if (failedObjectsGeneration && *failedObjectsGeneration == objectsGeneration)
        return;
    // Work under way may change the objects: the page's turn in the rebuild, once it has ended,
    // starts the building.
    if (WorkRunner::IsRunning())
        return;
    const Corvane& engine = GetActivePanel().engine;
    if (!pageDataWorker)
        pageDataWorker = std::make_unique<ObjectsWorker>(
            _("show the objects page"),
            [](ObjectsWork& work, const std::function<bool()>& stop) {
                ObjectsPageData data;
                BuildObjectsPage(*work.input, data, stop);
                work.input.reset();
                return data;
            },
            [this] { CallAfter([this] { TakeDeliveries(); }); });
    const ChartWork work = ChartWorkFor(rebuild.edits);
    const bool measured = objectMeasures && objectMeasuresGeneration == objectsGeneration;
    auto input = std::make_shared<ObjectsPageInput>(
        MakeObjectsPageInput(engine, work == ChartWork::None ? std::vector<ChartVariant>() : page.charts, page.tables,
                             rebuild.full, measured ? objectMeasures : nullptr));
    input->coloursOnly = work == ChartWork::Colours;
    input->datasetsOnly = work == ChartWork::Make && DatasetsOnlyFor(rebuild.edits);
    if (!objectMeasuresShare || objectMeasuresShareGeneration != objectsGeneration)
    {
        objectMeasuresShare = std::make_shared<ObjectMeasuresShare>();
        objectMeasuresShareGeneration = objectsGeneration;
    }
    input->share = ObjectMeasuresShare::Claim(objectMeasuresShare);
    const ObjectsJob job{++objectsJobGeneration, page.GetId(), objectsGeneration};
    objectsJob = job;
    pageDataWorker->Submit(ObjectsWork{job, std::move(input)});
}

void MainFrame::TakeDeliveries()
{
    // Work under way may change what they were made from: they are taken once it has ended.
    if (HoldWhileWorkRuns([this] { TakeDeliveries(); }))
        return;
    if (pictureWorker)
        if (std::optional<PanelPictureWorker::Delivery> picture = pictureWorker->TakeDelivered())
            OnClassPictureMade(std::move(*picture));
    if (pageDataWorker)
        if (std::optional<ObjectsDelivery> objects = pageDataWorker->TakeDelivered())
            OnObjectsPageData(std::move(*objects));
}

void MainFrame::OnObjectsPageData(ObjectsDelivery delivery)
{
    const ObjectsJob& job = delivery.job.job;
    // Data of an older job, overtaken by a change that came meanwhile, never reach the page.
    if (!objectsJob || job.generation != objectsJob->generation)
        return;
    objectsJob.reset();
    if (delivery.failure.empty() && delivery.result.measures && job.objects == objectsGeneration)
    {
        objectMeasures = delivery.result.measures;
        objectMeasuresGeneration = objectsGeneration;
    }
    if (!delivery.failure.empty())
    {
        failedObjectsGeneration = job.objects;
        wxLogWarning("%s", delivery.failure);
        ShowMessage(delivery.failure, wxOK | wxICON_ERROR);
    }
    const auto parked = pagesAwaitingData.find(job.pageId);
    if (parked == pagesAwaitingData.end())
    {
        // Its turn in the rebuild has not come.
        readyObjects = std::move(delivery);
        return;
    }
    const PageRebuild rebuild = parked->second;
    pagesAwaitingData.erase(parked);
    if (NotebookWebviewPage* page = FindPage(rebuild.pageId); page && page->IsPageLoaded())
        ShowObjectsPageData(*page, delivery, rebuild);
}

void MainFrame::ShowObjectsPageData(NotebookWebviewPage& page, ObjectsDelivery& delivery, const PageRebuild& rebuild)
{
    if (delivery.failure.empty())
    {
        ObjectsPageData& data = delivery.result;
        // Each chart's script was made against what its page showed when the job was taken; a
        // chart sent another configuration since is made anew.
        for (size_t k = 0; k < data.charts.size() && k < data.scripts.size() && k < data.made.size(); ++k)
        {
            const ChartBase& built = std::visit([](const ChartBase& held) -> const ChartBase& { return held; },
                                                data.charts[k]);
            const auto mine = page.FindChart(built.id);
            if (mine == page.charts.end())
                continue;
            ChartBase& held = std::visit([](ChartBase& each) -> ChartBase& { return each; }, *mine);
            if (held.shownConfig == data.shownBefore[k])
                held.shownConfig = built.shownConfig;
            else
            {
                data.scripts[k] = ScriptUtils::MakeChartScriptUtf8(held.id, *data.made[k], data.classStates);
                held.shownConfig = data.made[k];
            }
        }
        for (const std::string& script : delivery.result.scripts)
            page.RunScriptUtf8(script);
        // The histogram keeps the ranges of the objects it shows, which its settings offer.
        for (const ChartVariant& built : delivery.result.charts)
            if (const auto* histogram = std::get_if<ObjProportionsChart>(&built))
                if (const auto mine = page.FindChart(histogram->id); mine != page.charts.end())
                    if (auto* chart = std::get_if<ObjProportionsChart>(&*mine))
                        for (size_t m = 0; m < chart->options.ranges.size(); ++m)
                            chart->options.ranges[m].autoRange = histogram->options.ranges[m].autoRange;
    }
    else
    {
        // Nothing of other objects stays on the page: its charts drawn empty, its tables emptied.
        PageScripts::UpdateCharts(page, page.charts, Corvane());
        for (const auto& [id, table] : page.tables)
            page.RunScript(MakeClearTableScript(page.tables, id));
    }
    if (rebuild.full && ImagesChangeFor(rebuild.edits))
        RebuildPageImages(page);
}

void MainFrame::AbandonObjectsPageData()
{
    if (!pageDataWorker)
        return;
    pageDataWorker->Abandon();
    // Data built before the change are not shown: the pages that wait for them are rebuilt
    // once it is done, each with a job of its own.
    objectsJob.reset();
    readyObjects.reset();
    for (const auto& [id, parked] : pagesAwaitingData)
        pagesToRebuild.insert(pagesToRebuild.begin(), parked);
    pagesAwaitingData.clear();
}

nlohmann::json MainFrame::MakeChartConfig(ChartVariant& chart, const Corvane& engine)
{
    if (objectMeasures && objectMeasuresGeneration == objectsGeneration)
        if (ObjectMeasuresChart* measured = AsObjectMeasuresChart(chart))
            return measured->MakeConfigWith(CopyObjectClasses(engine), *objectMeasures, engine.IsValid());
    return std::visit([&engine](ChartBase& held) { return held.MakeConfig(engine); }, chart);
}

void MainFrame::StartClassPicture(bool forImagePanel)
{
    const Corvane& engine = GetActivePanel().engine;
    if (!pictureWorker)
        pictureWorker = std::make_unique<PanelPictureWorker>(
            _("draw the panel's picture"), MakePanelPictures([](PanelPicture& picture, const std::function<bool()>& stop) {
                picture.surface = Platform::MakeImageSurface(picture.image);
                // The image panel's copy of the pixels it will show, made here rather than at its
                // first paint on the window's thread.
                bool opaque = false;
                const cv::Mat surfacePixels = Platform::SurfacePixels(picture.surface, opaque);
                if (!surfacePixels.empty())
                    picture.viewCopy = MarkedMeans::MakeCopy(
                        surfacePixels, opaque ? MarkedMeans::Alpha::None : MarkedMeans::Alpha::Premultiplied, stop);
                else
                    picture.viewCopy = MarkedMeans::MakeCopy(picture.image, MarkedMeans::Alpha::Straight, stop);
                // The pixels are not needed once there are the bitmap's and the levels'.
                if (picture.surface && picture.levels)
                    picture.image.release();
                // The smaller copies' working pictures (tens of MB) go back to the system here, on
                // the worker, not kept by the allocator.
                Platform::ReturnFreedMemory();
            }),
            [this] { CallAfter([this] { TakeDeliveries(); }); });
    picturePending = true;
    pictureForImagePanel = pictureForImagePanel || forImagePanel;
    pictureSession = sessionGeneration;
    pictureSource = engine.image.data;
    // The class of every pixel, when it is of the panel's present pixels: the job is the palette
    // alone. Else the copy made with the panel, when it still shows what the panel holds now.
    PanelPictureJob job = std::move(preparedPictureJob);
    const void* preparedFor = preparedPictureSource;
    preparedPictureJob = PanelPictureJob();
    preparedPictureSource = nullptr;
    const bool indexHolds = classIndex && classIndexSource == engine.image.data &&
                            classIndex->size() == engine.image.size() && classIndexClasses == engine.classes.size();
    if (indexHolds)
        job = MakePanelPictureJob(engine, Corvane::NotUsed, 128, pictureGeneration, classIndex);
    else
    {
        const Corvane::ClassFade fade = engine.GetClassFade(Corvane::NotUsed);
        if (job.pixels.empty() || preparedFor != engine.image.data || job.pixels.size() != engine.image.size() ||
            job.alpha != 128 || job.fade.faded != fade.faded || job.fade.kept != fade.kept)
            job = MakePanelPictureJob(engine, Corvane::NotUsed, 128, pictureGeneration);
    }
    job.generation = pictureGeneration;
    pictureWorker->Submit(std::move(job));
}

void MainFrame::OnClassPictureMade(PanelPictureWorker::Delivery delivery)
{
    if (!picturePending || delivery.job.generation != pictureGeneration)
        return;
    PanelPicture& picture = delivery.result;
    if (!delivery.failure.empty())
    {
        // The panel stays as it is, shown as it was; the pages that waited show it without the
        // picture. A later change of the panel tries again.
        picturePending = false;
        pictureForImagePanel = false;
        pagesAwaitingPicture.clear();
        failedPictureGeneration = delivery.job.generation;
        wxLogWarning("%s", delivery.failure);
        ShowMessage(delivery.failure, wxOK | wxICON_ERROR);
        return;
    }
    const Corvane& engine = GetActivePanel().engine;
    if (!FitForDrawing(engine))
    {
        // Nothing to draw now; a panel that comes brings its own rebuild.
        picturePending = false;
        pagesAwaitingPicture.clear();
        return;
    }
    // The session was replaced or edited meanwhile: the picture may show other pixels.
    if (pictureSession != sessionGeneration || pictureSource != engine.image.data || picture.size != engine.image.size())
    {
        StartClassPicture(false);
        return;
    }
    picturePending = false;
    if (picture.classIndex)
    {
        classIndex = std::move(picture.classIndex);
        classIndexSource = pictureSource;
        classIndexClasses = engine.classes.size();
    }
    if (pictureForImagePanel)
    {
        pictureForImagePanel = false;
        const wxGraphicsBitmap bitmap = Platform::MakeGraphicsBitmap(picture.surface);
        if (!bitmap.IsNull())
            imagePanel->SetBitmap(bitmap, wxSize(picture.size.width, picture.size.height), std::move(picture.viewCopy));
        else if (!picture.image.empty())
            imagePanel->SetBitmap(picture.image, std::move(picture.viewCopy));
        else
            imagePanel->SetBitmap(engine.GetFilteredClassImage(Corvane::NotUsed, 128));
        imagePanel->selectedColumn = engine.lastProfile;
        imagePanel->Refresh();
    }
    hasShownPicture = true;
    shownPictureGeneration = picture.generation;
    shownPictureSession = pictureSession;
    shownPictureSource = pictureSource;
    shownPictureSize = picture.size;
    // The pixels are kept only when there are no levels to show.
    shownPictureImage = picture.levels ? cv::Mat() : picture.image;
    shownPictureLevels = std::move(picture.levels);
    const std::set<int> waiting = std::move(pagesAwaitingPicture);
    pagesAwaitingPicture.clear();
    for (int id : waiting)
        if (NotebookWebviewPage* page = FindPage(id); page && page->IsPageLoaded())
            UpdatePageImages(*page);
}

bool MainFrame::PictureFailed() const
{
    return failedPictureGeneration && *failedPictureGeneration == pictureGeneration;
}

bool MainFrame::ShownPictureIsCurrent()
{
    return hasShownPicture && shownPictureGeneration == pictureGeneration && shownPictureSession == sessionGeneration &&
           shownPictureSource == GetActivePanel().engine.image.data;
}

void MainFrame::UpdatePageImages(NotebookWebviewPage& page)
{
    const Corvane& engine = GetActivePanel().engine;
    PageScripts::ClassPicture classPicture = shownPictureLevels ? PageScripts::ClassPicture(shownPictureLevels)
                                                                : PageScripts::ClassPicture(shownPictureImage);
    // A filter's or a selection's picture is drawn on the runner's worker, as a popup's is.
    PageScripts::UpdateImages(page, page.images, engine, wxGetApp().GetSettings(), classPicture,
                              [this, &page](const ImageBase& image, const PageScripts::PagePictureMaker& make) {
                                  return ShowPagePicture(page, image, make) == WorkRunner::Outcome::Done;
                              });
}

void MainFrame::OnTransitionsUpdate(wxCommandEvent&)
{
    // Still queued while held: the changes that come meanwhile join this update.
    if (HoldWhileWorkRuns([this] {
            wxCommandEvent again(EVT_TRANSITIONS_UPDATE);
            OnTransitionsUpdate(again);
        }))
        return;
    transitionsUpdateQueued = false;
    NotebookWebviewPage* page = FindPage(transitionsPageId);
    Corvane& engine = GetActivePanel().engine;
    if (!page || !FitForDrawing(engine))
        return;
    NeighbourInclusion neighbour = NeighbourInclusion::Exclude;
    for (const auto& [id, table] : page->tables)
    {
        const auto* transitions = std::get_if<TransitionStatsTable>(&table);
        if (!transitions)
        {
            wxLogWarning("Update options: transition stats table type not found");
            continue;
        }
        neighbour = transitions->neighbour;
        // The count takes a second on a large panel: it runs on a worker, the window answering.
        WorkRunner::Task task;
        task.text = _("Updating analysis");
        task.what = _("count the transitions");
        const Direction direction = transitions->direction;
        const bool includeSelf = neighbour == NeighbourInclusion::Include;
        if (RunWork(
                task, [&engine, direction, includeSelf](WorkProgress&) { engine.CalcTransitionStats(direction, includeSelf); },
                true) == WorkRunner::Outcome::Failed)
        {
            // The counts of a failed count are not shown.
            engine.transitions.clear();
        }
        page->RunScriptUtf8(MakeReplaceDataScriptUtf8(*transitions, transitions->MakeDataConfig(engine)));
        page->RunScript(MakeReplaceColumnsScript(*transitions));
    }
    const nlohmann::json classStates = voJsonBuilder::GetClassStates(engine);
    for (ChartVariant& chart : page->charts)
        if (auto* transitions = std::get_if<TransitionsChart>(&chart))
        {
            transitions->includeSelf = static_cast<int>(neighbour);
            page->MakeChart(transitions->id, transitions->MakeConfig(engine), classStates);
        }
}

void MainFrame::OnIdle(wxIdleEvent& event)
{
    event.Skip();
    const int selection = notebook ? notebook->GetSelection() : wxNOT_FOUND;
    NotebookWebviewPage* page = selection == wxNOT_FOUND ? nullptr : notebook->GetWebviewPage(selection);
    const bool busy = page && page->webView && page->webView->IsBusy();
    // Set only on a change, so that the idle loop does not undo other busy cursors.
    if (busy != pageBusyCursor)
    {
        wxSetCursor(busy ? wxCursor(wxCURSOR_ARROWWAIT) : wxNullCursor);
        pageBusyCursor = busy;
    }
}
