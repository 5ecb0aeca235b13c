/*
 * Tests how settings are loaded from and saved to a wxFileConfig file, and how a damaged file is
 * mended before the toolkit parses it. A test puts keys or raw bytes into a temporary store, opens
 * it plainly or through AppSettingsStore, loads an AppSettings and compares it with expected
 * values. A changed config reaches the disk when it is destroyed, so tests that look at the file
 * afterwards close the config in an inner block first. Messages are checked through a LogCapture,
 * which has to exist before the step that logs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/mstream.h>

#include "AppSettings.h"
#include "AppSettingsStore.h"
#include "support/LogCapture.h"

namespace
{
// A settings file in a fresh temporary folder, removed afterwards.
class TempStore
{
public:
    // CreateTempFileName reserves a unique name by creating a file, which must be removed before a
    // folder can take that name. The settings file itself does not exist until a test writes it or
    // a changed config is closed.
    TempStore()
    {
        dir = wxFileName::CreateTempFileName("tavroconf");
        wxRemoveFile(dir);
        wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        path = dir + "/Tavro.conf";
    }
    // Removes the copies made beside the settings file too. Declare the store before any config
    // opened from it: locals are destroyed in reverse order, so the config can still write its
    // file while the folder exists.
    ~TempStore() { wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE); }

    // Opens the file directly with the toolkit, without the mending step. The empty global name
    // and the local-file flag keep system-wide settings out of the test.
    std::unique_ptr<wxFileConfig> Open() const
    {
        return std::make_unique<wxFileConfig>("Tavro", "Quelmar", path, "", wxCONFIG_USE_LOCAL_FILE);
    }

    // The store as the program opens it.
    std::unique_ptr<wxConfigBase> OpenChecked() const
    {
        // The unique_ptr takes over the returned pointer, so closing the store through its base
        // class also writes pending changes.
        return std::unique_ptr<wxConfigBase>(AppSettingsStore::OpenSettingsFile(path, "Tavro", "Quelmar"));
    }

    // Binary mode keeps carriage returns, NUL bytes and other damage exactly as given. The stream
    // is a temporary, so the file is closed and complete when the statement ends. Earlier content
    // is replaced.
    void Write(const std::string& bytes) const
    {
        std::ofstream(path.utf8_string(), std::ios::binary) << bytes;
    }

    // Reads in binary so that the result can be compared byte for byte with what Write was given.
    // A file that does not exist reads as an empty string.
    std::string Read(const wxString& file) const
    {
        std::ifstream in(file.utf8_string(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string Read() const { return Read(path); }

    // The names in the folder, sorted.
    std::vector<wxString> Files() const
    {
        // GetAllFiles yields full paths, so the result can be compared directly with store.path.
        // Sorting takes out the order of the file system.
        wxArrayString names;
        wxDir::GetAllFiles(dir, &names);
        names.Sort();
        return std::vector<wxString>(names.begin(), names.end());
    }

    wxString dir, path;
};

// NUL is a valid UTF-8 character and needs its own search. With a null target, ToWChar converts
// nothing and returns the needed length, or wxCONV_FAILED for an invalid sequence.
bool IsUtf8WithoutNul(const std::string& bytes)
{
    return bytes.find('\0') == std::string::npos &&
           wxConvUTF8.ToWChar(nullptr, 0, bytes.data(), bytes.size()) != wxCONV_FAILED;
}

// Encodes each 16-bit unit by itself; characters beyond U+FFFF are already two units in the input.
// For U+00E9 the bytes are 00 E9 in big-endian order and E9 00 in little-endian order.
std::string Utf16Bytes(const std::u16string& text, bool bigEndian, bool mark)
{
    std::string bytes;
    auto put = [&](char16_t unit)
    {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    };
    // The mark goes through put as well, so it comes out as FE FF or FF FE to match the byte order
    // of the text.
    if (mark)
        put(0xFEFF);
    for (char16_t unit : text)
        put(unit);
    return bytes;
}

std::string Utf32LeBytes(const std::u32string& text)
{
    // The explicit length of 4 is needed because the literal holds NUL bytes, at which the plain
    // constructor would stop. The first two bytes equal the UTF-16 little-endian mark, so all four
    // are needed to tell the encodings apart.
    std::string bytes = std::string("\xFF\xFE\0\0", 4);
    // Bytes go out from lowest to highest: U+1F5FB becomes FB F5 01 00.
    for (char32_t c : text)
        for (int k = 0; k < 4; ++k)
            bytes += static_cast<char>((c >> (8 * k)) & 0xFF);
    return bytes;
}
}  // namespace

// Saves a record with many fields set by hand, closes the store, then loads the file into a fresh
// record and compares the two.
TEST(AppSettingsStore, RoundTripThroughTheSettingsFile)
{
    TempStore store;
    AppSettings saved;
    saved.numThreads = 1;
    saved.distUnit = DistUnit::Feet;
    saved.appearance = Appearance::Dark;
    saved.reverseMouseZoom = true;
    saved.lightTheme.SectionHeaderColour = "#123456";
    saved.darkTheme.TableTreeBackgroundColour = "#ABCDEF";
    saved.filterHighlightColour = "#00FF00";
    saved.selectionColour = "#0000FF";
    saved.objDrawOptionsAll.contourThickness = -1;
    saved.objDrawOptionsAll.colOptions = RandomColours{42};
    saved.objDrawOptionsSingle.bbThickness = 5;
    saved.cleanMethod = CleanMethod::BoundingBox;
    saved.SetActivePageState(3, false);
    {
        auto config = store.Open();
        saved.SaveSettings(config.get());
    }  // the file is written when the store goes away

    auto config = store.Open();
    // The stored words are checked as well as the round trip, because a change made to both saving
    // and loading would still round trip but no longer read files already on disk.
    EXPECT_EQ(config->Read("/Settings/DistUnit", ""), "feet");
    EXPECT_EQ(config->Read("/Settings/Analysis/CleanMethod", ""), "bbox");
    // The drawing options are stored as compact JSON without spaces, and a whole floating-point
    // number keeps its fraction, as in 255.0.
    const wxString json = config->Read("/Settings/ObjDrawOptionsSingle", "");
    EXPECT_EQ(json.Find(' '), wxNOT_FOUND);
    EXPECT_NE(json.Find("255.0"), wxNOT_FOUND);

    AppSettings loaded;
    loaded.LoadSettings(config.get());
    EXPECT_FALSE(loaded != saved);
    EXPECT_FALSE(loaded.usedPages[3].used);
}

// Writes raw values into an open config and loads a new record each time, so no case inherits the
// result of the one before.
TEST(AppSettingsStore, StoredValuesAreMappedAsTheStoreDefines)
{
    TempStore store;
    auto config = store.Open();
    // 0 is all processors, a count is kept for the machine it runs on, and nonsense is all.
    struct ThreadCase { long stored; std::uint32_t expected; };
    for (const ThreadCase& c : {ThreadCase{0, 0}, ThreadCase{1000000, 1000000}, ThreadCase{-5, 0}, ThreadCase{1, 1},
                                ThreadCase{3, 3}})
    {
        config->Write("/Settings/NumThreads", c.stored);
        AppSettings s;
        s.LoadSettings(config.get());
        EXPECT_EQ(s.numThreads, c.expected) << c.stored;
    }
    // Unit words are matched by case: "centimetres" is taken, while "Centimetres" ends as metres
    // just as the unknown "km" does. "ft" is accepted on loading although saving writes "feet".
    struct UnitCase { const char* stored; DistUnit expected; };
    for (const UnitCase& c : {UnitCase{"cm", DistUnit::Centimetres}, UnitCase{"centimetres", DistUnit::Centimetres},
                              UnitCase{"Centimetres", DistUnit::Metres}, UnitCase{"km", DistUnit::Metres},
                              UnitCase{"ft", DistUnit::Feet}})
    {
        config->Write("/Settings/DistUnit", c.stored);
        AppSettings s;
        s.LoadSettings(config.get());
        EXPECT_EQ(s.distUnit, c.expected) << c.stored;
    }
    // The capital letter makes this an unknown method, which loads as BoundingBox; the lower-case
    // "boundary" is the word that gives Boundary.
    config->Write("/Settings/Analysis/CleanMethod", "Boundary");
    config->Write("/Settings/UsedPages/Profile", false);
    config->Write("/Settings/ObjDrawOptionsAll", "{\"flags\":3,\"colOptions\":{\"type\":\"random\",\"data\":{\"seed\":7}}}");
    // An empty text does not count as a record with missing keys: the field keeps the value that
    // AppSettings gives it.
    config->Write("/Settings/ObjDrawOptionsSingle", "");
    AppSettings s;
    s.LoadSettings(config.get());
    EXPECT_EQ(s.cleanMethod, CleanMethod::BoundingBox);
    EXPECT_TRUE(s.usedPages[0].used);
    // Profile is the page at index 1. Page 0 has no key in the store and stays in use.
    EXPECT_FALSE(s.usedPages[1].used);
    // Keys missing from the text take the record's constructor defaults, not the field's.
    EXPECT_EQ(s.objDrawOptionsAll.bbThickness, ObjDrawOptions().bbThickness);
    EXPECT_EQ(s.objDrawOptionsAll.flags, 3);
    EXPECT_FALSE(s.objDrawOptionsSingle != AppSettings().objDrawOptionsSingle);
}

TEST(AppSettingsStore, EmptyStoreKeepsDefaultsButTheCleaningMethod)
{
    TempStore store;
    auto config = store.Open();
    AppSettings s;
    s.LoadSettings(config.get());
    AppSettings expected;
    // This field has to be set by hand because loading a store without the CleanMethod key gives
    // BoundingBox. The other compared fields must come through the load as the constructor left
    // them.
    expected.cleanMethod = CleanMethod::BoundingBox;
    EXPECT_FALSE(s != expected);
}

// Each damaged value fails in its own way: text that is not JSON, an unknown colour type, a colour
// without hex digits, one with five digits, words for a number and words for a flag. None of them
// may stop the loading of the rest.
TEST(AppSettingsStore, DamagedValuesFallBackOneByOneAndAreLogged)
{
    TempStore store;
    auto config = store.Open();
    config->Write("/Settings/ObjDrawOptionsAll", "not json {");
    config->Write("/Settings/ObjDrawOptionsSingle", "{\"flags\":1,\"colOptions\":{\"type\":\"sparkly\",\"data\":{}}}");
    config->Write("/Settings/ElementColours/FilterHighlightColour", "red");
    config->Write("/Settings/LightTheme/BackgroundColour", "#12345");
    config->Write("/Settings/NumThreads", "many");
    config->Write("/Settings/ReverseMouseZoom", "yes please");
    // Keys after the damaged ones still load.
    config->Write("/Settings/ElementColours/SelectionColour", "#ABCDEF");
    config->Write("/Settings/Analysis/CleanMethod", "boundary");
    config->Write("/Settings/UsedPages/Objects", false);

    // Created after the writes and before the load, so it holds what loading reports.
    LogCapture log;
    AppSettings s;
    s.LoadSettings(config.get());
    const AppSettings defaults;
    EXPECT_FALSE(s.objDrawOptionsAll != defaults.objDrawOptionsAll);
    EXPECT_FALSE(s.objDrawOptionsSingle != defaults.objDrawOptionsSingle);
    EXPECT_EQ(s.filterHighlightColour, defaults.filterHighlightColour);
    EXPECT_EQ(s.lightTheme.BackgroundColour, defaults.lightTheme.BackgroundColour);
    EXPECT_EQ(s.numThreads, defaults.numThreads);
    EXPECT_FALSE(s.reverseMouseZoom);
    EXPECT_EQ(s.selectionColour, "#ABCDEF");
    EXPECT_EQ(s.cleanMethod, CleanMethod::Boundary);
    // Objects is the page at index 4. Its valid key is read although several other keys were
    // refused.
    EXPECT_FALSE(s.usedPages[4].used);
    // A message has to name the key or quote the refused text, so that a user can find the entry
    // in the file.
    EXPECT_TRUE(log.Contains("/Settings/ObjDrawOptionsAll"));
    EXPECT_TRUE(log.Contains("Unknown colour options: sparkly"));
    EXPECT_TRUE(log.Contains("\"red\""));
    EXPECT_TRUE(log.Contains("\"many\""));
    EXPECT_TRUE(log.Contains("/Settings/ReverseMouseZoom"));
}

// With a null store, both calls log and return. The unit is set by hand first, so the check shows
// that the caller's value survives and is not replaced by some other one.
TEST(AppSettingsStore, NoStoreChangesNothing)
{
    LogCapture log;
    AppSettings s;
    s.distUnit = DistUnit::Feet;
    s.LoadSettings(nullptr);
    s.SaveSettings(nullptr);
    EXPECT_EQ(s.distUnit, DistUnit::Feet);
    EXPECT_TRUE(log.Contains("Could not get config"));
}

// A missing store and a missing key both give PNG, but a stored name that matches no type gives an
// empty FileType. Callers therefore have to handle a type without description or extensions.
TEST(AppSettingsStore, RememberedClassExportImageType)
{
    TempStore store;
    auto config = store.Open();
    EXPECT_EQ(AppSettings::GetExportClassesImageFileType(nullptr).description, FileTypePng.description);
    EXPECT_EQ(AppSettings::GetExportClassesImageFileType(config.get()).description, FileTypePng.description);
    config->Write("/GUI/Dialogs/Values/ExportClassesImageFileType", "TIFF");
    EXPECT_EQ(AppSettings::GetExportClassesImageFileType(config.get()).description, FileTypeTif.description);
    config->Write("/GUI/Dialogs/Values/ExportClassesImageFileType", "jpg");
    const FileType none = AppSettings::GetExportClassesImageFileType(config.get());
    EXPECT_TRUE(none.description.empty());
    EXPECT_TRUE(none.extensions.empty());
}

// Lines that make the toolkit's file parser assert, among lines it takes: in these tests an
// assert fails the test, so each case also shows that nothing asserts.
TEST(AppSettingsStore, DamagedFileLoadsKeyByKeyWithoutAsserts)
{
    // Every case carries the same five settings: the unit, the mouse zoom flag, two light theme
    // colours and the selection colour. One set of expectations can then serve all of them; a new
    // case must hold these five too. Group names are resolved as paths: [/Settings/] and
    // [Set\tings/Elem/..] both come down to Settings.
    struct Case
    {
        const char* label;
        // A std::string, not a literal pointer, because some cases contain NUL bytes that would
        // cut a C string short.
        std::string bytes;
        bool mended;  // whether the file had to be rewritten
    } cases[] = {
        {"repeated group headers",
         "[Settings]\nDistUnit=ft\n[Settings/LightTheme]\nBackgroundColour=#111111\n[Settings]\n"
         "ReverseMouseZoom=1\n[Settings/LightTheme]\nSectionHeaderColour=#222222\n[Settings/ElementColours]\n"
         "SelectionColour=#ABCDEF\n",
         true},
        {"one group named in several ways",
         "[Settings/LightTheme]\nBackgroundColour=#111111\n[Settings]\nDistUnit=ft\n[/Settings/]\n"
         "ReverseMouseZoom=1\n[Settings//./LightTheme]\nSectionHeaderColour=#222222\n[Set\\tings/Elem/..]\n"
         "[Settings/ElementColours]\nSelectionColour=#ABCDEF\n",
         true},
        {"lines without a key name",
         "[Settings]\n=1\nDistUnit=ft\n   = x\n\\ =y\n\t=z\nReverseMouseZoom=1\n[Settings/LightTheme]\n"
         "BackgroundColour=#111111\nSectionHeaderColour=#222222\n[Settings/ElementColours]\nSelectionColour=#ABCDEF\n",
         true},
        {"carriage returns only, with a repeated header",
         "[Settings]\rDistUnit=ft\r[Settings]\rReverseMouseZoom=1\r[Settings/LightTheme]\r"
         "BackgroundColour=#111111\rSectionHeaderColour=#222222\r[Settings/ElementColours]\r"
         "SelectionColour=#ABCDEF\r",
         true},
        {"NUL bytes",
         std::string("[Settings]\nDist") + '\0' + "Unit=ft\nReverseMouseZoom=1\n[Settings/LightTheme]\n" +
             "BackgroundColour=#111111\nSectionHeaderColour=#222222" + '\0' + "\n[Settings/ElementColours]\n" +
             "SelectionColour=#ABCDEF\n",
         true},
        {"a group named again in another case",
         "[Settings]\nDistUnit=ft\n[settings]\nReverseMouseZoom=1\n[Settings/LightTheme]\n"
         "BackgroundColour=#111111\n[SETTINGS/lighttheme]\nSectionHeaderColour=#222222\n"
         "[Settings/ElementColours]\nSelectionColour=#ABCDEF\n",
         true},
        {"quotes inside quoted values",
         "[Settings]\nDistUnit=ft\nAppearance=\"\".\nNumThreads=\"1\"2\"\nReverseMouseZoom=1\n[Settings/LightTheme]\n"
         "BackgroundColour=\"#111111\"\nSectionHeaderColour=\"#222222\"\n[Settings/ElementColours]\n"
         "SelectionColour=#ABCDEF\n",
         true},
        {"byte-order marks inside the text",
         std::string("\0\xEF\xBB\xBF\xEF\xBB\xBF[Settings]\nDistUnit=ft\nReverseMouseZoom=1\n", 49) +
             "[Settings/LightTheme]\nBackgroundColour=#111111\nSectionHeaderColour=#222222\n"
             "[Settings/ElementColours]\nSelectionColour=#ABCDEF\n",
         true},
        // The parser reports these lines and skips them; the file is left as it is.
        {"lines the parser skips",
         "Stray=1\n[\n[Unclosed\n[Settings]\nDistUnit=ft\njunk without a sign\nReverseMouseZoom=1\n"
         "[Settings/LightTheme] trailing\nBackgroundColour=#111111\nSectionHeaderColour=#222222\n"
         "[Settings/ElementColours]\nSelectionColour=#ABCDEF\nNumThreads=\n" +
             std::string(60000, 'x') + "\n",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        TempStore store;
        store.Write(c.bytes);
        LogCapture log;
        {
            // Mending takes place while the file is opened, before the toolkit parses it. Loading
            // changes no key, so closing the config at the end of the block leaves the file as the
            // opening step left it.
            auto config = store.OpenChecked();
            AppSettings s;
            s.LoadSettings(config.get());
            EXPECT_EQ(s.distUnit, DistUnit::Feet);
            EXPECT_TRUE(s.reverseMouseZoom);
            EXPECT_EQ(s.lightTheme.BackgroundColour, "#111111");
            EXPECT_EQ(s.lightTheme.SectionHeaderColour, "#222222");
            EXPECT_EQ(s.selectionColour, "#ABCDEF");
            // Keys that the file does not hold, or holds damaged, keep their defaults.
            const AppSettings defaults;
            // The case with inner quotes stores the thread count as "1"2", and the last case
            // stores it empty. Neither is a number, so both load the default.
            EXPECT_EQ(s.numThreads, defaults.numThreads);
            EXPECT_EQ(s.appearance, defaults.appearance);
            EXPECT_EQ(s.filterHighlightColour, defaults.filterHighlightColour);
        }
        if (c.mended)
        {
            // The original is kept beside the mended file, which the parser now takes as it is.
            EXPECT_EQ(store.Read(store.path + ".damaged"), c.bytes);
            EXPECT_TRUE(log.Contains("has been mended")) << store.path;
            EXPECT_TRUE(log.Contains((store.path + ".damaged").utf8_string()));
            // Cleaning must be stable: text that has been mended once needs no repair when cleaned
            // again. Otherwise every start would mend the file and add another copy.
            EXPECT_TRUE(AppSettingsStore::CleanSettingsText(store.Read()).repairs.empty());
        }
        else
        {
            // Lines that the parser merely skips are no reason to rewrite the user's file, so its
            // bytes stay the same and no copy appears beside it.
            EXPECT_EQ(store.Read(), c.bytes);
            EXPECT_EQ(store.Files(), std::vector<wxString>{store.path});
        }
        // A second start reads the same and mends nothing more.
        const std::vector<wxString> files = store.Files();
        auto config = store.OpenChecked();
        AppSettings again;
        again.LoadSettings(config.get());
        EXPECT_EQ(again.distUnit, DistUnit::Feet);
        EXPECT_EQ(again.lightTheme.SectionHeaderColour, "#222222");
        EXPECT_EQ(store.Files(), files);
    }
}

TEST(AppSettingsStore, MendedTextIsTakenByTheParserAndNeedsNoMoreMending)
{
    // Files put together from lines that trouble the parser; fixed seed, so every run is the same.
    const std::vector<std::string> pieces = {
        "[Settings]", "[Settings/LightTheme]", "[/Settings]", "[Settings/]", "[a/../Settings]", "[ Settings ]",
        "[Set\\tings]", "[]", "[.]", "[..]", "[", "[x\\", "[Settings] ; note", "  [Settings]", "\v[Settings]",
        "=1", " =2", "\\ =3", "\t=4", "\\=5", "\\", "key=1", "key=2", " spaced = 3 ", "a/b=4", "!fixed=5",
        "; comment", "# comment", "", "no sign", "DistUnit=ft", "\xC2\xA0=6", "\xE3\x80\x80=7", "\xFF\xFE", "\x01=8",
        std::string("k\0ey=9", 6), "[\xE2\x80\x83]", "[Settings\\]]"};
    // Line ends are chosen line by line, so a single file can mix all three kinds.
    const std::vector<std::string> ends = {"\n", "\r\n", "\r"};
    // The raw numbers are used with a remainder instead of a standard distribution, because the
    // standard leaves the results of distributions to each library.
    std::mt19937 random(20240611);
    for (int file = 0; file < 300; ++file)
    {
        std::string bytes;
        // Gives 1 to 24 lines, since the remainder lies between 0 and 23.
        const int lines = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < lines; ++i)
            bytes += pieces[random() % pieces.size()] + ends[random() % ends.size()];
        // Prints the whole generated text when a check fails, which is what is needed to turn the
        // failure into a case of its own.
        SCOPED_TRACE(bytes);
        const AppSettingsStore::CleanedText cleaned = AppSettingsStore::CleanSettingsText(bytes);
        // The buffer is kept for the rest of the pass because the memory stream below reads from
        // it. Its length is passed along each time, so the data is not measured up to a NUL.
        const wxScopedCharBuffer utf8 = cleaned.text.utf8_str();
        EXPECT_TRUE(IsUtf8WithoutNul(std::string(utf8.data(), utf8.length())));
        {
            wxLogNull quiet;  // the parser reports the lines that it skips
            wxMemoryInputStream in(utf8.data(), utf8.length());
            wxFileConfig config(in, wxConvUTF8);
            // Adding a key makes the parser find or create the Settings group among the lines it
            // has just read, which tests its line list as well as its reading. The config has no
            // file behind it, so utf8 stays as it was for the check that follows.
            config.Write("/Settings/Added", 1);
        }
        EXPECT_TRUE(AppSettingsStore::CleanSettingsText(std::string(utf8.data(), utf8.length())).repairs.empty());
    }
}

TEST(AppSettingsStore, FileIsReadAndWrittenAsUtf8)
{
    // The path holds one character within 16 bits and one beyond, so the UTF-16 cases also cover a
    // surrogate pair.
    const std::u16string text = u"[Settings]\r\nDistUnit=ft\r\n[Settings/ElementColours]\r\nSelectionColour=#ABCDEF\r\n"
                                u"[ImageFileHistory]\r\nfile1=/data/Caf\u00E9/\U0001F5FB core.png\r\n";
    // FromUTF8 takes the bytes of the literal as they are, so the compiler has to encode narrow
    // literals as UTF-8.
    const wxString utf8Path = wxString::FromUTF8("/data/Caf\u00E9/\U0001F5FB core.png");
    struct Case
    {
        const char* label;
        std::string bytes;
        // In the Latin-1 case the byte E9 announces a longer sequence that "/" does not continue,
        // and F0 9F is a four-byte character cut short. Both are dropped, which leaves "/data/Caf/
        // core.png".
        wxString history;  // what the file history key reads
    } cases[] = {
        {"UTF-16, little-endian, with a byte-order mark", Utf16Bytes(text, false, true), utf8Path},
        {"UTF-16, big-endian, with a byte-order mark", Utf16Bytes(text, true, true), utf8Path},
        {"UTF-16 without a byte-order mark", Utf16Bytes(text, false, false), utf8Path},
        {"UTF-32 with a byte-order mark",
         Utf32LeBytes(U"[Settings]\nDistUnit=ft\n[Settings/ElementColours]\nSelectionColour=#ABCDEF\n"
                      U"[ImageFileHistory]\nfile1=/data/Caf\u00E9/\U0001F5FB core.png\n"),
         utf8Path},
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBF[Settings]\nDistUnit=ft\n[Settings/ElementColours]\nSelectionColour=#ABCDEF\n"
         "[ImageFileHistory]\nfile1=/data/Caf\xC3\xA9/\xF0\x9F\x97\xBB core.png\n",
         utf8Path},
        // Not UTF-8 and no mark to say what it is: what is not valid is dropped.
        {"Latin-1",
         "[Settings]\nDistUnit=ft\n[Settings/ElementColours]\nSelectionColour=#ABCDEF\n"
         "[ImageFileHistory]\nfile1=/data/Caf\xE9/\xF0\x9F core.png\n",
         "/data/Caf/ core.png"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        TempStore store;
        store.Write(c.bytes);
        // Declared outside the block so that it outlives the first config and can be compared with
        // what the second one loads.
        AppSettings loaded;
        {
            auto config = store.OpenChecked();
            loaded.LoadSettings(config.get());
            EXPECT_EQ(loaded.distUnit, DistUnit::Feet);
            EXPECT_EQ(loaded.selectionColour, "#ABCDEF");
            EXPECT_EQ(config->Read("/ImageFileHistory/file1", wxString()), c.history);
            // A changed setting gives the config something to write when it closes, so the text
            // checked below comes from a save and not just from the mending.
            loaded.filterHighlightColour = "#102030";
            loaded.SaveSettings(config.get());
        }  // written back here
        // The copy holds the bytes as they were before decoding, so nothing lost in the conversion
        // to UTF-8 is lost for good.
        EXPECT_EQ(store.Read(store.path + ".damaged"), c.bytes);
        const std::string written = store.Read();
        EXPECT_TRUE(IsUtf8WithoutNul(written));
        // The file is written without a byte-order mark, even when the original had one.
        EXPECT_NE(written.compare(0, 3, "\xEF\xBB\xBF"), 0);

        const std::vector<wxString> files = store.Files();
        auto config = store.OpenChecked();
        AppSettings again;
        again.LoadSettings(config.get());
        EXPECT_FALSE(again != loaded);
        // The file history is no part of AppSettings, so this shows that saving the settings
        // leaves other groups of the file in place.
        EXPECT_EQ(config->Read("/ImageFileHistory/file1", wxString()), c.history);
        EXPECT_EQ(store.Files(), files);
    }
}

// Fills .damaged and .damaged-2 to .damaged-100 so that no copy of the original can be made. The
// settings must still load, but the file must not change, since overwriting it would destroy the
// one original.
TEST(AppSettingsStore, FileThatCannotBeMendedIsNotWrittenOver)
{
    TempStore store;
    const std::string damaged = "[Settings]\nDistUnit=ft\n[Settings]\nReverseMouseZoom=1\n";
    store.Write(damaged);
    // Every name for the copy of the original is taken.
    for (int i = 1; i <= 100; ++i)
        std::ofstream((store.path + ".damaged" + (i == 1 ? wxString() : wxString::Format("-%d", i))).utf8_string())
            << "older";
    LogCapture log;
    {
        auto config = store.OpenChecked();
        AppSettings s;
        s.LoadSettings(config.get());
        EXPECT_EQ(s.distUnit, DistUnit::Feet);
        EXPECT_TRUE(s.reverseMouseZoom);
        // The changed unit is saved into the config and would reach the disk when the block
        // closes; the comparison with the damaged text shows that it does not.
        s.distUnit = DistUnit::Centimetres;
        s.SaveSettings(config.get());
    }
    EXPECT_EQ(store.Read(), damaged);
    // An earlier copy is not given up to make room for a new one.
    EXPECT_EQ(store.Read(store.path + ".damaged"), "older");
    EXPECT_TRUE(log.Contains("could not be mended; settings changed now will not be kept"));
}

// A line longer than 64 KiB is no setting of the program's; the parser would take seconds for
// one of megabytes at every start. It is dropped when the file is mended, as other damage is.
TEST(AppSettingsStore, EntriesLongerThan64KiBAreDroppedWhenTheFileIsMended)
{
    // The limit counts the whole line with its key and sign. "Big=" takes 4 characters, so most -
    // 4 further ones reach the limit exactly and most - 3 pass it by one.
    const size_t most = AppSettingsStore::MaxEntryLength;
    struct Case
    {
        const char* label;
        std::string entry;
        bool dropped;
    } cases[] = {
        {"an entry of 64 KiB", "Big=" + std::string(most - 4, 'x'), false},
        {"an entry a character longer", "Big=" + std::string(most - 3, 'x'), true},
        {"a value of 3 MB", "Big=" + std::string(3'000'000, 'x'), true},
        {"a key of 100 kB", std::string(100'000, 'k') + "=1", true},
        {"a line of 3 MB without a sign", std::string(3'000'000, 'x'), true},
        {"a comment of 100 kB", "#" + std::string(100'000, 'c'), true},
        {"a group header of 100 kB", "[" + std::string(100'000, 'g') + "]", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        TempStore store;
        // The long entry stands between two settings, so the checks show that the lines before and
        // after it both survive.
        const std::string bytes = "[Settings]\nDistUnit=ft\n" + c.entry + "\nReverseMouseZoom=1\n";
        store.Write(bytes);
        LogCapture log;
        {
            auto config = store.OpenChecked();
            AppSettings s;
            s.LoadSettings(config.get());
            EXPECT_EQ(s.distUnit, DistUnit::Feet);
            EXPECT_TRUE(s.reverseMouseZoom);
            // The start position 0 makes rfind test the beginning of the text alone, without
            // searching megabytes. The key must exist just for the entry that starts with "Big="
            // and stays within the limit.
            EXPECT_EQ(config->HasEntry("/Settings/Big"), c.entry.rfind("Big=", 0) == 0 && !c.dropped);
        }
        if (c.dropped)
        {
            EXPECT_TRUE(log.Contains("has been mended (1 line longer than 64 KiB dropped)"));
            EXPECT_EQ(store.Read(store.path + ".damaged"), bytes);
            // The line goes together with its line end. When the dropped line is a group header,
            // the flag after it falls under Settings, the group that was open before.
            EXPECT_EQ(store.Read(), "[Settings]\nDistUnit=ft\nReverseMouseZoom=1\n");
        }
        else
        {
            // An entry exactly at the limit causes no rewriting and no copy.
            EXPECT_EQ(store.Read(), bytes);
            EXPECT_EQ(store.Files(), std::vector<wxString>{store.path});
        }
        EXPECT_TRUE(AppSettingsStore::CleanSettingsText(store.Read()).repairs.empty());
    }
}

// A file damaged again while the copy of an earlier one is there: the earlier copy stays as it
// is, the new one takes the next free name.
TEST(AppSettingsStore, DamagedFileBesideAnEarlierCopyIsKeptUnderAFreeName)
{
    TempStore store;
    std::ofstream((store.path + ".damaged").utf8_string()) << "older";
    const std::string first = "[Settings]\nDistUnit=ft\n[Settings]\nReverseMouseZoom=1\n";
    const std::string second = "[Settings]\n=1\nDistUnit=cm\n";
    // The order of the pairs matters: the second file gets .damaged-3 because the first has
    // already taken .damaged-2 in the same folder.
    for (const auto& [bytes, copy] : {std::pair{first, wxString(".damaged-2")}, std::pair{second, wxString(".damaged-3")}})
    {
        store.Write(bytes);
        LogCapture log;
        auto config = store.OpenChecked();
        // Checked while the config is still open: the copy is made during opening, not when the
        // store closes.
        EXPECT_TRUE(log.Contains("the original is kept as " + (store.path + copy).utf8_string()));
        EXPECT_EQ(store.Read(store.path + copy), bytes);
        EXPECT_EQ(store.Read(store.path + ".damaged"), "older");
    }
    EXPECT_EQ(store.Read(store.path + ".damaged-2"), first);
    EXPECT_EQ(store.Files(), (std::vector<wxString>{store.path, store.path + ".damaged", store.path + ".damaged-2",
                                                    store.path + ".damaged-3"}));
}

TEST(AppSettingsStore, ColourTextsOtherThanSixHexDigitsKeepTheDefaults)
{
    // Gathers the five colours of both themes and the two element colours, 12 keys in all, so each
    // colour is held to the same rule.
    std::vector<wxString> keys;
    for (const char* theme : {"LightTheme", "DarkTheme"})
        for (const char* name : {"BackgroundColour", "SectionHeaderColour", "TableBackgroundColour",
                                 "TableHoverBackgroundColour", "TableTreeBackgroundColour"})
            keys.push_back(wxString("/Settings/") + theme + "/" + name);
    keys.push_back("/Settings/ElementColours/FilterHighlightColour");
    keys.push_back("/Settings/ElementColours/SelectionColour");

    const AppSettings defaults;
    TempStore store;
    auto config = store.Open();
    for (const wxString& text : {wxString("#FF00001"), wxString("#FF0000FF00"), wxString("#FF0000FF"),
                                 wxString("#FF0000\n"), wxString("#FF0000\r"), wxString("#FF0000 "),
                                 wxString(" #FF0000"), wxString("#FF000"), wxString("FF0000"), wxString("#GG0000"),
                                 wxString("#"), wxString(), wxString::FromUTF8("#FF00\xEF\xBC\x90\xEF\xBC\x90")})
    {
        // Among the texts, the one ending in two full-width zeros has the right length of seven
        // characters but not seven ASCII ones. A length check alone, or a digit test that accepts
        // other scripts, would let it through.
        SCOPED_TRACE(text.utf8_string());
        for (const wxString& key : keys)
            config->Write(key, text);
        // A new capture for each text keeps messages about earlier texts from satisfying the
        // checks. Each of the keys must be reported by itself with the refused text.
        LogCapture log;
        AppSettings s;
        s.LoadSettings(config.get());
        EXPECT_EQ(s.lightTheme, defaults.lightTheme);
        EXPECT_EQ(s.darkTheme, defaults.darkTheme);
        EXPECT_EQ(s.filterHighlightColour, defaults.filterHighlightColour);
        EXPECT_EQ(s.selectionColour, defaults.selectionColour);
        for (const wxString& key : keys)
            EXPECT_TRUE(log.Contains("ignoring the damaged value \"" + text.utf8_string() + "\" of " +
                                     key.utf8_string()))
                << key;
    }
    // Six digits in either case are taken as they are.
    for (const wxString& key : keys)
        config->Write(key, "#a1B2c3");
    // The text is kept as written, with its mixed case; it is not changed to upper or lower case.
    AppSettings s;
    s.LoadSettings(config.get());
    EXPECT_EQ(s.lightTheme.TableHoverBackgroundColour, "#a1B2c3");
    EXPECT_EQ(s.darkTheme.BackgroundColour, "#a1B2c3");
    EXPECT_EQ(s.selectionColour, "#a1B2c3");
}

// A file larger than a settings file may be (a sparse file of 100 GiB with no blocks on the disk,
// a million group headers) is not read: it is set aside as a damaged one, with a warning, the
// settings start from their defaults and are kept again from then on. A file at the limit is read.
TEST(AppSettingsStore, FileLargerThanASettingsFileIsSetAsideUnread)
{
    // Each header has its own number, so no group is repeated and size is the one thing that sets
    // this file apart. The loop stops with the first header that takes the text past the limit.
    std::string groups;
    for (int i = 0; groups.size() <= AppSettingsStore::MaxFileBytes; ++i)
        groups += "[g" + std::to_string(i) + "]\n";
    struct Case
    {
        const char* what;
        // A function, not a string of bytes, because the 100 GiB file can be made by resizing but
        // not held in memory.
        std::function<void(const TempStore&)> write;
    };
    const Case cases[] = {
        {"a sparse file of 100 GiB",
         [](const TempStore& store) {
             store.Write("[Settings]\nDistUnit=ft\n");
             // The number is widened to 64 bits before the shift, as 100 << 30 does not fit a
             // 32-bit int. The file still begins with a valid unit entry, so reading even its
             // start would give feet.
             std::filesystem::resize_file(store.path.utf8_string(), std::uint64_t(100) << 30);
         }},
        {"group headers just over the limit", [&](const TempStore& store) { store.Write(groups); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempStore store;
        c.write(store);
        LogCapture log;
        {
            auto config = store.OpenChecked();
            ASSERT_TRUE(config);
            AppSettings s;
            s.LoadSettings(config.get());
            EXPECT_EQ(s.distUnit, AppSettings().distUnit);
            // Saved on purpose into the store that replaces the oversized file; the second opening
            // below must find this unit again.
            s.distUnit = DistUnit::Centimetres;
            s.SaveSettings(config.get());
        }
        EXPECT_TRUE(log.Contains("is larger than the 4 MiB a settings file may be; it has been set aside as " +
                                 store.path.utf8_string() + ".damaged"));
        EXPECT_TRUE(wxFileExists(store.path + ".damaged"));
        // Opened after the block above has closed the first config, so the changed unit is already
        // on disk.
        auto again = store.OpenChecked();
        AppSettings s;
        s.LoadSettings(again.get());
        EXPECT_EQ(s.distUnit, DistUnit::Centimetres);
    }

    TempStore store;
    // Comment lines are added for as long as 32 more bytes fit, so the text stops less than 32
    // bytes below the limit and does not pass it.
    std::string atLimit = "[Settings]\nDistUnit=ft\n";
    while (atLimit.size() + 32 <= AppSettingsStore::MaxFileBytes)
        atLimit += "# a line of the user's own, 32\n";
    store.Write(atLimit);
    auto config = store.OpenChecked();
    AppSettings s;
    s.LoadSettings(config.get());
    // The unit stands in the first lines, so feet shows that the file was read and not set aside.
    EXPECT_EQ(s.distUnit, DistUnit::Feet);
    EXPECT_FALSE(wxFileExists(store.path + ".damaged"));
}
