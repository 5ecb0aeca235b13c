/*
 * Defines the file types the program knows, each a description with its extensions, and matches
 * extensions and builds dialog wildcards from them. The first extension serves as the default
 * where one is needed.
 */
#include "FileType.h"

const FileType FileTypePng{"PNG", {"png"}};
const FileType FileTypeTif{"TIF", {"tif", "tiff"}};
const FileType FileTypeJpg{"JPG", {"jpg", "jpeg"}};
const FileType FileTypeBmp{"BMP", {"bmp"}};
const FileType FileTypeWebP{"WebP", {"webp"}};
const FileType FileTypeGif{"GIF", {"gif"}};
const FileType FileTypeIrapRmsWell{"IRAP RMS Well (ASCII)", {"txt", "asc"}};
const FileType FileTypePetrelPointSet{"Petrel Point Set", {"txt", "asc"}};
const FileType FileTypeCsv{"CSV Files", {"csv"}};
const FileType FileTypeHtml{"HTML Documents", {"html"}};
const FileType FileTypeJson{"JSON Files", {"json"}};
const FileType FileTypeProject{"Corvane Projects", {"vorn"}};

// Ignores case and expects no dot: "TIFF" matches "tiff", ".tiff" does not.
bool FileType::HasExtension(const wxString& ext) const
{
    for (const auto& own : extensions)
        if (own.length() == ext.length() && own.IsSameAs(ext, false))
            return true;
    return false;
}

// TIF gives "TIF (*.tif;*.tiff)|*.tif;*.tiff".
wxString FileType::GetWildcard() const
{
    wxString patterns;
    for (const auto& ext : extensions)
    {
        if (!patterns.empty())
            patterns += ";";
        patterns += wxString::Format("*.%s", ext);
    }
    return wxString::Format("%s (%s)|%s", description, patterns, patterns);
}
