#pragma once

#include <vector>

#include <wx/string.h>

// The rules by which file dialogs read and amend their filters ("Description|*.a;*.b|...").
namespace FileDialogFilters
{
// Adds the upper-case form of every "*.ext" pattern after the lower-case one, since GTK matches
// patterns case-sensitively ("*.png" would hide "A.PNG"). Descriptions are left as they are.
wxString MakeCaseTolerant(const wxString& wildcard);
int CountFilters(const wxString& wildcard);
// The extensions (without the dot, lower case, in order, no repeats) of one filter.
std::vector<wxString> GetExtensions(const wxString& wildcard, int index);
// A remembered index that the list no longer has becomes the nearest filter that exists.
int ClampIndex(long index, int count);
// The path with the first extension appended when it has none; unchanged otherwise.
wxString AddMissingExtension(const wxString& path, const std::vector<wxString>& extensions);
}  // namespace FileDialogFilters
