#include "ObjectMeasures.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

#include "ContourAnalyser.h"
#include "ParallelFailure.h"
#include "SettingsProvider.h"
#include "TestHook.h"

namespace
{
TestHook& MeasuresHook()
{
    static TestHook hook;
    return hook;
}

// The index of each distinct size as it is first met. Box sizes of a few pixels, the sizes of
// nearly all objects of a speckled panel, are looked up in a table.
class SizeIndex
{
public:
    // The size's index, a new one (the next) when it is new.
    std::uint32_t Find(const cv::Point2f& p, std::uint32_t next)
    {
        if (p.x >= 0.0f && p.x < kSmall && p.y >= 0.0f && p.y < kSmall && p.x == std::floor(p.x) &&
            p.y == std::floor(p.y))
        {
            std::uint32_t& slot = small[size_t(p.x) * kSmall + size_t(p.y)];
            if (slot == 0)
                slot = next + 1;
            return slot - 1;
        }
        std::uint32_t x = 0, y = 0;
        std::memcpy(&x, &p.x, sizeof x);
        std::memcpy(&y, &p.y, sizeof y);
        return others.emplace(std::uint64_t(x) << 32 | y, next).first->second;
    }

private:
    static constexpr size_t kSmall = 256;
    std::vector<std::uint32_t> small = std::vector<std::uint32_t>(kSmall * kSmall, 0);
    std::unordered_map<std::uint64_t, std::uint32_t> others;
};

// How often the measuring looks at its stop and the tests' hook.
constexpr size_t kLookEvery = 4096;

// One class's box sizes: the outer boundaries among the contours with statistics, each box as
// the pixel statistics give it. False when stopped.
bool MeasureBoxes(const ContourSet& set, ClassObjectMeasures& m, const std::function<bool()>& look)
{
    m.hasStats = !set.stats.empty();
    const size_t n = std::min(set.stats.size(), set.hierarchy.size());
    m.objects = 0;
    for (size_t i = 0; i < n; ++i)
        m.objects += set.hierarchy[i][3] == -1 ? 1 : 0;
    m.listed = m.objects <= ObjectMeasures::kListedObjects;
    if (m.listed)
        m.each.reserve(m.objects);
    SizeIndex index;
    for (size_t i = 0; i < n; ++i)
    {
        if ((i % kLookEvery) == 0 && look())
            return false;
        if (set.hierarchy[i][3] != -1)
            continue;  // a hole
        const cv::Rect box = i < set.contours.size() ? ContourAnalyser::BoundingBox(set.contours[i]) : cv::Rect();
        const cv::Point2f size(float(box.width), float(box.height));
        const std::uint32_t k = index.Find(size, static_cast<std::uint32_t>(m.sizes.size()));
        if (k == m.sizes.size())
        {
            m.sizes.push_back(size);
            m.counts.push_back(0);
        }
        ++m.counts[k];
        if (m.listed)
            m.each.push_back(size);
    }
    return true;
}
}  // namespace

bool MeasureObjects(const std::vector<ContourSet>& sets, std::pair<double, double> scale,
                    const std::vector<bool>& boxes, bool summaries, int threads, ObjectMeasures& measures,
                    const std::function<bool()>& stop)
{
    measures = ObjectMeasures();
    measures.scale = scale;
    measures.classes.resize(sets.size());
    const std::function<void()> hook = MeasuresHook().Get();
    // A failure inside the team comes out once the team has ended; a failure or a stop ends the
    // other classes' work at their next look.
    ParallelFailure failure("object measures");
    std::atomic<bool> ended{false};
    const auto look = [&] {
        if (hook)
            hook();
        if ((stop && stop()) || failure.Failed())
            ended = true;
        return ended.load();
    };
    const auto wanted = [&](size_t k) { return k < boxes.size() && boxes[k]; };
    size_t work = 0;
    for (size_t k = 0; k < sets.size(); ++k)
        work += wanted(k) || summaries ? sets[k].hierarchy.size() : 0;
    constexpr size_t kObjectsPerThread = 16384;
    const int team = static_cast<int>(
        std::clamp<size_t>(std::min(work / kObjectsPerThread, sets.size()), 1, size_t(std::max(threads, 1))));
#pragma omp parallel for num_threads(team) schedule(dynamic)
    for (size_t k = 0; k < sets.size(); ++k)
        failure.Run([&] {
            ClassObjectMeasures& m = measures.classes[k];
            if (ended || (wanted(k) && !MeasureBoxes(sets[k], m, look)))
                return;
            if (summaries)
            {
                for (const cv::Vec4i& h : sets[k].hierarchy)
                    m.outer += h[3] == -1 ? 1 : 0;
                m.summary = ContourAnalyser::CalcContourAggregateStatsForUnit(sets[k], scale, false, look);
            }
        });
    failure.Rethrow();
    return !ended;
}

ObjectClasses CopyObjectClasses(const Corvane& engine)
{
    ObjectClasses classes;
    classes.reserve(engine.classes.size());
    for (const std::shared_ptr<Class>& cls : engine.classes)
        classes.push_back(cls ? std::optional<Class>(*cls) : std::nullopt);
    return classes;
}

ObjectMeasures MeasureObjects(const Corvane& engine, Corvane::FilterType filter, bool summaries)
{
    std::vector<bool> boxes(engine.contours.size(), false);
    for (size_t k = 0; k < boxes.size() && k < engine.classes.size(); ++k)
        boxes[k] = engine.classes[k] && Corvane::PassesFilter(*engine.classes[k], filter);
    ObjectMeasures measures;
    MeasureObjects(engine.contours, engine.GetUnitScale(), boxes, summaries, AnalysisThreadCount(), measures);
    return measures;
}

void SetObjectMeasuresTestHook(std::function<void()> hook)
{
    MeasuresHook().Set(std::move(hook));
}
