#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <wx/app.h>
#include <wx/bmpcbox.h>
#include <wx/checkbox.h>
#include <wx/filesys.h>
#include <wx/menu.h>
#include <wx/popupwin.h>
#include <wx/progdlg.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "AppEvents.h"
#include "ContourAnalyser.h"
#include "ContourStatsTransient.h"
#include "GuiTestSupport.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "ObjectStatsFilterTransient.h"
#include "PageMessage.h"
#include "TransitionFilterTransient.h"
#include "TransitionStatsTablePopup.h"
#include "WorkerTask.h"
#include "ClipboardUtils.h"
#include "support/MenuSupport.h"
#include "support/ControlEvents.h"
#include "support/LogCapture.h"
#include "support/WindowTestSupport.h"

// The tests of one run share one program, and the shut-down test of MainWindowTest.cpp ends it:
// this file sorts before that one.

namespace
{
// Red around a green ring whose hole holds a blue square, and a second, solid green block.
wxImage RingImage()
{
    wxImage image(30, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
        {
            const bool ring = x >= 3 && x < 13 && y >= 3 && y < 13;
            const bool hole = x >= 6 && x < 10 && y >= 6 && y < 10;
            const bool block = x >= 18 && x < 24 && y >= 8 && y < 16;
            if (hole)
                image.SetRGB(x, y, 20, 40, 230);
            else if (ring || block)
                image.SetRGB(x, y, 30, 200, 40);
            else
                image.SetRGB(x, y, 220, 30, 30);
        }
    return image;
}

bool AnyControlEnabled(wxWindow* popup)
{
    for (wxWindow* control : popup->GetChildren())
        if (control->IsEnabled())
            return true;
    return false;
}

// A real click at a point of the screen.
void ClickAt(const wxPoint& point)
{
    wxUIActionSimulator sim;
    sim.MouseMove(point);
    PumpEvents(100);
    sim.MouseClick();
    PumpEvents(100);
}

void ClickOn(wxWindow* window)
{
    ClickAt(window->GetScreenRect().GetPosition() + wxPoint(window->GetSize().x / 2, window->GetSize().y / 2));
}

// The cursor GTK shows with the pointer where it is: that of the window under it, or of the
// first of its parents that has one.
GdkCursorType CursorUnderThePointer()
{
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    for (GdkWindow* window = gdk_device_get_window_at_position(pointer, nullptr, nullptr); window;
         window = gdk_window_get_parent(window))
        if (GdkCursor* cursor = gdk_window_get_cursor(window))
            return gdk_cursor_get_cursor_type(cursor);
    return GDK_X_CURSOR;
}

// A million objects of five points over the ring image, for a picture that takes seconds to
// draw: ellipses, fitted to each object as it is drawn, the slowest.
ContourSet ManyObjects()
{
    ContourSet many;
    constexpr int kObjects = 1000000;
    many.contours.reserve(kObjects);
    many.hierarchy.resize(kObjects);
    for (int i = 0; i < kObjects; ++i)
    {
        const int x = i % 25;
        const int y = (i / 25) % 16;
        many.contours.push_back(std::vector<cv::Point>{{x, y}, {x + 2, y}, {x + 4, y + 2}, {x + 2, y + 4}, {x, y + 3}});
        many.hierarchy[static_cast<size_t>(i)] = cv::Vec4i(i + 1 < kObjects ? i + 1 : -1, i - 1, -1, -1);
    }
    many.stats.assign(kObjects, 10.0);
    return many;
}

// The open progress dialog, if any.
wxProgressDialog* ShownProgressDialog()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxProgressDialog*>(window); dialog && dialog->IsShown())
            return dialog;
    return nullptr;
}

class MainWindowImageFilters : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartProgram());
        frame = ProgramFrame();
        notebook = Notebook();
        ASSERT_TRUE(frame && notebook);
        ASSERT_EQ(notebook->GetPageCount(), 5u);
        ASSERT_TRUE(ImportAccepted(*frame, RingImage(), "ring.png"));
        ASSERT_TRUE(Objects()->IsPageLoaded() && Transitions()->IsPageLoaded());
        PumpEvents(500);
        ASSERT_EQ(Engine().classes.size(), 3u);
        ASSERT_EQ(Engine().contours.size(), 3u);
    }

    void TearDown() override { DismissPopupsAndClearSession(frame); }

    NotebookWebviewPage* Transitions() { return notebook->GetWebviewPage(3); }
    NotebookWebviewPage* Objects() { return notebook->GetWebviewPage(4); }
    Corvane& Engine() { return frame->GetActivePanel().engine; }
    int ClassIndex(const char* colour)
    {
        for (size_t i = 0; i < Engine().classes.size(); ++i)
            if (Engine().classes[i]->Colour.IsSameAs(colour, false))
                return static_cast<int>(i);
        return -1;
    }

    void Post(NotebookWebviewPage* page, nlohmann::json payload)
    {
        HandlePageEvent(*frame, *page, std::move(payload));
        PumpEvents(100);
    }

    void SendUpdate(const nlohmann::json& payload) { RequestOptionsUpdate(*frame, &payload); }

    MainFrame* frame = nullptr;
    MainNotebook* notebook = nullptr;
};
}  // namespace

// The objects gear opens the filter with the first used class, which the image then highlights;
// a change draws the engine's overlay for the options sent, and Clear the plain class image.
TEST_F(MainWindowImageFilters, ObjectOverlayFollowsTheFilterPopup)
{
    const wxString imageId = PageScripts::ImageId(Objects()->images[0]);
    auto& image = std::get<ObjectStatsImage>(Objects()->images[0]);
    Post(Objects(), {{"eventType", "evt_imageSettingsBtn"}, {"objectType", "image"}, {"element", imageId.utf8_string()}});
    ASSERT_EQ(OpenPopups().size(), 1u);
    auto* popup = dynamic_cast<ObjectStatsFilterTransient*>(OpenPopups()[0]);
    ASSERT_NE(popup, nullptr);
    const auto used = Engine().GetClassPtrs(Corvane::Used);
    ASSERT_FALSE(used.empty());
    EXPECT_EQ(image.GetHighlightClass(), used.front());

    // The answer the popup gives for "Centroids" ticked, for the green class.
    const int green = ClassIndex("#1EC828");
    ASSERT_GE(green, 0);
    ObjDrawOptions options = wxGetApp().GetSettings().objDrawOptionsAll;
    options.flags |= ObjDrawOptions::DrawCentroids;
    FilterPopupData::ObjectFilterUpdate update;
    update.selIndex = green;
    update.options = options;
    const PopupOptions::Target target{imageId.utf8_string(), 4};
    SendUpdate(FilterPopupData::ObjectFilterJson(target, update));
    EXPECT_TRUE(image.GetFilterApplied());
    EXPECT_TRUE(wxGetApp().GetSettings().objDrawOptionsAll.flags & ObjDrawOptions::DrawCentroids);
    EXPECT_EQ(image.GetHighlightClass(), Engine().classes[static_cast<size_t>(green)]);
    EXPECT_TRUE(SamePixels(ServedPicture(Objects(), imageId),
                     Engine().MakeAnnotatedContourImage(*Engine().classes[static_cast<size_t>(green)], options, 128)));

    // A class position that names no class (none chosen, or one past the last) changes nothing:
    // not the image, its flags or the settings.
    const wxString shown = Objects()->ServedImageFile(imageId);
    for (const int position : {-1, static_cast<int>(Engine().classes.size())})
    {
        update.selIndex = position;
        update.options.flags = 0;
        LogCapture log;
        SendUpdate(FilterPopupData::ObjectFilterJson(target, update));
        EXPECT_TRUE(log.Contains("Object filter: choose a class to highlight")) << position;
        EXPECT_EQ(Objects()->ServedImageFile(imageId), shown) << position;
        EXPECT_TRUE(image.GetFilterApplied()) << position;
        EXPECT_EQ(image.GetHighlightClass(), Engine().classes[static_cast<size_t>(green)]) << position;
        EXPECT_TRUE(wxGetApp().GetSettings().objDrawOptionsAll.flags & ObjDrawOptions::DrawCentroids) << position;
    }

    update.clear = true;
    SendUpdate(FilterPopupData::ObjectFilterJson(target, update));
    EXPECT_FALSE(image.GetFilterApplied());
    EXPECT_TRUE(SamePixels(ServedPicture(Objects(), imageId), Engine().GetFilteredClassImage(Corvane::NotUsed, 128)));
}

// The filters' pictures are drawn and encoded on a worker behind the runner, with the windows
// disabled and the busy cursor shown, and the window goes on handling its events meanwhile.
TEST_F(MainWindowImageFilters, FilterPicturesAreMadeOffTheWindowsThread)
{
    const wxString objectsImage = PageScripts::ImageId(Objects()->images[0]);
    const wxString transitionsImage = PageScripts::ImageId(Transitions()->images[0]);
    FilterPopupData::ObjectFilterUpdate objects;
    objects.selIndex = 0;
    objects.options = wxGetApp().GetSettings().objDrawOptionsAll;
    FilterPopupData::TransitionFilterUpdate transitions;
    transitions.selIndex = 0;
    transitions.srcIndex = 1;
    const struct
    {
        nlohmann::json payload;
        NotebookWebviewPage* page;
        wxString image;
    } updates[] = {{FilterPopupData::ObjectFilterJson({objectsImage.utf8_string(), 4}, objects), Objects(), objectsImage},
                   {FilterPopupData::TransitionFilterJson({transitionsImage.utf8_string(), 3}, transitions),
                    Transitions(), transitionsImage}};
    for (const auto& update : updates)
    {
        // The popup of the filter is open, as when the user ticks in it.
        const bool objectsFilter = update.page == Objects();
        Post(update.page, {{"eventType", "evt_imageSettingsBtn"}, {"objectType", "image"},
                           {"element", update.image.utf8_string()}});
        ASSERT_EQ(OpenPopups().size(), 1u);
        wxWeakRef<wxPopupTransientWindow> popup(OpenPopups()[0]);
        EXPECT_TRUE(objectsFilter ? dynamic_cast<ObjectStatsFilterTransient*>(popup.get()) != nullptr
                                  : dynamic_cast<TransitionFilterTransient*>(popup.get()) != nullptr);
        bool popupTakesChanges = true;
        bool popupKeepsItsWindow = false;
        std::vector<wxString> works;
        std::atomic<bool> onWorker{true};
        std::atomic<bool> held{false};
        std::atomic<bool> released{false};
        WorkerTask::SetTestFault([&](const wxString& what) {
            works.push_back(what);
            onWorker = onWorker && !wxThread::IsMain();
            held = true;
            for (int i = 0; i < 400 && !released; ++i)
                wxMilliSleep(5);
        });
        bool busy = false;
        bool disabled = false;
        wxTimer look;
        look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!held || released)
                return;
            busy = wxIsBusy();
            disabled = !frame->IsEnabled();
            popupTakesChanges = popup && AnyControlEnabled(popup);
            popupKeepsItsWindow = popup && popup->IsEnabled() && popup->IsShown();
            released = true;
        });
        look.Start(10);
        const wxString before = update.page->ServedImageFile(update.image);
        SendUpdate(update.payload);
        look.Stop();
        WorkerTask::SetTestFault(nullptr);
        EXPECT_EQ(works, std::vector<wxString>{_("draw the picture")}) << update.payload.dump();
        EXPECT_TRUE(onWorker) << update.payload.dump();
        EXPECT_TRUE(busy && disabled) << "the window was not busy while the picture was made: " << update.payload.dump();
        EXPECT_NE(update.page->ServedImageFile(update.image), before) << update.payload.dump();
        EXPECT_FALSE(popupTakesChanges) << "the popup took changes while its picture was made";
        // Its own window stays enabled: disabling it ends its grab.
        EXPECT_TRUE(popupKeepsItsWindow);
        EXPECT_TRUE(popup && AnyControlEnabled(popup)) << "the popup did not take changes again";
        for (wxPopupTransientWindow* open : OpenPopups())
            open->Dismiss();
        PumpEvents(200);
    }
}

// Apply highlights the pixels of one class that have the source class in the chosen direction.
TEST_F(MainWindowImageFilters, TransitionFilterHighlightsTheNeighbourPixels)
{
    const wxString imageId = PageScripts::ImageId(Transitions()->images[0]);
    auto& image = std::get<TransitionNeighbourImage>(Transitions()->images[0]);
    Post(Transitions(),
         {{"eventType", "evt_imageSettingsBtn"}, {"objectType", "image"}, {"element", imageId.utf8_string()}});
    ASSERT_EQ(OpenPopups().size(), 1u);
    EXPECT_NE(dynamic_cast<TransitionFilterTransient*>(OpenPopups()[0]), nullptr);

    const int red = ClassIndex("#DC1E1E");
    const int green = ClassIndex("#1EC828");
    ASSERT_TRUE(red >= 0 && green >= 0);
    const PopupOptions::Target target{imageId.utf8_string(), 3};
    FilterPopupData::TransitionFilterUpdate apply;
    apply.selIndex = green;
    apply.srcIndex = red;
    apply.direction = Direction::Right;
    SendUpdate(FilterPopupData::TransitionFilterJson(target, apply));
    ASSERT_TRUE(image.GetFilterApplied());
    const FilterConditions conditions(Engine().classes[static_cast<size_t>(green)],
                                      Engine().classes[static_cast<size_t>(red)],
                                      static_cast<std::uint8_t>(Direction::Right));
    const cv::Mat expected =
        Engine().GetTransitionFilterImage(conditions, wxColour(wxGetApp().GetSettings().filterHighlightColour), 128);
    const cv::Mat shown = ServedPicture(Transitions(), imageId);
    EXPECT_TRUE(SamePixels(shown, expected));
    // Green pixels with red to their right: the ring's right column and the block's.
    const wxColour highlight(wxGetApp().GetSettings().filterHighlightColour);
    int highlighted = 0;
    for (int y = 0; y < shown.rows; ++y)
        for (int x = 0; x < shown.cols; ++x)
        {
            const cv::Vec4b p = shown.at<cv::Vec4b>(y, x);
            highlighted += p[2] == highlight.Red() && p[1] == highlight.Green() && p[0] == highlight.Blue() && p[3] == 255;
        }
    EXPECT_EQ(highlighted, 10 + 8);

    // A chooser without a selection sends -1, and a position one past the last names no class
    // either: nothing changes.
    const wxString file = Transitions()->ServedImageFile(imageId);
    const int count = static_cast<int>(Engine().classes.size());
    for (const auto& [sel, src] : {std::pair{-1, red}, std::pair{count, red}, std::pair{green, count}})
    {
        apply.selIndex = sel;
        apply.srcIndex = src;
        LogCapture log;
        SendUpdate(FilterPopupData::TransitionFilterJson(target, apply));
        EXPECT_TRUE(log.Contains("Transition filter: choose a class")) << sel << " " << src;
        EXPECT_EQ(Transitions()->ServedImageFile(imageId), file) << sel << " " << src;
        EXPECT_TRUE(image.GetFilterApplied()) << sel << " " << src;
        EXPECT_EQ(image.GetFilter().SelClass.lock(), Engine().classes[static_cast<size_t>(green)]) << sel << " " << src;
        EXPECT_EQ(image.GetFilter().SrcClass.lock(), Engine().classes[static_cast<size_t>(red)]) << sel << " " << src;
    }
}

// An update whose picture comes out empty (here: the panel's image is gone) shows nothing, so it
// changes nothing either: not the flags, the highlight or filter classes, or the stored drawing
// options; a clear that shows nothing keeps the filter result too. Only a shown update is logged
// as applied.
TEST_F(MainWindowImageFilters, ImageStateFollowsOnlyAShownPicture)
{
    const int red = ClassIndex("#DC1E1E");
    const int green = ClassIndex("#1EC828");
    const int blue = ClassIndex("#1428E6");
    ASSERT_TRUE(red >= 0 && green >= 0 && blue >= 0);
    const std::shared_ptr<Class> greenClass = Engine().classes[static_cast<size_t>(green)];
    const wxString objectsId = PageScripts::ImageId(Objects()->images[0]);
    const wxString transitionsId = PageScripts::ImageId(Transitions()->images[0]);
    auto& objects = std::get<ObjectStatsImage>(Objects()->images[0]);
    auto& transitions = std::get<TransitionNeighbourImage>(Transitions()->images[0]);
    const PopupOptions::Target objectsTarget{objectsId.utf8_string(), 4};
    const PopupOptions::Target transitionsTarget{transitionsId.utf8_string(), 3};

    // A shown filter result on both images.
    FilterPopupData::ObjectFilterUpdate shownObjects;
    shownObjects.selIndex = green;
    shownObjects.options.flags = ObjDrawOptions::DrawPolygons | ObjDrawOptions::DrawCentroids;
    FilterPopupData::TransitionFilterUpdate shownTransitions;
    shownTransitions.selIndex = green;
    shownTransitions.srcIndex = red;
    shownTransitions.direction = Direction::Right;
    {
        LogCapture log;
        SendUpdate(FilterPopupData::ObjectFilterJson(objectsTarget, shownObjects));
        EXPECT_TRUE(log.Contains("Updated options"));
    }
    SendUpdate(FilterPopupData::TransitionFilterJson(transitionsTarget, shownTransitions));
    ASSERT_TRUE(objects.GetFilterApplied() && transitions.GetFilterApplied());
    ASSERT_EQ(wxGetApp().GetSettings().objDrawOptionsAll, shownObjects.options);

    FilterPopupData::ObjectFilterUpdate otherObjects;
    otherObjects.selIndex = blue;
    otherObjects.options.flags = ObjDrawOptions::DrawBoundingBoxes;
    FilterPopupData::ObjectFilterUpdate clearObjects;
    clearObjects.clear = true;
    FilterPopupData::TransitionFilterUpdate otherTransitions;
    otherTransitions.selIndex = blue;
    otherTransitions.srcIndex = green;
    otherTransitions.direction = Direction::Left;
    FilterPopupData::TransitionFilterUpdate clearTransitions;
    clearTransitions.clear = true;
    struct Case
    {
        const char* what;
        nlohmann::json payload;
    };
    const Case cases[] = {
        {"objects of another class", FilterPopupData::ObjectFilterJson(objectsTarget, otherObjects)},
        {"objects cleared", FilterPopupData::ObjectFilterJson(objectsTarget, clearObjects)},
        {"transitions of other classes", FilterPopupData::TransitionFilterJson(transitionsTarget, otherTransitions)},
        {"transitions cleared", FilterPopupData::TransitionFilterJson(transitionsTarget, clearTransitions)},
    };
    const wxString objectsFile = Objects()->ServedImageFile(objectsId);
    const wxString transitionsFile = Transitions()->ServedImageFile(transitionsId);
    cv::Mat panel;
    std::swap(panel, Engine().image);
    for (const Case& c : cases)
    {
        LogCapture log;
        SendUpdate(c.payload);
        EXPECT_FALSE(log.Contains("Updated options")) << c.what;
        EXPECT_TRUE(objects.GetFilterApplied()) << c.what;
        EXPECT_EQ(objects.GetHighlightClass(), greenClass) << c.what;
        EXPECT_EQ(wxGetApp().GetSettings().objDrawOptionsAll, shownObjects.options) << c.what;
        EXPECT_TRUE(transitions.GetFilterApplied()) << c.what;
        EXPECT_EQ(transitions.GetFilter().SelClass.lock(), greenClass) << c.what;
        EXPECT_EQ(transitions.GetFilter().Direction, static_cast<std::uint8_t>(Direction::Right)) << c.what;
        EXPECT_EQ(Objects()->ServedImageFile(objectsId), objectsFile) << c.what;
        EXPECT_EQ(Transitions()->ServedImageFile(transitionsId), transitionsFile) << c.what;
    }
    std::swap(panel, Engine().image);
}

// GTK's overlay scroll bar lies over the right edge of the page: a real click on the middle of
// each gear at the right end of a card's header opens its popup, not the scroll bar.
TEST_F(MainWindowImageFilters, GearsAreClearOfTheScrollBar)
{
    using PopupCheck = std::function<bool(wxPopupTransientWindow*)>;
    struct Case
    {
        size_t page;
        const char* card;
        PopupCheck popup;
    };
    const Case cases[] = {
        {3, ".image-container", [](wxPopupTransientWindow* p) { return dynamic_cast<TransitionFilterTransient*>(p); }},
        {3, ".table-container", [](wxPopupTransientWindow* p) { return dynamic_cast<TransitionStatsTablePopup*>(p); }},
        {4, ".image-container", [](wxPopupTransientWindow* p) { return dynamic_cast<ObjectStatsFilterTransient*>(p); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.page) + " " + c.card);
        notebook->SetSelection(c.page);
        NotebookWebviewPage* page = notebook->GetWebviewPage(c.page);
        ASSERT_TRUE(WaitUntil([&] { return page->hasMessageHandler; }, 5000));
        PumpEvents(300);
        // The gear's middle in the view, once it is scrolled into sight.
        const wxString script = wxString("(function(){const b = document.querySelector('") + c.card +
                                " .section-settings-button'); b.scrollIntoView({block: 'center'});"
                                " const r = b.getBoundingClientRect();"
                                " return Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2);})()";
        const wxArrayString middle = wxSplit(Platform::RunScriptAndWait(page->webView, script).value_or(""), ',');
        long x = 0;
        long y = 0;
        ASSERT_TRUE(middle.size() == 2 && middle[0].ToLong(&x) && middle[1].ToLong(&y));
        PumpEvents(300);
        wxUIActionSimulator sim;
        sim.MouseMove(page->webView->GetScreenPosition() + wxPoint(static_cast<int>(x), static_cast<int>(y)));
        PumpEvents(200);
        sim.MouseClick();
        EXPECT_TRUE(WaitUntil([] { return OpenPopups().size() == 1; }, 3000));
        if (OpenPopups().size() == 1)
        {
            EXPECT_TRUE(c.popup(OpenPopups()[0]));
        }
        for (wxPopupTransientWindow* popup : OpenPopups())
            popup->Dismiss();
        PumpEvents(200);
    }
    notebook->SetSelection(0);
    PumpEvents(300);
}

// A click on an object selects it and shows its statistics; a click in a hole finds the object
// that fills the hole; a click on no object opens nothing.
TEST_F(MainWindowImageFilters, ClickingAnObjectShowsItsStatistics)
{
    const wxString imageId = PageScripts::ImageId(Objects()->images[0]);
    auto click = [&](double x, double y) {
        for (wxPopupTransientWindow* popup : OpenPopups())
            popup->Dismiss();
        PumpEvents(100);
        Post(Objects(), {{"eventType", "evt_leftClick"}, {"objectType", "image"}, {"element", imageId.utf8_string()},
                         {"pos", {{"x", x}, {"y", y}}}});
        const std::vector<wxPopupTransientWindow*> open = OpenPopups();
        return open.size() == 1 ? dynamic_cast<ContourStatsTransient*>(open[0]) : nullptr;
    };
    const int green = ClassIndex("#1EC828");
    const int blue = ClassIndex("#1428E6");

    ContourStatsTransient* ring = click(4.5, 4.5);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->classNameText->GetLabelText(), Engine().classes[static_cast<size_t>(green)]->Name);
    // 10 x 10 pixels at the panel's pixel size (1 m, the dialog's default).
    EXPECT_EQ(ring->widthText->GetLabel(), "10.000 m");

    ContourStatsTransient* filling = click(7.5, 7.5);
    ASSERT_NE(filling, nullptr);
    EXPECT_EQ(filling->classNameText->GetLabelText(), Engine().classes[static_cast<size_t>(blue)]->Name);
    EXPECT_EQ(filling->widthText->GetLabel(), "4.000 m");

    // The red background is one object too, with the ring and the block as its holes.
    ContourStatsTransient* background = click(28.5, 2.5);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->classNameText->GetLabelText(),
              Engine().classes[static_cast<size_t>(ClassIndex("#DC1E1E"))]->Name);

    // Outside every object: no popup, and the selection and picture stay as they were.
    const wxString selectedFile = Objects()->ServedImageFile(imageId);
    EXPECT_EQ(click(-5, -5), nullptr);
    EXPECT_EQ(click(31, 21), nullptr);
    EXPECT_EQ(Objects()->ServedImageFile(imageId), selectedFile);
}

// A filter popup's change draws its picture behind the runner, and the popup stays open; it then
// closes as any popup does: on a click outside it (the log pane, the menu bar, another page's
// tab) and on Escape. Disabling the popup's window while the picture was made ended its grab, and
// it floated on over the other pages and dialogs.
TEST_F(MainWindowImageFilters, FilterPopupsCloseAfterTheirChanges)
{
    frame->Raise();
    PumpEvents(300);
    auto* logPane = dynamic_cast<wxTextCtrl*>(frame->FindWindow("text"));
    ASSERT_NE(logPane, nullptr);
    const wxRect book = notebook->GetScreenRect();
    struct Closer
    {
        const char* name;
        std::function<void()> close;
    };
    const Closer closers[] = {
        {"a click on the log pane", [&] { ClickAt(logPane->GetScreenRect().GetPosition() + wxPoint(10, 10)); }},
        {"Escape", [] {
             wxUIActionSimulator().Char(WXK_ESCAPE);
             PumpEvents(100);
         }},
        {"a click on the menu bar", [&] {
             ClickAt(frame->GetMenuBar()->GetScreenRect().GetPosition() + wxPoint(15, 8));
             // A menu opened by the click is closed again.
             wxUIActionSimulator().Char(WXK_ESCAPE);
             PumpEvents(100);
         }},
        {"a click on the first page's tab", [&] { ClickAt(book.GetPosition() + wxPoint(20, 12)); }},
    };
    struct Popup
    {
        const char* name;
        size_t page;
        // The control clicked for a change.
        std::function<wxWindow*(wxPopupTransientWindow*)> control;
    };
    const Popup kinds[] = {
        {"objects: Centroids ticked", 4,
         [](wxPopupTransientWindow* p) -> wxWindow* {
             auto* objects = dynamic_cast<ObjectStatsFilterTransient*>(p);
             return objects ? objects->centroidsCheck : nullptr;
         }},
        {"transitions: Apply", 3,
         [](wxPopupTransientWindow* p) -> wxWindow* {
             auto* transitions = dynamic_cast<TransitionFilterTransient*>(p);
             return transitions ? transitions->applyButton : nullptr;
         }},
    };
    for (const Popup& kind : kinds)
        for (const Closer& closer : closers)
        {
            SCOPED_TRACE(std::string(kind.name) + ", closed by " + closer.name);
            notebook->SetSelection(kind.page);
            NotebookWebviewPage* page = notebook->GetWebviewPage(kind.page);
            const wxString imageId = PageScripts::ImageId(page->images[0]);
            PumpEvents(200);
            // The gear pressed with the pointer over the page: the popup opens there.
            wxUIActionSimulator().MouseMove(book.GetPosition() + wxPoint(book.width / 3, book.height / 4));
            PumpEvents(100);
            Post(page, {{"eventType", "evt_imageSettingsBtn"}, {"objectType", "image"}, {"element", imageId.utf8_string()}});
            ASSERT_EQ(OpenPopups().size(), 1u);
            wxWeakRef<wxPopupTransientWindow> popup(OpenPopups()[0]);
            wxWindow* control = kind.control(popup.get());
            ASSERT_NE(control, nullptr);
            const wxString shownBefore = page->ServedImageFile(imageId);
            ClickOn(control);
            ASSERT_TRUE(WaitUntil([&] { return page->ServedImageFile(imageId) != shownBefore; }, 5000))
                << "the change was not shown";
            PumpEvents(200);
            ASSERT_TRUE(popup && popup->IsShown()) << "the popup closed on its own change";

            closer.close();
            EXPECT_TRUE(WaitUntil([&] { return !popup; }, 3000)) << "the popup stayed open";
        }
    notebook->SetSelection(0);
    PumpEvents(200);
}

// A picture that takes long shows the runner's dialog with its Cancel. Until then the busy
// cursor shows where the pointer is, over the popup that asked; while the dialog is shown the
// popup steps aside, and it comes back where it was once the work has ended. Cancel pressed
// while the objects are drawn ends the drawing: the page keeps its picture, and the popup takes
// back its change, showing what the page shows.
TEST_F(MainWindowImageFilters, ObjectPictureCanBeCancelledAndThePopupFollows)
{
    frame->Raise();
    PumpEvents(300);
    notebook->SetSelection(4);
    PumpEvents(200);
    const int green = ClassIndex("#1EC828");
    ASSERT_GE(green, 0);
    const wxString imageId = PageScripts::ImageId(Objects()->images[0]);
    auto& image = std::get<ObjectStatsImage>(Objects()->images[0]);
    wxUIActionSimulator().MouseMove(notebook->GetScreenRect().GetPosition() + wxPoint(40, 60));
    PumpEvents(100);
    Post(Objects(), {{"eventType", "evt_imageSettingsBtn"}, {"objectType", "image"}, {"element", imageId.utf8_string()}});
    ASSERT_EQ(OpenPopups().size(), 1u);
    wxWeakRef<wxPopupTransientWindow> popup(OpenPopups()[0]);
    auto* objects = dynamic_cast<ObjectStatsFilterTransient*>(popup.get());
    ASSERT_NE(objects, nullptr);
    objects->classChooser->SetSelection(green);
    Fire(objects->classChooser, wxEVT_COMBOBOX, green);
    PumpEvents(200);
    ASSERT_TRUE(image.GetFilterApplied());
    const ObjDrawOptions before = wxGetApp().GetSettings().objDrawOptionsAll;
    const wxString shownBefore = Objects()->ServedImageFile(imageId);
    ASSERT_FALSE(objects->ellipsesCheck->GetValue());
    ASSERT_FALSE(objects->rotatedBoxesCheck->GetValue());
    Tick(objects->rotatedBoxesCheck, true);
    PumpEvents(200);
    ASSERT_TRUE(objects->rotatedBoxesCheck->GetValue());
    const ObjDrawOptions withBoxes = wxGetApp().GetSettings().objDrawOptionsAll;
    const wxString shownWithBoxes = Objects()->ServedImageFile(imageId);
    const wxRect placed = popup->GetScreenRect();

    // Then a million objects for the green class.
    ContourSet many = ManyObjects();
    std::swap(Engine().contours[static_cast<size_t>(green)], many);

    // Ellipse outlines ticked with the pointer.
    GdkCursorType cursorBefore = GDK_WATCH;
    GdkCursorType cursorOverPopup = GDK_X_CURSOR;
    bool controlsTookChanges = true;
    bool asideWhileDialog = false;
    bool cancelled = false;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!wxIsBusy() || cancelled)
            return;
        if (!ShownProgressDialog())
        {
            cursorOverPopup = CursorUnderThePointer();
            controlsTookChanges = popup && AnyControlEnabled(popup);
            return;
        }
        asideWhileDialog = popup && !popup->IsShown();
        cancelled = true;
        PressProgressCancel();
    });
    cursorBefore = CursorUnderThePointer();
    look.Start(50);
    ClickOn(objects->ellipsesCheck);
    EXPECT_TRUE(WaitUntil([&] { return cancelled && !wxIsBusy(); }, 30000)) << "no dialog with Cancel was shown";
    look.Stop();
    PumpEvents(300);

    EXPECT_NE(cursorBefore, GDK_WATCH);
    EXPECT_EQ(cursorOverPopup, GDK_WATCH) << "no busy cursor over the popup";
    EXPECT_FALSE(controlsTookChanges);
    EXPECT_TRUE(asideWhileDialog) << "the popup lay over the dialog";
    ASSERT_TRUE(popup && popup->IsShown()) << "the popup did not come back";
    EXPECT_EQ(popup->GetScreenRect(), placed);
    EXPECT_TRUE(AnyControlEnabled(popup));
    EXPECT_NE(CursorUnderThePointer(), GDK_WATCH);
    // The change taken back: the page, the image's state and the stored options as they were.
    EXPECT_FALSE(objects->ellipsesCheck->GetValue());
    EXPECT_TRUE(objects->rotatedBoxesCheck->GetValue());
    EXPECT_FALSE(objects->ellipseColourButton->IsEnabled());
    EXPECT_EQ(objects->GetOptions(), withBoxes);
    EXPECT_EQ(wxGetApp().GetSettings().objDrawOptionsAll, withBoxes);
    EXPECT_NE(withBoxes, before);
    EXPECT_EQ(Objects()->ServedImageFile(imageId), shownWithBoxes);
    EXPECT_NE(shownWithBoxes, shownBefore);
    EXPECT_TRUE(image.GetFilterApplied());

    // And it closes on a click outside, as before.
    auto* logPane = dynamic_cast<wxTextCtrl*>(frame->FindWindow("text"));
    ASSERT_NE(logPane, nullptr);
    ClickAt(logPane->GetScreenRect().GetPosition() + wxPoint(10, 10));
    EXPECT_TRUE(WaitUntil([&] { return !popup; }, 3000)) << "the popup stayed open";
    std::swap(Engine().contours[static_cast<size_t>(green)], many);
    notebook->SetSelection(0);
    PumpEvents(200);
}

// A click on the objects image finds the object, measures it and draws the picture with it on a
// worker behind the runner: on a panel of millions of objects that takes seconds, which stopped
// the window. Cancel, pressed while the picture is drawn, leaves the selection, the picture and
// the popups as they were.
TEST_F(MainWindowImageFilters, ObjectClickIsDrawnOnAWorkerAndCanBeCancelled)
{
    const wxString imageId = PageScripts::ImageId(Objects()->images[0]);
    auto& image = std::get<ObjectStatsImage>(Objects()->images[0]);
    const AppSettings& settings = wxGetApp().GetSettings();
    // The green class's objects drawn with their ellipses.
    const int green = ClassIndex("#1EC828");
    ASSERT_GE(green, 0);
    FilterPopupData::ObjectFilterUpdate update;
    update.selIndex = green;
    update.options.flags = ObjDrawOptions::DrawEllipses;
    SendUpdate(FilterPopupData::ObjectFilterJson({imageId.utf8_string(), 4}, update));
    ASSERT_TRUE(image.GetFilterApplied());

    // The ring clicked.
    const nlohmann::json click = {{"eventType", "evt_leftClick"}, {"objectType", "image"},
                                  {"element", imageId.utf8_string()}, {"pos", {{"x", 4.5}, {"y", 4.5}}}};
    std::vector<wxString> works;
    std::atomic<bool> onWorker{true};
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    bool busy = false;
    // The worker waits until the window has been seen busy.
    WorkerTask::SetTestFault([&](const wxString& what) {
        works.push_back(what);
        onWorker = onWorker && !wxThread::IsMain();
        held = true;
        for (int i = 0; i < 400 && !released; ++i)
            wxMilliSleep(5);
    });
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!held || released)
            return;
        busy = wxIsBusy() && !frame->IsEnabled();
        released = true;
    });
    look.Start(10);
    Post(Objects(), click);
    look.Stop();
    WorkerTask::SetTestFault(nullptr);
    EXPECT_EQ(works, std::vector<wxString>{_("draw the picture")});
    EXPECT_TRUE(onWorker);
    EXPECT_TRUE(busy) << "the window was not busy while the object was found and drawn";
    ASSERT_EQ(OpenPopups().size(), 1u);
    EXPECT_NE(dynamic_cast<ContourStatsTransient*>(OpenPopups()[0]), nullptr);
    for (wxPopupTransientWindow* popup : OpenPopups())
        popup->Dismiss();
    PumpEvents(200);
    const wxString ringShown = Objects()->ServedImageFile(imageId);
    const cv::Mat ringSelected = image.MakeImage(Engine(), settings.objDrawOptionsAll, settings.objDrawOptionsSingle);

    // Then a million green objects, and a click on the block, drawn with them: Cancel.
    ContourSet many = ManyObjects();
    std::swap(Engine().contours[static_cast<size_t>(green)], many);
    bool pressed = false;
    wxTimer press;
    press.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!pressed && ShownProgressDialog())
        {
            pressed = true;
            PressProgressCancel();
        }
    });
    press.Start(50);
    nlohmann::json onBlock = click;
    onBlock["pos"] = {{"x", 20.5}, {"y", 12.5}};
    Post(Objects(), onBlock);
    EXPECT_TRUE(WaitUntil([&] { return pressed && !wxIsBusy(); }, 30000)) << "no dialog with Cancel was shown";
    press.Stop();
    std::swap(Engine().contours[static_cast<size_t>(green)], many);
    EXPECT_TRUE(OpenPopups().empty());
    EXPECT_EQ(Objects()->ServedImageFile(imageId), ringShown);
    // The selection is the ring's still.
    EXPECT_TRUE(SamePixels(image.MakeImage(Engine(), settings.objDrawOptionsAll, settings.objDrawOptionsSingle),
                           ringSelected));
}

// Copy Image of the objects image draws the picture and encodes it behind the runner: the window
// answers meanwhile, and a Cancel pressed while a million objects are drawn leaves the clipboard
// as it was. Without Cancel the clipboard holds the picture the page shows.
TEST_F(MainWindowImageFilters, CopyImageRunsBehindTheRunnerAndCancelLeavesTheClipboard)
{
    const wxString imageId = PageScripts::ImageId(Objects()->images[0]);
    auto& image = std::get<ObjectStatsImage>(Objects()->images[0]);
    const int green = ClassIndex("#1EC828");
    ASSERT_GE(green, 0);
    FilterPopupData::ObjectFilterUpdate update;
    update.selIndex = green;
    update.options.flags = ObjDrawOptions::DrawEllipses;
    SendUpdate(FilterPopupData::ObjectFilterJson({imageId.utf8_string(), 4}, update));
    ASSERT_TRUE(image.GetFilterApplied());
    const auto copy = [&] {
        frame->answerMenu = [](wxMenu& menu) { return MenuItemId(menu, "Copy"); };
        Post(Objects(), {{"eventType", "evt_contextMenu"}, {"objectType", "image"}, {"element", imageId.utf8_string()}});
        frame->answerMenu = nullptr;
    };
    const auto clipboardText = [] {
        wxClipboardLocker lock;
        wxTextDataObject text;
        return !!lock && wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(text)
                   ? text.GetText()
                   : wxString();
    };
    ASSERT_TRUE(ClipboardUtils::CopyDataToClipboard(new wxTextDataObject("kept words")));

    ContourSet many = ManyObjects();
    std::swap(Engine().contours[static_cast<size_t>(green)], many);
    std::atomic<int> ticksWhileBusy{0};
    bool pressed = false;
    // The worker starts drawing once the window has answered a few times while busy (however
    // slowly a loaded machine lets it), so that the drawing is still under way when Cancel is
    // pressed; a window held by the work never answers, and the worker goes on after a while.
    WorkerTask::SetTestFault([&](const wxString&) {
        for (int i = 0; i < 6000 && ticksWhileBusy < 5; ++i)
            wxMilliSleep(5);
    });
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!wxIsBusy() || pressed)
            return;
        ++ticksWhileBusy;
        if (ticksWhileBusy >= 5 && ShownProgressDialog())
        {
            pressed = true;
            PressProgressCancel();
        }
    });
    look.Start(20);
    copy();
    EXPECT_TRUE(WaitUntil([&] { return pressed && !wxIsBusy(); }, 60000)) << "no dialog with Cancel was shown";
    look.Stop();
    WorkerTask::SetTestFault(nullptr);
    std::swap(Engine().contours[static_cast<size_t>(green)], many);
    EXPECT_GE(ticksWhileBusy.load(), 5) << "the window did not answer while the picture was drawn";
    EXPECT_EQ(clipboardText(), "kept words");

    copy();
    ASSERT_TRUE(WaitUntil([&] { return !wxIsBusy(); }, 30000));
    const AppSettings& settings = wxGetApp().GetSettings();
    const cv::Mat copied = ClipboardUtils::MakeImageFromClipboard();
    EXPECT_TRUE(SamePixels(copied, image.MakeImage(Engine(), settings.objDrawOptionsAll, settings.objDrawOptionsSingle)));
}
