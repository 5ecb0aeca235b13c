#include "ClassCommands.h"

#include <wx/intl.h>

ClassSnapshotCommand::ClassSnapshotCommand(ClassEditTarget* target, const wxString& name)
    : wxCommand(true, name), dialog(target), selection(target->SaveSelection())
{
}

bool ClassSnapshotCommand::Do()
{
    savedClasses = dialog->GetRows();
    savedImage = dialog->ClassImage().clone();
    return Apply();
}

bool ClassSnapshotCommand::Undo()
{
    dialog->RestoreState(savedImage, savedClasses, selection);
    return true;
}

MergeClassesCommand::MergeClassesCommand(ClassEditTarget* target, bool first)
    : ClassSnapshotCommand(target, _("Merge Classes")), keepFirst(first)
{
}

bool MergeClassesCommand::Apply()
{
    return dialog->MergeClasses(selection, keepFirst);
}

RemoveClassesCommand::RemoveClassesCommand(ClassEditTarget* target)
    : ClassSnapshotCommand(target, _("Remove Classes"))
{
}

bool RemoveClassesCommand::Apply()
{
    return dialog->RemoveClasses(selection);
}

CleanClassesCommand::CleanClassesCommand(ClassEditTarget* target, const std::vector<cv::Vec4b>& cleanColours,
                                         CleanMethod method, int cleanArea)
    : ClassSnapshotCommand(target, _("Clean Image")), colours(cleanColours), cleanMethod(method), area(cleanArea)
{
}

bool CleanClassesCommand::Apply()
{
    return dialog->CleanClasses(colours, cleanMethod, area);
}
