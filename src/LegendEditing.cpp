/*
 * Holds the rules for editing a list of classes as free functions without state: checking names,
 * comparing colours, choosing the rows to show or hide, listing the classes as text and
 * recolouring pixels. Only the recolouring changes its argument; the others return an answer for
 * the caller to apply. Colours travel as text and are parsed where their values matter.
 */
#include "LegendEditing.h"

#include <wx/colour.h>

#include "ImageUtils.h"
#include "OpenCv2WxUtils.h"

namespace LegendEditing
{
NameCheck CheckNewClassName(const std::vector<Class>& classes, const wxString& currentName, const wxString& newName)
{
    if (newName.empty())
        return NameCheck::Empty;
    // Has to precede the search, which would otherwise find the class's own name and call it a
    // duplicate. The search ignores case: "tree" is refused beside another class's "Tree".
    if (newName == currentName)
        return NameCheck::Accepted;
    for (const Class& cls : classes)
        if (cls.Name.IsSameAs(newName, false))
            return NameCheck::Duplicate;
    return NameCheck::Accepted;
}

bool SameColour(const wxString& first, const wxString& second)
{
    if (first == second)
        return true;
    // Different spellings can mean one colour, such as "#FF0000" and "rgb(255, 0, 0)". Texts that
    // do not parse are the same only when identical, which the test above has settled.
    const wxColour a(first);
    const wxColour b(second);
    return a.IsOk() && b.IsOk() && OpenCv2WxUtils::ColourToVec4b(a) == OpenCv2WxUtils::ColourToVec4b(b);
}

bool ColourInUse(const std::vector<Class>& classes, const wxString& colour)
{
    for (const Class& cls : classes)
        if (SameColour(cls.Colour, colour))
            return true;
    return false;
}

std::vector<std::pair<unsigned, bool>> VisibilityChanges(const std::vector<Class>& classes, const wxString& action)
{
    std::vector<std::pair<unsigned, bool>> changes;
    // Any action but "toggle" and "show" hides. For a shown class, one out of use and a hidden
    // one, "show" gives {2, true} alone, and "toggle" gives {0, false} and {2, true}: rows count
    // the skipped classes too.
    const bool toggle = action == "toggle";
    for (unsigned row = 0; row < classes.size(); ++row)
    {
        const Class& cls = classes[row];
        if (!cls.Use)
            continue;
        const bool shown = toggle ? !cls.Show : action == "show";
        if (!toggle && cls.Show == shown)
            continue;
        changes.emplace_back(row, shown);
    }
    return changes;
}

wxString ClassListText(const std::vector<Class>& classes, const wxString& kind)
{
    wxString text;
    for (const Class& cls : classes)
    {
        if (kind == "name")
            text += cls.Name;
        else if (kind == "hex")
            text += cls.Colour;
        else
            text += wxColour(cls.Colour).GetAsString(wxC2S_CSS_SYNTAX);
        // The last line gets its line feed as well; an empty list gives an empty text.
        text += "\n";
    }
    return text;
}

bool RecolourPixels(cv::Mat& image, const wxString& from, const wxString& to)
{
    const wxColour oldColour(from);
    const wxColour newColour(to);
    if (image.empty() || image.type() != CV_8UC4 || !oldColour.IsOk() || !newColour.IsOk())
        return false;
    ImageUtils::ReplaceColours(image, {OpenCv2WxUtils::ColourToVec4b(oldColour)},
                               OpenCv2WxUtils::ColourToVec4b(newColour));
    // True means that the request was valid, not that a pixel had the old colour.
    return true;
}
}  // namespace LegendEditing
