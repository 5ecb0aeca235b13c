/*
 * Carries filter state between two image types and the popups that edit it. The two Make functions
 * for popup data first replace a class choice that is no longer in the class list, storing the
 * replacement in the image, and then hand out copies of the classes with list positions in place
 * of pointers. Popup updates are written as JSON holding either a "filter" object or a "clear"
 * mark, and the readers parse those same shapes, turning bad input into an error string. Positions
 * identify the classes on both sides, so both must use the same class order. The remaining
 * functions measure one contour and write its figures as a CSV line.
 */
#include "FilterPopupData.h"

#include "ContourAnalyser.h"
#include "Corvane.h"
#include "CsvText.h"
#include "Images/ObjectStatsImage.h"
#include "Images/TransitionNeighbourImage.h"
#include "NumberText.h"

namespace FilterPopupData
{
namespace
{
using json = nlohmann::json;

// A null entry becomes a default Class instead of being dropped, so that position i in the copy is
// still position i in the shared list, which the results of PositionOf rely on.
std::vector<Class> Values(const std::vector<std::shared_ptr<Class>>& classes)
{
    std::vector<Class> values;
    values.reserve(classes.size());
    for (const auto& cls : classes)
        values.push_back(cls ? *cls : Class());
    return values;
}

// The position of the very record in the list, or -1.
int PositionOf(const std::vector<std::shared_ptr<Class>>& classes, const std::shared_ptr<Class>& cls)
{
    // Without this check a null pointer would match a null entry of the list and pass for a chosen
    // class.
    if (!cls)
        return -1;
    for (size_t i = 0; i < classes.size(); ++i)
        if (classes[i] == cls)
            return static_cast<int>(i);
    return -1;
}

// Keeps the list's order and skips null entries, so front() is the first used class of the list.
std::vector<std::shared_ptr<Class>> UsedOf(const std::vector<std::shared_ptr<Class>>& classes)
{
    std::vector<std::shared_ptr<Class>> used;
    for (const auto& cls : classes)
        if (cls && Corvane::PassesFilter(*cls, Corvane::Used))
            used.push_back(cls);
    return used;
}

json Filtered(const PopupOptions::Target& target, json filter)
{
    return json{{"filter", std::move(filter)}, {"image", target.elementId}, {"targetPage", target.targetPage}};
}

json Cleared(const PopupOptions::Target& target)
{
    return json{{"clear", true}, {"image", target.elementId}, {"targetPage", target.targetPage}};
}

// at() throws when the key is missing. The type is checked by hand because get<int>() alone would
// accept a float and cut 2.7 down to 2.
int Index(const json& filter, const char* key)
{
    const json& value = filter.at(key);
    if (!value.is_number_integer())
        throw json::type_error::create(302, std::string(key) + " must be an integer", &value);
    return value.get<int>();
}

// The reader fills the update from the "filter" object and reports trouble by throwing. The
// half-filled update is then dropped, so a caller gets a completely read update or nullopt with
// the error set.
template <typename Update, typename Reader>
std::optional<Update> ReadUpdate(const json& payload, std::string& error, Reader read)
{
    if (!payload.is_object())
    {
        error = "the update is not an object";
        return std::nullopt;
    }
    Update update;
    // The key's presence decides, whatever its value, and a "filter" beside it is not read.
    if (payload.contains("clear"))
    {
        update.clear = true;
        return update;
    }
    try
    {
        const auto filter = payload.find("filter");
        if (filter == payload.end() || !filter->is_object())
            throw json::type_error::create(302, "\"filter\" must be an object", &payload);
        read(*filter, update);
        return update;
    }
    catch (const std::exception& e)  // the library's errors, and an unknown colour type
    {
        error = e.what();
        return std::nullopt;
    }
}
}  // namespace

ObjectFilter MakeObjectDisplayOptionsData(ObjectStatsImage& image, const Corvane& engine,
                                          const std::vector<std::shared_ptr<Class>>& classes,
                                          const PopupOptions::Target& target, const ObjDrawOptions& options)
{
    // A highlight class that is still in the list stays as the user chose it. With an invalid
    // engine or an empty list nothing is replaced, and current below may be -1.
    if (PositionOf(classes, image.GetHighlightClass()) < 0 && engine.IsValid() && !classes.empty())
    {
        const auto used = UsedOf(classes);
        // With classes A (not used) and B (used), B becomes the highlight and current is 1. With
        // none used, it is A and 0.
        image.SetHighlightClass(used.empty() ? classes.front() : used.front());
    }
    ObjectFilter input;
    input.target = target;
    input.classes = Values(classes);
    input.current = PositionOf(classes, image.GetHighlightClass());
    input.options = options;
    input.status = image.GetFilterApplied();
    return input;
}

TransitionFilter MakeTransitionFilterData(TransitionNeighbourImage& image, const Corvane& engine,
                                          const std::vector<std::shared_ptr<Class>>& classes,
                                          const PopupOptions::Target& target)
{
    const FilterConditions& filter = image.GetFilter();
    // The conditions hold weak pointers: an expired one locks to null, for which PositionOf gives
    // -1. One missing class is enough to replace the pair.
    const bool bothLive = PositionOf(classes, filter.SelClass.lock()) >= 0 && PositionOf(classes, filter.SrcClass.lock()) >= 0;
    if (!bothLive && engine.IsValid() && !classes.empty())
    {
        const auto used = UsedOf(classes);
        std::shared_ptr<Class> selected = classes.front();
        std::shared_ptr<Class> source = classes.front();
        // With B and C used, the source is B and the selected class C. With B alone used, the
        // source is B and the selected class the first of the list. With none used, both are the
        // first of the list.
        if (used.size() >= 2)
        {
            selected = used[1];
            source = used[0];
        }
        else if (used.size() == 1)
            source = used[0];
        image.SetFilterConditions(FilterConditions(selected, source, filter.Direction));
    }
    TransitionFilter input;
    input.target = target;
    input.classes = Values(classes);
    input.selected = PositionOf(classes, image.GetFilter().SelClass.lock());
    input.source = PositionOf(classes, image.GetFilter().SrcClass.lock());
    input.direction = static_cast<Direction>(image.GetFilter().Direction);
    input.status = image.GetFilterApplied();
    return input;
}

// Where names repeat, the first match wins. -1 means that no class has the name.
int FindClassIndex(const std::vector<Class>& classes, const wxString& name)
{
    for (size_t i = 0; i < classes.size(); ++i)
        if (classes[i].Name == name)
            return static_cast<int>(i);
    return -1;
}

json ObjectFilterJson(const PopupOptions::Target& target, const ObjectFilterUpdate& update)
{
    if (update.clear)
        return Cleared(target);
    return Filtered(target, json{{"selIndex", update.selIndex}, {"DisplayOptions", update.options}});
}

json TransitionFilterJson(const PopupOptions::Target& target, const TransitionFilterUpdate& update)
{
    if (update.clear)
        return Cleared(target);
    return Filtered(target,
                    json{{"selIndex", update.selIndex}, {"srcIndex", update.srcIndex}, {"direction", update.direction}});
}

std::optional<ObjectFilterUpdate> ReadObjectFilterUpdate(const json& payload, std::string& error)
{
    return ReadUpdate<ObjectFilterUpdate>(payload, error, [](const json& filter, ObjectFilterUpdate& update) {
        const int selIndex = Index(filter, "selIndex");
        // Keys missing from the options keep the defaults.
        ObjDrawOptions options;
        from_json(filter.at("DisplayOptions"), options);
        update.selIndex = selIndex;
        update.options = options;
    });
}

std::optional<TransitionFilterUpdate> ReadTransitionFilterUpdate(const json& payload, std::string& error)
{
    return ReadUpdate<TransitionFilterUpdate>(payload, error, [](const json& filter, TransitionFilterUpdate& update) {
        const int selIndex = Index(filter, "selIndex");
        const int srcIndex = Index(filter, "srcIndex");
        const json& direction = filter.at("direction");
        if (!direction.is_string())
            throw json::type_error::create(302, "\"direction\" must be a name", &direction);
        update.selIndex = selIndex;
        update.srcIndex = srcIndex;
        update.direction = direction.get<Direction>();
    });
}

// c is a position both in the class list and in engine.contours, and k a contour within that
// class. Either one out of range gives nullopt.
std::optional<ObjectStats> MakeObjectStats(const Corvane& engine, int c, int k, const wxString& unit)
{
    const std::vector<Class> classes = engine.GetClasses(Corvane::All);
    if (c < 0 || static_cast<size_t>(c) >= classes.size() || static_cast<size_t>(c) >= engine.contours.size())
        return std::nullopt;
    const ContourSet& set = engine.contours[static_cast<size_t>(c)];
    if (k < 0 || static_cast<size_t>(k) >= set.contours.size())
        return std::nullopt;
    // The stats may be shorter than the list of contours. A contour without stats is measured with
    // a pixel area of 0.
    const double pixelArea = static_cast<size_t>(k) < set.stats.size() ? set.stats[static_cast<size_t>(k)].Area : 0.0;
    ObjectStats object;
    object.className = classes[static_cast<size_t>(c)].Name;
    object.classColour = classes[static_cast<size_t>(c)].Colour;
    object.unit = unit;
    object.polyId = k;
    object.stats = ContourAnalyser::CalcScaledContourStats(set.contours[static_cast<size_t>(k)], pixelArea,
                                                           engine.GetUnitScale());
    return object;
}

// Seven columns in fixed order: class name, id, box width, box height, area, perimeter and
// circularity. Neither the unit nor a line end is written.
std::string ObjectStatsLine(const ObjectStats& object)
{
    const ContourStats& s = object.stats;
    return CsvText::Field(object.className) + "," + std::to_string(object.polyId) + "," +
           NumberText::WholeSingle(s.WidthBB, 3) + "," + NumberText::WholeSingle(s.HeightBB, 3) + "," +
           NumberText::Whole(s.Area, 3) + "," + NumberText::Whole(s.Perimeter, 3) + "," +
           NumberText::Whole(s.Circularity, 3);
}
}  // namespace FilterPopupData
