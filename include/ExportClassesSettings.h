#pragma once

#include <wx/string.h>

#include "FileType.h"

// The options of a class-mask export, as the export dialog collects them and the mask writer
// uses them.
struct ExportClassesSettings
{
    wxString baseName;        // start of every file name when all classes are written
    FileType fileType;        // its first extension becomes the file extension
    wxString directory;       // target folder when all classes are written
    wxString maskColour;      // the single mask colour, "#RRGGBB"
    bool useSingleColour = false;  // paint every mask in maskColour instead of the class colour
};
