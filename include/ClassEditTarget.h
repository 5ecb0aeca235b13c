#pragma once

#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/string.h>

#include "Class.h"
#include "ClassImageSnapshot.h"
#include "ImageUtils.h"

// True when at least one pixel of an 8-bit BGRA image equals the colour in all four bytes.
bool ContainsColour(const cv::Mat& image, const cv::Vec4b& colour);

// One class per quantised colour, in order: colour and name are the colour's HTML text (#RRGGBB,
// or #RRGGBBAA when not opaque); the fully transparent colour gives a hidden class that is not used.
std::vector<Class> MakeColourClasses(const std::vector<cv::Vec4b>& colours);

// The hidden, unused class of the transparent pixels that rotation or removal leave in a panel.
Class MakeBackgroundClass();

// The class list and class image that the class edits work on, with the rows selected in it.
struct ClassEditState
{
    cv::Mat image;               // the class image (8-bit BGRA), edited in place
    std::vector<Class> classes;  // the list rows, in order
    std::vector<unsigned> selection;  // selected rows after the edit
};

// The result of one class edit: whether anything changed, and the reason shown to the user when
// it was refused (empty when there is none to show).
struct ClassEditOutcome
{
    bool done = false;
    wxString refusal;
};

// The class edits of the colour-identification dialog, on plain data. Rows are positions in
// state.classes; rows out of range and repeated rows are ignored. A refused edit leaves the
// state unchanged.
namespace ClassEdits
{
// The rows in their order, without those out of range and without repeats.
std::vector<unsigned> ValidRows(const std::vector<unsigned>& rows, std::size_t count);

// Turns the pixels of the rows' classes transparent and deletes the rows. Without transparent
// pixels before, a background class takes the place of the first removed row. The new class image
// is a new matrix: the pixels state.image shared are not written. Once stop is set it ends early
// and changes nothing.
ClassEditOutcome RemoveClasses(ClassEditState& state, const std::vector<unsigned>& rows,
                               const std::atomic<bool>* stop = nullptr);
// Gives the pixels of the rows' classes the colour of the first (or last) row and deletes the
// other rows; a new class image as RemoveClasses makes one.
ClassEditOutcome MergeClasses(ClassEditState& state, const std::vector<unsigned>& rows, bool keepFirst,
                              const std::atomic<bool>* stop = nullptr);
// Fills the objects of the colours smaller than area pixels from their surroundings, in place; a
// colour left without pixels loses its class row. Once stop is set it ends early, its rows
// unchanged and its image part cleaned.
ClassEditOutcome CleanClasses(ClassEditState& state, const std::vector<cv::Vec4b>& colours, CleanMethod method,
                              int area, const std::atomic<bool>* stop = nullptr);
}  // namespace ClassEdits

// The window that shows the classes being edited (the colour-identification dialog): it hands
// out its rows, selection and class image, and shows the state that an edit leaves. The edits
// themselves, and the undo state restore, are the same for every such window.
class ClassEditTarget
{
public:
    virtual ~ClassEditTarget() = default;

    // The class list rows, in order.
    virtual std::vector<Class> GetRows() const = 0;
    // The selected rows, in the order the list reports them.
    virtual std::vector<unsigned> SaveSelection() const = 0;
    // The class image at the size of the source image.
    virtual cv::Mat& ClassImage() = 0;
    // Replaces the rows, selects the given ones and shows the class image anew.
    virtual void ShowState(const std::vector<Class>& rows, const std::vector<unsigned>& selection) = 0;
    // Tells the user why an edit was refused.
    virtual void ShowRefusal(const wxString& message) = 0;
    // Runs a long edit and returns at its end: true when it ran to its end, false when it was
    // stopped or failed. A target with a window runs it on a worker thread while the window keeps
    // drawing, with a Cancel that sets the stop it hands the edit (null: no stop).
    virtual bool RunLongEdit(const wxString& text, const std::function<void(const std::atomic<bool>* stop)>& edit)
    {
        (void)text;
        edit(nullptr);
        return true;
    }
    // Called on the edit's thread with the class image an edit or an undo made, before it is
    // shown: what the target's views draw it from is made there. False once stop is set.
    virtual bool PrepareView(const cv::Mat& image, const std::atomic<bool>* stop)
    {
        (void)image;
        (void)stop;
        return true;
    }

    // The edits, each through RunLongEdit; true when the edit was made. With keep, the class image
    // as it was before is kept there for the undo, once the edit is made.
    bool RemoveClasses(const std::vector<unsigned>& rows, ClassImageSnapshot* keep = nullptr);
    bool MergeClasses(const std::vector<unsigned>& rows, bool keepFirst, ClassImageSnapshot* keep = nullptr);
    bool CleanClasses(const std::vector<cv::Vec4b>& colours, CleanMethod method, int area,
                      ClassImageSnapshot* keep = nullptr);
    // Puts back a snapshot: the image, the rows and the selection; false, with nothing changed,
    // when the restore was stopped or failed.
    bool RestoreState(const ClassImageSnapshot& image, const std::vector<Class>& classes,
                      const std::vector<unsigned>& selection);

private:
    using EditSteps = std::function<ClassEditOutcome(ClassEditState& state, const std::atomic<bool>* stop)>;
    // Runs the edit on the image (a copy when inPlace), then takes what it made.
    bool Edit(const wxString& text, bool inPlace, ClassImageSnapshot* keep, const EditSteps& edit);
};
