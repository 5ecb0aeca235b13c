#pragma once

// Text that comes from outside the program (a page's messages, names inside files, the errors of
// libraries, addresses), cut to a length a message can carry before it is formatted into one,
// logged or shown: a value of megabytes would take the log pane or a message box seconds to
// minutes to lay out, and formatting it alone takes seconds.

#include <cstddef>
#include <string>

#include <wx/string.h>

namespace OutsideText
{
// The most characters of such a text that a message carries.
inline constexpr std::size_t MaxChars = 500;

// The text, or its first maxChars characters followed by "..." and the length it had.
wxString Cut(const wxString& text, std::size_t maxChars = MaxChars);
// The same of UTF-8 bytes, cut before they are converted (so that a text of megabytes is never
// converted whole) and at a character's boundary; bytes that are no UTF-8 are read as Latin-1.
wxString CutUtf8(const char* bytes, std::size_t size, std::size_t maxChars = MaxChars);
inline wxString CutUtf8(const std::string& bytes, std::size_t maxChars = MaxChars)
{
    return CutUtf8(bytes.data(), bytes.size(), maxChars);
}
}  // namespace OutsideText
