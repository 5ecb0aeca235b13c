/*
 * Exports classes as mask images, one file per class, and writes the result of a filter as a mask.
 * MaskFilePaths turns class names and settings into distinct file paths in class order, so path i
 * belongs to class i throughout. WriteClassMasks checks the directory and the picture once, then
 * makes, writes and counts each mask, reporting progress after each. The refusal functions return
 * a text to show, or an empty string when there is no objection.
 */
#include "ClassMasks.h"

#include <set>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "Corvane.h"
#include "ImageUtils.h"
#include "OpenCv2WxUtils.h"
#include "TransitionAnalyser.h"

namespace
{
int HexDigit(wxUniChar c)
{
    const auto v = c.GetValue();
    if (v >= '0' && v <= '9')
        return int(v - '0');
    if (v >= 'a' && v <= 'f')
        return int(v - 'a' + 10);
    if (v >= 'A' && v <= 'F')
        return int(v - 'A' + 10);
    return -1;
}

// "#RRGGBB" or, with alphaAllowed, "#RRGGBBAA", as BGRA bytes. Parsed here rather than through
// the toolkit's colour, which would also take colour names and needs the toolkit's GUI set up.
std::optional<cv::Vec4b> ParseHexColour(const wxString& text, bool alphaAllowed)
{
    const size_t length = text.length();
    if ((length != 7 && !(alphaAllowed && length == 9)) || text[0] != '#')
        return std::nullopt;
    // Alpha starts opaque, so a text with six digits yields 255 there.
    unsigned char bytes[4] = {0, 0, 0, 255};
    // Each step reads the two digits after position i: "#FF8000" gives the bytes 255, 128, 0 for i
    // = 0, 2, 4, and the result is (0, 128, 255, 255) in BGRA order.
    for (size_t i = 0; i + 1 < length; i += 2)
    {
        const int high = HexDigit(text[i + 1]);
        const int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    return cv::Vec4b(bytes[2], bytes[1], bytes[0], bytes[3]);
}

// Takes out both path separators and the control characters, so a class name cannot add a folder
// level to the path.
bool IsRemovedFromNames(wxUniChar c)
{
    const auto v = c.GetValue();
    return v == '/' || v == '\\' || v < 0x20 || (v >= 0x7F && v <= 0x9F);
}

wxString CleanNamePart(const wxString& text)
{
    wxString clean;
    for (const wxUniChar c : text)
        if (!IsRemovedFromNames(c))
            clean += c;
    return clean;
}

// Also true for an empty text.
bool OnlyDots(const wxString& text)
{
    for (const wxUniChar c : text)
        if (c != '.')
            return false;
    return true;
}

// An empty directory stays empty; adding a separator would turn it into the root.
wxString FolderPrefix(const wxString& directory)
{
    if (directory.empty() || directory.EndsWith(wxFILE_SEP_PATH))
        return directory;
    return directory + wxFILE_SEP_PATH;
}
}  // namespace

namespace ClassMasks
{
std::optional<cv::Vec4b> ParseMaskColour(const wxString& text)
{
    return ParseHexColour(text, false);
}

// No value means that each class is painted in its own colour. A single colour that cannot be
// parsed falls back to opaque white.
std::optional<cv::Vec4b> MaskColour(const ExportClassesSettings& settings)
{
    if (!settings.useSingleColour)
        return std::nullopt;
    return ParseMaskColour(settings.maskColour).value_or(cv::Vec4b(255, 255, 255, 255));
}

// The single colour goes first, then the class's own. "#FF000080" is painted as opaque red, while
// "#00000000" or an unreadable colour becomes white.
cv::Vec4b MaskPaintColour(const Class& cls, const std::optional<cv::Vec4b>& maskColour)
{
    cv::Vec4b paint = maskColour.value_or(ParseHexColour(cls.Colour, true).value_or(cv::Vec4b(0, 0, 0, 0)));
    // The transparent background would vanish in its own colour.
    if (!maskColour && paint[3] == 0)
        paint = cv::Vec4b(255, 255, 255, 255);
    // The mask marks its pixels by opacity, so a half-transparent class colour must not carry its
    // alpha over.
    paint[3] = 255;
    return paint;
}

cv::Mat MakeClassMask(const cv::Mat& bgra, const Class& cls, const std::optional<cv::Vec4b>& maskColour)
{
    if (bgra.empty() || bgra.type() != CV_8UC4)
        return cv::Mat();
    const std::optional<cv::Vec4b> colour = ParseHexColour(cls.Colour, true);
    // An unreadable class colour matches no pixel and gives a fully transparent mask of the same
    // size. An empty result is thus kept for a picture that cannot be used.
    if (!colour)
        return cv::Mat(bgra.size(), CV_8UC4, cv::Scalar::all(0));
    return ImageUtils::ExtractColour(bgra, *colour, MaskPaintColour(cls, maskColour));
}

// Uses the first extension listed, without separators and leading dots, so ".png" becomes "png";
// if nothing is left, "png" is used.
wxString MaskFileExtension(const FileType& fileType)
{
    wxString extension = fileType.extensions.empty() ? wxString() : CleanNamePart(fileType.extensions.front());
    while (extension.StartsWith("."))
        extension.erase(0, 1);
    return extension.empty() ? wxString("png") : extension;
}

std::vector<wxString> MaskFileNames(const std::vector<Class>& classes, const wxString& baseName,
                                    const wxString& extension)
{
    const wxString base = CleanNamePart(baseName);
    wxString suffix = CleanNamePart(extension);
    if (!suffix.empty())
        suffix = "." + suffix;

    std::vector<wxString> stems;
    for (size_t i = 0; i < classes.size(); ++i)
    {
        // Numbers start at 1 and follow the position in the list, so a nameless third class
        // becomes "Class3".
        const wxString fallback = wxString::Format("Class%zu", i + 1);
        const wxString name = CleanNamePart(classes[i].Name);
        wxString stem = base + (name.empty() ? fallback : name);
        // "." and ".." name folders, not files.
        if (OnlyDots(stem + suffix))
            stem = base + fallback;
        stems.push_back(stem);
    }

    // The first class of each name keeps it; later ones take the next suffix no class has.
    std::set<wxString> reserved;
    // Names are compared in lower case because some file systems treat "Sky.png" and "sky.png" as
    // one file.
    for (const wxString& stem : stems)
        reserved.insert((stem + suffix).Lower());
    std::set<wxString> used;
    std::vector<wxString> names;
    for (const wxString& stem : stems)
    {
        wxString name = stem + suffix;
        if (used.count(name.Lower()) != 0)
        {
            // For the classes Sky, sky, Sky_2 the second tries "sky_2.png", finds it reserved by
            // the third and becomes "sky_3.png"; the third keeps its name.
            int n = 2;
            do
                name = wxString::Format("%s_%d%s", stem, n++, suffix);
            while (used.count(name.Lower()) != 0 || reserved.count(name.Lower()) != 0);
        }
        used.insert(name.Lower());
        names.push_back(name);
    }
    return names;
}

std::vector<wxString> MaskFilePaths(const std::vector<Class>& classes, const ExportClassesSettings& settings)
{
    const wxString folder = FolderPrefix(settings.directory);
    std::vector<wxString> paths;
    for (const wxString& name : MaskFileNames(classes, settings.baseName, MaskFileExtension(settings.fileType)))
        paths.push_back(folder + name);
    return paths;
}

// Takes its paths from MaskFilePaths as WriteClassMasks does, so for the same classes and settings
// both speak of the same files.
std::vector<wxString> ExistingMaskFiles(const std::vector<Class>& classes, const ExportClassesSettings& settings)
{
    std::vector<wxString> existing;
    for (const wxString& path : MaskFilePaths(classes, settings))
        if (wxFileName::Exists(path))
            existing.push_back(path);
    return existing;
}

// Accepts only files directly in the directory. For "/out", the path "/out/../etc/a.png"
// normalises to the folder "/etc" and is turned down, and so is "/out/sub/a.png".
bool LiesInsideDirectory(const wxString& path, const wxString& directory)
{
    if (path.empty() || directory.empty())
        return false;
    // Both sides must be absolute and free of dot parts, as the folders are compared as plain text
    // below.
    const int flags = wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE;
    wxFileName folder = wxFileName::DirName(directory);
    wxFileName file(path);
    if (!folder.Normalize(flags) || !file.Normalize(flags))
        return false;
    const wxString name = file.GetFullName();
    return !name.empty() && !OnlyDots(name) && file.GetPath() == folder.GetPath();
}

wxString MaskBaseNameRefusal(const wxString& baseName)
{
    if (baseName.empty())
        return _("Base filename is empty");
    // Two dots in a row are refused wherever they stand, so "a..b" is turned down as well.
    if (baseName.find_first_of("/\\") != wxString::npos || baseName.Contains(".."))
        return _("The base filename may not contain \"/\", \"\\\" or \"..\"");
    return wxString();
}

wxString MaskDirectoryRefusal(const wxString& directory)
{
    if (directory.empty())
        return _("Please choose an export directory");
    // Existence is tested before write access so that a missing directory gets its own message.
    if (!wxDirExists(directory))
        return _("The export directory does not exist");
    if (!wxFileName::IsDirWritable(directory))
        return _("The export directory is not writable");
    return wxString();
}

MaskExportResult WriteClassMasks(const cv::Mat& bgra, const std::vector<Class>& classes,
                                 const ExportClassesSettings& settings, const ExportProgress& progress)
{
    MaskExportResult result;
    result.total = static_cast<int>(classes.size());
    const std::vector<wxString> paths = MaskFilePaths(classes, settings);
    // Nothing is tried when nothing can succeed.
    const bool writable = MaskDirectoryRefusal(settings.directory).empty() && !bgra.empty() && bgra.type() == CV_8UC4;
    // Worked out once, since it is the same for every class.
    const std::optional<cv::Vec4b> single = MaskColour(settings);
    // A format too small for the panel takes none of its masks.
    if (writable && !paths.empty())
        if (wxString why = MaskSizeRefusal(paths.front(), bgra); !why.empty())
        {
            // All paths share one extension and one picture size, so the answer for the first
            // holds for the rest, and all are listed as failed.
            result.reason = std::move(why);
            result.failed = paths;
            return result;
        }
    for (size_t i = 0; i < classes.size(); ++i)
    {
        bool ok = writable && LiesInsideDirectory(paths[i], settings.directory);
        wxString why;
        if (ok)
        {
            const cv::Mat mask = MakeClassMask(bgra, classes[i], single);
            ok = !mask.empty() && OpenCv2WxUtils::WriteImage(paths[i], mask, &why);
        }
        if (ok)
            ++result.written;
        else
        {
            result.failed.push_back(paths[i]);
            // Keeps the first reason given; later failures only add their path.
            if (result.reason.empty())
                result.reason = why;
        }
        // Cancelling after the last class has no effect, as nothing is left to skip. With three
        // classes, a cancel after the second leaves the third in neither written nor failed, and
        // files already written stay.
        if (progress && !progress(static_cast<int>(i + 1)) && i + 1 < classes.size())
        {
            result.cancelled = true;
            break;
        }
    }
    return result;
}

// The limit depends on the file format, which is read from the extension of the path.
wxString MaskSizeRefusal(const wxString& path, const cv::Mat& picture)
{
    return OpenCv2WxUtils::ImageSizeRefusal(wxFileName(path).GetExt(), picture.size());
}

bool WriteFilterMask(const Corvane& engine, const FilterConditions& conditions, const wxString& path,
                     const std::function<bool()>& stop, wxString& reason)
{
    // Cleared first so that no text from an earlier call is left when the function returns false
    // without giving a reason.
    reason.clear();
    if (wxString why = MaskSizeRefusal(path, engine.image); !why.empty())
    {
        reason = std::move(why);
        return false;
    }
    if (engine.image.type() != CV_8UC4 && engine.image.type() != CV_8UC3)
    {
        reason = _("the panel has no picture the filter reads");
        return false;
    }
    // The filter gives no mask of such a picture only once the stop has said so.
    const cv::Mat mask = TransitionAnalyser::ApplyFilter(engine, conditions, stop);
    // Returns without a reason, which lets the caller tell a stop from the refusals above.
    if (mask.empty())
        return false;
    // Opaque white where the filter holds, transparent elsewhere.
    cv::Mat picture(mask.size(), CV_8UC4, cv::Scalar::all(0));
    // Only pixels where the mask is not zero are set; the others keep the zeros the picture was
    // filled with.
    picture.setTo(cv::Scalar::all(255), mask);
    return OpenCv2WxUtils::WriteImage(path, picture, &reason, stop);
}
}  // namespace ClassMasks
