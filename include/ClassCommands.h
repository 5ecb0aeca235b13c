#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <wx/cmdproc.h>

#include "Class.h"
#include "ClassEditTarget.h"
#include "ImageUtils.h"

// An undoable class edit of the colour-identification dialog. Do keeps a snapshot of the class
// rows and the class image before the edit (the image compactly, ClassImageSnapshot); Undo puts it
// back. Either returns false, the history left as it was, when its work was stopped or failed. The selected rows are taken when
// the command is made and are positions in that snapshot, so a redo, which always follows the
// undo that restored the snapshot, edits the same classes again.
class ClassSnapshotCommand : public wxCommand
{
public:
    ClassSnapshotCommand(ClassEditTarget* dialog, const wxString& name);

    bool Do() override;
    bool Undo() override;

protected:
    virtual bool Apply() = 0;

    ClassEditTarget* dialog;  // not owned
    std::vector<Class> savedClasses;
    ClassImageSnapshot savedImage;
    std::vector<unsigned> selection;
};

class MergeClassesCommand : public ClassSnapshotCommand
{
public:
    MergeClassesCommand(ClassEditTarget* dialog, bool keepFirst);

protected:
    bool Apply() override;

private:
    bool keepFirst;
};

class RemoveClassesCommand : public ClassSnapshotCommand
{
public:
    explicit RemoveClassesCommand(ClassEditTarget* dialog);

protected:
    bool Apply() override;
};

class CleanClassesCommand : public ClassSnapshotCommand
{
public:
    CleanClassesCommand(ClassEditTarget* dialog, const std::vector<cv::Vec4b>& colours, CleanMethod cleanMethod,
                        int area);

protected:
    bool Apply() override;

private:
    std::vector<cv::Vec4b> colours;
    CleanMethod cleanMethod;
    int area;
};
