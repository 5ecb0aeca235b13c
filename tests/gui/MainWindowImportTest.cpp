#include <gtest/gtest.h>

#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <wx/app.h>
#include <wx/progdlg.h>
#include <wx/timer.h>

#include "FileDialogFilters.h"
#include "FileTypeList.h"
#include "GuiTestSupport.h"
#include "IdentifyColourDialog.h"
#include "MainFrame.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "Platform/PageWebView.h"
#include "support/HostileImages.h"
#include "support/LogCapture.h"
#include "support/WindowTestSupport.h"

namespace
{
std::string HomeFile(const char* name)
{
    return TestHome() + "/" + name;
}

bool ColourDialogOpen()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<IdentifyColourDialog*>(window))
            return true;
    return false;
}

wxGenericProgressDialog* OpenProgressDialog()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxGenericProgressDialog*>(window); dialog && dialog->IsShown())
            return dialog;
    return nullptr;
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

// Import Image takes every format the reader reads, GIF among them, as a drop does: the file
// chosen reaches the colour identification.
TEST(MainWindowImport, ImportImageTakesAGif)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    const std::string bytes = hostile::Gif(4, 2, {1, 0, 2, 1, 1, 0, 2, 1}, {0xFF0000, 0x1EC80A, 0x0000FF, 0xFFFFFF});
    for (const char* name : {"bands.gif", "bands.GIF"})
    {
        SCOPED_TRACE(name);
        const std::string path = HomeFile(name);
        std::ofstream(path, std::ios::binary) << bytes;
        int dialogs = 0;
        wxTimer cancel;
        cancel.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            for (wxWindow* window : wxTopLevelWindows)
                if (auto* dialog = dynamic_cast<IdentifyColourDialog*>(window); dialog && dialog->IsModal())
                {
                    ++dialogs;
                    dialog->EndModal(wxID_CANCEL);
                }
        });
        cancel.Start(100);
        frame->answerFilePrompt = [&](const wxString&, long) { return wxString::FromUTF8(path); };
        LogCapture log;
        wxCommandEvent command;
        frame->OnImportImage(command);
        frame->answerFilePrompt = nullptr;
        cancel.Stop();
        EXPECT_FALSE(log.Contains("is not supported"));
        EXPECT_EQ(dialogs, 1);
    }
    // The exports still offer no GIF: the program writes none.
    EXPECT_FALSE(FileTypeList::ImageTypes().IsSupported("gif"));
    EXPECT_FALSE(FileTypeList::AllImageTypes().IsSupported("gif"));
    EXPECT_NE(FileDialogFilters::MakeCaseTolerant(FileTypeList::ReadImageTypes().GetCombinedWildcard("All"))
                  .Find("*.GIF"),
              wxNOT_FOUND);
}

// After an import the status line says so, not what it said of the session before (a cancelled
// download), and the profile page's hint to pick a column goes once a column is picked, to come
// back with an empty session.
TEST(MainWindowImport, TheStatusLineAndTheProfileHintFollowTheSession)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    frame->SetStatusText("Download cancelled", 0);
    ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Imported bands.png");

    NotebookWebviewPage* columnPage = Notebook()->GetWebviewPage(1);
    ASSERT_TRUE(columnPage && columnPage->HasView());
    ASSERT_TRUE(WaitUntil([&] { return columnPage->IsPageLoaded(); }, 20000));
    const auto hintHidden = [&] {
        return Platform::RunScriptAndWait(columnPage->webView, "document.querySelector('.header').hidden")
            .value_or("?");
    };
    ASSERT_TRUE(WaitUntil([&] { return hintHidden() == "false"; }, 5000)) << hintHidden().utf8_string();
    wxCommandEvent pick(EVT_COLUMN_STATS_REQUESTED);
    pick.SetInt(3);
    frame->GetEventHandler()->ProcessEvent(pick);
    EXPECT_TRUE(WaitUntil([&] { return hintHidden() == "true"; }, 5000)) << hintHidden().utf8_string();
    DismissPopupsAndClearSession(frame);
    EXPECT_TRUE(WaitUntil([&] { return hintHidden() == "false"; }, 5000)) << hintHidden().utf8_string();
}

// An import whose class image holds colours of no class says how many pixels have them, as a
// project's panel does.
TEST(MainWindowImport, AnImportWithPixelsOfNoClassSaysHowMany)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    const wxImage bands = BandImage();
    ColourDialogAccepter accept([] {
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<IdentifyColourDialog*>(window); dialog && dialog->IsModal())
            {
                // The class list without its first class; the class image keeps that colour.
                std::vector<Class> classes = dialog->legendModel->GetClasses();
                ASSERT_GE(classes.size(), 2u);
                classes.erase(classes.begin());
                dialog->legendModel->SetClasses(classes);
            }
    });
    LogCapture log;
    EXPECT_FALSE(frame->AddPanelFromImage(bands, "bands.png"));
    EXPECT_EQ(accept.Accepted(), 1);
    const std::string total = std::to_string(bands.GetWidth() * bands.GetHeight());
    EXPECT_TRUE(log.Contains("Analysis failed: "));
    EXPECT_TRUE(log.Contains(" of the " + total + " pixels of panel bands have a colour that none of its classes has"));
    EXPECT_FALSE(frame->GetActivePanel().engine.IsValid());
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

TEST(MainWindowImport, WindowHandlesEventsWhileAPictureIsPrepared)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    // Large blocks of four colours: millions of pixels to quantise, few objects to clean. (Taken
    // as a picture, not a file: the recent images stay as the other tests leave them.)
    const wxColour colours[] = {{30, 30, 200}, {30, 200, 30}, {200, 30, 30}, {220, 220, 220}};
    wxImage picture(3000, 2000);
    for (int y = 0; y < 2000; y += 400)
        for (int x = 0; x < 3000; x += 500)
        {
            const wxColour& colour = colours[(x / 500 + y / 400) % 4];
            picture.SetRGB(wxRect(x, y, 500, 400), colour.Red(), colour.Green(), colour.Blue());
        }

    // An event queued before the import is handled while the picture is prepared, before the
    // colour-identification dialog exists.
    bool handled = false;
    bool dialogWasOpen = false;
    frame->CallAfter([&] {
        handled = true;
        dialogWasOpen = ColourDialogOpen();
    });
    bool handledBeforeDialog = false;
    wxString dialogLog;
    ColourDialogAccepter accept([&] {
        handledBeforeDialog = handled && !dialogWasOpen;
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<IdentifyColourDialog*>(window))
                dialogLog = dialog->logText->GetValue();
    });
    EXPECT_TRUE(frame->AddPanelFromImage(picture, "blocks.png"));
    EXPECT_EQ(accept.Accepted(), 1);
    EXPECT_TRUE(handledBeforeDialog);
    // What the preparation logged on its thread shows in the dialog's own log, in order.
    const int loaded = dialogLog.Find("Loaded image with 4 channels and 3000 x 2000 pixels");
    const int found = dialogLog.Find("#Colours found: 4,");
    EXPECT_NE(loaded, wxNOT_FOUND) << dialogLog.utf8_string();
    EXPECT_GT(found, loaded) << dialogLog.utf8_string();
    ASSERT_TRUE(WaitForPages(*frame));
    EXPECT_EQ(frame->GetActivePanel().name, "blocks");
    EXPECT_EQ(frame->GetActivePanel().engine.image.cols, 3000);
    EXPECT_EQ(frame->GetActivePanel().engine.image.rows, 2000);
    EXPECT_EQ(frame->GetActivePanel().engine.classes.size(), 4u);
    frame->ClearSession();
}

TEST(MainWindowImport, CancelWhileAPictureIsReadKeepsTheSession)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    wxImage small(16, 12);
    small.SetRGB(wxRect(0, 0, 16, 6), 20, 160, 90);
    small.SetRGB(wxRect(0, 6, 16, 6), 200, 40, 40);
    ASSERT_TRUE(ImportAccepted(*frame, small, "kept.png"));
    const wxString title = frame->GetTitle();

    // Noise takes long to read and quantise: the progress dialog shows and its Cancel is pressed.
    cv::Mat noise(3000, 4000, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    const std::string path = HomeFile("noise.png");
    ASSERT_TRUE(cv::imwrite(path, noise, {cv::IMWRITE_PNG_COMPRESSION, 1}));
    bool cancelled = false;
    bool colourDialog = false;
    wxTimer press;
    press.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // A colour dialog must not come; should one come, it is cancelled so that the test ends.
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<IdentifyColourDialog*>(window); dialog && dialog->IsModal())
            {
                colourDialog = true;
                wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
                click.SetEventObject(dialog->FindWindow(wxID_CANCEL));
                dialog->FindWindow(wxID_CANCEL)->GetEventHandler()->ProcessEvent(click);
                return;
            }
        wxGenericProgressDialog* progress = OpenProgressDialog();
        if (!progress || cancelled)
            return;
        EXPECT_EQ(progress->GetMessage(), "Importing noise.png...");
        wxWindow* cancel = progress->FindWindow(wxID_CANCEL);
        ASSERT_NE(cancel, nullptr);
        cancelled = true;
        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
        click.SetEventObject(cancel);
        cancel->GetEventHandler()->ProcessEvent(click);
    });
    press.Start(20);
    LogCapture log;
    EXPECT_TRUE(frame->LoadImageFile(wxString::FromUTF8(path)));
    press.Stop();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(colourDialog);
    EXPECT_TRUE(log.Contains("Cancelled by user"));
    EXPECT_EQ(OpenProgressDialog(), nullptr);
    EXPECT_EQ(frame->GetActivePanel().name, "kept");
    EXPECT_EQ(frame->GetActivePanel().engine.image.cols, 16);
    EXPECT_EQ(frame->GetTitle(), title);

    // The window goes on importing while the cancelled work ends on its own.
    ASSERT_TRUE(ImportAccepted(*frame, small, "next.png"));
    EXPECT_EQ(frame->GetActivePanel().name, "next");
    frame->ClearSession();
}
