#include "MainApp.h"

#include <chrono>
#include <iostream>

#include <wx/config.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/fs_mem.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/splash.h>
#include <wx/stdpaths.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "AppEvents.h"
#include "AppResources.h"
#include "CommandLineOptions.h"
#include "FileType.h"
#include "LogFile.h"
#include "MainFrame.h"
#include "Platform/PageWebView.h"
#include "Platform/Platform.h"
#include "SettingsProvider.h"
#include "WarningRecorder.h"
#include "WorkerTask.h"

const wxVersionInfo AppVersion("Tavro", 0, 6, 0, 0, "Tavro", "Copyright (c) Quelmar");
const wxVersionInfo MinProjectVersion("Tavro", 0, 2, 0, 0);

namespace
{
// How often a command-line file that waits for the work under way looks again.
constexpr int kCommandLineWaitMs = 200;
const char* const kCustomColourKey = "/Settings/CustomColours/Colour%d";

// Debian's toolkit keeps its asserts, and its own handler shows each in a modal box: the
// program logs them as errors instead. An assert raised while one is being logged is dropped.
void LogToolkitAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                      const wxString& msg)
{
    static thread_local bool logging = false;
    if (logging)
        return;
    logging = true;
    wxLogError("Toolkit assertion failed at %s:%d in %s: %s %s", file, line, func, cond, msg);
    logging = false;
}
}  // namespace

MainApp::MainApp()
{
    InstallAppSettings(&settings);
    // Set here, when the application object is made and before the toolkit starts, so that the
    // tests, which make it and then install their own handler, keep theirs.
    wxSetAssertHandler(LogToolkitAssert);
}

MainApp::~MainApp()
{
    InstallAppSettings(nullptr);
}

bool MainApp::OnInit()
{
    SetVendorName("Quelmar");
    SetVendorDisplayName("Quelmar");
    SetAppName("Tavro");
    SetAppDisplayName("Tavro");

    if (!wxApp::OnInit())
        return false;

    if (wxLog::GetVerbose())
        InitLogging(useLogFile);
    else
        wxLog::EnableLogging(false);  // the main window switches it on again
    if (unhandledFiles > 0)
        wxLogVerbose("Command line parameters not handled: %zu", unhandledFiles);

    // Its records are verbose ones; gathering them asks the system for its distribution through
    // several helper programs, which costs a start-up seconds on a busy machine for nothing.
    if (wxLog::GetVerbose())
        LogMachineReport();

    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    wxFileSystem::AddHandler(new wxMemoryFSHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxTIFFHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxGIFHandler);
    wxImage::AddHandler(new wxICOHandler);
    wxImage::AddHandler(new wxCURHandler);
    wxImage::AddHandler(new wxANIHandler);
    wxImage::AddHandler(new wxTGAHandler);
    wxImage::AddHandler(new wxXPMHandler);
    wxLogVerbose("Initialised external handlers");

    // What the store mended in a damaged settings file is said again once the log pane exists:
    // before then, without -v, logging is off.
    wxString storeWarnings;
    if (!wxConfigBase::Get(false))
    {
        const bool wasLogging = wxLog::EnableLogging(true);
        WarningRecorder recorder;
        recorder.PassMessages(wxLog::GetVerbose());
        wxConfigBase::Set(Platform::CreateSettingsStore());
        storeWarnings = recorder.Text();
        wxLog::EnableLogging(wasLogging);
    }
    if (!wxConfigBase::Get(false))
    {
        wxMessageBox(_("Unable to create app configuration"), GetAppDisplayName(), wxOK | wxICON_ERROR);
        wxLogError("App config not created");
        return false;
    }

    const wxString missing = Platform::CheckWebViewRuntime();
    if (!missing.empty())
    {
        wxMessageBox(missing + _("\n\nThe application is unable to start. Please see:\n    ") +
                         "https://webkitgtk.org" + _("\nfor further details"),
                     GetAppDisplayName(), wxOK | wxICON_ERROR);
        wxLogError("WebKit web view not available");
        return false;
    }
    wxLogVerbose("Found WebKit web view backend");

    wxSplashScreen* splash = nullptr;
    const wxImage splashImage = AppResources::GetSplashImage();
    if (splashImage.IsOk())
        splash = new wxSplashScreen(wxBitmap(splashImage), wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_NO_TIMEOUT, 0,
                                    nullptr, wxID_ANY);
    const auto splashStart = std::chrono::steady_clock::now();
    wxYield();

    settings.LoadSettings(wxConfigBase::Get(false));
    wxLogVerbose("Loaded app settings from config:");
    wxLogVerbose("\t-%s", settings.GetSummary());

    colourData.SetChooseFull(true);
    LoadCustomColours();
    wxLogVerbose("Loaded custom colours from config");

    Platform::ApplyAppearance(static_cast<int>(settings.appearance));

    // The main window is built and shown behind the splash, which stays above it, and its first
    // page loads while the splash stays up, so that the splash's time is not spent waiting: the
    // window and its page are laid out and drawn at their size by the time the splash goes (shown
    // only then, the window took a third to three quarters of a second more to be drawn).
    MainFrame* frame = new MainFrame(useEmbeddedLibraries);
    frame->Show();
    if (splash)
        splash->Raise();

    const double elapsedMs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - splashStart)
            .count() /
        1000000.0;
    const double rest = 3000.0 - elapsedMs;
    if (rest > 0)
        Platform::SleepServingPages(static_cast<unsigned long>(rest));

    // Queued events wait for the main loop, so that the notice of the loaded pages, queued by now
    // or later, finds its handler bound and OnInit returned.
    if (splash)
    {
        splash->Hide();
        splash->Destroy();
    }
    if (!storeWarnings.empty() && !wxLog::GetVerbose())
        wxLogWarning("%s", storeWarnings);

    Bind(EVT_FRAME_LOADED, &MainApp::OnFrameLoaded, this);
    commandLineWait.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OpenCommandLineFile(); });
    wxLogVerbose("Completed application initialisation");
    return true;
}

int MainApp::OnExit()
{
    // No page's tile is encoded past this point: its worker would reach for the application.
    Platform::EndPictureTileFetches();
    wxConfigBase* config = wxConfigBase::Get(false);
    settings.SaveSettings(config);
    SaveCustomColours();
    wxLogVerbose("Saved app settings to config");

    wxLog::DontCreateOnDemand();
    delete wxConfigBase::Set(nullptr);  // writes the settings file

    if (wxLog* target = wxLog::SetActiveTarget(nullptr))
    {
        target->Flush();
        delete target;  // a log file writes its closing line
    }
    return 0;
}

void MainApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    DescribeCommandLine(parser, GetAppDisplayName());
}

bool MainApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    const CommandLineOptions options = ReadCommandLine(parser);
    if (options.verbose)
    {
        wxLog::SetVerbose(true);
        useLogFile = options.useLogFile;
    }
    useEmbeddedLibraries = options.useEmbeddedLibraries;
    commandLineFile = options.commandLineFile;
    unhandledFiles = options.unhandledFiles;
    return true;
}

void MainApp::InitLogging(bool logToFile)
{
    wxLog* target = nullptr;
    if (logToFile)
    {
        const wxDateTime now = wxDateTime::Now();
        const wxString dir = Platform::GetLogDirectory();
        wxString path = LogFile::PreparePath(dir, now);
        LogFile* file = nullptr;
        if (!path.empty())
            file = new LogFile(path);
        else
            path = wxFileName(dir, LogFile::MakeFileName(now)).GetFullPath();
        if (file && file->IsOk())
            target = file;
        else
        {
            wxMessageBox(wxString::Format(_("Unable to initialise the application log file:\n%s\n\nThe application "
                                            "will continue logging output to the main log window"),
                                          path),
                         GetAppDisplayName(), wxOK | wxICON_WARNING);
            delete file;
        }
    }
    if (!target)
        target = new wxLogStream(&std::cerr);
    wxLog::SetLogLevel(wxLOG_Max);
    if (wxLog* previous = wxLog::SetActiveTarget(target))
    {
        previous->Flush();
        delete previous;
    }
}

void MainApp::LogMachineReport()
{
    const wxString exe = wxStandardPaths::Get().GetExecutablePath();
    wxString commandLine = exe;
    for (int i = 1; i < argc; ++i)
        commandLine << ' ' << argv[i];

    wxLogVerbose("App version: %s", AppVersion.GetVersionString());
    wxLogVerbose("Executable: %s", exe);
    wxLogVerbose("Run using \"%s\"", commandLine);
    wxLogVerbose("Operating system: %s", wxGetOsDescription());
    const long long freeBytes = Platform::GetFreeMemoryBytes();
    wxLogVerbose("Available RAM: %s MB", wxString::Format("%lld", freeBytes < 0 ? -1LL : freeBytes / 1048576));
    wxLogVerbose("CPU count: %d", wxThread::GetCPUCount());
    // The thread counts follow these, which taskset or a container may limit.
    wxLogVerbose("Processors this process may use: %u", AppSettings::LogicalProcessorCount());
    wxLogVerbose("Byte order: %s", "Little Endian");
    const unsigned displays = wxDisplay::GetCount();
    wxLogVerbose("Displays used: %u", displays);
    for (unsigned i = 0; i < displays; ++i)
    {
        const wxDisplay display(i);
        const wxRect geometry = display.GetGeometry();
        const wxSize ppi = display.GetPPI();
        wxLogVerbose("\t-Screen %d: Dimensions %dx%d, Depth %d, PPI %dx%d, Scale %.2f, %s", static_cast<int>(i),
                     geometry.width, geometry.height, display.GetDepth(), ppi.x, ppi.y, display.GetScaleFactor(),
                     display.IsPrimary() ? "Primary" : "");
    }
    const wxString dir = wxFileName(exe).GetPath();
    wxDiskspaceSize_t total = 0, free = 0;
    if (!wxGetDiskSpace(dir, &total, &free))
        wxLogVerbose("Could not enumerate disk space for drive %s", dir);
    else
        wxLogVerbose("Free disk space: %lld MB (free) / %lld (used) on drive %s",
                     static_cast<long long>((free / 1048576).GetValue()),
                     static_cast<long long>(((total - free) / 1048576).GetValue()), dir);
}

void MainApp::LoadCustomColours()
{
    wxConfigBase* config = wxConfigBase::Get(false);
    for (int i = 0; i < static_cast<int>(wxColourData::NUM_CUSTOM); ++i)
    {
        const wxString text = config ? config->Read(wxString::Format(kCustomColourKey, i), wxString()) : wxString();
        if (text.empty())
            colourData.SetCustomColour(i, wxColour(16 * i, 16 * i, 16 * i, 255));
        else
            colourData.SetCustomColour(i, wxColour(text));
    }
}

void MainApp::SaveCustomColours()
{
    wxConfigBase* config = wxConfigBase::Get(false);
    if (!config)
        return;
    for (int i = 0; i < static_cast<int>(wxColourData::NUM_CUSTOM); ++i)
    {
        const wxColour colour = colourData.GetCustomColour(i);
        config->Write(wxString::Format(kCustomColourKey, i),
                      colour.IsOk() ? colour.GetAsString(wxC2S_CSS_SYNTAX) : wxString());
    }
}

void MainApp::OnFrameLoaded(wxCommandEvent&)
{
    OpenCommandLineFile();
}

void MainApp::OpenCommandLineFile()
{
    MainFrame* frame = dynamic_cast<MainFrame*>(GetTopWindow());
    if (!frame || commandLineFile.empty())
        return;
    // Work that uses the session, an open import, a question or a modal dialog: the file waits
    // for their end (refused, it would be lost), and the status line says why nothing opens yet.
    if (frame->IsSessionBusy())
    {
        if (!commandLineWait.IsRunning())
        {
            frame->RefuseWhileSessionLocked();
            wxLogMessage(_("%s opens once the work under way has ended"), commandLineFile);
            commandLineWait.Start(kCommandLineWaitMs);
        }
        return;
    }
    commandLineWait.Stop();
    // Taken once: a later notice must not replace the session that the user has since made.
    const wxString path = commandLineFile;
    commandLineFile.clear();
    const wxString ext = wxFileName(path).GetExt();
    bool isProject = false;
    for (const auto& projectExt : FileTypeProject.extensions)
        isProject = isProject || ext.IsSameAs(projectExt, false);
    if (isProject)
    {
        frame->LoadProject(path);
        wxLogVerbose("Loading project file from command line: %s", path);
    }
    else
    {
        frame->LoadImageFile(path);
        wxLogVerbose("Loading image from command line: %s", path);
    }
}

bool MainApp::OnExceptionInMainLoop()
{
    const wxString failure = WorkerTask::DescribeFailure(_("finish the last command"));
    wxLogError("%s", failure);
    // Shown once the event that failed has been left.
    CallAfter([failure] { wxMessageBox(failure, wxTheApp->GetAppDisplayName(), wxOK | wxICON_ERROR); });
    return true;
}

void MainApp::ProcessPendingEvents()
{
    try
    {
        wxApp::ProcessPendingEvents();
    }
    catch (...)
    {
        if (!OnExceptionInMainLoop())
            throw;
    }
}

void MainApp::OnUnhandledException()
{
    const wxString failure = WorkerTask::DescribeFailure(_("go on"));
    wxLogError("%s", failure);
}
