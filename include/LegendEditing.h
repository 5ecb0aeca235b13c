#pragma once

// The rules of editing the main window's legend, apart from the window: class names, colours in
// use, show/hide/toggle over all classes and the clipboard lists.

#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/string.h>

#include "Class.h"

namespace LegendEditing
{
enum class NameCheck
{
    Accepted,
    Empty,
    Duplicate,  // another class (or the same one in other letter case) has the name
};

// A new name for the class now named currentName. Names are compared ignoring case, except that
// the class's own, exactly unchanged name is accepted.
NameCheck CheckNewClassName(const std::vector<Class>& classes, const wxString& currentName, const wxString& newName);

// Whether two colour texts denote the same colour, whatever their notation ("#ff0000",
// "#FF0000", "red"); unreadable texts are only equal as texts.
bool SameColour(const wxString& first, const wxString& second);
// Whether a class has the colour.
bool ColourInUse(const std::vector<Class>& classes, const wxString& colour);

// The rows whose Show changes for "show", "hide" or "toggle", with their new states, in row order.
// Unused classes are never touched; for show and hide a class already in that state is skipped.
std::vector<std::pair<unsigned, bool>> VisibilityChanges(const std::vector<Class>& classes, const wxString& action);

// All classes, one line each, each line ended by "\n": the names for "name", the colour texts as
// stored for "hex", the colours in CSS notation for any other kind.
wxString ClassListText(const std::vector<Class>& classes, const wxString& kind);

// Every pixel of the colour `from` takes the colour `to`; false (nothing changed) for an image
// that is not 8-bit BGRA or a colour text that cannot be read.
bool RecolourPixels(cv::Mat& image, const wxString& from, const wxString& to);
}  // namespace LegendEditing
