/*
 * Drives the settings dialog and the about box through their controls and compares what they show
 * and hand back with the record or values expected. The helpers put a control into its new state
 * and then send the event a user's action would send; after that the tests read GetSettings, the
 * OK button and the reset button. Where a table of cases runs against the settings dialog, each
 * case builds a fresh one, so no edit leaks into the next. Colour choices and the reset question
 * are answered through the answerColour and answerMessage hooks, which have to be set before the
 * button that asks is pressed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <wx/hyperlink.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "AboutDialog.h"
#include "AppSettingsDialog.h"
#include "MainApp.h"
#include "support/ControlEvents.h"
#include "support/LogCapture.h"

namespace
{
// Compared in full with the text handed to answerMessage, so a change of wording in the dialog has
// to be made here too.
const char* const kResetQuestion = "This will return all settings to the default values.\n\nDo you want to continue?";

// The count is that of the machine running the tests, so thread expectations are written against
// this function and not against a fixed number. The cast matches the int values of the spin
// control.
int Processors()
{
    return static_cast<int>(AppSettings::LogicalProcessorCount());
}

// Check changes the box without raising an event, so the dialog would not hear of it; the event is
// sent by hand with the row as its number.
void CheckItem(wxCheckListBox* list, unsigned item, bool checked)
{
    list->Check(item, checked);
    Fire(list, wxEVT_CHECKLISTBOX, static_cast<int>(item));
}

// SetValue raises no wxEVT_SPINCTRL either. The event carries the id, the control and the value,
// so a handler finds the same number whether it asks the event or the control. It is processed
// before the function returns, so callers can check the outcome on their next line.
void Spin(wxSpinCtrl* spin, int value)
{
    spin->SetValue(value);
    wxSpinEvent event(wxEVT_SPINCTRL, spin->GetId());
    event.SetEventObject(spin);
    event.SetPosition(value);
    spin->ProcessWindowEvent(event);
}

// The button is looked up by its standard id and used without a null check, so the dialog must
// have a wxID_OK child.
bool OkEnabled(AppSettingsDialog& dialog)
{
    return dialog.FindWindow(wxID_OK)->IsEnabled();
}

// UpdateWindowUI sends the update event that wx otherwise sends in idle time. These tests mostly
// run without an event loop, so without this call the state read could be the one from before the
// last edit.
bool ResetEnabled(AppSettingsDialog& dialog)
{
    dialog.resetButton->UpdateWindowUI();
    return dialog.resetButton->IsEnabled();
}

// Built on the record's operator!=, so two records differ here exactly when that operator says so.
bool Same(const AppSettings& a, const AppSettings& b)
{
    return !(a != b);
}

// The defaults with one thread, so that the maximum-threads button changes something.
AppSettings OneThread()
{
    AppSettings settings;
    settings.numThreads = 1;
    return settings;
}

// Collects the descendants of type T depth first, a parent before its own children and siblings in
// the order of GetChildren. The window itself is not included. The about box test relies on this
// order when it tells the pictures apart and compares the list of links.
template <typename T>
std::vector<T*> Children(wxWindow* window)
{
    std::vector<T*> found;
    for (wxWindow* child : window->GetChildren())
    {
        if (auto* each = dynamic_cast<T*>(child))
            found.push_back(each);
        // The search also goes on below a child that matched, so nested controls of the same type
        // are found too.
        for (T* inner : Children<T>(child))
            found.push_back(inner);
    }
    return found;
}
}  // namespace

// Whatever the record holds, the dialog opens with OK disabled and gives the record back as it
// was; values a control cannot show are shown as the nearest it can.
TEST(AppSettingsDialogTest, OpensWithOkDisabledAndGivesBackTheRecordUntouched)
{
    // One starting record, made by applying change to the defaults, and what the controls must
    // show for it. The shown values can differ from the stored ones: 10000 threads are shown as
    // the processor count, yet 10000 must be read back.
    struct Case
    {
        const char* name;
        std::function<void(AppSettings&)> change;
        int shownThreads;  // 0: the processor count
        const char* shownHighlight;
        int shownAppearance;
        int shownCleanMethod;
    };
    const Case cases[] = {
        {"defaults", [](AppSettings&) {}, 0, "#FF0000", 0, 1},
        {"one thread", [](AppSettings& s) { s.numThreads = 1; }, 1, "#FF0000", 0, 1},
        {"all processors as 0", [](AppSettings& s) { s.numThreads = 0; }, 0, "#FF0000", 0, 1},
        {"more threads than processors", [](AppSettings& s) { s.numThreads = 10000; }, 0, "#FF0000", 0, 1},
        {"a colour that is no colour text", [](AppSettings& s) { s.filterHighlightColour = "bogus"; }, 0, "#FF0000",
         0, 1},
        {"a short colour text", [](AppSettings& s) { s.filterHighlightColour = "#12ab3"; }, 0, "#FF0000", 0, 1},
        {"a colour text with alpha", [](AppSettings& s) { s.filterHighlightColour = "#12345678"; }, 0, "#FF0000", 0,
         1},
        {"a colour text with more after it", [](AppSettings& s) { s.filterHighlightColour = "#123456 "; }, 0,
         "#FF0000", 0, 1},
        {"a lower-case colour text", [](AppSettings& s) { s.filterHighlightColour = "#12ab34"; }, 0, "#12ab34", 0, 1},
        {"an unknown colour mode", [](AppSettings& s) { s.appearance = static_cast<Appearance>(7); }, 0, "#FF0000", 0,
         1},
        {"the dark colour mode", [](AppSettings& s) { s.appearance = Appearance::Dark; }, 0, "#FF0000", 1, 1},
        {"an unknown cleaning method", [](AppSettings& s) { s.cleanMethod = static_cast<CleanMethod>(5); }, 0,
         "#FF0000", 0, 0},
        {"drawing colours apart from the element colours",
         [](AppSettings& s) { s.objDrawOptionsAll.colOptions = SingleColour{cv::Scalar(1, 2, 3, 255)}; }, 0,
         "#FF0000", 0, 1},
        {"everything else changed",
         [](AppSettings& s) {
             // Entry 3 is the second row of the analyses list, which begins at entry 2. The theme
             // colour has no check of its own below; only the comparison of whole records can
             // notice its loss.
             s.distUnit = DistUnit::Feet;
             s.reverseMouseZoom = true;
             s.usedPages[3].used = false;
             s.cleanMethod = CleanMethod::BoundingBox;
             s.lightTheme.BackgroundColour = "#010101";
         },
         0, "#FF0000", 0, 0},
    };
    for (const Case& c : cases)
    {
        AppSettings given;
        c.change(given);
        AppSettingsDialog dialog(nullptr, given, "Options");
        EXPECT_EQ(dialog.GetName(), "dialog");
        EXPECT_FALSE(OkEnabled(dialog)) << c.name;
        EXPECT_TRUE(Same(dialog.GetSettings(), given)) << c.name;
        // The thread count and the highlight colour are the values the table stores in forms a
        // control cannot show, so they are also compared singly. A failure then prints both
        // values, where Same would only report false.
        EXPECT_EQ(dialog.GetSettings().numThreads, given.numThreads) << c.name;
        EXPECT_EQ(dialog.GetSettings().filterHighlightColour, given.filterHighlightColour) << c.name;
        EXPECT_EQ(dialog.threadsSpin->GetValue(), c.shownThreads ? c.shownThreads : Processors()) << c.name;
        EXPECT_EQ(dialog.highlightColourButton->GetLabel(), c.shownHighlight) << c.name;
        EXPECT_TRUE(dialog.highlightColourButton->GetBitmap().IsOk()) << c.name;
        EXPECT_EQ(dialog.colourModeChoice->GetSelection(), c.shownAppearance) << c.name;
        EXPECT_EQ(dialog.cleanMethodChoice->GetSelection(), c.shownCleanMethod) << c.name;

        // Fatal, because the loop below reads three rows by index.
        ASSERT_EQ(dialog.analysesList->GetCount(), 3u) << c.name;
        for (unsigned i = 0; i < 3; ++i)
        {
            // Row i stands for usedPages[i + 2], so rows 0, 1 and 2 show entries 2, 3 and 4; the
            // first two entries are not offered in the list.
            EXPECT_EQ(dialog.analysesList->GetString(i), given.usedPages[i + 2].name) << c.name;
            EXPECT_EQ(dialog.analysesList->IsChecked(i), given.usedPages[i + 2].used) << c.name;
        }
        // Only metres and feet occur in the table above; a case with another unit would need this
        // expectation extended.
        EXPECT_EQ(dialog.distUnitChoice->GetStringSelection(),
                  given.distUnit == DistUnit::Feet ? "feet (ft)" : "metres (m)")
            << c.name;
        EXPECT_EQ(dialog.reverseZoomCheck->GetValue(), given.reverseMouseZoom) << c.name;
    }
}

// Every control enables OK when it changes a value and disables it again when changed back, and
// the value it changes is the one read back.
TEST(AppSettingsDialogTest, AChangeEnablesOkAndChangingItBackDisablesItAgain)
{
    // The order matters as well as the texts, because the tests select units by index: 0 is
    // metres, 2 millimetres and 3 feet.
    const wxArrayString expectedUnits = [] {
        wxArrayString units;
        for (const char* unit : {"metres (m)", "centimetres (cm)", "millimetres (mm)", "feet (ft)"})
            units.Add(unit);
        return units;
    }();
    // The change is made, changed must then hold for the record read back, and undo must lead to
    // the starting record again. The two analysis cases also look at the neighbouring entry, so a
    // check that lands on the wrong row is caught.
    struct Case
    {
        const char* name;
        std::function<void(AppSettingsDialog&)> change;
        std::function<void(AppSettingsDialog&)> undo;
        std::function<bool(const AppSettings&)> changed;
    };
    // Each undo has to restore the value the starting record holds, such as unit 0 or cleaning
    // method 1, or OK would rightly stay enabled. The double click is its own undo: sent twice to
    // row 1, it clears usedPages[3] and then sets it again.
    const Case cases[] = {
        {"analysis check", [](AppSettingsDialog& d) { CheckItem(d.analysesList, 0, false); },
         [](AppSettingsDialog& d) { CheckItem(d.analysesList, 0, true); },
         [](const AppSettings& s) { return !s.usedPages[2].used && s.usedPages[3].used; }},
        {"analysis double click", [](AppSettingsDialog& d) { Fire(d.analysesList, wxEVT_LISTBOX_DCLICK, 1); },
         [](AppSettingsDialog& d) { Fire(d.analysesList, wxEVT_LISTBOX_DCLICK, 1); },
         [](const AppSettings& s) { return !s.usedPages[3].used && s.usedPages[2].used; }},
        {"distance unit", [](AppSettingsDialog& d) { Select(d.distUnitChoice, 2); },
         [](AppSettingsDialog& d) { Select(d.distUnitChoice, 0); },
         [](const AppSettings& s) { return s.distUnit == DistUnit::Millimetres; }},
        {"reverse wheel",
         [](AppSettingsDialog& d) {
             // The box is set before the event is sent, so that the control and the event agree
             // when the handler runs.
             d.reverseZoomCheck->SetValue(true);
             Fire(d.reverseZoomCheck, wxEVT_CHECKBOX, 1);
         },
         [](AppSettingsDialog& d) {
             d.reverseZoomCheck->SetValue(false);
             Fire(d.reverseZoomCheck, wxEVT_CHECKBOX, 0);
         },
         [](const AppSettings& s) { return s.reverseMouseZoom; }},
        {"colour mode", [](AppSettingsDialog& d) { Select(d.colourModeChoice, 2); },
         [](AppSettingsDialog& d) { Select(d.colourModeChoice, 0); },
         [](const AppSettings& s) { return s.appearance == Appearance::Light; }},
        {"cleaning method", [](AppSettingsDialog& d) { Select(d.cleanMethodChoice, 0); },
         [](AppSettingsDialog& d) { Select(d.cleanMethodChoice, 1); },
         [](const AppSettings& s) { return s.cleanMethod == CleanMethod::BoundingBox; }},
        {"highlight colour",
         [](AppSettingsDialog& d) {
             // The hook answers in place of a user choosing a colour. The answer (1, 2, 3) must be
             // stored as the text #010203; the undo installs a second hook, as the first would
             // give the same colour again.
             d.answerColour = [](const wxColour&) { return std::optional<wxColour>(wxColour(1, 2, 3)); };
             Press(d.highlightColourButton);
         },
         [](AppSettingsDialog& d) {
             d.answerColour = [](const wxColour&) { return std::optional<wxColour>(*wxRED); };
             Press(d.highlightColourButton);
         },
         [](const AppSettings& s) { return s.filterHighlightColour == "#010203"; }},
        {"selection colour",
         [](AppSettingsDialog& d) {
             d.answerColour = [](const wxColour&) { return std::optional<wxColour>(wxColour(4, 5, 6)); };
             Press(d.selectionColourButton);
         },
         [](AppSettingsDialog& d) {
             // This is the selection colour the record starts with. Any other answer would leave a
             // difference, and OK would stay enabled.
             d.answerColour = [](const wxColour&) { return std::optional<wxColour>(wxColour("#1F449C")); };
             Press(d.selectionColourButton);
         },
         [](const AppSettings& s) { return s.selectionColour == "#040506"; }},
    };
    // The threads only change where there is more than one processor to choose from.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // With a single processor the spin control's range is 1 to 1, so 2 could not be set and the
    // case would see no change.
    if (Processors() > 1)
        all.push_back({"threads", [](AppSettingsDialog& d) { Spin(d.threadsSpin, 2); },
                       [](AppSettingsDialog& d) { Spin(d.threadsSpin, 1); },
                       [](const AppSettings& s) { return s.numThreads == 2; }});
    for (const Case& c : all)
    {
        // The stored count of 1 is what the thread case returns to: spinning to 2 and back to 1
        // restores the record exactly.
        const AppSettings given = OneThread();
        AppSettingsDialog dialog(nullptr, given, "Options");
        EXPECT_EQ(dialog.GetDistUnitItems(), expectedUnits);
        // Fatal, since a dialog that opens with OK enabled would make the check after the change
        // meaningless.
        ASSERT_FALSE(OkEnabled(dialog)) << c.name;
        c.change(dialog);
        EXPECT_TRUE(OkEnabled(dialog)) << c.name;
        EXPECT_TRUE(c.changed(dialog.GetSettings())) << c.name;
        c.undo(dialog);
        EXPECT_FALSE(OkEnabled(dialog)) << c.name;
        // Checked apart from the button, because OK could be disabled while the record read back
        // still differs.
        EXPECT_TRUE(Same(dialog.GetSettings(), given)) << c.name;
    }
}

// The maximum-threads button shows the processor count and gives the record 0, all processors,
// also over a stored value the spin control could not show; touching the spin control afterwards,
// or without it, writes its value in.
TEST(AppSettingsDialogTest, MaximumThreadsButtonAndSpinTouchesWriteTheThreadCount)
{
    // When a case uses both the button and the spin control, the button comes first.
    struct Case
    {
        std::uint32_t stored;
        bool useButton;
        int spinTo;  // 0: not spun
        std::uint32_t expected;
    };
    // With 3 stored, the button writes 0 and the spin then writes 1, so the result is 1 and OK is
    // enabled. With 0 stored, the button writes the 0 that is already there and OK stays disabled.
    // The cases spin to 1 because that is in range on any machine; with one processor the control
    // already shows 1, so there the event alone has to write the count.
    const Case cases[] = {{1, true, 0, 0},      {0, true, 0, 0}, {10000, true, 0, 0},
                          {0, false, 1, 1},     {10000, false, 1, 1},
                          {3, true, 1, 1}};  // the button, then a count spun
    for (const Case& c : cases)
    {
        AppSettings given;
        given.numThreads = c.stored;
        AppSettingsDialog dialog(nullptr, given, "Options");
        EXPECT_EQ(dialog.threadsSpin->GetMin(), 1);
        EXPECT_EQ(dialog.threadsSpin->GetMax(), Processors());
        // The label is written as escaped UTF-8 bytes and converted explicitly, so neither the
        // encoding of the source file nor the locale matters.
        EXPECT_EQ(dialog.maxThreadsButton->GetLabel(), wxString::FromUTF8("\xE2\x88\x9E"));
        if (c.useButton)
            Press(dialog.maxThreadsButton);
        if (c.spinTo)
            Spin(dialog.threadsSpin, c.spinTo);
        EXPECT_EQ(dialog.threadsSpin->GetValue(), c.spinTo ? c.spinTo : Processors()) << c.stored;
        EXPECT_EQ(dialog.GetSettings().numThreads, c.expected) << c.stored;
        // OK follows the stored number and not the number shown: 10000 and 0 both appear as the
        // processor count, yet going from one to the other is a change.
        EXPECT_EQ(OkEnabled(dialog), c.expected != c.stored) << c.stored;
    }
}

// "Reset To Defaults" is available exactly while something, shown or not, differs from the
// defaults.
TEST(AppSettingsDialogTest, ResetIsDisabledWhileEverythingEqualsTheDefaults)
{
    // The function given prepares the record before the dialog opens and edit acts on the open
    // dialog; enabled is the reset button's state after both.
    struct Case
    {
        const char* name;
        std::function<void(AppSettings&)> given;
        std::function<void(AppSettingsDialog&)> edit;
        bool enabled;
    };
    // The last case separates reset from OK: the record holds feet and the dialog is set to
    // metres, so it equals the defaults and reset is disabled, although it now differs from the
    // record it was given.
    const Case cases[] = {
        {"defaults", [](AppSettings&) {}, [](AppSettingsDialog&) {}, false},
        {"a theme colour", [](AppSettings& s) { s.darkTheme.SectionHeaderColour = "#000000"; },
         [](AppSettingsDialog&) {}, true},
        {"drawing options", [](AppSettings& s) { s.objDrawOptionsSingle.bbThickness = 5; },
         [](AppSettingsDialog&) {}, true},
        {"an edited unit", [](AppSettings&) {}, [](AppSettingsDialog& d) { Select(d.distUnitChoice, 3); }, true},
        {"a unit edited back", [](AppSettings& s) { s.distUnit = DistUnit::Feet; },
         [](AppSettingsDialog& d) { Select(d.distUnitChoice, 0); }, false},
    };
    for (const Case& c : cases)
    {
        AppSettings given;
        c.given(given);
        AppSettingsDialog dialog(nullptr, given, "Options");
        c.edit(dialog);
        EXPECT_EQ(ResetEnabled(dialog), c.enabled) << c.name;
    }
}

// Reset answered with Yes puts the defaults into the dialog only: the record it was given stays
// as it was, and OK follows the difference from that record.
TEST(AppSettingsDialogTest, ResetChangesOnlyTheDialogsCopy)
{
    // Departs from the defaults in several controls at once, so one reset has to bring all of them
    // back.
    AppSettings changed;
    changed.distUnit = DistUnit::Feet;
    changed.reverseMouseZoom = true;
    changed.usedPages[3].used = false;
    changed.filterHighlightColour = "#00FF00";
    changed.numThreads = 1;
    struct Case
    {
        const char* name;
        AppSettings given;
        int answer;
        bool resetToDefaults;
    };
    const Case cases[] = {
        {"changed, answered No", changed, wxNO, false},
        {"changed, answered Yes", changed, wxYES, true},
        {"defaults, answered Yes", AppSettings(), wxYES, true},
    };
    for (const Case& c : cases)
    {
        // The dialog gets a copy, so that the record can later be compared with c.given, which the
        // dialog never saw.
        const AppSettings record = c.given;
        AppSettingsDialog dialog(nullptr, record, "Options");
        // An edit made before the reset is gone after it.
        Select(dialog.cleanMethodChoice, 0);
        // Taken after the edit, as this is what a reset answered with No must leave in place, the
        // new cleaning method included.
        const AppSettings edited = dialog.GetSettings();
        std::vector<wxString> asked;
        // Notes the question and returns the case's answer, so the press completes without a user.
        dialog.answerMessage = [&](const wxString& message) {
            asked.push_back(message);
            return c.answer;
        };
        Press(dialog.resetButton);
        // Exactly one question may be asked per press; the check is fatal because asked[0] is read
        // next.
        ASSERT_EQ(asked.size(), 1u) << c.name;
        EXPECT_EQ(asked[0], kResetQuestion) << c.name;
        EXPECT_TRUE(Same(record, c.given)) << c.name;
        const AppSettings expected = c.resetToDefaults ? AppSettings() : edited;
        EXPECT_TRUE(Same(dialog.GetSettings(), expected)) << c.name;
        // For the defaults answered with Yes, the reset undoes the edit and the dialog equals its
        // record again, so OK is disabled. For the changed record, both answers leave a difference
        // and OK is enabled: No keeps the edit, and Yes puts the defaults in place of the changed
        // values.
        EXPECT_EQ(OkEnabled(dialog), !Same(expected, record)) << c.name;
        EXPECT_EQ(ResetEnabled(dialog), !c.resetToDefaults) << c.name;
        // Filling the controls again after a reset must not add the rows a second time.
        EXPECT_EQ(dialog.analysesList->GetCount(), 3u) << c.name;
        if (c.resetToDefaults)
        {
            EXPECT_EQ(dialog.threadsSpin->GetValue(), Processors());
            EXPECT_EQ(dialog.highlightColourButton->GetLabel(), "#FF0000");
            EXPECT_EQ(dialog.distUnitChoice->GetSelection(), 0);
        }
    }
}

// A double click whose item is not in the list (none under the pointer) changes nothing.
TEST(AppSettingsDialogTest, DoubleClickOutsideTheItemsDoesNothing)
{
    const AppSettings given;
    AppSettingsDialog dialog(nullptr, given, "Options");
    // -1 is the value wx uses for no item, 3 is the first index past the three rows, and 1000 lies
    // far beyond them.
    for (int item : {-1, 3, 1000})
    {
        Fire(dialog.analysesList, wxEVT_LISTBOX_DCLICK, item);
        EXPECT_FALSE(OkEnabled(dialog)) << item;
        EXPECT_TRUE(Same(dialog.GetSettings(), given)) << item;
    }
}

// The two colour buttons carry their colours into the single-colour drawing options and leave
// random colours alone; a cancelled colour choice changes nothing.
TEST(AppSettingsDialogTest, ColourButtonsFollowIntoSingleDrawingColoursOnly)
{
    // The pass with random set expects the drawing options to stay untouched; the other pass
    // starts from the defaults, whose drawing colours must follow the buttons.
    for (const bool random : {true, false})
    {
        AppSettings given;
        if (random)
        {
            // The two numbers differ so that mixing up the two sets of drawing options would show.
            given.objDrawOptionsAll.colOptions = RandomColours{7};
            given.objDrawOptionsSingle.colOptions = RandomColours{9};
        }
        AppSettingsDialog dialog(nullptr, given, "Options");
        std::vector<wxColour> starts;
        std::optional<wxColour> answer;
        // The hook refers to answer and does not copy it, so assigning to answer later changes
        // what the next press receives. It starts empty, which is how a cancelled choice is
        // reported.
        dialog.answerColour = [&](const wxColour& start) {
            starts.push_back(start);
            return answer;
        };
        Press(dialog.highlightColourButton);
        EXPECT_TRUE(Same(dialog.GetSettings(), given)) << random;
        EXPECT_FALSE(OkEnabled(dialog)) << random;

        answer = wxColour(10, 11, 12);
        Press(dialog.highlightColourButton);
        answer = wxColour(20, 21, 22);
        Press(dialog.selectionColourButton);
        // Three presses, three questions: the cancelled one, the highlight colour and the
        // selection colour. Each button must offer its own present colour as the start.
        ASSERT_EQ(starts.size(), 3u);
        EXPECT_EQ(starts[0], *wxRED);
        EXPECT_EQ(starts[2], wxColour("#1F449C"));
        EXPECT_EQ(dialog.highlightColourButton->GetLabel(), "#0A0B0C");
        EXPECT_EQ(dialog.selectionColourButton->GetLabel(), "#141516");
        // The swatch follows the colour.
        EXPECT_EQ(SwatchColour(dialog.highlightColourButton->GetBitmap()), wxColour(10, 11, 12));

        const AppSettings result = dialog.GetSettings();
        EXPECT_TRUE(OkEnabled(dialog));
        EXPECT_EQ(result.filterHighlightColour, "#0A0B0C");
        EXPECT_EQ(result.selectionColour, "#141516");
        ObjDrawOptions all = given.objDrawOptionsAll;
        ObjDrawOptions single = given.objDrawOptionsSingle;
        if (!random)
        {
            // The scalar is in OpenCV's order of blue, green, red and then alpha, so wxColour(10,
            // 11, 12) becomes (12, 11, 10, 255). The highlight colour goes to the options for all
            // objects, the selection colour to those for a single one.
            all.colOptions = SingleColour{cv::Scalar(12, 11, 10, 255)};
            single.colOptions = SingleColour{cv::Scalar(22, 21, 20, 255)};
        }
        EXPECT_TRUE(result.objDrawOptionsAll == all) << random;
        EXPECT_TRUE(result.objDrawOptionsSingle == single) << random;
    }
}

// A colour event that does not come from a colour button is refused with an error.
TEST(AppSettingsDialogTest, ColourEventWithoutItsButtonIsRefused)
{
    const AppSettings given;
    AppSettingsDialog dialog(nullptr, given, "Options");
    bool asked = false;
    dialog.answerColour = [&](const wxColour&) {
        asked = true;
        return std::optional<wxColour>(*wxBLUE);
    };
    LogCapture log;
    wxCommandEvent event(wxEVT_BUTTON, dialog.highlightColourButton->GetId());
    // The handler is called directly with an event that has the button's id but no event object.
    // The id alone must not be enough, and the refusal must come before a colour is asked for.
    dialog.OnColourButton(event);
    EXPECT_TRUE(log.Contains("Unknown event object type"));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(Same(dialog.GetSettings(), given));
}

// The dialog ends with OK once something changed, and its settings are the edited ones.
TEST(AppSettingsDialogTest, EndsWithOkAfterAChange)
{
    const AppSettings given;
    AppSettingsDialog dialog(nullptr, given, "Options");
    // The actions run while the dialog is modal, and the press on OK ends it and supplies the
    // result. The selection has to come before that press, because OK is disabled until something
    // has changed.
    const int result = RunModal(dialog, [&] {
        // The cleaning method and reset controls are used on the third page, so it is brought to
        // the front first.
        dialog.treebook->ChangeSelection(2);
        EXPECT_TRUE(dialog.resetButton->IsShownOnScreen());
        Select(dialog.cleanMethodChoice, 0);
        Press(dialog.FindWindow(wxID_OK));
    });
    ASSERT_EQ(result, wxID_OK);
    EXPECT_EQ(dialog.treebook->GetPageCount(), 3u);
    EXPECT_EQ(dialog.GetSettings().cleanMethod, CleanMethod::BoundingBox);
}

TEST(AboutDialogTest, VersionTextShowsMicroAndRevisionOnlyWhenNeeded)
{
    struct Case
    {
        int major, minor, micro, revision;
        const char* text;
    };
    const Case cases[] = {
        {0, 6, 0, 0, "0.6"}, {1, 2, 3, 0, "1.2.3"}, {1, 2, 0, 4, "1.2.0.4"}, {1, 2, 3, 4, "1.2.3.4"}, {2, 0, 0, 0, "2.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AboutDialog::VersionText(wxVersionInfo("Tavro", c.major, c.minor, c.micro, c.revision)), c.text);
}

// The about box shows the program's name, version and build date, its two pictures 60 pixels
// high on the dark image panel and its links, and closes with OK.
TEST(AboutDialogTest, ShowsVersionPicturesAndLinksAndClosesWithOk)
{
    AboutDialog dialog(nullptr, "About Tavro");
    EXPECT_EQ(dialog.GetName(), "dialog");
    EXPECT_EQ(dialog.GetTitle(), "About Tavro");
    EXPECT_FALSE(dialog.HasFlag(wxRESIZE_BORDER));

    // All labels are joined, one per line, so the checks do not depend on which label holds which
    // text.
    wxString text;
    for (wxStaticText* label : Children<wxStaticText>(&dialog))
        text += label->GetLabel() + "\n";
    EXPECT_TRUE(text.Contains("Tavro Version " + AboutDialog::VersionText(AppVersion))) << text;
    // Fixes the number itself, where the check before it follows AppVersion, so it has to be
    // changed with each new version. The newline makes sure that nothing follows: 0.6.1 would not
    // match.
    EXPECT_TRUE(text.Contains("Tavro Version 0.6\n")) << text;
    EXPECT_TRUE(text.Contains("Built " + AboutDialog::BuildDate())) << text;
    EXPECT_TRUE(text.Contains("Tavro developers")) << text;

    const std::vector<wxStaticBitmap*> images = Children<wxStaticBitmap>(&dialog);
    // Fatal, because both pictures are used by index below.
    ASSERT_EQ(images.size(), 2u);
    for (wxStaticBitmap* image : images)
    {
        EXPECT_EQ(image->GetBitmap().GetHeight(), 60);
        EXPECT_GT(image->GetBitmap().GetWidth(), 0);
        EXPECT_EQ(image->GetParent()->GetName(), "panel");
        EXPECT_EQ(image->GetParent()->GetBackgroundColour(), wxColour("#404040"));
    }
    // The icon is square; the logo is wider than high.
    EXPECT_EQ(images[0]->GetBitmap().GetWidth(), 60);
    EXPECT_GT(images[1]->GetBitmap().GetWidth(), 60);

    std::vector<wxString> urls;
    for (wxHyperlinkCtrl* link : Children<wxHyperlinkCtrl>(&dialog))
        urls.push_back(link->GetURL());
    // The whole list is compared, so an extra, missing or reordered link fails as well.
    EXPECT_EQ(urls, (std::vector<wxString>{"mailto:tavro@example.org", "https://example.org/tavro",
                                           "https://example.org/tavro/notices"}));

    const int result = RunModal(dialog, [&] { Press(dialog.FindWindow(wxID_OK)); });
    EXPECT_EQ(result, wxID_OK);
}
