#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataview.h>
#include <wx/filesys.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <gtk/gtk.h>

#include "AppEvents.h"
#include "ExportClassesSettings.h"
#include "GuiTestSupport.h"
#include "LegendEditing.h"
#include "LegendModel.h"
#include "MainFrame.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "OpenCv2WxUtils.h"
#include "PageElements.h"
#include "Platform/LargeImages.h"
#include "support/LogCapture.h"
#include "support/MenuSupport.h"
#include "support/WindowTestSupport.h"

namespace
{
// The running window's legend and its model, with the session cleared: nothing unsaved for an
// import to ask about.
class LegendEditing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartProgram());
        frame = ProgramFrame();
        frame->ClearSession();
        legend = dynamic_cast<wxDataViewCtrl*>(wxWindow::FindWindowByName("dataviewCtrl", frame));
        ASSERT_NE(legend, nullptr);
        model = dynamic_cast<LegendModel*>(legend->GetModel());
        ASSERT_NE(model, nullptr);
    }

    // Imports a three-colour image into the running program, accepting the colour
    // identification; the legend shows its three classes.
    void ImportThreeClasses()
    {
        ASSERT_TRUE(ImportAccepted(*frame, ThreeBands(), "legend.png"));
        ASSERT_TRUE(frame->GetActivePanel().engine.IsValid());
        PumpEvents(500);
        ASSERT_EQ(model->GetCount(), 3u);
    }

    MainFrame* frame = nullptr;
    wxDataViewCtrl* legend = nullptr;
    LegendModel* model = nullptr;
};

// Closes the shown GTK message dialogs with OK; their number.
int AnswerMessageBoxes()
{
    int answered = 0;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next)
    {
        GtkWidget* widget = GTK_WIDGET(node->data);
        if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget))
        {
            gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
            ++answered;
        }
    }
    g_list_free(windows);
    return answered;
}

wxDataViewColumn* ColumnOf(wxDataViewCtrl& legend, unsigned modelColumn)
{
    for (unsigned i = 0; i < legend.GetColumnCount(); ++i)
        if (legend.GetColumn(i)->GetModelColumn() == modelColumn)
            return legend.GetColumn(i);
    return nullptr;
}
}  // namespace

TEST_F(LegendEditing, RenameAndUseOffChangeTheEngineClassesAndMarkTheSession)
{
    ASSERT_NO_FATAL_FAILURE(ImportThreeClasses());
    Corvane& engine = frame->GetActivePanel().engine;
    ASSERT_EQ(engine.classes.size(), 3u);
    frame->SetModified(false);

    // The control asks before it stores a new name; a name of another class (in other letters'
    // case) would be refused, so first a name the user may give.
    wxDataViewColumn* nameColumn = ColumnOf(*legend, LegendColumn::ClassName);
    ASSERT_NE(nameColumn, nullptr);
    const wxDataViewItem first = model->GetItem(0);
    const wxString newName = "Coarse 'sand'\n2";
    wxDataViewEvent done(wxEVT_DATAVIEW_ITEM_EDITING_DONE, legend, nameColumn, first);
    done.SetValue(wxVariant(newName));
    {
        LogCapture log;
        legend->ProcessWindowEvent(done);
        EXPECT_TRUE(done.IsAllowed());
        EXPECT_TRUE(log.Contains("Renamed class"));
    }
    EXPECT_FALSE(frame->IsModified());  // nothing is stored until the control stores the name
    ASSERT_TRUE(model->ChangeValue(wxVariant(newName), first, LegendColumn::ClassName));
    EXPECT_EQ(engine.classes[0]->Name, newName);
    EXPECT_TRUE(frame->IsModified());

    // A name that differs from another class's only in case is refused after a message; the
    // message box is GTK's own dialog, answered here through GTK.
    frame->SetModified(false);
    {
        int boxes = 0;
        wxTimer close;
        close.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { boxes += AnswerMessageBoxes(); });
        close.Start(200);
        wxDataViewEvent duplicate(wxEVT_DATAVIEW_ITEM_EDITING_DONE, legend, nameColumn, model->GetItem(2));
        duplicate.SetValue(wxVariant(engine.classes[1]->Name.Upper()));
        legend->ProcessWindowEvent(duplicate);
        close.Stop();
        EXPECT_FALSE(duplicate.IsAllowed());
        EXPECT_EQ(boxes, 1);
        EXPECT_FALSE(frame->IsModified());
        EXPECT_NE(engine.classes[2]->Name, engine.classes[1]->Name.Upper());
    }

    // A cancelled edit is not looked at.
    wxDataViewEvent cancelled(wxEVT_DATAVIEW_ITEM_EDITING_DONE, legend, nameColumn, first);
    cancelled.SetValue(wxVariant(wxString()));
    cancelled.SetEditCancelled();
    legend->ProcessWindowEvent(cancelled);
    EXPECT_TRUE(cancelled.IsAllowed());

    // Unticking Use the way the control stores it: the class leaves the analyses and is hidden.
    frame->SetModified(false);
    const wxDataViewItem second = model->GetItem(1);
    ASSERT_TRUE(engine.classes[1]->Use);
    {
        LogCapture log;
        ASSERT_TRUE(model->ChangeValue(wxVariant(false), second, LegendColumn::Use));
        EXPECT_TRUE(log.Contains("Toggled class usage for " + engine.classes[1]->Name.utf8_string()));
        EXPECT_FALSE(log.Contains("Toggled item"));
    }
    PumpEvents(300);
    EXPECT_FALSE(engine.classes[1]->Use);
    EXPECT_FALSE(engine.classes[1]->Show);
    EXPECT_TRUE(engine.classes[0]->Use);
    EXPECT_TRUE(frame->IsModified());

    // Hiding a class with the mouse (the Use column lies beyond the legend's visible width).
    frame->SetModified(false);
    wxDataViewColumn* stateColumn = ColumnOf(*legend, LegendColumn::State);
    ASSERT_NE(stateColumn, nullptr);
    const wxRect cell = legend->GetItemRect(model->GetItem(2), stateColumn);
    ASSERT_FALSE(cell.IsEmpty());
    frame->Raise();
    PumpEvents(200);
    {
        LogCapture log;
        wxUIActionSimulator sim;
        sim.MouseMove(legend->ClientToScreen(cell.GetPosition() + wxPoint(cell.width / 2, cell.height / 2)));
        PumpEvents(100);
        sim.MouseClick();
        PumpEvents(300);
        EXPECT_TRUE(log.Contains("Toggled item: " + engine.classes[2]->Name.utf8_string()));
    }
    EXPECT_FALSE(engine.classes[2]->Show);
    EXPECT_TRUE(engine.classes[2]->Use);
    EXPECT_TRUE(frame->IsModified());
}

TEST_F(LegendEditing, MenusHideUsedClassesCopyNamesAndMakeTheBackground)
{
    ASSERT_NO_FATAL_FAILURE(ImportThreeClasses());
    Corvane& engine = frame->GetActivePanel().engine;
    // One class hidden, one not used.
    model->ChangeValue(wxVariant(false), model->GetItem(0), LegendColumn::State);
    model->ChangeValue(wxVariant(false), model->GetItem(2), LegendColumn::Use);
    PumpEvents(300);
    frame->SetModified(false);

    const auto popUp = [&](unsigned modelColumn, const char* label) {
        bool chosen = false;
        wxTimer choose;
        choose.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { chosen = chosen || ChooseMenuItem(label); });
        choose.Start(200);
        wxDataViewEvent click(wxEVT_DATAVIEW_COLUMN_HEADER_RIGHT_CLICK, legend, ColumnOf(*legend, modelColumn));
        legend->ProcessWindowEvent(click);
        choose.Stop();
        PumpEvents(200);
        return chosen;
    };
    // GTK sends the row menu's event without a column: the column under the pointer counts.
    const auto popUpRow = [&](unsigned row, unsigned modelColumn, const char* label) {
        const wxRect cell = legend->GetItemRect(model->GetItem(row), ColumnOf(*legend, modelColumn));
        wxUIActionSimulator().MouseMove(legend->ClientToScreen(cell.GetPosition() + wxPoint(cell.width / 2, cell.height / 2)));
        PumpEvents(100);
        bool chosen = false;
        wxTimer choose;
        choose.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { chosen = chosen || ChooseMenuItem(label); });
        choose.Start(200);
        wxDataViewEvent click(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, legend, nullptr, model->GetItem(row));
        legend->ProcessWindowEvent(click);
        choose.Stop();
        PumpEvents(200);
        return chosen;
    };
    {
        LogCapture log;
        ASSERT_TRUE(popUp(LegendColumn::State, "Hide All"));
        // Only the shown, used class changed.
        EXPECT_EQ(std::count_if(log.messages.begin(), log.messages.end(),
                                [](const std::string& m) { return m.rfind("Toggled item: ", 0) == 0; }),
                  1);
    }
    EXPECT_FALSE(engine.classes[0]->Show);
    EXPECT_FALSE(engine.classes[1]->Show);
    EXPECT_FALSE(engine.classes[2]->Use);
    EXPECT_TRUE(frame->IsModified());

    ASSERT_TRUE(popUp(LegendColumn::ClassName, "Copy Class Names"));
    wxTextDataObject text;
    {
        wxClipboardLocker lock;
        ASSERT_TRUE(wxTheClipboard->GetData(text));
    }
    EXPECT_EQ(text.GetText(), engine.classes[0]->Name + "\n" + engine.classes[1]->Name + "\n" +
                                  engine.classes[2]->Name + "\n");

    // The second class becomes the transparent background: its pixels, its colour and its flags.
    frame->SetModified(false);
    const wxString colour = engine.classes[1]->Colour;
    const cv::Vec4b pixel = OpenCv2WxUtils::ColourToVec4b(wxColour(colour));
    const auto countOf = [&](const cv::Vec4b& value) {
        int n = 0;
        for (int y = 0; y < engine.image.rows; ++y)
            for (int x = 0; x < engine.image.cols; ++x)
                n += engine.image.at<cv::Vec4b>(y, x) == value;
        return n;
    };
    const int pixels = countOf(pixel);
    ASSERT_GT(pixels, 0);
    ASSERT_TRUE(popUpRow(1, LegendColumn::Colour, "Set As Background"));
    EXPECT_EQ(engine.classes[1]->Colour, TransparentColourString());
    EXPECT_FALSE(engine.classes[1]->Use);
    EXPECT_EQ(countOf(pixel), 0);
    EXPECT_EQ(countOf(cv::Vec4b(0, 0, 0, 0)), pixels);
    EXPECT_TRUE(frame->IsModified());
}

TEST_F(LegendEditing, ValueChangesWithoutAnEngineOnlyWarn)
{
    wxDataViewEvent changed(wxEVT_DATAVIEW_ITEM_VALUE_CHANGED, legend, legend->GetColumn(0), wxDataViewItem());
    LogCapture log;
    legend->ProcessWindowEvent(changed);
    EXPECT_TRUE(log.Contains("Class table: invalid item"));
    EXPECT_FALSE(frame->IsModified());
}

// The row menu of every column ends with "Export Mask", which writes the mask of the row that
// was clicked, also when another row is selected.
TEST_F(LegendEditing, EveryColumnsRowMenuExportsTheMaskOfTheRowClicked)
{
    ASSERT_NO_FATAL_FAILURE(ImportThreeClasses());
    const Corvane& engine = frame->GetActivePanel().engine;

    using Labels = std::vector<std::string>;
    struct Case
    {
        unsigned column;
        unsigned row;
        Labels menu;
    };
    const std::vector<Case> cases = {
        {LegendColumn::State, 2, {"Export Mask"}},
        {LegendColumn::Colour, 1,
         {"Set As Background", "-", "Copy Colour (Hex Code)", "Copy Colour (CSS Format)", "-", "Export Mask"}},
        {LegendColumn::ClassName, 0, {"Copy Class Name", "-", "Export Mask"}},
        {LegendColumn::Use, 2, {"Export Mask"}},
        {LegendColumn::Filler, 1, {"Export Mask"}},
    };
    frame->answerMaskSettings = [](const ExportClassesSettings& settings, int mode) {
        EXPECT_EQ(mode, 0);
        return std::optional<ExportClassesSettings>(settings);
    };
    for (const Case& c : cases)
    {
        const std::string path = TestHome() + "/legend mask " + std::to_string(c.column) + ".png";
        std::vector<wxString> titles;
        frame->answerFilePrompt = [&](const wxString& title, long) {
            titles.push_back(title);
            return wxString::FromUTF8(path);
        };
        Labels shown;
        frame->answerMenu = [&](wxMenu& menu) {
            shown = MenuLabels(menu);
            return MenuItemId(menu, "Export Mask");
        };
        legend->Select(model->GetItem(c.row == 0 ? 1 : 0));
        wxDataViewEvent click(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, legend, ColumnOf(*legend, c.column),
                              model->GetItem(c.row));
        legend->ProcessWindowEvent(click);
        frame->answerMenu = nullptr;
        EXPECT_EQ(shown, c.menu) << c.column;
        EXPECT_EQ(titles, std::vector<wxString>{"Export Image"}) << c.column;

        // Painted exactly where the panel has the colour of the row clicked.
        const cv::Mat mask = cv::imread(path, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(mask.type(), CV_8UC4) << c.column;
        ASSERT_EQ(mask.size(), engine.image.size()) << c.column;
        const cv::Vec4b colour = OpenCv2WxUtils::ColourToVec4b(wxColour(model->classes[c.row]->Colour));
        int painted = 0, wrong = 0;
        for (int y = 0; y < mask.rows; ++y)
            for (int x = 0; x < mask.cols; ++x)
            {
                const bool ofClass = engine.image.at<cv::Vec4b>(y, x) == colour;
                wrong += (mask.at<cv::Vec4b>(y, x)[3] == 255) != ofClass;
                painted += ofClass;
            }
        EXPECT_EQ(painted, 36) << c.column;
        EXPECT_EQ(wrong, 0) << c.column;
    }
    frame->answerFilePrompt = nullptr;
    frame->answerMaskSettings = nullptr;
}

// Use toggles and recolours in quick succession, with no event handled between them: once the
// window has caught up, the main image panel, the page pictures and the charts show the last
// state, whatever was still being made for the earlier ones.
TEST_F(LegendEditing, QuickChangesEndWithEverythingShowingTheLast)
{
    ASSERT_NO_FATAL_FAILURE(ImportThreeClasses());
    Corvane& engine = frame->GetActivePanel().engine;
    MainNotebook* notebook = Notebook();
    ASSERT_NE(notebook, nullptr);
    NotebookWebviewPage* panelPage = notebook->GetWebviewPage(0);
    NotebookWebviewPage* transitions = notebook->GetWebviewPage(3);
    NotebookWebviewPage* objects = notebook->GetWebviewPage(4);
    ASSERT_TRUE(panelPage && transitions && objects);
    ASSERT_TRUE(panelPage->IsPageLoaded() && transitions->IsPageLoaded() && objects->IsPageLoaded());
    const wxString chartId = PageScripts::ChartId(panelPage->charts[0]);
    ASSERT_EQ(ChartDatasetCount(panelPage, chartId), 3);

    ASSERT_TRUE(model->ChangeValue(wxVariant(false), model->GetItem(1), LegendColumn::Use));
    ASSERT_TRUE(model->ChangeValue(wxVariant(false), model->GetItem(2), LegendColumn::Use));
    ASSERT_TRUE(model->ChangeValue(wxVariant(true), model->GetItem(1), LegendColumn::Use));
    for (const wxString colour : {"#102030", "#405060"})
    {
        ASSERT_TRUE(::LegendEditing::RecolourPixels(engine.image, engine.classes[0]->Colour, colour));
        ASSERT_TRUE(model->ChangeValue(wxVariant(colour), model->GetItem(0), LegendColumn::Colour));
    }
    ASSERT_TRUE(WaitForPages(*frame));
    // Anything of an earlier change that came late would have been applied by now.
    PumpEvents(500);
    ASSERT_TRUE(frame->ArePagesUpToDate());
    ASSERT_EQ(engine.classes[0]->Colour.Upper(), "#405060");
    ASSERT_FALSE(engine.classes[2]->Use);

    const cv::Mat expected = engine.GetFilteredClassImage(Corvane::NotUsed, 128);
    auto* imagePanel = FindFirstWindow<MainImagePanel>(frame);
    ASSERT_NE(imagePanel, nullptr);
    ASSERT_FALSE(imagePanel->graphicsBitmap.IsNull());
    const wxImage shown = imagePanel->graphicsBitmap.ConvertToImage();
    const wxImage wanted = Platform::MakeGraphicsBitmap(expected).ConvertToImage();
    ASSERT_TRUE(shown.IsOk() && wanted.IsOk());
    ASSERT_EQ(shown.GetSize(), wanted.GetSize());
    const size_t pixels = static_cast<size_t>(shown.GetWidth()) * static_cast<size_t>(shown.GetHeight());
    EXPECT_TRUE(std::equal(shown.GetData(), shown.GetData() + 3 * pixels, wanted.GetData()));
    EXPECT_TRUE(std::equal(shown.GetAlpha(), shown.GetAlpha() + pixels, wanted.GetAlpha()));

    EXPECT_TRUE(SamePixels(ServedPicture(transitions, PageScripts::ImageId(transitions->images[0])), expected));
    EXPECT_TRUE(SamePixels(ServedPicture(objects, PageScripts::ImageId(objects->images[0])), expected));
    EXPECT_EQ(ChartDatasetCount(panelPage, chartId), 2);
}

// After a change the page in view is rebuilt first, then the others from the last page; a page
// brought into view while it waits goes next.
TEST_F(LegendEditing, ThePageInViewIsRebuiltFirst)
{
    ASSERT_NO_FATAL_FAILURE(ImportThreeClasses());
    MainNotebook* notebook = Notebook();
    ASSERT_NE(notebook, nullptr);
    ASSERT_TRUE(WaitForPages(*frame));
    NotebookWebviewPage* transitions = notebook->GetWebviewPage(3);
    NotebookWebviewPage* profile = notebook->GetWebviewPage(1);
    ASSERT_TRUE(transitions && profile);
    notebook->SetSelection(3);
    ASSERT_TRUE(WaitForPages(*frame));
    ASSERT_TRUE(frame->WaitingRebuilds().empty());

    ASSERT_TRUE(model->ChangeValue(wxVariant(false), model->GetItem(1), LegendColumn::Use));
    // The change's notice is handled; the rebuild's first step has not run yet.
    wxTheApp->ProcessPendingEvents();
    const std::vector<int> waiting = frame->WaitingRebuilds();
    ASSERT_GE(waiting.size(), 3u);
    EXPECT_EQ(waiting.front(), transitions->GetId());
    EXPECT_EQ(waiting[1], notebook->GetWebviewPage(notebook->GetPageCount() - 1)->GetId());

    notebook->SetSelection(1);
    EXPECT_EQ(frame->WaitingRebuilds().front(), profile->GetId());
    ASSERT_TRUE(WaitForPages(*frame));
    EXPECT_TRUE(frame->WaitingRebuilds().empty());
    notebook->SetSelection(0);
    PumpEvents(200);
}

// A class picture that was finished for one change and is handed over only after a newer change
// has begun is dropped: the window ends showing the newer one.
TEST_F(LegendEditing, APictureOvertakenByANewerChangeIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(ImportThreeClasses());
    Corvane& engine = frame->GetActivePanel().engine;
    NotebookWebviewPage* objects = Notebook()->GetWebviewPage(4);
    ASSERT_TRUE(objects && objects->IsPageLoaded());

    ASSERT_TRUE(model->ChangeValue(wxVariant(false), model->GetItem(1), LegendColumn::Use));
    // The rebuild starts; its picture is made meanwhile and waits to be handed over.
    wxTheApp->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The next change begins before that picture is taken in.
    engine.classes[2]->Use = false;
    wxCommandEvent changed(EVT_PANEL_CHANGED);
    frame->ProcessWindowEvent(changed);
    ASSERT_TRUE(WaitForPages(*frame));
    PumpEvents(300);

    const cv::Mat expected = engine.GetFilteredClassImage(Corvane::NotUsed, 128);
    auto* imagePanel = FindFirstWindow<MainImagePanel>(frame);
    ASSERT_NE(imagePanel, nullptr);
    const wxImage shown = imagePanel->graphicsBitmap.ConvertToImage();
    const wxImage wanted = Platform::MakeGraphicsBitmap(expected).ConvertToImage();
    ASSERT_TRUE(shown.IsOk() && wanted.IsOk());
    ASSERT_EQ(shown.GetSize(), wanted.GetSize());
    const size_t pixels = static_cast<size_t>(shown.GetWidth()) * static_cast<size_t>(shown.GetHeight());
    EXPECT_TRUE(std::equal(shown.GetAlpha(), shown.GetAlpha() + pixels, wanted.GetAlpha()));
    EXPECT_TRUE(SamePixels(ServedPicture(objects, PageScripts::ImageId(objects->images[0])), expected));
}

// The colour cell's tooltip names the colour of the row under the pointer, first row included;
// elsewhere there is none.
TEST_F(LegendEditing, ColourTooltipIsThatOfTheRowUnderThePointer)
{
    ASSERT_NO_FATAL_FAILURE(ImportThreeClasses());
    frame->Raise();
    PumpEvents(200);
    wxUIActionSimulator sim;
    const auto hover = [&](unsigned row, unsigned column) {
        const wxRect cell = legend->GetItemRect(model->GetItem(row), ColumnOf(*legend, column));
        EXPECT_FALSE(cell.IsEmpty()) << row;
        // Two moves inside the cell: the second one gives a motion within the same cell.
        sim.MouseMove(legend->ClientToScreen(cell.GetPosition() + wxPoint(cell.width / 2, cell.height / 2 - 1)));
        PumpEvents(50);
        sim.MouseMove(legend->ClientToScreen(cell.GetPosition() + wxPoint(cell.width / 2, cell.height / 2 + 1)));
        PumpEvents(100);
        return legend->GetToolTip() ? legend->GetToolTipText() : wxString();
    };
    for (unsigned row : {2u, 0u, 1u})
        EXPECT_EQ(hover(row, LegendColumn::Colour), model->classes[row]->Colour) << row;
    EXPECT_EQ(hover(1, LegendColumn::ClassName), "");
}

// A Use toggle rebuilds every page: it shows the busy cursor from the edit on, not half a second
// later (the rebuild's steps may hold the window's thread meanwhile, and a cursor that waited for
// its timer came seconds late), until the page in view has drawn it; then the cursor goes.
TEST_F(LegendEditing, ASlowEditShowsTheBusyCursorUntilThePageInViewHasDrawnIt)
{
    ASSERT_NO_FATAL_FAILURE(ImportThreeClasses());
    MainNotebook* notebook = Notebook();
    ASSERT_NE(notebook, nullptr);
    notebook->SetSelection(0);
    ASSERT_TRUE(WaitForPages(*frame));
    NotebookWebviewPage* page = notebook->GetWebviewPage(0);
    ASSERT_TRUE(page && page->IsPageLoaded());
    // Drawn: the rebuilds done, the page has run what it was sent, no busy cursor left.
    const auto drawn = [&] { return frame->ArePagesUpToDate() && !page->IsDrawingWatched() && !wxIsBusy(); };

    // Shown by the edit itself, before any event has been handled.
    ASSERT_TRUE(model->ChangeValue(wxVariant(false), model->GetItem(2), LegendColumn::Use));
    EXPECT_TRUE(wxIsBusy()) << "a Use toggle showed no busy cursor at once";
    ASSERT_TRUE(WaitUntil(drawn, 10000));

    // The page is kept busy for 1.5 s before it gets the edit: the edit's own watch shows the
    // cursor at once, where the page's watch of its drawing would show it only from half a
    // second on.
    page->RunScript("{ const end = Date.now() + 1500; while (Date.now() < end) {} } true");
    wxStopWatch clock;
    ASSERT_TRUE(model->ChangeValue(wxVariant(true), model->GetItem(2), LegendColumn::Use));
    long busyFrom = -1;
    bool busyThroughout = true;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const bool busy = wxIsBusy();
            if (busyFrom < 0 && busy)
                busyFrom = clock.Time();
            if (!busy && clock.Time() < 1300)
                busyThroughout = false;
            return clock.Time() > 200 && drawn();
        },
        10000));
    const long done = clock.Time();
    EXPECT_GE(busyFrom, 0);
    EXPECT_LT(busyFrom, NotebookWebviewPage::kBusyDelayMs - 200);
    EXPECT_TRUE(busyThroughout) << "the busy cursor went before the page had drawn the edit";
    EXPECT_GE(done, 1400);
    EXPECT_FALSE(wxIsBusy()) << "the busy cursor stayed after the page had drawn the edit";
    EXPECT_TRUE(frame->GetActivePanel().engine.classes[2]->Use);
}

// A Use toggle and a recolour change no pixel's class: their class pictures are painted on the
// picture worker from the class index of the panel, with no copy of the panel on the window's
// thread, and show exactly what a picture of the panel made anew shows.
TEST_F(LegendEditing, UseTogglesAndRecoloursCopyNoPixelsAndShowThePictureAFullRebuildShows)
{
    ASSERT_NO_FATAL_FAILURE(ImportThreeClasses());
    ASSERT_TRUE(WaitForPages(*frame));
    Corvane& engine = frame->GetActivePanel().engine;
    NotebookWebviewPage* objects = Notebook()->GetWebviewPage(4);
    ASSERT_TRUE(objects && objects->IsPageLoaded() && !objects->images.empty());
    auto* imagePanel = FindFirstWindow<MainImagePanel>(frame);
    ASSERT_NE(imagePanel, nullptr);
    const auto showsTheFreshPicture = [&] {
        const cv::Mat expected = engine.GetFilteredClassImage(Corvane::NotUsed, 128);
        EXPECT_TRUE(SamePixels(ServedPicture(objects, PageScripts::ImageId(objects->images[0])), expected));
        const wxImage shown = imagePanel->graphicsBitmap.ConvertToImage();
        const wxImage wanted = Platform::MakeGraphicsBitmap(expected).ConvertToImage();
        ASSERT_TRUE(shown.IsOk() && wanted.IsOk());
        ASSERT_EQ(shown.GetSize(), wanted.GetSize());
        const size_t bytes = static_cast<size_t>(shown.GetWidth()) * static_cast<size_t>(shown.GetHeight()) * 3;
        EXPECT_TRUE(std::equal(shown.GetData(), shown.GetData() + bytes, wanted.GetData()));
        EXPECT_TRUE(std::equal(shown.GetAlpha(), shown.GetAlpha() + bytes / 3, wanted.GetAlpha()));
    };

    const std::uint64_t copied = PanelPicturePixelsCopiedOnThisThread();
    ASSERT_TRUE(model->ChangeValue(wxVariant(false), model->GetItem(1), LegendColumn::Use));
    ASSERT_TRUE(WaitForPages(*frame));
    PumpEvents(300);
    EXPECT_EQ(PanelPicturePixelsCopiedOnThisThread(), copied) << "a Use toggle copied the panel";
    showsTheFreshPicture();
    // Every chart of every page holds the datasets of a chart made anew, whether it was made anew
    // or had its datasets changed.
    for (size_t i = 0; i < Notebook()->GetPageCount(); ++i)
        if (NotebookWebviewPage* page = Notebook()->GetWebviewPage(i); page && page->IsPageLoaded())
            for (ChartVariant& chart : page->charts)
            {
                const wxString id = PageScripts::ChartId(chart);
                const nlohmann::json fresh = std::visit([&](ChartBase& held) { return held.MakeConfig(engine); }, chart);
                if (!fresh.contains("data") || !fresh["data"].is_object() || !fresh["data"].contains("datasets"))
                    continue;
                nlohmann::json wanted = nlohmann::json::array();
                for (const auto& dataset : fresh["data"]["datasets"])
                    wanted.push_back({dataset.value("label", ""), dataset.contains("data") && dataset["data"].is_array()
                                                                      ? dataset["data"].size() : 0});
                const std::optional<wxString> held = Platform::RunScriptAndWait(
                    page->webView, "JSON.stringify(Chart.getChart('" + id + "').data.datasets.map((d) => [d.label ?? '', " +
                                       "Array.isArray(d.data) ? d.data.length : 0]))");
                ASSERT_TRUE(held) << id;
                EXPECT_EQ(nlohmann::json::parse(held->utf8_string()), wanted) << page->pageName << " " << id;
            }

    // As a recolour from the colour cell: the engine's pixels, then the class.
    const wxString from = engine.classes[0]->Colour;
    ASSERT_TRUE(::LegendEditing::RecolourPixels(engine.image, from, "#123456"));
    ASSERT_TRUE(model->ChangeValue(wxVariant(wxString("#123456")), model->GetItem(0), LegendColumn::Colour));
    ASSERT_TRUE(WaitForPages(*frame));
    PumpEvents(300);
    EXPECT_EQ(PanelPicturePixelsCopiedOnThisThread(), copied) << "a recolour copied the panel";
    showsTheFreshPicture();

    // A change of the panel itself copies it again.
    wxCommandEvent changed(EVT_PANEL_CHANGED);
    frame->ProcessWindowEvent(changed);
    ASSERT_TRUE(WaitForPages(*frame));
    PumpEvents(300);
    EXPECT_EQ(PanelPicturePixelsCopiedOnThisThread(), copied + engine.image.total());
    showsTheFreshPicture();
}

namespace
{
// From now on the page records every chart it makes anew (makeChart) and every chart whose
// datasets it changes (chartManager.changeDatasets): the call, the chart, the bytes of the
// configuration or of the datasets it was sent, the positions of the datasets removed and the
// number inserted.
const char* const kRecordChartCalls = R"(
window.chartCalls = [];
if (!window.chartCallsRecorded) {
  window.chartCallsRecorded = true;
  const make = window.makeChart;
  window.makeChart = function (id, config, states) {
    window.chartCalls.push(['make', id, config.length, [], 0]);
    return make.apply(this, arguments);
  };
  const change = chartManager.changeDatasets.bind(chartManager);
  chartManager.changeDatasets = function (id, shown, removed, inserted, states) {
    window.chartCalls.push(['change', id, inserted.length, removed, JSON.parse(inserted).length]);
    return change(id, shown, removed, inserted, states);
  };
}
true)";

struct ChartCall
{
    std::string call;
    size_t bytes = 0;
    std::vector<size_t> removed;
    size_t inserted = 0;
};

// The loaded result pages, recording their chart calls from now on.
std::vector<NotebookWebviewPage*> RecordChartCalls(MainNotebook& notebook)
{
    std::vector<NotebookWebviewPage*> pages;
    for (size_t i = 0; i < notebook.GetPageCount(); ++i)
        if (NotebookWebviewPage* page = notebook.GetWebviewPage(i); page && page->IsPageLoaded())
        {
            EXPECT_TRUE(Platform::RunScriptAndWait(page->webView, kRecordChartCalls)) << page->pageName;
            pages.push_back(page);
        }
    return pages;
}

// What the pages recorded, by chart, and a new record from now on.
std::map<std::string, std::vector<ChartCall>> TakeChartCalls(const std::vector<NotebookWebviewPage*>& pages)
{
    std::map<std::string, std::vector<ChartCall>> calls;
    for (NotebookWebviewPage* page : pages)
    {
        const std::optional<wxString> recorded =
            Platform::RunScriptAndWait(page->webView, "(() => { const calls = JSON.stringify(window.chartCalls); "
                                                      "window.chartCalls = []; return calls; })()");
        EXPECT_TRUE(recorded) << page->pageName;
        if (!recorded)
            continue;
        for (const nlohmann::json& each : nlohmann::json::parse(recorded->utf8_string()))
            calls[each[1].get<std::string>()].push_back(
                {each[0].get<std::string>(), each[2].get<size_t>(), each[3].get<std::vector<size_t>>(),
                 each[4].get<size_t>()});
    }
    return calls;
}

// Whether the chart holds a dataset of each class in use, which a Use toggle adds or takes away
// leaving the others as they are.
bool DatasetOfEachClass(const ChartVariant& chart)
{
    return std::holds_alternative<VariogramChart>(chart) || std::holds_alternative<ObjWidthHeightChart>(chart) ||
           std::holds_alternative<ObjProportionsChart>(chart);
}
}  // namespace

// A Use toggle reaches the charts that hold a dataset of each class (the semivariograms, the
// objects' scatter and proportions) as the change of that class's dataset alone: taken out of
// use, its dataset is removed and none is sent; put back, that one dataset is sent, a fraction
// of the chart's configuration. No chart is both made anew and changed by one edit.
TEST_F(LegendEditing, AUseToggleSendsTheChartsOfADatasetAClassOnlyThatClasssDataset)
{
    ASSERT_NO_FATAL_FAILURE(ImportThreeClasses());
    ASSERT_TRUE(WaitForPages(*frame));
    const Corvane& engine = frame->GetActivePanel().engine;
    const std::vector<NotebookWebviewPage*> pages = RecordChartCalls(*Notebook());
    std::map<std::string, ChartVariant*> perClass;
    for (NotebookWebviewPage* page : pages)
        for (ChartVariant& chart : page->charts)
            if (DatasetOfEachClass(chart))
                perClass[PageScripts::ChartId(chart).utf8_string()] = &chart;
    ASSERT_EQ(perClass.size(), 3u);

    for (const bool use : {false, true})
    {
        SCOPED_TRACE(use ? "put back in use" : "taken out of use");
        ASSERT_TRUE(model->ChangeValue(wxVariant(use), model->GetItem(1), LegendColumn::Use));
        ASSERT_TRUE(WaitForPages(*frame));
        PumpEvents(300);
        const std::map<std::string, std::vector<ChartCall>> calls = TakeChartCalls(pages);
        for (const auto& [id, chart] : perClass)
        {
            SCOPED_TRACE(id);
            const auto got = calls.find(id);
            ASSERT_NE(got, calls.end()) << "the chart was sent nothing";
            ASSERT_EQ(got->second.size(), 1u);
            const ChartCall& call = got->second.front();
            EXPECT_EQ(call.call, "change");
            EXPECT_EQ(call.removed, use ? std::vector<size_t>{} : std::vector<size_t>{1});
            EXPECT_EQ(call.inserted, use ? 1u : 0u);
            const size_t whole = std::visit([&](ChartBase& held) { return held.MakeConfig(engine); }, *chart)
                                     .dump()
                                     .size();
            EXPECT_LT(call.bytes * 2, whole) << "sent " << call.bytes << " bytes of a configuration of " << whole;
        }
        for (const auto& [id, each] : calls)
        {
            const auto sent = [&each = each](const char* call) {
                return std::any_of(each.begin(), each.end(), [call](const ChartCall& c) { return c.call == call; });
            };
            EXPECT_FALSE(sent("make") && sent("change")) << id;
        }
    }
}

// A change of the panel itself, and a Use toggle that comes with one, make every chart of every
// page anew: none is sent only a change of its datasets, even where the datasets it shows are
// those it is to show.
TEST_F(LegendEditing, APanelChangeMakesEveryChartAnew)
{
    ASSERT_NO_FATAL_FAILURE(ImportThreeClasses());
    ASSERT_TRUE(WaitForPages(*frame));
    const std::vector<NotebookWebviewPage*> pages = RecordChartCalls(*Notebook());
    const struct
    {
        const char* name;
        bool withToggle;
    } cases[] = {{"the panel changed", false}, {"a Use toggle with a change of the panel", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.withToggle)
        {
            ASSERT_TRUE(model->ChangeValue(wxVariant(false), model->GetItem(1), LegendColumn::Use));
        }
        wxCommandEvent changed(EVT_PANEL_CHANGED);
        frame->ProcessWindowEvent(changed);
        ASSERT_TRUE(WaitForPages(*frame));
        PumpEvents(300);
        const std::map<std::string, std::vector<ChartCall>> calls = TakeChartCalls(pages);
        for (NotebookWebviewPage* page : pages)
            for (const ChartVariant& chart : page->charts)
            {
                const std::string id = PageScripts::ChartId(chart).utf8_string();
                const auto got = calls.find(id);
                ASSERT_NE(got, calls.end()) << id << " was sent nothing";
                for (const ChartCall& call : got->second)
                    EXPECT_EQ(call.call, "make") << id;
            }
    }
}
