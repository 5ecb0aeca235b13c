#include "AppSettingsStore.h"
#include "JsonText.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <new>

#include <wx/config.h>
#include <wx/file.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "AppSettings.h"
#include "FileTypeList.h"
#include "JsonForms.h"

namespace
{
const char* const kThemeKeys[] = {"BackgroundColour", "SectionHeaderColour", "TableBackgroundColour",
                                  "TableHoverBackgroundColour", "TableTreeBackgroundColour"};

wxString* ThemeField(ThemeColours& theme, int index)
{
    wxString* fields[] = {&theme.BackgroundColour, &theme.SectionHeaderColour, &theme.TableBackgroundColour,
                          &theme.TableHoverBackgroundColour, &theme.TableTreeBackgroundColour};
    return fields[index];
}

const wxString& ThemeField(const ThemeColours& theme, int index)
{
    return *ThemeField(const_cast<ThemeColours&>(theme), index);
}

void LogDamaged(const wxString& key, const wxString& value)
{
    wxLogWarning("Settings: ignoring the damaged value \"%s\" of %s", value, key);
}

// The integer of a key; false when it is absent, or present but not a number (logged).
bool ReadInteger(wxConfigBase& config, const wxString& key, long& value)
{
    if (!config.HasEntry(key))
        return false;
    wxString text;
    config.Read(key, &text);
    if (!text.Trim().Trim(false).ToLong(&value))
    {
        LogDamaged(key, text);
        return false;
    }
    return true;
}

// Booleans are stored as 0 or 1; another number still counts as true, text does not.
bool ReadBool(wxConfigBase& config, const wxString& key, bool& value)
{
    long number = 0;
    if (!ReadInteger(config, key, number))
        return false;
    value = number != 0;
    return true;
}

// Exactly "#RRGGBB". Checked by hand: a pattern's "$" also matches before a final line break,
// which would let "#FF0000\n" (an escaped line break in the file) through.
bool IsColourText(const wxString& text)
{
    if (text.length() != 7 || text[0] != '#')
        return false;
    for (size_t i = 1; i < text.length(); ++i)
    {
        const wxUniChar c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

void ReadColour(wxConfigBase& config, const wxString& key, wxString& field)
{
    wxString text;
    if (!config.Read(key, &text))
        return;
    if (IsColourText(text))
        field = text;
    else
        LogDamaged(key, text);
}

void ReadDrawOptions(wxConfigBase& config, const wxString& key, ObjDrawOptions& field)
{
    const wxString text = config.Read(key, wxString());
    if (text.empty())
        return;
    try
    {
        // A fresh record, so keys that the text lacks take the record's own defaults.
        ObjDrawOptions options;
        from_json(nlohmann::json::parse(text.utf8_string()), options);
        field = options;
    }
    catch (const std::exception& e)
    {
        wxLogWarning("Settings: ignoring the damaged value of %s: %s", key, e.what());
    }
}

// 0 (and anything below it) stands for all processors; a count is kept as stored, also one above
// the processors of this machine: the work takes no more threads than there are when it runs.
std::uint32_t ClampThreads(long stored)
{
    if (stored <= 0)
        return 0;
    return static_cast<std::uint32_t>(std::min<long>(stored, UINT32_MAX));
}
}  // namespace

void AppSettings::LoadSettings(wxConfigBase* config)
{
    if (!config)
    {
        wxLogVerbose("Could not get config");
        return;
    }
    long threads = static_cast<long>(numThreads);
    ReadInteger(*config, "/Settings/NumThreads", threads);
    numThreads = ClampThreads(threads);

    distUnit = static_cast<DistUnit>(distUnits.GetId(config->Read("/Settings/DistUnit", wxString())));

    ReadBool(*config, "/Settings/ReverseMouseZoom", reverseMouseZoom);
    long appearanceValue = 0;
    if (ReadInteger(*config, "/Settings/Appearance", appearanceValue))
        appearance = static_cast<Appearance>(appearanceValue);

    for (int i = 0; i < 5; ++i)
        ReadColour(*config, wxString("/Settings/LightTheme/") + kThemeKeys[i], *ThemeField(lightTheme, i));
    for (int i = 0; i < 5; ++i)
        ReadColour(*config, wxString("/Settings/DarkTheme/") + kThemeKeys[i], *ThemeField(darkTheme, i));
    ReadColour(*config, "/Settings/ElementColours/FilterHighlightColour", filterHighlightColour);
    ReadColour(*config, "/Settings/ElementColours/SelectionColour", selectionColour);

    ReadDrawOptions(*config, "/Settings/ObjDrawOptionsAll", objDrawOptionsAll);
    ReadDrawOptions(*config, "/Settings/ObjDrawOptionsSingle", objDrawOptionsSingle);

    // An absent or unknown text gives the bounding-box method, as the stored form defines.
    from_json(nlohmann::json(config->Read("/Settings/Analysis/CleanMethod", wxString()).utf8_string()),
              cleanMethod);

    for (auto& page : usedPages)
        ReadBool(*config, "/Settings/UsedPages/" + page.name, page.used);
}

void AppSettings::SaveSettings(wxConfigBase* config) const
{
    if (!config)
    {
        wxLogVerbose("Could not get config");
        return;
    }
    config->Write("/Settings/NumThreads", static_cast<long>(numThreads));
    config->Write("/Settings/DistUnit", GetDistUnitName(false));
    config->Write("/Settings/ReverseMouseZoom", reverseMouseZoom);
    config->Write("/Settings/Appearance", static_cast<long>(appearance));
    for (int i = 0; i < 5; ++i)
        config->Write(wxString("/Settings/LightTheme/") + kThemeKeys[i], ThemeField(lightTheme, i));
    for (int i = 0; i < 5; ++i)
        config->Write(wxString("/Settings/DarkTheme/") + kThemeKeys[i], ThemeField(darkTheme, i));
    config->Write("/Settings/ElementColours/FilterHighlightColour", filterHighlightColour);
    config->Write("/Settings/ElementColours/SelectionColour", selectionColour);
    config->Write("/Settings/ObjDrawOptionsAll", wxString::FromUTF8(nlohmann::json(objDrawOptionsAll).dump()));
    config->Write("/Settings/ObjDrawOptionsSingle", wxString::FromUTF8(nlohmann::json(objDrawOptionsSingle).dump()));
    config->Write("/Settings/Analysis/CleanMethod",
                  wxString::FromUTF8(nlohmann::json(cleanMethod).get<std::string>()));
    for (const auto& page : usedPages)
        config->Write("/Settings/UsedPages/" + page.name, page.used);
}

FileType AppSettings::GetExportClassesImageFileType(wxConfigBase* config)
{
    const wxString ext = config ? config->Read("/GUI/Dialogs/Values/ExportClassesImageFileType", wxString()) : wxString();
    if (ext.empty())
        return FileTypePng;
    return FileTypeList::ImageTypes().GetFileType(ext);
}

namespace
{
// Appends a decoded character; NULs, surrogates and values past U+10FFFF are not characters of
// a text file and count as dropped.
void AppendCharacter(wxString& text, char32_t c, size_t& dropped)
{
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        ++dropped;
    else
        text += wxUniChar(static_cast<wxUint32>(c));
}

// UTF-8 from the byte at start on; a byte that does not begin a valid sequence is dropped and
// decoding goes on at the next one.
wxString DecodeUtf8(const std::string& bytes, size_t start, size_t& dropped)
{
    wxString text;
    text.reserve(bytes.size() - start);
    size_t i = start;
    while (i < bytes.size())
    {
        // ASCII characters other than NUL, nearly all of a settings file, a piece at a time.
        wchar_t ascii[4096];
        size_t run = 0;
        while (run < sizeof(ascii) / sizeof(ascii[0]) && i + run < bytes.size() &&
               static_cast<unsigned char>(bytes[i + run] - 1) < 0x7F)
        {
            ascii[run] = static_cast<wchar_t>(bytes[i + run]);
            ++run;
        }
        if (run > 0)
        {
            text.append(ascii, run);
            i += run;
            continue;
        }
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        char32_t c = 0, least = 0;
        if (lead < 0x80)
            length = 1, c = lead;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2, c = lead & 0x1F, least = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, c = lead & 0x0F, least = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, c = lead & 0x07, least = 0x10000;
        bool valid = length > 0 && i + length <= bytes.size();
        for (size_t k = 1; valid && k < length; ++k)
        {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (valid && c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF))
        {
            AppendCharacter(text, c, dropped);
            i += length;
        }
        else
        {
            ++dropped;
            ++i;
        }
    }
    return text;
}

// UTF-16 from the byte at start on; unpaired surrogates and an odd last byte are dropped.
wxString DecodeUtf16(const std::string& bytes, size_t start, bool bigEndian, size_t& dropped)
{
    auto unit = [&](size_t at) -> char32_t
    {
        const unsigned char a = static_cast<unsigned char>(bytes[at]);
        const unsigned char b = static_cast<unsigned char>(bytes[at + 1]);
        return bigEndian ? (a << 8) | b : (b << 8) | a;
    };
    wxString text;
    size_t i = start;
    for (; i + 1 < bytes.size(); i += 2)
    {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size())
        {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                AppendCharacter(text, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), dropped);
                i += 2;
                continue;
            }
        }
        AppendCharacter(text, u, dropped);
    }
    if (i < bytes.size())
        ++dropped;
    return text;
}

wxString DecodeUtf32(const std::string& bytes, size_t start, bool bigEndian, size_t& dropped)
{
    wxString text;
    size_t i = start;
    for (; i + 3 < bytes.size(); i += 4)
    {
        char32_t c = 0;
        for (size_t k = 0; k < 4; ++k)
            c = (c << 8) | static_cast<unsigned char>(bytes[bigEndian ? i + k : i + 3 - k]);
        AppendCharacter(text, c, dropped);
    }
    if (i < bytes.size())
        ++dropped;
    return text;
}

bool StartsWith(const std::string& bytes, const char* prefix, size_t length)
{
    return bytes.compare(0, length, prefix, length) == 0;
}

// Whether bytes without a byte-order mark are UTF-16, as older versions wrote the file: the
// store's text is nearly all ASCII, so one byte of almost every pair is zero and the other
// hardly ever. 0 when not, 1 for little-endian, 2 for big-endian.
int Utf16WithoutMark(const std::string& bytes)
{
    const size_t pairs = bytes.size() / 2;
    if (pairs == 0 || bytes.size() % 2 != 0)
        return 0;
    size_t evenZeros = 0, oddZeros = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == 0)
            ++(i % 2 ? oddZeros : evenZeros);
    if (oddZeros * 4 >= pairs * 3 && evenZeros * 20 < pairs)
        return 1;
    if (evenZeros * 4 >= pairs * 3 && oddZeros * 20 < pairs)
        return 2;
    return 0;
}

// Blanks as the file parser may take them: its test follows the locale, so this is every
// Unicode space, which makes the checks below find at least what the parser finds.
bool IsBlank(wxUniChar c)
{
    const wxUint32 v = c.GetValue();
    return v == ' ' || (v >= 0x09 && v <= 0x0D) || v == 0x85 || v == 0xA0 || v == 0x1680 ||
           (v >= 0x2000 && v <= 0x200A) || v == 0x2028 || v == 0x2029 || v == 0x202F || v == 0x205F || v == 0x3000;
}

// A key or group name as the parser reads it: a backslash takes the next character as it is.
wxString Unescaped(const wxString& name)
{
    wxString result;
    for (size_t i = 0; i < name.length(); ++i)
    {
        if (name[i] == '\\' && ++i == name.length())
            break;
        result += name[i];
    }
    return result;
}

// The group that a header names, as the parser finds it: components split at '/', empty ones
// and "." skipped, ".." going up. Empty for the root group.
wxString GroupPath(const wxString& name)
{
    wxArrayString parts;
    for (const wxString& part : wxSplit(Unescaped(name), '/', '\0'))
    {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            if (!parts.empty())
                parts.pop_back();
        }
        else
            parts.push_back(part);
    }
    return wxJoin(parts, '/', '\0');
}

enum class LineKind
{
    Other,         // blank, comment, or a line that the parser reports and skips
    GroupHeader,   // "[name]"
    EmptyKeyName,  // "=value", "  = value", "\ =value": the parser asserts on these
    StrayQuote,    // key="..."x: a quote inside a quoted value, which the parser asserts on
    LongEntry,     // an entry longer than MaxEntryLength, which costs the parser seconds at every start
};

// How the parser reads one line; for a header, the group's path.
// One line of the text, read in place: a line of megabytes is not copied to be looked at.
struct LineView
{
    const wxString& text;
    size_t begin;
    size_t count;

    size_t length() const { return count; }
    wxUniChar operator[](size_t at) const { return text[begin + at]; }
    wxString substr(size_t at, size_t length) const { return text.substr(begin + at, length); }
    wxString str() const { return text.substr(begin, count); }
};

LineKind ReadLine(const LineView& line, wxString& path)
{
    const size_t n = line.length();
    // Whatever a line of megabytes is (an entry, a comment, junk), the parser takes seconds over
    // it at every start.
    if (n > AppSettingsStore::MaxEntryLength)
        return LineKind::LongEntry;
    size_t i = 0;
    while (i < n && IsBlank(line[i]))
        ++i;
    if (i == n || line[i] == ';' || line[i] == '#')
        return LineKind::Other;
    if (line[i] == '[')
    {
        for (size_t j = i + 1; j < n; ++j)
        {
            if (line[j] == ']')
            {
                path = GroupPath(line.substr(i + 1, j - i - 1));
                return LineKind::GroupHeader;
            }
            if (line[j] == '\\')
                ++j;
        }
        return LineKind::Other;  // no closing bracket
    }
    size_t j = i;
    while (j < n && line[j] != '=')
        j += line[j] == '\\' ? 2 : 1;
    if (j >= n)
        return LineKind::Other;  // no '='
    size_t end = j;
    while (end > i && IsBlank(line[end - 1]))
        --end;
    if (Unescaped(line.substr(i, end - i)).empty())
        return LineKind::EmptyKeyName;
    // A value that starts with a quote may hold no other unescaped quote before its last
    // character: the parser's warning about one asserts on its own format.
    size_t v = j + 1;
    while (v < n && IsBlank(line[v]))
        ++v;
    if (v < n && line[v] == '"')
        for (size_t k = v + 1; k < n; k += line[k] == '\\' ? 2 : 1)
            if (line[k] == '"' && k != n - 1)
                return LineKind::StrayQuote;
    return LineKind::Other;
}

// The lines as the parser splits them: at "\n", "\r\n" or "\r"; each as its start and length.
std::vector<std::pair<size_t, size_t>> SplitLines(const wxString& text)
{
    std::vector<std::pair<size_t, size_t>> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.length(); ++i)
    {
        const wxUniChar c = text[i];
        if (c == '\r' || c == '\n')
        {
            lines.emplace_back(start, i - start);
            if (c == '\r' && i + 1 < text.length() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < text.length())
        lines.emplace_back(start, text.length() - start);
    return lines;
}

wxString CountText(size_t count, const char* one, const char* many)
{
    return wxString::Format("%zu %s", count, count == 1 ? one : many);
}

// The first name from "<path>.damaged", "<path>.damaged-2", ... that no file has; empty when
// all are taken.
wxString FreeBackupName(const wxString& path)
{
    for (int i = 1; i <= 100; ++i)
    {
        const wxString name = path + ".damaged" + (i == 1 ? wxString() : wxString::Format("-%d", i));
        if (!wxFileName::Exists(name))
            return name;
    }
    return wxString();
}

// The size of the file at path; 0 when it cannot be told.
std::uint64_t FileBytes(const wxString& path)
{
    wxLogNull quiet;
    wxFile file;
    const wxFileOffset length = file.Open(path) ? file.Length() : 0;
    return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

bool ReadBytes(const wxString& path, std::string& bytes)
{
    wxFile file;
    if (!file.Open(path))
        return false;
    const wxFileOffset length = file.Length();
    if (length < 0)
        return false;
    bytes.resize(static_cast<size_t>(length));
    return bytes.empty() || file.Read(&bytes[0], bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Replaces the file through a temporary one beside it, so that a failed write leaves it whole.
bool ReplaceFile(const wxString& path, const wxScopedCharBuffer& bytes)
{
    wxTempFile file(path);
    return file.IsOpened() && file.Write(bytes.data(), bytes.length()) && file.Commit();
}
}  // namespace

namespace AppSettingsStore
{
CleanedText CleanSettingsText(const std::string& bytes)
{
    CleanedText result;
    size_t dropped = 0;
    wxString text;
    int utf16 = 0;
    if (StartsWith(bytes, "\xFF\xFE\0\0", 4) || StartsWith(bytes, "\0\0\xFE\xFF", 4))
    {
        const bool big = bytes[0] == 0;
        text = DecodeUtf32(bytes, 4, big, dropped);
        result.repairs.push_back(big ? "read as UTF-32 (big-endian)" : "read as UTF-32 (little-endian)");
    }
    else if (StartsWith(bytes, "\xFF\xFE", 2) || StartsWith(bytes, "\xFE\xFF", 2))
    {
        const bool big = bytes[0] == '\xFE';
        text = DecodeUtf16(bytes, 2, big, dropped);
        result.repairs.push_back(big ? "read as UTF-16 (big-endian)" : "read as UTF-16 (little-endian)");
    }
    else if ((utf16 = Utf16WithoutMark(bytes)) != 0)
    {
        text = DecodeUtf16(bytes, 0, utf16 == 2, dropped);
        result.repairs.push_back(utf16 == 2 ? "read as UTF-16 (big-endian) without a byte-order mark"
                                            : "read as UTF-16 (little-endian) without a byte-order mark");
    }
    else
    {
        const bool mark = StartsWith(bytes, "\xEF\xBB\xBF", 3);
        text = DecodeUtf8(bytes, mark ? 3 : 0, dropped);
        if (mark)
            result.repairs.push_back("a UTF-8 byte-order mark dropped");
    }
    // A byte-order mark left at the start of the text (one that followed another, or one made
    // of bytes after a dropped one) would be written back as a mark and mended again each time.
    if (!text.empty() && text[0] == wxUniChar(0xFEFF))
    {
        while (!text.empty() && text[0] == wxUniChar(0xFEFF))
            text.erase(0, 1);
        result.repairs.push_back("a byte-order mark inside the text dropped");
    }
    if (dropped > 0)
        result.repairs.push_back(CountText(dropped, "invalid byte or character dropped",
                                           "invalid bytes or characters dropped"));

    // Sections in the order of their first header; the first holds the lines before any header.
    struct Section
    {
        std::vector<wxString> lines;
    };
    std::vector<Section> sections(1);
    std::map<wxString, size_t> firstSection;
    size_t current = 0, repeated = 0, emptyKeys = 0, strayQuotes = 0, longEntries = 0;
    for (const auto& [begin, length] : SplitLines(text))
    {
        const LineView line{text, begin, length};
        wxString path;
        const LineKind kind = ReadLine(line, path);
        if (kind == LineKind::EmptyKeyName)
        {
            ++emptyKeys;
            continue;
        }
        if (kind == LineKind::StrayQuote)
        {
            ++strayQuotes;
            continue;
        }
        if (kind == LineKind::LongEntry)
        {
            ++longEntries;
            continue;
        }
        if (kind == LineKind::GroupHeader)
        {
            // The root group may be named again; any other group only once. The parser compares
            // group names without regard to case.
            path = path.Lower();
            const auto found = path.empty() ? firstSection.end() : firstSection.find(path);
            if (found != firstSection.end())
            {
                ++repeated;
                current = found->second;
                continue;
            }
            current = sections.size();
            sections.emplace_back();
            if (!path.empty())
                firstSection[path] = current;
        }
        sections[current].lines.push_back(line.str());
    }
    if (repeated > 0)
        result.repairs.push_back(CountText(repeated, "repeated group header merged into the group's first one",
                                           "repeated group headers merged into the groups' first ones"));
    if (emptyKeys > 0)
        result.repairs.push_back(
            CountText(emptyKeys, "line without a key name dropped", "lines without a key name dropped"));
    if (strayQuotes > 0)
        result.repairs.push_back(CountText(strayQuotes, "line with a stray quote in its value dropped",
                                           "lines with a stray quote in their values dropped"));
    if (longEntries > 0)
        result.repairs.push_back(CountText(longEntries, "line longer than 64 KiB dropped",
                                           "lines longer than 64 KiB dropped"));

    for (const Section& section : sections)
        for (const wxString& line : section.lines)
            result.text << line << '\n';
    return result;
}

wxConfigBase* OpenSettingsFile(const wxString& path, const wxString& appName, const wxString& vendorName)
{
    auto onFile = [&]
    { return new wxFileConfig(appName, vendorName, path, wxString(), wxCONFIG_USE_LOCAL_FILE, wxConvUTF8); };
    if (!wxFileName::FileExists(path))
        return onFile();  // a new store
    std::string bytes;
    bool tooLarge = FileBytes(path) > MaxFileBytes;
    try
    {
        if (!tooLarge && !ReadBytes(path, bytes))
            return onFile();  // the file layer reports on itself
    }
    catch (const std::bad_alloc&)
    {
        tooLarge = true;
    }
    if (tooLarge)
    {
        const wxString aside = FreeBackupName(path);
        if (!aside.empty() && wxRenameFile(path, aside, false))
        {
            wxLogWarning("Settings: the file %s is larger than the %llu MiB a settings file may be; it has been set "
                         "aside as %s, and the settings start from their defaults",
                         path, static_cast<unsigned long long>(MaxFileBytes >> 20), aside);
            return onFile();
        }
        wxLogWarning("Settings: the file %s is larger than the %llu MiB a settings file may be and could not be set "
                     "aside; the settings start from their defaults, and settings changed now will not be kept",
                     path, static_cast<unsigned long long>(MaxFileBytes >> 20));
        wxMemoryInputStream empty("", 0);
        return new wxFileConfig(empty, wxConvUTF8);
    }
    const CleanedText cleaned = CleanSettingsText(bytes);
    if (cleaned.repairs.empty())
        return onFile();

    wxString repairs;
    for (const wxString& repair : cleaned.repairs)
        repairs << (repairs.empty() ? "" : "; ") << repair;
    const wxScopedCharBuffer text = cleaned.text.utf8_str();
    const wxString backup = FreeBackupName(path);
    if (!backup.empty() && wxCopyFile(path, backup, false) && ReplaceFile(path, text))
    {
        wxLogWarning("Settings: the file %s was damaged and has been mended (%s); the original is kept as %s",
                     path, repairs, backup);
        return onFile();
    }
    wxLogWarning("Settings: the file %s is damaged (%s) and could not be mended; settings changed now will not be "
                 "kept",
                 path, repairs);
    wxMemoryInputStream in(text.data(), text.length());
    return new wxFileConfig(in, wxConvUTF8);
}
}  // namespace AppSettingsStore
