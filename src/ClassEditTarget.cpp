/*
 * Removes, merges and cleans the colour classes of a class image and puts an earlier state back,
 * keeping the pixels and the list of class rows in step. The functions in ClassEdits change a
 * ClassEditState (image, rows, selection) and return an outcome: done, refused with a text, or
 * neither when there was nothing to do or the work was stopped. ClassEditTarget::Edit builds that
 * state, runs one such function inside RunLongEdit, makes the undo snapshot and prepares the view,
 * and only then replaces the image and shows the new rows. RestoreState keeps to the same order
 * when it undoes a change.
 */
#include "ClassEditTarget.h"

#include <algorithm>
#include <chrono>

#include <wx/colour.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "OpenCv2WxUtils.h"

namespace
{
// Gives the class colour in the byte form the pixels have, so it can be compared with them
// directly.
cv::Vec4b ColourOf(const Class& cls)
{
    return OpenCv2WxUtils::ColourToVec4b(wxColour(cls.Colour));
}

// Removed classes are painted with this value. The comparison covers all four bytes, so a pixel
// with alpha 0 but other colour bytes does not count as background.
const cv::Vec4b kTransparent{0, 0, 0, 0};

// Erases the rows (ascending, distinct) and renumbers the selection: erased rows leave it and
// later rows move up.
void EraseRows(ClassEditState& state, std::vector<unsigned> rows, const std::vector<unsigned>& selection)
{
    // Callers pass rows in the order of the request; both the backward erase and the binary
    // searches below need them ascending.
    std::sort(rows.begin(), rows.end());
    // Going from the highest row down keeps the lower indices valid. A row listed twice would
    // erase its neighbour as well, hence the need for distinct rows.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        state.classes.erase(state.classes.begin() + *it);
    state.selection.clear();
    for (const unsigned row : selection)
    {
        if (std::binary_search(rows.begin(), rows.end(), row))
            continue;
        // Counts the erased rows above this one: with rows {1, 3} erased, selected row 4 has two
        // before it and becomes row 2.
        const auto before = std::lower_bound(rows.begin(), rows.end(), row) - rows.begin();
        state.selection.push_back(row - static_cast<unsigned>(before));
    }
}

std::vector<unsigned> CurrentSelection(const ClassEditState& state)
{
    return ClassEdits::ValidRows(state.selection, state.classes.size());
}
}  // namespace

// Looks for an exact match and stops at the first hit. An empty image, or one that is not four
// 8-bit channels, contains no colour.
bool ContainsColour(const cv::Mat& image, const cv::Vec4b& colour)
{
    if (image.empty() || image.type() != CV_8UC4)
        return false;
    for (int y = 0; y < image.rows; ++y)
    {
        const auto* row = image.ptr<cv::Vec4b>(y);
        if (std::find(row, row + image.cols, colour) != row + image.cols)
            return true;
    }
    return false;
}

std::vector<Class> MakeColourClasses(const std::vector<cv::Vec4b>& colours)
{
    std::vector<Class> classes;
    classes.reserve(colours.size());
    for (const auto& colour : colours)
    {
        // Pixels are stored as BGRA while wxColour takes red first, so {0, 0, 255, 255} becomes
        // "#FF0000". The text serves as both name and colour of the class.
        const wxString text = wxColour(colour[2], colour[1], colour[0], colour[3]).GetAsString(wxC2S_HTML_SYNTAX);
        const bool visible = text != TransparentColourString();
        classes.emplace_back(visible, text, text, visible);
    }
    return classes;
}

Class MakeBackgroundClass()
{
    return Class(false, TransparentColourString(), TransparentColourString(), false);
}

namespace ClassEdits
{
// Drops rows past the end and repeats but keeps the order of the request: {5, 2, 5, 9} with a
// count of 6 gives {5, 2}. MergeClasses depends on that order to choose the class it keeps.
std::vector<unsigned> ValidRows(const std::vector<unsigned>& rows, std::size_t count)
{
    std::vector<unsigned> valid;
    for (const unsigned row : rows)
        if (row < count && std::find(valid.begin(), valid.end(), row) == valid.end())
            valid.push_back(row);
    return valid;
}

ClassEditOutcome RemoveClasses(ClassEditState& state, const std::vector<unsigned>& requested,
                               const std::atomic<bool>* stop)
{
    const auto rows = ValidRows(requested, state.classes.size());
    if (rows.empty())
        return {};
    // The background row is protected only while the image really has transparent pixels; without
    // them it can be removed like another row.
    const bool hasBackground = ContainsColour(state.image, kTransparent);

    std::vector<unsigned> removed;
    std::vector<cv::Vec4b> colours;
    for (const unsigned row : rows)
    {
        // A background selected together with other rows is passed over without a message; the
        // refusal below comes only when nothing else was selected.
        if (hasBackground && state.classes[row].Colour == TransparentColourString())
            continue;
        removed.push_back(row);
        colours.push_back(ColourOf(state.classes[row]));
    }
    if (removed.empty())
        return {false, _("The transparent background cannot be deleted.")};
    if (state.classes.size() == 1)
        return {false, _("A single class cannot be deleted")};
    // The background is among the rows that stay, so one more class must stay beside it. With
    // three rows including the background, removing the other two would leave 1 and is refused.
    if (hasBackground && state.classes.size() - removed.size() < 2)
        return {false, _("At least two classes must remain")};

    // The pixels are recoloured before the rows are touched, so leaving here keeps classes and
    // selection as they were.
    if (!ImageUtils::ReplacedColours(state.image, state.image, colours, kTransparent, stop))
        return {};
    // The removed rows are in request order, so the lowest has to be searched for. Removing rows 3
    // and 1 of A, B, C, D leaves A, C, and a new background goes in at 1: A, background, C.
    const unsigned firstRemoved = *std::min_element(removed.begin(), removed.end());
    EraseRows(state, removed, {});

    // A background row may be listed even though no pixel was transparent before; it then takes
    // over the removed pixels and no second one is added.
    auto background = std::find_if(state.classes.begin(), state.classes.end(),
                                   [](const Class& cls) { return cls.Colour == TransparentColourString(); });
    if (background != state.classes.end())
        state.selection = {static_cast<unsigned>(background - state.classes.begin())};
    else if (!state.classes.empty())
    {
        // The removed pixels are now transparent: their class takes the place of the first
        // removed row, which every row before it survived, so that place is within the list.
        state.classes.insert(state.classes.begin() + firstRemoved, MakeBackgroundClass());
        state.selection = {firstRemoved};
    }
    return {true, {}};
}

ClassEditOutcome MergeClasses(ClassEditState& state, const std::vector<unsigned>& requested, bool keepFirst,
                              const std::atomic<bool>* stop)
{
    const auto rows = ValidRows(requested, state.classes.size());
    // Merging every row would leave a single class, so with three classes two can be merged but
    // not all three.
    if (rows.size() < 2 || rows.size() == state.classes.size())
        return {false, _("At least two classes must remain after merging")};

    // First and last refer to the order of the request, not to the position in the list.
    const unsigned kept = keepFirst ? rows.front() : rows.back();
    const cv::Vec4b keptColour = ColourOf(state.classes[kept]);
    std::vector<unsigned> merged;
    std::vector<cv::Vec4b> colours;
    for (const unsigned row : rows)
    {
        if (row == kept)
            continue;
        merged.push_back(row);
        colours.push_back(ColourOf(state.classes[row]));
    }
    if (!ImageUtils::ReplacedColours(state.image, state.image, colours, keptColour, stop))
        return {};
    // The kept row may itself move up: merging {1, 3} into 3 erases row 1, and the selection
    // becomes row 2.
    EraseRows(state, merged, {kept});
    return {true, {}};
}

ClassEditOutcome CleanClasses(ClassEditState& state, const std::vector<cv::Vec4b>& colours, CleanMethod method,
                              int area, const std::atomic<bool>* stop)
{
    if (colours.empty())
        return {};
    const auto start = std::chrono::steady_clock::now();
    // This changes state.image itself, which is why ClassEditTarget::CleanClasses asks Edit for a
    // private copy of the pixels.
    const int cleaned = ImageUtils::CleanSmallObjects(state.image, colours, area, method, stop);
    if (stop && *stop)
        return {};
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    wxLogMessage("Cleaned %d objects with area < %d pixels, time taken: %.3fs", cleaned, area, elapsed.count());
    // With no object cleaned the outcome is not done, so Edit replaces nothing and leaves the
    // caller's snapshot alone.
    if (cleaned == 0)
        return {};

    std::vector<unsigned> emptied;
    for (const auto& colour : colours)
    {
        if (stop && *stop)
            return {};
        // A class loses its row only when the last pixel of its colour is gone.
        if (ContainsColour(state.image, colour))
            continue;
        for (unsigned row = 0; row < state.classes.size(); ++row)
        {
            if (ColourOf(state.classes[row]) == colour)
            {
                // A colour given twice finds the same row again, and EraseRows needs each row
                // once.
                if (std::find(emptied.begin(), emptied.end(), row) == emptied.end())
                    emptied.push_back(row);
                break;
            }
        }
    }
    // EraseRows does not check the selection against the list, so stale or repeated rows are
    // filtered out first.
    EraseRows(state, emptied, CurrentSelection(state));
    if (!emptied.empty())
        wxLogVerbose(_("%zu colour(s) removed during cleaning"), emptied.size());
    return {true, {}};
}
}  // namespace ClassEdits

bool ClassEditTarget::Edit(const wxString& text, bool inPlace, ClassImageSnapshot* keep, const EditSteps& edit)
{
    // The edit runs on the image's pixels as they are shared with the views, so it never writes
    // them: one that changes pixels in place works on its own copy. The image and the rows change
    // only once the edit, the undo snapshot and the views' pictures are all made; a stopped or
    // failed edit changes nothing.
    const cv::Mat current = ClassImage();
    // Assigning a cv::Mat shares its pixels, so this state costs no copy of the image until an
    // edit makes one.
    ClassEditState state{current, GetRows(), SaveSelection()};
    ClassEditOutcome outcome;
    ClassImageSnapshot snapshot;
    const bool ran = RunLongEdit(text, [&](const std::atomic<bool>* stop) {
        const auto stopped = [stop] { return stop && stop->load(); };
        if (inPlace)
            state.image = current.clone();
        outcome = edit(state, stop);
        if (!outcome.done || stopped())
            return;
        // The snapshot is taken of the image before the edit. A stop can leave it empty, so the
        // stop is looked at again right after.
        if (keep)
            snapshot = ClassImageSnapshot::Make(current, stop);
        if (stopped() || !PrepareView(state.image, stop))
            outcome = {};
    });
    if (!ran)
        return false;
    if (!outcome.done)
    {
        if (!outcome.refusal.empty())
            ShowRefusal(outcome.refusal);
        return false;
    }
    // The caller's snapshot is written only once the edit has succeeded; until then it keeps what
    // it held.
    if (keep)
        *keep = std::move(snapshot);
    ClassImage() = state.image;
    ShowState(state.classes, state.selection);
    return true;
}

bool ClassEditTarget::RemoveClasses(const std::vector<unsigned>& rows, ClassImageSnapshot* keep)
{
    return Edit(_("Removing classes..."), false, keep,
                [&](ClassEditState& state, const std::atomic<bool>* stop) {
                    return ClassEdits::RemoveClasses(state, rows, stop);
                });
}

bool ClassEditTarget::MergeClasses(const std::vector<unsigned>& rows, bool keepFirst, ClassImageSnapshot* keep)
{
    return Edit(_("Merging classes..."), false, keep,
                [&](ClassEditState& state, const std::atomic<bool>* stop) {
                    return ClassEdits::MergeClasses(state, rows, keepFirst, stop);
                });
}

bool ClassEditTarget::CleanClasses(const std::vector<cv::Vec4b>& colours, CleanMethod method, int area,
                                   ClassImageSnapshot* keep)
{
    return Edit(_("Cleaning small objects..."), true, keep,
                [&](ClassEditState& state, const std::atomic<bool>* stop) {
                    return ClassEdits::CleanClasses(state, colours, method, area, stop);
                });
}

bool ClassEditTarget::RestoreState(const ClassImageSnapshot& image, const std::vector<Class>& classes,
                                   const std::vector<unsigned>& selection)
{
    cv::Mat restored;
    const bool ran = RunLongEdit(_("Undoing the change..."), [&](const std::atomic<bool>* stop) {
        restored = image.Restore(stop);
        // Releasing the image marks the failure: the check below treats an empty one as nothing
        // restored, and the current image and rows stay.
        if (!restored.empty() && !PrepareView(restored, stop))
            restored.release();
    });
    if (!ran || restored.empty())
        return false;
    ClassImage() = restored;
    // The rows are taken as given, but the selection is checked against them, not against the rows
    // shown now.
    ShowState(classes, ClassEdits::ValidRows(selection, classes.size()));
    return true;
}
