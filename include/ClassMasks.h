#pragma once

// Class masks: images of a panel's size, transparent except at the pixels of one class, and the
// files they are written to. No window is involved, so all of it runs without a display.

#include <functional>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/string.h>

#include "Class.h"
#include "Transitions.h"
#include "ExportClassesSettings.h"
#include "ExportProgress.h"

class Corvane;

namespace ClassMasks
{
// The opaque BGRA value of a "#RRGGBB" colour text; nothing for any other text.
std::optional<cv::Vec4b> ParseMaskColour(const wxString& text);

// The colour every mask is painted in when the settings ask for one colour (white when their
// colour text is not valid); nothing when each class keeps its own colour.
std::optional<cv::Vec4b> MaskColour(const ExportClassesSettings& settings);

// The colour the class's pixels get in its mask, always opaque: maskColour when given, otherwise
// the class colour, except that a fully transparent class colour (the background) gives white.
cv::Vec4b MaskPaintColour(const Class& cls, const std::optional<cv::Vec4b>& maskColour);

// An image of the BGRA image's size, transparent (all bytes 0) except at the pixels equal to the
// class colour, which get MaskPaintColour. A class colour that is not a valid colour text marks
// no pixel. Empty when the image is not 8-bit BGRA.
cv::Mat MakeClassMask(const cv::Mat& bgra, const Class& cls, const std::optional<cv::Vec4b>& maskColour);

// The file extension of a mask: the type's first extension, "png" for a type without one.
wxString MaskFileExtension(const FileType& fileType);

// One file name per class, in class order: the base name, the class name and "." extension.
// Path separators and control characters are removed from the base and class names, a class
// name left empty becomes "Class<n>" (n counting from 1), and a name met before (ignoring case)
// gets "_2", "_3", ... so that every file name is unique and a single name inside one folder.
std::vector<wxString> MaskFileNames(const std::vector<Class>& classes, const wxString& baseName,
                                    const wxString& extension);

// The full paths of the masks of all classes inside settings.directory, in class order.
std::vector<wxString> MaskFilePaths(const std::vector<Class>& classes, const ExportClassesSettings& settings);

// The mask files that already exist, so that the caller can ask once before replacing them.
std::vector<wxString> ExistingMaskFiles(const std::vector<Class>& classes, const ExportClassesSettings& settings);

// True when the path names an entry directly inside the directory (after resolving "." and "..").
bool LiesInsideDirectory(const wxString& path, const wxString& directory);

// Why a base name cannot be used for the all-classes export; empty when it can.
wxString MaskBaseNameRefusal(const wxString& baseName);
// Why masks cannot be written into the directory; empty when they can.
wxString MaskDirectoryRefusal(const wxString& directory);

struct MaskExportResult
{
    int written = 0;
    int total = 0;
    std::vector<wxString> failed;  // the paths that could not be written
    bool cancelled = false;        // the progress answered false; the later masks were not tried
    wxString reason;               // why the first mask that failed was not written
};

// Writes the mask of every class into settings.directory (see MaskFilePaths), replacing files of
// the same names, each whole or not at all (ExportFile). A mask is counted as written only when
// its file was written. The progress is told the masks done, after each one. A format that
// cannot hold the panel's size writes none, with the reason.
MaskExportResult WriteClassMasks(const cv::Mat& bgra, const std::vector<Class>& classes,
                                 const ExportClassesSettings& settings,
                                 const ExportProgress& progress = ExportProgress());
// Why a mask of the picture's size cannot be written to the path (the format's bound on its
// size); empty when it can.
wxString MaskSizeRefusal(const wxString& path, const cv::Mat& picture);

// Writes the transition filter's mask of the engine's panel to the path: opaque white where the
// filter holds, transparent elsewhere. The filter and the PNG writer hear stop. False with the
// reason when nothing was written; false with an empty reason once stop said so (the file as it
// was).
bool WriteFilterMask(const Corvane& engine, const FilterConditions& conditions, const wxString& path,
                     const std::function<bool()>& stop, wxString& reason);
}  // namespace ClassMasks
