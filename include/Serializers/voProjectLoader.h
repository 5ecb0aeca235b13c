#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <wx/string.h>

#include "Project.h"

// Reads and writes project files: a zip archive holding the project definition as JSON (named
// after the file, "Name.json") and one PNG image per panel ("images/<panel name>.png").
class voProjectLoader
{
public:
    // Limits on what a project file may make the reader hold, so that a damaged or hostile file
    // cannot exhaust memory or time, however small it is.
    //
    // The definition: hundreds of panels with their classes are well under a megabyte of JSON.
    // Its tree is built only within a nesting depth and a number of values (objects, arrays,
    // plain values and member names together), which keep it to about a hundred megabytes and a
    // second at worst.
    static constexpr std::size_t MaxDefinitionBytes = std::size_t(16) << 20;
    static constexpr int MaxDefinitionDepth = 64;
    static constexpr std::size_t MaxDefinitionValues = std::size_t(1) << 20;
    // Panels are made up front for the whole list, so their number is checked first.
    static constexpr std::size_t MaxDefinitionPanels = 10000;
    // A project holds a definition and one picture a panel, and other zip tools may add a few
    // folder entries: the central directory may name no more entries than this, counted before
    // any entry is read. Once the definition is read, the entries that are no folders may be no
    // more than its panels and itself; and no two entries may share bytes of the file. An archive
    // that breaks either rule is refused as damaged before any picture is decoded.
    static constexpr std::size_t MaxArchiveEntries = MaxDefinitionPanels + 1 + 15;
    // An image entry must be a PNG, and is refused from its header unless turning it into a
    // panel holds at most this many bytes at once: the image as the decoder gives it (width x
    // height x channels x bytes a sample) and, unless that already is eight-bit BGRA, the panel
    // made from it (four bytes a pixel). The budget is that of the largest panel an import
    // accepts (MaxImagePixels at four bytes a pixel, 1 GiB), so that every session the program
    // saves opens again; RGB panels load up to 153 and sixteen-bit RGBA up to 89 megapixels.
    static constexpr std::uint64_t MaxImageDecodeBytes = std::uint64_t(1) << 30;
    // An image entry holds such a PNG stored uncompressed (as this program writes them), with
    // room for chunk overheads and ancillary chunks; each entry is further held to what its own
    // header's pixels need.
    static constexpr std::size_t MaxImageEntryBytes =
        std::size_t(MaxImageDecodeBytes + MaxImageDecodeBytes / 16) + (std::size_t(16) << 20);
    // The image budget is for the whole file: what turning its image entries into panels holds,
    // summed over the entries from their headers (as for MaxImageDecodeBytes) before any is
    // decoded. A project over it is refused at once; a file of the program's own, which holds
    // one panel, meets it whenever its panel meets the budget of one image.
    static constexpr std::uint64_t MaxTotalImageBytes = MaxImageDecodeBytes;

    // Writes the project through SafeFileWrite: a temporary file beside the target (through a
    // symbolic link, beside the file it names), made with the old file's permissions, renamed
    // over the target only when every entry has been written and put on the disk. Stale
    // temporary files of killed saves of the same project are removed first. On any failure the
    // old file is left as it was and the result is false.
    // Panel names must be non-empty, unique and free of path separators.
    static bool SaveProject(const wxString& filename, const Project& project);

    // Reads a project file. On success project holds the definition's version, panels and active
    // panel, and each panel whose image entry was found holds it as an eight-bit BGRA image;
    // counts and results are left to the caller. On failure project is unchanged. An image entry
    // that is no PNG, or too large by its header, is skipped after a warning. Names and colour
    // texts are read without their control characters; names and the libraries' texts in the
    // warnings are cut to what a message carries.
    static bool LoadProject(const wxString& filename, Project& project);
    // The same, telling after each entry how many of the archive's entries are read, and asking
    // again every few rows while a panel's picture is decoded; when it answers false the reading
    // stops and fails as a cancel (project unchanged, nothing logged).
    static bool LoadProject(const wxString& filename, Project& project,
                            const std::function<bool(int read, int entries)>& progress);
};
