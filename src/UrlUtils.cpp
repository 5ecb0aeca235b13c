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

namespace
{
// An authority without user information, as the address grammar writes it: a host (a name of
// unreserved characters, escapes and sub-delimiters, or an address in brackets), then a colon
// and a port of digits, either of them possibly empty.
bool IsHostAndPort(const wxString& authority)
{
    size_t end = 0;
    if (!authority.empty() && authority[0] == '[')
    {
        end = authority.find(']');
        if (end == wxString::npos)
            return false;
        ++end;
    }
    else
    {
        const wxString hostCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~%!$&'()*+,;=";
        end = authority.find_first_not_of(hostCharacters);
        if (end == wxString::npos)
            return true;
    }
    if (end == authority.size())
        return true;
    return authority[end] == ':' && authority.find_first_not_of("0123456789", end + 1) == wxString::npos;
}
}  // namespace

const wxString& UnreadableAddressText()
{
    static const wxString text = "(address left out)";
    return text;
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
    // The authority ends where the path, the query or the fragment begins; its user information
    // ends at its last "@".
    size_t end = text.find_first_of("/?#\\", start);
    if (end == wxString::npos)
        end = text.size();
    const wxString authority = text.Mid(start, end - start);
    const size_t at = authority.rfind('@');
    if (at != wxString::npos)
        return text.Left(start) + text.Mid(start + at + 1);
    // A password that holds "/", "?", "#" or a backslash unescaped ends the authority early,
    // and an "@" further on may end it: when the authority is no host and port, or what lies
    // before that "@" holds the colon of a "user:password", the address cannot be told by the
    // grammar from one whose path holds an "@", and is left out whole.
    const size_t later = text.rfind('@');
    if (later == wxString::npos || later < end)
        return text;
    if (!IsHostAndPort(authority) || text.Mid(start, later - start).Find(':') != wxNOT_FOUND)
        return text.Left(start) + UnreadableAddressText();
    return text;
}
}
