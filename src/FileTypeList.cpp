/*
 * Groups file types into ordered lists for dialogs and looks types up by extension. The order
 * carries meaning: it sets the order of the dialog filters, and the first match wins in a lookup.
 * Callers pick a ready-made list, turn it into a wildcard, and check the chosen file with
 * IsSupported.
 */
#include "FileTypeList.h"

#include <wx/intl.h>

FileTypeList::FileTypeList(const std::vector<FileType>& types) : types(types) {}

FileTypeList::FileTypeList(const wxString& title, const std::vector<FileType>& types) : types(types), title(title) {}

FileTypeList::FileTypeList(const wxString& title, const std::vector<FileType>& first,
                           const std::vector<FileType>& second)
    : types(first), title(title)
{
    types.insert(types.end(), second.begin(), second.end());
}

FileTypeList FileTypeList::AllImageTypes()
{
    return FileTypeList(_("All Image Types"), {FileTypePng, FileTypeTif, FileTypeJpg, FileTypeBmp, FileTypeWebP});
}

// GIF is in this list but not in AllImageTypes.
FileTypeList FileTypeList::ReadImageTypes()
{
    return FileTypeList(_("All Image Types"),
                        {FileTypePng, FileTypeTif, FileTypeJpg, FileTypeBmp, FileTypeGif, FileTypeWebP});
}

FileTypeList FileTypeList::ImageTypes()
{
    return FileTypeList(_("Image Types"), {FileTypePng, FileTypeTif, FileTypeWebP});
}

// The image types come first, so their indexes equal those in ImageTypes.
FileTypeList FileTypeList::PanelExportTypes()
{
    return FileTypeList(_("All Supported Formats"), ImageTypes().types, {FileTypePetrelPointSet});
}

bool FileTypeList::IsSupported(const wxString& ext) const
{
    for (const auto& type : types)
        if (type.HasExtension(ext))
            return true;
    return false;
}

// An extension that no type has gives a default FileType.
FileType FileTypeList::GetFileType(const wxString& ext) const
{
    for (const auto& type : types)
        if (type.HasExtension(ext))
            return type;
    return FileType();
}

wxString FileTypeList::GetWildcards() const
{
    wxString result;
    for (const auto& type : types)
    {
        if (!result.empty())
            result += "|";
        result += type.GetWildcard();
    }
    return result;
}

// Puts a filter with the extensions of all types in front, so type i stands at filter i + 1.
wxString FileTypeList::GetCombinedWildcard(const wxString& label) const
{
    // Without types the combined filter would have no patterns.
    if (types.empty())
        return wxString();
    FileType combined{label, {}};
    for (const auto& type : types)
        combined.extensions.insert(combined.extensions.end(), type.extensions.begin(), type.extensions.end());
    return combined.GetWildcard() + "|" + GetWildcards();
}
