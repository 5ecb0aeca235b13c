#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include "AppEvents.h"
#include "ClassMasks.h"
#include "ClipboardUtils.h"
#include "GuiTestSupport.h"
#include "LegendModel.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "OpenCv2WxUtils.h"
#include "Serializers/voProjectLoader.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/Panels.h"
#include "support/PeakMemory.h"
#include "support/WindowTestSupport.h"

// The tests of one run share one program, and the shut-down test of MainWindowTest.cpp ends it:
// this file sorts before that one.

namespace
{
std::string Png(int cols, int rows)
{
    cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(30, 180, 220));
    image.rowRange(rows / 2, rows).setTo(cv::Scalar(200, 40, 40));
    std::vector<unsigned char> bytes;
    cv::imencode(".png", image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

std::string Webp(int cols, int rows)
{
    cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(10, 200, 30));
    std::vector<unsigned char> bytes;
    cv::imencode(".webp", image, bytes, {cv::IMWRITE_WEBP_QUALITY, 101});
    return std::string(bytes.begin(), bytes.end());
}

// A PNG of one pixel whose header declares 100 000 x 100 000 pixels.
std::string HugePng()
{
    std::string png = Png(1, 1);
    auto put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    put(16, 100000);
    put(20, 100000);
    return png;
}

// A PNG file of that size in the test's home; its path. (Files that are imported enter the
// recent-image list, which the shut-down test reads: these are only dropped and refused.)
wxString PngFile(const std::string& name, int cols, int rows)
{
    const wxString path = HomeFile(name);
    const std::string bytes = Png(cols, rows);
    wxFile(path, wxFile::write).Write(bytes.data(), bytes.size());
    return path;
}

// Whether a colour-identification dialog is open.
bool ColourDialogOpen()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<IdentifyColourDialog*>(window) && window->IsShown())
            return true;
    return false;
}

// Ends the modal dialogs that are open: the program's own with EndModal, the toolkit's GTK
// message boxes and file choosers with a Cancel response.
void CloseModalDialogs()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(window);
            dialog && dialog->IsModal() && !GTK_IS_DIALOG(dialog->GetHandle()))
            dialog->EndModal(wxID_CANCEL);
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next)
        if (GTK_IS_DIALOG(node->data) && gtk_widget_get_visible(GTK_WIDGET(node->data)))
            gtk_dialog_response(GTK_DIALOG(node->data), GTK_RESPONSE_CANCEL);
    g_list_free(windows);
}

class MainWindowDrops : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartProgram());
        frame = ProgramFrame();
        ASSERT_TRUE(frame);
        ASSERT_TRUE(server.IsRunning());
        statusText = frame->GetStatusBar()->GetStatusText(0);
        frame->answerMessage = [this](const wxString& message, long) {
            questions.push_back(message);
            return answer;
        };
        frame->downloadLimits.lowSpeedSeconds = 1;
        frame->downloadLimits.maxBytes = 200000;
        frame->downloadLimits.totalSeconds = 3;
        accept = std::make_unique<ColourDialogAccepter>();
    }

    void TearDown() override
    {
        accept.reset();
        if (!frame)
            return;
        WaitUntil([&] { return !frame->IsDownloading() && !frame->HasPendingDownload(); }, 10000);
        frame->answerMessage = nullptr;
        frame->answerMenu = nullptr;
        frame->answerFilePrompt = nullptr;
        frame->answerMaskSettings = nullptr;
        frame->downloadLimits = Platform::WebDownload::Limits();
        frame->SetModified(false);
        frame->ClearSession();
        // Later tests find the window as it started.
        frame->GetStatusBar()->SetStatusText(statusText, 0);
    }

    void Drop(const wxString& text)
    {
        wxCommandEvent event(EVT_URL_DROPPED);
        event.SetString(text);
        frame->GetEventHandler()->ProcessEvent(event);
    }

    void DropFile(const wxString& path)
    {
        wxCommandEvent event(EVT_IMAGE_FILE_DROPPED);
        event.SetString(path);
        frame->GetEventHandler()->ProcessEvent(event);
    }

    bool Settled(int milliseconds = 15000)
    {
        return WaitUntil([&] { return !frame->IsDownloading() && !frame->HasPendingDownload(); }, milliseconds) &&
               (PumpEvents(400), true);
    }

    MainFrame* frame = nullptr;
    LoopbackHttpServer server;
    std::unique_ptr<ColourDialogAccepter> accept;
    std::vector<wxString> questions;
    int answer = wxNO;
    wxString statusText;
};
}  // namespace

// A dropped web address is fetched within its limits; what is not a picture, or too big, or
// never comes, leaves the session as it was and says why.
TEST_F(MainWindowDrops, DroppedWebAddressesBecomePanelsOrSayWhyNot)
{
    LoopbackHttpServer::Reply stalled = LoopbackHttpServer::Content("image/png", Png(40, 30));
    stalled.stallAfter = 20;
    LoopbackHttpServer::Reply unauthorised;
    unauthorised.status = 401;
    server.Serve("/core.png", LoopbackHttpServer::Content("image/png", Png(40, 30)));
    server.Serve("/photo", LoopbackHttpServer::Content("IMAGE/WEBP", Webp(20, 10)));
    server.Serve("/photo2.webp", LoopbackHttpServer::Content("image/webp; q=1", Webp(12, 8)));
    server.Serve("/dir/", LoopbackHttpServer::Content("image/png", Png(16, 16)));
    server.Serve("/huge.png", LoopbackHttpServer::Content("image/png", HugePng()));
    server.Serve("/page.html", LoopbackHttpServer::Content("text/html", "<html>not a picture</html>"));
    server.Serve("/secret.png", unauthorised);
    server.Serve("/big.png", LoopbackHttpServer::Content("image/png", std::string(300000, 'x')));
    server.Serve("/slow.png", stalled);
    LoopbackHttpServer::Reply drip = LoopbackHttpServer::Content("image/png", Png(40, 30));
    drip.dripBytesPerSecond = 2;
    server.Serve("/drip.png", drip);
    struct Case
    {
        const char* path;
        const char* panel;  // the panel's name, or null for none
        wxSize size;
        const char* record;
    };
    const Case cases[] = {
        {"/core.png", "core", {40, 30}, "Received"},
        {"/photo", "photo", {20, 10}, "Received"},
        {"/photo2.webp", "photo2", {12, 8}, "Received"},
        {"/dir/", "New Image1", {16, 16}, "Received"},
        {"/huge.png", nullptr, {}, "Could not load the image downloaded from "},
        {"/page.html", nullptr, {}, "does not contain a known image format: type is text/html"},
        {"/missing.png", nullptr, {}, "Request to access resource failed"},
        {"/secret.png", nullptr, {}, "Access to resource is unauthorised"},
        {"/big.png", nullptr, {}, "Request to access resource failed"},
        {"/slow.png", nullptr, {}, "Request to access resource failed"},
        // Faster than the low-speed limit, so only the time limit ends it.
        {"/drip.png", nullptr, {}, "Request to access resource failed: the server did not send it in time"},
    };
    for (const Case& c : cases)
    {
        frame->SetModified(false);
        frame->ClearSession();
        LogCapture log;
        Drop(wxString::FromUTF8(server.Url(c.path)));
        ASSERT_TRUE(Settled()) << c.path;
        EXPECT_TRUE(log.Contains(c.record)) << c.path;
        if (c.panel)
        {
            ASSERT_EQ(frame->GetPanels().size(), 1u) << c.path;
            EXPECT_EQ(frame->GetActivePanel().name, c.panel) << c.path;
            EXPECT_EQ(frame->GetActivePanel().engine.image.cols, c.size.x) << c.path;
            EXPECT_EQ(frame->GetActivePanel().engine.image.rows, c.size.y) << c.path;
        }
        else
            EXPECT_TRUE(frame->GetPanels().empty()) << c.path;
    }
}

// Text that is no web address starts no request; a file address takes the file road; a second
// drop waits for the first; edits made while a download runs are asked about again.
TEST_F(MainWindowDrops, OnlyWebAddressesAreFetchedOneAtATime)
{
    for (const char* text : {"hello", "file:///etc/passwd", "ftp://127.0.0.1/x.png", "dict://127.0.0.1/"})
    {
        LogCapture log;
        Drop(text);
        EXPECT_FALSE(frame->IsDownloading()) << text;
        PumpEvents(100);
        EXPECT_TRUE(frame->GetPanels().empty()) << text;
    }
    {
        // A malformed web address in a modified session: refused before the question, since
        // nothing would be fetched, and nothing is requested.
        frame->SetModified(true);
        questions.clear();
        const auto requests = server.Requests().size();
        LogCapture log;
        Drop(wxString::FromUTF8("http://user:pa#ss@127.0.0.1:" + std::to_string(server.Port()) + "/core.png"));
        EXPECT_TRUE(log.Contains("is malformed: it cannot be downloaded"));
        EXPECT_TRUE(questions.empty());
        EXPECT_FALSE(frame->IsDownloading());
        PumpEvents(200);
        EXPECT_EQ(server.Requests().size(), requests);
        frame->SetModified(false);
    }

    LoopbackHttpServer::Reply stalled = LoopbackHttpServer::Content("image/png", Png(40, 30));
    stalled.stallAfter = 20;
    server.Serve("/slow.png", stalled);
    frame->downloadLimits.lowSpeedSeconds = 3;
    const auto before = server.Requests().size();
    Drop(wxString::FromUTF8(server.Url("/slow.png")));
    ASSERT_TRUE(frame->IsDownloading());
    // The first request has reached the server before the second drop's are counted.
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() > before; }, 5000));
    {
        // In a modified session: refused before the question, and nothing is requested.
        frame->SetModified(true);
        questions.clear();
        const auto requests = server.Requests().size();
        LogCapture log;
        Drop(wxString::FromUTF8(server.Url("/core.png")));
        EXPECT_TRUE(log.Contains("Please wait for the active resource request to be completed"));
        EXPECT_TRUE(questions.empty());
        EXPECT_EQ(server.Requests().size(), requests);
        frame->SetModified(false);
    }
    Settled();

    // An import, then an edit while the next picture comes: the completion asks before it goes on.
    server.Serve("/core.png", LoopbackHttpServer::Content("image/png", Png(40, 30)));
    Drop(wxString::FromUTF8(server.Url("/core.png")));
    ASSERT_TRUE(Settled());
    ASSERT_EQ(frame->GetPanels().size(), 1u);
    LoopbackHttpServer::Reply late = LoopbackHttpServer::Content("image/png", Png(24, 24));
    server.Serve("/late.png", late);
    questions.clear();
    answer = wxNO;  // the question at drop time: go on without saving
    frame->downloadLimits.lowSpeedSeconds = 20;
    Drop(wxString::FromUTF8(server.Url("/late.png")));
    ASSERT_EQ(questions.size(), 1u);
    auto* legend = FindFirstWindow<wxDataViewCtrl>(frame);
    auto* model = dynamic_cast<LegendModel*>(legend->GetModel());
    model->ChangeValue(wxVariant(false), model->GetItem(0), LegendColumn::State);
    answer = wxCANCEL;
    ASSERT_TRUE(Settled());
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(frame->GetActivePanel().engine.image.cols, 40);  // the edited session stays
}

// One question at a time: a drop that comes while a question, an import or any modal dialog is
// open is refused, with no second question and no request; a download that completes meanwhile
// waits until every modal dialog is closed, then opens its colour identification.
TEST_F(MainWindowDrops, DropsWaitForNoOneAndDownloadsWaitForEveryDialog)
{
    const wxString file = PngFile("dropped.png", 14, 6);
    server.Serve("/core.png", LoopbackHttpServer::Content("image/png", Png(40, 30)));
    server.Serve("/other.png", LoopbackHttpServer::Content("image/png", Png(20, 20)));
    const wxString address = wxString::FromUTF8(server.Url("/core.png"));
    const auto requested = [&](const std::string& path) {
        const std::vector<std::string> requests = server.Requests();
        return std::count(requests.begin(), requests.end(), path);
    };

    // A second drop, of a file or an address, while the first drop's question is open.
    for (const bool secondIsAddress : {false, true})
    {
        SCOPED_TRACE(secondIsAddress ? "address" : "file");
        frame->SetModified(true);
        questions.clear();
        LogCapture log;
        frame->answerMessage = [&](const wxString& message, long) {
            questions.push_back(message);
            if (questions.size() == 1)
                secondIsAddress ? Drop(wxString::FromUTF8(server.Url("/other.png"))) : DropFile(file);
            return wxNO;
        };
        Drop(address);
        ASSERT_TRUE(Settled());
        EXPECT_EQ(questions.size(), 1u);
        EXPECT_TRUE(log.Contains("Please close the open dialog first"));
        EXPECT_EQ(requested("/other.png"), 0);
        ASSERT_EQ(frame->GetPanels().size(), 1u);
        EXPECT_EQ(frame->GetActivePanel().name, "core");
    }
    frame->answerMessage = [this](const wxString& message, long) {
        questions.push_back(message);
        return answer;
    };

    // An address dropped while an import is open, in a modified session.
    {
        frame->SetModified(true);
        questions.clear();
        const auto requests = server.Requests().size();
        bool refused = false;
        accept = std::make_unique<ColourDialogAccepter>([&] {
            LogCapture log;  // the open dialog keeps the records in its own pane
            Drop(address);
            refused = log.Contains("Please finish the import that is open first");
        });
        wxImage picture(14, 6);
        picture.SetRGB(wxRect(0, 0, 14, 6), 20, 160, 90);
        ASSERT_TRUE(frame->AddPanelFromImage(picture, "imported.png"));
        EXPECT_TRUE(refused);
        EXPECT_TRUE(questions.empty());
        EXPECT_EQ(server.Requests().size(), requests);
        EXPECT_FALSE(frame->IsDownloading());
        EXPECT_EQ(frame->GetActivePanel().name, "imported");
        accept = std::make_unique<ColourDialogAccepter>();
    }

    // Drops the address and shows a modal dialog until the download has completed and waits for
    // it (or, should it not wait, until 5 s have passed and its colour identification is over),
    // then closes it. Whether the download waited with no colour identification opened.
    const auto waitsForTheDialog = [&](const std::function<void()>& show, const std::function<void()>& meanwhile) {
        const int accepted = accept->Accepted();
        Drop(address);
        EXPECT_TRUE(frame->IsDownloading());
        bool waited = false;
        wxTimer watch;
        const wxLongLong end = wxGetLocalTimeMillis() + 5000;
        watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (frame->HasPendingDownload() && !frame->IsDownloading())
            {
                waited = !ColourDialogOpen() && accept->Accepted() == accepted;
                meanwhile();
            }
            else if (wxGetLocalTimeMillis() < end || ColourDialogOpen())
                return;
            watch.Stop();
            CloseModalDialogs();
        });
        watch.Start(50);
        show();
        return waited;
    };

    // A download that completes while a modal dialog of any kind is open; a drop meanwhile.
    struct Kind
    {
        const char* name;
        std::function<void()> show;
    };
    const Kind kinds[] = {
        {"dialog", [&] { wxDialog(frame, wxID_ANY, "Modal").ShowModal(); }},
        {"message box", [&] { wxMessageDialog(frame, "Modal", "Modal", wxYES_NO).ShowModal(); }},
        {"file dialog", [&] { wxFileDialog(frame, "Modal", HomeFile("")).ShowModal(); }},
    };
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        frame->SetModified(false);
        frame->ClearSession();
        questions.clear();
        LogCapture log;
        const int accepted = accept->Accepted();
        bool refused = false;
        EXPECT_TRUE(waitsForTheDialog(kind.show, [&] {
            DropFile(file);
            refused = log.Contains("Please close the open dialog first") && questions.empty();
        }));
        EXPECT_TRUE(refused);
        ASSERT_TRUE(Settled());
        EXPECT_EQ(accept->Accepted(), accepted + 1);
        ASSERT_EQ(frame->GetPanels().size(), 1u);
        EXPECT_EQ(frame->GetActivePanel().name, "core");
    }

    // A download that waited for a dialog that closed just before the optional analyses began:
    // their progress dialog lets timers through, and the download waits on until they end.
    {
        frame->SetModified(false);
        frame->ClearSession();
        Corvane engine;
        cv::Mat picture(300, 400, CV_8UC4, kRed);
        for (int y = 0; y < picture.rows; ++y)
            picture.row(y).setTo(y % 7 < 3 ? kGreen : (y % 5 < 2 ? kBlue : kRed));
        engine.SetImage(picture, 1.0, 1.0);
        engine.classes = MakeClasses({{true, "#FF0000", "Sand", true}, {true, "#00FF00", "Shale", true},
                                      {true, "#0000FF", "Silt", true}});
        ASSERT_TRUE(engine.Analyse(false));
        const int accepted = accept->Accepted();
        ASSERT_TRUE(waitsForTheDialog([&] { wxDialog(frame, wxID_ANY, "Modal").ShowModal(); }, [] {}));
        EXPECT_TRUE(frame->DoOptionalAnalysis(engine, false));
        EXPECT_EQ(accept->Accepted(), accepted);
        EXPECT_TRUE(frame->GetPanels().empty());
        ASSERT_TRUE(Settled());
        EXPECT_EQ(accept->Accepted(), accepted + 1);
        EXPECT_EQ(frame->GetActivePanel().name, "core");
    }
}

// A download shows in the status line what has come, of how much when the server says it, with a
// Cancel at the line's end; the Cancel button and Escape (real clicks and keys) stop the transfer
// at once, say so, and leave the session as it was: its panel, its unsaved edit, its title.
TEST_F(MainWindowDrops, ADownloadShowsItsProgressAndCancelStopsIt)
{
    server.Serve("/core.png", LoopbackHttpServer::Content("image/png", Png(40, 30)));
    Drop(wxString::FromUTF8(server.Url("/core.png")));
    ASSERT_TRUE(Settled());
    ASSERT_EQ(frame->GetPanels().size(), 1u);
    frame->SetModified(true);
    const wxString title = frame->GetTitle();

    // 150 000 bytes at 30 000 a second: five seconds on their way.
    LoopbackHttpServer::Reply sized = LoopbackHttpServer::Content("image/png", std::string(150000, 'x'));
    sized.dripBytesPerSecond = 30000;
    server.Serve("/sized.png", sized);
    LoopbackHttpServer::Reply unsized = sized;
    unsized.chunkSize = 30000;
    server.Serve("/unsized.png", unsized);
    frame->downloadLimits.totalSeconds = 30;
    frame->downloadLimits.lowSpeedSeconds = 20;

    wxStatusBar* bar = frame->GetStatusBar();
    auto* cancel = dynamic_cast<wxButton*>(wxWindow::FindWindowByName("download_cancel", bar));
    ASSERT_TRUE(cancel);
    EXPECT_FALSE(cancel->IsShown());
    frame->Raise();
    PumpEvents(200);
    wxUIActionSimulator sim;
    struct Case
    {
        const char* path;
        bool byEscape;
        const char* counted;  // what the status line says of the count once a second has come
    };
    const Case cases[] = {
        {"/sized.png", false, "of 150.0 KB ("},
        {"/unsized.png", true, " received."},
        {"/sized.png", true, "of 150.0 KB ("},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + (c.byEscape ? " by Escape" : " by Cancel"));
        questions.clear();
        answer = wxNO;  // the question at the drop: go on without saving
        Drop(wxString::FromUTF8(server.Url(c.path)));
        ASSERT_TRUE(frame->IsDownloading());
        EXPECT_EQ(questions.size(), 1u);
        ASSERT_TRUE(WaitUntil(
            [&] { return bar->GetStatusText(0).Contains(c.counted) && !bar->GetStatusText(0).Contains(": 0 bytes"); },
            5000))
            << bar->GetStatusText(0);
        const wxString status = bar->GetStatusText(0);
        EXPECT_TRUE(status.StartsWith("Downloading http://127.0.0.1:")) << status;
        EXPECT_TRUE(status.Contains(c.path)) << status;
        EXPECT_TRUE(status.Contains("Esc or Cancel stops it")) << status;
        // The count moves on.
        EXPECT_TRUE(WaitUntil([&] { return bar->GetStatusText(0) != status; }, 3000));
        ASSERT_TRUE(cancel->IsShown());
        wxRect field;
        ASSERT_TRUE(bar->GetFieldRect(0, field));
        EXPECT_TRUE(field.Contains(cancel->GetRect())) << "the Cancel lies in the text's field";
        // Its label has room on both sides within its frame.
        EXPECT_GE(cancel->GetSize().x, cancel->GetTextExtent(cancel->GetLabel()).x + cancel->FromDIP(12))
            << "the label touches the button's frame";
        EXPECT_EQ(server.OpenConnections(), 1);

        LogCapture log;
        const auto pressed = std::chrono::steady_clock::now();
        if (c.byEscape)
        {
            FindFirstWindow<MainImagePanel>(frame)->SetFocus();
            PumpEvents(100);
            sim.Char(WXK_ESCAPE);
        }
        else
        {
            sim.MouseMove(cancel->GetScreenRect().GetPosition() + cancel->GetSize() / 2);
            PumpEvents(100);
            sim.MouseClick();
        }
        ASSERT_TRUE(WaitUntil([&] { return !frame->IsDownloading(); }, 3000));
        const auto ended = std::chrono::steady_clock::now() - pressed;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended).count(), 1000);
        // The server sees the connection closed: the transfer stopped, not only its notices.
        EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }, 1000));
        PumpEvents(300);
        EXPECT_TRUE(log.Contains("was cancelled"));
        EXPECT_EQ(bar->GetStatusText(0), "Download cancelled");
        EXPECT_FALSE(cancel->IsShown());
        EXPECT_FALSE(frame->HasPendingDownload());
        ASSERT_EQ(frame->GetPanels().size(), 1u);
        EXPECT_EQ(frame->GetActivePanel().name, "core");
        EXPECT_EQ(frame->GetActivePanel().engine.image.cols, 40);
        EXPECT_TRUE(frame->IsModified());
        EXPECT_EQ(frame->GetTitle(), title);
    }

    // Escape with no download running is the key it was (no shortcut of the window).
    LogCapture log;
    sim.Char(WXK_ESCAPE);
    PumpEvents(200);
    EXPECT_FALSE(log.Contains("cancel"));

    // A download that is not cancelled ends with what it received in the status line.
    server.Serve("/core2.png", LoopbackHttpServer::Content("image/png", Png(24, 24)));
    answer = wxNO;
    Drop(wxString::FromUTF8(server.Url("/core2.png")));
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(cancel->IsShown());
    EXPECT_EQ(frame->GetActivePanel().engine.image.cols, 24);
}

// A download that completes while the user replaces the session (here a pasted picture whose
// colour identification is open) is given up, with a record, instead of replacing the new session.
TEST_F(MainWindowDrops, ACompletedDownloadIsDroppedWhenTheSessionIsReplaced)
{
    // About two seconds on its way: the paste below opens its colour identification meanwhile.
    LoopbackHttpServer::Reply slow = LoopbackHttpServer::Content("image/png", Png(40, 30));
    slow.dripBytesPerSecond = slow.body.size() / 2 + 1;
    server.Serve("/slow.png", slow);
    frame->downloadLimits.totalSeconds = 30;
    wxImage picture(12, 9);
    picture.SetRGB(wxRect(0, 0, 12, 9), 200, 30, 30);
    ASSERT_TRUE(ClipboardUtils::CopyDataToClipboard(new wxImageDataObject(picture)));
    Drop(wxString::FromUTF8(server.Url("/slow.png")));
    ASSERT_TRUE(frame->IsDownloading());
    LogCapture log;
    accept = std::make_unique<ColourDialogAccepter>(
        [&] { WaitUntil([&] { return frame->HasPendingDownload() && !frame->IsDownloading(); }, 10000); });
    frame->OnImagePanelPaste();
    EXPECT_FALSE(frame->HasPendingDownload());
    EXPECT_TRUE(log.Contains("is not opened: the session was replaced"));
    PumpEvents(500);
    EXPECT_EQ(accept->Accepted(), 1);
    ASSERT_EQ(frame->GetPanels().size(), 1u);
    EXPECT_EQ(frame->GetActivePanel().name, "New Image1");
    EXPECT_EQ(frame->GetActivePanel().engine.image.cols, 12);
}

// A user name and password in a dropped address are sent, but neither kept with the panel (nor
// so in its project file) nor logged, verbose records included.
TEST_F(MainWindowDrops, CredentialsAreNeitherStoredNorLogged)
{
    server.Serve("/core.png", LoopbackHttpServer::Content("image/png", Png(40, 30)));
    const std::string port = std::to_string(server.Port());
    LogCapture log;
    Drop(wxString::FromUTF8("http://user:secret@127.0.0.1:" + port + "/core.png"));
    ASSERT_TRUE(Settled());
    ASSERT_EQ(frame->GetPanels().size(), 1u);
    EXPECT_EQ(frame->GetActivePanel().metadata.SourceLink, wxString::FromUTF8(server.Url("/core.png")));
    EXPECT_NE(server.RequestHeads().back().find("Authorization: Basic"), std::string::npos);
    Drop(wxString::FromUTF8("gopher://user:secret@127.0.0.1:" + port + "/core.png"));
    ASSERT_TRUE(frame->SaveProject(HomeFile("credentials.vorn")));
    Project saved;
    ASSERT_TRUE(voProjectLoader::LoadProject(HomeFile("credentials.vorn"), saved));
    ASSERT_EQ(saved.Panels.size(), 1u);
    EXPECT_EQ(saved.Panels[0].metadata.SourceLink.Find("secret"), wxNOT_FOUND);
    EXPECT_TRUE(log.Contains("Dropped http://127.0.0.1:"));
    for (const std::string& message : log.messages)
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    wxRemoveFile(HomeFile("credentials.vorn"));
}

// An unsized body of 1 GiB (the largest accepted) is held once from its receipt to its decoding:
// the process's peak grows by little more than the body.
TEST_F(MainWindowDrops, AnUnsizedGigabyteIsHeldOnce)
{
    constexpr std::uint64_t kBody = std::uint64_t(1) << 30;
    LoopbackHttpServer::Reply large = LoopbackHttpServer::Content("application/octet-stream", std::string(1 << 20, 'x'));
    large.repeats = kBody / large.body.size();
    large.chunkSize = 1 << 16;
    server.Serve("/large", large);
    frame->downloadLimits = Platform::WebDownload::Limits();
    ASSERT_TRUE(PeakMemory::Reset());
    const std::uint64_t before = PeakMemory::Resident();
    LogCapture log;
    Drop(wxString::FromUTF8(server.Url("/large")));
    ASSERT_TRUE(Settled(120000));
    const std::uint64_t peak = PeakMemory::Peak() - before;
    // Received whole (it is no picture), so the peak measured what it should; the program may give
    // back a few megabytes that it held before meanwhile, so the lower bound has some room.
    EXPECT_TRUE(log.Contains("does not contain a known image format"));
    EXPECT_GT(peak, kBody - kBody / 20);
    EXPECT_LT(peak, kBody + kBody / 10) << peak / (1 << 20) << " MiB";
}

// A project dropped with its extension in capitals opens as a project; a pasted picture goes to
// the colour identification.
TEST_F(MainWindowDrops, DroppedProjectsAndPastedImages)
{
    Project project;
    project.Version = "0.6";
    Panel panel;
    panel.name = "cored";
    panel.filename = "images/cored.png";
    cv::Mat image(6, 8, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    panel.engine.SetImage(image, 1.0, 1.0);
    panel.engine.classes.push_back(std::make_shared<Class>(true, "#FF0000", "Red", true));
    project.Panels = {panel};
    project.Active = "cored";
    ASSERT_TRUE(voProjectLoader::SaveProject(HomeFile("core.VORN"), project));
    DropFile(HomeFile("core.VORN"));
    ASSERT_EQ(frame->GetPanels().size(), 1u);
    EXPECT_EQ(frame->GetActivePanel().name, "cored");
    EXPECT_EQ(frame->GetProjectPath(), HomeFile("core.VORN"));
    // Its entry in the recent projects goes when later tests find its file gone.
    wxRemoveFile(HomeFile("core.VORN"));

    frame->SetModified(false);
    wxImage picture(10, 7);
    picture.SetRGB(wxRect(0, 0, 10, 7), 200, 30, 30);
    ASSERT_TRUE(ClipboardUtils::CopyDataToClipboard(new wxImageDataObject(picture)));
    const int before = accept->Accepted();
    frame->OnImagePanelPaste();
    EXPECT_EQ(accept->Accepted(), before + 1);
    EXPECT_EQ(frame->GetActivePanel().name, "New Image1");
    EXPECT_EQ(frame->GetActivePanel().engine.image.cols, 10);
}

// Masks of one class and of all classes, written where the user chose and nowhere else.
TEST_F(MainWindowDrops, ClassMasksOneByOneAndAllAtOnce)
{
    wxImage picture(12, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x)
            picture.SetRGB(x, y, x < 6 ? 220 : 20, 40, x < 6 ? 40 : 200);
    ASSERT_TRUE(frame->AddPanelFromImage(picture, "twin.png"));
    Corvane& engine = frame->GetActivePanel().engine;
    ASSERT_EQ(engine.classes.size(), 2u);
    engine.classes[1]->Name = "a/b";

    // A right click on row 1 while row 0 is selected exports row 1.
    auto* legend = FindFirstWindow<wxDataViewCtrl>(frame);
    auto* model = dynamic_cast<LegendModel*>(legend->GetModel());
    legend->Select(model->GetItem(0));
    const wxString single = HomeFile("single mask.png");
    frame->answerFilePrompt = [&](const wxString&, long) { return single; };
    frame->answerMaskSettings = [](const ExportClassesSettings& settings, int) { return settings; };
    frame->ExportClassMask(1);
    const cv::Mat mask = cv::imread(single.utf8_string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(mask.type(), CV_8UC4);
    ASSERT_EQ(mask.size(), engine.image.size());
    // Painted exactly where the panel has the colour of the class in row 1.
    const cv::Vec4b rowColour = OpenCv2WxUtils::ColourToVec4b(wxColour(model->classes[1]->Colour));
    int painted = 0;
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
        {
            const bool ofClass = engine.image.at<cv::Vec4b>(y, x) == rowColour;
            EXPECT_EQ(mask.at<cv::Vec4b>(y, x)[3], ofClass ? 255 : 0) << x << "," << y;
            painted += ofClass;
        }
    EXPECT_EQ(painted, 36);

    const wxString folder = HomeFile("masks");
    ASSERT_TRUE(wxFileName::Mkdir(folder));
    const ExportClassesSettings all = AllMasksInto(folder, "Twin_");
    frame->answerMaskSettings = [&](const ExportClassesSettings&, int mode) {
        EXPECT_EQ(mode, 1);
        return std::optional<ExportClassesSettings>(all);
    };
    wxCommandEvent command;
    frame->OnExportClassAsImages(command);
    wxArrayString files;
    wxDir::GetAllFiles(folder, &files);
    EXPECT_EQ(files.size(), 2u);  // "a/b" stays inside the folder
    for (const wxString& file : files)
        EXPECT_TRUE(ClassMasks::LiesInsideDirectory(file, folder)) << file;

    // Existing files: one question, and a No writes nothing.
    questions.clear();
    answer = wxNO;
    const wxDateTime written = wxFileName(files[0]).GetModificationTime();
    wxMilliSleep(1100);
    frame->OnExportClassAsImages(command);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(wxFileName(files[0]).GetModificationTime(), written);
}
