#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include <gtk/gtk.h>

#include <opencv2/imgcodecs.hpp>
#include <wx/app.h>
#include <wx/choicdlg.h>
#include <wx/clipbrd.h>
#include <wx/dir.h>
#include <wx/eventfilter.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/timer.h>

#include "AppEvents.h"
#include "ClipboardUtils.h"
#include "FilterPopupData.h"
#include "GuiTestSupport.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "PageMessage.h"
#include "Platform/Platform.h"
#include "TransitionAnalyser.h"
#include "WorkerTask.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/MenuSupport.h"
#include "support/StderrCapture.h"
#include "support/WindowTestSupport.h"

// The tests of one run share one program, and the shut-down test of MainWindowTest.cpp ends it:
// this file sorts before that one.

namespace
{
// Two facies in bands with a lens, 24 x 16 pixels.
wxImage TwoFacies()
{
    wxImage image(24, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
        {
            const bool lower = y >= 8 || (x >= 4 && x < 10 && y >= 5);
            image.SetRGB(x, y, lower ? 40 : 230, lower ? 60 : 200, lower ? 200 : 40);
        }
    return image;
}

// The first text entry inside a GTK widget.
GtkEntry* FirstEntry(GtkWidget* widget)
{
    if (!widget)
        return nullptr;
    if (GTK_IS_ENTRY(widget))
        return GTK_ENTRY(widget);
    GtkEntry* found = nullptr;
    if (GTK_IS_CONTAINER(widget))
    {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child && !found; child = child->next)
            found = FirstEntry(GTK_WIDGET(child->data));
        g_list_free(children);
    }
    return found;
}

class MainWindowExports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartProgram());
        frame = ProgramFrame();
        notebook = Notebook();
        ASSERT_TRUE(frame && notebook);
        ASSERT_EQ(notebook->GetPageCount(), 5u);
        // An empty session, whatever the test before left.
        frame->SetModified(false);
        frame->ClearSession();
        ASSERT_TRUE(WaitForPages(*frame));
        frame->answerFilePrompt = [this](const wxString& title, long) {
            prompts.push_back(title);
            return path;
        };
        frame->answerNumber = [this](const wxString&, long value, long, long) {
            numbers.push_back(value);
            return number;
        };
        frame->answerChoice = [](const wxString&, const std::vector<wxString>&) { return 0; };
    }

    void TearDown() override
    {
        if (!frame)
            return;
        frame->answerFilePrompt = nullptr;
        frame->answerNumber = nullptr;
        frame->answerChoice = nullptr;
        frame->answerMenu = nullptr;
        frame->answerProgress = nullptr;
        frame->answerMaskSettings = nullptr;
        frame->answerMessage = nullptr;
        frame->SetModified(false);
        frame->ClearSession();
    }

    void Import()
    {
        ASSERT_TRUE(ImportAccepted(*frame, TwoFacies(), "bands.png"));
        PumpEvents(500);
    }

    NotebookWebviewPage* Page(size_t index) { return notebook->GetWebviewPage(index); }

    void Post(NotebookWebviewPage* page, nlohmann::json payload) { HandlePageEvent(*frame, *page, std::move(payload)); }

    // The context menu of an element, as shown, with the item of that label chosen.
    std::vector<std::string> RightClick(size_t page, const char* objectType, const wxString& element,
                                        const char* choose = nullptr)
    {
        std::vector<std::string> shown;
        frame->answerMenu = [&](wxMenu& menu) {
            shown = MenuLabels(menu);
            return choose ? MenuItemId(menu, choose) : wxID_NONE;
        };
        Post(Page(page), {{"eventType", "evt_contextMenu"}, {"objectType", objectType}, {"element", element.utf8_string()}});
        frame->answerMenu = nullptr;
        return shown;
    }

    MainFrame* frame = nullptr;
    MainNotebook* notebook = nullptr;
    std::vector<wxString> prompts;
    wxString path;
    std::vector<long> numbers;
    long number = 1;
};
}  // namespace

// Each kind of element has its menu; before an import every item is disabled, and "Export Mask"
// is offered only while a transition filter is shown.
TEST_F(MainWindowExports, ContextMenusOfTheElementKinds)
{
    using Menu = std::vector<std::string>;
    const wxString table = Page(0)->tables.begin()->first;
    const wxString chart = PageScripts::ChartId(Page(0)->charts[0]);
    const wxString profile = PageScripts::ChartId(Page(1)->charts[0]);
    const wxString transitions = PageScripts::ImageId(Page(3)->images[0]);
    const wxString objects = PageScripts::ImageId(Page(4)->images[0]);
    EXPECT_EQ(RightClick(0, "table", table), (Menu{"Copy(off)", "-", "Export(off)"}));
    EXPECT_EQ(RightClick(4, "image", objects), (Menu{"Copy(off)", "Save As Image(off)", "Export Object Stats(off)"}));

    Import();
    struct Case
    {
        size_t page;
        const char* objectType;
        wxString element;
        Menu menu;
    };
    const Case cases[] = {
        {0, "table", table, {"Copy", "-", "Export"}},
        {0, "chart", chart, {"Copy", "-", "Save As Image"}},
        {1, "chart", profile, {"Copy", "-", "Save As Image", "-", "Export Profile"}},
        {3, "image", transitions, {"Copy", "Save As Image", "-", "Export Mask(off)"}},
        {4, "image", objects, {"Copy", "Save As Image", "Export Object Stats"}},
        {0, "stylesheet", table, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RightClick(c.page, c.objectType, c.element), c.menu) << c.element;

    auto& image = std::get<TransitionNeighbourImage>(Page(3)->images[0]);
    image.SetFilterApplied(true);
    EXPECT_EQ(RightClick(3, "image", transitions).back(), "Export Mask");
    image.SetFilterApplied(false);
    EXPECT_EQ(RightClick(3, "image", transitions).back(), "Export Mask(off)");
}

// A table goes through its page to the file the user chose, and only there.
TEST_F(MainWindowExports, TablesAreWrittenToTheChosenFileOnly)
{
    Import();
    const wxString table = Page(0)->tables.begin()->first;
    struct Case
    {
        const char* file;
        const char* holds;
        bool lines;  // CSV has lines, with carriage returns and line feeds
    };
    for (const Case& c : {Case{"O'Brien results.csv", "\"Class\"", true}, Case{"O'Brien results.html", "<table", false},
                          Case{"T.CSV", "\"Class\"", true}})
    {
        path = HomeFile(c.file);
        RightClick(0, "table", table, "Export");
        EXPECT_TRUE(WaitUntil([&] { return wxFileName::FileExists(path); }, 10000)) << c.file;
        const std::string text = ReadBytes(path);
        EXPECT_NE(text.find(c.holds), std::string::npos) << c.file << ": " << text.substr(0, 200);
        if (c.lines)
        {
            EXPECT_NE(text.find("\r\n"), std::string::npos) << c.file;
        }
    }

    // A download that nobody asked for, naming a file of its own, writes nothing.
    const wxString forged = HomeFile("forged.csv");
    LogCapture log;
    Post(Page(0), {{"eventType", "evt_tableDataDownload"}, {"objectType", "table"}, {"element", table.utf8_string()},
                   {"mimeType", "text/csv"}, {"filename", forged.utf8_string()}, {"fileContents", "owned"}});
    EXPECT_FALSE(wxFileName::FileExists(forged));
    EXPECT_TRUE(log.Contains("Refused a table file that was not asked for"));
}

// A copied chart or image comes back from the clipboard as a picture of the right kind.
TEST_F(MainWindowExports, CopiedChartsAndImagesReachTheClipboard)
{
    Import();
    const wxString chart = PageScripts::ChartId(Page(0)->charts[2]);
    for (const bool dark : {false, true})
    {
        Platform::ApplyAppearance(dark ? 1 : 2);
        PumpEvents(200);
        if (wxSystemSettings::GetAppearance().IsDark() != dark)
            continue;  // the theme has no variant of that kind here
        RightClick(0, "chart", chart, "Copy");
        const cv::Mat copied = ClipboardUtils::MakeImageFromClipboard();
        ASSERT_FALSE(copied.empty()) << dark;
        const cv::Vec4b corner = copied.at<cv::Vec4b>(0, 0);
        EXPECT_EQ(corner[3], 255) << dark;
        EXPECT_EQ(wxColour(corner[2], corner[1], corner[0]), wxColour(dark ? "#323232" : "#FFFFFF")) << dark;
    }
    Platform::ApplyAppearance(0);

    // An RGBA picture keeps its size and alpha through the clipboard.
    wxImage rgba(7, 5);
    rgba.SetRGB(wxRect(0, 0, 7, 5), 10, 20, 30);
    rgba.SetAlpha();
    for (int x = 0; x < 7; ++x)
        rgba.SetAlpha(x, 2, static_cast<unsigned char>(x * 40));
    ASSERT_TRUE(ClipboardUtils::CopyDataToClipboard(new wxImageDataObject(rgba)));
    const cv::Mat back = ClipboardUtils::MakeImageFromClipboard();
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.size(), cv::Size(7, 5));
    EXPECT_EQ(back.at<cv::Vec4b>(2, 6)[3], 240);
    EXPECT_EQ(back.at<cv::Vec4b>(2, 0)[3], 0);
}

// The panel, profile, object and mask exports write what they say; exports with nothing to
// write say so before any dialog.
// Once the file is chosen the window is drawn again before the export's work starts, so that the
// closed file dialog does not stay on the screen while the export runs.
TEST_F(MainWindowExports, TheWindowIsDrawnAgainBeforeAnExportStarts)
{
    Import();
    class PaintCounter : public wxEventFilter
    {
    public:
        explicit PaintCounter(wxWindow* top) : top(top) {}
        int FilterEvent(wxEvent& event) override
        {
            auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
            if (event.GetEventType() == wxEVT_PAINT && window && wxGetTopLevelParent(window) == top)
                ++paints;
            return Event_Skip;
        }
        std::atomic<int> paints{0};

    private:
        wxWindow* top;
    } counter(frame);
    wxEvtHandler::AddFilter(&counter);
    PumpEvents(300);
    int atPrompt = -1;
    std::atomic<int> atWork{-1};
    frame->answerFilePrompt = [&](const wxString&, long) {
        atPrompt = counter.paints.load();
        return HomeFile("panel.tif");
    };
    WorkerTask::SetTestFault([&](const wxString&) {
        if (atWork.load() < 0)
            atWork = counter.paints.load();
    });
    wxCommandEvent command;
    frame->OnExportImage(command);
    WorkerTask::SetTestFault(nullptr);
    wxEvtHandler::RemoveFilter(&counter);
    EXPECT_GE(atPrompt, 0);
    EXPECT_GT(atWork.load(), atPrompt) << "the export started before the window was drawn again";
    const cv::Mat panel = cv::imread(HomeFile("panel.tif").utf8_string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(panel.cols, 24);
    EXPECT_EQ(panel.rows, 16);
}

TEST_F(MainWindowExports, ExportsWriteWhatTheySay)
{
    Import();
    Corvane& engine = frame->GetActivePanel().engine;
    wxCommandEvent command;

    path = HomeFile("panel.png");
    frame->OnExportImage(command);
    const cv::Mat panel = cv::imread(path.utf8_string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(panel.cols, 24);
    EXPECT_EQ(panel.rows, 16);
    path = HomeFile("panel.asc");
    frame->OnExportImage(command);
    const std::string points = ReadBytes(path);
    EXPECT_EQ(std::count(points.begin(), points.end(), '\n') >= 24 * 16, true) << points.substr(0, 200);

    // Without a chosen column inside the image there is no profile: refused before a file is
    // asked for (a loaded project may hold any column).
    LogCapture log;
    for (const int column : {-1, engine.image.cols, engine.image.cols + 7})
    {
        engine.lastProfile = column;
        prompts.clear();
        LogCapture refused;
        frame->OnExportVerticalProfile(command);
        EXPECT_TRUE(prompts.empty()) << column;
        EXPECT_TRUE(refused.Contains("choose a column")) << column;
    }

    engine.lastProfile = 6;
    path = HomeFile("profile.png");
    number = 7;
    frame->OnExportVerticalProfile(command);
    const cv::Mat log7 = cv::imread(path.utf8_string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(log7.cols, 7);
    EXPECT_EQ(log7.rows, 16);
    frame->OnExportVerticalProfile(command);
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_EQ(numbers[1], 7);  // remembered
    path = HomeFile("profile.txt");
    frame->OnExportVerticalProfile(command);
    EXPECT_EQ(ReadBytes(path).rfind("1.0\r\nOil and Gas\r\nLog Profile6 ", 0), 0u) << ReadBytes(path);

    path = HomeFile("objects.csv");
    frame->OnExportObjectStats(command);
    const std::string objects = ReadBytes(path);
    EXPECT_NE(objects.find("Class [Units:"), std::string::npos) << objects;
    EXPECT_GE(std::count(objects.begin(), objects.end(), '\n'), 3);

    // Objects that were never found are refused before a file is asked for.
    engine.contours.clear();
    prompts.clear();
    frame->OnExportObjectStats(command);
    EXPECT_TRUE(prompts.empty());
    EXPECT_TRUE(log.Contains("have not been found"));

    // The mask of a transition filter: opaque white where it holds, transparent elsewhere.
    auto& image = std::get<TransitionNeighbourImage>(Page(3)->images[0]);
    const auto classes = engine.GetClassPtrs(Corvane::All);
    ASSERT_GE(classes.size(), 2u);
    image.SetFilterConditions(FilterConditions(classes[1], classes[0], static_cast<std::uint8_t>(Direction::Cardinal)));
    image.SetFilterApplied(true);
    path = HomeFile("mask.png");
    RightClick(3, "image", PageScripts::ImageId(Page(3)->images[0]), "Export Mask");
    const cv::Mat mask = cv::imread(path.utf8_string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(mask.type(), CV_8UC4);
    EXPECT_EQ(mask.size(), engine.image.size());
    std::vector<cv::Mat> channels;
    cv::split(mask, channels);
    const int opaque = cv::countNonZero(channels[3] == 255);
    EXPECT_EQ(opaque + cv::countNonZero(channels[3] == 0), mask.rows * mask.cols);
    EXPECT_EQ(opaque, cv::countNonZero(TransitionAnalyser::ApplyFilter(engine, image.GetFilter())));
    EXPECT_GT(opaque, 0);
}

// A table file is made like any new file (0666 less the umask), a replaced one keeps its mode,
// and a link to a table file stays a link.
TEST_F(MainWindowExports, TableFilesKeepModesAndLinks)
{
    Import();
    const wxString table = Page(0)->tables.begin()->first;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    auto exportTo = [&](const wxString& file) {
        path = file;
        RightClick(0, "table", table, "Export");
        return WaitUntil([&] { return ReadBytes(file).find("\"Class\"") != std::string::npos; }, 10000);
    };
    const std::string fresh = HomeFile("modes fresh.csv").utf8_string();
    ASSERT_TRUE(exportTo(wxString::FromUTF8(fresh)));
    EXPECT_EQ(ModeOf(fresh), Octal(0666 & ~mask));

    const std::string kept = HomeFile("modes kept.csv").utf8_string();
    std::ofstream(kept) << "old";
    ASSERT_EQ(::chmod(kept.c_str(), 0604), 0);
    ASSERT_TRUE(exportTo(wxString::FromUTF8(kept)));
    EXPECT_EQ(ModeOf(kept), "0604");

    const std::string link = HomeFile("modes link.csv").utf8_string();
    std::ofstream(kept) << "old";
    ASSERT_EQ(::symlink("modes kept.csv", link.c_str()), 0);
    ASSERT_TRUE(exportTo(wxString::FromUTF8(link)));
    struct stat st{};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(ReadBytes(wxString::FromUTF8(kept)).find("\"Class\""), std::string::npos);
    EXPECT_EQ(ModeOf(kept), "0604");
}

// While one table's export waits for its page, a download of another table is refused and the
// awaited one still reaches its file.
TEST_F(MainWindowExports, ADownloadOfAnotherTableIsRefused)
{
    Import();
    const wxString table = Page(0)->tables.begin()->first;
    const wxString objects = Page(4)->tables.begin()->first;
    path = HomeFile("awaited.csv");
    frame->answerMenu = [&](wxMenu& menu) { return MenuItemId(menu, "Export"); };
    Post(Page(0), {{"eventType", "evt_contextMenu"}, {"objectType", "table"}, {"element", table.utf8_string()}});
    frame->answerMenu = nullptr;
    // The page has not answered yet: its answer comes through the event loop.
    struct Case
    {
        size_t page;
        wxString element;
    };
    for (const Case& c : {Case{0, objects}, Case{4, objects}, Case{4, table}, Case{0, table + "0"}})
    {
        LogCapture log;
        Post(Page(c.page), {{"eventType", "evt_tableDataDownload"}, {"objectType", "table"},
                            {"element", c.element.utf8_string()}, {"fileContents", "forged"}});
        EXPECT_TRUE(log.Contains("Refused a table file that was not asked for")) << c.page << " " << c.element;
        EXPECT_FALSE(wxFileName::FileExists(path));
    }
    ASSERT_TRUE(WaitUntil([&] { return wxFileName::FileExists(path); }, 10000));
    EXPECT_NE(ReadBytes(path).find("\"Class\""), std::string::npos);
}

// A page's message is taken as large as a table download only while the window awaits one from
// that page: a download of 200 kB that the user asked for reaches its file, and the same message
// posted once it has come is dropped by its length.
TEST_F(MainWindowExports, OnlyAnAwaitedDownloadIsTakenLarge)
{
    Import();
    const wxString table = Page(0)->tables.begin()->first;
    const wxString post = wxString::Format(
        "window.Tavro.postMessage(JSON.stringify({type: 'event', payload: {eventType: 'evt_tableDataDownload', "
        "objectType: 'table', element: '%s', mimeType: 'text/csv', filename: 'large.csv', "
        "fileContents: 'a'.repeat(200000)}}))",
        table);
    // The page answers the export with the large download.
    Page(0)->RunScript("window.downloadTableData = function () { " + post + "; return true; }; true");
    PumpEvents(200);
    path = HomeFile("large.csv");
    RightClick(0, "table", table, "Export");
    ASSERT_TRUE(WaitUntil([&] { return wxFileName::FileExists(path); }, 10000));
    EXPECT_EQ(ReadBytes(path), std::string(200000, 'a'));

    ASSERT_TRUE(wxRemoveFile(path));
    LogCapture log;
    Page(0)->RunScript(post + "; true");
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("Dropped a message of page"); }, 10000));
    EXPECT_TRUE(log.Contains(wxString::Format("at most %zu)", MaxPageSmallMessageBytes).utf8_string()));
    EXPECT_FALSE(log.Contains("Refused a table file that was not asked for"));
    EXPECT_FALSE(wxFileName::FileExists(path));
}

// The copy commands refuse what is not there: a chart the page cannot draw, a picture that is
// empty by the time the item runs. The clipboard keeps what it held.
TEST_F(MainWindowExports, CopiesOfMissingPicturesAreRefused)
{
    Import();
    auto clipboardText = [] {
        wxClipboardLocker lock;
        wxTextDataObject text;
        return !!lock && wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(text)
                   ? text.GetText()
                   : wxString();
    };
    ASSERT_TRUE(ClipboardUtils::CopyDataToClipboard(new wxTextDataObject("kept")));

    // A chart the host lists but the page does not have.
    ChartVariant ghost = Page(0)->charts[0];
    std::visit([](ChartBase& chart) { chart.id = "chartNotOnThePage"; }, ghost);
    Page(0)->charts.push_back(ghost);
    {
        LogCapture log;
        RightClick(0, "chart", "chartNotOnThePage", "Copy");
        EXPECT_TRUE(log.Contains("Copy chart: the page gave no image of the chart"));
    }
    Page(0)->charts.pop_back();
    EXPECT_EQ(clipboardText(), "kept");

    // The panel's image goes while the menu is open.
    Corvane& engine = frame->GetActivePanel().engine;
    const cv::Mat image = engine.image;
    frame->answerMenu = [&](wxMenu& menu) {
        engine.image = cv::Mat();
        return MenuItemId(menu, "Copy");
    };
    {
        LogCapture log;
        Post(Page(3), {{"eventType", "evt_contextMenu"}, {"objectType", "image"},
                       {"element", PageScripts::ImageId(Page(3)->images[0]).utf8_string()}});
        EXPECT_TRUE(log.Contains("Copy image: the image is empty"));
    }
    frame->answerMenu = nullptr;
    engine.image = image;
    EXPECT_EQ(clipboardText(), "kept");
}

// The point set's plane question shows all three of its choices, without a scroll bar (GTK logs a
// critical when the list is laid out too small for one), and the chosen plane is written.
TEST_F(MainWindowExports, PointSetPlaneQuestionShowsEveryChoice)
{
    Import();
    frame->answerChoice = nullptr;
    path = HomeFile("plane.asc");
    StderrDescriptorCapture gtkMessages;
    std::vector<wxString> choices;
    double hidden = -1;
    wxTimer answer;
    answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows)
        {
            auto* question = dynamic_cast<wxSingleChoiceDialog*>(window);
            auto* list = question && question->IsModal() ? FindFirstWindow<wxListBox>(question) : nullptr;
            if (!list || !choices.empty())
                continue;
            for (unsigned i = 0; i < list->GetCount(); ++i)
                choices.push_back(list->GetString(i));
            GtkAdjustment* rows = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(list->GetHandle()));
            hidden = gtk_adjustment_get_upper(rows) - gtk_adjustment_get_page_size(rows);
            list->SetSelection(2);
            wxTheApp->CallAfter([question] {
                wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
                ok.SetEventObject(question->FindWindow(wxID_OK));
                question->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
            });
        }
    });
    answer.Start(300);
    wxCommandEvent command;
    frame->OnExportImage(command);
    answer.Stop();
    const std::string written = gtkMessages.Stop();
    EXPECT_EQ(choices, (std::vector<wxString>{"XZ (Vertical)", "YZ (Vertical)", "XY (Horizontal)"}));
    EXPECT_LE(hidden, 0.0);
    EXPECT_EQ(written.find("Gtk-CRITICAL"), std::string::npos) << written;
    // In the horizontal plane the rows run along Y and the panel lies half a pixel below Z = 0.
    const std::string points = ReadBytes(path);
    EXPECT_NE(points.find("\n1.5 1.5 -0.5 "), std::string::npos) << points.substr(0, 300);
}

// The profile image's width question states its range; a Cancel says nothing and writes
// nothing, and a width outside the range is refused.
TEST_F(MainWindowExports, ProfileWidthQuestion)
{
    Import();
    frame->GetActivePanel().engine.lastProfile = 3;
    wxCommandEvent command;
    std::vector<wxString> asked;
    frame->answerNumber = [&](const wxString& prompt, long, long min, long max) {
        asked.push_back(prompt);
        EXPECT_EQ(min, 1);
        EXPECT_EQ(max, 300);
        return number;
    };
    struct Case
    {
        long answer;
        const char* logged;  // nullptr: nothing at all
    };
    for (const Case& c : {Case{-1, nullptr}, Case{301, "the width must be 1 to 300 pixels"},
                          Case{0, "the width must be 1 to 300 pixels"}})
    {
        path = HomeFile("refused profile.png");
        number = c.answer;
        LogCapture log;
        frame->OnExportVerticalProfile(command);
        EXPECT_FALSE(wxFileName::FileExists(path)) << c.answer;
        if (c.logged)
        {
            EXPECT_TRUE(log.Contains(c.logged)) << c.answer;
        }
        else
        {
            EXPECT_FALSE(log.Contains("Could not export profile")) << c.answer;
            EXPECT_TRUE(std::none_of(log.messages.begin(), log.messages.end(), [](const std::string& m) {
                return m.find("rofile") != std::string::npos;
            })) << c.answer;
        }
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked[0].Find("1 to 300 pixels"), wxNOT_FOUND) << asked[0];

    // The question itself, answered by typing: a width beyond the range is refused with a word
    // and the question stays; a width within it is taken as typed.
    frame->answerNumber = nullptr;
    path = HomeFile("typed profile.png");
    std::vector<std::string> refusals;
    std::vector<std::string> refusalTitles;
    std::vector<wxString> typed{"5000", "0", "12"};
    size_t next = 0;
    wxTimer answer;
    answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // A refusal is GTK's own message dialog: its text is read and it is closed.
        GList* windows = gtk_window_list_toplevels();
        bool boxShown = false;
        for (GList* node = windows; node; node = node->next)
            if (GTK_IS_MESSAGE_DIALOG(node->data) && gtk_widget_get_visible(GTK_WIDGET(node->data)))
            {
                gchar* text = nullptr;
                g_object_get(node->data, "text", &text, nullptr);
                refusals.push_back(text ? text : "");
                g_free(text);
                const gchar* title = gtk_window_get_title(GTK_WINDOW(node->data));
                refusalTitles.push_back(title ? title : "");
                gtk_dialog_response(GTK_DIALOG(node->data), GTK_RESPONSE_OK);
                boxShown = true;
            }
        g_list_free(windows);
        if (boxShown || next >= typed.size())
            return;
        for (wxWindow* window : wxTopLevelWindows)
        {
            auto* question = dynamic_cast<wxDialog*>(window);
            GtkEntry* field = question && question->IsModal() ? FirstEntry(question->GetHandle()) : nullptr;
            if (!field || refusals.size() != next)
                continue;
            // Typed into GTK's entry, whatever control holds it.
            gtk_entry_set_text(field, typed[next++].utf8_str());
            // Pressed once this tick is over: the refusal's own modal loop lets the timer run.
            wxTheApp->CallAfter([question] {
                wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
                ok.SetEventObject(question->FindWindow(wxID_OK));
                question->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
            });
            break;
        }
    });
    answer.Start(150);
    frame->OnExportVerticalProfile(command);
    answer.Stop();
    EXPECT_EQ(next, typed.size());
    ASSERT_EQ(refusals.size(), 2u);
    for (const std::string& refusal : refusals)
        EXPECT_NE(refusal.find("from 1 to 300"), std::string::npos) << refusal;
    // Titled as the program's other boxes, not with the toolkit's word.
    for (const std::string& title : refusalTitles)
        EXPECT_EQ(title, "Tavro");
    EXPECT_EQ(cv::imread(path.utf8_string(), cv::IMREAD_UNCHANGED).cols, 12);
}

// A long export runs on a worker while the window handles its events: what was queued before it
// runs before its first step is counted, and a close that comes meanwhile waits for its end and
// then asks about the unsaved work as any close does: a close from the program's code, and the
// window manager's request of the title bar's close button, which the toolkit drops for a
// disabled window.
TEST_F(MainWindowExports, LongExportsLeaveTheWindowAnsweringAndACloseWaitsForThem)
{
    for (const bool fromWindowManager : {false, true})
    {
        SCOPED_TRACE(fromWindowManager ? "close button" : "close from code");
        Import();
        frame->SetModified(true);
        wxCommandEvent command;
        bool queuedRan = false;
        std::vector<bool> queuedRanAtStep;
        bool closeVetoed = false;
        int questionsDuringExport = 0;
        int questions = 0;
        bool exporting = false;
        frame->answerMessage = [&](const wxString& message, long) {
            ++questions;
            if (exporting)
                ++questionsDuringExport;
            EXPECT_TRUE(message.StartsWith("Unsaved changes")) << message;
            return wxCANCEL;
        };
        frame->answerProgress = [&](const wxString&, int, int) {
            queuedRanAtStep.push_back(queuedRan);
            if (queuedRanAtStep.size() == 1)
            {
                if (fromWindowManager)
                    SendWindowManagerClose(frame);
                else
                {
                    wxCloseEvent close(wxEVT_CLOSE_WINDOW, frame->GetId());
                    close.SetEventObject(frame);
                    close.SetCanVeto(true);
                    frame->GetEventHandler()->ProcessEvent(close);
                    closeVetoed = close.GetVeto();
                }
            }
            // Time for the request to come through the display while the export runs.
            if (fromWindowManager)
                wxMilliSleep(20);
            return true;
        };
        // The file as an export that nothing disturbs writes it.
        path = HomeFile("reference.asc");
        {
            auto answer = std::move(frame->answerProgress);
            frame->answerProgress = [](const wxString&, int, int) { return true; };
            frame->OnExportImage(command);
            frame->answerProgress = std::move(answer);
        }
        const std::string reference = ReadBytes(path);
        ASSERT_FALSE(reference.empty());
        path = HomeFile("answering.asc");
        frame->CallAfter([&] { queuedRan = true; });
        exporting = true;
        frame->OnExportImage(command);
        exporting = false;
        ASSERT_FALSE(queuedRanAtStep.empty());
        EXPECT_TRUE(queuedRanAtStep.front()) << "the window handled no event before the first step";
        EXPECT_TRUE(closeVetoed || fromWindowManager);
        EXPECT_EQ(questionsDuringExport, 0) << "the close asked while the export ran";
        EXPECT_EQ(ReadBytes(path), reference) << "the point set is not whole";
        // The close comes once the export has ended; its question is answered Cancel, so the
        // window stays.
        PumpEvents(300);
        EXPECT_EQ(questions, 1);
        EXPECT_TRUE(frame->IsShown());
        frame->answerMessage = nullptr;
        frame->answerProgress = nullptr;
        frame->SetModified(false);
    }
}

// The point set, the object statistics and the class masks count their steps (rows, contours,
// classes) behind the progress; a cancel leaves the file as it was and is not reported as a
// failure.
TEST_F(MainWindowExports, LongExportsShowTheirProgressAndCanBeCancelled)
{
    Import();
    Corvane& engine = frame->GetActivePanel().engine;
    wxCommandEvent command;
    struct Step
    {
        int done;
        int total;
    };
    std::vector<Step> steps;
    bool cancel = false;
    frame->answerProgress = [&](const wxString&, int done, int total) {
        steps.push_back({done, total});
        return !cancel;
    };

    path = HomeFile("progress.asc");
    frame->OnExportImage(command);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().done, engine.image.rows);
    EXPECT_EQ(steps.back().total, engine.image.rows);
    EXPECT_EQ(steps.size(), static_cast<size_t>(engine.image.rows));
    const std::string points = ReadBytes(path);

    steps.clear();
    cancel = true;
    std::ofstream(path.utf8_string(), std::ios::trunc) << "old";
    {
        LogCapture log;
        frame->OnExportImage(command);
        EXPECT_EQ(ReadBytes(path), "old");
        EXPECT_FALSE(log.Contains("Cancelled by user"));
        EXPECT_FALSE(log.Contains("Could not export"));
    }
    EXPECT_EQ(steps.size(), 1u);

    // The object statistics the same way: the file as the steps wrote it, or, cancelled, the old one.
    cancel = false;
    steps.clear();
    path = HomeFile("progress objects.csv");
    frame->OnExportObjectStats(command);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().done, steps.back().total);
    const std::string objects = ReadBytes(path);
    EXPECT_EQ(objects.rfind("Class [Units:", 0), 0u) << objects;
    cancel = true;
    steps.clear();
    std::ofstream(path.utf8_string(), std::ios::trunc) << "old";
    {
        LogCapture log;
        frame->OnExportObjectStats(command);
        EXPECT_EQ(ReadBytes(path), "old");
        EXPECT_FALSE(log.Contains("Could not export"));
        EXPECT_FALSE(log.Contains("Written object statistics"));
    }
    EXPECT_EQ(steps.size(), 1u);

    // Class masks: one step per class; a cancel after the first mask stops there.
    const wxString folder = HomeFile("progress masks");
    ASSERT_TRUE(wxFileName::Mkdir(folder));
    const ExportClassesSettings all = AllMasksInto(folder, "P_");
    frame->answerMaskSettings = [&](const ExportClassesSettings&, int) { return std::optional<ExportClassesSettings>(all); };
    const int classes = static_cast<int>(engine.classes.size());
    ASSERT_GE(classes, 2);
    for (const bool cancelled : {false, true})
    {
        SCOPED_TRACE(cancelled);
        wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
        ASSERT_TRUE(wxFileName::Mkdir(folder));
        steps.clear();
        cancel = cancelled;
        LogCapture log;
        frame->OnExportClassAsImages(command);
        wxArrayString files;
        wxDir::GetAllFiles(folder, &files);
        EXPECT_EQ(files.size(), cancelled ? 1u : static_cast<size_t>(classes));
        ASSERT_EQ(steps.size(), cancelled ? 1u : static_cast<size_t>(classes));
        EXPECT_EQ(steps.back().total, classes);
        EXPECT_EQ(log.Contains("cancelled after 1 of"), cancelled);
        EXPECT_FALSE(log.Contains("masks written to")) << "a cancel is no failure";
    }
}

// A legend row at the class count (or beyond) names no class: refused before any question.
TEST_F(MainWindowExports, MasksOfRowsWithoutAClassAreRefused)
{
    Import();
    frame->answerMaskSettings = [](const ExportClassesSettings& settings, int) { return settings; };
    const unsigned count = static_cast<unsigned>(frame->GetActivePanel().engine.classes.size());
    for (const unsigned row : {count, count + 1, 0xFFFFFFFFu})
    {
        prompts.clear();
        path = HomeFile("row mask.png");
        LogCapture log;
        frame->ExportClassMask(row);
        EXPECT_TRUE(prompts.empty()) << row;
        EXPECT_TRUE(log.Contains("the legend has no class in row")) << row;
        EXPECT_FALSE(wxFileName::FileExists(path)) << row;
    }
    // The last row is a class.
    prompts.clear();
    frame->ExportClassMask(count - 1);
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_TRUE(wxFileName::FileExists(path));
}
