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
#include "support/WindowTestSupport.h"

wxIMPLEMENT_APP_NO_MAIN(MainApp);

namespace
{

std::string g_home;
}  // namespace

const std::string& TestHome()
{
    return g_home;
}

// Owns the clipboard as another program would (support/ClipboardOffer.cpp).
int OfferClipboard(const char* path, std::size_t piece, int pauseMs);

int main(int argc, char** argv)
{
    // Started again by a test to offer a file on the clipboard: FILE, piece size, pause in ms.
    if (argc == 5 && std::string(argv[1]) == "--offer-clipboard")
        return OfferClipboard(argv[2], std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]));
    ::testing::InitGoogleTest(&argc, argv);
    g_home = MakeTestHome("/tmp/tavro-gui-XXXXXX");
    if (g_home.empty())
        return 1;
    PrepareStoredSettings();

    // The program's own command line: no switches and one file, which the frame-loaded notice opens.
    std::vector<char*> appArgs{argv[0], const_cast<char*>(kCommandLineFile)};
    int appArgc = static_cast<int>(appArgs.size());
    if (!wxEntryStart(appArgc, appArgs.data()))
        return 1;
    wxSetAssertHandler(FailOnWxAssert);
    // Records go to the standard error stream: the toolkit's own target would show error
    // records in modal boxes that nobody closes here. The program replaces it when it starts.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxImage::AddHandler(new wxPNGHandler);
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    if (!getenv("TAVRO_KEEP_TEST_HOME"))
        wxFileName::Rmdir(g_home, wxPATH_RMDIR_RECURSIVE);
    return result;
}
