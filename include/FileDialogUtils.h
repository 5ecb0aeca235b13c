#pragma once

#include <wx/string.h>
#include <wx/window.h>

#include "FileTypeList.h"

struct FileDialogResult
{
    wxString path;        // empty when cancelled or refused
    int filterIndex = 0;  // the filter chosen when accepted
};

namespace FileDialogUtils
{
// Asks for a file through the one file dialog of the program. With a key, the filter chosen
// last is remembered under "/GUI/FileFilters/" + key. A file whose extension is not one of the
// list's types is refused with a warning. Multiple selection is not supported.
FileDialogResult PromptForFilename(wxWindow* parent, const FileTypeList& fileTypes, const wxString& key,
                                   const wxString& title, const wxString& defaultDir, const wxString& defaultFile,
                                   long style);
// Whether the file's extension is one of the list's types; a warning says so when it is not.
bool IsOfListedType(const FileTypeList& fileTypes, const wxString& path);
}  // namespace FileDialogUtils
