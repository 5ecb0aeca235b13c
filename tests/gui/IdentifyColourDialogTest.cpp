#include <atomic>
#include <functional>
#include <new>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/popupwin.h>
#include <wx/spinctrl.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "AppEvents.h"
#include "AppSettings.h"
#include "ClassCommands.h"
#include "GuiTestSupport.h"
#include "IdentifyColourDialog.h"
#include "ImageUtils.h"
#include "NumberText.h"
#include "OpenCv2WxUtils.h"
#include "ParallelFailure.h"
#include "PanZoomImagePanel.h"
#include "PanZoomMath.h"
#include "SettingsProvider.h"
#include "WorkRunner.h"
#include "WorkerTask.h"
#include "support/ControlEvents.h"
#include "support/LogCapture.h"
#include "support/PeakMemory.h"
#include "support/WindowTestSupport.h"

namespace
{
// Three vertical bands of 10 x 20 pixels: red, green, blue.
cv::Mat ThreeColourImage()
{
    cv::Mat image(20, 30, CV_8UC4);
    image(cv::Rect(0, 0, 10, 20)).setTo(cv::Scalar(0, 0, 255, 255));
    image(cv::Rect(10, 0, 10, 20)).setTo(cv::Scalar(0, 255, 0, 255));
    image(cv::Rect(20, 0, 10, 20)).setTo(cv::Scalar(255, 0, 0, 255));
    return image;
}

void Click(wxDialog& dialog, int id)
{
    Press(dialog.FindWindow(id));
}

void Spin(wxSpinCtrlDouble* spin, double value)
{
    spin->SetValue(value);
    wxSpinDoubleEvent event(wxEVT_SPINCTRLDOUBLE, spin->GetId(), value);
    event.SetEventObject(spin);
    spin->ProcessWindowEvent(event);
}

wxSize DialogSize()
{
    return wxSize(900, 700);
}

// The colour drawn at a window point of an image view (the view drawn into a bitmap).
wxColour DrawnAt(PanZoomImagePanel* view, const wxPoint& at)
{
    const wxSize client = view->GetClientSize();
    wxBitmap target(client.x, client.y, 24);
    {
        wxMemoryDC dc(target);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        view->DrawImage(dc);
    }
    const wxImage drawn = target.ConvertToImage();
    return wxColour(drawn.GetRed(at.x, at.y), drawn.GetGreen(at.x, at.y), drawn.GetBlue(at.x, at.y));
}

// The window point of an image view that shows the image point, at the view's zoom and offset.
wxPoint ViewPointOf(PanZoomImagePanel* view, double x, double y)
{
    const double z = view->zoom / 100;
    const wxPoint2DDouble shown =
        view->fitMatrix.TransformPoint(wxPoint2DDouble(z * x - view->offset.m_x, z * y - view->offset.m_y));
    return wxPoint(static_cast<int>(shown.m_x), static_cast<int>(shown.m_y));
}

wxColour AsColour(const cv::Vec4b& bgra)
{
    return wxColour(bgra[2], bgra[1], bgra[0]);
}
}  // namespace

TEST(IdentifyColourDialogTest, AcceptedDialogHandsBackClassesAndDimensions)
{
    wxLog* mainTarget = wxLog::GetActiveTarget();
    IdentifyColourDialog dialog(nullptr, wxID_ANY, IdentifyColourDialog::Prepare(ThreeColourImage(), KMeansSettings()),
                                "Colour Identification", wxDefaultPosition, DialogSize());
    // Lengths carry the distance unit; the vertical scale factor, a ratio, none.
    EXPECT_NE(wxWindow::FindWindowByLabel("Pixel size (m):", &dialog), nullptr);
    EXPECT_NE(wxWindow::FindWindowByLabel("Y scale factor:", &dialog), nullptr);
    // Quantised before it is shown: three classes, OK enabled, the log in the dialog's pane.
    ASSERT_EQ(dialog.legendModel->GetCount(), 3u);
    EXPECT_TRUE(dialog.FindWindow(wxID_OK)->IsEnabled());
    EXPECT_NE(wxLog::GetActiveTarget(), mainTarget);
    EXPECT_EQ(dialog.panelWidthText->GetValue(), "30.000");
    EXPECT_EQ(dialog.panelHeightText->GetValue(), "20.000");

    cv::Mat rotated;
    ASSERT_TRUE(ImageUtils::RotateImage(dialog.sourceImage, rotated, 45.0, cv::Size()));

    std::vector<Class> merged;
    const int result = RunModal(dialog, [&] {
        // Merge the first two classes, then turn the panel by 45 degrees.
        merged = {dialog.legendModel->GetClasses()[0], dialog.legendModel->GetClasses()[1]};
        dialog.classList->UnselectAll();
        dialog.classList->Select(dialog.legendModel->GetItem(0));
        dialog.classList->Select(dialog.legendModel->GetItem(1));
        EXPECT_TRUE(dialog.GetCommandProcessor()->Submit(new MergeClassesCommand(&dialog, true), true));
        EXPECT_EQ(dialog.legendModel->GetCount(), 2u);
        Spin(dialog.rotationSpin, 45.0);
        EXPECT_EQ(dialog.panelWidthText->GetValue(), wxString(NumberText::Fixed(rotated.cols, 3)));

        // A pixel size of 0 is refused at OK: the dialog stays open with its history and log.
        dialog.pixelSizeText->SetValue("0");
        Click(dialog, wxID_OK);
        EXPECT_TRUE(dialog.IsModal());
        EXPECT_TRUE(dialog.GetCommandProcessor()->CanUndo());
        EXPECT_NE(wxLog::GetActiveTarget(), mainTarget);
        EXPECT_DOUBLE_EQ(dialog.pixelSize, 1.0);

        // Half a unit per pixel; the width field follows the rotated image.
        dialog.pixelSizeText->SetValue("0.5");
        EXPECT_EQ(dialog.panelWidthText->GetValue(), wxString(NumberText::Fixed(rotated.cols * 0.5, 3)));
        // A typed width reads back unchanged and sets the pixel size.
        dialog.panelWidthText->SetValue("12.5");
        EXPECT_DOUBLE_EQ(dialog.pixelSize, 12.5 / rotated.cols);
        EXPECT_EQ(dialog.pixelSizeText->GetValue(), wxString(NumberText::Fixed(12.5 / rotated.cols, 6)));
        dialog.pixelSizeText->SetValue("0.5");
        // A height that needs a scale factor of 2 is taken; one that needs more than 20 is not.
        dialog.panelHeightText->SetValue(wxString(NumberText::Fixed(rotated.rows * 0.5 * 2, 3)));
        EXPECT_NEAR(dialog.scaleFactor, 2.0, 1e-9);
        EXPECT_NEAR(dialog.scaleFactorSpin->GetValue(), 2.0, 1e-9);
        dialog.panelHeightText->SetValue(wxString(NumberText::Fixed(rotated.rows * 0.5 * 25, 3)));
        EXPECT_NEAR(dialog.scaleFactor, 2.0, 1e-9);
        Click(dialog, wxID_OK);
    });

    ASSERT_EQ(result, wxID_OK);
    const auto classes = dialog.GetClasses(true);
    ASSERT_EQ(classes.size(), 3u);
    EXPECT_EQ(classes.back(), Class(false, TransparentColourString(), TransparentColourString(), false));
    EXPECT_EQ(dialog.GetClasses(false).size(), 2u);
    EXPECT_DOUBLE_EQ(dialog.pixelSize, 0.5);
    EXPECT_NEAR(dialog.scaleFactor, 2.0, 1e-9);
    EXPECT_DOUBLE_EQ(dialog.rotationAngle, 45.0);
    EXPECT_FALSE(dialog.GetCommandProcessor()->CanUndo());
    EXPECT_EQ(wxLog::GetActiveTarget(), mainTarget);
    // The merged class's pixels took the kept colour; the class image keeps the source's size.
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(dialog.destinationImage.size(), dialog.sourceImage.size());
    const auto colours = GetClassColours(merged);
    EXPECT_TRUE(ContainsColour(dialog.destinationImage, colours[0]));
    EXPECT_FALSE(ContainsColour(dialog.destinationImage, colours[1]));
}

// The dialog's log pane shows what it tells the user; verbose records (about the pages of a
// panel that is not there yet, made ready meanwhile) go on to the log that was active before,
// with verbose output on, and none of them reach the pane.
TEST(IdentifyColourDialogTest, VerboseRecordsStayOutOfTheLogPane)
{
    LogCapture log;  // the log before the dialog, verbose output on
    {
        IdentifyColourDialog dialog(nullptr, wxID_ANY,
                                    IdentifyColourDialog::Prepare(ThreeColourImage(), KMeansSettings()),
                                    "Colour Identification", wxDefaultPosition, DialogSize());
        ASSERT_NE(wxLog::GetActiveTarget(), &log);
        wxLogVerbose("No panel data available");
        wxLogMessage("Cancelled");
        wxLogWarning("Some warning");
        const wxString pane = dialog.logText->GetValue();
        EXPECT_EQ(pane.Find("No panel data available"), wxNOT_FOUND) << pane.utf8_string();
        EXPECT_NE(pane.Find("Cancelled"), wxNOT_FOUND) << pane.utf8_string();
        EXPECT_NE(pane.Find("Some warning"), wxNOT_FOUND) << pane.utf8_string();
        EXPECT_NE(pane.Find("Colour class identification"), wxNOT_FOUND) << pane.utf8_string();
        EXPECT_TRUE(log.Contains("No panel data available"));
        EXPECT_FALSE(log.Contains("Cancelled"));
    }
    EXPECT_EQ(wxLog::GetActiveTarget(), &log);
}

// Clean works on a worker thread while the dialog goes on handling its events (a timer started
// before it ticks while the cleaning is held), then shows the cleaned image; Undo brings back the
// image as it was.
TEST(IdentifyColourDialogTest, CleanRunsOffTheWindowThreadAndCanBeUndone)
{
    cv::Mat image = ThreeColourImage();
    image.at<cv::Vec4b>(5, 4) = cv::Vec4b(255, 0, 0, 255);   // a blue pixel in the red band
    image.at<cv::Vec4b>(12, 15) = cv::Vec4b(0, 0, 255, 255);  // a red one in the green band
    KMeansSettings settings;
    settings.closeSmallObjects = false;
    IdentifyColourDialog dialog(nullptr, wxID_ANY, IdentifyColourDialog::Prepare(image, settings),
                                "Colour Identification", wxDefaultPosition, DialogSize());
    ASSERT_EQ(dialog.legendModel->GetCount(), 3u);
    const cv::Mat before = dialog.destinationImage.clone();
    cv::Mat expected = before.clone();
    ASSERT_EQ(ImageUtils::CleanSmallObjects(expected, GetClassColours(dialog.GetClasses(true)), dialog.cleanArea,
                                            GetAppSettings().cleanMethod),
              2);

    std::atomic<bool> ticked{false};
    bool onWorker = false, heldUntilTicked = false;
    dialog.duringLongEdit = [&] {
        onWorker = !wxThread::IsMain();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ticked && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        heldUntilTicked = ticked;
    };
    wxTimer tick;
    tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ticked = true; });
    const int result = RunModal(dialog, [&] {
        tick.StartOnce(10);
        Press(dialog.cleanButton);
        EXPECT_TRUE(onWorker);
        EXPECT_TRUE(heldUntilTicked) << "the dialog handled no events while it cleaned";
        EXPECT_EQ(cv::norm(dialog.destinationImage, expected, cv::NORM_INF), 0.0);
        ASSERT_TRUE(dialog.GetCommandProcessor()->CanUndo());
        dialog.GetCommandProcessor()->Undo();
        EXPECT_EQ(cv::norm(dialog.destinationImage, before, cv::NORM_INF), 0.0);
        dialog.EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(result, wxID_CANCEL);
}

// A Clean or a search for the colours that fails on its worker (a failed allocation on a large
// panel, an error of the image library) changes nothing, says what failed and leaves the dialog
// working.
TEST(IdentifyColourDialogTest, ACleanOrASearchThatFailsChangesNothingAndSaysWhatFailed)
{
    struct Fault
    {
        const char* name;
        std::function<void()> raise;
        const char* before;  // the message before what failed, and after it
        const char* after;
    };
    const Fault faults[] = {
        {"failed allocation", [] { throw std::bad_alloc(); }, "Not enough memory to ", ""},
        {"image library", [] { throw cv::Exception(cv::Error::StsBadArg, "bad size", "f", "", 1); }, "Could not ",
         ": bad size"},
    };
    for (const bool clean : {true, false})
        for (const Fault& fault : faults)
        {
            SCOPED_TRACE(::testing::Message() << (clean ? "clean, " : "search, ") << fault.name);
            // Each work is named for what it does.
            const wxString what = clean ? "change the classes" : "find the colours";
            cv::Mat image = ThreeColourImage();
            image.at<cv::Vec4b>(5, 4) = cv::Vec4b(255, 0, 0, 255);
            KMeansSettings settings;
            settings.closeSmallObjects = false;
            IdentifyColourDialog dialog(nullptr, wxID_ANY, IdentifyColourDialog::Prepare(image, settings),
                                        "Colour Identification", wxDefaultPosition, DialogSize());
            const cv::Mat before = dialog.destinationImage.clone();
            const std::vector<Class> rows = dialog.GetClasses(false);
            std::vector<wxString> said;
            MessageBoxAnswer answer(wxID_OK, [&](const wxString& message) { said.push_back(message); });
            WorkerTask::SetTestFault([&](const wxString& workWhat) {
                if (workWhat == what)
                    fault.raise();
            });
            RunModal(dialog, [&] {
                if (clean)
                    Press(dialog.cleanButton);
                else
                    dialog.CalculateKMeans();
                dialog.EndModal(wxID_CANCEL);
            });
            WorkerTask::SetTestFault(nullptr);
            ASSERT_EQ(said.size(), 1u);
            EXPECT_EQ(said[0], fault.before + what + fault.after);
            EXPECT_EQ(cv::norm(dialog.destinationImage, before, cv::NORM_INF), 0.0);
            EXPECT_EQ(dialog.GetClasses(false).size(), rows.size());
            EXPECT_FALSE(dialog.GetCommandProcessor()->CanUndo());
        }
}

// The search for the colours draws from the window thread's random numbers and gives them back,
// as if it had run there: the same numbers find the same colours, and a second search goes on
// from where the first left them, so that Apply again may find a better fit.
TEST(IdentifyColourDialogTest, TheSearchGoesOnFromTheWindowThreadsRandomNumbers)
{
    // Colours that drift across the picture: no clustering of them is the only good one.
    cv::Mat image(60, 80, CV_8UC4);
    cv::RNG noise(3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec4b>(y, x) = cv::Vec4b(cv::saturate_cast<uchar>(x * 3 + noise.uniform(0, 60)),
                                                   cv::saturate_cast<uchar>(y * 4 + noise.uniform(0, 60)),
                                                   cv::saturate_cast<uchar>(noise.uniform(0, 255)), 255);
    KMeansSettings settings;
    settings.closeSmallObjects = false;
    settings.autoOptimise = false;
    settings.classesToFind = 6;
    settings.attempts = 1;
    IdentifyColourDialog dialog(nullptr, wxID_ANY, IdentifyColourDialog::Prepare(image, settings),
                                "Colour Identification", wxDefaultPosition, DialogSize());
    dialog.colourSettings = settings;
    auto search = [&] {
        std::vector<wxString> colours;
        RunModal(dialog, [&] {
            dialog.CalculateKMeans();
            dialog.EndModal(wxID_CANCEL);
        });
        for (const Class& c : dialog.GetClasses(false))
            colours.push_back(c.Colour);
        return colours;
    };
    cv::theRNG() = cv::RNG(41);
    const std::vector<wxString> first = search();
    const cv::RNG afterFirst = cv::theRNG();
    cv::theRNG() = cv::RNG(41);
    EXPECT_EQ(search(), first);
    EXPECT_EQ(cv::theRNG().state, afterFirst.state);
    EXPECT_NE(afterFirst.state, cv::RNG(41).state) << "the search drew nothing from the window thread's numbers";
    bool differed = false;
    for (int i = 0; i < 4 && !differed; ++i)
        differed = search() != first;
    EXPECT_TRUE(differed) << "every search found the same colours";
}

TEST(IdentifyColourDialogTest, SettingsPopupRecalculatesAndIsDestroyedWhenDismissed)
{
    wxLog* mainTarget = wxLog::GetActiveTarget();
    IdentifyColourDialog dialog(nullptr, wxID_ANY, IdentifyColourDialog::Prepare(ThreeColourImage(), KMeansSettings()),
                                "Colour Identification", wxDefaultPosition, DialogSize());
    auto findPopup = [&dialog]() -> wxPopupTransientWindow* {
        for (wxWindow* child : dialog.GetChildren())
            if (auto* popup = dynamic_cast<wxPopupTransientWindow*>(child))
                return popup;
        return nullptr;
    };

    wxTimer check;
    const int result = RunModal(dialog, [&] {
        wxCommandEvent click(wxEVT_BUTTON, dialog.settingsButton->GetId());
        click.SetEventObject(dialog.settingsButton);
        dialog.settingsButton->ProcessWindowEvent(click);
        wxPopupTransientWindow* popup = findPopup();
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->IsShown());

        // Apply with two classes and no cleaning; no command yet, so nothing is asked.
        KMeansSettings settings{2, 1, false, false};
        wxCommandEvent apply(EVT_KMEANS_RECALCULATE, popup->GetId());
        apply.SetEventObject(popup);
        apply.SetClientData(&settings);
        dialog.GetEventHandler()->ProcessEvent(apply);
        EXPECT_EQ(dialog.legendModel->GetCount(), 2u);
        EXPECT_EQ(dialog.colourSettings.classesToFind, 2);

        popup->Dismiss();
        EXPECT_FALSE(popup->IsShown());
        // The toolkit deletes the destroyed popup once the loop is idle.
        check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            EXPECT_EQ(findPopup(), nullptr);
            // Nothing changed since the quantisation: Cancel closes without asking.
            Click(dialog, wxID_CANCEL);
        });
        check.StartOnce(300);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_EQ(wxLog::GetActiveTarget(), mainTarget);
}

// Escape pressed in the settings popup closes the popup, not the dialog behind it: the classes
// an Apply found stay, and the dialog still answers to its own Cancel.
TEST(IdentifyColourDialogTest, EscapeInTheSettingsPopupClosesThePopupAlone)
{
    IdentifyColourDialog dialog(nullptr, wxID_ANY, IdentifyColourDialog::Prepare(ThreeColourImage(), KMeansSettings()),
                                "Colour Identification", wxDefaultPosition, DialogSize());
    const auto findPopup = [&dialog]() -> wxPopupTransientWindow* {
        for (wxWindow* child : dialog.GetChildren())
            if (auto* popup = dynamic_cast<wxPopupTransientWindow*>(child); popup && popup->IsShown())
                return popup;
        return nullptr;
    };
    bool stillOpen = false;
    size_t classesAfterEscape = 0;
    const int result = RunModal(dialog, [&] {
        dialog.Raise();
        PumpEvents(200);
        Press(dialog.settingsButton);
        wxPopupTransientWindow* popup = findPopup();
        ASSERT_NE(popup, nullptr);
        // Two classes asked for with the popup's own controls, then Apply.
        auto* classes = dynamic_cast<wxSpinCtrl*>(wxWindow::FindWindowByName("wxSpinCtrl", popup));
        ASSERT_NE(classes, nullptr);
        classes->SetValue(2);
        std::function<void(wxWindow*)> untick = [&untick](wxWindow* window) {
            if (auto* check = dynamic_cast<wxCheckBox*>(window))
                check->SetValue(false);
            for (wxWindow* child : window->GetChildren())
                untick(child);
        };
        untick(popup);
        Press(wxWindow::FindWindowByName("button", popup));
        ASSERT_EQ(dialog.legendModel->GetCount(), 2u);

        wxWeakRef<wxPopupTransientWindow> shown(popup);
        classes->SetFocus();
        PumpEvents(200);
        wxUIActionSimulator().Char(WXK_ESCAPE);
        PumpEvents(300);
        EXPECT_TRUE(WaitUntil([&] { return !shown || !shown->IsShown(); }, 3000)) << "the popup stayed open";
        stillOpen = dialog.IsModal();
        classesAfterEscape = dialog.legendModel->GetCount();
        if (dialog.IsModal())
            dialog.EndModal(wxID_OK);
    });
    EXPECT_TRUE(stillOpen) << "Escape in the popup ended the dialog";
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(classesAfterEscape, 2u);
}

TEST(IdentifyColourDialogTest, ClassListFindsTheClickedColumnAndTakesItsKeys)
{
    IdentifyColourDialog dialog(nullptr, wxID_ANY, IdentifyColourDialog::Prepare(ThreeColourImage(), KMeansSettings()),
                                "Colour Identification", wxDefaultPosition, DialogSize());
    dialog.Show();
    PumpEvents(300);
    wxDataViewColumn* nameColumn = nullptr;
    for (unsigned i = 0; i < dialog.classList->GetColumnCount(); ++i)
        if (dialog.classList->GetColumn(i)->GetModelColumn() == LegendColumn::ClassName)
            nameColumn = dialog.classList->GetColumn(i);
    ASSERT_NE(nameColumn, nullptr);
    EXPECT_EQ(nameColumn->GetTitle(), "Colour code");

    // Bound after the dialog's handler, so it runs first and keeps the menu from opening. GTK
    // sends no column with the event, so this finds it under the pointer.
    std::vector<int> found;
    dialog.classList->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [&](wxDataViewEvent& event) {
        const wxDataViewColumn* column = dialog.GetContextMenuColumn(event);
        found.push_back(column ? static_cast<int>(column->GetModelColumn()) : -1);
    });
    const wxRect cell = dialog.classList->GetItemRect(dialog.legendModel->GetItem(1), nameColumn);
    ASSERT_FALSE(cell.IsEmpty());
    wxUIActionSimulator sim;
    sim.MouseMove(dialog.classList->ClientToScreen(cell.GetPosition() + wxPoint(cell.width / 2, cell.height / 2)));
    PumpEvents(100);
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    PumpEvents(300);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back(), static_cast<int>(LegendColumn::ClassName));

    // Keys: Delete in the list removes the selected class, Ctrl+Z undoes and Ctrl+Y redoes.
    dialog.classList->SetFocus();
    dialog.classList->UnselectAll();
    dialog.classList->Select(dialog.legendModel->GetItem(0));
    PumpEvents(100);
    sim.Char(WXK_DELETE);
    PumpEvents(200);
    EXPECT_EQ(dialog.legendModel->GetClasses()[0].Colour, TransparentColourString());
    sim.Char('z', wxMOD_CONTROL);
    PumpEvents(200);
    EXPECT_FALSE(dialog.GetCommandProcessor()->CanUndo());
    EXPECT_NE(dialog.legendModel->GetClasses()[0].Colour, TransparentColourString());
    sim.Char('y', wxMOD_CONTROL);
    PumpEvents(200);
    EXPECT_EQ(dialog.legendModel->GetClasses()[0].Colour, TransparentColourString());
    dialog.Hide();
}

// Real pixel sizes are below 1: typing one goes through values that are refused on the way ("0"),
// and not a key may be lost to a message meanwhile.
TEST(IdentifyColourDialogTest, TypingPixelSizesAndWidthsBelowOneKeepsEveryKey)
{
    IdentifyColourDialog dialog(nullptr, wxID_ANY, IdentifyColourDialog::Prepare(ThreeColourImage(), KMeansSettings()),
                                "Colour Identification", wxDefaultPosition, DialogSize());
    dialog.Show();
    PumpEvents(300);
    wxUIActionSimulator sim;
    struct Case
    {
        wxTextCtrl* field;
        const char* typed;
        double pixelSize;
    };
    const Case cases[] = {
        {dialog.pixelSizeText, "0.05", 0.05},
        {dialog.panelWidthText, "0.05", 0.05 / 30},
    };
    for (const Case& c : cases)
    {
        c.field->SetFocus();
        c.field->SelectAll();
        PumpEvents(100);
        sim.Char('0');
        PumpEvents(200);
        // "0" alone is refused, in the dialog itself.
        EXPECT_FALSE(dialog.entryMessage->GetLabel().empty()) << c.typed;
        sim.Text(c.typed + 1);
        PumpEvents(300);
        EXPECT_EQ(c.field->GetValue(), c.typed);
        EXPECT_NEAR(dialog.pixelSize, c.pixelSize, 1e-12) << c.typed;
        EXPECT_TRUE(dialog.entryMessage->GetLabel().empty()) << c.typed;
    }
    dialog.Hide();
}

// The width and height of a core plug's and a thin section's panel of 30 x 20 pixels show their
// digits, and a width typed for a thin section gives a pixel size that OK takes (six decimals
// would show it as zero, which OK refuses).
TEST(IdentifyColourDialogTest, SmallPixelSizesShowTheirDigits)
{
    struct Case
    {
        const char* pixelSize;
        const char* width;
        const char* height;
    } cases[] = {
        {"0.01", "0.300", "0.200"},
        {"0.000123", "0.004", "0.002"},
        {"2e-07", "6e-06", "4e-06"},
    };
    IdentifyColourDialog dialog(nullptr, wxID_ANY, IdentifyColourDialog::Prepare(ThreeColourImage(), KMeansSettings()),
                                "Colour Identification", wxDefaultPosition, DialogSize());
    const int result = RunModal(dialog, [&] {
        for (const Case& c : cases)
        {
            dialog.pixelSizeText->SetValue(c.pixelSize);
            EXPECT_EQ(dialog.panelWidthText->GetValue(), c.width) << c.pixelSize;
            EXPECT_EQ(dialog.panelHeightText->GetValue(), c.height) << c.pixelSize;
        }
        dialog.panelWidthText->SetValue("3.69e-06");
        EXPECT_EQ(dialog.pixelSizeText->GetValue(), "1.23e-07");
        EXPECT_EQ(dialog.panelHeightText->GetValue(), "2.46e-06");
        Click(dialog, wxID_OK);
        if (dialog.IsModal())
            dialog.EndModal(wxID_CANCEL);
    });
    ASSERT_EQ(result, wxID_OK);
    EXPECT_DOUBLE_EQ(dialog.pixelSize, 1.23e-07);
}

// The dialog opens at the size it is given, centred on the display, whatever its parent.
TEST(IdentifyColourDialogTest, OpensCentredOnTheDisplay)
{
    wxFrame parent(nullptr, wxID_ANY, "small parent", wxPoint(0, 0), wxSize(300, 200));
    parent.Show();
    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxSize size(wxRound(0.75 * area.width), wxRound(0.75 * area.height));
    IdentifyColourDialog dialog(&parent, wxID_ANY, IdentifyColourDialog::Prepare(ThreeColourImage(), KMeansSettings()),
                                "Colour Identification", wxDefaultPosition, size);
    wxRect shown;
    RunModal(dialog, [&] {
        PumpEvents(200);
        shown = dialog.GetRect();
        Click(dialog, wxID_CANCEL);
    });
    EXPECT_EQ(shown.GetSize(), size);
    EXPECT_NEAR(shown.x, area.x + (area.width - size.x) / 2, 1);
    EXPECT_NEAR(shown.y, area.y + (area.height - size.y) / 2, 1);
}

// A picture of a legal size far wider than the screen: the dialog's two views draw from the
// source and class images themselves, at the screen's scale, make no bitmap of either and add
// next to nothing to the process; they stay in step, and a selected class is highlighted in the
// view alone.
TEST(IdentifyColourDialogTest, HugePicturesAreShownAtTheScreensScaleWithoutCopies)
{
    // 65536 x 512 (128 MiB each): red on the left half, blue on the right, the source with a
    // transparent last column.
    const cv::Vec4b red(0, 0, 255, 255), blue(255, 0, 0, 255);
    cv::Mat classImage(512, 65536, CV_8UC4, cv::Scalar(red));
    classImage(cv::Rect(32768, 0, 32768, 512)).setTo(cv::Scalar(blue));
    IdentifyColourInput input;
    input.sourceImage = classImage.clone();
    input.sourceImage.col(65535).setTo(cv::Scalar::all(0));
    input.destinationImage = classImage.clone();
    input.classes = {Class(true, "#FF0000", "#FF0000", true), Class(true, "#0000FF", "#0000FF", true)};
    input.found = true;
    const uchar* source = input.sourceImage.data;
    const uchar* destination = input.destinationImage.data;

    ASSERT_TRUE(PeakMemory::Reset());
    const std::uint64_t base = PeakMemory::Resident();
    IdentifyColourDialog dialog(nullptr, wxID_ANY, std::move(input), "Colour Identification", wxDefaultPosition,
                                DialogSize());
    PanZoomImagePanel* views[] = {dialog.sourcePanel, dialog.destinationPanel};
    std::vector<PanZoomTransform> sent;
    dialog.Bind(EVT_PAN_ZOOM_CHANGED, [&](wxNotifyEvent& event) {
        sent.push_back(*static_cast<PanZoomTransform*>(event.GetClientData()));
        event.Skip();
    });
    RunModal(dialog, [&] {
        ASSERT_TRUE(WaitUntil([&] { return !views[0]->drawnView.IsEmpty() && !views[1]->drawnView.IsEmpty(); }, 5000))
            << "the views were not drawn";
        const double addedMb = (double(PeakMemory::Peak()) - double(base)) / (1 << 20);
        EXPECT_LT(addedMb, 48) << "the dialog, drawn, added to the process";
        EXPECT_EQ(views[0]->picture.data, source);
        EXPECT_EQ(views[1]->picture.data, destination);
        for (PanZoomImagePanel* view : views)
        {
            EXPECT_TRUE(view->graphicsBitmap.IsNull());
            EXPECT_TRUE(wxRect(view->GetClientSize()).Contains(view->drawnView));
            view->showFrame = false;
            EXPECT_EQ(DrawnAt(view, ViewPointOf(view, 16384, 256)), AsColour(red));
            EXPECT_EQ(DrawnAt(view, ViewPointOf(view, 49152, 256)), AsColour(blue));
        }

        // Zoomed with the wheel at the source view's middle: the class view shows the same part.
        const wxPoint middle(views[0]->GetClientSize().x / 2, views[0]->GetClientSize().y / 2);
        for (int i = 0; i < 4; ++i)
        {
            wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
            wheel.SetEventObject(views[0]);
            wheel.SetPosition(middle);
            wheel.m_wheelRotation = -120;
            wheel.m_wheelDelta = 120;
            views[0]->GetEventHandler()->ProcessEvent(wheel);
        }
        EXPECT_DOUBLE_EQ(views[0]->zoom, 140);
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_DOUBLE_EQ(views[1]->zoom, 140);
        EXPECT_EQ(views[1]->offset, views[0]->offset);
        EXPECT_EQ(DrawnAt(views[1], ViewPointOf(views[1], 32767.5 - 1000, 256)), AsColour(red));
        EXPECT_EQ(DrawnAt(views[1], ViewPointOf(views[1], 32768.5 + 1000, 256)), AsColour(blue));
        // Dragged in the class view: the source view follows.
        const auto mouse = [&](wxEventType type, const wxPoint& at) {
            wxMouseEvent event(type);
            event.SetEventObject(views[1]);
            event.SetPosition(at);
            views[1]->GetEventHandler()->ProcessEvent(event);
        };
        const double startX = views[1]->offset.m_x;
        mouse(wxEVT_LEFT_DOWN, middle);
        mouse(wxEVT_MOTION, middle + wxPoint(40, 0));
        mouse(wxEVT_LEFT_UP, middle + wxPoint(40, 0));
        EXPECT_DOUBLE_EQ(views[1]->offset.m_x, startX - 40);
        EXPECT_DOUBLE_EQ(views[0]->offset.m_x, views[1]->offset.m_x);
        EXPECT_DOUBLE_EQ(views[0]->offset.m_y, views[1]->offset.m_y);

        // The red class selected: its pixels are highlighted in the class view, not in the image.
        const cv::Mat before = dialog.destinationImage.clone();
        ASSERT_TRUE(PeakMemory::Reset());
        const std::uint64_t selecting = PeakMemory::Resident();
        dialog.classList->Select(dialog.legendModel->GetItem(0));
        dialog.RefreshDestinationView();
        views[1]->Update();
        EXPECT_LT((double(PeakMemory::Peak()) - double(selecting)) / (1 << 20), 16) << "the highlight added";
        cv::Mat blended(1, 1, CV_8UC4, cv::Scalar(red));
        ImageUtils::BlendColours(blended, {red},
                                 OpenCv2WxUtils::ColourToVec4b(wxColour(GetAppSettings().filterHighlightColour)));
        EXPECT_EQ(DrawnAt(views[1], ViewPointOf(views[1], 32767.5 - 1000, 256)), AsColour(blended.at<cv::Vec4b>(0, 0)));
        EXPECT_EQ(DrawnAt(views[1], ViewPointOf(views[1], 32768.5 + 1000, 256)), AsColour(blue));
        EXPECT_EQ(dialog.destinationImage.data, destination);
        EXPECT_EQ(cv::norm(dialog.destinationImage, before, cv::NORM_INF), 0.0);
        // The view keeps its zoom through the refresh.
        EXPECT_DOUBLE_EQ(views[1]->zoom, 140);
        dialog.EndModal(wxID_CANCEL);
    });
}

// The panel is turned on a worker, the source and the class image once for each angle: a
// selection change, a turn back to 0 and again to the same angle turn nothing again; an edit and
// its undo each turn the class image they made, once, on their own worker, and the view shows it.
TEST(IdentifyColourDialogTest, TurnedImagesAreMadeOnAWorkerOnceForEachAngleAndClassImage)
{
    IdentifyColourDialog dialog(nullptr, wxID_ANY, IdentifyColourDialog::Prepare(ThreeColourImage(), KMeansSettings()),
                                "Colour Identification", wxDefaultPosition, DialogSize());
    ASSERT_EQ(dialog.legendModel->GetCount(), 3u);
    int works = 0, onWorker = 0;
    dialog.duringLongEdit = [&] {
        ++works;
        onWorker += !wxThread::IsMain();
    };
    // The test's own turns, on this thread, apart.
    std::uint64_t own = 0;
    const auto turnedAsShown = [&] {
        cv::Mat expected;
        EXPECT_TRUE(ImageUtils::RotateImage(dialog.destinationImage, expected, 30.0, cv::Size()));
        ++own;
        EXPECT_EQ(dialog.destinationPanel->picture.data, dialog.classView.turned.data);
        return cv::norm(dialog.classView.turned, expected, cv::NORM_INF) == 0;
    };
    const std::uint64_t turns = ImageUtils::Rotations(), turnsHere = ImageUtils::RotationsOnThisThread();
    const auto turned = [&] { return ImageUtils::Rotations() - turns - own; };
    RunModal(dialog, [&] {
        Spin(dialog.rotationSpin, 30.0);
        EXPECT_EQ(turned(), 2u);
        EXPECT_TRUE(turnedAsShown());
        for (const unsigned row : {0u, 1u})
        {
            dialog.classList->Select(dialog.legendModel->GetItem(row));
            wxDataViewEvent changed(wxEVT_DATAVIEW_SELECTION_CHANGED, dialog.classList, wxDataViewItem());
            dialog.classList->ProcessWindowEvent(changed);
        }
        Spin(dialog.rotationSpin, 0.0);
        Spin(dialog.rotationSpin, 30.0);
        EXPECT_EQ(turned(), 2u) << "turned again for a selection change or the same angle";

        ASSERT_TRUE(dialog.GetCommandProcessor()->Submit(new MergeClassesCommand(&dialog, true), true));
        EXPECT_EQ(turned(), 3u);
        EXPECT_TRUE(turnedAsShown());
        ASSERT_TRUE(dialog.GetCommandProcessor()->Undo());
        EXPECT_EQ(turned(), 4u);
        EXPECT_TRUE(turnedAsShown());
        EXPECT_EQ(dialog.legendModel->GetCount(), 3u);
        dialog.EndModal(wxID_CANCEL);
    });
    // Each turn checked above was made on a worker, none here.
    EXPECT_EQ(ImageUtils::RotationsOnThisThread() - turnsHere, own);
    EXPECT_EQ(works, 3);
    EXPECT_EQ(onWorker, works) << "a turn, an edit or an undo ran on the window's thread";
}

// A Cancel (the stop set from inside the work's loop) or a failure there, in a turn, a merge, a
// remove, a clean, an undo or a redo, leaves the classes, the class image, the angle and the
// history as they were; the same step then goes through.
TEST(IdentifyColourDialogTest, ACancelOrAFailureInsideAnEditLeavesTheDialogAsItWas)
{
    enum Step
    {
        Turn,
        Merge,
        Remove,
        Clean,
        Undo,
        Redo
    };
    const struct
    {
        Step step;
        const char* name;
        const char* region;  // the loop the stop or the failure comes from
    } steps[] = {
        {Turn, "turn", "rotation"},
        {Merge, "merge", "colour change"},
        {Remove, "remove", "colour change"},
        {Clean, "clean", "class image snapshot"},
        {Undo, "undo", "class image restore"},
        {Redo, "redo", "colour change"},
    };
    for (const bool fail : {false, true})
        for (const auto& s : steps)
        {
            SCOPED_TRACE(::testing::Message() << s.name << (fail ? ", failed" : ", cancelled"));
            cv::Mat image = ThreeColourImage();
            image.at<cv::Vec4b>(5, 4) = cv::Vec4b(255, 0, 0, 255);
            KMeansSettings settings;
            settings.closeSmallObjects = false;
            IdentifyColourDialog dialog(nullptr, wxID_ANY, IdentifyColourDialog::Prepare(image, settings),
                                        "Colour Identification", wxDefaultPosition, DialogSize());
            ASSERT_EQ(dialog.legendModel->GetCount(), 3u);
            std::vector<wxString> said;
            MessageBoxAnswer answer(wxID_OK, [&](const wxString& message) { said.push_back(message); });
            wxCommandProcessor* history = dialog.GetCommandProcessor();
            const auto select = [&] {
                dialog.classList->UnselectAll();
                dialog.classList->Select(dialog.legendModel->GetItem(0));
                dialog.classList->Select(dialog.legendModel->GetItem(1));
            };
            const auto run = [&]() -> bool {
                switch (s.step)
                {
                case Turn:
                    Spin(dialog.rotationSpin, 30.0);
                    return dialog.rotationAngle == 30.0;
                case Merge:
                    return history->Submit(new MergeClassesCommand(&dialog, true), true);
                case Remove:
                    return history->Submit(new RemoveClassesCommand(&dialog), true);
                case Clean:
                    Press(dialog.cleanButton);
                    return history->CanUndo();
                case Undo:
                    return history->Undo();
                case Redo:
                    return history->Redo();
                }
                return false;
            };
            RunModal(dialog, [&] {
                select();
                if (s.step == Undo || s.step == Redo)
                {
                    ASSERT_TRUE(history->Submit(new MergeClassesCommand(&dialog, true), true));
                }
                if (s.step == Redo)
                {
                    ASSERT_TRUE(history->Undo());
                }
                const cv::Mat before = dialog.destinationImage.clone();
                const std::vector<Class> rows = dialog.GetClasses(false);
                const bool couldUndo = history->CanUndo(), couldRedo = history->CanRedo();
                const unsigned char* shown = dialog.destinationPanel->picture.data;

                int bodies = 0;
                ParallelFailure::SetTestFault([&](const char* region) {
                    if (std::string(region) != s.region)
                        return;
                    ++bodies;
                    if (fail)
                        throw std::bad_alloc();
                    WorkRunner::StopAll();
                });
                EXPECT_FALSE(run());
                ParallelFailure::SetTestFault(nullptr);
                EXPECT_GE(bodies, 1) << "the loop was not reached";
                EXPECT_EQ(cv::norm(dialog.destinationImage, before, cv::NORM_INF), 0.0);
                EXPECT_EQ(dialog.GetClasses(false), rows);
                EXPECT_EQ(history->CanUndo(), couldUndo);
                EXPECT_EQ(history->CanRedo(), couldRedo);
                EXPECT_DOUBLE_EQ(dialog.rotationAngle, 0.0);
                EXPECT_DOUBLE_EQ(dialog.rotationSpin->GetValue(), 0.0);
                EXPECT_EQ(dialog.destinationPanel->picture.data, shown);
                EXPECT_EQ(said.size(), fail ? 1u : 0u);

                select();
                EXPECT_TRUE(run()) << "the dialog was not given back whole";
                dialog.EndModal(wxID_CANCEL);
            });
        }
}

// The class view of a large panel gets the smaller copy it draws from with each new class image, made
// on the edit's worker with the image (turned with the turned one), so that the window never reads
// the picture whole: after a merge, its undo and a turn.
TEST(IdentifyColourDialogTest, ALargeClassImageComesWithItsViewsCopyMadeOnTheWorker)
{
    // 2400 x 2000 (4.8 megapixels, above what a view draws without a copy): three bands.
    const cv::Vec4b red(0, 0, 255, 255), green(0, 255, 0, 255), blue(255, 0, 0, 255);
    IdentifyColourInput input;
    input.sourceImage = cv::Mat(2000, 2400, CV_8UC4, cv::Scalar(red));
    input.sourceImage(cv::Rect(800, 0, 800, 2000)).setTo(cv::Scalar(green));
    input.sourceImage(cv::Rect(1600, 0, 800, 2000)).setTo(cv::Scalar(blue));
    input.destinationImage = input.sourceImage.clone();
    input.classes = {Class(true, "#FF0000", "#FF0000", true), Class(true, "#00FF00", "#00FF00", true),
                     Class(true, "#0000FF", "#0000FF", true)};
    input.found = true;
    IdentifyColourDialog dialog(nullptr, wxID_ANY, std::move(input), "Colour Identification", wxDefaultPosition,
                                DialogSize());
    const auto copyOfShown = [&] {
        const MarkedMeans::Copy& copy = dialog.destinationPanel->CopyMadeAhead();
        const cv::Mat& shown = dialog.destinationPanel->picture;
        return !copy.pixels.empty() && copy.source == shown.size();
    };
    RunModal(dialog, [&] {
        dialog.classList->Select(dialog.legendModel->GetItem(0));
        dialog.classList->Select(dialog.legendModel->GetItem(1));
        ASSERT_TRUE(dialog.GetCommandProcessor()->Submit(new MergeClassesCommand(&dialog, true), true));
        EXPECT_EQ(dialog.destinationPanel->picture.data, dialog.destinationImage.data);
        EXPECT_TRUE(copyOfShown()) << "merge";
        ASSERT_TRUE(dialog.GetCommandProcessor()->Undo());
        EXPECT_TRUE(copyOfShown()) << "undo";
        EXPECT_EQ(dialog.legendModel->GetCount(), 3u);
        Spin(dialog.rotationSpin, 30.0);
        EXPECT_EQ(dialog.destinationPanel->picture.data, dialog.classView.turned.data);
        EXPECT_TRUE(copyOfShown()) << "turn";
        dialog.EndModal(wxID_CANCEL);
    });
}

// A search for the colours of a turned panel that fails while it turns its new class image changes
// nothing but the OK button, as any failed search.
TEST(IdentifyColourDialogTest, ASearchThatFailsTurningItsClassImageChangesNothing)
{
    IdentifyColourDialog dialog(nullptr, wxID_ANY, IdentifyColourDialog::Prepare(ThreeColourImage(), KMeansSettings()),
                                "Colour Identification", wxDefaultPosition, DialogSize());
    std::vector<wxString> said;
    MessageBoxAnswer answer(wxID_OK, [&](const wxString& message) { said.push_back(message); });
    RunModal(dialog, [&] {
        Spin(dialog.rotationSpin, 30.0);
        ASSERT_DOUBLE_EQ(dialog.rotationAngle, 30.0);
        const unsigned char* image = dialog.destinationImage.data;
        const unsigned char* shown = dialog.destinationPanel->picture.data;
        const std::vector<Class> rows = dialog.GetClasses(false);
        ParallelFailure::SetTestFault([](const char* region) {
            if (std::string(region) == "rotation")
                throw std::bad_alloc();
        });
        dialog.CalculateKMeans();
        ParallelFailure::SetTestFault(nullptr);
        EXPECT_EQ(said.size(), 1u);
        EXPECT_EQ(dialog.destinationImage.data, image);
        EXPECT_EQ(dialog.destinationPanel->picture.data, shown);
        EXPECT_EQ(dialog.GetClasses(false), rows);
        EXPECT_FALSE(dialog.FindWindow(wxID_OK)->IsEnabled());
        dialog.EndModal(wxID_CANCEL);
    });
}
