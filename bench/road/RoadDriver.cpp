// Drives the running program along its main road with real-sized panels and prints the times a
// user waits: file chosen to colour-identification dialog shown, OK to every page drawn, a Use
// toggle and a recolour to every page updated, the longest the window went without handling
// events, a settings change of the unit, the Objects page switched off and on again (its
// analysis runs then) until it is drawn, the point set, the object statistics and the class
// masks exported, and the peak memory of the program and of its web processes.
//
// Run by hand under a virtual display (see bench/README.md); it is not a test and CI does not
// run it. Sizes: --size WxH (default 5000x4000, repeatable), --classes N (default 8), --speckled
// for panels of independent random pixels of the N classes instead of beds (imported without
// closing small objects, so that their millions of tiny objects stay).

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/dir.h>
#include <wx/eventfilter.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "AppEvents.h"
#include "AppSettingsDialog.h"
#include "ExportClassesSettings.h"
#include "FileType.h"
#include "IdentifyColourDialog.h"
#include "LegendEditing.h"
#include "LegendModel.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "NotebookWebviewPage.h"
#include "Platform/LargeImages.h"
#include "Platform/PageWebView.h"

wxIMPLEMENT_APP_NO_MAIN(MainApp);

namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Points HOME and the XDG folders at a fresh folder, so the user's settings stay untouched.
std::string MakeHome()
{
    std::string pattern = "/tmp/tavro-road-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return std::string();
    setenv("HOME", pattern.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (pattern + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (pattern + "/.cache").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 0);
    return pattern;
}

// A classified panel of n classes in irregular beds with lenses, or speckled (every pixel of a
// class drawn at random), written as a PNG file.
bool WritePanel(const std::string& path, int cols, int rows, int classes, bool speckled)
{
    cv::Mat img(rows, cols, CV_8UC3);
    cv::RNG rng(42);
    std::vector<cv::Vec3b> colours;
    for (int k = 0; k < classes; ++k)
        colours.emplace_back(static_cast<uchar>(30 + (k * 97) % 200), static_cast<uchar>(40 + (k * 59) % 200),
                             static_cast<uchar>(20 + (k * 131) % 220));
    for (int y = 0; y < rows; ++y)
    {
        auto* row = img.ptr<cv::Vec3b>(y);
        if (speckled)
        {
            for (int x = 0; x < cols; ++x)
                row[x] = colours[size_t(rng.uniform(0, classes))];
            continue;
        }
        int x = 0;
        while (x < cols)
        {
            const int run = 1 + rng.uniform(0, 200);
            const cv::Vec3b colour = colours[(y / 37 + rng.uniform(0, 3)) % classes];
            for (int i = 0; i < run && x < cols; ++i, ++x)
                row[x] = colour;
        }
    }
    return cv::imwrite(path, img, {cv::IMWRITE_PNG_COMPRESSION, 1});
}

// The peak resident memory in kB of a process ("self" or a process id).
long PeakKb(const std::string& process)
{
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// The program's peak before the last reset of its peak (ResetPeakKb).
long earlierPeakKb = 0;

// Resets the program's peak resident memory to its present size, keeping the peak so far for the
// end; returns the present size in kB.
long ResetPeakKb()
{
    earlierPeakKb = std::max(earlierPeakKb, PeakKb("self"));
    std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// The peak memory of the web processes that this program started (children and their children).
long WebProcessesPeakKb()
{
    long total = 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    const std::string self = std::to_string(getpid());
    while (dirent* entry = readdir(proc))
    {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (std::to_string(ppid) == self)
            total += PeakKb(pid);
    }
    closedir(proc);
    return total;
}

// Records the longest time between two ticks of a 10 ms timer: how long the window went
// without handling events.
class StallMonitor : public wxTimer
{
public:
    void Begin()
    {
        longest = 0;
        last = Clock::now();
        Start(10);
    }
    double End()
    {
        Notify();
        Stop();
        return longest;
    }
    void Notify() override
    {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, Seconds(last, now));
        last = now;
    }

private:
    Clock::time_point last;
    double longest = 0;
};

// Notes when the colour-identification dialog shows, and presses its OK once it is up. With
// uncleaned set, it first has the colours found again without closing small objects, as a user
// does in its settings, so that a speckled panel keeps its tiny objects.
class DialogWatcher : public wxEventFilter
{
public:
    bool uncleaned = false;

    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() != wxEVT_SHOW)
            return Event_Skip;
        auto* dialog = dynamic_cast<IdentifyColourDialog*>(event.GetEventObject());
        if (!dialog || !static_cast<wxShowEvent&>(event).IsShown())
            return Event_Skip;
        shown = Clock::now();
        wxWeakRef<IdentifyColourDialog> alive(dialog);
        // OK is pressed once the dialog is up and has handled its first events.
        wxTheApp->CallAfter([this, alive] {
            if (!alive)
                return;
            if (uncleaned)
            {
                KMeansSettings settings = alive->colourSettings;
                settings.closeSmallObjects = false;
                wxCommandEvent recalculate(EVT_KMEANS_RECALCULATE);
                recalculate.SetClientData(&settings);
                alive->GetEventHandler()->ProcessEvent(recalculate);
            }
            wxWindow* ok = alive->FindWindow(wxID_OK);
            if (!ok || !ok->IsEnabled())
                return;
            okPressed = Clock::now();
            wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
            click.SetEventObject(ok);
            ok->GetEventHandler()->ProcessEvent(click);
        });
        return Event_Skip;
    }
    std::optional<Clock::time_point> shown;
    std::optional<Clock::time_point> okPressed;
};

void Pump()
{
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(5);
}

bool WaitFor(const std::function<bool()>& condition, double seconds)
{
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    while (!condition())
    {
        if (Clock::now() > end)
            return false;
        Pump();
    }
    return true;
}

// Counts, in each page, the charts drawn and the time its host-called functions took, so the
// driver can tell when a page has done everything it was sent.
const char* const kPageHooks = R"(
(function () {
  if (window.__driver) return true;
  const d = window.__driver = { charts: 0, times: {} };
  const timed = (name, f) => function (...args) {
    const t = performance.now();
    try { return f.apply(this, args); } finally { d.times[name] = (d.times[name] || 0) + performance.now() - t; }
  };
  const make = window.makeChart;
  window.makeChart = timed('makeChart', function (...args) { try { return make.apply(this, args); } finally { d.charts++; } });
  for (const name of ['setImageURL', 'replaceTableColumns', 'clearTableData']) {
    if (typeof window[name] === 'function') window[name] = timed(name, window[name]);
  }
  chartManager.clear = timed('clear', chartManager.clear.bind(chartManager));
  return true;
})()
)";

// What a page shows: charts drawn so far, each chart's dataset count, and each image's address,
// whether it has decoded, and its natural size.
const char* const kPageState = R"(
JSON.stringify({
  charts: window.__driver ? window.__driver.charts : -1,
  times: window.__driver ? window.__driver.times : {},
  datasets: Array.from(chartManager.charts, ([id, c]) => c && c.chart ? c.chart.data.datasets.length : -1),
  images: Array.from(document.querySelectorAll('img'), (img) => ({
    src: img.src, complete: img.complete, width: img.naturalWidth, height: img.naturalHeight })),
})
)";

std::vector<NotebookWebviewPage*> Pages(MainFrame* frame)
{
    std::vector<NotebookWebviewPage*> pages;
    auto* book = dynamic_cast<wxNotebook*>(frame->FindWindow(ID_PANEL_STATS_PAGE)->GetParent());
    for (size_t i = 0; book && i < book->GetPageCount(); ++i)
        if (auto* page = dynamic_cast<NotebookWebviewPage*>(book->GetPage(i)))
            pages.push_back(page);
    return pages;
}

void InstallPageHooks(MainFrame* frame)
{
    for (NotebookWebviewPage* page : Pages(frame))
        Platform::RunScriptAndWait(page->webView, kPageHooks, 60000);
}

std::vector<nlohmann::json> PageStates(MainFrame* frame)
{
    std::vector<nlohmann::json> states;
    for (NotebookWebviewPage* page : Pages(frame))
    {
        const std::optional<wxString> text = Platform::RunScriptAndWait(page->webView, kPageState, 60000);
        states.push_back(text ? nlohmann::json::parse(text->utf8_string(), nullptr, false) : nlohmann::json());
    }
    return states;
}

// Every page has drawn each of its charts rounds more times than before (with datasets, but on
// the profile page, which shows no column until one is chosen, when withData), and each image has
// decoded at the panel's size at an address other than before.
bool PagesShow(MainFrame* frame, int cols, int rows, const std::vector<nlohmann::json>& before, int rounds,
               bool withData, bool newImages = true)
{
    const std::vector<NotebookWebviewPage*> pages = Pages(frame);
    const std::vector<nlohmann::json> states = PageStates(frame);
    for (size_t i = 0; i < pages.size(); ++i)
    {
        const nlohmann::json& state = states[i];
        if (!state.is_object() || i >= before.size() || !before[i].is_object())
            return false;
        const int wanted = before[i].value("charts", 0) + rounds * static_cast<int>(pages[i]->charts.size());
        if (state.value("charts", 0) < wanted)
            return false;
        if (withData && i != 1)
            for (const auto& count : state["datasets"])
                if (count.get<int>() <= 0)
                    return false;
        const auto& images = state["images"];
        for (size_t k = 0; k < images.size(); ++k)
        {
            const auto& image = images[k];
            if (!image.value("complete", false) || image.value("width", 0) != cols || image.value("height", 0) != rows)
                return false;
            if (newImages && k < before[i]["images"].size() && before[i]["images"][k].value("src", "") == image.value("src", ""))
                return false;
        }
    }
    return true;
}

void PrintPageTimes(MainFrame* frame)
{
    if (!getenv("TAVRO_ROAD_DEBUG"))
        return;
    const std::vector<NotebookWebviewPage*> pages = Pages(frame);
    const std::vector<nlohmann::json> states = PageStates(frame);
    for (size_t i = 0; i < pages.size(); ++i)
        std::printf("    %-20s page time %s\n", pages[i]->pageName.utf8_string().c_str(),
                    states[i]["times"].dump().c_str());
}

wxDataViewCtrl* FindLegend(wxWindow* window)
{
    if (auto* found = dynamic_cast<wxDataViewCtrl*>(window))
        return found;
    for (wxWindow* child : window->GetChildren())
        if (wxDataViewCtrl* found = FindLegend(child))
            return found;
    return nullptr;
}

struct Size
{
    int cols;
    int rows;
};

// One panel along the road; false when a step did not finish.
bool DriveRoad(MainFrame* frame, DialogWatcher& watcher, const std::string& home, Size size, int classes,
               bool speckled)
{
    const std::string path =
        home + "/panel-" + std::to_string(size.cols) + "x" + std::to_string(size.rows) + ".png";
    if (!WritePanel(path, size.cols, size.rows, classes, speckled))
    {
        std::printf("could not write %s\n", path.c_str());
        return false;
    }
    std::printf("\n%d x %d %s panel of %d classes\n", size.cols, size.rows, speckled ? "speckled" : "layered",
                classes);
    InstallPageHooks(frame);
    std::vector<nlohmann::json> before = PageStates(frame);
    watcher.shown.reset();
    watcher.okPressed.reset();

    StallMonitor stalls;
    stalls.Begin();
    const Clock::time_point chosen = Clock::now();
    bool loaded = false;
    frame->CallAfter([frame, path, &loaded] {
        frame->LoadImageFile(wxString::FromUTF8(path));
        loaded = true;
    });
    if (!WaitFor([&] { return watcher.shown.has_value(); }, 120))
    {
        std::printf("  the colour-identification dialog did not show\n");
        return false;
    }
    std::printf("  file chosen to dialog shown:  %6.2f s\n", Seconds(chosen, *watcher.shown));
    if (!WaitFor([&] { return loaded; }, 600) || !watcher.okPressed)
    {
        std::printf("  the import did not finish\n");
        return false;
    }
    // The session is cleared (charts drawn empty) and then filled.
    if (!WaitFor([&] { return PagesShow(frame, size.cols, size.rows, before, 2, true); }, 600))
    {
        std::printf("  the pages were not drawn\n");
        return false;
    }
    const Clock::time_point drawn = Clock::now();
    std::printf("  OK to every page drawn:       %6.2f s\n", Seconds(*watcher.okPressed, drawn));
    std::printf("  longest stall:                %6.2f s\n", stalls.End());
    PrintPageTimes(frame);

    wxDataViewCtrl* legend = FindLegend(frame);
    auto* model = legend ? dynamic_cast<LegendModel*>(legend->GetModel()) : nullptr;
    if (!model || model->GetCount() < 2)
    {
        std::printf("  no legend rows\n");
        return false;
    }
    WaitFor([] { return false; }, 1.0);

    // A Use toggle of the second class.
    before = PageStates(frame);
    stalls.Begin();
    Clock::time_point start = Clock::now();
    model->ChangeValue(wxVariant(false), model->GetItem(1), LegendColumn::Use);
    if (!WaitFor([&] { return PagesShow(frame, size.cols, size.rows, before, 1, false); }, 600))
    {
        std::printf("  the pages did not follow the Use toggle\n");
        return false;
    }
    std::printf("  Use toggle to pages updated:  %6.2f s (longest stall %.2f s)\n", Seconds(start, Clock::now()),
                stalls.End());
    PrintPageTimes(frame);
    WaitFor([] { return false; }, 1.0);

    // A recolour of the first class, as the legend's colour click does after the colour dialog.
    before = PageStates(frame);
    stalls.Begin();
    start = Clock::now();
    const wxString current = model->classes[0]->Colour;
    const wxString chosenColour = "#123456";
    cv::Mat image = frame->GetActivePanel().engine.image;
    if (!LegendEditing::RecolourPixels(image, current, chosenColour))
    {
        std::printf("  recolouring failed\n");
        return false;
    }
    model->ChangeValue(wxVariant(chosenColour), model->GetItem(0), LegendColumn::Colour);
    if (!WaitFor([&] { return PagesShow(frame, size.cols, size.rows, before, 1, false); }, 600))
    {
        std::printf("  the pages did not follow the recolour\n");
        return false;
    }
    std::printf("  recolour to pages updated:    %6.2f s (longest stall %.2f s)\n", Seconds(start, Clock::now()),
                stalls.End());
    PrintPageTimes(frame);

    // The settings: centimetres, then the Objects page off and on again.
    const auto options = [frame](const std::function<void(AppSettingsDialog&)>& edit) {
        frame->answerOptionsDialog = [&edit](AppSettingsDialog& dialog) {
            edit(dialog);
            return dialog.FindWindow(wxID_OK)->IsEnabled() ? static_cast<int>(wxID_OK) : static_cast<int>(wxID_CANCEL);
        };
        wxCommandEvent command(wxEVT_MENU);
        frame->OnOptions(command);
        frame->answerOptionsDialog = nullptr;
    };
    const auto choose = [](wxWindow* control, wxEventType type, int value) {
        wxCommandEvent event(type, control->GetId());
        event.SetEventObject(control);
        event.SetInt(value);
        control->ProcessWindowEvent(event);
    };
    WaitFor([] { return false; }, 1.0);
    InstallPageHooks(frame);
    before = PageStates(frame);
    stalls.Begin();
    start = Clock::now();
    options([&](AppSettingsDialog& dialog) {
        dialog.distUnitChoice->SetSelection(1);
        choose(dialog.distUnitChoice, wxEVT_CHOICE, 1);
    });
    if (!WaitFor([&] { return PagesShow(frame, size.cols, size.rows, before, 1, false, false); }, 600))
    {
        std::printf("  the pages did not follow the unit\n");
        return false;
    }
    std::printf("  unit changed to pages drawn:  %6.2f s (longest stall %.2f s)\n", Seconds(start, Clock::now()),
                stalls.End());

    const auto objectsPage = [&choose](AppSettingsDialog& dialog, bool used) {
        dialog.analysesList->Check(2, used);
        choose(dialog.analysesList, wxEVT_CHECKLISTBOX, 2);
    };
    options([&](AppSettingsDialog& dialog) { objectsPage(dialog, false); });
    frame->GetActivePanel().engine.contours.clear();
    WaitFor([] { return false; }, 1.0);
    const long beforeObjectsKb = ResetPeakKb();
    stalls.Begin();
    start = Clock::now();
    options([&](AppSettingsDialog& dialog) { objectsPage(dialog, true); });
    const Clock::time_point analysed = Clock::now();
    NotebookWebviewPage* objects = nullptr;
    for (NotebookWebviewPage* page : Pages(frame))
        if (page->GetId() == ID_OBJECT_STATS_PAGE)
            objects = page;
    // Drawn: every chart with its datasets and the table with its rows; the scatter's title says
    // whether it was decimated.
    std::string scatterTitle;
    const auto drawnPage = [&] {
        if (!objects || !objects->IsPageLoaded() || objects->tables.empty() || objects->charts.empty())
            return false;
        wxString script = "(function () { const charts = [";
        for (const ChartVariant& chart : objects->charts)
            script += "'" + std::visit([](const ChartBase& c) { return c.id; }, chart) + "',";
        script += "].map((id) => chartManager.getChart(id));"
                  " if (!charts.every((c) => c && c.chart && c.chart.data.datasets.length > 0)) return '';"
                  " const rows = Tabulator.findTable('#" + objects->tables.begin()->first +
                  "')[0].getData().length;"
                  " return rows > 0 ? String(charts[0].chart.options.plugins.title.text) : ''; })()";
        const std::optional<wxString> title = Platform::RunScriptAndWait(objects->webView, script, 60000);
        if (!title || title->empty())
            return false;
        scatterTitle = title->utf8_string();
        return true;
    };
    if (!WaitFor(drawnPage, 600))
    {
        std::printf("  the Objects page was not drawn\n");
        return false;
    }
    const Clock::time_point objectsDrawn = Clock::now();
    const double objectsStall = stalls.End();
    size_t objectCount = 0;
    for (const ContourSet& set : frame->GetActivePanel().engine.contours)
        for (const cv::Vec4i& h : set.hierarchy)
            objectCount += h[3] == -1 ? 1 : 0;
    std::printf("  Objects on: analysed %6.2f s, page drawn %6.2f s (longest stall %.2f s, memory +%.0f MB; %zu objects, "
                "\"%s\")\n",
                Seconds(start, analysed), Seconds(start, objectsDrawn), objectsStall,
                (PeakKb("self") - beforeObjectsKb) / 1024.0, objectCount, scatterTitle.c_str());
    options([&](AppSettingsDialog& dialog) {
        dialog.distUnitChoice->SetSelection(0);
        choose(dialog.distUnitChoice, wxEVT_CHOICE, 0);
    });

    // The long exports: a point set of every pixel and the masks of every class, each behind its
    // progress dialog, so the window keeps handling events while they run.
    const wxString pointSet = wxString::FromUTF8(home + "/panel.asc");
    const wxString masks = wxString::FromUTF8(home + "/masks");
    wxFileName::Mkdir(masks);
    frame->answerChoice = [](const wxString&, const std::vector<wxString>&) { return 0; };
    frame->answerFilePrompt = [&pointSet](const wxString&, long) { return pointSet; };
    ExportClassesSettings maskSettings;
    maskSettings.baseName = "road_";
    maskSettings.fileType = FileTypePng;
    maskSettings.directory = masks;
    frame->answerMaskSettings = [&maskSettings](const ExportClassesSettings&, int) {
        return std::optional<ExportClassesSettings>(maskSettings);
    };
    wxCommandEvent command(wxEVT_MENU);
    stalls.Begin();
    start = Clock::now();
    frame->OnExportImage(command);
    std::printf("  point set exported:           %6.2f s (%.0f MB, longest stall %.2f s)\n",
                Seconds(start, Clock::now()), wxFileName::GetSize(pointSet).ToDouble() / 1e6, stalls.End());
    const wxString objectsCsv = wxString::FromUTF8(home + "/objects.csv");
    frame->answerFilePrompt = [&objectsCsv](const wxString&, long) { return objectsCsv; };
    const long residentKb = ResetPeakKb();
    stalls.Begin();
    start = Clock::now();
    frame->OnExportObjectStats(command);
    std::printf("  object statistics exported:   %6.2f s (%.0f MB, longest stall %.2f s, memory +%.0f MB)\n",
                Seconds(start, Clock::now()), wxFileName::GetSize(objectsCsv).ToDouble() / 1e6, stalls.End(),
                (PeakKb("self") - residentKb) / 1024.0);
    wxRemoveFile(objectsCsv);
    stalls.Begin();
    start = Clock::now();
    frame->OnExportClassAsImages(command);
    wxArrayString maskFiles;
    wxDir::GetAllFiles(masks, &maskFiles);
    std::printf("  class masks exported:         %6.2f s (%zu files, longest stall %.2f s)\n",
                Seconds(start, Clock::now()), maskFiles.size(), stalls.End());
    frame->answerChoice = nullptr;
    frame->answerFilePrompt = nullptr;
    frame->answerMaskSettings = nullptr;
    wxRemoveFile(pointSet);
    wxFileName::Rmdir(masks, wxPATH_RMDIR_RECURSIVE);

    // The next import must not ask about the changes made here.
    frame->SetModified(false);
    return true;
}
}  // namespace

int main(int argc, char** argv)
{
    // As the program itself does.
    Platform::UseHugePagesForLargeBlocks(argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<Size> sizes;
    int classes = 8;
    bool speckled = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc)
        {
            Size size{};
            if (std::sscanf(argv[++i], "%dx%d", &size.cols, &size.rows) == 2 && size.cols > 0 && size.rows > 0)
                sizes.push_back(size);
        }
        else if (arg == "--classes" && i + 1 < argc)
            classes = std::max(2, std::atoi(argv[++i]));
        else if (arg == "--speckled")
            speckled = true;
        else
        {
            std::printf("usage: %s [--size WxH]... [--classes N] [--speckled]\n", argv[0]);
            return 2;
        }
    }
    if (sizes.empty())
        sizes.push_back({5000, 4000});

    const std::string home = MakeHome();
    if (home.empty())
        return 1;
    std::vector<char*> appArgs{argv[0]};
    int appArgc = static_cast<int>(appArgs.size());
    if (!wxEntryStart(appArgc, appArgs.data()))
        return 1;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    if (!wxGetApp().CallOnInit())
        return 1;
    auto* frame = dynamic_cast<MainFrame*>(wxTheApp->GetTopWindow());
    if (!frame || !WaitFor([&] { return frame->IsReadyNoticeSent(); }, 120))
    {
        std::printf("the main window did not get ready\n");
        return 1;
    }
    // The log pane would otherwise take every record; the driver prints its own figures.
    wxLog::SetLogLevel(wxLOG_Warning);

    DialogWatcher watcher;
    watcher.uncleaned = speckled;
    wxEvtHandler::AddFilter(&watcher);
    bool ok = true;
    for (const Size size : sizes)
        ok = DriveRoad(frame, watcher, home, size, classes, speckled) && ok;
    wxEvtHandler::RemoveFilter(&watcher);

    std::printf("\npeak memory: program %.0f MB, web processes %.0f MB\n",
                std::max(earlierPeakKb, PeakKb("self")) / 1024.0,
                WebProcessesPeakKb() / 1024.0);
    std::fflush(stdout);

    wxWeakRef<MainFrame> alive(frame);
    frame->Close(true);
    WaitFor([&] { return !alive; }, 10);
    wxGetApp().OnExit();
    wxEntryCleanup();
    wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
    return ok ? 0 : 1;
}
