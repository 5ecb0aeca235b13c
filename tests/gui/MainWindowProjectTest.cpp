#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include <opencv2/core.hpp>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "GuiTestSupport.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "MainImagePanel.h"
#include "MarkedMeans.h"
#include "PanelPicture.h"
#include "Serializers/voProjectLoader.h"
#include "support/LogCapture.h"
#include "support/WindowTestSupport.h"

namespace
{
size_t RecentProjectCount(MainFrame* frame)
{
    return frame->GetMenuBar()->GetMenu(0)->FindItemByPosition(15)->GetSubMenu()->GetMenuItemCount();
}

// A copy of a project file whose entries the change may alter; an entry it returns false for is
// left out.
bool CopyChangingEntries(const wxString& from, const wxString& to,
                         const std::function<bool(const wxString& name, std::vector<char>& bytes)>& change)
{
    wxFileInputStream in(from);
    if (!in.IsOk())
        return false;
    wxZipInputStream zip(in);
    wxFileOutputStream out(to);
    wxZipOutputStream copy(out);
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry()))
    {
        const wxString name = entry->GetName(wxPATH_UNIX);
        std::vector<char> bytes(static_cast<size_t>(entry->GetSize()));
        if (!zip.ReadAll(bytes.data(), bytes.size()))
            return false;
        if (!change(name, bytes))
            continue;
        if (!copy.PutNextEntry(name) || !copy.WriteAll(bytes.data(), bytes.size()))
            return false;
    }
    return copy.Close() && out.Close();
}

// Three horizontal bands of colour, 16 x 12 pixels.
wxImage SmallBands()
{
    wxImage image(16, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            image.SetRGB(x, y, y < 4 ? 200 : 10, y >= 4 && y < 8 ? 180 : 20, y >= 8 ? 220 : 30);
    return image;
}

// The running window with its questions and file prompts answered by the test; the session and
// the answers are reset afterwards so that later tests (and the final close) find it clean.
class MainWindowProject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartProgram());
        frame = ProgramFrame();
        ASSERT_TRUE(frame);
        statusText = frame->GetStatusBar()->GetStatusText(0);
        frame->answerMessage = [this](const wxString& message, long style) {
            messages.push_back(message);
            styles.push_back(style);
            return answer;
        };
        frame->answerFilePrompt = [this](const wxString& title, long) {
            prompts.push_back(title);
            return path;
        };
    }

    void TearDown() override
    {
        if (!frame)
            return;
        frame->ClearSession();
        frame->GetStatusBar()->SetStatusText(statusText, 0);
        frame->answerMessage = nullptr;
        frame->answerFilePrompt = nullptr;
    }

    // Imports the band image as the session's one panel, the colour dialog accepted.
    void ImportBands(const wxString& source)
    {
        ASSERT_TRUE(ImportAccepted(*frame, SmallBands(), source));
        ASSERT_EQ(frame->GetPanels().size(), 1u);
        ASSERT_TRUE(frame->IsModified());
    }

    bool LoadThroughOpenProject(const wxString& file)
    {
        path = file;
        wxCommandEvent command;
        const size_t before = messages.size();
        frame->OnOpenProject(command);
        return messages.size() == before || !messages.back().StartsWith("Could not read project");
    }

    MainFrame* frame = nullptr;
    wxString statusText;
    std::vector<wxString> messages;
    std::vector<long> styles;
    std::vector<wxString> prompts;
    int answer = wxCANCEL;
    wxString path;
};
}  // namespace

TEST_F(MainWindowProject, SavesTheSessionAndLoadsItBack)
{
    ImportBands(HomeFile("bands.png"));
    const Panel imported = frame->GetActivePanel();
    EXPECT_EQ(imported.name, "bands");

    // The first save asks for a file; the next one writes to the same file without asking.
    path = HomeFile("round.vorn");
    wxCommandEvent command;
    frame->OnSaveProject(command);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], "Save Project As");
    ASSERT_TRUE(wxFileName::FileExists(path));
    EXPECT_FALSE(frame->IsModified());
    EXPECT_EQ(frame->GetProjectPath(), path);
    EXPECT_EQ(frame->GetTitle(), "Tavro 0.6 - round");
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Project saved");
    frame->OnSaveProject(command);
    EXPECT_EQ(prompts.size(), 1u);

    // A clean session is replaced without a question.
    frame->OnNewProject(command);
    EXPECT_TRUE(frame->GetPanels().empty());
    EXPECT_TRUE(frame->GetProjectPath().empty());
    ASSERT_TRUE(LoadThroughOpenProject(path));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(prompts.back(), "Open Project");
    ASSERT_EQ(frame->GetPanels().size(), 1u);
    const Panel& loaded = frame->GetActivePanel();
    EXPECT_EQ(loaded.name, imported.name);
    EXPECT_EQ(loaded.engine.classes.size(), imported.engine.classes.size());
    EXPECT_EQ(cv::norm(loaded.engine.image, imported.engine.image, cv::NORM_INF), 0.0);
    EXPECT_DOUBLE_EQ(loaded.engine.pixelSize, imported.engine.pixelSize);
    EXPECT_EQ(frame->GetTitle(), "Tavro 0.6 - round");
    EXPECT_EQ(frame->GetProjectPath(), path);
    EXPECT_FALSE(frame->IsModified());
    EXPECT_FALSE(frame->IsReadOnly());
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Project loaded");

    // The active panel is found by name; a name that matches none opens the first panel.
    Project two;
    two.Version = "0.6";
    two.Panels = {imported, imported};
    two.Panels[0].name = "upper";
    two.Panels[1].name = "lower";
    for (const char* active : {"lower", "missing"})
    {
        two.Active = active;
        ASSERT_TRUE(voProjectLoader::SaveProject(HomeFile("two.vorn"), two));
        ASSERT_TRUE(frame->LoadProject(HomeFile("two.vorn")));
        ASSERT_EQ(frame->GetPanels().size(), 2u);
        EXPECT_EQ(frame->GetActivePanel().name, wxString(active) == "lower" ? "lower" : "upper");
    }
}

// A file that cannot be used leaves it, and the session, as they were, and says why.
TEST_F(MainWindowProject, DamagedProjectsAreRefusedUntouched)
{
    ImportBands(HomeFile("bands.png"));
    path = HomeFile("good.vorn");
    wxCommandEvent command;
    frame->OnSaveProjectAs(command);
    const std::string good = ReadBytes(path);
    ASSERT_GT(good.size(), 100u);
    const Panel session = frame->GetActivePanel();
    const wxString goodPath = path;
    std::ofstream(HomeFile("text.vorn").utf8_string(), std::ios::binary) << "not a zip archive";
    std::ofstream(HomeFile("half.vorn").utf8_string(), std::ios::binary) << good.substr(0, good.size() / 2);
    const auto isImage = [](const wxString& name) { return name.StartsWith("images/"); };
    ASSERT_TRUE(CopyChangingEntries(HomeFile("good.vorn"), HomeFile("noimages.vorn"),
                                    [&](const wxString& name, std::vector<char>&) { return !isImage(name); }));
    ASSERT_TRUE(CopyChangingEntries(HomeFile("good.vorn"), HomeFile("badimage.vorn"),
                                    [&](const wxString& name, std::vector<char>& bytes) {
                                        if (isImage(name))
                                            std::fill(bytes.begin() + 8, bytes.end(), '\x5A');
                                        return true;
                                    }));
    ASSERT_TRUE(CopyChangingEntries(HomeFile("good.vorn"), HomeFile("cutdefinition.vorn"),
                                    [&](const wxString& name, std::vector<char>& bytes) {
                                        if (!isImage(name))
                                            bytes.resize(bytes.size() / 2);
                                        return true;
                                    }));
    // A definition of no panels whose version is a number, not a text; alone in its archive.
    ASSERT_TRUE(CopyChangingEntries(HomeFile("good.vorn"), HomeFile("wrongkind.vorn"),
                                    [&](const wxString& name, std::vector<char>& bytes) {
                                        const std::string text = R"({"Version":1,"Panels":[],"Active":""})";
                                        bytes.assign(text.begin(), text.end());
                                        return !isImage(name);
                                    }));

    // A panel whose picture holds three pixels of a colour that none of its classes has.
    {
        Project offColour;
        offColour.Version = "0.6";
        offColour.Panels = {session};
        offColour.Active = session.name;
        cv::Mat& image = offColour.Panels[0].engine.image;
        image = image.clone();
        for (int x = 0; x < 3; ++x)
            image.at<cv::Vec4b>(5, x) = cv::Vec4b(1, 2, 3, 255);
        ASSERT_TRUE(voProjectLoader::SaveProject(HomeFile("offcolour.vorn"), offColour));
    }

    struct Case
    {
        const char* name;
        const char* reason;  // the start of the reason given
    };
    const Case cases[] = {
        {"text.vorn", "Could not read"},
        // The engine's own words on its counts are for the log.
        {"offcolour.vorn", "3 of the 192 pixels of panel bands have a colour that none of its classes has"},
        {"half.vorn", "Could not read"},
        {"missing.vorn", "Unable to open project file"},
        // A definition whose panel lost its image, or whose image cannot be read: the panel is
        // discarded, then nothing is left.
        {"noimages.vorn", "The picture of panel bands could not be read"},
        {"badimage.vorn", "The picture of panel bands could not be read"},
        // The JSON library's own text is for the log.
        {"cutdefinition.vorn", "The project definition in "},
        {"wrongkind.vorn", "The project definition in "},
    };
    for (const Case& c : cases)
    {
        const wxString file = HomeFile(c.name);
        const std::string before = ReadBytes(file);
        messages.clear();
        styles.clear();
        LogCapture log;
        EXPECT_FALSE(LoadThroughOpenProject(file)) << c.name;
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_TRUE(messages[0].StartsWith("Could not read project " + file + "\n\n" + c.reason))
            << messages[0].utf8_string();
        EXPECT_TRUE(styles[0] & wxICON_ERROR);
        EXPECT_TRUE(log.Contains(("Error loading project from " + file).utf8_string())) << c.name;
        EXPECT_EQ(messages[0].Find("json.exception"), wxNOT_FOUND) << messages[0].utf8_string();
        for (std::size_t i = 0; i < log.messages.size(); ++i)
        {
            if (log.levels[i] > wxLOG_Warning)
                continue;
            for (const char* words : {"pixel count mismatch", "Pixel class count"})
            {
                EXPECT_EQ(log.messages[i].find(words), std::string::npos) << log.messages[i];
            }
        }
        if (wxString(c.name).Contains("definition") || wxString(c.name).Contains("kind"))
        {
            EXPECT_TRUE(messages[0].Contains(file + " is damaged: ")) << messages[0].utf8_string();
            EXPECT_TRUE(log.Contains("[json.exception.")) << c.name;
        }
        EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Project not loaded: the session is as it was");
        // The session is the one that was open.
        ASSERT_EQ(frame->GetPanels().size(), 1u) << c.name;
        EXPECT_EQ(frame->GetActivePanel().name, session.name);
        EXPECT_EQ(cv::norm(frame->GetActivePanel().engine.image, session.engine.image, cv::NORM_INF), 0.0);
        EXPECT_EQ(frame->GetProjectPath(), goodPath);
        EXPECT_EQ(frame->GetTitle(), "Tavro 0.6 - good");
        EXPECT_FALSE(frame->IsModified());
        EXPECT_FALSE(frame->IsReadOnly());
        EXPECT_EQ(ReadBytes(file), before) << c.name;
    }
    EXPECT_FALSE(wxFileName::FileExists(HomeFile("missing.vorn")));
}

TEST_F(MainWindowProject, VersionQuestionsAndReadOnlyProjects)
{
    ImportBands(HomeFile("bands.png"));
    Project project;
    project.Panels = {frame->GetActivePanel()};
    project.Active = project.Panels[0].name;
    frame->ClearSession();

    struct Case
    {
        const char* version;
        const char* question;  // start of the question, empty for none
    };
    for (const Case& c : {Case{"0.7", "Newer Project Version"}, Case{"0.6.1", "Newer Project Version"},
                          Case{"0.1", "Project Upgrade"}, Case{"0.6.0.5", ""}, Case{"0.2", ""}})
    {
        project.Version = c.version;
        const wxString file = HomeFile("version.vorn");
        ASSERT_TRUE(voProjectLoader::SaveProject(file, project));
        const bool asks = *c.question != '\0';
        for (int reply : {wxCANCEL, wxOK})
        {
            answer = reply;
            messages.clear();
            EXPECT_TRUE(frame->LoadProject(file)) << c.version;
            ASSERT_EQ(messages.size(), asks ? 1u : 0u) << c.version;
            if (!asks)
            {
                EXPECT_FALSE(frame->IsReadOnly());
                EXPECT_EQ(frame->GetTitle(), "Tavro 0.6 - version");
                frame->ClearSession();
                break;
            }
            EXPECT_TRUE(messages[0].StartsWith(c.question)) << messages[0];
            EXPECT_TRUE(messages[0].Contains(wxString("Tavro ") + c.version)) << messages[0];
            if (reply == wxCANCEL)
            {
                EXPECT_TRUE(frame->GetPanels().empty());
                EXPECT_FALSE(frame->IsReadOnly());
            }
            else
            {
                EXPECT_EQ(frame->GetPanels().size(), 1u);
                EXPECT_TRUE(frame->IsReadOnly());
                EXPECT_FALSE(frame->IsModified());
                EXPECT_EQ(frame->GetTitle(), "Tavro 0.6 - version (Read Only)");
            }
        }
    }

    // The last project is read-only: every replacing command asks, and Save Project asks for a
    // new file. Yes with a cancelled Save As lets the command go on.
    project.Version = "0.7";
    ASSERT_TRUE(voProjectLoader::SaveProject(HomeFile("newer.vorn"), project));
    answer = wxOK;
    ASSERT_TRUE(frame->LoadProject(HomeFile("newer.vorn")));
    ASSERT_TRUE(frame->IsReadOnly());
    const std::string newer = ReadBytes(HomeFile("newer.vorn"));
    messages.clear();
    prompts.clear();
    answer = wxCANCEL;
    wxCommandEvent command;
    frame->OnNewProject(command);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].StartsWith("Unsaved changes"));
    EXPECT_EQ(frame->GetPanels().size(), 1u);
    path.clear();
    frame->OnSaveProject(command);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], "Save Project As");
    answer = wxYES;
    frame->OnNewProject(command);
    EXPECT_EQ(prompts.size(), 2u);
    EXPECT_TRUE(frame->GetPanels().empty());
    EXPECT_EQ(ReadBytes(HomeFile("newer.vorn")), newer);
}

TEST_F(MainWindowProject, UnsavedWorkSurvivesACancelOrAFailedSave)
{
    ImportBands(HomeFile("bands.png"));
    wxCommandEvent command;

    // Cancel keeps the session, and a close that can be refused is refused.
    answer = wxCANCEL;
    frame->OnNewProject(command);
    EXPECT_EQ(frame->GetPanels().size(), 1u);
    EXPECT_FALSE(frame->Close());
    EXPECT_EQ(wxTheApp->GetTopWindow(), frame);
    EXPECT_TRUE(frame->IsModified());

    // Yes with a save that fails keeps the session too: going on would lose the work.
    answer = wxYES;
    path = HomeFile("no-such-folder/work.vorn");
    frame->OnNewProject(command);
    EXPECT_EQ(frame->GetPanels().size(), 1u);
    EXPECT_TRUE(frame->IsModified());
    EXPECT_FALSE(wxFileName::Exists(path));

    // Yes with a save that succeeds goes on.
    path = HomeFile("work.vorn");
    frame->OnNewProject(command);
    EXPECT_TRUE(frame->GetPanels().empty());
    EXPECT_TRUE(wxFileName::FileExists(path));
    EXPECT_TRUE(frame->GetTitle().StartsWith("Tavro 0.6 - Project"));
}

// Last in this file: it empties the recent-project list that the tests above filled.
TEST_F(MainWindowProject, UnavailableRecentProjectsAreOfferedForRemoval)
{
    size_t count = RecentProjectCount(frame);
    ASSERT_GT(count, 0u);
    const int firstId = wxID_FILE1 + 9;
    // An available project opens without a question.
    ASSERT_TRUE(wxFileName::FileExists(HomeFile("work.vorn")));
    ASSERT_TRUE(frame->LoadProject(HomeFile("work.vorn")));
    messages.clear();
    wxCommandEvent first(wxEVT_MENU, firstId);
    frame->OnRecentFile(first);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(frame->GetProjectPath(), HomeFile("work.vorn"));
    frame->ClearSession();

    // A deleted one is offered for removal: No keeps it, Yes removes it.
    answer = wxNO;
    ASSERT_TRUE(wxRemoveFile(HomeFile("work.vorn")));
    frame->OnRecentFile(first);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].StartsWith("Project file unavailable\n\nCould not load:\n" + HomeFile("work.vorn")));
    EXPECT_EQ(RecentProjectCount(frame), count);
    // With their files gone, every entry is removed in turn.
    for (const char* name : {"round.vorn", "two.vorn", "good.vorn", "version.vorn", "newer.vorn"})
        wxRemoveFile(HomeFile(name));
    answer = wxYES;
    while (count > 0)
    {
        wxLogNull quiet;
        frame->OnRecentFile(first);
        ASSERT_EQ(RecentProjectCount(frame), count - 1);
        EXPECT_TRUE(frame->GetPanels().empty());
        count = RecentProjectCount(frame);
    }
    // An id past the list's end opens and asks nothing.
    messages.clear();
    frame->OnRecentFile(first);
    EXPECT_TRUE(messages.empty());
}

// A panel of 8 Mi pixels imported and opened again from its project: the window's thread neither
// copies its pixels for the class picture nor reduces them for a view (the colour dialog's two,
// the image panel's); what the project gives back is the panel saved.
TEST_F(MainWindowProject, ALargePanelsImportAndProjectLeaveItsPixelsToTheWorkers)
{
    cv::Mat large(1024, 8192, CV_8UC4, cv::Scalar(40, 160, 220, 255));
    large.rowRange(300, 700).setTo(cv::Scalar(200, 90, 30, 255));
    large.colRange(5000, 5003).setTo(cv::Scalar(20, 20, 20, 255));
    const std::uint64_t reduced = MarkedMeans::PixelsReducedOnThisThread();
    const std::uint64_t copied = PanelPicturePixelsCopiedOnThisThread();
    {
        ColourDialogAccepter accept;
        ASSERT_TRUE(frame->AddPanelFromImage(large, HomeFile("large.png")));
        ASSERT_TRUE(WaitForPages(*frame));
    }
    ASSERT_EQ(frame->GetPanels().size(), 1u);
    const cv::Mat imported = frame->GetActivePanel().engine.image;
    PumpEventsFor(500);
    FindFirstWindow<MainImagePanel>(frame)->Update();
    // Small pictures (the empty panel's placeholder) are still reduced where they are drawn.
    EXPECT_LT(MarkedMeans::PixelsReducedOnThisThread() - reduced, large.total())
        << "a view reduced the panel on the window's thread";
    EXPECT_EQ(PanelPicturePixelsCopiedOnThisThread(), copied) << "the class picture's copy was made here";

    ASSERT_TRUE(frame->SaveProject(HomeFile("large.vorn")));
    frame->ClearSession();
    ASSERT_TRUE(frame->LoadProject(HomeFile("large.vorn")));
    ASSERT_TRUE(WaitForPages(*frame));
    PumpEventsFor(500);
    FindFirstWindow<MainImagePanel>(frame)->Update();
    ASSERT_EQ(frame->GetPanels().size(), 1u);
    EXPECT_EQ(cv::norm(frame->GetActivePanel().engine.image, imported, cv::NORM_INF), 0.0);
    // Small pictures (the empty panel's placeholder) are still reduced where they are drawn.
    EXPECT_LT(MarkedMeans::PixelsReducedOnThisThread() - reduced, large.total())
        << "a view reduced the panel on the window's thread";
    EXPECT_EQ(PanelPicturePixelsCopiedOnThisThread(), copied) << "the class picture's copy was made here";
}
