#include <gtest/gtest.h>

#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <wx/app.h>
#include <wx/timer.h>

#include "GuiTestSupport.h"
#include "IdentifyColourDialog.h"
#include "MainFrame.h"
#include "support/LogCapture.h"
#include "support/WindowTestSupport.h"

namespace
{
std::string HomeFile(const char* name)
{
    return TestHome() + "/" + name;
}
}  // namespace

TEST(MainWindowImport, RefusesMissingFilesFoldersAndUndecodableImages)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    std::ofstream(HomeFile("broken.png")) << "not an image";
    struct Case
    {
        wxString path;
        const char* warning;
    };
    const Case cases[] = {
        {"", "Invalid image filename or file does not exist"},
        {wxString::FromUTF8(HomeFile("missing.png")), "Invalid image filename or file does not exist"},
        {wxString::FromUTF8(TestHome()), "Invalid image filename or file does not exist"},
        {wxString::FromUTF8(HomeFile("broken.png")), "Could not load image file"},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        EXPECT_FALSE(frame->LoadImageFile(c.path)) << c.path;
        EXPECT_TRUE(log.Contains(c.warning)) << c.path;
        EXPECT_FALSE(frame->GetActivePanel().engine.IsValid());
    }
}

TEST(MainWindowImport, CancellingColourIdentificationKeepsTheSession)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    const wxString title = frame->GetTitle();
    cv::Mat image(12, 16, CV_8UC3, cv::Scalar(10, 200, 30));
    image.rowRange(6, 12).setTo(cv::Scalar(200, 40, 40));
    // WEBP in capitals is still read, through OpenCV.
    const std::string path = HomeFile("two.WEBP");
    ASSERT_TRUE(cv::imwrite(path, image, {cv::IMWRITE_WEBP_QUALITY, 101}));

    // Cancel is pressed as soon as the dialog runs its modal loop.
    int dialogs = 0;
    wxTimer cancel;
    cancel.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows)
        {
            auto* dialog = dynamic_cast<IdentifyColourDialog*>(window);
            if (dialog && dialog->IsModal())
            {
                ++dialogs;
                EXPECT_EQ(dialog->GetTitle(), "Colour Identification");
                wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
                click.SetEventObject(dialog->FindWindow(wxID_CANCEL));
                dialog->FindWindow(wxID_CANCEL)->GetEventHandler()->ProcessEvent(click);
            }
        }
    });
    cancel.Start(100);
    LogCapture log;
    EXPECT_TRUE(frame->LoadImageFile(wxString::FromUTF8(path)));
    cancel.Stop();
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(log.Contains("Cancelled by user"));
    EXPECT_FALSE(frame->GetActivePanel().engine.IsValid());
    EXPECT_EQ(frame->GetTitle(), title);
}

TEST(MainWindowImport, PanelAndProjectNames)
{
    std::vector<Panel> panels(2);
    panels[0].name = "New Image1";
    panels[1].name = "New Image3";
    EXPECT_EQ(MainFrame::MakeUniquePanelName("New Image", {}), "New Image1");
    EXPECT_EQ(MainFrame::MakeUniquePanelName("New Image", panels), "New Image2");
    EXPECT_EQ(MainFrame::MakeUniquePanelName("new image", panels), "new image1");

    long first = 0;
    long second = 0;
    ASSERT_TRUE(MainFrame::MakeDefaultProjectName().AfterFirst('t').ToLong(&first));
    ASSERT_TRUE(MainFrame::MakeDefaultProjectName().AfterFirst('t').ToLong(&second));
    EXPECT_EQ(second, first + 1);
}
