// The end-to-end test: the program starts as a user would start it, with an image file on its
// command line, in a fresh HOME under a virtual display. The colour-identification dialog that
// the import opens is accepted as it stands, as a user pressing OK would.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/eventfilter.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include "E2eSupport.h"
#include "IdentifyColourDialog.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "NotebookWebviewPage.h"
#include "Platform/ImageCodecs.h"
#include "support/WindowTestSupport.h"

wxIMPLEMENT_APP_NO_MAIN(MainApp);

namespace
{
std::string g_home;
std::string g_image;
int g_dialogsAccepted = 0;
wxRect g_firstDialogRect;
int g_pageViewsAtFirstDialog = -1;

// How many result pages of the main window have their web views.
int PageViews(MainFrame* frame)
{
    int views = 0;
    if (wxWindow* book = frame ? frame->FindWindow("notebook") : nullptr)
        for (wxWindow* child : book->GetChildren())
            if (auto* page = dynamic_cast<NotebookWebviewPage*>(child); page && page->HasView())
                ++views;
    return views;
}


// Presses OK on every colour-identification dialog of the main window once it is shown.
class AcceptIdentifyDialog : public wxEventFilter
{
public:
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_SHOW)
        {
            auto* dialog = dynamic_cast<IdentifyColourDialog*>(event.GetEventObject());
            if (dialog && static_cast<wxShowEvent&>(event).IsShown() &&
                dynamic_cast<MainFrame*>(dialog->GetParent()))
            {
                wxWeakRef<IdentifyColourDialog> alive(dialog);
                wxTheApp->CallAfter([alive] {
                    if (!alive)
                        return;
                    if (g_dialogsAccepted == 0)
                    {
                        g_firstDialogRect = alive->GetRect();
                        g_pageViewsAtFirstDialog = PageViews(dynamic_cast<MainFrame*>(alive->GetParent()));
                    }
                    wxWindow* ok = alive->FindWindow(wxID_OK);
                    if (!ok || !ok->IsEnabled())
                        return;
                    ++g_dialogsAccepted;
                    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
                    click.SetEventObject(ok);
                    ok->GetEventHandler()->ProcessEvent(click);
                });
            }
        }
        return Event_Skip;
    }
};
}  // namespace

const std::string& TestHome()
{
    return g_home;
}

const std::string& CommandLineImage()
{
    return g_image;
}

int DialogsAccepted()
{
    return g_dialogsAccepted;
}

const wxRect& FirstDialogRect()
{
    return g_firstDialogRect;
}

int PageViewsAtFirstDialog()
{
    return g_pageViewsAtFirstDialog;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    g_home = MakeTestHome("/tmp/tavro-e2e-XXXXXX");
    if (g_home.empty())
        return 1;

    // A core of three facies in bands: sand above shale above limestone, 90 x 60 pixels.
    g_image = g_home + "/core.a.png";
    cv::Mat image(60, 90, CV_8UC3);
    image.rowRange(0, 20).setTo(cv::Scalar(40, 200, 230));
    image.rowRange(20, 45).setTo(cv::Scalar(90, 90, 90));
    image.rowRange(45, 60).setTo(cv::Scalar(220, 160, 60));
    // Through the program's codecs, which load on first use: the test links no codec library of
    // its own, as the program does not.
    std::vector<unsigned char> png;
    if (!Platform::EncodeImage(".png", image, png))
        return 1;
    std::ofstream file(g_image, std::ios::binary);
    if (!file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size())).flush())
        return 1;
    file.close();

    // Where a user left the main window at the end of an earlier run.
    wxFileName::Mkdir(wxString::FromUTF8(g_home + "/.config/Tavro"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    std::ofstream(g_home + "/.config/Tavro/Tavro.conf") << "[Persistent_Options/Window/voMainWin]\n"
                                                        << "x=" << kStoredWindow.x << "\ny=" << kStoredWindow.y
                                                        << "\nw=" << kStoredWindow.width
                                                        << "\nh=" << kStoredWindow.height
                                                        << "\nMaximized=0\nIconized=0\n";

    std::vector<char*> appArgs{argv[0], const_cast<char*>(g_image.c_str())};
    int appArgc = static_cast<int>(appArgs.size());
    if (!wxEntryStart(appArgc, appArgs.data()))
        return 1;
    wxSetAssertHandler(FailOnWxAssert);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    AcceptIdentifyDialog accept;
    wxEvtHandler::AddFilter(&accept);
    const int result = RUN_ALL_TESTS();
    wxEvtHandler::RemoveFilter(&accept);
    wxEntryCleanup();
    if (!getenv("TAVRO_KEEP_TEST_HOME"))
        wxFileName::Rmdir(g_home, wxPATH_RMDIR_RECURSIVE);
    return result;
}
