// GUI tests: run under a display (Xvfb in CI) with HOME pointed at a fresh folder, so that the
// program's settings, log and caches never touch the user's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include "GuiTestSupport.h"
#include "MainApp.h"

wxIMPLEMENT_APP_NO_MAIN(MainApp);

namespace
{
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE() << "wx assert " << file.utf8_string() << ":" << line << " in " << func.utf8_string()
                  << ": " << cond.utf8_string() << " " << msg.utf8_string();
}

std::string g_home;
}  // namespace

const std::string& TestHome()
{
    return g_home;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    char folder[] = "/tmp/tavro-gui-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    g_home = folder;
    setenv("HOME", folder, 1);
    setenv("XDG_CONFIG_HOME", (g_home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_home + "/.cache").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 0);
    PrepareStoredSettings();

    // The program's own command line: no switches and one file, which the frame-loaded notice opens.
    std::vector<char*> appArgs{argv[0], const_cast<char*>(kCommandLineFile)};
    int appArgc = static_cast<int>(appArgs.size());
    if (!wxEntryStart(appArgc, appArgs.data()))
        return 1;
    wxSetAssertHandler(FailOnAssert);
    // Records go to the standard error stream: the toolkit's own target would show error
    // records in modal boxes that nobody closes here. The program replaces it when it starts.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxImage::AddHandler(new wxPNGHandler);
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    if (!getenv("TAVRO_KEEP_TEST_HOME"))
        wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    return result;
}
