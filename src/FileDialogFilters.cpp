/*
 * Takes apart and rebuilds file dialog wildcards, in which descriptions and pattern lists
 * alternate between "|" signs and patterns are separated by ";". The functions share no state:
 * filters are found by their position after Split, so a filter's index means the same before and
 * after MakeCaseTolerant.
 */
#include "FileDialogFilters.h"

#include <algorithm>

#include <wx/filename.h>
#include <wx/tokenzr.h>

namespace FileDialogFilters
{
namespace
{
// Empty parts are kept, because dropping one would shift descriptions into the places of patterns.
std::vector<wxString> Split(const wxString& text, const char* separator)
{
    std::vector<wxString> parts;
    wxStringTokenizer tokens(text, separator, wxTOKEN_RET_EMPTY_ALL);
    while (tokens.HasMoreTokens())
        parts.push_back(tokens.GetNextToken());
    return parts;
}
}  // namespace

// Adds an upper case form of each pattern and leaves descriptions alone: "TIF|*.tif" becomes
// "TIF|*.tif;*.TIF".
wxString MakeCaseTolerant(const wxString& wildcard)
{
    std::vector<wxString> parts = Split(wildcard, "|");
    for (std::size_t i = 1; i < parts.size(); i += 2)
    {
        std::vector<wxString> patterns;
        for (const wxString& pattern : Split(parts[i], ";"))
        {
            // The search drops repeats, so "*.*", which has no other upper case form, stays
            // single.
            if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end())
                patterns.push_back(pattern);
            const wxString upper = pattern.Upper();
            if (std::find(patterns.begin(), patterns.end(), upper) == patterns.end())
                patterns.push_back(upper);
        }
        wxString joined;
        for (const wxString& p : patterns)
            joined << (joined.empty() ? "" : ";") << p;
        parts[i] = joined;
    }
    wxString result;
    for (std::size_t i = 0; i < parts.size(); ++i)
        result << (i ? "|" : "") << parts[i];
    return result;
}

int CountFilters(const wxString& wildcard)
{
    if (wildcard.empty())
        return 0;
    return static_cast<int>(Split(wildcard, "|").size() / 2);
}

std::vector<wxString> GetExtensions(const wxString& wildcard, int index)
{
    std::vector<wxString> extensions;
    const std::vector<wxString> parts = Split(wildcard, "|");
    // Filter 1 has its patterns at part 3. A negative index is raised to 0 before the unsigned
    // conversion and rejected below.
    const std::size_t at = 2 * static_cast<std::size_t>(std::max(index, 0)) + 1;
    if (index < 0 || at >= parts.size())
        return extensions;
    for (const wxString& pattern : Split(parts[at], ";"))
    {
        if (!pattern.StartsWith("*."))
            continue;
        // Lower case merges "*.tif" and "*.TIF" into one entry; "*.*" names no extension and is
        // passed over.
        const wxString ext = pattern.Mid(2).Lower();
        if (ext.empty() || ext.find_first_of("*?") != wxString::npos)
            continue;
        if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end())
            extensions.push_back(ext);
    }
    return extensions;
}

int ClampIndex(long index, int count)
{
    // With 3 filters, index 7 gives 2; a negative index or an empty list gives 0.
    if (count <= 0 || index < 0)
        return 0;
    return index >= count ? count - 1 : static_cast<int>(index);
}

wxString AddMissingExtension(const wxString& path, const std::vector<wxString>& extensions)
{
    // Any existing extension counts, even one outside the list.
    if (path.empty() || extensions.empty() || wxFileName(path).HasExt())
        return path;
    return path + "." + extensions.front();
}
}  // namespace FileDialogFilters
