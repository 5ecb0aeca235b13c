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
// closing small objects, so that their millions of tiny objects stay), --repeat N imports
// of each panel, --early-visit for the last page looked at as soon as the first import is done,
// --scroll-transitions N for N Page Downs on the Transitions page after the import, each timed,
// --export-dialog for Export Panel as TIF through the program's own file dialog after the page
// visits (Enter pressed in it with a real key), which ends the road unless --page-actions follows;
// --cancel-analyses, in place of the road, imports each panel and cancels its optional analyses
// --cancel-after S seconds after their transitions started (the objects step follows them).

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtk/gtk.h>

#include <opencv2/imgcodecs.hpp>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dataview.h>
#include <wx/dir.h>
#include <wx/eventfilter.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/popupwin.h>
#include <wx/progdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/notebook.h>
#include <wx/splash.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/webview.h>
#include <wx/weakref.h>

#include "AppEvents.h"
#include "AppSettingsDialog.h"
#include "Charts/ChartOptionsJson.h"
#include "Charts/ClassCountsChart.h"
#include "ExportClassesSettings.h"
#include "FileType.h"
#include "IdentifyColourDialog.h"
#include "LegendEditing.h"
#include "LegendModel.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "NotebookWebviewPage.h"
#include "PageMessage.h"
#include "ObjDrawOptions.h"
#include "PageElements.h"
#include "Platform/ImageCodecs.h"
#include "PanZoomImagePanel.h"
#include "ClassCommands.h"
#include "Platform/LargeImages.h"
#include "Platform/PageWebView.h"
#include "support/ClipboardOffer.h"
#include "support/HostileImages.h"
#include "support/TestHome.h"
#include "WorkRunner.h"
#include "../ReaderPictures.h"
#include "JsonText.h"

wxIMPLEMENT_APP_NO_MAIN(MainApp);


namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// A classified panel of n classes as BGR: irregular beds with lenses, or, speckled, every pixel of
// an independently chosen class (millions of one-pixel objects).
cv::Mat MakePanel(int cols, int rows, int classes, bool speckled)
{
    cv::Mat img(rows, cols, CV_8UC3);
    cv::RNG rng(42);
    std::vector<cv::Vec3b> colours;
    for (int k = 0; k < classes; ++k)
        colours.emplace_back(static_cast<uchar>(30 + (k * 97) % 200), static_cast<uchar>(40 + (k * 59) % 200),
                             static_cast<uchar>(20 + (k * 131) % 220));
    for (int y = 0; y < rows && speckled; ++y)
    {
        auto* row = img.ptr<cv::Vec3b>(y);
        for (int x = 0; x < cols; ++x)
            row[x] = colours[rng.uniform(0, classes)];
    }
    for (int y = 0; y < rows && !speckled; ++y)
    {
        auto* row = img.ptr<cv::Vec3b>(y);
        int x = 0;
        while (x < cols)
        {
            const int run = 1 + rng.uniform(0, 200);
            const cv::Vec3b colour = colours[(y / 37 + rng.uniform(0, 3)) % classes];
            for (int i = 0; i < run && x < cols; ++i, ++x)
                row[x] = colour;
        }
    }
    return img;
}

bool WriteBytes(const std::string& path, const unsigned char* bytes, std::size_t size)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(file.flush());
}

// A classified panel of n classes (MakePanel) written as a PNG file.
bool WritePanel(const std::string& path, int cols, int rows, int classes, bool speckled)
{
    // Through the program's codecs: the driver links no codec library of its own, so that its
    // start-up loads what the program's does.
    const cv::Mat panel = MakePanel(cols, rows, classes, speckled);
    // libpng writes no panel of more than a million pixels a side (its default limit): such a
    // panel is written here, its rows unfiltered in one zlib stream.
    if (cols > 1000000 || rows > 1000000)
    {
        std::string raw;
        raw.reserve((size_t(cols) * 3 + 1) * size_t(rows));
        for (int y = 0; y < rows; ++y)
        {
            raw += '\0';
            const auto* row = panel.ptr<cv::Vec3b>(y);
            for (int x = 0; x < cols; ++x)
                raw += {char(row[x][2]), char(row[x][1]), char(row[x][0])};
        }
        uLongf size = compressBound(uLong(raw.size()));
        std::string zlib(size, '\0');
        if (compress2(reinterpret_cast<Bytef*>(zlib.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                      uLong(raw.size()), 1) != Z_OK)
            return false;
        zlib.resize(size);
        const std::string file = hostile::PngSignatureAndHeader(std::uint32_t(cols), std::uint32_t(rows), 8, 2) +
                                 hostile::PngChunk("IDAT", zlib) + hostile::PngChunk("IEND", "");
        return WriteBytes(path, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    }
    std::vector<unsigned char> png;
    if (!Platform::EncodeImage(".png", panel, png, {cv::IMWRITE_PNG_COMPRESSION, 1}))
        return false;
    return WriteBytes(path, png.data(), png.size());
}

// A file of /proc as text; empty when the process has gone meanwhile.
std::string ReadProcFile(const std::string& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r"))
    {
        char buffer[4096];
        size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, read);
        std::fclose(file);
    }
    return text;
}

// A status figure of this process (VmRSS, VmHWM) in kB.
long StatusKb(const char* field)
{
    const std::string text = ReadProcFile("/proc/self/status");
    const size_t at = text.find(std::string(field) + ":");
    return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + std::strlen(field) + 1, nullptr, 10);
}

// Resets the program's peak resident memory (VmHWM) to its present size, which it returns in kB.
long ResetPeakKb()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusKb("VmRSS");
}

// One process's proportional set size in kB: its share of every page it maps, so that pages
// shared between processes (libraries, shared memory) count once over all of them.
long PssKb(const std::string& pid)
{
    std::istringstream rollup(ReadProcFile("/proc/" + pid + "/smaps_rollup"));
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind("Pss:", 0) == 0)
            return std::strtol(line.c_str() + 4, nullptr, 10);
    return 0;
}

// A process's name and parent from /proc/PID/stat.
bool ReadStat(const std::string& pid, std::string& name, long& parent)
{
    const std::string text = ReadProcFile("/proc/" + pid + "/stat");
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    rest >> state >> parent;
    return true;
}

struct ProcessInfo
{
    std::string pid;
    std::string name;
    long pssKb = 0;
};

// Every process that this one started, and the ones those started, down the tree.
std::vector<ProcessInfo> Descendants()
{
    std::map<long, std::vector<ProcessInfo>> children;
    if (DIR* proc = opendir("/proc"))
    {
        while (dirent* entry = readdir(proc))
        {
            const std::string pid = entry->d_name;
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            ProcessInfo info{pid, {}, 0};
            long parent = 0;
            if (ReadStat(pid, info.name, parent))
                children[parent].push_back(info);
        }
        closedir(proc);
    }
    std::vector<ProcessInfo> found;
    std::vector<long> open{static_cast<long>(getpid())};
    while (!open.empty())
    {
        const long parent = open.back();
        open.pop_back();
        for (ProcessInfo& child : children[parent])
        {
            open.push_back(std::strtol(child.pid.c_str(), nullptr, 10));
            found.push_back(child);
        }
    }
    return found;
}

// The program's and its web processes' memory at one moment.
struct MemorySample
{
    long programKb = 0;
    long webKb = 0;
    int webProcesses = 0;  // every process started, the network process included
    std::vector<ProcessInfo> processes;
    long TotalKb() const { return programKb + webKb; }
};

MemorySample SampleMemory()
{
    MemorySample sample;
    sample.programKb = PssKb("self");
    sample.processes = Descendants();
    for (ProcessInfo& process : sample.processes)
    {
        process.pssKb = PssKb(process.pid);
        // A helper that merely starts the web process (a sandbox launcher) holds next to nothing.
        sample.webKb += process.pssKb;
        ++sample.webProcesses;
    }
    return sample;
}

double Mb(long kb)
{
    return kb / 1024.0;
}

std::string Describe(const MemorySample& sample)
{
    char text[160];
    std::snprintf(text, sizeof text, "program %.0f MB + web processes %.0f MB (%d) = %.0f MB", Mb(sample.programKb),
                  Mb(sample.webKb), sample.webProcesses, Mb(sample.TotalKb()));
    return text;
}

// The resident size of a process ("self" or a pid) from its statm counters, in kB: kept by the
// kernel as it goes, so reading it costs next to nothing, where the proportional set size walks
// every page of the process's map under its memory-map lock.
long ResidentKb(const std::string& pid)
{
    std::ifstream statm("/proc/" + pid + "/statm");
    long pages = 0;
    long resident = 0;
    if (!(statm >> pages >> resident))
        return 0;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Samples the whole program's memory every 100 ms on its own thread, so that a busy GUI
// thread does not hide a peak, and keeps the sample of the highest total since the last reset.
// Each look reads the resident sizes alone; the proportional set sizes (what is printed) are read
// when the resident total has risen above the highest it reached since the last reset. Reading
// them at every look took about 30 % of the program's samples on three loaded cores and held its
// memory-map lock against the program's own mappings, slowing what was measured.
class MemoryWatch
{
public:
    MemoryWatch() : thread([this] { Run(); }) {}
    ~MemoryWatch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    // Starts a new peak from a sample taken now.
    void Reset()
    {
        MemorySample now = SampleMemory();
        std::lock_guard<std::mutex> lock(mutex);
        peak = std::move(now);
        highestResidentKb = 0;
    }
    MemorySample Peak()
    {
        MemorySample now = SampleMemory();
        std::lock_guard<std::mutex> lock(mutex);
        if (now.TotalKb() > peak.TotalKb())
            peak = std::move(now);
        return peak;
    }
    MemorySample OverallPeak()
    {
        Peak();
        std::lock_guard<std::mutex> lock(mutex);
        return overall;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        std::vector<ProcessInfo> processes;
        Clock::time_point listed;
        while (!stopping)
        {
            lock.unlock();
            // The processes are listed again every second: a look through /proc costs too.
            if (processes.empty() || Seconds(listed, Clock::now()) >= 1.0)
            {
                processes = Descendants();
                listed = Clock::now();
            }
            long residentKb = ResidentKb("self");
            for (const ProcessInfo& process : processes)
                residentKb += ResidentKb(process.pid);
            lock.lock();
            if (residentKb > highestResidentKb)
            {
                highestResidentKb = residentKb;
                lock.unlock();
                MemorySample now = SampleMemory();
                lock.lock();
                if (now.TotalKb() > overall.TotalKb())
                    overall = now;
                if (now.TotalKb() > peak.TotalKb())
                    peak = std::move(now);
            }
            wake.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    MemorySample peak;
    MemorySample overall;
    long highestResidentKb = 0;
    std::thread thread;
};

void PrintProcesses(const MemorySample& sample)
{
    if (!getenv("TAVRO_ROAD_DEBUG"))
        return;
    for (const ProcessInfo& process : sample.processes)
        std::printf("      %-8s %-24s %7.0f MB\n", process.pid.c_str(), process.name.c_str(), Mb(process.pssKb));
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
    // The longest so far, the running time since the last tick included.
    double Longest() const { return std::max(longest, Seconds(last, Clock::now())); }
    // The longest so far, after which the longest starts again from now.
    double Split()
    {
        Notify();
        const double before = longest;
        longest = 0;
        return before;
    }
    void Notify() override
    {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, Seconds(last, now));
        // Each stall over the threshold with the steady clock's time of its end (CLOCK_MONOTONIC,
        // as `perf record -k mono` stamps its samples), to find it in a sampler's record.
        static const double shown = getenv("TAVRO_ROAD_STALLS") ? std::atof(getenv("TAVRO_ROAD_STALLS")) : 0.0;
        if (shown > 0 && Seconds(last, now) >= shown)
            std::printf("  stall %.3f s, ended at %.3f s of the steady clock\n", Seconds(last, now),
                        std::chrono::duration<double>(now.time_since_epoch()).count());
        last = now;
    }

private:
    Clock::time_point last;
    double longest = 0;
};

// Seconds since this process started, from the kernel's start time of the process.
double ProcessAge()
{
    std::istringstream uptimeFile(ReadProcFile("/proc/uptime"));
    double uptime = 0;
    uptimeFile >> uptime;
    const std::string text = ReadProcFile("/proc/self/stat");
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    // Field 22 of the line is the start time; the rest begins at field 3.
    for (int i = 3; i < 22 && rest >> field; ++i)
    {
    }
    unsigned long long startTicks = 0;
    rest >> startTicks;
    return uptime - static_cast<double>(startTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Notes when the splash screen and the main window first show and when the main window is
// first drawn.
class StartupWatcher : public wxEventFilter
{
public:
    int FilterEvent(wxEvent& event) override
    {
        const wxEventType type = event.GetEventType();
        if (type != wxEVT_SHOW && type != wxEVT_PAINT)
            return Event_Skip;
        auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
        if (!window)
            return Event_Skip;
        wxWindow* top = wxGetTopLevelParent(window);
        if (type == wxEVT_SHOW && !static_cast<wxShowEvent&>(event).IsShown() && !splashClosed &&
            window == top && dynamic_cast<wxSplashScreen*>(top))
            splashClosed = Clock::now();
        if (type == wxEVT_SHOW && static_cast<wxShowEvent&>(event).IsShown())
        {
            if (!splashShown && dynamic_cast<wxSplashScreen*>(top))
                splashShown = Clock::now();
            if (!frameShown && window == top && dynamic_cast<MainFrame*>(top))
                frameShown = Clock::now();
        }
        if (type == wxEVT_PAINT && !frameDrawn && dynamic_cast<MainFrame*>(top))
            frameDrawn = Clock::now();
        return Event_Skip;
    }
    std::optional<Clock::time_point> splashShown;
    std::optional<Clock::time_point> splashClosed;
    std::optional<Clock::time_point> frameShown;
    std::optional<Clock::time_point> frameDrawn;
};

// An event filter installed for as long as it lives, so that no early return leaves it behind.
class ScopedFilter
{
public:
    explicit ScopedFilter(wxEventFilter& filter) : filter(&filter) { wxEvtHandler::AddFilter(&filter); }
    ~ScopedFilter() { Remove(); }
    void Remove()
    {
        if (filter)
            wxEvtHandler::RemoveFilter(filter);
        filter = nullptr;
    }

private:
    wxEventFilter* filter;
};

bool WaitFor(const std::function<bool()>& condition, double seconds);

// Notes when the colour-identification dialog shows, and presses its OK once it is up. With
// uncleaned set, it first has the colours found again without closing small objects, as a user
// does in its settings, so that a speckled panel keeps its tiny objects.
// The colour dialog's steps, once it is drawn: turns of 90 and 30 degrees, a selection change on the
// turned panel, a merge, its undo and redo, a remove, a clean, a turn back; for each the time to its
// views drawn again and the window's longest pause meanwhile.
void DialogSteps(IdentifyColourDialog* dialog, StallMonitor* stalls)
{
    const auto spin = [dialog](double angle) {
        dialog->rotationSpin->SetValue(angle);
        wxSpinDoubleEvent event(wxEVT_SPINCTRLDOUBLE, dialog->rotationSpin->GetId(), angle);
        event.SetEventObject(dialog->rotationSpin);
        dialog->rotationSpin->ProcessWindowEvent(event);
    };
    const auto select = [dialog](std::vector<unsigned> rows) {
        dialog->classList->UnselectAll();
        for (const unsigned row : rows)
            if (row < dialog->legendModel->GetCount())
                dialog->classList->Select(dialog->legendModel->GetItem(row));
        wxDataViewEvent changed(wxEVT_DATAVIEW_SELECTION_CHANGED, dialog->classList, wxDataViewItem());
        dialog->classList->ProcessWindowEvent(changed);
    };
    wxCommandProcessor* history = dialog->GetCommandProcessor();
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"turn by 90 degrees", [&] { spin(90); }},
        {"turn by 30 degrees", [&] { spin(30); }},
        {"selection change (turned)", [&] { select({0, 1}); }},
        {"merge (turned)", [&] { history->Submit(new MergeClassesCommand(dialog, true), true); }},
        {"undo", [&] { history->Undo(); }},
        {"redo", [&] { history->Redo(); }},
        {"turn back to 0", [&] { spin(0); }},
        {"selection change", [&] { select({0, 1}); }},
        {"merge", [&] { history->Submit(new MergeClassesCommand(dialog, true), true); }},
        {"undo", [&] { history->Undo(); }},
        {"redo", [&] { history->Redo(); }},
        {"remove", [&] {
             select({0});
             history->Submit(new RemoveClassesCommand(dialog), true);
         }},
        {"clean", [&] {
             history->Submit(new CleanClassesCommand(dialog, GetClassColours(dialog->GetClasses(true)),
                                                     CleanMethod::BoundingBox, dialog->cleanArea),
                             true);
         }},
    };
    std::printf("  colour dialog steps (%d x %d):\n", dialog->sourceImage.cols, dialog->sourceImage.rows);
    for (const auto& [name, step] : steps)
    {
        if (stalls)
            stalls->Split();
        const Clock::time_point start = Clock::now();
        step();
        dialog->sourcePanel->Refresh();
        dialog->destinationPanel->Refresh();
        dialog->sourcePanel->Update();
        dialog->destinationPanel->Update();
        const Clock::time_point done = Clock::now();
        // The views' own workers hand their copies over meanwhile.
        WaitFor([] { return false; }, 0.5);
        std::printf("    %-28s %6.2f s, longest pause %.2f s\n", name, Seconds(start, done),
                    stalls ? stalls->Split() : 0.0);
    }
}

class DialogWatcher : public wxEventFilter
{
public:
    bool uncleaned = false;
    // The dialog's steps before OK (DialogSteps).
    bool steps = false;
    // Cancel in place of OK, once the dialog is drawn; the program's peak resident memory then.
    bool cancel = false;
    long peakAtDrawnKb = 0;
    // The resident memory when the import's worker ended (0 while it has not, or where the
    // import showed no progress dialog).
    long workEndedKb = 0;
    const wxWindow* importProgress = nullptr;

    int FilterEvent(wxEvent& event) override
    {
        // With cancel set, the import's worker has ended when its progress dialog goes: the
        // program's peak starts again there, so that the peak at the dialog drawn is the
        // colour dialog's own.
        if (cancel && (event.GetEventType() == wxEVT_SHOW || event.GetEventType() == wxEVT_DESTROY))
        {
            // Shown from inside its base's constructor: not yet a wxProgressDialog then.
            if (auto* progress = dynamic_cast<wxGenericProgressDialog*>(event.GetEventObject());
                progress && event.GetEventType() == wxEVT_SHOW && static_cast<wxShowEvent&>(event).IsShown())
                importProgress = progress;
            else if (importProgress && event.GetEventObject() == importProgress && !shown)
            {
                importProgress = nullptr;
                workEndedKb = ResetPeakKb();
                stallAtWorkEnd = stalls ? stalls->Split() : -1;
            }
        }
        // The dialog is drawn once its last image view has painted after it showed (the paint
        // handler runs right after this filter).
        if (event.GetEventType() == wxEVT_PAINT && shown && !drawn)
        {
            auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
            if (auto* view = dynamic_cast<PanZoomImagePanel*>(window);
                view && dynamic_cast<IdentifyColourDialog*>(wxGetTopLevelParent(view)))
            {
                auto* open = static_cast<IdentifyColourDialog*>(wxGetTopLevelParent(view));
                painted.insert(view);
                if (painted.count(open->sourcePanel) && painted.count(open->destinationPanel))
                    wxTheApp->CallAfter([this] {
                        if (drawn)
                            return;
                        drawn = Clock::now();
                        stallAtDrawn = stalls ? stalls->Longest() : 0.0;
                    });
            }
            return Event_Skip;
        }
        if (event.GetEventType() != wxEVT_SHOW)
            return Event_Skip;
        auto* dialog = dynamic_cast<IdentifyColourDialog*>(event.GetEventObject());
        if (!dialog || !static_cast<wxShowEvent&>(event).IsShown())
            return Event_Skip;
        shown = Clock::now();
        stallAtShown = stalls ? stalls->Longest() : 0.0;
        wxWeakRef<IdentifyColourDialog> alive(dialog);
        // OK is pressed once the dialog is up and has handled its first events,
        wxTheApp->CallAfter([this, alive] {
            // and once its views have been drawn.
            WaitFor([&] { return !alive || drawn.has_value(); }, 30);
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
            if (steps)
                DialogSteps(alive.get(), stalls);
            if (!alive)
                return;
            if (cancel)
            {
                peakAtDrawnKb = StatusKb("VmHWM");
                okPressed = Clock::now();
                alive->EndModal(wxID_CANCEL);
                return;
            }
            wxWindow* ok = alive->FindWindow(wxID_OK);
            if (!ok || !ok->IsEnabled())
                return;
            okPressed = Clock::now();
            stallBeforeOk = stalls ? stalls->Split() : 0.0;
            wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
            click.SetEventObject(ok);
            ok->GetEventHandler()->ProcessEvent(click);
        });
        return Event_Skip;
    }
    std::optional<Clock::time_point> shown;
    std::optional<Clock::time_point> drawn;
    std::set<const wxWindow*> painted;
    std::optional<Clock::time_point> okPressed;
    // The longest stall from the file chosen to OK pressed (the stalls after it are the pages').
    double stallBeforeOk = 0.0;
    // The stalls of the import, and the longest of them until the dialog showed.
    StallMonitor* stalls = nullptr;
    // With cancel set, the longest stall until the import's worker ended (-1 where it showed no
    // progress dialog); the stalls after it are the colour dialog's.
    double stallAtWorkEnd = -1;
    double stallAtShown = 0.0;
    double stallAtDrawn = 0.0;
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
  window.makeChart = function (...args) {
    // Each chart's own time too, under its element's id.
    const t = performance.now();
    try { return make.apply(this, args); } finally {
      const spent = performance.now() - t;
      d.times.makeChart = (d.times.makeChart || 0) + spent;
      const id = 'chart ' + String(args[0]).slice(-12);
      d.times[id] = (d.times[id] || 0) + spent;
      d.charts++;
      // When the page last drew, on the system's clock, which the driver shares.
      d.drawnAt = Date.now();
    }
  };
  // A recolour sends a chart its datasets' colours alone: a drawing of that chart too.
  if (typeof chartManager.setDatasetColours === 'function') {
    const recolour = chartManager.setDatasetColours.bind(chartManager);
    chartManager.setDatasetColours = function (...args) {
      const t = performance.now();
      try { return recolour(...args); } finally {
        d.times.colours = (d.times.colours || 0) + performance.now() - t;
        d.charts++;
        d.drawnAt = Date.now();
      }
    };
  }
  // A Use toggle may send a chart the datasets that come and go alone: a drawing of it too.
  if (typeof chartManager.changeDatasets === 'function') {
    const change = chartManager.changeDatasets.bind(chartManager);
    chartManager.changeDatasets = function (...args) {
      const t = performance.now();
      try { return change(...args); } finally {
        d.times.datasets = (d.times.datasets || 0) + performance.now() - t;
        d.charts++;
        d.drawnAt = Date.now();
      }
    };
  }
  document.addEventListener('load', (event) => {
    if (event.target && event.target.tagName === 'IMG') d.drawnAt = Date.now();
  }, true);
  for (const name of ['setImageURL', 'replaceTableColumns', 'clearTableData']) {
    if (typeof window[name] === 'function') window[name] = timed(name, window[name]);
  }
  chartManager.clear = timed('clear', chartManager.clear.bind(chartManager));
  // Of the charts' time, their updates (layout and drawing) and their drawing alone.
  Chart.prototype.update = timed('update', Chart.prototype.update);
  Chart.prototype.draw = timed('draw', Chart.prototype.draw);
  // The steps of an update: the datasets' elements parsed, the layout (the scales' ticks and
  // labels), the elements placed.
  for (const name of ['_updateLayout', '_updateDatasets']) Chart.prototype[name] = timed(name, Chart.prototype[name]);
  if (Chart.DatasetController) {
    const c = Chart.DatasetController.prototype;
    c.buildOrUpdateElements = timed('elements', c.buildOrUpdateElements);
  }
  JSON.parse = timed('parse', JSON.parse);
  return true;
})()
)";

// What a page shows: charts drawn so far, each chart's dataset count, and each image's address,
// whether it has decoded, and the size of the picture it shows (a picture sent in levels shows
// one level of it: the whole picture's size is its box's).
const char* const kPageState = R"(
JSON.stringify({
  charts: window.__driver ? window.__driver.charts : -1,
  drawnAt: window.__driver && window.__driver.drawnAt ? window.__driver.drawnAt : 0,
  times: window.__driver ? window.__driver.times : {},
  datasets: Array.from(chartManager.charts, ([id, c]) => c && c.chart ? c.chart.data.datasets.length : -1),
  // Each chart's data elements in all its datasets.
  elements: Array.from(chartManager.charts, ([id, c]) => c && c.chart ?
    c.chart.data.datasets.reduce((n, d) => n + (Array.isArray(d.data) ? d.data.length : 0), 0) : -1),
  images: Array.from(document.querySelectorAll('img'), (img) => ({
    src: img.src, complete: img.complete, shownWidth: img.naturalWidth,
    width: +img.parentElement.dataset.imgWidth || img.naturalWidth,
    height: +img.parentElement.dataset.imgHeight || img.naturalHeight })),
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

// Gives every page document that has loaded the hooks (they are installed once a document).
void InstallPageHooks(MainFrame* frame)
{
    for (NotebookWebviewPage* page : Pages(frame))
        if (page->IsPageLoaded())
            Platform::RunScriptAndWait(page->webView, kPageHooks, 60000);
}

// The pages make their views when they have something to show, and the host fills a page once
// its document reports that it has loaded: each page document gets the hooks as it reports it,
// before the host sends it anything.
class PageHooker : public wxEventFilter
{
public:
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() != wxEVT_WEBVIEW_LOADED)
            return Event_Skip;
        auto* view = dynamic_cast<wxWebView*>(event.GetEventObject());
        auto* page = view ? dynamic_cast<NotebookWebviewPage*>(view->GetParent()) : nullptr;
        if (page && static_cast<wxWebViewEvent&>(event).GetURL() == page->GetPageUrl())
            Platform::RunScriptUtf8(view, kPageHooks);
        return Event_Skip;
    }
};

std::vector<nlohmann::json> PageStates(MainFrame* frame)
{
    std::vector<nlohmann::json> states;
    InstallPageHooks(frame);
    for (NotebookWebviewPage* page : Pages(frame))
    {
        // A page that has not loaded shows nothing yet.
        const std::optional<wxString> text =
            page->IsPageLoaded() ? Platform::RunScriptAndWait(page->webView, kPageState, 60000) : std::nullopt;
        states.push_back(text ? nlohmann::json::parse(text->utf8_string(), nullptr, false) : nlohmann::json());
    }
    return states;
}

// Whether one page has drawn each of its charts rounds more times than before (with datasets,
// but on the profile page, which shows no column until one is chosen, when withData), and each
// image has decoded at the panel's size at an address other than before.
bool PageShows(const NotebookWebviewPage& page, size_t index, const nlohmann::json& state,
               const nlohmann::json& before, int cols, int rows, int rounds, bool withData, bool newImages)
{
    if (!state.is_object())
        return false;
    // A page that had not loaded before draws its charts empty on loading, then full.
    const nlohmann::json earlier = before.is_object() ? before : nlohmann::json::object();
    const int wanted = earlier.value("charts", 0) + rounds * static_cast<int>(page.charts.size());
    if (state.value("charts", 0) < wanted)
        return false;
    if (withData && index != 1)
        for (const auto& count : state["datasets"])
            if (count.get<int>() <= 0)
                return false;
    const auto& images = state["images"];
    for (size_t k = 0; k < images.size(); ++k)
    {
        const auto& image = images[k];
        if (!image.value("complete", false) || image.value("width", 0) != cols || image.value("height", 0) != rows)
            return false;
        if (newImages && earlier.contains("images") && k < earlier["images"].size() &&
            earlier["images"][k].value("src", "") == image.value("src", ""))
            return false;
    }
    return true;
}

// Watches the pages until every one shows what a step sent it (PageShows), and notes when each
// page first did, so that the page in view can be told from the rest.
class PageWatch
{
public:
    PageWatch(MainFrame* frame, Clock::time_point start, int cols, int rows, std::vector<nlohmann::json> before,
              int rounds, bool withData, bool newImages = true)
        : frame(frame), cols(cols), rows(rows), before(std::move(before)), rounds(rounds), withData(withData),
          newImages(newImages), start(start)
    {
    }
    // Every page shows it.
    bool operator()()
    {
        InstallPageHooks(frame);
        const std::vector<NotebookWebviewPage*> pages = Pages(frame);
        bool all = true;
        for (size_t i = 0; i < pages.size(); ++i)
        {
            const std::string name = pages[i]->pageName.utf8_string();
            if (done.count(name))
                continue;
            const std::optional<wxString> text =
                pages[i]->IsPageLoaded() ? Platform::RunScriptAndWait(pages[i]->webView, kPageState, 60000)
                                         : std::nullopt;
            const nlohmann::json state =
                text ? nlohmann::json::parse(text->utf8_string(), nullptr, false) : nlohmann::json();
            if (i < before.size() && PageShows(*pages[i], i, state, before[i], cols, rows, rounds, withData, newImages))
            {
                // The page's own time of its last drawing, where it has one, not the poll's.
                done[name] = seen[name] = Clock::now();
                const double drawnAt = state.value("drawnAt", 0.0);
                const double ago = std::chrono::duration<double, std::milli>(
                                       std::chrono::system_clock::now().time_since_epoch()).count() - drawnAt;
                if (drawnAt > 0 && ago >= 0 && ago < Seconds(start, done[name]) * 1000.0)
                    done[name] -= std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ago));
            }
            else
                all = false;
        }
        return all;
    }
    // From the step's start to the page in view showing it; negative when it did not.
    double ShownPage() const
    {
        wxNotebook* book = dynamic_cast<wxNotebook*>(frame->FindWindow(ID_PANEL_STATS_PAGE)->GetParent());
        auto* page = book ? dynamic_cast<NotebookWebviewPage*>(book->GetCurrentPage()) : nullptr;
        const auto at = page ? done.find(page->pageName.utf8_string()) : done.end();
        return at == done.end() ? -1.0 : Seconds(start, at->second);
    }
    void PrintEach() const
    {
        if (!getenv("TAVRO_ROAD_DEBUG"))
            return;
        std::printf("    each page drawn at:");
        for (const auto& [name, at] : done)
            std::printf(" %s %.2f s", name.c_str(), Seconds(start, at));
        std::printf("\n    each page seen drawn at:");
        for (const auto& [name, at] : seen)
            std::printf(" %s %.2f s", name.c_str(), Seconds(start, at));
        std::printf("\n");
    }

private:
    MainFrame* frame;
    int cols;
    int rows;
    std::vector<nlohmann::json> before;
    int rounds;
    bool withData;
    bool newImages;
    Clock::time_point start;
    std::map<std::string, Clock::time_point> done;
    // When the poll found each page drawn.
    std::map<std::string, Clock::time_point> seen;
};

void PrintPageTimes(MainFrame* frame)
{
    if (!getenv("TAVRO_ROAD_DEBUG"))
        return;
    const std::vector<NotebookWebviewPage*> pages = Pages(frame);
    const std::vector<nlohmann::json> states = PageStates(frame);
    // The times since the last print, in whole milliseconds.
    static std::map<std::string, nlohmann::json> printed;
    for (size_t i = 0; i < pages.size(); ++i)
    {
        const std::string name = pages[i]->pageName.utf8_string();
        const nlohmann::json& times = states[i].is_object() ? states[i]["times"] : nlohmann::json();
        std::string text;
        for (const auto& [key, value] : times.items())
        {
            const double earlier = printed[name].is_object() ? printed[name].value(key, 0.0) : 0.0;
            if (value.is_number() && value.get<double>() - earlier >= 0.5)
                text += " " + key + " " + std::to_string(static_cast<long>(value.get<double>() - earlier + 0.5));
        }
        printed[name] = times;
        std::printf("    %-20s ms:%s; elements %s\n", name.c_str(), text.c_str(),
                    states[i].is_object() ? states[i]["elements"].dump().c_str() : "");
    }
}

// What each page showed before a step and shows now, for a step whose pages did not follow.
void PrintPageStates(MainFrame* frame, const std::vector<nlohmann::json>& before)
{
    const std::vector<NotebookWebviewPage*> pages = Pages(frame);
    const std::vector<nlohmann::json> states = PageStates(frame);
    for (size_t i = 0; i < pages.size(); ++i)
    {
        nlohmann::json now = states[i];
        nlohmann::json then = i < before.size() ? before[i] : nlohmann::json();
        for (nlohmann::json* state : {&now, &then})
            if (state->is_object())
                state->erase("times");
        std::printf("    %-20s loaded %d charts %zu\n      before %s\n      now    %s\n",
                    pages[i]->pageName.utf8_string().c_str(), pages[i]->IsPageLoaded() ? 1 : 0,
                    pages[i]->charts.size(), then.dump().c_str(), now.dump().c_str());
    }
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

// The window's pixels as they are on the screen now, read from the display (the toolkit's
// screen device context gave a picture of the screen that did not follow later drawing).
wxImage Capture(wxWindow* window)
{
    const wxRect rect = window->GetScreenRect();
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.x, rect.y, rect.width, rect.height);
    if (!pixbuf)
        return wxImage();
    wxImage image(rect.width, rect.height, false);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    unsigned char* out = image.GetData();
    for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x, out += 3)
            std::memcpy(out, pixels + y * stride + x * channels, 3);
    g_object_unref(pixbuf);
    return image;
}

// The share of pixels that differ between two pictures of one size (1 for other sizes).
double Difference(const wxImage& a, const wxImage& b)
{
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize())
        return 1.0;
    const size_t pixels = static_cast<size_t>(a.GetWidth()) * a.GetHeight();
    const unsigned char* p = a.GetData();
    const unsigned char* q = b.GetData();
    size_t different = 0;
    for (size_t i = 0; i < pixels; ++i)
        different += (p[3 * i] != q[3 * i] || p[3 * i + 1] != q[3 * i + 1] || p[3 * i + 2] != q[3 * i + 2]) ? 1 : 0;
    return pixels ? static_cast<double>(different) / pixels : 0.0;
}

// A capture of the window and when it was taken, in seconds from the step watched.
struct TimedCapture
{
    double at;
    wxImage image;
};

// When the captures came within 1 % of the pixels of the last one for good: the time of the
// first of the captures at the end that all do (0 for none); the first few are printed, under
// what, when TAVRO_ROAD_DEBUG is set.
double SettledAt(const std::vector<TimedCapture>& captures, const char* what)
{
    double shown = captures.empty() ? 0.0 : captures.back().at;
    for (auto it = captures.rbegin(); it != captures.rend(); ++it)
    {
        if (Difference(it->image, captures.back().image) > 0.01)
            break;
        shown = it->at;
    }
    if (getenv("TAVRO_ROAD_DEBUG"))
    {
        std::printf("      %s:", what);
        for (size_t k = 0; k < captures.size() && k < 12; ++k)
            std::printf(" %.3f(%.2f)", captures[k].at, Difference(captures[k].image, captures.back().image));
        std::printf("\n");
    }
    return shown;
}

// How long the window took to show what it shows after a step taken at the given time: until
// the window on the screen is within 1 % of the pixels of how it finally looks (watched until it
// has not changed for a second, for at most the given time).
double WatchUntilSettled(wxWindow* page, Clock::time_point selected, double seconds)
{
    std::vector<TimedCapture> frames;
    Clock::time_point lastChange = selected;
    while (Seconds(selected, Clock::now()) < seconds)
    {
        Pump();
        wxImage image = Capture(page);
        const double at = Seconds(selected, Clock::now());
        if (frames.empty() || Difference(frames.back().image, image) > 0.0)
            lastChange = Clock::now();
        frames.push_back({at, std::move(image)});
        if (Seconds(lastChange, Clock::now()) > 1.0)
            break;
    }
    return SettledAt(frames, "frames");
}

// Shows one page's tab and returns how long the page took to show what it shows (as above).
double VisitPage(wxNotebook* book, size_t index, double seconds)
{
    const Clock::time_point selected = Clock::now();
    book->SetSelection(index);
    return WatchUntilSettled(book->GetPage(index), selected, seconds);
}

wxNotebook* Book(MainFrame* frame)
{
    return dynamic_cast<wxNotebook*>(frame->FindWindow(ID_PANEL_STATS_PAGE)->GetParent());
}

// Shows each page's tab once, as a user looking at the results does, each page timed as above.
void VisitPages(MainFrame* frame)
{
    wxNotebook* book = Book(frame);
    if (!book)
        return;
    std::printf("  first visit of each page (until it shows what it finally shows):\n");
    const int start = book->GetSelection();
    for (size_t i = 0; i < book->GetPageCount(); ++i)
    {
        const size_t index = (static_cast<size_t>(start) + 1 + i) % book->GetPageCount();
        const double shown = VisitPage(book, index, 4.0);
        std::printf("    %-20s %5.2f s\n", book->GetPageText(index).utf8_string().c_str(), shown);
    }
}

// How long a scroll step took to show on the screen: from the press until the window, which
// looked as given before it, shows within 1 % of the pixels of how it finally looks, watched until
// it has changed and then not changed for a second, for at most the given time; -1 when it did
// not change at all. Only the captures that differ from the one before are kept.
double WatchScrollStep(wxWindow* page, const wxImage& before, Clock::time_point pressed, double seconds)
{
    std::vector<TimedCapture> changes;
    wxImage last = before;
    Clock::time_point lastChange = pressed;
    while (Seconds(pressed, Clock::now()) < seconds)
    {
        Pump();
        wxImage image = Capture(page);
        if (Difference(last, image) > 0.0)
        {
            lastChange = Clock::now();
            changes.push_back({Seconds(pressed, lastChange), image});
            last = std::move(image);
        }
        if (!changes.empty() && Seconds(lastChange, Clock::now()) > 1.0)
            break;
    }
    if (changes.empty())
        return -1.0;
    return SettledAt(changes, "changes");
}

// Shows the Transitions page, gives its view the keyboard and presses Page Down there the given
// number of times with real key events, as a user reading down the page does; prints for each
// press how long the page took to show what it finally shows, and where its scroll stood.
bool ScrollTransitions(MainFrame* frame, int presses)
{
    wxNotebook* book = Book(frame);
    NotebookWebviewPage* page = nullptr;
    size_t index = 0;
    for (size_t i = 0; book && i < book->GetPageCount(); ++i)
        if (book->GetPage(i)->GetId() == ID_TRANSITION_STATS_PAGE)
        {
            page = dynamic_cast<NotebookWebviewPage*>(book->GetPage(i));
            index = i;
        }
    if (!page)
    {
        std::printf("  no Transitions page\n");
        return false;
    }
    VisitPage(book, index, 4.0);
    if (!page->webView)
    {
        std::printf("  the Transitions page has no view\n");
        return false;
    }
    // A click in the page's left margin (no chart, table or image there) gives it the keyboard.
    frame->Raise();
    wxUIActionSimulator keys;
    const wxRect place = page->webView->GetScreenRect();
    keys.MouseMove(place.GetPosition() + wxPoint(3, place.height / 2));
    WaitFor([] { return false; }, 0.2);
    keys.MouseClick();
    WaitFor([] { return false; }, 0.5);
    if (const char* experiment = getenv("TAVRO_EXPERIMENT"))
        std::printf("  experiment: %s\n",
                    Platform::RunScriptAndWait(page->webView, wxString::FromUTF8(experiment), 60000).value_or("-").utf8_string().c_str());
    // From the page's top, where a user who comes back to it may not be.
    keys.Char(WXK_HOME);
    WatchUntilSettled(page, Clock::now(), 5.0);
    const auto scrollY = [&] {
        const std::optional<wxString> text =
            Platform::RunScriptAndWait(page->webView, "String(Math.round(window.scrollY))", 10000);
        long value = -1;
        return text && text->ToLong(&value) ? value : -1L;
    };
    std::printf("  Page Down on the Transitions page (%d x %d, until it shows what it finally shows):\n",
                page->GetSize().x, page->GetSize().y);
    double longest = 0;
    for (int press = 1; press <= presses; ++press)
    {
        const long from = scrollY();
        const wxImage before = Capture(page);
        const Clock::time_point pressed = Clock::now();
        keys.Char(WXK_PAGEDOWN);
        const double shown = WatchScrollStep(page, before, pressed, 15.0);
        const long to = scrollY();
        const wxImage after = Capture(page);
        if (shown < 0)
        {
            // At the page's end a Page Down has nothing to draw; anywhere else the page never drew it.
            std::printf("    Page Down %d: nothing drawn in 15 s (scroll %ld to %ld)\n", press, from, to);
            if (to != from)
                longest = std::max(longest, 15.0);
        }
        else
        {
            longest = std::max(longest, shown);
            std::printf("    Page Down %d: %5.2f s (scroll %ld to %ld, %.0f %% of the pixels changed)\n", press, shown,
                        from, to, 100.0 * Difference(before, after));
        }
    }
    std::printf("  longest Page Down:            %6.2f s\n", longest);
    return true;
}

struct Size
{
    int cols;
    int rows;
};

struct RoadOptions
{
    int classes = 8;
    bool speckled = false;
    int repeat = 1;
    // The last page is looked at as soon as the first import is done (which delays the time to
    // every page drawn by the watching).
    bool earlyVisit = false;
    // Only the slow page actions after the import (chart options, object filter, TIF export).
    bool pageActions = false;
    // Only the page messages after the import: the table downloads and hostile messages.
    bool hostileMessages = false;
    // The hostile messages sent, by their numbers from 1; empty for all.
    std::vector<int> hostileCases;
    // Above 0: after each import and at the end of the road, this many Page Downs on the
    // Transitions page.
    int scrollTransitions = 0;
    // After the page visits, Export Panel as TIF through the program's own file dialog.
    bool exportDialog = false;
    // Above 0: this many rounds of a Use toggle and a recolour (the class taken out of use and
    // back again in turn), then the road stops before the settings.
    int edits = 0;
    // After each import, the session saved as a project, emptied and the project opened again.
    bool project = false;
    // The road ends after the imports (and the project's opening).
    bool importOnly = false;
};

// The longest time a shown progress dialog that counts (not one that pulses) kept its bar still
// (its value unchanged), read by a 10 ms timer while the window handles events; with a title, only
// the dialogs of that title count.
class ProgressWatch : public wxTimer
{
public:
    explicit ProgressWatch(wxString title = wxString()) : title(std::move(title)) {}
    void Begin()
    {
        longest = 0;
        value = -1;
        dialog = nullptr;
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
        wxProgressDialog* shown = nullptr;
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* each = dynamic_cast<wxProgressDialog*>(window);
                each && each->IsShown() && each->GetRange() > 1 && (title.empty() || each->GetTitle() == title))
                shown = each;
        if (shown != dialog || !shown || shown->GetValue() != value)
        {
            if (dialog && value >= 0 && Seconds(since, now) > longest)
            {
                longest = Seconds(since, now);
                longestAt = value;
            }
            dialog = shown;
            value = shown ? shown->GetValue() : -1;
            since = now;
        }
    }

    // The value the bar stood at in the longest time.
    int LongestAt() const { return longestAt; }

private:
    wxString title;
    int longestAt = -1;
    wxProgressDialog* dialog = nullptr;
    int value = -1;
    Clock::time_point since;
    double longest = 0;
};

// The title of the optional analyses' progress dialog.
const char* const kAnalysesTitle = "Panel Analysis";

// One import of the panel file, to every page drawn; false when a step did not finish.
bool Import(MainFrame* frame, DialogWatcher& watcher, const std::string& path, Size size, bool visitRightAway)
{
    InstallPageHooks(frame);
    const std::vector<nlohmann::json> before = PageStates(frame);
    watcher.shown.reset();
    watcher.drawn.reset();
    watcher.painted.clear();
    watcher.okPressed.reset();

    StallMonitor stalls;
    stalls.Begin();
    ProgressWatch bar;
    bar.Begin();
    ProgressWatch analysesBar(kAnalysesTitle);
    analysesBar.Begin();
    watcher.stalls = &stalls;
    struct Unwatch
    {
        DialogWatcher& watcher;
        ~Unwatch() { watcher.stalls = nullptr; }
    } unwatch{watcher};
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
    std::printf("  file chosen to dialog shown:  %6.2f s (longest stall %.2f s)\n", Seconds(chosen, *watcher.shown),
                watcher.stallAtShown);
    if (!WaitFor([&] { return loaded; }, 600) || !watcher.okPressed)
    {
        std::printf("  the import did not finish\n");
        return false;
    }
    if (watcher.drawn)
        std::printf("  file chosen to dialog drawn:  %6.2f s (longest stall %.2f s)\n", Seconds(chosen, *watcher.drawn),
                    watcher.stallAtDrawn);
    // A user who looks at the last page as soon as the import is done.
    if (wxNotebook* book = Book(frame); book && visitRightAway)
    {
        const size_t last = book->GetPageCount() - 1;
        const double shown = VisitPage(book, last, 30.0);
        std::printf("  %s shown right after the import: %5.2f s\n", book->GetPageText(last).utf8_string().c_str(),
                    shown);
        book->SetSelection(0);
    }
    // The session is cleared (charts drawn empty) and then filled.
    PageWatch watch(frame, *watcher.okPressed, size.cols, size.rows, before, 2, true);
    if (!WaitFor([&] { return watch(); }, 600))
    {
        std::printf("  the pages were not drawn\n");
        PrintPageStates(frame, before);
        return false;
    }
    const Clock::time_point drawn = Clock::now();
    std::printf("  OK to the shown page drawn:   %6.2f s\n", watch.ShownPage());
    std::printf("  OK to every page drawn:       %6.2f s\n", Seconds(*watcher.okPressed, drawn));
    watch.PrintEach();
    std::printf("  longest stall:                %6.2f s (until OK %.2f s, after it %.2f s)\n",
                std::max(stalls.Longest(), watcher.stallBeforeOk), watcher.stallBeforeOk, stalls.End());
    const double still = bar.End();
    const double analysesStill = analysesBar.End();
    std::printf("  progress bar still at most:   %6.2f s (the analyses' %.2f s, at %d)\n", still, analysesStill,
                analysesBar.LongestAt());
    PrintPageTimes(frame);
    return true;
}

// How a picture comes to the colour dialog: by the file road, or pasted, offered on the clipboard
// by the program itself or by another program.
enum class Road
{
    File,
    Paste,
    PasteOffered,
};

// The program's peak resident memory from a picture's import to its colour dialog drawn (which is
// then cancelled), above what it held before, by the file road or by a paste of the file's
// bytes; false when the dialog did not show.
bool PeakToDialog(MainFrame* frame, DialogWatcher& watcher, const std::string& path, Road road, const char* self)
{
    const bool paste = road != Road::File;
    std::unique_ptr<ClipboardOfferer> offerer;
    if (road == Road::PasteOffered)
    {
        offerer = std::make_unique<ClipboardOfferer>(self, path, 256 << 10, 0);
        if (!offerer->offered)
        {
            std::printf("  %s: no other program offered it\n", path.c_str());
            return false;
        }
    }
    std::string bytes;
    if (road == Road::Paste)
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        auto* data = new wxImageDataObject();
        data->SetData(bytes.size(), bytes.data());
        wxClipboardLocker lock;
        if (!lock || !wxTheClipboard->SetData(data))
            return false;
    }
    watcher.shown.reset();
    watcher.drawn.reset();
    watcher.painted.clear();
    watcher.okPressed.reset();
    watcher.cancel = true;
    watcher.peakAtDrawnKb = 0;
    watcher.workEndedKb = 0;
    watcher.importProgress = nullptr;
    watcher.stallAtWorkEnd = -1;
    StallMonitor stalls;
    stalls.Begin();
    watcher.stalls = &stalls;
    struct Unwatch
    {
        DialogWatcher& watcher;
        ~Unwatch() { watcher.stalls = nullptr; }
    } unwatch{watcher};
    const long baseKb = ResetPeakKb();
    const Clock::time_point chosen = Clock::now();
    bool done = false;
    frame->CallAfter([frame, path, paste, &done] {
        if (paste)
            frame->OnImagePanelPaste();
        else
            frame->LoadImageFile(wxString::FromUTF8(path));
        done = true;
    });
    const bool shown = WaitFor([&] { return done || watcher.shown.has_value(); }, 600) && watcher.shown;
    WaitFor([&] { return done; }, 600);
    watcher.cancel = false;
    watcher.stalls = nullptr;
    stalls.End();
    if (!shown || watcher.peakAtDrawnKb == 0)
    {
        std::printf("  %s: the colour dialog did not show\n", path.c_str());
        return false;
    }
    std::printf("  %s by %s: %.0f MB above the %.0f MB before, to the colour dialog drawn; the window's longest "
                "pause to the dialog shown %.2f s\n",
                path.c_str(), road == Road::File ? "file" : road == Road::Paste ? "paste" : "paste from another program",
                (watcher.peakAtDrawnKb - baseKb) / 1024.0, baseKb / 1024.0, watcher.stallAtShown);
    std::printf("    chosen to dialog shown %.2f s, to dialog drawn %.2f s (not drawn: -1)\n",
                Seconds(chosen, *watcher.shown), watcher.drawn ? Seconds(chosen, *watcher.drawn) : -1.0);
    if (watcher.workEndedKb > 0)
    {
        std::printf("    the colour dialog's own memory: %.0f MB above the %.0f MB held when the import's worker "
                    "ended\n",
                    (watcher.peakAtDrawnKb - watcher.workEndedKb) / 1024.0, watcher.workEndedKb / 1024.0);
        std::printf("    longest stall: %.2f s until the worker ended, %.2f s from then to the dialog shown, "
                    "%.2f s to it drawn\n",
                    watcher.stallAtWorkEnd, watcher.stallAtShown, watcher.stallAtDrawn);
    }
    else
        std::printf("    longest stall: %.2f s to the dialog shown, %.2f s to it drawn\n", watcher.stallAtShown,
                    watcher.stallAtDrawn);
    return true;
}

// Pastes from other programs that never end their offer, in pieces of 4 KiB and of 1 MiB, each
// until the paste has given up (or, after 90 s, Cancel is pressed in its progress dialog): the
// time, what the log said, the window's longest pause and the program's peak memory above what
// it held before.
bool HostilePastes(MainFrame* frame, const std::string& home, const char* self)
{
    const std::string path = home + "/offered.png";
    {
        const std::string png = hostile::ZeroPng(600, 300, 8, 2);
        std::ofstream out(path, std::ios::binary);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        if (!out)
            return false;
    }
    std::printf("\npastes from a program that never ends its offer:\n");
    for (const std::size_t piece : {std::size_t(4) << 10, std::size_t(1) << 20})
    {
        ClipboardOfferer offerer(self, path, piece, 0, true);
        if (!offerer.offered)
        {
            std::printf("  no other program offered it\n");
            return false;
        }
        WaitFor([] { return false; }, 0.3);
        struct LastWarning : wxLog
        {
            wxLog* previous = nullptr;
            std::string last;
            void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override
            {
                if (level <= wxLOG_Message)
                    last = message.utf8_string();
                if (previous)
                    previous->LogRecord(level, message, info);
            }
        } words;
        words.previous = wxLog::SetActiveTarget(&words);
        StallMonitor stalls;
        stalls.Begin();
        const long baseKb = ResetPeakKb();
        const Clock::time_point start = Clock::now();
        bool done = false;
        frame->CallAfter([frame, &done] {
            frame->OnImagePanelPaste();
            done = true;
        });
        bool cancelled = false;
        if (!WaitFor([&] { return done; }, 90))
        {
            cancelled = true;
            for (wxWindow* window : wxTopLevelWindows)
                if (auto* dialog = dynamic_cast<wxProgressDialog*>(window))
                    if (wxWindow* cancel = dialog->FindWindow(wxID_CANCEL))
                    {
                        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
                        click.SetEventObject(cancel);
                        cancel->GetEventHandler()->ProcessEvent(click);
                    }
            WaitFor([&] { return done; }, 60);
        }
        const double seconds = Seconds(start, Clock::now());
        const double stall = stalls.End();
        wxLog::SetActiveTarget(words.previous);
        std::printf("  pieces of %zu KiB: %s after %.1f s (\"%s\"), longest stall %.2f s, memory +%.0f MB\n",
                    piece >> 10, cancelled ? "cancelled" : "ended", seconds, words.last.c_str(), stall,
                    (StatusKb("VmHWM") - baseKb) / 1024.0);
    }
    return true;
}

// A GIF of width x height pixels of one colour, compressed as the GIF library compresses: each
// code the longest run known so far, the table cleared when full. 65535 x 4096 is 200 kB.
std::string UniformGif(std::uint16_t width, std::uint16_t height)
{
    std::string gif = "GIF89a";
    hostile::PutLE(gif, width, 2);
    hostile::PutLE(gif, height, 2);
    gif += std::string("\x80\x00\x00", 3);  // a global table of two colours
    gif += std::string("\x30\x90\xC0\x00\x00\x00", 6);
    gif += '\x2C';
    hostile::PutLE(gif, 0, 4);
    hostile::PutLE(gif, width, 2);
    hostile::PutLE(gif, height, 2);
    gif += '\0';
    gif += '\x02';  // the code size: clear 4, end 5, the first free code 6
    std::string codes;
    std::uint64_t bitsHeld = 0;
    int count = 0, bits = 3, next = 6;
    const auto put = [&](int code) {
        bitsHeld |= std::uint64_t(code) << count;
        count += bits;
        while (count >= 8)
        {
            codes += static_cast<char>(bitsHeld & 0xFF);
            bitsHeld >>= 8;
            count -= 8;
        }
        if (next >= (1 << bits) && code <= 4095)
            ++bits;
    };
    put(4);
    // Colour 0 throughout: the code of a run of n is 0 for one pixel and n + 4 beyond.
    for (std::uint64_t left = std::uint64_t(width) * height; left > 0;)
    {
        const std::uint64_t longest = static_cast<std::uint64_t>(next - 5);
        const std::uint64_t run = std::min(left, longest);
        put(run == 1 ? 0 : static_cast<int>(run) + 4);
        left -= run;
        if (left == 0)
            break;
        if (next >= 4095)
        {
            put(4);
            next = 6;
            bits = 3;
        }
        else
            ++next;
    }
    put(5);
    if (count > 0)
        codes += static_cast<char>(bitsHeld & 0xFF);
    for (size_t at = 0; at < codes.size(); at += 255)
    {
        const std::string block = codes.substr(at, 255);
        gif += static_cast<char>(block.size());
        gif += block;
    }
    gif += '\0';
    gif += '\x3B';
    return gif;
}

// The largest pictures the import takes, of each kind that was slow to reach the colour
// dialog, written into folder; their paths.
std::vector<std::string> WriteLargePictures(const std::string& folder)
{
    const std::pair<const char*, std::string> pictures[] = {
        {"wide-1048576x256-1bit-grey.png", hostile::ZeroPng(1048576, 256, 1, 0)},
        {"wide-65535x4096.gif", UniformGif(65535, 4096)},
        {"transparent-grey-16384x16384.png", hostile::ZeroPng(16384, 16384, 8, 4)},
        {"rgb-16384x16384.png", hostile::ZeroPng(16384, 16384, 8, 2)},
        {"grey-16384x16384.jpg", hostile::BaselineJpeg(16384, 16384)},
    };
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : pictures)
    {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        paths.push_back(path);
    }
    return paths;
}

// A panel of 8 classes in every format the reader decodes, at the sizes whose reading is long
// enough to be cancelled: 12000 x 12000, a lossless WebP 11800 x 11800 (the largest within the
// limit), a tiled BigTIFF 16384 x 16384. Written into folder unless a file of that name is there
// already (they take a while to encode), the kinds named (all when none); their paths.
std::vector<std::string> WriteReaderPictures(const std::string& folder, const std::set<std::string>& kinds)
{
    struct Kind
    {
        const char* name;
        int side;
        const char* file;
    };
    const Kind all[] = {
        {"png", 12000, "panel-12000.png"},          {"jpeg", 12000, "panel-12000.jpg"},
        {"tiff", 12000, "panel-12000-strips.tif"},  {"bigtiff", 16384, "panel-16384-tiles-big.tif"},
        {"webp-lossy", 12000, "panel-12000-lossy.webp"}, {"webp-lossless", 11800, "panel-11800-lossless.webp"},
        {"bmp", 12000, "panel-12000.bmp"},          {"gif", 12000, "panel-12000.gif"},
        {"gif-interlaced", 12000, "panel-12000-interlaced.gif"},
    };
    std::vector<std::string> paths;
    cv::Mat panel;
    for (const Kind& kind : all)
    {
        if (!kinds.empty() && !kinds.count(kind.name))
            continue;
        const std::string path = folder + "/" + kind.file;
        paths.push_back(path);
        if (wxFileName::FileExists(wxString::FromUTF8(path)))
            continue;
        if (panel.rows != kind.side)
            panel = MakePanel(kind.side, kind.side, 8, false);
        const std::string name = kind.name;
        std::vector<unsigned char> bytes;
        std::string encoded;
        bool ok = true;
        if (name == "png")
            ok = Platform::EncodeImage(".png", panel, bytes, {cv::IMWRITE_PNG_COMPRESSION, 1});
        else if (name == "jpeg")
            ok = Platform::EncodeImage(".jpg", panel, bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
        else if (name == "tiff")
            ok = Platform::EncodeImage(".tiff", panel, bytes, {});
        else if (name == "bmp")
            ok = Platform::EncodeImage(".bmp", panel, bytes, {});
        else if (name == "bigtiff")
        {
            if (!readerpictures::WriteTiledBigTiff(panel, path))
                std::printf("  %s could not be written\n", path.c_str());
            continue;
        }
        else if (name == "webp-lossy" || name == "webp-lossless")
            encoded = readerpictures::WebP(panel, name == "webp-lossless");
        else
            encoded = readerpictures::Gif(panel, name == "gif-interlaced");
        if (!encoded.empty())
            ok = WriteBytes(path, reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size());
        else
            ok = ok && WriteBytes(path, bytes.data(), bytes.size());
        if (!ok)
            std::printf("  %s could not be written\n", path.c_str());
    }
    return paths;
}

// Imports a picture by the file road and presses Cancel in the import's progress dialog once the
// import has run for the given time, while the picture is decoded or its colours are found:
// prints how long the import took to end after the press and the program's memory before the
// import, at the press and after its end.
bool CancelImport(MainFrame* frame, const std::string& path, double after)
{
    const long beforeKb = StatusKb("VmRSS");
    bool done = false;
    std::optional<Clock::time_point> pressed;
    long atPressKb = 0;
    const Clock::time_point start = Clock::now();
    wxTimer press;
    std::optional<Clock::time_point> dialogGone;
    std::optional<Clock::time_point> runnerDone;
    StallMonitor stalls;
    double stallBefore = 0;
    stalls.Begin();
    press.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (pressed && !runnerDone && !WorkRunner::IsRunning())
            runnerDone = Clock::now();
        if (pressed && !dialogGone)
        {
            bool shown = false;
            for (wxWindow* window : wxTopLevelWindows)
                shown = shown || (dynamic_cast<wxProgressDialog*>(window) && window->IsShown());
            if (!shown)
                dialogGone = Clock::now();
        }
        // An import that was done before the press ends with its dialog cancelled.
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<IdentifyColourDialog*>(window); dialog && dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
        if (pressed || Seconds(start, Clock::now()) < after)
            return;
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxProgressDialog*>(window); dialog && dialog->IsShown())
                if (wxWindow* cancel = dialog->FindWindow(wxID_CANCEL))
                {
                    atPressKb = StatusKb("VmRSS");
                    stallBefore = stalls.Split();
                    pressed = Clock::now();
                    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
                    click.SetEventObject(cancel);
                    cancel->GetEventHandler()->ProcessEvent(click);
                    return;
                }
    });
    press.Start(5);
    frame->CallAfter([frame, path, &done] {
        frame->LoadImageFile(wxString::FromUTF8(path));
        done = true;
    });
    WaitFor([&] { return done; }, 600);
    press.Stop();
    const Clock::time_point ended = Clock::now();
    const double stallAfter = stalls.End();
    if (!pressed)
    {
        std::printf("  %s: the import ended after %.2f s, before Cancel could be pressed\n", path.c_str(),
                    Seconds(start, ended));
        return false;
    }
    std::printf("  %s: Cancel pressed at %.2f s, its dialog gone %.3f s later, the work's end seen %.3f s later, the "
                "import ended %.3f s later; the window's longest pause %.2f s before the press, %.2f s after; memory "
                "%.0f MB before, %.0f MB at the press, %.0f MB after\n",
                path.c_str(), Seconds(start, *pressed), dialogGone ? Seconds(*pressed, *dialogGone) : -1.0,
                runnerDone ? Seconds(*pressed, *runnerDone) : -1.0, Seconds(*pressed, ended), stallBefore, stallAfter,
                beforeKb / 1024.0, atPressKb / 1024.0, StatusKb("VmRSS") / 1024.0);
    return true;
}

// Answers Yes to the question that confirms a Cancel, noting when it was asked.
class ConfirmCancel : public wxModalDialogHook
{
public:
    ConfirmCancel() { Register(); }
    ~ConfirmCancel() override { Unregister(); }
    std::optional<Clock::time_point> confirmed;

protected:
    int Enter(wxDialog* dialog) override
    {
        if (!dynamic_cast<wxMessageDialogBase*>(dialog))
            return wxID_NONE;
        confirmed = Clock::now();
        return wxID_YES;
    }
    void Exit(wxDialog*) override {}
};

// Notes when a window is destroyed.
class DestroyWatch : public wxEventFilter
{
public:
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_DESTROY && watched && event.GetEventObject() == watched && !destroyed)
            destroyed = Clock::now();
        return Event_Skip;
    }
    const wxObject* watched = nullptr;
    std::optional<Clock::time_point> destroyed;
};

// Imports the panel and presses Cancel in the analyses' progress dialog the given time after the
// transitions have started (the objects step follows them), and confirms it: prints how long the
// analyses' worker took to end after the confirmation (the runner closes its dialog once the
// worker has ended), and, until the press, the longest the analyses' bar stood still and the
// window went without handling events.
bool CancelAnalyses(MainFrame* frame, DialogWatcher& watcher, const std::string& path, int classes, double after)
{
    watcher.shown.reset();
    watcher.drawn.reset();
    watcher.painted.clear();
    watcher.okPressed.reset();
    // The analyses' steps are told on their worker: the semivariogram counts one a class, so the
    // transitions start at the count classes + 1.
    std::atomic<std::int64_t> transitionsAt{0};
    frame->onAnalysisStep = [&transitionsAt, classes](int done, int) {
        if (done == classes + 1)
            transitionsAt = Clock::now().time_since_epoch().count();
    };
    ConfirmCancel confirm;
    DestroyWatch destroyWatch;
    ScopedFilter destroyFilter(destroyWatch);
    StallMonitor stalls;
    ProgressWatch bar(kAnalysesTitle);
    bool started = false;
    std::optional<Clock::time_point> pressed;
    std::optional<double> stallAtPress, stillAtPress;
    wxString textAtPress;
    int valueAtPress = 0, range = 0;
    wxTimer press;
    press.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxProgressDialog* dialog = nullptr;
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* each = dynamic_cast<wxProgressDialog*>(window);
                each && each->IsShown() && each->GetTitle() == kAnalysesTitle)
                dialog = each;
        if (dialog && !started)
        {
            started = true;
            range = dialog->GetRange();
            stalls.Begin();
            bar.Begin();
        }
        const std::int64_t at = transitionsAt.load();
        if (pressed || !dialog || at == 0 ||
            Seconds(Clock::time_point(Clock::duration(at)), Clock::now()) < after)
            return;
        wxWindow* cancel = dialog->FindWindow(wxID_CANCEL);
        if (!cancel)
            return;
        stallAtPress = stalls.End();
        stillAtPress = bar.End();
        textAtPress = dialog->GetMessage();
        valueAtPress = dialog->GetValue();
        range = dialog->GetRange();
        destroyWatch.watched = dialog;
        pressed = Clock::now();
        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
        click.SetEventObject(cancel);
        cancel->GetEventHandler()->ProcessEvent(click);
    });
    press.Start(5);
    bool done = false;
    frame->CallAfter([frame, path, &done] {
        frame->LoadImageFile(wxString::FromUTF8(path));
        done = true;
    });
    const bool ended = WaitFor([&] { return done; }, 900);
    press.Stop();
    frame->onAnalysisStep = nullptr;
    if (!ended || !pressed)
    {
        // The bar's longest stand-still over the whole analyses, then.
        std::printf("  the analyses ended before Cancel could be pressed; the bar still at most %.2f s (at %d of %d), "
                    "longest stall %.2f s\n",
                    started ? bar.End() : -1.0, bar.LongestAt(), range, started ? stalls.End() : -1.0);
        return false;
    }
    textAtPress.Replace("\n", " ");
    std::printf("  Cancel pressed %.2f s after the transitions started, at %d of %d (\"%s\")\n", after, valueAtPress,
                range, textAtPress.utf8_string().c_str());
    if (!confirm.confirmed || !destroyWatch.destroyed)
    {
        std::printf("  the Cancel was not confirmed, or the dialog stayed\n");
        return false;
    }
    std::printf("  confirmed Cancel to the worker's end: %6.2f s (the press to the question %.2f s)\n",
                Seconds(*confirm.confirmed, *destroyWatch.destroyed), Seconds(*pressed, *confirm.confirmed));
    std::printf("  until the press: the bar still at most %.2f s (at %d), longest stall %.2f s\n", *stillAtPress,
                bar.LongestAt(), *stallAtPress);
    return true;
}

// Whether the program showed its busy cursor at some moment, and when it was first seen, sampled
// by a 10 ms timer while the window handles events (so a cursor set while the window is held is
// seen when the window next turns to its events, as a user would see it).
class BusyWatch : public wxTimer
{
public:
    void Begin()
    {
        seen = false;
        firstSeen.reset();
        Start(10);
    }
    bool End()
    {
        Notify();
        Stop();
        return seen;
    }
    void Notify() override
    {
        if (!seen && wxIsBusy())
            firstSeen = Clock::now();
        seen = seen || wxIsBusy();
    }
    // From start to the cursor first seen; negative when it was not.
    double SeenAfter(Clock::time_point start) const { return firstSeen ? Seconds(start, *firstSeen) : -1.0; }

private:
    bool seen = false;
    std::optional<Clock::time_point> firstSeen;
};

// Presses Cancel in the progress dialog of the work that runs, half a second after the dialog
// shows, when armed; notes when it pressed and when the dialog went.
class CancelPresser : public wxTimer
{
public:
    explicit CancelPresser(bool armed) : armed(armed) { Start(5); }
    void Notify() override
    {
        wxProgressDialog* shown = nullptr;
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxProgressDialog*>(window); dialog && dialog->IsShown())
                shown = dialog;
        if (pressed && !shown && !dialogGone)
            dialogGone = Clock::now();
        if (!armed || !shown || pressed)
            return;
        if (!dialogShown)
            dialogShown = Clock::now();
        if (Seconds(*dialogShown, Clock::now()) < 0.5)
            return;
        if (wxWindow* cancel = shown->FindWindow(wxID_CANCEL))
        {
            pressed = Clock::now();
            wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
            click.SetEventObject(cancel);
            cancel->GetEventHandler()->ProcessEvent(click);
        }
    }
    bool armed;
    std::optional<Clock::time_point> dialogShown;
    std::optional<Clock::time_point> pressed;
    std::optional<Clock::time_point> dialogGone;
};

// What one page action cost: until the page has done it, how long the window's handler of it
// took, the window's longest pause, and whether the busy cursor showed.
struct ActionTimes
{
    double total = 0;
    double host = 0;
    double stall = 0;
    bool busy = false;
};

void PrintAction(const char* what, const ActionTimes& times, const std::string& more = std::string())
{
    std::printf("  %-29s %6.2f s (window's handler %.2f s, longest stall %.2f s, busy cursor %s%s)\n", what,
                times.total, times.host, times.stall, times.busy ? "shown" : "not shown", more.c_str());
}

// Sends the option update a settings popup sends and waits until the page has run what the
// window sent it (its scripts run in order) and, when given, until done says so.
ActionTimes SendOptions(MainFrame* frame, NotebookWebviewPage* page, nlohmann::json payload,
                        const std::function<bool()>& done = {})
{
    ActionTimes times;
    StallMonitor stalls;
    BusyWatch busy;
    stalls.Begin();
    busy.Begin();
    const Clock::time_point start = Clock::now();
    wxCommandEvent event(EVT_UPDATE_OPTIONS_REQUESTED);
    event.SetClientData(&payload);
    frame->ProcessWindowEvent(event);
    times.host = Seconds(start, Clock::now());
    Platform::RunScriptAndWait(page->webView, "true", 120000);
    if (done)
        WaitFor(done, 120);
    // And until the page has drawn a frame after that (a chart that the change made it lay out
    // again included).
    Platform::RunScriptAndWait(page->webView,
                               "window.__idle = false; requestAnimationFrame(() => setTimeout(() => "
                               "{ window.__idle = true; })); true",
                               60000);
    WaitFor([page] { return Platform::RunScriptAndWait(page->webView, "String(window.__idle)", 60000) ==
                            wxString("true"); },
            60);
    times.total = Seconds(start, Clock::now());
    // Whatever the window still does once the page is done (its busy cursor going) is let run.
    WaitFor([] { return false; }, 0.1);
    times.stall = stalls.End();
    times.busy = busy.End();
    return times;
}

double PageScriptMs(NotebookWebviewPage* page, const char* name)
{
    const std::optional<wxString> text = Platform::RunScriptAndWait(
        page->webView, wxString::Format("String(window.__driver && window.__driver.times['%s'] || 0)", name), 60000);
    double ms = 0;
    return text && text->ToCDouble(&ms) ? ms : 0.0;
}

// The slow page actions of a trial at real size: the class count charts stacked and filled, ticks
// of the object filter popup and the panel exported as TIF.
bool PageActions(MainFrame* frame, const std::string& home, Size size)
{
    wxNotebook* book = Book(frame);
    const std::vector<NotebookWebviewPage*> pages = Pages(frame);
    NotebookWebviewPage* panelPage = nullptr;
    NotebookWebviewPage* objectsPage = nullptr;
    for (NotebookWebviewPage* page : pages)
    {
        if (page->GetId() == ID_PANEL_STATS_PAGE)
            panelPage = page;
        if (page->GetId() == ID_OBJECT_STATS_PAGE)
            objectsPage = page;
    }
    const auto indexOf = [book](wxWindow* page) {
        for (size_t i = 0; book && i < book->GetPageCount(); ++i)
            if (book->GetPage(i) == page)
                return static_cast<int>(i);
        return -1;
    };
    if (!panelPage || !panelPage->IsPageLoaded())
    {
        std::printf("  no panel page\n");
        return false;
    }
    std::printf("  page actions:\n");
    InstallPageHooks(frame);
    book->SetSelection(static_cast<size_t>(indexOf(panelPage)));
    WaitFor([] { return false; }, 1.0);
    for (const ChartVariant& variant : panelPage->charts)
    {
        const auto* chart = std::get_if<ClassCountsChart>(&variant);
        if (!chart)
            continue;
        const ClassCountsChart original = *chart;
        const std::string name = chart->direction == ProfileDirection::Rows ? "rows" : "columns";
        struct Choice
        {
            const char* label;
            bool stacked;
            bool filled;
        };
        for (const Choice choice : {Choice{"stacked", true, original.filled}, Choice{"filled", false, true},
                                    Choice{"stacked and filled", true, true},
                                    Choice{"as it was", original.stacked, original.filled}})
        {
            const double before = PageScriptMs(panelPage, "makeChart");
            const ActionTimes times = SendOptions(frame, panelPage,
                                                  {{"chart", chart->id.utf8_string()},
                                                   {"targetPage", indexOf(panelPage)},
                                                   {"stacked", choice.stacked},
                                                   {"filled", choice.filled},
                                                   {"mode", original.mode},
                                                   {"unit", original.unit}});
            char more[64];
            std::snprintf(more, sizeof more, "; the page's drawing %.2f s",
                          (PageScriptMs(panelPage, "makeChart") - before) / 1000.0);
            PrintAction((name + " chart " + choice.label + ":").c_str(), times, more);
        }
    }

    if (objectsPage && objectsPage->IsPageLoaded() && !objectsPage->images.empty())
    {
        book->SetSelection(static_cast<size_t>(indexOf(objectsPage)));
        WaitFor([] { return false; }, 1.0);
        const wxString imageId = PageScripts::ImageId(objectsPage->images.front());
        const auto imageShown = [objectsPage, size] {
            const std::optional<wxString> text = Platform::RunScriptAndWait(
                objectsPage->webView,
                "JSON.stringify(Array.from(document.querySelectorAll('img'), (i) => [i.src, i.complete, "
                "+i.parentElement.dataset.imgWidth || i.naturalWidth, +i.parentElement.dataset.imgHeight || "
                "i.naturalHeight]))",
                60000);
            return text ? nlohmann::json::parse(text->utf8_string(), nullptr, false) : nlohmann::json();
        };
        ObjDrawOptions options = wxGetApp().GetSettings().objDrawOptionsAll;
        struct Tick
        {
            const char* label;
            int flags;
        };
        for (const Tick tick : {Tick{"polygons", ObjDrawOptions::DrawPolygons},
                                Tick{"and centroids", ObjDrawOptions::DrawPolygons | ObjDrawOptions::DrawCentroids},
                                Tick{"and bounding boxes", ObjDrawOptions::DrawPolygons | ObjDrawOptions::DrawCentroids |
                                                               ObjDrawOptions::DrawBoundingBoxes},
                                Tick{"and rotated boxes", ObjDrawOptions::DrawPolygons | ObjDrawOptions::DrawCentroids |
                                                              ObjDrawOptions::DrawBoundingBoxes |
                                                              ObjDrawOptions::DrawRotatedBoxes}})
        {
            const nlohmann::json shownBefore = imageShown();
            options.flags = tick.flags;
            nlohmann::json displayOptions;
            to_json(displayOptions, options);
            const ActionTimes times = SendOptions(
                frame, objectsPage,
                {{"filter", {{"selIndex", 0}, {"DisplayOptions", displayOptions}}},
                 {"image", imageId.utf8_string()},
                 {"targetPage", indexOf(objectsPage)}},
                [&] {
                    const nlohmann::json now = imageShown();
                    return now != shownBefore && now.is_array() && !now.empty() && now[0].size() == 4 &&
                           now[0][1] == true && now[0][2] == size.cols && now[0][3] == size.rows;
                });
            PrintAction((std::string("object filter: ") + tick.label + ":").c_str(), times);
        }

        // Every element ticked, with Cancel pressed in the picture's dialog half a second after
        // it shows: how long the drawing goes on after the press.
        {
            options.flags = ObjDrawOptions::DrawPolygons | ObjDrawOptions::DrawCentroids |
                            ObjDrawOptions::DrawBoundingBoxes | ObjDrawOptions::DrawEllipses |
                            ObjDrawOptions::DrawEllipseAxes | ObjDrawOptions::DrawRotatedBoxes;
            nlohmann::json displayOptions;
            to_json(displayOptions, options);
            std::optional<Clock::time_point> dialogShown;
            std::optional<Clock::time_point> pressed;
            std::optional<Clock::time_point> dialogGone;
            wxTimer press;
            press.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                wxProgressDialog* shown = nullptr;
                for (wxWindow* window : wxTopLevelWindows)
                    if (auto* dialog = dynamic_cast<wxProgressDialog*>(window); dialog && dialog->IsShown())
                        shown = dialog;
                if (pressed && !shown && !dialogGone)
                    dialogGone = Clock::now();
                if (!shown || pressed)
                    return;
                if (!dialogShown)
                    dialogShown = Clock::now();
                if (Seconds(*dialogShown, Clock::now()) < 0.5)
                    return;
                if (wxWindow* cancel = shown->FindWindow(wxID_CANCEL))
                {
                    pressed = Clock::now();
                    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
                    click.SetEventObject(cancel);
                    cancel->GetEventHandler()->ProcessEvent(click);
                }
            });
            press.Start(5);
            const Clock::time_point start = Clock::now();
            const ActionTimes times = SendOptions(frame, objectsPage,
                                                  {{"filter", {{"selIndex", 0}, {"DisplayOptions", displayOptions}}},
                                                   {"image", imageId.utf8_string()},
                                                   {"targetPage", indexOf(objectsPage)}});
            press.Stop();
            const Clock::time_point ended = start + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(times.host));
            if (pressed)
                std::printf("  object filter: every element, cancelled: Cancel pressed at %.2f s, the drawing ended "
                            "%.3f s later, its dialog gone %.3f s later (longest stall %.2f s)\n",
                            Seconds(start, *pressed), Seconds(*pressed, ended),
                            dialogGone ? Seconds(*pressed, *dialogGone) : -1.0, times.stall);
            else
                std::printf("  object filter: every element: drawn in %.2f s, before Cancel could be pressed\n",
                            times.host);
        }

        // A click on the middle of the objects image: the object under it found and selected, the
        // picture drawn again with it, and its statistics shown; the window's longest pause.
        {
            const nlohmann::json shownBefore = imageShown();
            StallMonitor stalls;
            BusyWatch busy;
            stalls.Begin();
            busy.Begin();
            const Clock::time_point start = Clock::now();
            nlohmann::json payload = {{"eventType", "evt_leftClick"},
                                      {"objectType", "image"},
                                      {"element", imageId.utf8_string()},
                                      {"pos", {{"x", size.cols / 2 + 0.5}, {"y", size.rows / 2 + 0.5}}},
                                      {"targetPage", indexOf(objectsPage)}};
            PageMessage message;
            message.kind = PageMessageKind::Event;
            message.event = ReadMessageEventType(payload);
            message.eventType = "evt_leftClick";
            message.payload = std::move(payload);
            frame->HandlePageMessage(*objectsPage, message);
            const double handled = Seconds(start, Clock::now());
            const double stallHandling = stalls.Longest();
            WaitFor([&] { return imageShown() != shownBefore; }, 120);
            const double total = Seconds(start, Clock::now());
            bool popupShown = false;
            for (wxWindow* child : frame->GetChildren())
                popupShown = popupShown || (dynamic_cast<wxPopupTransientWindow*>(child) && child->IsShown());
            std::printf("  a click on the objects image:  %6.2f s (the window's handler %.2f s, longest stall %.2f s, "
                        "%.2f s of it while handled, busy cursor %s, statistics popup %s)\n",
                        total, handled, stalls.End(), stallHandling, busy.End() ? "shown" : "not shown",
                        popupShown ? "shown" : "not shown");
            for (wxWindow* child : frame->GetChildren())
                if (auto* popup = dynamic_cast<wxPopupTransientWindow*>(child); popup && popup->IsShown())
                    popup->Dismiss();
        }
    }

    // Copy Image of the objects picture as the filter last drew it, and once more with Cancel
    // pressed half a second after the dialog shows: the window's longest pause, and how long the
    // work went on after the press.
    if (objectsPage && objectsPage->IsPageLoaded() && !objectsPage->images.empty())
        for (const bool cancel : {false, true})
        {
            const wxString imageId = PageScripts::ImageId(objectsPage->images.front());
            StallMonitor stalls;
            BusyWatch busy;
            stalls.Begin();
            busy.Begin();
            CancelPresser presser(cancel);
            frame->answerMenu = [](wxMenu& menu) { return menu.FindItem(_("Copy")); };
            nlohmann::json payload = {{"eventType", "evt_contextMenu"},
                                      {"objectType", "image"},
                                      {"element", imageId.utf8_string()},
                                      {"targetPage", indexOf(objectsPage)}};
            PageMessage message;
            message.kind = PageMessageKind::Event;
            message.event = ReadMessageEventType(payload);
            message.eventType = "evt_contextMenu";
            message.payload = std::move(payload);
            const Clock::time_point start = Clock::now();
            frame->HandlePageMessage(*objectsPage, message);
            const Clock::time_point ended = Clock::now();
            frame->answerMenu = nullptr;
            presser.Stop();
            if (presser.pressed)
                std::printf("  copy image, cancelled: Cancel pressed at %.2f s, the work ended %.3f s later "
                            "(longest stall %.2f s)\n",
                            Seconds(start, *presser.pressed), Seconds(*presser.pressed, ended), stalls.End());
            else
                std::printf("  copy image:                   %6.2f s (longest stall %.2f s, busy cursor %s)\n",
                            Seconds(start, ended), stalls.End(), busy.End() ? "shown" : "not shown");
        }

    // The panel exported as TIF with Cancel pressed half a second after its dialog shows.
    {
        const wxString cancelled = wxString::FromUTF8(home + "/cancelled.tif");
        frame->answerFilePrompt = [&cancelled](const wxString&, long) { return cancelled; };
        StallMonitor stalls;
        stalls.Begin();
        CancelPresser presser(true);
        const Clock::time_point start = Clock::now();
        wxCommandEvent command(wxEVT_MENU);
        frame->OnExportImage(command);
        const Clock::time_point ended = Clock::now();
        presser.Stop();
        frame->answerFilePrompt = nullptr;
        if (presser.pressed)
            std::printf("  TIF export, cancelled: Cancel pressed at %.2f s, the export ended %.3f s later, file %s "
                        "(longest stall %.2f s)\n",
                        Seconds(start, *presser.pressed), Seconds(*presser.pressed, ended),
                        wxFileName::FileExists(cancelled) ? "written" : "not written", stalls.End());
        else
            std::printf("  TIF export: ended in %.2f s before Cancel could be pressed\n", Seconds(start, ended));
        wxRemoveFile(cancelled);
    }

    const wxString tif = wxString::FromUTF8(home + "/panel.tif");
    frame->answerFilePrompt = [&tif](const wxString&, long) { return tif; };
    ActionTimes times;
    StallMonitor stalls;
    BusyWatch busy;
    stalls.Begin();
    busy.Begin();
    Clock::time_point start = Clock::now();
    wxCommandEvent command(wxEVT_MENU);
    frame->OnExportImage(command);
    times.total = times.host = Seconds(start, Clock::now());
    times.stall = stalls.End();
    times.busy = busy.End();
    char more[64];
    std::snprintf(more, sizeof more, "; %.0f MB", wxFileName::GetSize(tif).ToDouble() / 1e6);
    PrintAction("panel exported as TIF:", times, more);
    frame->answerFilePrompt = nullptr;
    wxRemoveFile(tif);
    return true;
}

// Export Panel as TIF through the program's own file dialog, as a user does: the dialog is shown,
// the file's name put in its name field, and Enter pressed there with a real key. Prints the
// window's longest pause from the press to the export's end, when the window was first drawn
// again after the dialog went, and the whole time.
bool ExportThroughDialog(MainFrame* frame, const std::string& home)
{
    const wxString folder = wxString::FromUTF8(home);
    const wxString name = "panel-dialog.tif";
    const wxString tif = folder + "/" + name;
    wxRemoveFile(tif);
    frame->answerFilePrompt = nullptr;
    frame->Raise();
    std::optional<Clock::time_point> pressed;
    std::optional<Clock::time_point> dialogGone;
    std::optional<Clock::time_point> redrawn;
    bool dialogShown = false;
    std::optional<Clock::time_point> readySince;
    StallMonitor stalls;
    // Notes the first paint of the main window's own windows after the dialog went.
    struct RedrawWatch : wxEventFilter
    {
        MainFrame* frame = nullptr;
        std::optional<Clock::time_point>* gone = nullptr;
        std::optional<Clock::time_point>* redrawn = nullptr;
        int FilterEvent(wxEvent& event) override
        {
            if (event.GetEventType() == wxEVT_PAINT && gone->has_value() && !redrawn->has_value())
                if (auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
                    window && wxGetTopLevelParent(window) == frame)
                    *redrawn = Clock::now();
            return Event_Skip;
        }
    } redraw;
    redraw.frame = frame;
    redraw.gone = &dialogGone;
    redraw.redrawn = &redrawn;
    ScopedFilter redrawFilter(redraw);
    wxTimer press;
    wxUIActionSimulator keys;
    press.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // The toolkit's file dialog is GTK's own window, not among the toolkit's windows.
        GtkWidget* dialog = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* node = windows; node; node = node->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(node->data) && gtk_widget_get_visible(GTK_WIDGET(node->data)))
                dialog = GTK_WIDGET(node->data);
        g_list_free(windows);
        if (pressed)
        {
            if (!dialog && !dialogGone)
                dialogGone = Clock::now();
            // Enter did not reach the dialog (no window manager gave it the keyboard): its Save.
            else if (dialog && Seconds(*pressed, Clock::now()) > 3.0)
            {
                pressed = Clock::now();
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            }
            return;
        }
        if (!dialog)
            return;
        if (!dialogShown)
        {
            dialogShown = true;
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.utf8_str());
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.utf8_str());
            return;
        }
        // Given a moment to show its folder, as a user takes.
        if (!readySince)
            readySince = Clock::now();
        if (Seconds(*readySince, Clock::now()) < 1.0)
            return;
        gtk_window_present(GTK_WINDOW(dialog));
        pressed = Clock::now();
        stalls.Begin();
        keys.Char(WXK_RETURN);
    });
    press.Start(5);
    wxCommandEvent command(wxEVT_MENU);
    frame->OnExportImage(command);
    const Clock::time_point ended = Clock::now();
    press.Stop();
    if (!pressed || !dialogGone)
    {
        std::printf("  panel exported as TIF through its dialog: the dialog was not answered\n");
        return false;
    }
    // The window drawn again after the export, where it was not before.
    if (!redrawn)
        WaitFor([&] { return redrawn.has_value(); }, 10);
    const double longest = stalls.End();
    std::printf("  panel exported as TIF through its dialog: %.2f s from Enter (dialog gone %.2f s, window drawn "
                "again %.2f s after Enter, longest stall %.2f s; %.0f MB)\n",
                Seconds(*pressed, ended), Seconds(*pressed, *dialogGone),
                redrawn ? Seconds(*pressed, *redrawn) : -1.0, longest, wxFileName::GetSize(tif).ToDouble() / 1e6);
    wxRemoveFile(tif);
    return true;
}

// The page messages the window is handed: how many, the longest text (in bytes, a text handed
// over without its text by the length the view told), and when the driver's own end marker came.
class MessageWatch : public wxEventFilter
{
public:
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() != wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED)
            return Event_Skip;
        const auto& message = static_cast<wxWebViewEvent&>(event);
        ++count;
        const std::string_view text = Platform::MessageText(message);
        longest = std::max({longest, text.size(), Platform::OversizedMessageLength(message)});
        if (text.size() < 100 && text.find("__driver_done__") != std::string_view::npos)
            done = Clock::now();
        return Event_Skip;
    }
    void Reset()
    {
        count = 0;
        longest = 0;
        done.reset();
    }
    long count = 0;
    std::size_t longest = 0;
    std::optional<Clock::time_point> done;
};

wxTextCtrl* LogPane(MainFrame* frame)
{
    for (wxWindow* child : frame->GetChildren())
        if (auto* text = dynamic_cast<wxTextCtrl*>(child); text && text->IsMultiLine())
            return text;
    return nullptr;
}

// The largest messages the pages send (every table downloaded as CSV and as HTML, from the page
// that shows it), then hostile messages posted by a script inside a page, each until the window
// has handled it: the time, the window's longest pause, the program's peak memory above what it
// held before, and what the log pane took in.
bool HostileMessages(MainFrame* frame, const std::string& home, const std::vector<int>& cases)
{
    wxNotebook* book = Book(frame);
    if (!book)
        return false;
    MessageWatch watch;
    ScopedFilter watchFilter(watch);
    wxTextCtrl* logPane = LogPane(frame);
    std::printf("  table downloads (the largest messages of the pages):\n");
    std::size_t largest = 0;
    for (size_t index = 0; index < book->GetPageCount(); ++index)
    {
        auto* page = dynamic_cast<NotebookWebviewPage*>(book->GetPage(index));
        if (!page || page->tables.empty())
            continue;
        book->SetSelection(index);
        WaitFor([] { return false; }, 1.0);
        std::vector<wxString> ids;
        for (const auto& [id, table] : page->tables)
            ids.push_back(id);
        for (const wxString& id : ids)
            for (const char* type : {"csv", "html"})
            {
                const wxString file = wxString::FromUTF8(home + "/table." + type);
                wxRemoveFile(file);
                frame->answerFilePrompt = [&file](const wxString&, long) { return file; };
                frame->answerMenu = [](wxMenu& menu) {
                    for (const wxMenuItem* item : menu.GetMenuItems())
                        if (item->GetItemLabelText() == "Export")
                            return item->GetId();
                    return int(wxID_NONE);
                };
                PageMessage menu;
                menu.kind = PageMessageKind::Event;
                menu.event = MessageEventType::ContextMenu;
                menu.payload = {{"eventType", "evt_contextMenu"}, {"objectType", "table"},
                                {"element", id.utf8_string()}, {"tableComponent", "row"}};
                watch.Reset();
                StallMonitor stalls;
                stalls.Begin();
                const Clock::time_point start = Clock::now();
                frame->HandlePageMessage(*page, menu);
                const bool written = WaitFor([&] { return wxFileName::GetSize(file) != wxInvalidSize &&
                                                          wxFileName::GetSize(file) > 0; }, 60);
                WaitFor([] { return false; }, 0.2);
                std::printf("    %-12s %-8s %-4s %8.1f kB message, written %s in %.2f s (longest stall %.2f s)\n",
                            book->GetPageText(index).utf8_string().c_str(), id.utf8_string().c_str(), type,
                            watch.longest / 1e3, written ? "yes" : "NO", Seconds(start, Clock::now()), stalls.End());
                largest = std::max(largest, watch.longest);
                frame->answerFilePrompt = nullptr;
                frame->answerMenu = nullptr;
                wxRemoveFile(file);
            }
    }
    std::printf("    the largest: %.1f kB\n", largest / 1e3);

    book->SetSelection(0);
    auto* page = dynamic_cast<NotebookWebviewPage*>(book->GetPage(0));
    WaitFor([] { return false; }, 1.0);
    if (!page || !page->IsPageLoaded())
        return false;
    struct Hostile
    {
        const char* what;
        const char* message;  // a script expression of the message object, with the text big in it
        double megabytes;     // of big
        int count;
        bool verbose = false;  // the log takes verbose records (a page's console output reaches it)
        bool eachItsOwn = false;  // each message numbered (i in the message), none equal to another
    };
    const char* const chartPress =
        "{type: 'event', payload: {eventType: 'evt_chartSettingsBtn', objectType: 'chart', element: big, screenX: 1, "
        "screenY: 1}}";
    const Hostile hostile[] = {
        {"chart settings, element of 10 MB", chartPress, 10, 1},
        {"2000 chart settings, elements of 300 kB", chartPress, 0.3, 2000},
        {"table download of 15 MB not asked for",
         "{type: 'event', payload: {eventType: 'evt_tableDataDownload', objectType: 'table', element: 'table1', "
         "mimeType: 'text/csv', filename: 'x.csv', fileContents: big}}",
         15, 1},
        {"table download of 60 MB not asked for",
         "{type: 'event', payload: {eventType: 'evt_tableDataDownload', objectType: 'table', element: 'table1', "
         "mimeType: 'text/csv', filename: 'x.csv', fileContents: big}}",
         60, 1},
        {"chart settings of 60 MB, object type unknown",
         "{type: 'event', payload: {eventType: 'evt_chartSettingsBtn', objectType: big, element: 'voChart1', "
         "screenX: 1, screenY: 1}}",
         60, 1},
        {"event of an unknown kind, 60 MB", "{type: 'event', payload: {eventType: 'evt_other', data: big}}", 60, 1},
        {"message of 70 MB", "{type: 'event', payload: {eventType: 'evt_keyDown', key: big}}", 70, 1},
        {"2000 presses of F11",
         "{type: 'event', payload: {eventType: 'evt_keyDown', key: 'F11', ctrl: false, shift: false, alt: false, "
         "meta: false}}",
         0, 2000},
        {"5000 texts that are no message", "'no message'", 0, 5000},
        {"5000 chart buttons, elements of 129 bytes",
         "{type: 'event', payload: {eventType: 'evt_chartSettingsBtn', objectType: 'chart', element: "
         "'e'.repeat(129), screenX: 1, screenY: 1}}",
         0, 5000},
        {"5000 events of an unknown kind, 64 KiB", "{type: 'event', payload: {eventType: 'evt_other', data: big}}",
         0.065, 5000},
        {"20000 log lines of 60000 characters", "{type: 'log', message: big}", 0.06, 20000, true},
        {"5000 events of an unknown kind, 64 KiB, each its own",
         "{type: 'event', payload: {eventType: 'evt_other', n: i, data: big}}", 0.065, 5000, false, true},
        {"20000 log lines of 60000 characters, each its own", "{type: 'log', message: i + big}", 0.06, 20000, true,
         true},
    };
    std::printf("  hostile page messages (posted inside the page, until the window has handled them):\n");
    for (int number = 1; number <= int(std::size(hostile)); ++number)
    {
        if (!cases.empty() && std::find(cases.begin(), cases.end(), number) == cases.end())
            continue;
        const Hostile& h = hostile[number - 1];
        watch.Reset();
        const long logBefore = logPane ? logPane->GetLastPosition() : 0;
        const long residentKb = ResetPeakKb();
        StallMonitor stalls;
        const bool wasVerbose = wxLog::GetVerbose();
        const wxLogLevel wasLevel = wxLog::GetLogLevel();
        if (h.verbose)
        {
            wxLog::SetVerbose(true);
            wxLog::SetLogLevel(wxLOG_Max);
        }
        stalls.Begin();
        const Clock::time_point start = Clock::now();
        // A storm of texts each its own fills what waits in the page, which drops what finds no
        // room, the last message too: that one is posted again until it has crossed.
        const wxString message = h.eachItsOwn ? wxString::Format("JSON.stringify(%s)", h.message) : wxString("text");
        page->RunScript(wxString::Format(
            "(function () { const big = 'x'.repeat(%.0f); const text = %s; "
            "for (let i = 0; i < %d; ++i) window.Tavro.postMessage(%s); "
            "const done = () => window.Tavro.postMessage(JSON.stringify({type: 'log', message: '__driver_done__'})); "
            "done(); if (%d) window.__driverDone = setInterval(done, 250); return true; })()",
            h.megabytes * 1e6, h.eachItsOwn ? wxString("null") : wxString::Format("JSON.stringify(%s)", h.message),
            h.count, message, h.eachItsOwn ? 1 : 0));
        const bool handled = WaitFor([&] { return watch.done.has_value(); }, 600);
        if (h.eachItsOwn)
            page->RunScript("clearInterval(window.__driverDone); true");
        const double seconds = handled ? Seconds(start, *watch.done) : Seconds(start, Clock::now());
        // What the window still does with them after (the log pane's drawing).
        WaitFor([] { return false; }, 0.5);
        const double stall = stalls.End();
        wxLog::SetVerbose(wasVerbose);
        wxLog::SetLogLevel(wasLevel);
        if (frame->IsFullScreen())
            frame->ToggleFullScreen(true);
        std::printf("    %d %-44s %s %6.2f s, longest stall %5.2f s, memory +%.0f MB, log pane +%ld characters, "
                    "most text taken between two turns so far %.2f MB\n",
                    number, h.what,
                    handled ? "handled in" : "NOT handled after", seconds, stall,
                    (StatusKb("VmHWM") - residentKb) / 1024.0, (logPane ? logPane->GetLastPosition() : 0) - logBefore,
                    page->Messages().MostTakenBetweenTurns() / 1e6);
    }
    return true;
}

// Waits for every page to follow a legend edit made at start (what: the edit, in the failure's
// line), then prints the time under label, the longest stall since stalls began, when the busy
// cursor was first seen after start (busy began with the edit), and each page's time; false, with
// the pages' states, when they did not follow.
bool PagesFollowEdit(MainFrame* frame, Clock::time_point start, Size size, const std::vector<nlohmann::json>& before,
                     StallMonitor& stalls, BusyWatch& busy, const char* what, const char* label)
{
    PageWatch watch(frame, start, size.cols, size.rows, before, 1, false);
    if (!WaitFor([&] { return watch(); }, 600))
    {
        std::printf("  the pages did not follow %s\n", what);
        PrintPageStates(frame, before);
        return false;
    }
    busy.End();
    const double busyAfter = busy.SeenAfter(start);
    std::printf("  %s%6.2f s (longest stall %.2f s; the shown page %.2f s; busy cursor %s)\n", label,
                Seconds(start, Clock::now()), stalls.End(), watch.ShownPage(),
                busyAfter < 0 ? "not shown" : wxString::Format("%.2f s", busyAfter).utf8_string().c_str());
    if (getenv("TAVRO_ROAD_DEBUG"))
    {
        // The edit's moment on the system clock, to match against samplers outside the program.
        const double startedAt =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
            Seconds(start, Clock::now());
        std::printf("    the edit made at %.3f s since the epoch\n", startedAt);
    }
    watch.PrintEach();
    PrintPageTimes(frame);
    return true;
}

// The imported session saved as a project, the session emptied, and the project opened again as
// Open Project does: the time to every page drawn and the window's longest pause on the way.
bool ProjectRoad(MainFrame* frame, const std::string& home, Size size)
{
    const std::string path = home + "/road.vorn";
    if (!frame->SaveProject(wxString::FromUTF8(path)))
    {
        std::printf("  the project could not be saved\n");
        return false;
    }
    std::printf("  project saved:                %ld bytes\n", static_cast<long>(wxFileName::GetSize(path).GetValue()));
    frame->ClearSession();
    WaitFor([] { return false; }, 2.0);
    const std::vector<nlohmann::json> before = PageStates(frame);
    StallMonitor stalls;
    stalls.Begin();
    const Clock::time_point start = Clock::now();
    bool loaded = false;
    bool opened = false;
    frame->CallAfter([frame, path, &loaded, &opened] {
        opened = frame->LoadProject(wxString::FromUTF8(path));
        loaded = true;
    });
    if (!WaitFor([&] { return loaded; }, 600) || !opened)
    {
        std::printf("  the project did not open\n");
        return false;
    }
    std::printf("  project opened:               %6.2f s (longest stall %.2f s)\n", Seconds(start, Clock::now()),
                stalls.Longest());
    PageWatch watch(frame, start, size.cols, size.rows, before, 1, true);
    if (!WaitFor([&] { return watch(); }, 600))
    {
        std::printf("  the project's pages were not drawn\n");
        PrintPageStates(frame, before);
        return false;
    }
    std::printf("  project to every page drawn:  %6.2f s\n", Seconds(start, Clock::now()));
    watch.PrintEach();
    std::printf("  longest stall:                %6.2f s\n", stalls.End());
    PrintPageTimes(frame);
    frame->SetModified(false);
    return true;
}

// One panel along the road; false when a step did not finish.
bool DriveRoad(MainFrame* frame, DialogWatcher& watcher, MemoryWatch& memory, const std::string& home, Size size,
               const RoadOptions& options)
{
    const std::string path = home + "/panel-" + std::to_string(size.cols) + "x" + std::to_string(size.rows) +
                             (options.speckled ? "-speckled" : "") + ".png";
    if (!WritePanel(path, size.cols, size.rows, options.classes, options.speckled))
    {
        std::printf("could not write %s\n", path.c_str());
        return false;
    }
    std::printf("\n%d x %d %s panel of %d classes\n", size.cols, size.rows, options.speckled ? "speckled" : "layered",
                options.classes);
    memory.Reset();
    std::vector<long> afterImports;
    for (int round = 0; round < options.repeat; ++round)
    {
        if (options.repeat > 1)
            std::printf("  import %d of %d\n", round + 1, options.repeat);
        if (!Import(frame, watcher, path, size, options.earlyVisit && round == 0))
            return false;
        // What stays once the pages have settled.
        WaitFor([] { return false; }, 2.0);
        const MemorySample settled = SampleMemory();
        afterImports.push_back(settled.TotalKb());
        std::printf("  memory after the import:      %s\n", Describe(settled).c_str());
        PrintProcesses(settled);
        // The next import must not ask about the changes made here.
        frame->SetModified(false);
        if (options.scrollTransitions > 0 && !ScrollTransitions(frame, options.scrollTransitions))
            return false;
        if (options.project && !ProjectRoad(frame, home, size))
            return false;
    }
    if (options.repeat > 1)
        std::printf("  last import against the first: %+.1f %%\n",
                    100.0 * (afterImports.back() - afterImports.front()) / std::max(afterImports.front(), 1L));

    if (options.importOnly)
        return true;
    VisitPages(frame);
    // The export through its dialog stops the road, unless the page actions follow.
    if (options.exportDialog)
    {
        if (!ExportThroughDialog(frame, home))
            return false;
        if (!options.pageActions)
            return true;
    }
    if (options.pageActions)
        return PageActions(frame, home, size);
    if (options.hostileMessages)
        return HostileMessages(frame, home, options.hostileCases);

    wxDataViewCtrl* legend = FindLegend(frame);
    auto* model = legend ? dynamic_cast<LegendModel*>(legend->GetModel()) : nullptr;
    if (!model || model->GetCount() < 2)
    {
        std::printf("  no legend rows\n");
        return false;
    }
    WaitFor([] { return false; }, 1.0);

    std::vector<nlohmann::json> before;
    StallMonitor stalls;
    BusyWatch busy;
    Clock::time_point start;
    const int rounds = std::max(options.edits, 1);
    for (int round = 0; round < rounds; ++round)
    {
        if (rounds > 1)
            std::printf("  edits %d of %d\n", round + 1, rounds);
        // A Use toggle of the second class (out of use, in the next round back in).
        before = PageStates(frame);
        stalls.Begin();
        busy.Begin();
        start = Clock::now();
        model->ChangeValue(wxVariant(round % 2 == 1), model->GetItem(1), LegendColumn::Use);
        if (!PagesFollowEdit(frame, start, size, before, stalls, busy, "the Use toggle",
                             "Use toggle to pages updated:  "))
            return false;
        WaitFor([] { return false; }, 1.0);

        // A recolour of the first class, as the legend's colour click does after the colour dialog.
        before = PageStates(frame);
        stalls.Begin();
        busy.Begin();
        start = Clock::now();
        const wxString current = model->classes[0]->Colour;
        const wxString chosenColour = round % 2 == 0 ? "#123456" : "#654321";
        cv::Mat image = frame->GetActivePanel().engine.image;
        if (!LegendEditing::RecolourPixels(image, current, chosenColour))
        {
            std::printf("  recolouring failed\n");
            return false;
        }
        model->ChangeValue(wxVariant(chosenColour), model->GetItem(0), LegendColumn::Colour);
        if (!PagesFollowEdit(frame, start, size, before, stalls, busy, "the recolour",
                             "recolour to pages updated:    "))
            return false;
        {
            const MemorySample peak = memory.Peak();
            std::printf("  peak memory, import to recolour: %s\n", Describe(peak).c_str());
            PrintProcesses(peak);
        }
        if (round + 1 < rounds)
            WaitFor([] { return false; }, 1.0);
    }
    if (options.edits > 0)
        return true;

    // The settings: centimetres, then the Objects page off and on again.
    const auto settings = [frame](const std::function<void(AppSettingsDialog&)>& edit) {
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
    settings([&](AppSettingsDialog& dialog) {
        dialog.distUnitChoice->SetSelection(1);
        choose(dialog.distUnitChoice, wxEVT_CHOICE, 1);
    });
    if (!WaitFor(PageWatch(frame, start, size.cols, size.rows, before, 1, false, false), 600))
    {
        std::printf("  the pages did not follow the unit\n");
        PrintPageStates(frame, before);
        return false;
    }
    std::printf("  unit changed to pages drawn:  %6.2f s (longest stall %.2f s)\n", Seconds(start, Clock::now()),
                stalls.End());

    const auto objectsPage = [&choose](AppSettingsDialog& dialog, bool used) {
        dialog.analysesList->Check(2, used);
        choose(dialog.analysesList, wxEVT_CHECKLISTBOX, 2);
    };
    settings([&](AppSettingsDialog& dialog) { objectsPage(dialog, false); });
    frame->GetActivePanel().engine.contours.clear();
    WaitFor([] { return false; }, 1.0);
    const long beforeObjectsKb = ResetPeakKb();
    stalls.Begin();
    start = Clock::now();
    settings([&](AppSettingsDialog& dialog) { objectsPage(dialog, true); });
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
                (StatusKb("VmHWM") - beforeObjectsKb) / 1024.0, objectCount, scatterTitle.c_str());
    settings([&](AppSettingsDialog& dialog) {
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
                (StatusKb("VmHWM") - residentKb) / 1024.0);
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
    const MemorySample now = SampleMemory();
    std::printf("  memory after the settings:    %s\n", Describe(now).c_str());
    if (options.scrollTransitions > 0)
    {
        std::printf("  at the end of the road:\n");
        return ScrollTransitions(frame, options.scrollTransitions);
    }
    return true;
}
}  // namespace

int main(int argc, char** argv)
{
    const Clock::time_point mainStart = Clock::now();
    const double ageAtMain = ProcessAge();
    // As the program itself does.
    Platform::UseHugePagesForLargeBlocks(argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<Size> sizes;
    bool dialogSteps = false;
    RoadOptions options;
    if (argc == 6 && std::string(argv[1]) == "--offer-clipboard")
        return OfferClipboard(argv[2], std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]),
                              std::string(argv[5]) == "endless");
    std::vector<std::pair<std::string, Road>> dialogFiles;
    std::vector<std::string> cancelFiles;
    bool hostilePastes = false;
    double cancelAfter = 1.0;
    bool cancelAnalyses = false;
    bool largePictures = false;
    std::string readerFolder;
    std::set<std::string> readerKinds;
    std::set<std::string> pagesOff;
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
            options.classes = std::max(2, std::atoi(argv[++i]));
        else if (arg == "--repeat" && i + 1 < argc)
            options.repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--speckled")
            options.speckled = true;
        else if (arg == "--early-visit")
            options.earlyVisit = true;
        else if (arg == "--page-actions")
            options.pageActions = true;
        else if (arg == "--hostile-messages")
            options.hostileMessages = true;
        else if (arg == "--hostile-case" && i + 1 < argc)
            options.hostileCases.push_back(std::atoi(argv[++i]));
        else if ((arg == "--dialog-peak" || arg == "--paste-peak" || arg == "--paste-offered") && i + 1 < argc)
            dialogFiles.emplace_back(argv[++i], arg == "--dialog-peak" ? Road::File
                                                : arg == "--paste-peak" ? Road::Paste
                                                                        : Road::PasteOffered);
        else if (arg == "--large-pictures")
            largePictures = true;
        else if (arg == "--hostile-pastes")
            hostilePastes = true;
        else if (arg == "--cancel-import" && i + 1 < argc)
            cancelFiles.emplace_back(argv[++i]);
        else if (arg == "--reader-pictures" && i + 1 < argc)
            readerFolder = argv[++i];
        else if (arg == "--reader-kinds" && i + 1 < argc)
        {
            std::stringstream list(argv[++i]);
            for (std::string kind; std::getline(list, kind, ',');)
                readerKinds.insert(kind);
        }
        else if (arg == "--pages-off" && i + 1 < argc)
        {
            std::stringstream list(argv[++i]);
            for (std::string name; std::getline(list, name, ',');)
                pagesOff.insert(name);
        }
        else if (arg == "--cancel-after" && i + 1 < argc)
            cancelAfter = std::atof(argv[++i]);
        else if (arg == "--cancel-analyses")
            cancelAnalyses = true;
        else if (arg == "--scroll-transitions" && i + 1 < argc)
            options.scrollTransitions = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--export-dialog")
            options.exportDialog = true;
        else if (arg == "--edits" && i + 1 < argc)
            options.edits = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--project")
            options.project = true;
        else if (arg == "--import-only")
            options.importOnly = true;
        else if (arg == "--dialog-steps")
            dialogSteps = true;
        else
        {
            std::printf("usage: %s [--size WxH]... [--classes N] [--speckled] [--repeat N] [--early-visit] [--page-actions] "
                        "[--cancel-import FILE]... [--reader-pictures DIR [--reader-kinds K,...]] "
                        "[--hostile-messages [--hostile-case N]...] [--dialog-peak FILE]... [--paste-peak FILE]... [--paste-offered FILE]... [--large-pictures] [--hostile-pastes] "
                        "[--cancel-after S] [--cancel-analyses] "
                        "[--scroll-transitions N] [--export-dialog] [--edits N] [--project] [--import-only] [--dialog-steps] [--pages-off NAME,...]\n",
                        argv[0]);
            return 2;
        }
    }
    if (!readerFolder.empty())
    {
        wxFileName::Mkdir(wxString::FromUTF8(readerFolder), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        for (const std::string& path : WriteReaderPictures(readerFolder, readerKinds))
            cancelFiles.push_back(path);
    }
    if (sizes.empty() && dialogFiles.empty() && cancelFiles.empty() && !largePictures && !hostilePastes)
        sizes.push_back({5000, 4000});

    const std::string home = MakeTestHome("/tmp/tavro-road-XXXXXX");
    if (home.empty())
        return 1;
    if (largePictures)
        for (const std::string& path : WriteLargePictures(home))
            dialogFiles.emplace_back(path, Road::File);
    MemoryWatch memory;
    std::vector<char*> appArgs{argv[0]};
    int appArgc = static_cast<int>(appArgs.size());
    if (!wxEntryStart(appArgc, appArgs.data()))
        return 1;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    StartupWatcher startup;
    ScopedFilter startupFilter(startup);
    PageHooker hooker;
    ScopedFilter hookerFilter(hooker);
    if (!wxGetApp().CallOnInit())
        return 1;
    const auto sinceStart = [&](Clock::time_point at) { return ageAtMain + Seconds(mainStart, at); };
    auto* frame = dynamic_cast<MainFrame*>(wxTheApp->GetTopWindow());
    // How long after the splash went the window on the screen looked as it finally does.
    const double drawnAfterSplash =
        frame && startup.splashClosed ? WatchUntilSettled(frame, *startup.splashClosed, 8.0) : -1.0;
    // The first page is drawn once its document has run the scripts that draw its charts.
    std::optional<Clock::time_point> firstPageDrawn;
    const auto firstPageShows = [&] {
        const std::vector<NotebookWebviewPage*> pages = Pages(frame);
        if (pages.empty() || !pages[0]->IsPageLoaded())
            return false;
        const std::optional<wxString> count =
            Platform::RunScriptAndWait(pages[0]->webView, "String(chartManager.charts.size)", 60000);
        long drawn = 0;
        return count && count->ToLong(&drawn) && drawn >= static_cast<long>(pages[0]->charts.size());
    };
    if (!frame || !WaitFor([&] { return startup.frameDrawn.has_value(); }, 120) ||
        !WaitFor(firstPageShows, 120))
    {
        std::printf("the main window did not show its first page\n");
        return 1;
    }
    firstPageDrawn = Clock::now();
    if (!WaitFor([&] { return frame->IsReadyNoticeSent(); }, 120))
    {
        std::printf("the main window did not get ready\n");
        for (NotebookWebviewPage* page : Pages(frame))
            std::printf("  %s loaded %d at %s\n", page->pageName.utf8_string().c_str(), page->IsPageLoaded(),
                        page->webView ? page->webView->GetCurrentURL().utf8_string().c_str() : "(no view)");
        return 1;
    }
    const Clock::time_point ready = Clock::now();
    startupFilter.Remove();
    std::printf("start-up (seconds since the process started):\n");
    std::printf("  main() entered:               %6.2f s\n", ageAtMain);
    if (startup.splashShown)
        std::printf("  splash shown:                 %6.2f s\n", sinceStart(*startup.splashShown));
    if (startup.frameShown)
        std::printf("  main window shown:            %6.2f s\n", sinceStart(*startup.frameShown));
    std::printf("  main window drawn:            %6.2f s\n", sinceStart(*startup.frameDrawn));
    if (startup.splashClosed)
        std::printf("  splash closed:                %6.2f s; the window on the screen as it settled %.2f s later\n",
                    sinceStart(*startup.splashClosed), drawnAfterSplash);
    std::printf("  first page drawn:             %6.2f s\n", sinceStart(*firstPageDrawn));
    std::printf("  pages ready:                  %6.2f s\n", sinceStart(ready));
    const MemorySample atReady = SampleMemory();
    std::printf("  memory when ready:            %s\n", Describe(atReady).c_str());
    PrintProcesses(atReady);
    // The log pane would otherwise take every record; the driver prints its own figures.
    wxLog::SetLogLevel(wxLOG_Warning);

    DialogWatcher watcher;
    watcher.uncleaned = options.speckled;
    watcher.steps = dialogSteps;
    ScopedFilter watcherFilter(watcher);
    bool ok = true;
    if (!dialogFiles.empty())
    {
        std::printf("\nimport to the colour dialog:\n");
        for (const auto& [file, road] : dialogFiles)
            ok = PeakToDialog(frame, watcher, file, road, argv[0]) && ok;
        sizes.clear();
    }
    if (hostilePastes)
    {
        ok = HostilePastes(frame, home, argv[0]) && ok;
        sizes.clear();
    }
    if (!cancelFiles.empty())
    {
        std::printf("\nimports cancelled after %.2f s:\n", cancelAfter);
        for (const std::string& file : cancelFiles)
            ok = CancelImport(frame, file, cancelAfter) && ok;
        sizes.clear();
    }
    // The pages the user turned off in the settings, as the settings dialog leaves them.
    if (!pagesOff.empty())
    {
        for (PageState& page : wxGetApp().GetSettings().usedPages)
            if (pagesOff.count(page.name.utf8_string()))
                page.used = false;
        frame->UpdateOptionalNotebookPages();
        WaitFor([] { return false; }, 2.0);
    }
    for (const Size size : cancelAnalyses ? std::vector<Size>() : sizes)
        ok = DriveRoad(frame, watcher, memory, home, size, options) && ok;
    for (const Size size : cancelAnalyses ? sizes : std::vector<Size>())
    {
        const std::string path = home + "/panel-" + std::to_string(size.cols) + "x" + std::to_string(size.rows) +
                                 (options.speckled ? "-speckled" : "") + ".png";
        std::printf("\n%d x %d %s panel of %d classes, the analyses cancelled:\n", size.cols, size.rows,
                    options.speckled ? "speckled" : "layered", options.classes);
        if (!WritePanel(path, size.cols, size.rows, options.classes, options.speckled))
        {
            std::printf("could not write %s\n", path.c_str());
            ok = false;
            continue;
        }
        for (int round = 0; round < options.repeat; ++round)
            ok = CancelAnalyses(frame, watcher, path, options.classes, cancelAfter) && ok;
    }
    watcherFilter.Remove();

    const MemorySample peak = memory.OverallPeak();
    std::printf("\npeak memory of the run: %s\n", Describe(peak).c_str());
    PrintProcesses(peak);
    std::fflush(stdout);

    wxWeakRef<MainFrame> alive(frame);
    frame->Close(true);
    WaitFor([&] { return !alive; }, 10);
    wxGetApp().OnExit();
    wxEntryCleanup();
    wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
    return ok ? 0 : 1;
}
