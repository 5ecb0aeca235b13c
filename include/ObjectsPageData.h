#pragma once

// The Objects page's charts and table as the scripts that carry them, built beside the window
// from the panel's objects. What the window's thread takes for it (ObjectsPageInput) are copies of
// the classes and of the page's elements, with what they need of the settings; the objects are
// read where the engine holds them, which the window changes only once the building has ended
// (NewestJobWorker::Abandon).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "JsonText.h"

#include "Charts/ChartVariant.h"
#include "ObjectMeasures.h"
#include "Tables/TableVariant.h"

class Corvane;

// The measures of one set of objects, shared by every page job made for that set, so that the set
// is measured once: the job that measures hands them to the jobs after it, and a job told to stop
// because another job of the same set supersedes it measures on, for that job.
class ObjectMeasuresShare
{
public:
    // The measures once a job has taken them, else null.
    std::shared_ptr<const ObjectMeasures> Get() const;
    void Put(std::shared_ptr<const ObjectMeasures> measures);

    // A job's hold on the share, from the job's making until it has ended or been dropped.
    class Claim
    {
    public:
        Claim() = default;
        explicit Claim(std::shared_ptr<ObjectMeasuresShare> share);
        Claim(const Claim& other);
        Claim& operator=(const Claim& other);
        ~Claim();
        ObjectMeasuresShare* operator->() const { return share.get(); }
        explicit operator bool() const { return share != nullptr; }
        // Whether another job holds the share too: one that waits for these measures.
        bool Shared() const;

    private:
        void Release();
        std::shared_ptr<ObjectMeasuresShare> share;
    };

private:
    mutable std::mutex mutex;
    std::shared_ptr<const ObjectMeasures> measures;
    std::atomic<int> claims{0};
};

struct ObjectsPageInput
{
    // The engine's objects (read in place) and its scales; valid whether it can show objects.
    const std::vector<ContourSet>* sets = nullptr;
    std::pair<double, double> scale{1.0, 1.0};
    bool valid = false;
    int threads = 1;
    ObjectClasses classes;
    nlohmann::json classStates;
    // The measures of these objects when they were taken already, or null; the share of the jobs
    // of these objects, when there is one.
    std::shared_ptr<const ObjectMeasures> measures;
    ObjectMeasuresShare::Claim share;
    // The page's charts with the options they make from the settings, and its tables (none when
    // only the charts are drawn again).
    struct Chart
    {
        ChartVariant chart;
        nlohmann::json options;
    };
    std::vector<Chart> charts;
    std::vector<TableVariant> tables;
    // Only the classes' colours changed: the charts are sent their new colours, not drawn anew.
    bool coloursOnly = false;
    // The classes' use changed: a chart may get its changed datasets alone (against the
    // configuration its copy holds as shown).
    bool datasetsOnly = false;
};

struct ObjectsPageData
{
    std::shared_ptr<const ObjectMeasures> measures;
    // UTF-8, in the order they are to run: the charts', then the tables'.
    std::vector<std::string> scripts;
    // The charts as they were built (the object histogram keeps the ranges of the objects it
    // showed), each holding the configuration its page shows once the scripts have run.
    std::vector<ChartVariant> charts;
    // For each of them, the configuration the scripts were made against (that of the input's
    // chart, or null) and the one made now, with the class states: a chart that the page was
    // sent another configuration for meanwhile is made anew from it.
    std::vector<std::shared_ptr<const nlohmann::json>> shownBefore;
    std::vector<std::shared_ptr<const nlohmann::json>> made;
    nlohmann::json classStates;
};

// Whether every chart and table of a page reads the objects alone, so that the page can be built
// beside the window.
bool ReadsObjectsOnly(const std::vector<ChartVariant>& charts, const TableMap& tables);
// The input for such a page, taken on the thread that changes the engine; the charts' options
// are made here, as they read the settings. Tables only when withTables.
ObjectsPageInput MakeObjectsPageInput(const Corvane& engine, const std::vector<ChartVariant>& charts,
                                      const TableMap& tables, bool withTables,
                                      std::shared_ptr<const ObjectMeasures> measures);
// Builds the page's scripts, measuring the objects when neither the input nor its share has
// measures (and putting them in the share); false when stop said to give up. What the building throws (a failed allocation) is thrown.
bool BuildObjectsPage(const ObjectsPageInput& input, ObjectsPageData& data, const std::function<bool()>& stop = {});
