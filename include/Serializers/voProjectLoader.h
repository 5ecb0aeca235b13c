#pragma once

#include <cstddef>
#include <cstdint>

#include <wx/string.h>

#include "Project.h"

// Reads and writes project files: a zip archive holding the project definition as JSON (named
// after the file, "Name.json") and one PNG image per panel ("images/<panel name>.png").
class voProjectLoader
{
public:
    // Limits on what a project file may make the reader hold, so that a damaged or hostile file
    // cannot exhaust memory. An image entry holds a PNG of at most the decoder's pixel limit,
    // stored uncompressed (four bytes a pixel and a filter byte a row).
    static constexpr std::size_t MaxDefinitionBytes = std::size_t(64) << 20;
    static constexpr std::size_t MaxImageEntryBytes = std::size_t(5) << 28;
    static constexpr std::uint64_t MaxTotalImageBytes = std::uint64_t(4) << 30;

    // Writes the project to a temporary file beside the target and renames it over the target
    // only when every entry has been written and the file closed, keeping the old file's
    // permissions. On any failure the old file is left as it was and the result is false.
    // Panel names must be non-empty, unique and free of path separators.
    static bool SaveProject(const wxString& filename, const Project& project);

    // Reads a project file. On success project holds the definition's version, panels and active
    // panel, and each panel whose image entry was found holds it as an eight-bit BGRA image;
    // counts and results are left to the caller. On failure project is unchanged.
    static bool LoadProject(const wxString& filename, Project& project);
};
