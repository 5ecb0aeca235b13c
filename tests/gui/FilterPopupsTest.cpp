/*
 * Drives the object filter, transition filter and object statistics popups through their controls
 * and compares what they show, what they send as JSON and how they leave the screen. A test builds
 * an input record, creates the popup under the frame of a Receiver, changes controls and then
 * reads the list of sent messages. The popups are made with new and not deleted here: a dismissal
 * or the parent frame destroys them. The highlight colour setting belongs to the application and
 * outlives a test, so tests that set it hold a HighlightColourScope. The pointer and dialog tests
 * use the real display and must pump events between steps.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/bmpcbox.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/colordlg.h>
#include <wx/dataobj.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/modalhook.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "AppEvents.h"
#include "ContourStatsTransient.h"
#include "Corvane.h"
#include "FilterPopupData.h"
#include "GuiTestSupport.h"
#include "MainApp.h"
#include "ObjectStatsFilterTransient.h"
#include "PopupHost.h"
#include "TransitionFilterTransient.h"
#include "support/ControlEvents.h"
#include "support/Panels.h"
#include "support/PopupReceiver.h"
#include "support/ScopedLocale.h"
#include "support/WindowTestSupport.h"

namespace
{
using json = nlohmann::json;

// Used both in ObjectInput and in the expected object messages, so a popup that sent another image
// or page than it was given would fail the comparison.
const PopupOptions::Target kImage{"image-4", 2};

// Restores the shared highlight colour setting when the test ends.
class HighlightColourScope
{
public:
    // The old value is copied in the initialiser list, before the body overwrites the setting; the
    // copy is what the destructor puts back.
    explicit HighlightColourScope(const wxString& colour) : kept(Setting()) { Setting() = colour; }
    ~HighlightColourScope() { Setting() = kept; }
    // Returns a reference into the application's settings, so the same call reads the colour and,
    // on the left of an assignment, changes it. Some tests use this to reset the colour between
    // cases.
    static wxString& Setting() { return wxGetApp().GetSettings().filterHighlightColour; }

private:
    // A copy, not a reference, or it would change along with the setting.
    wxString kept;
};

// The choosers of these popups, changed as the user would: the value, then its own event.
void Choose(wxRadioButton* radio)
{
    // The wx setter changes the radio button without sending an event, so no handler would run
    // without the Fire below. The value goes first so that a handler reading the control finds the
    // new state.
    radio->SetValue(true);
    Fire(radio, wxEVT_RADIOBUTTON, 1);
}

// The item is passed on unchecked as the selection and as the event's number. wxNOT_FOUND is
// allowed and empties the chooser, which is how the transition test takes a class away.
void Choose(wxBitmapComboBox* chooser, int item)
{
    chooser->SetSelection(item);
    Fire(chooser, wxEVT_COMBOBOX, item);
}

// The item must be one of the choice's texts. The event carries the position that the control
// found for it, so callers need not know the order of the list.
void Choose(wxChoice* choice, const wxString& item)
{
    choice->SetStringSelection(item);
    Fire(choice, wxEVT_CHOICE, choice->GetSelection());
}

// Two classes of one name, told apart by their position.
std::vector<Class> TwoSands()
{
    // With one name at positions 0 and 1, a lookup by name could not tell the two apart, while the
    // inputs select 1. Three entries also make 3 the first index past the end, which the status
    // box test uses.
    return {Class(true, "#E0C080", "Sand", true), Class(true, "#A05020", "Sand", true),
            Class(true, "#808080", "Clay", true)};
}

// Takes the channels in OpenCV's order, blue first, and sets full opacity. Colour(0, 0, 255) is
// therefore red, the colour a button labels #FF0000.
json Colour(int b, int g, int r)
{
    return json::array({b, g, r, 255});
}

// The form sent by "Clear" in both filter popups. It has no "filter" key, so a message that still
// carried a selection would not compare equal.
json Cleared(const PopupOptions::Target& target)
{
    return {{"clear", true}, {"image", target.elementId}, {"targetPage", target.targetPage}};
}

// The object popup's input for the change sequence: red polygon outlines, centroid and box
// colours of its own (a half-transparent centroid colour is sent opaque), and a line type and
// box thickness that the popup does not offer.
FilterPopupData::ObjectFilter ObjectInput()
{
    FilterPopupData::ObjectFilter input;
    input.target = kImage;
    input.classes = TwoSands();
    input.current = 1;
    input.options.flags = ObjDrawOptions::DrawPolygons;
    input.options.contourThickness = 1;
    // The expected message has line type 8 and box thickness 2, so these two values, 16 and 5,
    // must not come through from the input.
    input.options.contourLineType = 16;
    input.options.bbThickness = 5;
    input.options.colOptions = SingleColour{cv::Scalar(0, 0, 255, 255)};
    // Three different channel values reveal a swapped order: blue 10, green 20, red 30 must read
    // #1E140A on the button. The alpha of 128 must arrive as 255 in the message.
    input.options.centroidColour = cv::Scalar(10, 20, 30, 128);
    input.options.bbColour = cv::Scalar(0, 128, 0, 255);
    return input;
}

// Builds the whole expected message, because the comparisons are for equality and a missing or
// additional key fails them. What the steps vary is passed in; the rest is fixed. The ellipse,
// axes and rotated box colours are not set by ObjectInput, so the values here are what an
// untouched record leads to.
json ObjectChange(int selIndex, int flags, int thickness, const json& colOptions)
{
    const json options = {{"flags", flags},
                          {"colOptions", colOptions},
                          {"contourThickness", thickness},
                          {"contourLineType", 8},
                          {"centroidColour", Colour(10, 20, 30)},
                          {"bbThickness", 2},
                          {"bbColour", Colour(0, 128, 0)},
                          {"ellipseColour", Colour(255, 255, 255)},
                          {"axesColour", Colour(0, 0, 0)},
                          {"oriBbColour", Colour(255, 0, 0)}};
    // The selection and drawing options sit inside "filter", while the image and page stand beside
    // it, as they do in the clear form.
    return {{"filter", {{"selIndex", selIndex}, {"DisplayOptions", options}}},
            {"image", kImage.elementId},
            {"targetPage", kImage.targetPage}};
}

// The doubled inner braces are needed: a list of key and value pairs becomes a JSON object,
// whereas a single pair in one set of braces would become an array of two elements.
const json kRedSingle = {{"type", "single"}, {"data", {{"colour", Colour(0, 0, 255)}}}};
// ObjectInput holds a single colour and hence no seed, so after a switch to "Per object" the popup
// has to supply this seed itself.
const json kPerObject = {{"type", "random"}, {"data", {{"seed", 12345}}}};

FilterPopupData::TransitionFilter TransitionInput()
{
    FilterPopupData::TransitionFilter input;
    // Differs from kImage in both image and page, so the transition messages cannot match by way
    // of the object popup's target.
    input.target = {"image-9", 4};
    input.classes = TwoSands();
    // Highlight and source positions differ, so a message that swapped them would be noticed.
    input.selected = 1;
    input.source = 0;
    input.direction = Direction::Cardinal;
    // Makes "Clear" enabled from the start; tests that need it disabled set this to false.
    input.status = true;
    return input;
}

FilterPopupData::ObjectStats SandObject()
{
    FilterPopupData::ObjectStats object;
    object.className = "Sand";
    object.classColour = "#E0C080";
    object.unit = "m";
    object.polyId = 3;
    // Both box sizes are exact in binary, so widening the floats adds no stray digits and the
    // texts must read 1.500 and 0.250.
    object.stats.WidthBB = 1.5f;
    object.stats.HeightBB = 0.25f;
    object.stats.Area = 0.3;
    object.stats.Perimeter = 3.5;
    // Has more than three decimals on purpose of the checks: the popup shows 0.308, while the
    // copied line keeps 0.30776.
    object.stats.Circularity = 0.30776;
    return object;
}

// The modal dialog being shown, as the toolkit reports it.
class ModalDialogWatch : public wxModalDialogHook
{
public:
    // The hook works from registration on, so a watch has to exist before the dialog is opened,
    // and it must outlive the dialog's modal loop.
    ModalDialogWatch() { Register(); }
    ~ModalDialogWatch() override { Unregister(); }

    // Null while no modal dialog is up. The pointer is borrowed from the toolkit and must not be
    // used after the dialog has ended.
    wxDialog* shown = nullptr;

protected:
    int Enter(wxDialog* dialog) override
    {
        shown = dialog;
        // wxID_NONE lets the dialog go on as usual. Another value would be taken as the dialog's
        // result, and it would not be shown at all.
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { shown = nullptr; }
};

// Shows the popup as the main window does, so that the toolkit's dismissal rules apply.
void ShowAtPointer(wxPopupTransientWindow* popup)
{
    // The size is zero because the popup opens at a point, not beside a control that it would have
    // to keep clear of.
    popup->Position(wxPoint(100, 100), wxSize(0, 0));
    popup->Popup();
    // The window is mapped by the event loop, so checks of its visibility need these events
    // handled first.
    PumpEvents(100);
}
}  // namespace

// The controls show the record: the class by its position, the style, the colour drawn.
TEST(FilterPopupsTest, ObjectPopupShowsItsInput)
{
    struct Case
    {
        const char* name;
        // The bits as the checks below read them: 1 is polygons, 2 centroids, 8 ellipse outlines
        // and 32 rotated boxes; 4 and 16 are the boxes and the ellipse axes.
        int flags;
        int thickness;
        ColourOption colours;
        const char* highlightSetting;
        bool status;
        // Expected:
        const char* polygonColour;
        bool filled;
        std::array<bool, 5> elements;  // centroids, boxes, rotated boxes, ellipse outlines, ellipse axes
    };
    // In the first case blue 255 comes first in the scalar, so the button must read #0000FF
    // although the setting is green. In the second, -3 counts as Filled like any negative
    // thickness, and the lower-case setting is shown in capitals. In the third, "banana" is no
    // colour, so the label falls back to #FF0000.
    const Case cases[] = {
        {"outlines in the single colour drawn, not the setting's", 1 | 2 | 32, 1,
         SingleColour{cv::Scalar(255, 0, 0, 255)}, "#00FF00", true, "#0000FF", false,
         {true, false, true, false, false}},
        {"a negative thickness is Filled; per object shows the setting", 4 | 8 | 16, -3, RandomColours{7}, "#00ff00",
         false, "#00FF00", true, {false, true, false, true, true}},
        {"per object with a damaged setting shows the default red", 1, 1, RandomColours{7}, "banana", false,
         "#FF0000", false, {false, false, false, false, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Made inside the loop, so each case's setting is undone before the next begins. It must
        // come before the popup, which takes the colour for "Per object" from it.
        const HighlightColourScope setting(c.highlightSetting);
        // A new receiver for each case starts with an empty message list. Its frame is the popup's
        // parent, and wx destroys children together with their parent.
        Receiver receiver;
        FilterPopupData::ObjectFilter input = ObjectInput();
        input.options.flags = static_cast<std::uint8_t>(c.flags);
        input.options.contourThickness = c.thickness;
        input.options.colOptions = c.colours;
        input.status = c.status;
        auto* popup = new ObjectStatsFilterTransient(receiver.frame, input);

        ASSERT_TRUE(popup->ClassesShown());
        // The status box exists just where there is nothing to filter; with classes it is not even
        // created.
        EXPECT_EQ(popup->statusBox, nullptr);
        EXPECT_EQ(popup->classChooser->GetCount(), 3u);
        EXPECT_EQ(popup->classChooser->GetSelection(), 1);
        const bool polygons = c.flags & 1;
        const bool single = std::holds_alternative<SingleColour>(c.colours);
        EXPECT_EQ(popup->polygonsCheck->GetValue(), polygons);
        EXPECT_EQ(popup->filledRadio->GetValue(), c.filled);
        EXPECT_EQ(popup->outlineRadio->GetValue(), !c.filled);
        EXPECT_EQ(popup->singleRadio->GetValue(), single);
        EXPECT_EQ(popup->perObjectRadio->GetValue(), !single);
        // The label and the colour held by the button are compared separately, so that neither can
        // be updated without the other.
        EXPECT_EQ(popup->polygonColourButton->GetLabel(), c.polygonColour);
        EXPECT_EQ(FilterPopupControls::ColourText(popup->polygonColourButton->GetColour()), c.polygonColour);
        EXPECT_TRUE(popup->polygonColourButton->GetBitmap().IsOk());
        // The four radios follow "Polygons" alone, while the colour button also needs the single
        // colour. The third case tells these rules apart: polygons are on but coloured per object,
        // so the radios are enabled and the button is not.
        for (wxRadioButton* radio : {popup->outlineRadio, popup->filledRadio, popup->singleRadio, popup->perObjectRadio})
            EXPECT_EQ(radio->IsEnabled(), polygons);
        EXPECT_EQ(popup->polygonColourButton->IsEnabled(), polygons && single);

        // The arrays run in step with each other and with Case::elements: index i means the same
        // element in all of them, so a new element has to be added at the same place in each.
        const std::array<wxCheckBox*, 5> checks{popup->centroidsCheck, popup->boxesCheck, popup->rotatedBoxesCheck,
                                                popup->ellipsesCheck, popup->axesCheck};
        const std::array<ColourButton*, 5> buttons{popup->centroidColourButton, popup->boxColourButton,
                                                   popup->rotatedBoxColourButton, popup->ellipseColourButton,
                                                   popup->axesColourButton};
        const std::array<const char*, 5> labels{"#1E140A", "#008000", "#0000FF", "#FFFFFF", "#000000"};
        for (size_t i = 0; i < checks.size(); ++i)
        {
            SCOPED_TRACE(labels[i]);
            EXPECT_EQ(checks[i]->GetValue(), c.elements[i]);
            EXPECT_EQ(buttons[i]->IsEnabled(), c.elements[i]);
            // Checked for unticked elements too: a disabled button still shows its colour, ready
            // for when the element is switched on.
            EXPECT_EQ(buttons[i]->GetLabel(), labels[i]);
        }
        EXPECT_EQ(popup->clearButton->IsEnabled(), c.status);
        // Filling the controls must not count as a change by the user, or opening the popup would
        // already alter the page.
        EXPECT_TRUE(receiver.sent.empty());
        // Just showing the popup leaves the setting exactly as it was written, the lower-case and
        // the damaged text included.
        EXPECT_EQ(HighlightColourScope::Setting(), c.highlightSetting);
    }
}

// Every change sends the chosen class's position and the whole drawing options; "Clear" sends
// the clear form and stays disabled until the next change.
TEST(FilterPopupsTest, ObjectPopupSendsEveryChange)
{
    // Neither the input's red nor the default, so the first change visibly replaces it with
    // #FF0000.
    const HighlightColourScope setting("#123456");
    Receiver receiver;
    auto* popup = new ObjectStatsFilterTransient(receiver.frame, ObjectInput());
    // ObjectInput leaves the status unset, which means there is nothing yet to clear.
    EXPECT_FALSE(popup->clearButton->IsEnabled());

    // One change and the state expected after it. A null message stands for "nothing may be sent".
    struct Step
    {
        const char* name;
        std::function<void(ObjectStatsFilterTransient*)> change;
        json expected;
        bool polygonControls;  // the radios enabled
        bool polygonColourButton;
        bool clearEnabled;
    };
    // All steps act on one popup, so each expectation includes the earlier ones and the order
    // matters. The flags go from 1 to 3, to 2 without polygons and back to 3; "Filled" turns the
    // thickness from 1 to -1 for good. "Clear" leaves the controls alone, which is why the last
    // step still sends class 0, filled and per object, now with the flags 3 | 4 | 16.
    const Step steps[] = {
        {"Centroids", [](auto* p) { Tick(p->centroidsCheck, true); }, ObjectChange(1, 1 | 2, 1, kRedSingle), true,
         true, true},
        {"Filled", [](auto* p) { Choose(p->filledRadio); }, ObjectChange(1, 1 | 2, -1, kRedSingle), true, true, true},
        {"no Polygons", [](auto* p) { Tick(p->polygonsCheck, false); }, ObjectChange(1, 2, -1, kRedSingle), false,
         false, true},
        {"Polygons again", [](auto* p) { Tick(p->polygonsCheck, true); }, ObjectChange(1, 1 | 2, -1, kRedSingle),
         true, true, true},
        {"Per object", [](auto* p) { Choose(p->perObjectRadio); }, ObjectChange(1, 1 | 2, -1, kPerObject), true,
         false, true},
        {"the first Sand", [](auto* p) { Choose(p->classChooser, 0); }, ObjectChange(0, 1 | 2, -1, kPerObject), true,
         false, true},
        {"Clear", [](auto* p) { Press(p->clearButton); }, Cleared(kImage), true, false, false},
        {"Clear once more sends nothing", [](auto* p) { Press(p->clearButton); }, nullptr, true, false, false},
        {"Ellipse axes and boxes", [](auto* p) {
             // These two ticks are two changes and send a message each; the second one holds both
             // flags.
             Tick(p->axesCheck, true);
             Tick(p->boxesCheck, true);
         },
         ObjectChange(0, 1 | 2 | 4 | 16, -1, kPerObject), true, false, true},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        const size_t before = receiver.sent.size();
        step.change(popup);
        if (step.expected.is_null())
            EXPECT_EQ(receiver.sent.size(), before);
        else
        {
            // More than one message is allowed, because a step may make several changes; the last
            // message is the one that reflects them all. ASSERT keeps back() from being called on
            // an empty list.
            ASSERT_GT(receiver.sent.size(), before);
            EXPECT_EQ(receiver.sent.back(), step.expected) << receiver.sent.back().dump();
        }
        // One radio of each pair stands for the pair here; the test of the shown input checks all
        // four.
        EXPECT_EQ(popup->outlineRadio->IsEnabled(), step.polygonControls);
        EXPECT_EQ(popup->perObjectRadio->IsEnabled(), step.polygonControls);
        EXPECT_EQ(popup->polygonColourButton->IsEnabled(), step.polygonColourButton);
        EXPECT_EQ(popup->clearButton->IsEnabled(), step.clearEnabled);
        // The polygon colour is shared with the transition popup, also under "Per object".
        EXPECT_EQ(HighlightColourScope::Setting(), "#FF0000");
    }
}

// Nothing to filter: the status box stands in for the controls and nothing can be sent.
TEST(FilterPopupsTest, StatusBoxReplacesTheControlsWithoutClasses)
{
    // The popups have different types, so a case holds a factory returning their common wx base,
    // and the loop finds the type again by a cast.
    struct Case
    {
        const char* name;
        std::function<wxPopupTransientWindow*(wxWindow*)> make;
    };
    const auto object = [](std::vector<Class> classes, int current) {
        // The inner function is run later, after the outer call has returned, so it must hold the
        // classes and the index by copy.
        return [classes, current](wxWindow* parent) -> wxPopupTransientWindow* {
            FilterPopupData::ObjectFilter input = ObjectInput();
            input.classes = classes;
            input.current = current;
            // An active filter would normally enable "Clear"; here the button has to stay disabled
            // all the same.
            input.status = true;
            return new ObjectStatsFilterTransient(parent, input);
        };
    };
    const auto transition = [](std::vector<Class> classes, int selected, int source) {
        return [classes, selected, source](wxWindow* parent) -> wxPopupTransientWindow* {
            FilterPopupData::TransitionFilter input = TransitionInput();
            input.classes = classes;
            input.selected = selected;
            input.source = source;
            return new TransitionFilterTransient(parent, input);
        };
    };
    // An index must lie between 0 and the class count less one. With three classes, -1 and 3 are
    // the nearest values outside. For the transition popup one bad index is enough, even if the
    // other is good.
    const Case cases[] = {
        {"object: no classes", object({}, 0)},
        {"object: no current class", object(TwoSands(), -1)},
        {"object: a current class past the list", object(TwoSands(), 3)},
        {"transition: no classes", transition({}, 0, 0)},
        {"transition: no source class", transition(TwoSands(), 1, -1)},
        {"transition: a highlight class past the list", transition(TwoSands(), 3, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Receiver receiver;
        wxPopupTransientWindow* popup = c.make(receiver.frame);
        wxHtmlWindow* statusBox = nullptr;
        if (auto* filter = dynamic_cast<ObjectStatsFilterTransient*>(popup))
        {
            EXPECT_FALSE(filter->ClassesShown());
            statusBox = filter->statusBox;
            EXPECT_FALSE(filter->classChooser->IsShown());
            EXPECT_FALSE(filter->polygonsCheck->IsShown());
            EXPECT_FALSE(filter->clearButton->IsEnabled());
            // The controls exist but are hidden. Firing their events directly, past the missing
            // display, shows that the handlers themselves hold back and do not rely on the user
            // being unable to click.
            Tick(filter->centroidsCheck, true);
            Press(filter->clearButton);
        }
        else if (auto* transitionPopup = dynamic_cast<TransitionFilterTransient*>(popup))
        {
            EXPECT_FALSE(transitionPopup->ClassesShown());
            statusBox = transitionPopup->statusBox;
            EXPECT_FALSE(transitionPopup->selectedChooser->IsShown());
            EXPECT_FALSE(transitionPopup->clearButton->IsEnabled());
            EXPECT_FALSE(transitionPopup->applyButton->IsEnabled());
            Press(transitionPopup->applyButton);
            Press(transitionPopup->clearButton);
        }
        ASSERT_NE(statusBox, nullptr);
        EXPECT_TRUE(statusBox->IsShown());
        EXPECT_EQ(statusBox->GetName(), "htmlWindow");
        // ToText gives the page without its markup, so the check does not depend on how the
        // message is formatted.
        EXPECT_NE(statusBox->ToText().Find("No data present"), wxNOT_FOUND);
        EXPECT_GT(statusBox->GetSize().y, 0);
        // The least width is 250 units scaled to the display's resolution; one pixel less is
        // accepted.
        EXPECT_GE(statusBox->GetSize().x, popup->FromDIP(250) - 1);
        EXPECT_TRUE(receiver.sent.empty());
    }
}

// The received direction shows as its item; a set without a name shows as "Left", as its name is
// written.
TEST(FilterPopupsTest, TransitionPopupShowsItsDirection)
{
    struct Case
    {
        Direction direction;
        const char* shown;
    };
    const Case cases[] = {
        {Direction::Cardinal, "Cardinal"},
        {Direction::AboveRight, "Above right"},
        {static_cast<Direction>(5), "Left"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shown);
        Receiver receiver;
        FilterPopupData::TransitionFilter input = TransitionInput();
        input.direction = c.direction;
        auto* popup = new TransitionFilterTransient(receiver.frame, input);
        EXPECT_EQ(popup->directionChoice->GetCount(), 12u);
        // Besides the count, one item is pinned by its position, so a reordered list of directions
        // is noticed.
        EXPECT_EQ(popup->directionChoice->GetString(3), "Above/Below");
        EXPECT_EQ(popup->directionChoice->GetStringSelection(), c.shown);
    }
}

// Nothing is sent before "Apply"; "Apply" needs both classes, and "Clear" waits for the next
// "Apply" once pressed.
TEST(FilterPopupsTest, TransitionPopupSendsOnApplyOnly)
{
    // Lower case on purpose of the last check: the button shows #00FF00 in capitals, so finding
    // capitals in the setting proves that "Apply" wrote it.
    const HighlightColourScope setting("#00ff00");
    Receiver receiver;
    FilterPopupData::TransitionFilter input = TransitionInput();
    const PopupOptions::Target target = input.target;
    auto* popup = new TransitionFilterTransient(receiver.frame, input);
    ASSERT_TRUE(popup->ClassesShown());
    EXPECT_EQ(popup->selectedChooser->GetCount(), 3u);
    EXPECT_EQ(popup->selectedChooser->GetSelection(), 1);
    EXPECT_EQ(popup->sourceChooser->GetSelection(), 0);
    EXPECT_EQ(popup->colourButton->GetLabel(), "#00FF00");
    EXPECT_TRUE(popup->applyButton->IsEnabled());
    EXPECT_TRUE(popup->clearButton->IsEnabled());

    // Holds the target by reference, so the local copy above has to live as long as the steps are
    // being built.
    const auto applied = [&target](int selIndex, int srcIndex, const char* direction) {
        return json{{"filter", {{"selIndex", selIndex}, {"srcIndex", srcIndex}, {"direction", direction}}},
                    {"image", target.elementId},
                    {"targetPage", target.targetPage}};
    };
    struct Step
    {
        const char* name;
        std::function<void(TransitionFilterTransient*)> change;
        json expected;  // null for nothing sent
        bool applyEnabled;
        bool clearEnabled;
    };
    // The steps share one popup. The first "Apply" sends highlight 1 from the input with source 2
    // from the first step. "Apply" follows the two selections: it goes off when the source is
    // emptied and comes back when both are set again. "Clear" follows what was sent: choosing
    // classes does not enable it, the second "Apply" does, sending highlight 2 and source 0.
    const Step steps[] = {
        {"the other Sand as the source", [](auto* p) { Choose(p->sourceChooser, 2); }, nullptr, true, true},
        {"all directions", [](auto* p) { Choose(p->directionChoice, "All"); }, nullptr, true, true},
        {"Apply", [](auto* p) { Press(p->applyButton); }, applied(1, 2, "All"), true, true},
        {"Clear", [](auto* p) { Press(p->clearButton); }, Cleared(target), true, false},
        {"Clear once more sends nothing", [](auto* p) { Press(p->clearButton); }, nullptr, true, false},
        {"no source class", [](auto* p) { Choose(p->sourceChooser, wxNOT_FOUND); }, nullptr, false, false},
        {"Apply without a source sends nothing", [](auto* p) { Press(p->applyButton); }, nullptr, false, false},
        {"no highlight class either", [](auto* p) { Choose(p->selectedChooser, wxNOT_FOUND); }, nullptr, false,
         false},
        {"a source class only", [](auto* p) { Choose(p->sourceChooser, 0); }, nullptr, false, false},
        {"Clay to highlight", [](auto* p) { Choose(p->selectedChooser, 2); }, nullptr, true, false},
        {"Apply again", [](auto* p) { Press(p->applyButton); }, applied(2, 0, "All"), true, true},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        const size_t before = receiver.sent.size();
        step.change(popup);
        if (step.expected.is_null())
            EXPECT_EQ(receiver.sent.size(), before);
        else
        {
            // Exactly one message for each press, stricter than in the object popup's test, since
            // here no other control may send.
            ASSERT_EQ(receiver.sent.size(), before + 1);
            EXPECT_EQ(receiver.sent.back(), step.expected) << receiver.sent.back().dump();
        }
        EXPECT_EQ(popup->applyButton->IsEnabled(), step.applyEnabled);
        EXPECT_EQ(popup->clearButton->IsEnabled(), step.clearEnabled);
    }
    // "Apply" wrote the button's colour into the shared setting.
    EXPECT_EQ(HighlightColourScope::Setting(), "#00FF00");
}

// Values with three decimals and the unit; the class name as it is, "&" included.
TEST(FilterPopupsTest, StatsPopupShowsTheObject)
{
    struct Case
    {
        const char* name;
        const char* className;
        const char* unit;
        // Same order as the array of text controls in the loop below.
        std::array<const char*, 6> values;  // id, width, height, area, perimeter, circularity
    };
    // The unit is appended after a space, and the square sign follows it for the area. With an
    // empty unit the space remains, so the width reads "1.500 " and the area keeps its square
    // sign.
    const Case cases[] = {
        {"metres", "Sand", "m", {"3", "1.500 m", "0.250 m", "0.300 m\u00B2", "3.500 m", "0.308"}},
        {"no unit keeps the space", "Sand", "", {"3", "1.500 ", "0.250 ", "0.300 \u00B2", "3.500 ", "0.308"}},
        {"an ampersand is no mnemonic", "Sand & Silt", "cm", {"3", "1.500 cm", "0.250 cm", "0.300 cm\u00B2",
                                                               "3.500 cm", "0.308"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Receiver receiver;
        FilterPopupData::ObjectStats object = SandObject();
        object.className = wxString::FromUTF8(c.className);
        object.unit = wxString::FromUTF8(c.unit);
        auto* popup = new ContourStatsTransient(receiver.frame, object);
        // GetLabelText removes mnemonic markers, so a class name whose "&" had not been escaped
        // for the label would come back without it.
        EXPECT_EQ(popup->classNameText->GetLabelText(), wxString::FromUTF8(c.className));
        EXPECT_TRUE(popup->classSwatch->GetBitmap().IsOk());
        const std::array<wxStaticText*, 6> texts{popup->idText,   popup->widthText,     popup->heightText,
                                                 popup->areaText, popup->perimeterText, popup->circularityText};
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(texts[i]->GetLabelText(), wxString::FromUTF8(c.values[i])) << i;
        EXPECT_TRUE(popup->copyButton->GetBitmap().IsOk());
        EXPECT_EQ(dynamic_cast<wxBitmapButton*>(popup->copyButton), nullptr);
        EXPECT_TRUE(receiver.sent.empty());
    }
    // The measures are rounded as the Objects page's table rounds them: an exact tie goes away
    // from zero, where the C library would give 2.062 and 0.062.
    Receiver receiver;
    FilterPopupData::ObjectStats tie = SandObject();
    // 2.0625 and 0.0625 are sums of powers of two and thus held exactly, which makes them true
    // ties at the third decimal. Most decimal fractions are stored slightly above or below and
    // would not test the rule.
    tie.stats.WidthBB = 2.0625f;
    tie.stats.Area = 0.0625;
    auto* popup = new ContourStatsTransient(receiver.frame, tie);
    EXPECT_EQ(popup->widthText->GetLabelText(), "2.063 m");
    EXPECT_EQ(popup->areaText->GetLabelText(), wxString::FromUTF8("0.063 m\u00B2"));
}

// A lens of 3 x 2 pixels of a core plug and of thin sections: what three decimals would show as
// 0.000 is shown with its significant digits.
TEST(FilterPopupsTest, StatsPopupShowsASmallObjectsDigits)
{
    // For a pixel size p the lens is 3p wide, 2p high and 6p² in area, with a perimeter of 6p. At
    // p = 0.000123 the width 0.000369 would round to 0.000 and is shown in full, whereas the
    // perimeter 0.000738 rounds to 0.001 and keeps three decimals. The circularity is a ratio, so
    // it does not change with p.
    struct Case
    {
        double pixelSize;
        std::array<const char*, 5> values;  // width, height, area, perimeter, circularity
    } cases[] = {
        {0.01, {"0.030 m", "0.020 m", "0.001 m\u00B2", "0.060 m", "0.698"}},
        {0.000123, {"0.000369 m", "0.000246 m", "9.08e-08 m\u00B2", "0.001 m", "0.698"}},
        {2e-07, {"6e-07 m", "4e-07 m", "2.4e-13 m\u00B2", "1.2e-06 m", "0.698"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pixelSize);
        // The image is 8 pixels wide and 6 high, and the lens starts at (2, 2), so it is
        // surrounded by the other class and touches no edge.
        cv::Mat image(6, 8, CV_8UC4, cv::Scalar(kGreen));
        image(cv::Rect(2, 2, 3, 2)).setTo(cv::Scalar(kRed));
        Corvane engine;
        engine.SetImage(image, c.pixelSize, 1.0);
        engine.classes = MakeClasses({{true, "#FF0000", "Lens", true}, {true, "#00FF00", "Matrix", true}});
        // The contours are calculated from the analysed image, so this order must be kept: image
        // and classes, analysis, contours, statistics.
        engine.Analyse(false);
        ASSERT_EQ(engine.CalcContourData({}), 2);
        // The position is asked of the engine by the whole class and not assumed from the order in
        // which the classes were given.
        const int lens = engine.GetClassIndex(Class(true, "#FF0000", "Lens", true));
        const auto object = FilterPopupData::MakeObjectStats(engine, lens, 0, "m");
        // The result may be empty, and it is dereferenced below, so the test has to stop here
        // without it.
        ASSERT_TRUE(object);
        Receiver receiver;
        auto* popup = new ContourStatsTransient(receiver.frame, *object);
        const std::array<wxStaticText*, 5> texts{popup->widthText, popup->heightText, popup->areaText,
                                                 popup->perimeterText, popup->circularityText};
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(texts[i]->GetLabelText(), wxString::FromUTF8(c.values[i])) << i;
    }
}

// The copied line has decimal points even where the C library's locale writes commas.
TEST(FilterPopupsTest, StatsPopupCopiesTheLineWhateverTheLocale)
{
    // Has to be set before the popup formats its texts, and it lasts to the end of the test, so
    // the copying below runs under it too.
    const ScopedLocale german(LC_ALL, "de_DE.UTF-8");
    // The locale is a matter of the machine's setup, so its absence skips the test instead of
    // failing it.
    if (!german.active)
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";

    Receiver receiver;
    const FilterPopupData::ObjectStats object = SandObject();
    auto* popup = new ContourStatsTransient(receiver.frame, object);
    EXPECT_EQ(popup->widthText->GetLabelText(), "1.500 m");
    // Class name, id, width, height, area, perimeter and circularity, without units. With decimal
    // commas the fields could no longer be told from the numbers.
    const std::string expected = "Sand,3,1.500,0.250,0.300,3.500,0.30776";
    EXPECT_EQ(popup->CopyText(), expected);
    // The first comparison fixes the text itself; this one ties the button to the shared
    // formatting function, so that the two cannot drift apart.
    EXPECT_EQ(popup->CopyText(), FilterPopupData::ObjectStatsLine(object));

    Press(popup->copyButton);
    // Opened after the press, since the copying needs the clipboard for itself first. The locker
    // closes it again at the end of the test.
    wxClipboardLocker lock;
    if (!lock)
    {
        // No clipboard on this display: what was handed to the copy is checked above.
        std::printf("[ INFO ] the clipboard could not be opened\n");
        return;
    }
    wxTextDataObject text;
    ASSERT_TRUE(wxTheClipboard->IsSupported(wxDF_UNICODETEXT));
    ASSERT_TRUE(wxTheClipboard->GetData(text));
    EXPECT_EQ(text.GetText().utf8_string(), expected);
}

// While the colour dialog is shown a dismissal changes nothing, and the popup is shown again when
// it ends. Cancel changes nothing and sends nothing; OK shows the new colour, which the object
// popup sends at once and the transition popup keeps for "Apply".
TEST(FilterPopupsTest, ColourDialogKeepsThePopupOpen)
{
    const HighlightColourScope setting("#00FF00");
    const auto objectPopup = [](wxWindow* parent) -> FilterPopupBase* {
        FilterPopupData::ObjectFilter input = ObjectInput();
        // Switches the centroids on, so that the button whose colour is changed belongs to an
        // element in use.
        input.options.flags |= ObjDrawOptions::DrawCentroids;
        return new ObjectStatsFilterTransient(parent, input);
    };
    const auto centroidButton = [](FilterPopupBase* p) {
        return static_cast<ObjectStatsFilterTransient*>(p)->centroidColourButton;
    };
    // Calls the handler directly. It does not return until the dialog has ended, so everything
    // done to the dialog has to come from the timer below.
    const auto openObject = [](FilterPopupBase* p, wxCommandEvent& e) {
        static_cast<ObjectStatsFilterTransient*>(p)->OnColourButton(e);
    };
    const auto transitionPopup = [](wxWindow* parent) -> FilterPopupBase* {
        return new TransitionFilterTransient(parent, TransitionInput());
    };
    const auto highlightButton = [](FilterPopupBase* p) {
        return static_cast<TransitionFilterTransient*>(p)->colourButton;
    };
    const auto openTransition = [](FilterPopupBase* p, wxCommandEvent& e) {
        static_cast<TransitionFilterTransient*>(p)->OnColourButton(e);
    };
    struct Case
    {
        const char* name;
        std::function<FilterPopupBase*(wxWindow*)> make;
        std::function<ColourButton*(FilterPopupBase*)> button;
        std::function<void(FilterPopupBase*, wxCommandEvent&)> open;
        int result;
        const char* shownAfter;   // the button's label afterwards; null for unchanged
        json sentCentroidColour;  // null for nothing sent
        const char* settingAfter;
    };
    // The picked #123456 is sent blue first, as 0x56, 0x34, 0x12. With OK in the transition popup
    // the setting stays green, because no "Apply" follows.
    const Case cases[] = {
        {"object popup, Cancel", objectPopup, centroidButton, openObject, wxID_CANCEL, nullptr, nullptr, "#00FF00"},
        {"transition popup, Cancel", transitionPopup, highlightButton, openTransition, wxID_CANCEL, nullptr, nullptr,
         "#00FF00"},
        // The object popup's change writes its polygon colour, red here, into the setting.
        {"object popup, OK", objectPopup, centroidButton, openObject, wxID_OK, "#123456", Colour(0x56, 0x34, 0x12),
         "#FF0000"},
        {"transition popup, OK", transitionPopup, highlightButton, openTransition, wxID_OK, "#123456", nullptr,
         "#00FF00"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Reset for each case, as the object popup's OK leaves #FF0000 behind.
        HighlightColourScope::Setting() = "#00FF00";
        Receiver receiver;
        FilterPopupBase* popup = c.make(receiver.frame);
        // Becomes null once the window is destroyed, so the test can ask about the popup without
        // touching freed memory.
        wxWeakRef<wxWindow> alive(popup);
        ShowAtPointer(popup);
        ColourButton* button = c.button(popup);
        // Copies taken before the dialog, against which the Cancel cases compare.
        const wxColour colour = button->GetColour();
        const wxString label = button->GetLabel();

        // The toolkit's colour dialog is no window of the top-level list here: the modal
        // dialog hook names it.
        ModalDialogWatch watch;
        bool dialogFound = false;
        // Its events are handled inside the dialog's own modal loop, which is the one chance to
        // act while the handler call below is blocked.
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            auto* dialog = dynamic_cast<wxColourDialog*>(watch.shown);
            // The timer may fire before the dialog is up. Returning leaves it running, and the
            // next tick tries again.
            if (!dialog || !dialog->IsModal())
                return;
            // Stopped before anything else, so that the dialog is not handled a second time.
            timer.Stop();
            dialogFound = true;
            EXPECT_TRUE(popup->IsColourDialogShown());
            // Must have no effect now. If it destroyed the popup, the checks after the dialog
            // would find the weak reference empty.
            popup->Dismiss();
            if (c.result == wxID_OK)
            {
                // The toolkit's dialog is GTK's colour selection dialog: the user's pick.
                const GdkRGBA rgba{0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0, 1.0};
                // GTK 3 marks the colour selection widgets as deprecated; the macros silence the
                // warnings for these calls alone.
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                GtkWidget* selection =
                    gtk_color_selection_dialog_get_color_selection(GTK_COLOR_SELECTION_DIALOG(dialog->GetHandle()));
                gtk_color_selection_set_current_rgba(GTK_COLOR_SELECTION(selection), &rgba);
                G_GNUC_END_IGNORE_DEPRECATIONS
            }
            // Ends the modal loop with the case's result, upon which the blocked handler call
            // carries on.
            dialog->EndModal(c.result);
        });
        timer.Start(200);
        // Given the button's id and object like a real click, as one handler may have to tell
        // several colour buttons apart.
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        c.open(popup, click);
        // If the dialog never came, the timer would still be running with references to this
        // round's locals.
        timer.Stop();

        EXPECT_TRUE(dialogFound);
        // ASSERT, because the popup is dereferenced from here on.
        ASSERT_TRUE(alive);
        EXPECT_TRUE(popup->IsShown());
        EXPECT_FALSE(popup->IsColourDialogShown());
        if (c.shownAfter)
        {
            EXPECT_EQ(button->GetLabel(), c.shownAfter);
            EXPECT_EQ(FilterPopupControls::ColourText(button->GetColour()), c.shownAfter);
            // The application's colour data has to take over the pick as well, not just the
            // button.
            EXPECT_EQ(FilterPopupControls::ColourText(wxGetApp().GetColourData().GetColour()), c.shownAfter);
        }
        else
        {
            EXPECT_EQ(button->GetColour(), colour);
            EXPECT_EQ(button->GetLabel(), label);
        }
        if (c.sentCentroidColour.is_null())
            EXPECT_TRUE(receiver.sent.empty());
        else
        {
            ASSERT_EQ(receiver.sent.size(), 1u);
            EXPECT_EQ(receiver.sent[0]["filter"]["DisplayOptions"]["centroidColour"], c.sentCentroidColour);
        }
        EXPECT_EQ(HighlightColourScope::Setting(), c.settingAfter);

        // With the dialog gone a dismissal counts again. The destruction is left to the event
        // loop, hence the pumping before the check.
        popup->Dismiss();
        PumpEvents(200);
        EXPECT_FALSE(alive);
    }
}

// The popups lie above every ordinary window: while the colour dialog is shown the popup steps
// aside, so that the dialog is seen whole and its buttons take the pointer, also when the main
// window stands in a corner of the screen. Afterwards the popup is back where it was.
TEST(FilterPopupsTest, ColourDialogOpensAboveThePopupAndOnScreen)
{
    const HighlightColourScope setting("#00FF00");
    struct Case
    {
        const char* name;
        std::function<FilterPopupBase*(wxWindow*)> make;
        std::function<ColourButton*(FilterPopupBase*)> button;
        wxRect frame;
    };
    const auto object = [](wxWindow* parent) -> FilterPopupBase* {
        FilterPopupData::ObjectFilter input = ObjectInput();
        input.options.flags |= ObjDrawOptions::DrawCentroids;
        return new ObjectStatsFilterTransient(parent, input);
    };
    const auto centroid = [](FilterPopupBase* p) -> ColourButton* {
        return static_cast<ObjectStatsFilterTransient*>(p)->centroidColourButton;
    };
    const auto transition = [](wxWindow* parent) -> FilterPopupBase* {
        return new TransitionFilterTransient(parent, TransitionInput());
    };
    const auto highlight = [](FilterPopupBase* p) -> ColourButton* {
        return static_cast<TransitionFilterTransient*>(p)->colourButton;
    };
    const wxRect screen = wxDisplay(0u).GetGeometry();
    const wxRect middle(screen.width / 4, screen.height / 4, screen.width / 2, screen.height / 2);
    // Asks for a window that starts 300 by 200 pixels from the screen's far corner but measures
    // 800 by 600. Its centre would lie 100 pixels beyond both edges, so a dialog simply centred on
    // it would be cut off.
    const wxRect corner(screen.GetRight() - 300, screen.GetBottom() - 200, 800, 600);
    const Case cases[] = {
        {"object popup", object, centroid, middle},
        {"object popup, window in the corner", object, centroid, corner},
        {"transition popup, window in the corner", transition, highlight, corner},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Receiver receiver;
        // The rectangle sets the position as well as the size.
        receiver.frame->SetSize(c.frame);
        receiver.frame->Show();
        PumpEvents(200);
        FilterPopupBase* popup = c.make(receiver.frame);
        wxWeakRef<wxWindow> alive(popup);
        // At the pointer over the window, as the main window opens it.
        popup->Position(wxPoint(std::min(c.frame.x + 50, screen.GetRight()), std::min(c.frame.y + 50, screen.GetBottom())),
                        wxSize(0, 0));
        popup->Popup();
        PumpEvents(200);
        // Taken after the events have settled, to compare with the popup's place once the dialog
        // has closed.
        const wxRect popupRect = popup->GetScreenRect();
        ColourButton* button = c.button(popup);
        const wxColour colour = button->GetColour();

        ModalDialogWatch watch;
        // Empty until the dialog has been measured. The timer uses this to do its work once, and
        // the wait below to know that the dialog has been there.
        wxRect dialogRect;
        // Starts with the failing value, as does the flag below, so a dialog that never appeared
        // cannot pass the checks.
        bool popupShownOverDialog = true;
        bool cancelled = false;
        wxTimer timer;
        int waited = 0;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            auto* dialog = dynamic_cast<wxColourDialog*>(watch.shown);
            if (!dialog || !dialog->IsModal())
                return;
            GtkWindow* window = GTK_WINDOW(dialog->GetHandle());
            if (dialogRect.IsEmpty())
            {
                // The toolkit's dialog keeps its geometry to itself: GTK knows it.
                PumpEvents(200);
                gtk_window_get_position(window, &dialogRect.x, &dialogRect.y);
                gtk_window_get_size(window, &dialogRect.width, &dialogRect.height);
                popupShownOverDialog = popup->IsShownOnScreen() && popup->GetScreenRect().Intersects(dialogRect);
                // Cancel, pressed with the pointer.
                GtkWidget* cancel = nullptr;
                // g_object_get hands out a reference of its own, which has to be released after
                // the button's place has been read.
                g_object_get(window, "cancel-button", &cancel, nullptr);
                // In this callback ASSERT leaves the callback, not the test; the wait below then
                // decides how the test goes on.
                ASSERT_NE(cancel, nullptr);
                GtkAllocation place;
                gtk_widget_get_allocation(cancel, &place);
                int x = 0;
                int y = 0;
                // The allocation is relative to the GDK window, so its origin on the screen is
                // added. With the origin at (400, 300) and a button of 80 by 30 at (10, 20), the
                // pointer goes to (450, 335).
                gdk_window_get_origin(gtk_widget_get_window(cancel), &x, &y);
                g_object_unref(cancel);
                wxUIActionSimulator sim;
                sim.MouseMove(x + place.x + place.width / 2, y + place.y + place.height / 2);
                PumpEvents(100);
                sim.MouseClick();
                cancelled = true;
                return;
            }
            // A dialog that the click did not reach is ended here, so that the test goes on.
            if (++waited == 10)
            {
                cancelled = false;
                dialog->EndModal(wxID_CANCEL);
            }
        });
        timer.Start(200);
        wxUIActionSimulator sim;
        // A real click on the popup's button, so this test also covers the way from the pointer to
        // the handler. Five pixels from the left edge and half way down lies inside the button.
        sim.MouseMove(button->GetScreenRect().GetLeft() + 5, button->GetScreenRect().GetTop() + button->GetSize().y / 2);
        PumpEvents(100);
        sim.MouseClick();
        // Both conditions are needed: before the dialog opens none is shown either, and without
        // the first the wait would end at once.
        EXPECT_TRUE(WaitUntil([&] { return !dialogRect.IsEmpty() && !watch.shown; }, 10000));
        timer.Stop();

        EXPECT_TRUE(screen.Contains(dialogRect)) << dialogRect.x << "," << dialogRect.y << " " << dialogRect.width
                                                 << "x" << dialogRect.height;
        EXPECT_FALSE(popupShownOverDialog);
        EXPECT_TRUE(cancelled);
        ASSERT_TRUE(alive);
        EXPECT_TRUE(popup->IsShown());
        // The whole rectangle is compared, so the popup may neither move nor change its size by
        // stepping aside.
        EXPECT_EQ(popup->GetScreenRect(), popupRect);
        EXPECT_EQ(button->GetColour(), colour);
        EXPECT_TRUE(receiver.sent.empty());
        // It is dismissed by a click outside again.
        const wxPoint outside = popupRect.Contains(wxPoint(5, 5)) ? wxPoint(screen.GetRight() - 5, 5) : wxPoint(5, 5);
        sim.MouseMove(outside);
        PumpEvents(100);
        sim.MouseClick();
        EXPECT_TRUE(WaitUntil([&] { return !alive; }, 2000));
    }
}

// A popup opens at the pointer as the main window opens it: below and to the right where it fits,
// above or to the left where it fits there, and where it fits on neither side (an object filter
// popup taller than half the screen, at its middle) moved just enough to lie whole on the screen,
// its last buttons within reach.
TEST(FilterPopupsTest, PopupsOpenAtThePointerWholeOnTheScreen)
{
    const wxRect screen = wxDisplay(0u).GetGeometry();
    // GetRight and GetBottom give the last pixel inside, so one is added to get the edge: a screen
    // 1920 wide from 0 has GetRight 1919 and the edge at 1920.
    const int right = screen.GetRight() + 1;
    const int bottom = screen.GetBottom() + 1;
    struct Case
    {
        const char* name;
        int height;  // in tenths of the screen's, at least the popup's own
        std::function<wxPoint(const wxSize&)> pointer;
        std::function<wxPoint(const wxPoint&, const wxSize&)> expected;
    };
    // On a screen 1080 high, a popup 400 high with the pointer at 1060 has to open upwards, at
    // 660. In the last case the popup is at least 756 high and the pointer at 540: there is room
    // neither below nor above, so the top goes to 1080 - 756 = 324 and the lower edge meets the
    // screen's.
    const Case cases[] = {
        {"fits below and to the right", 0, [&](const wxSize&) { return screen.GetTopLeft() + wxPoint(20, 20); },
         [](const wxPoint& p, const wxSize&) { return p; }},
        {"fits above only", 0, [&](const wxSize&) { return wxPoint(screen.x + 20, bottom - 20); },
         [](const wxPoint& p, const wxSize& size) { return wxPoint(p.x, p.y - size.y); }},
        {"fits to the left only", 0, [&](const wxSize&) { return wxPoint(right - 20, screen.y + 20); },
         [](const wxPoint& p, const wxSize& size) { return wxPoint(p.x - size.x, p.y); }},
        {"fits neither below nor above", 7, [&](const wxSize&) { return wxPoint(screen.x + 20, screen.y + screen.height / 2); },
         [&](const wxPoint& p, const wxSize& size) { return wxPoint(p.x, bottom - size.y); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Receiver receiver;
        auto* popup = new ObjectStatsFilterTransient(receiver.frame, ObjectInput());
        wxWeakRef<wxWindow> alive(popup);
        if (c.height)
            popup->SetSize(popup->GetSize().x, std::max(popup->GetSize().y, screen.height * c.height / 10));
        const wxSize size = popup->GetSize();
        const wxPoint pointer = c.pointer(size);
        // Open is given no position here, so the pointer has to stand at the right place before
        // the call.
        wxUIActionSimulator().MouseMove(pointer);
        PumpEvents(100);
        PopupHost host;
        host.Open(popup);
        PumpEvents(200);
        const wxRect placed = popup->GetScreenRect();
        EXPECT_TRUE(screen.Contains(placed)) << placed.x << "," << placed.y << " " << placed.width << "x"
                                             << placed.height;
        // Lying on the screen is not enough: the corner must be exactly the one for this side, or
        // a popup moved needlessly would pass.
        EXPECT_EQ(placed.GetTopLeft(), c.expected(pointer, size))
            << placed.x << "," << placed.y << " " << size.x << "x" << size.y;
        host.Close();
        PumpEvents(200);
        EXPECT_FALSE(alive);
    }
}

// The tests and the popups' users hold plain pointers, so a dismissed popup has to destroy itself.
// It does so later, from the event loop: right after Dismiss the window still exists and can be
// dismissed again, and after pumping events the weak reference is empty. Opening and closing alone
// sends nothing.
TEST(FilterPopupsTest, DismissedPopupsAreDestroyed)
{
    struct Case
    {
        const char* name;
        std::function<wxPopupTransientWindow*(wxWindow*)> make;
    };
    const Case cases[] = {
        {"object filter",
         [](wxWindow* parent) { return new ObjectStatsFilterTransient(parent, ObjectInput()); }},
        {"object filter without classes",
         [](wxWindow* parent) { return new ObjectStatsFilterTransient(parent, FilterPopupData::ObjectFilter{}); }},
        {"transition filter",
         [](wxWindow* parent) { return new TransitionFilterTransient(parent, TransitionInput()); }},
        {"object statistics", [](wxWindow* parent) { return new ContourStatsTransient(parent, SandObject()); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Receiver receiver;
        wxPopupTransientWindow* popup = c.make(receiver.frame);
        wxWeakRef<wxWindow> alive(popup);
        ShowAtPointer(popup);
        EXPECT_TRUE(popup->IsShown());
        popup->Dismiss();
        // A second dismissal before the destruction is harmless.
        popup->Dismiss();
        PumpEvents(200);
        EXPECT_FALSE(alive);
        EXPECT_TRUE(receiver.sent.empty());
    }
}

// A change the window does not apply (refused, failed or cancelled) is taken back: the object
// popup's controls, its "Clear" and the shared polygon colour show again what the page shows; the
// transition popup keeps its choices for another "Apply", but its "Clear" and the highlight
// colour setting stay as they were.
TEST(FilterPopupsTest, ChangesNotAppliedAreTakenBack)
{
    const HighlightColourScope setting("#123456");
    // The check runs straight after the change, without events being pumped, so a refused change
    // has to be undone by the time the control's handler returns.
    struct Case
    {
        const char* name;
        std::function<wxPopupTransientWindow*(wxWindow*)> make;
        std::function<void(wxPopupTransientWindow*)> change;
        std::function<void(wxPopupTransientWindow*)> check;
        const char* settingAfter;
    };
    // The status decides how "Clear" starts, so the cases can show it staying disabled after a
    // refused change and staying enabled after a refused clear.
    const auto object = [](bool status) {
        return [status](wxWindow* parent) -> wxPopupTransientWindow* {
            FilterPopupData::ObjectFilter input = ObjectInput();
            input.status = status;
            return new ObjectStatsFilterTransient(parent, input);
        };
    };
    const auto transition = [](bool status) {
        return [status](wxWindow* parent) -> wxPopupTransientWindow* {
            FilterPopupData::TransitionFilter input = TransitionInput();
            input.status = status;
            return new TransitionFilterTransient(parent, input);
        };
    };
    // A static cast will do, because each case pairs its own factory with its own change and
    // check.
    const auto asObject = [](wxPopupTransientWindow* p) { return static_cast<ObjectStatsFilterTransient*>(p); };
    const auto asTransition = [](wxPopupTransientWindow* p) { return static_cast<TransitionFilterTransient*>(p); };
    const Case cases[] = {
        {"object: Centroids", object(false), [&](auto* p) { Tick(asObject(p)->centroidsCheck, true); },
         [&](auto* p) {
             EXPECT_FALSE(asObject(p)->centroidsCheck->GetValue());
             EXPECT_FALSE(asObject(p)->centroidColourButton->IsEnabled());
             EXPECT_FALSE(asObject(p)->clearButton->IsEnabled());
         },
         "#123456"},
        {"object: the other class, Filled and per object", object(true),
         [&](auto* p) {
             // Each of the three changes is refused on its own, so the popup goes back to class 1,
             // outlines and the single colour in between as well as at the end.
             Choose(asObject(p)->classChooser, 2);
             Choose(asObject(p)->filledRadio);
             Choose(asObject(p)->perObjectRadio);
         },
         [&](auto* p) {
             EXPECT_EQ(asObject(p)->classChooser->GetSelection(), 1);
             EXPECT_TRUE(asObject(p)->outlineRadio->GetValue());
             EXPECT_TRUE(asObject(p)->singleRadio->GetValue());
             EXPECT_TRUE(asObject(p)->polygonColourButton->IsEnabled());
             EXPECT_EQ(asObject(p)->polygonColourButton->GetLabel(), "#FF0000");
             EXPECT_TRUE(asObject(p)->clearButton->IsEnabled());
         },
         "#123456"},
        {"object: Clear", object(true), [&](auto* p) { Press(asObject(p)->clearButton); },
         [&](auto* p) { EXPECT_TRUE(asObject(p)->clearButton->IsEnabled()); }, "#123456"},
        {"transition: Apply", transition(false),
         [&](auto* p) {
             Choose(asTransition(p)->sourceChooser, 2);
             // Sets green without the dialog. If the refused "Apply" still wrote it, the setting
             // would no longer be #123456.
             asTransition(p)->colourButton->SetColour(wxColour(0, 255, 0));
             Press(asTransition(p)->applyButton);
         },
         [&](auto* p) {
             EXPECT_EQ(asTransition(p)->sourceChooser->GetSelection(), 2);
             EXPECT_FALSE(asTransition(p)->clearButton->IsEnabled());
         },
         "#123456"},
        {"transition: Clear", transition(true), [&](auto* p) { Press(asTransition(p)->clearButton); },
         [&](auto* p) { EXPECT_TRUE(asTransition(p)->clearButton->IsEnabled()); }, "#123456"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HighlightColourScope::Setting() = "#123456";
        Receiver receiver;
        // wx tries the handler bound last first, so this one marks the event as not applied before
        // passing it on with Skip. The receiver still records the message, and the popup finds the
        // answer in the same event.
        receiver.frame->Bind(EVT_UPDATE_OPTIONS_REQUESTED, [](wxCommandEvent& event) {
            event.SetInt(kOptionsNotApplied);
            event.Skip();
        });
        wxPopupTransientWindow* popup = c.make(receiver.frame);
        c.change(popup);
        // Without this check a popup that sent nothing would look just like one that took its
        // change back.
        EXPECT_FALSE(receiver.sent.empty());
        c.check(popup);
        EXPECT_EQ(HighlightColourScope::Setting(), c.settingAfter);
    }
}

namespace
{
// Whether GTK shows a tooltip window.
bool TooltipShown()
{
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    // GTK's tooltip window has no public type to test for, so it is recognised by its type name.
    // It can exist without being visible, which is why it must also be mapped.
    for (GList* w = windows; w; w = w->next)
        if (std::string(G_OBJECT_TYPE_NAME(w->data)) == "GtkTooltipWindow" && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            shown = true;
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(windows);
    return shown;
}

// Rests the pointer on the window until its tooltip shows.
void HoverUntilTooltip(wxWindow* window)
{
    const wxRect place = window->GetScreenRect();
    // Starts outside the window, so that the next move really enters it even if the pointer was
    // resting there already.
    wxUIActionSimulator().MouseMove(place.x - 20, place.y - 20);
    PumpEvents(100);
    wxUIActionSimulator().MouseMove(place.x + place.width / 2, place.y + place.height / 2);
    // Waits up to 60 times 50 ms, about three seconds, and returns quietly if no tooltip came; the
    // caller has to check.
    for (int i = 0; i < 60 && !TooltipShown(); ++i)
        PumpEvents(50);
}
}  // namespace

// No tooltip of a popup stays on the screen once the popup has gone: not when it is closed,
// closed with Escape or steps aside (as while the program works), nor when the pointer leaves it.
TEST(FilterPopupsTest, NoTooltipOfAPopupStaysAfterIt)
{
    Receiver receiver;
    receiver.frame->Show();
    PumpEvents(300);
    PopupHost host;
    // The four ways in which the tooltip can lose its window or its pointer. The last two do not
    // close the popup, so the loop closes it afterwards.
    const std::function<void(wxPopupTransientWindow*)> closings[] = {
        [&](wxPopupTransientWindow*) { host.Close(); },
        [](wxPopupTransientWindow*) { wxUIActionSimulator().Char(WXK_ESCAPE); },
        [](wxPopupTransientWindow* popup) { popup->Hide(); },
        [](wxPopupTransientWindow*) { wxUIActionSimulator().MouseMove(1200, 1000); },
    };
    int way = 0;
    for (const auto& close : closings)
    {
        SCOPED_TRACE(way++);
        auto* popup = new ContourStatsTransient(receiver.frame, SandObject());
        host.Open(popup, wxPoint(300, 300));
        PumpEvents(300);
        // "button" is the default window name of a wx button, and the search is limited to this
        // popup.
        wxWindow* copy = wxWindow::FindWindowByName("button", popup);
        ASSERT_TRUE(copy);
        HoverUntilTooltip(copy);
        // Without a tooltip first, its absence afterwards would prove nothing.
        ASSERT_TRUE(TooltipShown()) << "no tooltip came over the popup's button";
        close(popup);
        PumpEvents(300);
        EXPECT_FALSE(TooltipShown());
        // Clears up after the ways that leave the popup in existence, so that the next round
        // starts without an open one; after the others the popup is closed already.
        host.Close();
        PumpEvents(200);
    }
}
