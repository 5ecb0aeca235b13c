#pragma once

#include <wx/string.h>

// Web addresses as the import road sees them: dropped text and downloaded images.
namespace UrlUtils
{
// Whether the text is a URI with the scheme file, ftp, http or https (any case).
bool IsUrl(const wxString& text);
// The last segment of the URI's path ("scan.jpg" of "https://host/a/scan.jpg?x=1"); empty when
// the text is no URL or its path ends with a slash.
wxString GetFileNameFromUrl(const wxString& text);
// The text with the user name and password of an address cut out ("https://host/x" of
// "https://user:secret@host/x"), for what is logged or kept; other text comes back unchanged.
// An address is a scheme, a colon and at least one slash; by the address grammar its authority
// ends at the first "/", "?", "#" or backslash after the slashes, and its user information at
// the authority's last "@". An address whose password may hold one of those unescaped (an "@"
// after an authority that is no host and port, or after a colon past the slashes) cannot be read
// by the grammar: it is then its scheme and slashes followed by UnreadableAddressText(), so that
// none of the rest is logged or kept.
wxString WithoutCredentials(const wxString& text);
const wxString& UnreadableAddressText();
}
