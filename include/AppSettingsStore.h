#pragma once

// The settings file that holds the store (AppSettingsStore.cpp): always UTF-8, and checked
// before the toolkit's file parser sees it, since that parser asserts on some damaged lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>

class wxConfigBase;

namespace AppSettingsStore
{
// The text made of a settings file's bytes.
struct CleanedText
{
    wxString text;                  // lines joined by "\n"
    std::vector<wxString> repairs;  // what had to be mended, for the user; empty when nothing
};

// The longest line kept, in characters: no setting ("key=value") is near it, and the parser
// takes seconds and hundreds of megabytes for a line of megabytes, at every start.
inline constexpr std::size_t MaxEntryLength = 64 * 1024;

// The largest settings file that is read at all: the program's own are a few kilobytes, and the
// parser takes seconds for a file of megabytes (a million group headers: 21 s at every start).
inline constexpr std::uint64_t MaxFileBytes = std::uint64_t(4) << 20;

// Decodes the bytes: UTF-8 (a byte-order mark dropped), UTF-16 or UTF-32 with a byte-order
// mark, or UTF-16 without one when its zero bytes say so (as older versions wrote the file);
// invalid sequences and NUL characters are dropped. Then mends the lines that the file parser
// cannot take: a repeated group header is dropped and its entries join the group's first
// section, and an entry without a key name ("=value"), with a stray quote in its quoted value,
// is dropped, and so is any line longer than MaxEntryLength. Other lines stay as they are.
CleanedText CleanSettingsText(const std::string& bytes);

// The store on the settings file at path (which need not exist), read and written as UTF-8.
// A file that had to be mended is first copied beside itself as "<path>.damaged" (or
// ".damaged-2" and so on) and replaced by the mended text, with a warning. When that cannot be
// done the store holds the mended text without a file, so that the original is not written
// over, and the warning says that changes will not be kept. A file larger than MaxFileBytes is
// not read: it is moved aside under such a name, with a warning, and the store starts empty
// (without a file, so that changes are not kept, when it cannot be moved).
wxConfigBase* OpenSettingsFile(const wxString& path, const wxString& appName, const wxString& vendorName);
}  // namespace AppSettingsStore
