#pragma once

// What the filter popups of the page images and the object statistics popup are given and send
// back, as typed records, window-free. The builders pick the classes the popups start with; the
// readers turn a popup's answer into a record or refuse it with the reason, never by throwing.
// Classes travel with their position in the panel's list of all classes, so that two classes of
// one name (a project file can hold them) are still told apart.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "Class.h"
#include "Contours.h"
#include "JsonText.h"
#include "ObjDrawOptions.h"
#include "PopupOptions.h"
#include "Transitions.h"

class Corvane;
class ObjectStatsImage;
class TransitionNeighbourImage;

namespace FilterPopupData
{
// The object filter popup's input. current: the highlighted class's position in classes, or -1.
struct ObjectFilter
{
    PopupOptions::Target target;  // the image id and the page
    std::vector<Class> classes;    // every class of the panel, in its order
    int current = -1;
    ObjDrawOptions options;  // the drawing options in force
    bool status = false;     // the image shows an object overlay now
};

// The transition filter popup's input. selected, source: positions in classes, or -1.
struct TransitionFilter
{
    PopupOptions::Target target;
    std::vector<Class> classes;
    int selected = -1;
    int source = -1;
    Direction direction = Direction::Cardinal;
    bool status = false;  // the image shows a filter result now
};

// Gives an image that has no live highlight class the first used class (the first class when
// none is used), then the popup's input. classes: the engine's list of all classes.
ObjectFilter MakeObjectDisplayOptionsData(ObjectStatsImage& image, const Corvane& engine,
                                          const std::vector<std::shared_ptr<Class>>& classes,
                                          const PopupOptions::Target& target, const ObjDrawOptions& options);
// Gives an image without both of its classes the second used class to highlight and the first
// as the source (with one used class: the first class and the used one; none: the first class
// twice), then the popup's input.
TransitionFilter MakeTransitionFilterData(TransitionNeighbourImage& image, const Corvane& engine,
                                          const std::vector<std::shared_ptr<Class>>& classes,
                                          const PopupOptions::Target& target);

// The index of the first class of that name (same characters), or -1.
int FindClassIndex(const std::vector<Class>& classes, const wxString& name);

// An answer of a filter popup: a clear, or the classes (positions, -1 for none) and options.
struct ObjectFilterUpdate
{
    bool clear = false;
    int selIndex = -1;
    ObjDrawOptions options;
};

struct TransitionFilterUpdate
{
    bool clear = false;
    int selIndex = -1;
    int srcIndex = -1;
    Direction direction = Direction::Cardinal;
};

// The popups' answers as JSON: {"clear": true, "image", "targetPage"} or {"filter": {...},
// "image", "targetPage"}.
nlohmann::json ObjectFilterJson(const PopupOptions::Target& target, const ObjectFilterUpdate& update);
nlohmann::json TransitionFilterJson(const PopupOptions::Target& target, const TransitionFilterUpdate& update);
// A payload that holds "clear" is a clear, whatever else it holds.
std::optional<ObjectFilterUpdate> ReadObjectFilterUpdate(const nlohmann::json& payload, std::string& error);
std::optional<TransitionFilterUpdate> ReadTransitionFilterUpdate(const nlohmann::json& payload, std::string& error);

// One object for the object statistics popup.
struct ObjectStats
{
    wxString className;
    wxString classColour;  // #RRGGBB
    wxString unit;         // short name of the distance unit
    int polyId = 0;        // the object's index among its class's contours
    ContourStats stats;    // in distance units
};

// The object of class c, contour k, with its statistics scaled to distance units; nothing when
// c or k names no object of the engine.
std::optional<ObjectStats> MakeObjectStats(const Corvane& engine, int c, int k, const wxString& unit);

// "name,id,width,height,area,perimeter,circularity": the name as a CSV field (RFC 4180), the
// numbers with three decimals and a decimal point whatever the locale.
std::string ObjectStatsLine(const ObjectStats& object);
}  // namespace FilterPopupData
