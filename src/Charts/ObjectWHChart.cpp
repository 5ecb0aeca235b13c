/*
 * Plots the width of objects against their thickness, one scatter dataset per used class.
 * MakeConfig goes through MakeConfigOf, which measures the objects and comes back to
 * MakeTitledOptions and MakeConfigFrom. The latter collects box sizes in pixels, thins them when
 * there are too many, and only then scales them to the distance unit.
 */
#include "Charts/ObjectWHChart.h"

#include <algorithm>

#include <wx/intl.h>
#include <wx/log.h>

#include "AppSettings.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "SettingsProvider.h"


// Thins the lists in place, in their order. The limit is a target and not a hard bound: each list
// rounds its share up and may add up to four extreme points. A limit of 0 means no thinning.
void ThinScatter(std::vector<std::vector<cv::Point2f>>& lists, std::size_t limit)
{
    size_t total = 0;
    for (const auto& list : lists)
        total += list.size();
    if (total <= limit || limit == 0)
        return;
    // Rounded up, so that the stride is large enough: 25000 points with a limit of 10000 give
    // 34999 / 10000 = 3, and every third point stays.
    const size_t stride = (total + limit - 1) / limit;
    for (auto& list : lists)
    {
        if (list.empty())
            continue;
        std::vector<bool> keep(list.size(), false);
        for (size_t i = 0; i < list.size(); i += stride)
            keep[i] = true;
        const auto byX = [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; };
        const auto byY = [](const cv::Point2f& a, const cv::Point2f& b) { return a.y < b.y; };
        const auto [minX, maxX] = std::minmax_element(list.begin(), list.end(), byX);
        const auto [minY, maxY] = std::minmax_element(list.begin(), list.end(), byY);
        // The outermost points are kept whatever the stride, so that thinning does not shrink the
        // extent of a class on either axis.
        for (const auto extreme : {minX, maxX, minY, maxY})
            keep[size_t(extreme - list.begin())] = true;
        // The kept points move forward within the list. This is sound because kept never passes i,
        // and the extreme iterators are no longer needed.
        size_t kept = 0;
        for (size_t i = 0; i < list.size(); ++i)
            if (keep[i])
                list[kept++] = list[i];
        list.resize(kept);
    }
}

ObjWidthHeightChart::ObjWidthHeightChart(const wxString& title, ChartType type) : ChartBase(title, type) {}

nlohmann::json ObjWidthHeightChart::MakeOptions()
{
    json options = ChartBase::MakeOptions();
    const wxString unit = GetAppSettings().GetDistUnitName(true);
    options["maintainAspectRatio"] = false;
    options["scales"]["x"]["title"]["text"] = wxString::Format("Width (%s)", unit);
    options["scales"]["y"]["title"]["text"] = wxString::Format("Thickness (%s)", unit);
    return options;
}

nlohmann::json ObjWidthHeightChart::MakeConfig(const Corvane& engine)
{
    return MakeConfigOf(engine);
}

nlohmann::json ObjWidthHeightChart::MakeTitledOptions()
{
    return MakeOptions();
}

nlohmann::json ObjWidthHeightChart::MakeConfigFrom(nlohmann::json options, const ObjectClasses& classes,
                                                   const ObjectMeasures& measures, bool valid)
{
    json data;
    options["interaction"]["mode"] = "nearest";
    options["scales"]["x"]["type"] = logX ? "logarithmic" : "linear";
    options["scales"]["y"]["type"] = logY ? "logarithmic" : "linear";
    const json plugins = json::array({MakeSettingsButtonPluginId()});

    // The used classes that have objects computed.
    std::vector<size_t> used;
    // Classes and measures belong together by index, so the loop ends with the shorter list.
    for (size_t k = 0; k < classes.size() && k < measures.classes.size(); ++k)
        if (classes[k] && Corvane::PassesFilter(*classes[k], Corvane::Used))
            used.push_back(k);
    if (!valid || used.empty())
    {
        options["scales"]["x"]["suggestedMin"] = 0;
        options["scales"]["x"]["suggestedMax"] = 100;
        options["scales"]["y"]["suggestedMin"] = 0;
        options["scales"]["y"]["suggestedMax"] = 100;
        return ChartConfig(type, data, options, plugins);
    }

    size_t objects = 0;
    for (const size_t k : used)
        objects += measures.classes[k].objects;
    // This goes by the number of objects, not of points: many objects of few distinct sizes count
    // as decimated too, though ThinScatter then finds nothing to drop.
    const bool decimated = objects > kMaxPoints;

    // The box sizes in pixels, one list per class that has statistics: every object's, or each
    // distinct size once when there are too many.
    std::vector<size_t> shown;
    std::vector<std::vector<cv::Point2f>> lists;
    for (const size_t k : used)
    {
        const ClassObjectMeasures& m = measures.classes[k];
        if (!m.hasStats)
        {
            wxLogWarning("Object w/h scatter plot: no stats available for class %s", classes[k]->Name);
            continue;
        }
        // Classes without statistics are left out, so from here on lists[j] belongs to
        // classes[shown[j]] and no longer to used[j].
        shown.push_back(k);
        lists.push_back(decimated || !m.listed ? m.sizes : m.each);
    }
    if (decimated)
        ThinScatter(lists, kMaxPoints);

    const auto [sx, sy] = measures.scale;
    size_t drawn = 0;
    for (size_t j = 0; j < lists.size(); ++j)
    {
        json points = json::array();
        for (const cv::Point2f& p : lists[j])
            points.push_back({{"x", p.x * sx}, {"y", p.y * sy}});
        drawn += lists[j].size();
        const Class& cls = *classes[shown[j]];
        data["datasets"].push_back({{"label", cls.Name}, {"data", std::move(points)}, {"backgroundColor", cls.Colour}});
    }
    if (decimated)
    {
        const wxString note = wxString::Format(_("(decimated: %zu points for %zu objects)"), drawn, objects);
        options["plugins"]["title"]["display"] = true;
        // The note is put after the chart's own title, or stands alone when there is none.
        options["plugins"]["title"]["text"] = title.empty() ? note : title + " " + note;
    }
    return ChartConfig(type, data, options, plugins);
}
