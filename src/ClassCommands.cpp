/*
 * Undoable class edits that share one snapshot scheme. Do calls the subclass's Apply, which runs
 * the edit on the target and passes savedImage for it to fill; Undo hands that image, the saved
 * rows and the selection back to the target.
 */
#include "ClassCommands.h"

#include <wx/intl.h>

// The selection is taken once, at construction, so a redo edits the same classes whatever is
// selected by then. The target is held as a plain pointer and must outlive the command.
ClassSnapshotCommand::ClassSnapshotCommand(ClassEditTarget* target, const wxString& name)
    : wxCommand(true, name), dialog(target), selection(target->SaveSelection())
{
}

bool ClassSnapshotCommand::Do()
{
    // The snapshot of the image is made by the edit, once it has been made: a stopped edit, or a
    // stopped redo, keeps the one before.
    std::vector<Class> rows = dialog->GetRows();
    if (!Apply())
        return false;
    // Stored only after success, so the rows and the image stay a matching pair for Undo.
    savedClasses = std::move(rows);
    return true;
}

bool ClassSnapshotCommand::Undo()
{
    return dialog->RestoreState(savedImage, savedClasses, selection);
}

MergeClassesCommand::MergeClassesCommand(ClassEditTarget* target, bool first)
    : ClassSnapshotCommand(target, _("Merge Classes")), keepFirst(first)
{
}

bool MergeClassesCommand::Apply()
{
    return dialog->MergeClasses(selection, keepFirst, &savedImage);
}

RemoveClassesCommand::RemoveClassesCommand(ClassEditTarget* target)
    : ClassSnapshotCommand(target, _("Remove Classes"))
{
}

bool RemoveClassesCommand::Apply()
{
    return dialog->RemoveClasses(selection, &savedImage);
}

CleanClassesCommand::CleanClassesCommand(ClassEditTarget* target, const std::vector<cv::Vec4b>& cleanColours,
                                         CleanMethod method, int cleanArea)
    : ClassSnapshotCommand(target, _("Clean Image")), colours(cleanColours), cleanMethod(method), area(cleanArea)
{
}

bool CleanClassesCommand::Apply()
{
    return dialog->CleanClasses(colours, cleanMethod, area, &savedImage);
}
