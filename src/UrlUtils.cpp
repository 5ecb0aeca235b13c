#include "UrlUtils.h"

#include <wx/uri.h>

namespace UrlUtils
{
bool IsUrl(const wxString& text)
{
    if (text.empty())
        return false;
    wxURI uri;
    if (!uri.Create(text) || !uri.HasScheme())
        return false;
    const wxString scheme = uri.GetScheme();
    for (const char* known : {"file", "ftp", "http", "https"})
    {
        if (scheme.IsSameAs(known, false))
            return true;
    }
    return false;
}

wxString GetFileNameFromUrl(const wxString& text)
{
    if (!IsUrl(text))
        return wxString();
    const wxString path = wxURI(text).GetPath();
    const int slash = path.Find('/', true);
    return slash == wxNOT_FOUND ? path : path.Mid(static_cast<size_t>(slash) + 1);
}
}
