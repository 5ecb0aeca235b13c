#pragma once

#include <vector>

#include <wx/string.h>

// A kind of file the program reads or writes: a description for the file dialogs and the
// extensions it accepts (without the dot, in order).
struct FileType
{
    wxString description;
    std::vector<wxString> extensions;

    // True when one of the extensions equals ext ignoring case; ext has no dot.
    bool HasExtension(const wxString& ext) const;
    // The file-dialog filter "Description (*.a;*.b)|*.a;*.b".
    wxString GetWildcard() const;
};

// The program's file types, made once at start-up.
extern const FileType FileTypePng;
extern const FileType FileTypeTif;
extern const FileType FileTypeJpg;
extern const FileType FileTypeBmp;
extern const FileType FileTypeWebP;
extern const FileType FileTypeGif;
extern const FileType FileTypeIrapRmsWell;
extern const FileType FileTypePetrelPointSet;
extern const FileType FileTypeCsv;
extern const FileType FileTypeHtml;
extern const FileType FileTypeJson;
extern const FileType FileTypeProject;
