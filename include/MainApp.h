#pragma once

#include <cstddef>

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/colourdata.h>
#include <wx/timer.h>
#include <wx/versioninfo.h>

#include "AppSettings.h"

// "Tavro 0.6": the program's version, also the main window's base title.
extern const wxVersionInfo AppVersion;
// The oldest project version that loads without a question.
extern const wxVersionInfo MinProjectVersion;

// The application object: start-up, command line, logging, the settings record and the shared
// colour-dialog data for the whole run, and the orderly shut-down.
class MainApp : public wxApp
{
public:
    MainApp();
    ~MainApp() override;

    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    AppSettings& GetSettings() { return settings; }
    wxColourData& GetColourData() { return colourData; }

    // Installs the start-up log target: a log file, or the standard error stream.
    void InitLogging(bool useLogFile);
    void LoadCustomColours();
    void SaveCustomColours();

    // The main window's pages have loaded: opens the file named on the command line, once, when
    // nothing else holds the session (OpenCommandLineFile).
    void OnFrameLoaded(wxCommandEvent& event);
    // The file the frame-loaded notice opens, as the command line names it (tests name one).
    void SetCommandLineFile(const wxString& path) { commandLineFile = path; }

    // The last net for a failure that reached the event loop: it is logged and shown, and the
    // program goes on (the session is what the failed command left).
    bool OnExceptionInMainLoop() override;
    void OnUnhandledException() override;
    // Queued events and calls are handled outside the toolkit's catch of event handlers: a
    // failure in one of them reaches the last net here, and the others wait for the next turn.
    void ProcessPendingEvents() override;

private:
    void LogMachineReport();
    // Opens the command-line file, or, while the session is busy, keeps it and tries again
    // until it can be opened.
    void OpenCommandLineFile();

    AppSettings settings;
    wxColourData colourData;
    bool useLogFile = false;
    bool useEmbeddedLibraries = true;
    wxString commandLineFile;
    wxTimer commandLineWait;
    std::size_t unhandledFiles = 0;
};

wxDECLARE_APP(MainApp);
