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

wxString WithoutCredentials(const wxString& text)
{
    const int colon = text.Find(':');
    if (colon <= 0)
        return text;
    const wxString scheme = text.Left(static_cast<size_t>(colon)).Strip(wxString::leading);
    const wxString letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (scheme.empty() || letters.find(scheme[0]) == wxString::npos ||
        scheme.find_first_not_of(letters + "0123456789+-.") != wxString::npos)
        return text;
    size_t start = static_cast<size_t>(colon) + 1;
    if (start >= text.size() || (text[start] != '/' && text[start] != '\\'))
        return text;
    while (start < text.size() && (text[start] == '/' || text[start] == '\\'))
        ++start;
    size_t end = text.find_first_of("/?#", start);
    if (end == wxString::npos)
        end = text.size();
    const size_t at = text.rfind('@', end - 1);
    if (at == wxString::npos || at < start)
        return text;
    return text.Left(start) + text.Mid(at + 1);
}
}
