#pragma once

#include <vector>

#include <wx/string.h>

#include "FileType.h"

// A titled list of file types in display order, which builds the filters of a file dialog.
class FileTypeList
{
public:
    FileTypeList() = default;
    explicit FileTypeList(const std::vector<FileType>& types);
    FileTypeList(const wxString& title, const std::vector<FileType>& types);
    // The types of first followed by those of second, repeats kept.
    FileTypeList(const wxString& title, const std::vector<FileType>& first, const std::vector<FileType>& second);

    // The common images: PNG, TIF, JPG, BMP, WebP.
    static FileTypeList AllImageTypes();
    // Every image the image reader reads (Images/ImageReader.h), for the import: the common
    // ones and GIF, which the program never writes.
    static FileTypeList ReadImageTypes();
    // The images the program writes: PNG, TIF, WebP.
    static FileTypeList ImageTypes();
    // What the panel export writes: the written image types and Petrel point sets. The images the
    // program only reads are left out, since the export refuses them.
    static FileTypeList PanelExportTypes();

    bool IsSupported(const wxString& ext) const;
    // A copy of the first type with the extension; an empty type when none has it.
    FileType GetFileType(const wxString& ext) const;
    // One filter per type, joined by "|"; empty for an empty list.
    wxString GetWildcards() const;
    // A first filter named label over every extension of the list, then one filter per type;
    // empty for an empty list.
    wxString GetCombinedWildcard(const wxString& label) const;

    std::vector<FileType> types;
    wxString title;
};
