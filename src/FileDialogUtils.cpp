/*
 * Shows a file dialog for a list of types and returns the chosen path with its filter index, or a
 * default result when the user cancels or the type is not listed. The filter last used is
 * remembered in the configuration under the caller's key. For saving, a missing extension is added
 * before the type is checked.
 */
#include "FileDialogUtils.h"

#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "FileDialogFilters.h"

namespace FileDialogUtils
{
FileDialogResult PromptForFilename(wxWindow* parent, const FileTypeList& fileTypes, const wxString& key,
                                   const wxString& title, const wxString& defaultDir, const wxString& defaultFile,
                                   long style)
{
    // The plain wildcard is kept for counting filters and finding extensions; the dialog's
    // case-tolerant one has the same filters in the same order.
    const wxString wildcard =
        fileTypes.title.empty() ? fileTypes.GetWildcards() : fileTypes.GetCombinedWildcard(fileTypes.title);
    wxFileDialog dialog(parent, title, defaultDir, defaultFile, FileDialogFilters::MakeCaseTolerant(wildcard), style);

    wxConfigBase* config = wxConfigBase::Get(false);
    const wxString filterKey = "/GUI/FileFilters/" + key;
    if (!key.empty())
    {
        long remembered = 0;
        if (config)
            config->Read(filterKey, &remembered, 0L);
        // The remembered index may come from a longer list, so it is clamped.
        dialog.SetFilterIndex(FileDialogFilters::ClampIndex(remembered, FileDialogFilters::CountFilters(wildcard)));
    }

    wxString path;
    int filterIndex = 0;
    // Repeats only when the user declines to replace an existing file.
    for (;;)
    {
        if (dialog.ShowModal() != wxID_OK)
            return {};
        path = dialog.GetPath();
        filterIndex = dialog.GetFilterIndex();
        if (!(style & wxFD_SAVE))
            break;
        // GTK's save dialog does not add the chosen type's extension to a bare name.
        const wxString amended =
            FileDialogFilters::AddMissingExtension(path, FileDialogFilters::GetExtensions(wildcard, filterIndex));
        // The dialog's own prompt concerned the name as typed, so the name with the added
        // extension needs its own question.
        if (amended != path && (style & wxFD_OVERWRITE_PROMPT) && wxFileName::FileExists(amended))
        {
            const int answer = wxMessageBox(
                wxString::Format(_("A file named \"%s\" already exists. Do you want to replace it?"),
                                 wxFileName(amended).GetFullName()),
                title, wxYES_NO | wxICON_QUESTION, parent);
            if (answer != wxYES)
            {
                dialog.SetFilename(wxFileName(amended).GetFullName());
                continue;
            }
        }
        path = amended;
        break;
    }

    // Checked before the filter is stored, so a rejected file does not change the remembered
    // filter.
    if (!IsOfListedType(fileTypes, path))
        return {};
    if (!key.empty() && config)
        config->Write(filterKey, static_cast<long>(filterIndex));
    return {path, filterIndex};
}

// Logs a warning on refusal, so callers need not report it again.
bool IsOfListedType(const FileTypeList& fileTypes, const wxString& path)
{
    const wxString ext = wxFileName(path).GetExt();
    if (fileTypes.IsSupported(ext))
        return true;
    wxLogWarning(_("File type %s is not supported"), ext);
    return false;
}
}  // namespace FileDialogUtils
