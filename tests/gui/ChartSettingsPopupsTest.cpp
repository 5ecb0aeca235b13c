/*
 * Drives the settings popups of charts and of the transitions table through their own controls and
 * compares the JSON they send with what is expected. A test builds a popup on the frame of a
 * Receiver, works its controls with Tick, Select, Press or SetValue, and reads the messages
 * collected in `receiver.sent`. Several tests run a table of cases with a fresh Receiver per case,
 * so message counts start from zero. The range tests instead keep one popup through a list of
 * steps, where a step builds on what the earlier ones left. The last two tests show the popup for
 * real and pump events to follow its life on screen.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <clocale>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/uiaction.h>
#include <wx/time.h>
#include <wx/weakref.h>

#include "AppEvents.h"
#include "AppSettings.h"
#include "Charts/ChartOptionsJson.h"
#include "GuiTestSupport.h"
#include "LineChartSettingsPopup.h"
#include "ObjPropsChartSettingsPopup.h"
#include "ObjWHChartSettingsPopup.h"
#include "PieChartSettingsPopup.h"
#include "ProportionsChartSettingsPopup.h"
#include "SettingsProvider.h"
#include "TransitionStatsTablePopup.h"
#include "VariogramChartSettingsPopup.h"
#include "support/ControlEvents.h"
#include "support/PopupReceiver.h"
#include "support/ScopedLocale.h"

namespace
{
using json = nlohmann::json;

// The two targets differ in both id and page, so a popup that sends the wrong one cannot match the
// expected JSON by chance.
const PopupOptions::Target kChart{"chart-7", 3};
const PopupOptions::Target kTable{"table-2", 5};

// The selected radio item's text; GTK gives items back without their "&" markers, so they are
// compared without them.
wxString SelectedItem(const wxRadioBox* radio)
{
    // Needs a radio box with a selected item, because the index goes on to GetString() without a
    // check.
    return wxStripMenuCodes(radio->GetString(radio->GetSelection()));
}

// The title of the popup's box.
wxString BoxTitle(wxWindow* popup)
{
    // Only direct children are searched and the first static box wins, so a popup with more than
    // one box is judged by the earliest created.
    for (wxWindow* child : popup->GetChildren())
        if (auto* box = dynamic_cast<wxStaticBox*>(child))
            return box->GetLabel();
    // Without a box the empty text makes the title comparison fail with a readable message.
    return wxString();
}

// Adds the target to a copy of the options, as they come in by value. The id's key varies with the
// kind of element while the page's key does not: {"mode": "percentages"} with "chart" and kChart
// becomes {"mode": "percentages", "chart": "chart-7", "targetPage": 3}.
json WithTarget(json options, const char* key, const PopupOptions::Target& target)
{
    options[key] = target.elementId;
    options["targetPage"] = target.targetPage;
    return options;
}

// Width 0.5 to 12 calculated; thickness and ratio not yet.
PopupOptions::ObjProportions ObjPropsInput(HistogramDisplay mode, ObjectMetric metric = ObjectMetric::Width)
{
    PopupOptions::ObjProportions input;
    // Bin size 1 with normal curves on. Tests that expect "binSize" 1 or a ticked curves box rely
    // on these two values.
    input.display = {mode, 1, true};
    input.options.metric = metric;
    // Entry 0 belongs to the width. The other entries stay without a calculated range, which is
    // what leaves the range fields empty and disabled when another metric is selected.
    input.options.ranges[0].autoRange = {0.5, 12};
    return input;
}

// Restores the settings' distance unit when the test ends.
class DistUnitScope
{
public:
    // The old unit is copied in the initialiser list, before the body overwrites it. The
    // destructor puts it back even when a failed ASSERT leaves the test early.
    explicit DistUnitScope(DistUnit unit) : kept(GetAppSettings().distUnit) { GetAppSettings().distUnit = unit; }
    ~DistUnitScope() { GetAppSettings().distUnit = kept; }

private:
    DistUnit kept;
};
}  // namespace

// Every popup shows its input, and one change sends the id, the page and every option it has.
TEST(SettingsPopupsTest, ShowTheirInputAndSendEveryOptionOnAChange)
{
    // The line chart's unit item is named after this setting, so the "Centimetres" expected below
    // depends on it. It is set before any popup is built.
    const DistUnitScope centimetres(DistUnit::Centimetres);
    struct Case
    {
        const char* name;
        // Creates the popup as a child of the given frame. The parent window destroys its
        // children, so the test never deletes the pointer.
        std::function<SettingsPopupBase*(wxWindow*)> make;
        // Checks the initial state, then makes one change.
        std::function<void(SettingsPopupBase*)> checkAndChange;
        const char* title;
        // The complete message, target included. The comparison is for equality, so a missing or
        // an additional key fails the case.
        json expected;
    };
    const Case cases[] = {
        {"line: ticking Stacked",
         [](wxWindow* parent) {
             return new LineChartSettingsPopup(parent, kChart,
                                               {false, true, ValueMode::Percentages, AxisUnit::AppUnits});
         },
         [](SettingsPopupBase* base) {
             // The table holds base pointers, so a case casts back to the type that its own `make`
             // created.
             auto* popup = dynamic_cast<LineChartSettingsPopup*>(base);
             EXPECT_EQ(SelectedItem(popup->modeRadio), "Percentages");
             EXPECT_EQ(SelectedItem(popup->unitRadio), "Centimetres");
             // The second unit item is fixed, unlike the first, which follows the distance unit.
             EXPECT_EQ(wxStripMenuCodes(popup->unitRadio->GetString(1)), "Pixels");
             EXPECT_FALSE(popup->stackedCheck->GetValue());
             EXPECT_TRUE(popup->filledCheck->GetValue());
             Tick(popup->stackedCheck, true);
         },
         "Chart Settings",
         WithTarget({{"stacked", true}, {"filled", true}, {"mode", "percentages"}, {"unit", "appunits"}}, "chart",
                    kChart)},
        {"line: counts in pixels, then percentages",
         [](wxWindow* parent) {
             return new LineChartSettingsPopup(parent, kChart, {true, false, ValueMode::Counts, AxisUnit::Pixels});
         },
         [](SettingsPopupBase* base) {
             auto* popup = dynamic_cast<LineChartSettingsPopup*>(base);
             // The line chart calls ValueMode::Counts "Absolute", while the pie chart further down
             // shows the same value as "Counts".
             EXPECT_EQ(SelectedItem(popup->modeRadio), "Absolute");
             EXPECT_EQ(SelectedItem(popup->unitRadio), "Pixels");
             Select(popup->modeRadio, 0);
         },
         "Chart Settings",
         WithTarget({{"stacked", true}, {"filled", false}, {"mode", "percentages"}, {"unit", "pixels"}}, "chart",
                    kChart)},
        {"proportions: bin size 5 to 10",
         [](wxWindow* parent) {
             return new ProportionsChartSettingsPopup(parent, kChart, {HistogramDisplay::Bar, 5, true});
         },
         [](SettingsPopupBase* base) {
             auto* popup = dynamic_cast<ProportionsChartSettingsPopup*>(base);
             EXPECT_EQ(popup->histogram.displayChoice->GetSelection(), 1);
             // This popup offers four bin sizes and the last, index 3, is 10. The object
             // proportions popup offers six, so the indexes of one list do not carry over to the
             // other.
             EXPECT_EQ(popup->histogram.binSizeChoice->GetCount(), 4u);
             EXPECT_EQ(popup->histogram.binSizeChoice->GetStringSelection(), "5");
             EXPECT_TRUE(popup->histogram.normCurvesCheck->GetValue());
             EXPECT_TRUE(popup->histogram.normCurvesCheck->IsEnabled());
             Select(popup->histogram.binSizeChoice, 3);
         },
         "Chart Settings", WithTarget({{"mode", "bar"}, {"binSize", 10}, {"showNormCurves", true}}, "chart", kChart)},
        {"variogram: vertical, then pair counts",
         [](wxWindow* parent) { return new VariogramChartSettingsPopup(parent, kChart, {false, true, false}); },
         [](SettingsPopupBase* base) {
             auto* popup = dynamic_cast<VariogramChartSettingsPopup*>(base);
             // The first option, false here, is whether X is shown. False selects "Vertical" and
             // goes out again as "xShown": false.
             EXPECT_EQ(SelectedItem(popup->directionRadio), "Vertical");
             EXPECT_TRUE(popup->normalisedCheck->GetValue());
             EXPECT_FALSE(popup->countCheck->GetValue());
             Tick(popup->countCheck, true);
         },
         "Chart Settings",
         WithTarget({{"xShown", false}, {"normalised", true}, {"countShown", true}}, "chart", kChart)},
        {"pie: counts, then percentages",
         [](wxWindow* parent) { return new PieChartSettingsPopup(parent, kChart, {ValueMode::Counts}); },
         [](SettingsPopupBase* base) {
             auto* popup = dynamic_cast<PieChartSettingsPopup*>(base);
             EXPECT_EQ(SelectedItem(popup->modeRadio), "Counts");
             Select(popup->modeRadio, 0);
         },
         "Chart Settings", WithTarget({{"mode", "percentages"}}, "chart", kChart)},
        {"width vs thickness: logarithmic X",
         [](wxWindow* parent) { return new ObjWHChartSettingsPopup(parent, kChart, {false, true}); },
         [](SettingsPopupBase* base) {
             auto* popup = dynamic_cast<ObjWHChartSettingsPopup*>(base);
             EXPECT_FALSE(popup->logXCheck->GetValue());
             EXPECT_TRUE(popup->logYCheck->GetValue());
             // The input is {X off, Y on}, and ticking X must leave Y alone. In the expected JSON,
             // {true, true} holds no string-led pairs, so the JSON library makes it an array in
             // the order X, Y and not an object.
             Tick(popup->logXCheck, true);
         },
         "Chart Settings", WithTarget({{"logScale", {true, true}}}, "chart", kChart)},
        {"object proportions: the ratio metric",
         [](wxWindow* parent) {
             return new ObjPropsChartSettingsPopup(parent, kChart, ObjPropsInput(HistogramDisplay::StackedBar));
         },
         [](SettingsPopupBase* base) {
             auto* popup = dynamic_cast<ObjPropsChartSettingsPopup*>(base);
             EXPECT_EQ(popup->metricChoice->GetSelection(), 0);
             EXPECT_EQ(popup->histogram.displayChoice->GetSelection(), 2);
             EXPECT_EQ(popup->histogram.binSizeChoice->GetCount(), 6u);
             EXPECT_EQ(popup->histogram.binSizeChoice->GetStringSelection(), "1");
             // Stacked bars disable the check box but do not clear it, so "showNormCurves" is
             // still expected as true in the message.
             EXPECT_FALSE(popup->histogram.normCurvesCheck->IsEnabled());
             Select(popup->metricChoice, 2);
         },
         "Chart Settings",
         WithTarget({{"mode", "stackedbar"},
                     {"binSize", 1},
                     {"showNormCurves", true},
                     {"options", [] {
                          // The expected options come from the same input with only the metric
                          // changed, then pass through the options' own JSON writer. The case
                          // therefore also proves that switching the metric leaves the ranges as
                          // they were, with no user range added.
                          ObjPropsOptions options = ObjPropsInput(HistogramDisplay::StackedBar).options;
                          options.metric = ObjectMetric::WhRatio;
                          return json(options);
                      }()}},
                    "chart", kChart)},
        {"transitions: a new table, then Include self",
         [](wxWindow* parent) { return new TransitionStatsTablePopup(parent, kTable, {}); },
         [](SettingsPopupBase* base) {
             auto* popup = dynamic_cast<TransitionStatsTablePopup*>(base);
             EXPECT_EQ(SelectedItem(popup->unitsRadio), "Probabilities");
             EXPECT_EQ(popup->directionChoice->GetCount(), 12u);
             EXPECT_EQ(popup->directionChoice->GetStringSelection(), "All");
             EXPECT_FALSE(popup->includeSelfCheck->GetValue());
             Tick(popup->includeSelfCheck, true);
         },
         "Table Settings",
         WithTarget({{"counts", false}, {"direction", "All"}, {"neighbour", "include"}}, "table", kTable)},
        {"transitions: counts over the cardinal set, then above right",
         [](wxWindow* parent) {
             return new TransitionStatsTablePopup(parent, kTable,
                                                  {true, Direction::Cardinal, NeighbourInclusion::Include});
         },
         [](SettingsPopupBase* base) {
             auto* popup = dynamic_cast<TransitionStatsTablePopup*>(base);
             EXPECT_EQ(SelectedItem(popup->unitsRadio), "Counts");
             EXPECT_EQ(popup->directionChoice->GetStringSelection(), "Cardinal");
             EXPECT_TRUE(popup->includeSelfCheck->GetValue());
             // The item is looked up by its text, so the case does not depend on the order of the
             // directions.
             Select(popup->directionChoice, popup->directionChoice->FindString("Above right"));
         },
         "Table Settings",
         WithTarget({{"counts", true}, {"direction", "Above right"}, {"neighbour", "include"}}, "table", kTable)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Receiver receiver;
        SettingsPopupBase* popup = c.make(receiver.frame);
        EXPECT_EQ(BoxTitle(popup), c.title);
        // Filling the controls from the input must not count as a change. A message sent while the
        // popup is being built would show up here.
        EXPECT_TRUE(receiver.sent.empty());
        c.checkAndChange(popup);
        // Guards the access to sent[0]. A failed ASSERT returns from the whole test, so the
        // remaining cases do not run.
        ASSERT_EQ(receiver.sent.size(), 1u);
        EXPECT_EQ(receiver.sent[0], c.expected) << receiver.sent[0].dump();
    }
}

// A received bin size or direction that no item stands for is kept and sent until the user
// picks an item.
TEST(SettingsPopupsTest, KeepReceivedValuesThatNoItemStandsFor)
{
    struct Case
    {
        const char* name;
        std::function<SettingsPopupBase*(wxWindow*)> make;
        std::function<wxChoice*(SettingsPopupBase*)> choice;
        wxString shown;  // the choice's selected text; empty for none
        // Another control changed.
        std::function<void(SettingsPopupBase*)> unrelatedChange;
        const char* key;
        // The received value as it must still appear after the unrelated changes.
        json kept;
        int picked;  // the item picked afterwards
        json sentForPicked;
    };
    const Case cases[] = {
        {"proportions, bin size 3",
         [](wxWindow* parent) {
             // 3 is not among the regular bin sizes, yet the choice is expected to read "3". Index
             // 1 must still stand for 2 afterwards, so showing the odd value may not shift that
             // item.
             return new ProportionsChartSettingsPopup(parent, kChart, {HistogramDisplay::Line, 3, false});
         },
         [](SettingsPopupBase* popup) {
             return dynamic_cast<ProportionsChartSettingsPopup*>(popup)->histogram.binSizeChoice;
         },
         "3",
         [](SettingsPopupBase* popup) {
             Tick(dynamic_cast<ProportionsChartSettingsPopup*>(popup)->histogram.normCurvesCheck, true);
         },
         "binSize", 3, 1, 2},
        {"object proportions, bin size 20",
         [](wxWindow* parent) {
             PopupOptions::ObjProportions input = ObjPropsInput(HistogramDisplay::Line);
             // Only the bin size differs from the shared input. Item 5 must still give 50 when it
             // is picked later.
             input.display.binSize = 20;
             return new ObjPropsChartSettingsPopup(parent, kChart, input);
         },
         [](SettingsPopupBase* popup) {
             return dynamic_cast<ObjPropsChartSettingsPopup*>(popup)->histogram.binSizeChoice;
         },
         "20",
         [](SettingsPopupBase* popup) {
             Select(dynamic_cast<ObjPropsChartSettingsPopup*>(popup)->histogram.displayChoice, 1);
         },
         "binSize", 20, 5, 50},
        {"transitions, direction set 5",
         [](wxWindow* parent) {
             // The cast makes a direction value that has no item. Unlike an odd bin size it has no
             // text to show, so the choice is expected to have no selection at all.
             return new TransitionStatsTablePopup(parent, kTable,
                                                  {false, static_cast<Direction>(5), NeighbourInclusion::Exclude});
         },
         [](SettingsPopupBase* popup) { return dynamic_cast<TransitionStatsTablePopup*>(popup)->directionChoice; },
         "",
         [](SettingsPopupBase* popup) {
             Select(dynamic_cast<TransitionStatsTablePopup*>(popup)->unitsRadio, 0);
         },
         // The set's JSON form is its writer's: the popup hands the set on as it came.
         "direction", json(static_cast<Direction>(5)), 1, "Cardinal"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Receiver receiver;
        SettingsPopupBase* popup = c.make(receiver.frame);
        wxChoice* choice = c.choice(popup);
        // The empty text stands for no selection, which is checked through the index because
        // GetStringSelection() could not tell it from an item with an empty label.
        if (c.shown.empty())
            EXPECT_EQ(choice->GetSelection(), wxNOT_FOUND);
        else
            EXPECT_EQ(choice->GetStringSelection(), c.shown);
        c.unrelatedChange(popup);
        // The change is repeated because a value could survive the first message and be lost
        // afterwards, for example if the popup read it back from its controls. The second message
        // is the one checked.
        c.unrelatedChange(popup);
        ASSERT_EQ(receiver.sent.size(), 2u);
        EXPECT_EQ(receiver.sent[1][c.key], c.kept);
        // Picking an item ends the keeping: from this message on the item's own value is sent,
        // such as 2 in place of 3.
        Select(choice, c.picked);
        ASSERT_EQ(receiver.sent.size(), 3u);
        EXPECT_EQ(receiver.sent[2][c.key], c.sentForPicked);
    }
}

// Normal curves are offered over curves and bars, never over stacked bars; their state is still
// sent.
TEST(SettingsPopupsTest, StackedBarsDisableTheNormalCurves)
{
    struct Case
    {
        const char* name;
        // Gives the shared histogram rows as a pointer into the popup. It stays valid only while
        // the popup lives, so it is used within the same loop pass as its Receiver.
        std::function<HistogramDisplayRows*(wxWindow*)> make;
    };
    const Case cases[] = {
        {"proportions",
         [](wxWindow* parent) {
             return &(new ProportionsChartSettingsPopup(parent, kChart, {HistogramDisplay::Line, 2, true}))
                         ->histogram;
         }},
        {"object proportions",
         [](wxWindow* parent) {
             return &(new ObjPropsChartSettingsPopup(parent, kChart, ObjPropsInput(HistogramDisplay::Line)))
                         ->histogram;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Receiver receiver;
        HistogramDisplayRows* rows = c.make(receiver.frame);
        // Both cases start with the line display, so the box has to be enabled before the switch
        // to stacked bars can disable it.
        EXPECT_TRUE(rows->normCurvesCheck->IsEnabled());
        Select(rows->displayChoice, rows->displayChoice->FindString("Stacked Bar"));
        ASSERT_EQ(receiver.sent.size(), 1u);
        EXPECT_EQ(receiver.sent[0]["mode"], "stackedbar");
        EXPECT_EQ(receiver.sent[0]["showNormCurves"], true);
        EXPECT_FALSE(rows->normCurvesCheck->IsEnabled());
        // Going back to plain bars must enable the box again, which shows that the disabling
        // follows the display and is not permanent.
        Select(rows->displayChoice, rows->displayChoice->FindString("Histogram (Bar)"));
        ASSERT_EQ(receiver.sent.size(), 2u);
        EXPECT_EQ(receiver.sent[1]["mode"], "bar");
        EXPECT_TRUE(rows->normCurvesCheck->IsEnabled());
    }
}

// Typed ranges are read with a decimal point whatever the C library's locale says, and only a
// complete, ordered, non-negative range is sent.
TEST(SettingsPopupsTest, ObjPropsRangeFieldsSendOnlyValidRanges)
{
    // German writes the decimal separator as a comma. Code that formats or parses through the C
    // library would show "0,500" and stop reading "2.5" after the 2, so the expectations below
    // would fail.
    const ScopedLocale german(LC_ALL, "de_DE.UTF-8");
    // Without the locale the test could pass and prove nothing about the separator, so it is
    // skipped.
    if (!german.active)
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";

    Receiver receiver;
    auto* popup = new ObjPropsChartSettingsPopup(receiver.frame, kChart, ObjPropsInput(HistogramDisplay::Bar));
    EXPECT_EQ(popup->minText->GetValue(), "0.500");
    EXPECT_EQ(popup->maxText->GetValue(), "12.000");
    EXPECT_TRUE(popup->minText->IsEnabled());
    EXPECT_TRUE(popup->calculatedRangeButton->IsEnabled());
    EXPECT_FALSE(popup->rangeError->IsShown());
    EXPECT_TRUE(receiver.sent.empty());
    // The reset button shows its glyph: a text button, not a bitmap button.
    EXPECT_EQ(dynamic_cast<wxBitmapButton*>(popup->calculatedRangeButton), nullptr);
    EXPECT_EQ(popup->calculatedRangeButton->GetLabel(), wxString::FromUTF8("\u2B6F"));

    struct Step
    {
        bool minField;
        const char* text;
        // The expected integers match the doubles that are sent, because the JSON library compares
        // 3 and 3.0 as equal numbers.
        json userRange;  // the width user range sent; null for nothing sent
    };
    // The steps share one popup, so the other field keeps its last text. From 0.5 to 12, Min "3"
    // sends 3 to 12. Max "3" then makes 3 to 3, which is refused because equal ends are not
    // ordered. "12abc" is refused although it starts with a number, and "12" sends 3 to 12 again.
    // Min "-1" is negative and refused, then "2.5" sends 2.5 to 12.
    const Step steps[] = {
        {true, "", nullptr},
        {true, "3", {{"x", 3}, {"y", 12}}},
        {false, "", nullptr},
        {false, "3", nullptr},
        {false, "12abc", nullptr},
        {false, "12", {{"x", 3}, {"y", 12}}},
        {true, "-1", nullptr},
        {true, "2.5", {{"x", 2.5}, {"y", 12}}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(std::string(step.minField ? "Min " : "Max ") + step.text);
        const size_t before = receiver.sent.size();
        wxTextCtrl* field = step.minField ? popup->minText : popup->maxText;
        // SetValue() raises a text event as typing does; ChangeValue() would set the text without
        // telling the popup.
        field->SetValue(step.text);
        // A refused entry must send nothing and show the error. The step ends there, since there
        // is no new message to look at.
        if (step.userRange.is_null())
        {
            EXPECT_EQ(receiver.sent.size(), before);
            EXPECT_TRUE(popup->rangeError->IsShown());
            EXPECT_EQ(popup->rangeError->GetLabel(), "A valid range must be entered");
            continue;
        }
        ASSERT_EQ(receiver.sent.size(), before + 1);
        EXPECT_EQ(receiver.sent.back()["options"]["ranges"][0]["userRange"], step.userRange);
        // The popup's own options must agree with the message. The user range can be dereferenced
        // here because a range has just been sent.
        EXPECT_EQ(popup->GetOptions().ranges[0].userRange->x, step.userRange["x"].get<double>());
        EXPECT_FALSE(popup->rangeError->IsShown());
    }

    // The reset drops the user range, sent as null, and fills the fields from the calculated range
    // again: 2.5 goes back to 0.500.
    Press(popup->calculatedRangeButton);
    ASSERT_FALSE(receiver.sent.empty());
    EXPECT_TRUE(receiver.sent.back()["options"]["ranges"][0]["userRange"].is_null());
    EXPECT_EQ(popup->minText->GetValue(), "0.500");
    EXPECT_EQ(popup->maxText->GetValue(), "12.000");
    EXPECT_FALSE(popup->rangeError->IsShown());
}

// The range fields follow the metric: a metric without a calculated range cannot be given one,
// and a typed range stays with its metric.
TEST(SettingsPopupsTest, ObjPropsRangeFieldsFollowTheMetric)
{
    Receiver receiver;
    auto* popup = new ObjPropsChartSettingsPopup(receiver.frame, kChart,
                                                 ObjPropsInput(HistogramDisplay::Bar, ObjectMetric::Height));
    // Both fields and the reset button share one state: without a calculated range there is
    // nothing to type over and nothing to go back to.
    auto expectFields = [popup](const char* min, const char* max, bool enabled) {
        EXPECT_EQ(popup->minText->GetValue(), min);
        EXPECT_EQ(popup->maxText->GetValue(), max);
        EXPECT_EQ(popup->minText->IsEnabled(), enabled);
        EXPECT_EQ(popup->maxText->IsEnabled(), enabled);
        EXPECT_EQ(popup->calculatedRangeButton->IsEnabled(), enabled);
    };
    // ObjectMetric::Height is shown under the name "Thickness".
    EXPECT_EQ(popup->metricChoice->GetStringSelection(), "Thickness");
    expectFields("", "", false);

    Select(popup->metricChoice, 0);
    expectFields("0.500", "12.000", true);
    ASSERT_EQ(receiver.sent.size(), 1u);
    EXPECT_EQ(receiver.sent[0]["options"]["metric"], "width");

    // Only the upper end is typed. The lower end comes from the calculated range, so the width's
    // user range becomes 0.5 to 8.
    popup->maxText->SetValue("8");
    Select(popup->metricChoice, 1);
    expectFields("", "", false);
    Select(popup->metricChoice, 0);
    expectFields("0.500", "8.000", true);
    // Four messages: the switch to width, the typed 8, the switch to thickness and the switch
    // back. Refilling the fields on a switch must not send anything of its own, or the count would
    // be higher.
    ASSERT_EQ(receiver.sent.size(), 4u);
    EXPECT_EQ(receiver.sent[3]["options"]["ranges"][0]["userRange"], json({{"x", 0.5}, {"y", 8}}));
}

// A thin section's range (pixels of 2e-07 m) shows readable digits, and a field left as shown
// gives back the range end it shows whole: typing in one field, or retyping a field's own text,
// keeps the other end as it was.
TEST(SettingsPopupsTest, ObjPropsRangeFieldsOfAThinSectionShowAndKeepTheirRange)
{
    Receiver receiver;
    PopupOptions::ObjProportions input = ObjPropsInput(HistogramDisplay::Bar);
    // The upper end has more digits than the field shows: 1.234567e-06 appears as "1.23e-06". A
    // range read back from the text would differ from the stored one, which is how the steps below
    // detect it.
    input.options.ranges[0].autoRange = {2e-07, 1.234567e-06};
    auto* popup = new ObjPropsChartSettingsPopup(receiver.frame, kChart, input);
    EXPECT_EQ(popup->minText->GetValue(), "2e-07");
    EXPECT_EQ(popup->maxText->GetValue(), "1.23e-06");

    struct Step
    {
        bool minField;
        const char* text;
        json userRange;
    };
    // The first step retypes the text already shown and must send both ends whole. The second
    // changes Min only, so Max has to go out as 1.234567e-06 and not as the displayed 1.23e-06.
    // The third retypes Max's shown text and still gets the full value. Only the fourth, with
    // different text, replaces it by 1.2e-06.
    const Step steps[] = {
        {true, "2e-07", {{"x", 2e-07}, {"y", 1.234567e-06}}},
        {true, "3e-07", {{"x", 3e-07}, {"y", 1.234567e-06}}},
        {false, "1.23e-06", {{"x", 3e-07}, {"y", 1.234567e-06}}},
        {false, "1.2e-06", {{"x", 3e-07}, {"y", 1.2e-06}}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(std::string(step.minField ? "Min " : "Max ") + step.text);
        const size_t before = receiver.sent.size();
        (step.minField ? popup->minText : popup->maxText)->SetValue(step.text);
        EXPECT_FALSE(popup->rangeError->IsShown());
        // Retyping the same text also counts as a change, so every step here sends exactly one
        // message.
        ASSERT_EQ(receiver.sent.size(), before + 1);
        EXPECT_EQ(receiver.sent.back()["options"]["ranges"][0]["userRange"], step.userRange);
    }
    // A change elsewhere in the popup sends the range unchanged.
    Select(popup->histogram.displayChoice, 0);
    EXPECT_EQ(receiver.sent.back()["options"]["ranges"][0]["userRange"], json({{"x", 3e-07}, {"y", 1.2e-06}}));

    // After a reset the fields show the calculated range again, in the same short form as at the
    // start.
    Press(popup->calculatedRangeButton);
    EXPECT_EQ(popup->minText->GetValue(), "2e-07");
    EXPECT_EQ(popup->maxText->GetValue(), "1.23e-06");
}

TEST(SettingsPopupsTest, DismissedPopupIsDestroyed)
{
    Receiver receiver;
    auto* popup = new PieChartSettingsPopup(receiver.frame, kChart, {ValueMode::Percentages});
    // The weak reference becomes null when the window is destroyed, so the test can ask about the
    // popup without touching a dangling pointer.
    wxWeakRef<wxWindow> alive(popup);
    popup->Position(wxPoint(100, 100), wxSize(0, 0));
    popup->Popup();
    PumpEvents(100);
    EXPECT_TRUE(popup->IsShown());
    popup->Dismiss();
    // wxWidgets may put off the deletion of a window until events are handled, so the loop has to
    // run before the reference is checked.
    PumpEvents(200);
    EXPECT_FALSE(alive);
    EXPECT_TRUE(receiver.sent.empty());
}

// Under GTK's grab of a popup shown with Popup(), a choice opens with a real click and an item
// picked with the pointer reaches the receiver; the popup stays open.
TEST(SettingsPopupsTest, ChoiceOpensAndPicksUnderThePopupGrab)
{
    Receiver receiver;
    // The simulated pointer works on the real screen, so the frame gets a known place and is shown
    // before the popup opens over it.
    receiver.frame->SetSize(100, 100, 600, 400);
    receiver.frame->Show();
    PumpEvents(200);
    auto* popup = new TransitionStatsTablePopup(receiver.frame, kTable, {true, Direction::All, NeighbourInclusion::Exclude});
    wxWeakRef<wxWindow> alive(popup);
    popup->Position(wxPoint(200, 200), wxSize(0, 0));
    popup->Popup();
    PumpEvents(200);
    GtkComboBox* combo = GTK_COMBO_BOX(popup->directionChoice->GetHandle());
    // Asks GTK itself whether the list is open, through the combo box's "popup-shown" property.
    const auto menuShown = [combo] {
        gboolean shown = FALSE;
        g_object_get(combo, "popup-shown", &shown, nullptr);
        return shown == TRUE;
    };
    wxUIActionSimulator sim;
    // The simulator takes screen coordinates, so the choice's rectangle is read in those and its
    // centre is aimed at.
    const wxRect choice = popup->directionChoice->GetScreenRect();
    sim.MouseMove(choice.GetLeft() + choice.width / 2, choice.GetTop() + choice.height / 2);
    // GTK has to handle the pointer's arrival over the choice before the button press follows.
    PumpEvents(100);
    sim.MouseClick();
    // The menu opens some time after the click. Polling for up to 3 seconds goes on as soon as it
    // is there and still ends if it never comes.
    const wxLongLong until = wxGetLocalTimeMillis() + 3000;
    while (!menuShown() && wxGetLocalTimeMillis() < until)
        PumpEvents(50);
    ASSERT_TRUE(menuShown());
    // The weak reference is tested first, so IsShown() is not called on a destroyed popup.
    ASSERT_TRUE(alive && popup->IsShown());

    // The item "Left" of the open menu, where GTK placed it: each item shows its row in a cell view.
    GtkWidget* menu = gtk_accessible_get_widget(GTK_ACCESSIBLE(gtk_combo_box_get_popup_accessible(combo)));
    // GTK can also show a combo box's list in a tree view, depending on the theme. The search
    // below works on menu items, so the test stops if there is no menu.
    ASSERT_TRUE(menu && GTK_IS_MENU(menu));
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* left = nullptr;
    for (GList* item = items; item && !left; item = item->next)
    {
        GtkWidget* view = gtk_bin_get_child(GTK_BIN(item->data));
        // The returned path is a copy that has to be freed. An item without a cell view or without
        // a row gives null and is passed over.
        GtkTreePath* path = view && GTK_IS_CELL_VIEW(view) ? gtk_cell_view_get_displayed_row(GTK_CELL_VIEW(view)) : nullptr;
        if (!path)
            continue;
        // The list is flat, so the first index of the path is the row, which is also the item's
        // index in the wxChoice.
        const int row = gtk_tree_path_get_indices(path)[0];
        if (popup->directionChoice->GetString(static_cast<unsigned>(row)) == "Left")
            left = GTK_WIDGET(item->data);
        gtk_tree_path_free(path);
    }
    // Frees only the list's nodes. The items belong to the menu, so `left` remains usable.
    g_list_free(items);
    ASSERT_NE(left, nullptr);
    GtkAllocation place;
    gtk_widget_get_allocation(left, &place);
    int x = 0;
    int y = 0;
    // The allocation is relative to the item's GDK window, so that window's screen origin is
    // added. With an origin of (200, 230) and an item at (0, 48) sized 120 by 24, the pointer goes
    // to (260, 290), the item's centre.
    gdk_window_get_origin(gtk_widget_get_window(left), &x, &y);
    sim.MouseMove(x + place.x + place.width / 2, y + place.y + place.height / 2);
    PumpEvents(200);
    sim.MouseClick();
    PumpEvents(300);

    EXPECT_FALSE(menuShown());
    // An ASSERT, because the checks after it use the popup and must not run if picking the item
    // destroyed it.
    ASSERT_TRUE(alive);
    EXPECT_TRUE(popup->IsShown());
    EXPECT_EQ(popup->directionChoice->GetStringSelection(), "Left");
    ASSERT_FALSE(receiver.sent.empty());
    EXPECT_EQ(receiver.sent.back()["direction"], "Left");
    // Closing the popup at the end also shows that it is still destroyed normally after a menu was
    // open over it.
    popup->Dismiss();
    PumpEvents(200);
    EXPECT_FALSE(alive);
}
