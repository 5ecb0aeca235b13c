#include "Charts/ObjectWHChart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include <wx/intl.h>
#include <wx/log.h>

#include "AppSettings.h"
#include "ContourAnalyser.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "ParallelFailure.h"
#include "SettingsProvider.h"

namespace
{
// The distinct points of one list, in the order of their first occurrence. Box sizes of a few
// pixels, the sizes of nearly all objects of a speckled panel, are looked up in a table.
class DistinctPoints
{
public:
    void Add(const cv::Point2f& p)
    {
        if (p.x >= 0.0f && p.x < kSmall && p.y >= 0.0f && p.y < kSmall && p.x == std::floor(p.x) &&
            p.y == std::floor(p.y))
        {
            std::uint8_t& seen = small[size_t(p.x) * kSmall + size_t(p.y)];
            if (seen)
                return;
            seen = 1;
        }
        else
        {
            std::uint32_t x = 0, y = 0;
            std::memcpy(&x, &p.x, sizeof x);
            std::memcpy(&y, &p.y, sizeof y);
            if (!others.insert(std::uint64_t(x) << 32 | y).second)
                return;
        }
        points.push_back(p);
    }
    std::vector<cv::Point2f> points;

private:
    static constexpr size_t kSmall = 256;
    std::vector<std::uint8_t> small = std::vector<std::uint8_t>(kSmall * kSmall, 0);
    std::unordered_set<std::uint64_t> others;
};
}  // namespace

void ThinScatter(std::vector<std::vector<cv::Point2f>>& lists, std::size_t limit)
{
    size_t total = 0;
    for (const auto& list : lists)
        total += list.size();
    if (total <= limit || limit == 0)
        return;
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
        for (const auto extreme : {minX, maxX, minY, maxY})
            keep[size_t(extreme - list.begin())] = true;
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
    json data;
    json options = MakeOptions();
    options["interaction"]["mode"] = "nearest";
    options["scales"]["x"]["type"] = logX ? "logarithmic" : "linear";
    options["scales"]["y"]["type"] = logY ? "logarithmic" : "linear";
    const json plugins = json::array({MakeSettingsButtonPluginId()});

    const std::vector<ClassContours> sets = engine.GetContourData(Corvane::Used);
    if (!engine.IsValid() || sets.empty())
    {
        options["scales"]["x"]["suggestedMin"] = 0;
        options["scales"]["x"]["suggestedMax"] = 100;
        options["scales"]["y"]["suggestedMin"] = 0;
        options["scales"]["y"]["suggestedMax"] = 100;
        return ChartConfig(type, data, options, plugins);
    }

    // Outer boundaries only, holes left out.
    const auto outerCount = [](const ContourSet& set) { return std::min(set.stats.size(), set.hierarchy.size()); };
    size_t objects = 0;
    for (const ClassContours& entry : sets)
        for (size_t i = 0; i < outerCount(entry.contours); ++i)
            objects += entry.contours.hierarchy[i][3] == -1 ? 1 : 0;
    const bool decimated = objects > kMaxPoints;

    // The box sizes in pixels, one list per class that has statistics; a team takes the classes
    // of many objects.
    std::vector<const ClassContours*> shown;
    for (const ClassContours& entry : sets)
    {
        if (entry.contours.stats.empty())
            wxLogWarning("Object w/h scatter plot: no stats available for class %s", entry.cls.Name);
        else
            shown.push_back(&entry);
    }
    std::vector<std::vector<cv::Point2f>> lists(shown.size());
    constexpr size_t kObjectsPerThread = 16384;
    const int team = static_cast<int>(
        std::clamp<size_t>(std::min(objects / kObjectsPerThread, shown.size()), 1, size_t(AnalysisThreadCount())));
    ParallelFailure failure("object scatter");
#pragma omp parallel for num_threads(team) schedule(dynamic)
    for (size_t k = 0; k < shown.size(); ++k)
        failure.Run([&] {
            const ContourSet& set = shown[k]->contours;
            DistinctPoints distinct;
            for (size_t i = 0; i < outerCount(set); ++i)
            {
                if (set.hierarchy[i][3] != -1)
                    continue;
                const cv::Rect box =
                    i < set.contours.size() ? ContourAnalyser::BoundingBox(set.contours[i]) : cv::Rect();
                const cv::Point2f size(float(box.width), float(box.height));
                if (decimated)
                    distinct.Add(size);
                else
                    lists[k].push_back(size);
            }
            if (decimated)
                lists[k] = std::move(distinct.points);
        });
    failure.Rethrow();
    if (decimated)
        ThinScatter(lists, kMaxPoints);

    const auto [sx, sy] = engine.GetUnitScale();
    size_t drawn = 0;
    for (size_t k = 0; k < lists.size(); ++k)
    {
        json points = json::array();
        for (const cv::Point2f& p : lists[k])
            points.push_back({{"x", p.x * sx}, {"y", p.y * sy}});
        drawn += lists[k].size();
        data["datasets"].push_back({{"label", shown[k]->cls.Name}, {"data", std::move(points)},
                                    {"backgroundColor", shown[k]->cls.Colour}});
    }
    if (decimated)
    {
        const wxString note = wxString::Format(_("(decimated: %zu points for %zu objects)"), drawn, objects);
        options["plugins"]["title"]["display"] = true;
        options["plugins"]["title"]["text"] = title.empty() ? note : title + " " + note;
    }
    return ChartConfig(type, data, options, plugins);
}
