// GUI tests: run under a display (Xvfb in CI) with HOME pointed at a fresh folder, so that the
// program's settings, log and caches never touch the user's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/progdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "GuiTestSupport.h"
#include "MainApp.h"
#include "support/WindowTestSupport.h"

wxIMPLEMENT_APP_NO_MAIN(MainApp);

namespace
{

std::string g_home;

// A test that waits on a modal dialog nobody answers fails within seconds, with the dialog's
// title, instead of waiting for CI's limit: the dialog is ended and the test goes on to its end.
// A progress dialog never waits for its Close button in this program: one that does fails at once.
class ModalDialogWatchdog : public wxModalDialogHook
{
public:
    ModalDialogWatchdog()
    {
        Register();
        timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Check(); });
        timer.Start(250);
    }
    ~ModalDialogWatchdog() override
    {
        timer.Stop();
        Unregister();
    }
    ModalDialogWatchdog(const ModalDialogWatchdog&) = delete;
    ModalDialogWatchdog& operator=(const ModalDialogWatchdog&) = delete;

protected:
    int Enter(wxDialog* dialog) override
    {
        open.push_back({dialog, wxGetLocalTimeMillis()});
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        open.erase(std::remove_if(open.begin(), open.end(), [dialog](const Open& each) { return each.dialog == dialog; }),
                   open.end());
    }

private:
    static constexpr long kLimitMs = 20000;
    struct Open
    {
        wxDialog* dialog;
        wxLongLong since;
        bool ended = false;
    };
    void Check()
    {
        const wxLongLong now = wxGetLocalTimeMillis();
        for (Open& each : std::vector<Open>(open))
        {
            const bool progress = dynamic_cast<wxGenericProgressDialog*>(each.dialog) != nullptr;
            if (each.ended || (!progress && now - each.since < kLimitMs))
                continue;
            for (Open& mark : open)
                if (mark.dialog == each.dialog)
                    mark.ended = true;
            ADD_FAILURE() << (progress ? "a progress dialog waited for its Close button"
                                       : "a modal dialog stayed open for " + std::to_string(kLimitMs / 1000) + " s")
                          << ": \"" << each.dialog->GetTitle().utf8_string() << "\"";
            each.dialog->EndModal(wxID_CANCEL);
        }
    }
    std::vector<Open> open;
    wxTimer timer;
};
}  // namespace

const std::string& TestHome()
{
    return g_home;
}

// Owns the clipboard as another program would (support/ClipboardOffer.cpp).
int OfferClipboard(const char* path, std::size_t piece, int pauseMs, bool endless);

int main(int argc, char** argv)
{
    // Started again by a test to offer a file on the clipboard: FILE, piece size, pause in ms, and
    // "endless" for an offer that never ends.
    if ((argc == 5 || argc == 6) && std::string(argv[1]) == "--offer-clipboard")
        return OfferClipboard(argv[2], std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]),
                              argc == 6 && std::string(argv[5]) == "endless");
    ::testing::InitGoogleTest(&argc, argv);
    // CTest reads the suites from the list when it starts, without a display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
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
    int result = 0;
    {
        ModalDialogWatchdog watchdog;
        result = RUN_ALL_TESTS();
    }
    wxEntryCleanup();
    if (!getenv("TAVRO_KEEP_TEST_HOME"))
        wxFileName::Rmdir(g_home, wxPATH_RMDIR_RECURSIVE);
    return result;
}
