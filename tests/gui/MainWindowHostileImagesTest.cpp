#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/filename.h>
#include <wx/statusbr.h>

#include "AppEvents.h"
#include "ClipboardUtils.h"
#include "GuiTestSupport.h"
#include "MainFrame.h"
#include "Serializers/voProjectLoader.h"
#include "support/HostileImages.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/WindowTestSupport.h"

// The tests of one run share one program, and the shut-down test of MainWindowTest.cpp ends it:
// this file sorts before that one.

namespace
{
// What the session is made of, as far as a refused picture could change it.
struct SessionState
{
    std::vector<wxString> panels;
    wxString title;
    wxString projectPath;
    bool modified = false;

    explicit SessionState(const MainFrame& frame)
        : title(frame.GetTitle()), projectPath(frame.GetProjectPath()), modified(frame.IsModified())
    {
        for (const Panel& panel : frame.GetPanels())
            panels.push_back(panel.name);
    }
    bool operator==(const SessionState& other) const
    {
        return panels == other.panels && title == other.title && projectPath == other.projectPath &&
               modified == other.modified;
    }
};

std::string Describe(const SessionState& s)
{
    std::string text = s.title.utf8_string() + " | " + s.projectPath.utf8_string() + (s.modified ? " | modified" : "");
    for (const wxString& name : s.panels)
        text += " | " + name.utf8_string();
    return text;
}
}  // namespace

// A bomb of every format the program reads, small legal JPEGs whose decoding would go over their
// pictures hundreds of times, damaged pictures of huge sizes, and two pictures of formats it does
// not read under a wrong name, taken by every road into the program: the import of a file (as the recent images
// and the command line take it), the import command, a dropped file, a dropped web address and a
// paste. Each is refused with its reason before the colour identification, without a toolkit
// assertion (which fails the test), and the session stays as it was.
TEST(MainWindowHostileImages, BombsAreRefusedOnEveryRoadAndTheSessionStays)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(frame);
    const wxString statusText = frame->GetStatusBar()->GetStatusText(0);
    LoopbackHttpServer server;
    ASSERT_TRUE(server.IsRunning());
    ColourDialogAccepter accept;
    std::vector<wxString> messages;
    frame->answerMessage = [&](const wxString& message, long) {
        messages.push_back(message);
        return wxNO;
    };
    frame->downloadLimits.maxBytes = 2'000'000;
    frame->downloadLimits.lowSpeedSeconds = 2;

    // A session of one panel from a project file.
    Project project;
    project.Version = "0.6";
    Panel panel;
    panel.name = "cored";
    panel.engine.SetImage(cv::Mat(6, 8, CV_8UC4, cv::Scalar(0, 0, 255, 255)), 1.0, 1.0);
    panel.engine.classes.push_back(std::make_shared<Class>(true, "#FF0000", "Red", true));
    project.Panels = {panel};
    project.Active = "cored";
    const wxString projectPath = wxString::FromUTF8(TestHome() + "/hostile.vorn");
    ASSERT_TRUE(voProjectLoader::SaveProject(projectPath, project));
    ASSERT_TRUE(frame->LoadProject(projectPath));
    frame->SetModified(false);
    const SessionState before(*frame);

    using namespace hostile;
    const std::string tooMany = "more than the 268435456 pixels a picture may have";
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* name;
        const char* mimeType;
        std::string reason;
        bool known = true;  // of a format the reader knows, so told in its words when downloaded
    };
    const Case cases[] = {
        {"PNG of 20000 x 20000", GreyPngBomb(20000, 20000), "bomb.jpg", "image/png",
         "it declares 20000 x 20000 pixels, " + tooMany},
        {"TIFF of 20000 x 20000", TiffBomb(20000, 20000), "bomb.png", "image/tiff",
         "it declares 20000 x 20000 pixels, " + tooMany},
        {"BMP RLE of 30000 x 30000", RleBmp(30000, 30000), "bomb.png", "image/bmp",
         "it declares 30000 x 30000 pixels, " + tooMany},
        {"GIF of 65535 x 65535", GifBomb(65535, 65535), "bomb.png", "image/gif",
         "it declares 65535 x 65535 pixels, " + tooMany},
        {"WebP of 16383 x 16383", WebpLosslessBomb(16383, 16383), "bomb.png", "image/webp",
         "at 16383 x 16383 pixels it would take 2049 MiB to decode"},
        {"Radiance HDR named .webp", HdrBomb(32767, 32767), "bomb.webp", "image/webp",
         "it is a Radiance HDR image, which the program does not read", false},
        {"PGM named .png", PgmBomb(30000, 30000), "bomb.png", "image/png",
         "it is a PNM image (PBM, PGM, PPM or PAM), which the program does not read", false},
        {"TIFF of 20000 x 20000 whose width is a LONG8 at an offset", TiffStripBomb(20000, 20000, {16}), "bomb.png",
         "image/tiff", "it declares 20000 x 20000 pixels, " + tooMany},
        {"JPEG of 2048 x 2048 in 100000 scans", ManyScanJpeg(2048, 2048, 100000), "bomb.png", "image/jpeg",
         "it has more than the 200 scans a JPEG picture may have"},
        {"JPEG of 13600 x 13600 in 200 arithmetic-coded scans", ArithmeticScanJpeg(13600, 13600, 200), "bomb.png",
         "image/jpeg", "its 200 scans would make the decoder go over the picture 200 times"},
        {"TIFF of 13600 x 13600 whose JPEG strip has 99 scans", JpegInTiff(13600, 13600, ManyScanJpeg(13600, 13600, 99)),
         "bomb.png", "image/tiff",
         "the 13600 x 13600 TIFF picture could not be decoded: its JPEG data's 99 scans would make the decoder go over "
         "the picture 99 times"},
        {"JPEG of 16384 x 16384 without data", JpegWithoutData(16384, 16384), "bomb.png", "image/jpeg",
         "the 16384 x 16384 JPEG picture could not be decoded: its data ends before its last row"},
        {"16-bit BMP of 16383 x 16383 without data", Bmp(16383, 16383, 16, 0, std::vector<std::uint32_t>(16), ""),
         "bomb.png", "image/bmp", "the 16383 x 16383 BMP picture could not be decoded: its data ends before its last row"},
        {"BMP holding a PNG", Bmp(64, 64, 0, 5, {}, ZeroPng(64, 64, 8, 2)), "bomb.png", "image/bmp",
         "its pixels are a JPEG or PNG picture inside the BMP file, which the program does not read"},
        // libtiff's own refusal names the environment variable that raises its limit.
        {"TIFF of 64 x 64 whose JPEG strip has 120 scans", JpegInTiff(64, 64, ManyScanJpeg(64, 64, 120)), "bomb.png",
         "image/tiff", "the 64 x 64 TIFF picture could not be decoded: its JPEG data has more scans than the program reads"},
    };
    // What the user reads (warnings, errors, message boxes) holds no library's own words.
    const auto toldInOwnWords = [](const LogCapture* log, const std::vector<wxString>& boxes) {
        for (std::size_t i = 0; log && i < log->messages.size(); ++i)
        {
            if (log->levels[i] > wxLOG_Warning)
                continue;
            for (const char* words : {"LIBTIFF", "libtiff", "libjpeg", "libpng"})
            {
                EXPECT_EQ(log->messages[i].find(words), std::string::npos) << log->messages[i];
            }
        }
        for (const wxString& box : boxes)
            EXPECT_EQ(box.Lower().Find("libtiff"), wxNOT_FOUND) << box.utf8_string();
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const wxString path = wxString::FromUTF8(TestHome() + "/" + c.name);
        {
            wxFile file(path, wxFile::write);
            ASSERT_TRUE(file.Write(c.bytes.data(), c.bytes.size()));
        }
        {
            LogCapture log;
            EXPECT_FALSE(frame->LoadImageFile(path));
            EXPECT_TRUE(log.Contains("Could not load image file " + path.utf8_string() + ": " + c.reason));
            toldInOwnWords(&log, {});
            EXPECT_EQ(SessionState(*frame), before) << Describe(SessionState(*frame));
        }
        {
            // The import command's box says why.
            frame->answerFilePrompt = [&](const wxString&, long) { return path; };
            messages.clear();
            wxCommandEvent command;
            frame->OnImportImage(command);
            frame->answerFilePrompt = nullptr;
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].Find(wxString::FromUTF8(c.reason)), wxNOT_FOUND) << messages[0].utf8_string();
            toldInOwnWords(nullptr, messages);
            EXPECT_EQ(SessionState(*frame), before) << Describe(SessionState(*frame));
        }
        {
            LogCapture log;
            wxCommandEvent drop(EVT_IMAGE_FILE_DROPPED);
            drop.SetString(path);
            frame->GetEventHandler()->ProcessEvent(drop);
            EXPECT_TRUE(log.Contains("Could not load image file " + path.utf8_string() + ": " + c.reason));
            toldInOwnWords(&log, {});
            EXPECT_EQ(SessionState(*frame), before) << Describe(SessionState(*frame));
        }
        {
            server.Serve("/bomb", LoopbackHttpServer::Content(c.mimeType, c.bytes));
            LogCapture log;
            wxCommandEvent drop(EVT_URL_DROPPED);
            drop.SetString(wxString::FromUTF8(server.Url("/bomb")));
            frame->GetEventHandler()->ProcessEvent(drop);
            ASSERT_TRUE(WaitUntil([&] { return !frame->IsDownloading(); }, 15000));
            PumpEvents(300);
            if (c.known)
                EXPECT_TRUE(log.Contains("Could not load the image downloaded from " + server.Url("/bomb") + ": " + c.reason));
            else
                EXPECT_TRUE(log.Contains(std::string("The requested resource does not contain a known image format: type is ") +
                                         c.mimeType + " (" + c.reason));
            toldInOwnWords(&log, {});
            EXPECT_EQ(SessionState(*frame), before) << Describe(SessionState(*frame));
        }
        {
            // A pasted picture is the encoded picture on the clipboard.
            auto* data = new wxImageDataObject();
            data->SetData(c.bytes.size(), c.bytes.data());
            ASSERT_TRUE(ClipboardUtils::CopyDataToClipboard(data));
            LogCapture log;
            frame->OnImagePanelPaste();
            EXPECT_TRUE(log.Contains("Cannot paste the image on the clipboard: " + c.reason));
            toldInOwnWords(&log, {});
            EXPECT_EQ(SessionState(*frame), before) << Describe(SessionState(*frame));
        }
        wxRemoveFile(path);
    }

    // A pasted picture is the encoded picture on the clipboard.
    {
        const std::string bomb = GreyPngBomb(20000, 20000);
        auto* data = new wxImageDataObject();
        data->SetData(bomb.size(), bomb.data());
        ASSERT_TRUE(ClipboardUtils::CopyDataToClipboard(data));
        LogCapture log;
        frame->OnImagePanelPaste();
        EXPECT_TRUE(log.Contains("Cannot paste the image on the clipboard: it declares 20000 x 20000 pixels"));
        EXPECT_EQ(SessionState(*frame), before) << Describe(SessionState(*frame));
    }
    // An empty picture on the clipboard, and one that is no picture: refused with a message.
    for (const auto& [offered, reason] : {std::pair{std::string(), "it "},
                                          std::pair{std::string("not a picture"), "it is not a picture the program reads"}})
    {
        auto* data = new wxImageDataObject();
        data->SetData(offered.size(), offered.data());
        ASSERT_TRUE(ClipboardUtils::CopyDataToClipboard(data));
        LogCapture log;
        frame->OnImagePanelPaste();
        EXPECT_TRUE(log.Contains(std::string("Cannot paste the image on the clipboard: ") + reason)) << reason;
        EXPECT_EQ(SessionState(*frame), before) << Describe(SessionState(*frame));
    }

    // Addresses whose passwords hold what ends an authority or user information: none of the
    // password reaches any log line, whatever becomes of the download. Those that cannot be read
    // are refused in one warning that says so, before any question about the session; the encoded
    // one is fetched (and refused as no picture).
    server.Serve("/x.png", LoopbackHttpServer::Content("text/plain", "not a picture"));
    for (const char* password : {"p#w", "p?w", "p/w", "p@w", "p%40w"})
    {
        const bool malformed = std::string(password) != "p%40w";
        const std::string address = server.Url("/x.png");
        const std::string withPassword = address.substr(0, 7) + "user:" + password + "@" + address.substr(7);
        SCOPED_TRACE(withPassword);
        frame->SetModified(true);
        messages.clear();
        LogCapture log;
        wxCommandEvent drop(EVT_URL_DROPPED);
        drop.SetString(wxString::FromUTF8(withPassword));
        frame->GetEventHandler()->ProcessEvent(drop);
        ASSERT_TRUE(WaitUntil([&] { return !frame->IsDownloading(); }, 15000));
        PumpEvents(300);
        frame->SetModified(false);
        EXPECT_FALSE(log.messages.empty());
        for (const std::string& message : log.messages)
        {
            EXPECT_EQ(message.find(password), std::string::npos) << message;
            EXPECT_EQ(message.find(std::string(password).substr(1)), std::string::npos) << message;
        }
        EXPECT_EQ(messages.size(), malformed ? 0u : 1u) << "the question about unsaved changes";
        std::size_t warnings = 0;
        for (std::size_t i = 0; i < log.messages.size(); ++i)
        {
            if (log.levels[i] > wxLOG_Warning)
                continue;
            ++warnings;
            if (malformed)
            {
                EXPECT_NE(log.messages[i].find("is malformed"), std::string::npos) << log.messages[i];
            }
        }
        EXPECT_EQ(warnings, malformed ? 1u : warnings);
        EXPECT_EQ(SessionState(*frame), before) << Describe(SessionState(*frame));
    }
    EXPECT_EQ(accept.Accepted(), 0);

    frame->answerMessage = nullptr;
    frame->downloadLimits = Platform::WebDownload::Limits();
    frame->SetModified(false);
    frame->ClearSession();
    wxRemoveFile(projectPath);
    // Later tests find the window as it started.
    frame->GetStatusBar()->SetStatusText(statusText, 0);
}
