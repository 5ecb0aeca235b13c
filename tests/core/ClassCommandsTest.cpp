/*
 * Checks merging, removing and cleaning of classes, together with undo and redo. A command
 * submitted to a wxCommandProcessor works through ClassEditTarget: it takes the rows and the
 * selection, edits the class image, and hands the new state back through ShowState, or a reason
 * through ShowRefusal. FakeDialog keeps all of this in plain members, so a test can compare rows,
 * selection and pixels after each step. An edit has to change rows and pixels together, and one
 * that returns false must leave no entry in the history.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/cmdproc.h>

#include "ClassCommands.h"
#include "OpenCv2WxUtils.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

namespace
{
// Channels are in blue, green, red, alpha order, so yellow is full green and full red.
const cv::Vec4b kYellow{0, 255, 255, 255};
const cv::Vec4b kWhite{255, 255, 255, 255};
const cv::Vec4b kClear{0, 0, 0, 0};

// The dialog's side of the class edits, on plain members.
class FakeDialog : public ClassEditTarget
{
public:
    std::vector<Class> rows;
    // Row numbers in the order they were picked. That order decides which class a merge keeps, and
    // the list may hold repeats or rows past the end.
    std::vector<unsigned> selected;
    cv::Mat image;
    std::vector<std::string> refusals;

    std::vector<Class> GetRows() const override { return rows; }
    std::vector<unsigned> SaveSelection() const override { return selected; }
    // A reference, so that an edit reaches the dialog's own image and not a second matrix header.
    cv::Mat& ClassImage() override { return image; }
    void ShowState(const std::vector<Class>& newRows, const std::vector<unsigned>& selection) override
    {
        rows = newRows;
        selected = selection;
    }
    void ShowRefusal(const wxString& message) override { refusals.push_back(message.utf8_string()); }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& cls : rows)
            names.push_back(cls.Name.utf8_string());
        return names;
    }
};

// One column per colour, one pixel high.
FakeDialog MakeDialog(const std::vector<cv::Vec4b>& colours)
{
    // Pixel x starts with the colour of row x, so a pixel that later shows another colour tells
    // which class took it over.
    FakeDialog dialog;
    dialog.image = cv::Mat(1, static_cast<int>(colours.size()), CV_8UC4);
    for (size_t i = 0; i < colours.size(); ++i)
    {
        dialog.image.at<cv::Vec4b>(0, static_cast<int>(i)) = colours[i];
        Class cls = MakeColourClasses({colours[i]}).front();
        // Letters replace the colour names that MakeColourClasses gives, so row 0 is A, row 1 is B
        // and so on.
        cls.Name = std::string(1, char('A' + i));
        dialog.rows.push_back(cls);
    }
    return dialog;
}

cv::Vec4b Pixel(const FakeDialog& dialog, int x)
{
    return dialog.image.at<cv::Vec4b>(0, x);
}

// The name of the transparent background class, which a removal puts into the list.
const std::string T = "#00000000";
}  // namespace

TEST(ClassCommandsTest, MergeUndoRedoAfterAnEarlierRemoveEditTheSameClasses)
{
    auto dialog = MakeDialog({kRed, kGreen, kBlue, kYellow, kWhite});
    wxCommandProcessor history(10);

    dialog.selected = {1};
    // The processor owns the command from here on: it deletes it when Do fails, and otherwise when
    // the entry leaves the history.
    ASSERT_TRUE(history.Submit(new RemoveClassesCommand(&dialog), true));
    // B's row is taken by the background, so the row numbers of C, D and E stay as they were.
    ASSERT_EQ(dialog.Names(), (std::vector<std::string>{"A", T, "C", "D", "E"}));
    EXPECT_EQ(dialog.selected, std::vector<unsigned>{1});
    EXPECT_EQ(Pixel(dialog, 1), kClear);

    dialog.selected = {2, 3};  // C and D
    ASSERT_TRUE(history.Submit(new MergeClassesCommand(&dialog, true), true));
    const auto merged = std::vector<std::string>{"A", T, "C", "E"};
    ASSERT_EQ(dialog.Names(), merged);
    // D's pixel takes C's blue because the first selected class is kept.
    EXPECT_EQ(Pixel(dialog, 3), kBlue);

    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(dialog.Names(), (std::vector<std::string>{"A", T, "C", "D", "E"}));
    EXPECT_EQ(dialog.selected, (std::vector<unsigned>{2, 3}));
    EXPECT_EQ(Pixel(dialog, 3), kYellow);

    // Undo put the selection back to rows 2 and 3, and the redo must merge C and D again, not the
    // rows B and C that had these places in a list without the background.
    ASSERT_TRUE(history.Redo());
    EXPECT_EQ(dialog.Names(), merged);
    EXPECT_EQ(Pixel(dialog, 3), kBlue);
    // E moved from row 4 to row 3, but its pixel keeps its colour.
    EXPECT_EQ(Pixel(dialog, 4), kWhite);

    // Both back and both forward again.
    ASSERT_TRUE(history.Undo());
    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(dialog.Names(), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    EXPECT_EQ(Pixel(dialog, 1), kGreen);
    ASSERT_TRUE(history.Redo());
    ASSERT_TRUE(history.Redo());
    EXPECT_EQ(dialog.Names(), merged);
    EXPECT_TRUE(dialog.refusals.empty());
}

TEST(ClassCommandsTest, MergeKeepsTheFirstOrLastSelectedClass)
{
    for (const bool keepFirst : {true, false})
    {
        auto dialog = MakeDialog({kRed, kGreen, kBlue, kYellow});
        // The order matters and is not sorted: the first selected row is C and the last is D,
        // although A has the smallest number.
        dialog.selected = {2, 0, 3};
        ASSERT_TRUE(dialog.MergeClasses(dialog.selected, keepFirst));
        const cv::Vec4b kept = keepFirst ? kBlue : kYellow;
        EXPECT_EQ(dialog.Names(), keepFirst ? (std::vector<std::string>{"B", "C"}) : (std::vector<std::string>{"B", "D"}));
        // A is gone from above it, so the kept class ends up in row 1 in both cases.
        EXPECT_EQ(dialog.selected, std::vector<unsigned>{1});
        for (const int x : {0, 2, 3})
            EXPECT_EQ(Pixel(dialog, x), kept);
        EXPECT_EQ(Pixel(dialog, 1), kGreen);
    }
}

TEST(ClassCommandsTest, RefusedEditsShowTheirReasonAndRecordNothing)
{
    struct Case
    {
        std::vector<cv::Vec4b> colours;
        std::vector<unsigned> selection;
        bool merge;
        std::string reason;
    };
    // A merge of all three rows would leave one class. A merge of a single row has nothing to
    // join, and {1, 7} comes to the same because row 7 does not exist. Removing rows 0 and 2 of
    // the last case would leave only the background.
    const std::vector<Case> cases{
        {{kRed, kGreen, kBlue}, {0, 1, 2}, true, "At least two classes must remain after merging"},
        {{kRed, kGreen, kBlue}, {1}, true, "At least two classes must remain after merging"},
        {{kRed, kGreen, kBlue}, {1, 7}, true, "At least two classes must remain after merging"},
        {{kRed, kClear, kBlue}, {1}, false, "The transparent background cannot be deleted."},
        {{kRed}, {0}, false, "A single class cannot be deleted"},
        {{kRed, kClear, kBlue}, {0, 2}, false, "At least two classes must remain"},
    };
    for (const auto& c : cases)
    {
        auto dialog = MakeDialog(c.colours);
        const auto rows = dialog.rows;
        // Copying a cv::Mat shares its pixels, so without the clone the comparison below would set
        // the image against itself.
        const cv::Mat image = dialog.image.clone();
        wxCommandProcessor history(10);
        dialog.selected = c.selection;
        // The cast gives both branches of the conditional one pointer type.
        wxCommand* command = c.merge ? static_cast<wxCommand*>(new MergeClassesCommand(&dialog, true))
                                     : new RemoveClassesCommand(&dialog);
        EXPECT_FALSE(history.Submit(command, true)) << c.reason;
        EXPECT_FALSE(history.CanUndo());
        EXPECT_EQ(dialog.refusals, std::vector<std::string>{c.reason});
        EXPECT_EQ(dialog.rows, rows);
        // The comparison gives a mask with four channels, while countNonZero takes one; reshape(1)
        // lays the channels side by side.
        EXPECT_EQ(cv::countNonZero(cv::Mat(image != dialog.image).reshape(1)), 0);
    }
}

TEST(ClassCommandsTest, RemoveInsertsTheBackgroundAtTheSmallestRemovedRow)
{
    // Rows selected from the bottom up: the background still goes where the top one was, and the
    // rows past the end of the list are ignored.
    auto dialog = MakeDialog({kRed, kGreen, kBlue, kYellow});
    dialog.selected = {3, 1, 42};
    ASSERT_TRUE(dialog.RemoveClasses(dialog.selected));
    EXPECT_EQ(dialog.Names(), (std::vector<std::string>{"A", T, "C"}));
    EXPECT_EQ(dialog.selected, std::vector<unsigned>{1});
    // The inserted background starts hidden and unused.
    EXPECT_FALSE(dialog.rows[1].Show);
    EXPECT_FALSE(dialog.rows[1].Use);
    EXPECT_EQ(Pixel(dialog, 1), kClear);
    EXPECT_EQ(Pixel(dialog, 3), kClear);

    // With a background present, the next removal selects it and inserts no second one.
    ASSERT_TRUE(dialog.RemoveClasses({0}));
    // With A gone the background moves up from row 1 to row 0, and the selection names its new
    // place.
    EXPECT_EQ(dialog.Names(), (std::vector<std::string>{T, "C"}));
    EXPECT_EQ(dialog.selected, std::vector<unsigned>{0});

    // Removing every class of an image without transparent pixels leaves nothing.
    auto all = MakeDialog({kRed, kGreen});
    ASSERT_TRUE(all.RemoveClasses({0, 1}));
    EXPECT_TRUE(all.rows.empty());
    EXPECT_EQ(cv::countNonZero(all.image.reshape(1)), 0);
}

TEST(ClassCommandsTest, CleanFillsSmallObjectsAndDropsEmptiedClasses)
{
    // A 10 x 10 red panel with a 3 x 3 green speck and one blue pixel.
    FakeDialog dialog;
    dialog.image = cv::Mat(10, 10, CV_8UC4, cv::Scalar(kRed));
    // The sub-matrix shares the panel's pixels, so this paints into the image.
    dialog.image(cv::Rect(2, 2, 3, 3)).setTo(cv::Scalar(kGreen));
    dialog.image.at<cv::Vec4b>(8, 8) = kBlue;
    dialog.rows = MakeColourClasses({kRed, kGreen, kBlue});
    dialog.selected = {2};
    wxCommandProcessor history(10);

    LogCapture log;
    // The limit is 10, so both the nine-pixel speck and the single blue pixel are below it: two
    // objects are filled with red, and both classes lose their last pixel and their row.
    ASSERT_TRUE(history.Submit(new CleanClassesCommand(&dialog, {kGreen, kBlue}, CleanMethod::Boundary, 10), true));
    EXPECT_EQ(dialog.rows, MakeColourClasses({kRed}));
    EXPECT_TRUE(dialog.selected.empty());
    EXPECT_FALSE(ContainsColour(dialog.image, kGreen));
    EXPECT_TRUE(log.Contains("Cleaned 2 objects with area < 10 pixels"));
    EXPECT_TRUE(log.Contains("2 colour(s) removed during cleaning"));

    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(dialog.rows, MakeColourClasses({kRed, kGreen, kBlue}));
    EXPECT_EQ(dialog.selected, std::vector<unsigned>{2});
    EXPECT_TRUE(ContainsColour(dialog.image, kGreen));

    // An area of 9 leaves the nine-pixel speck; cleaning that fills nothing is not recorded.
    ASSERT_TRUE(dialog.CleanClasses({kGreen, kBlue}, CleanMethod::Boundary, 9));
    EXPECT_EQ(dialog.rows, MakeColourClasses({kRed, kGreen}));
    // A new history, so that CanUndo speaks for the next command alone.
    wxCommandProcessor fresh(10);
    EXPECT_FALSE(fresh.Submit(new CleanClassesCommand(&dialog, {kGreen}, CleanMethod::Boundary, 9), true));
    EXPECT_FALSE(fresh.CanUndo());
}

TEST(ClassCommandsTest, HistoryKeepsTheLastTenCommands)
{
    FakeDialog dialog;
    wxCommandProcessor history(10);
    for (int i = 0; i < 11; ++i)
    {
        // Assigning into the same object keeps its address, which the commands already in the
        // history point to.
        dialog = MakeDialog({kRed, kGreen, kBlue});
        // The name marks the round, so the state that an undo restores can be told apart.
        dialog.rows[0].Name = std::to_string(i);
        dialog.selected = {0, 1};
        ASSERT_TRUE(history.Submit(new MergeClassesCommand(&dialog, true), true));
    }
    int undone = 0;
    while (history.CanUndo() && history.Undo())
        ++undone;
    EXPECT_EQ(undone, 10);
    // Eleven commands went in and the oldest was dropped, so the last undo is that of round 1 and
    // not of round 0.
    EXPECT_EQ(dialog.rows[0].Name, "1");
}

TEST(ClassCommandsTest, QuantisedColoursBecomeClasses)
{
    // The third colour shows the order of the name: red 48, green 32, blue 16 and alpha 128 give
    // "#30201080". An opaque colour is written without its alpha.
    const auto classes = MakeColourClasses({kRed, kClear, cv::Vec4b{16, 32, 48, 128}});
    ASSERT_EQ(classes.size(), 3u);
    EXPECT_EQ(classes[0], Class(true, "#FF0000", "#FF0000", true));
    EXPECT_EQ(classes[1], Class(false, TransparentColourString(), TransparentColourString(), false));
    EXPECT_EQ(classes[2], Class(true, "#30201080", "#30201080", true));
}

TEST(ClassCommandsTest, RowsNamedTwiceAreEditedOnce)
{
    // Red, green, blue and yellow classes A to D, one pixel each.
    struct Case
    {
        std::vector<unsigned> selection;
        bool merge;
        bool keepFirst;
        std::vector<std::string> names;  // empty: refused, nothing changes
        std::vector<cv::Vec4b> pixels;
        std::vector<unsigned> selected;
    };
    const std::string refused = "At least two classes must remain after merging";
    // Repeats are dropped before the rows are counted: {1, 1} is one row, too few to merge, and
    // {0, 1, 2, 3, 0} is all four, which would leave one class. With {2, 0, 2} the distinct rows
    // are 2 and 0, so keeping the last keeps A, and C's pixel turns red.
    const std::vector<Case> cases{
        {{2, 2}, false, true, {"A", "B", T, "D"}, {kRed, kGreen, kClear, kYellow}, {2}},
        {{3, 3}, false, true, {"A", "B", "C", T}, {kRed, kGreen, kBlue, kClear}, {3}},
        {{1, 3, 1}, false, true, {"A", T, "C"}, {kRed, kClear, kBlue, kClear}, {1}},
        {{1, 1}, true, true, {}, {}, {}},
        {{1, 1, 1}, true, false, {}, {}, {}},
        {{0, 1, 2, 3, 0}, true, true, {}, {}, {}},
        // The first and last rows are the first and last distinct ones in the order given.
        {{2, 0, 2}, true, false, {"A", "B", "D"}, {kRed, kGreen, kRed, kYellow}, {0}},
        {{1, 3, 1}, true, true, {"A", "B", "C"}, {kRed, kGreen, kBlue, kGreen}, {1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << (c.merge ? "merge" : "remove") << " rows "
                                          << ::testing::PrintToString(c.selection));
        auto dialog = MakeDialog({kRed, kGreen, kBlue, kYellow});
        const auto names = dialog.Names();
        wxCommandProcessor history(10);
        dialog.selected = c.selection;
        wxCommand* command = c.merge ? static_cast<wxCommand*>(new MergeClassesCommand(&dialog, c.keepFirst))
                                     : new RemoveClassesCommand(&dialog);
        const bool done = history.Submit(command, true);
        if (c.names.empty())
        {
            EXPECT_FALSE(done);
            EXPECT_FALSE(history.CanUndo());
            EXPECT_EQ(dialog.refusals, std::vector<std::string>{refused});
            EXPECT_EQ(dialog.Names(), names);
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(Pixel(dialog, x), (std::vector<cv::Vec4b>{kRed, kGreen, kBlue, kYellow})[size_t(x)]) << x;
            continue;
        }
        ASSERT_TRUE(done);
        EXPECT_TRUE(dialog.refusals.empty());
        EXPECT_EQ(dialog.Names(), c.names);
        EXPECT_EQ(dialog.selected, c.selected);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Pixel(dialog, x), c.pixels[size_t(x)]) << x;

        // Undo and redo have to work from the saved selection although it still holds the repeats.
        ASSERT_TRUE(history.Undo());
        EXPECT_EQ(dialog.Names(), names);
        EXPECT_EQ(Pixel(dialog, 3), kYellow);
        ASSERT_TRUE(history.Redo());
        EXPECT_EQ(dialog.Names(), c.names);
    }
}
