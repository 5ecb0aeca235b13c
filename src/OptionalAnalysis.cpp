#include "OptionalAnalysis.h"

#include <algorithm>

#include <wx/intl.h>
#include <wx/log.h>

#include "Corvane.h"
#include "NumberText.h"

namespace
{
// The percentage as a whole number, rounded as the pages round their numbers.
wxString ProgressText(const wxString& step, double percent)
{
    return step + "... Total progress: " + wxString::FromUTF8(NumberText::Shown(percent, 0)) + "%";
}
}  // namespace

OptionalAnalysisRun::OptionalAnalysisRun(const Corvane& engine, bool variogramPage, bool transitionsPage,
                                         bool objectsPage)
{
    const int classCount = static_cast<int>(engine.GetClasses(Corvane::All).size());
    variogram = {variogramPage && engine.GetUsedSemivariograms().empty(), classCount};
    transitions = {transitionsPage && engine.transitions.empty(), 1};
    objects = {objectsPage && engine.contours.empty(), classCount};
    for (const OptionalAnalysis* analysis : {&variogram, &transitions, &objects})
        if (analysis->run)
            total += analysis->weight;
}

bool AnalysisProgress::Between(double, const wxString&)
{
    const std::atomic<bool>* stop = StopFlag();
    return !stop || !stop->load();
}

bool OptionalAnalysisRun::Advance()
{
    ++counter;
    const double percent = counter != 0 && total != 0 ? 100.0 * counter / total : 0.0;
    return !progress || progress->Update(counter, ProgressText(stepText, percent));
}

bool OptionalAnalysisRun::AdvanceLags(std::int64_t done, std::int64_t lags)
{
    if (!progress || lags <= 0)
        return true;
    return ShowBetween(variogramStart +
                       variogram.weight * static_cast<double>(std::clamp<std::int64_t>(done, 0, lags)) / lags);
}

bool OptionalAnalysisRun::AdvanceObjects(double classesDone)
{
    if (!progress)
        return true;
    return ShowBetween(objectsStart + std::clamp(classesDone, 0.0, static_cast<double>(objects.weight)));
}

bool OptionalAnalysisRun::ShowBetween(double value)
{
    const double percent = total != 0 ? 100.0 * value / total : 0.0;
    return progress->Between(value, ProgressText(stepText, percent));
}

int OptionalAnalysisRun::Run(Corvane& engine, AnalysisProgress& report)
{
    progress = &report;
    const ProgressCallback callback = [this](int) { return Advance(); };
    int result = 2;
    if (variogram.run)
    {
        step = 1;
        stepText = _("Creating semivariogram");
        variogramStart = counter;
        // The classes are counted in batches: the lag loop's reports move the count between them.
        result = engine.CalcSemivariogram(engine.pixelSize, callback, [this](std::int64_t done, std::int64_t lags) {
            return AdvanceLags(done, lags);
        });
    }
    if (result == 2 && transitions.run)
    {
        step = 2;
        counter += transitions.weight;
        // Transitions report no progress of their own: a cancel confirmed here stops before them,
        // one confirmed while they count stops them at their next rows.
        result = report.Update(counter, _("Calculating transitions"))
                     ? engine.CalcTransitionStats(Direction::All, false, report.StopFlag())
                     : 1;
    }
    if (result == 2 && objects.run)
    {
        step = 3;
        stepText = _("Analysing objects");
        objectsStart = counter;
        // The labelling and tracing report from inside each class, so that a cancel stops them
        // where they are and the count moves between the classes.
        result = engine.CalcContourData(callback, [this](double classesDone) { return AdvanceObjects(classesDone); });
    }
    progress = nullptr;
    step = 0;
    if (result == 1)
        wxLogMessage("Cancelled");
    return result;
}

void OptionalAnalysisRun::ClearUnfinished(Corvane& engine) const
{
    if (step == 1)
        engine.variograms.clear();
    else if (step == 2)
        engine.transitions.clear();
    else if (step == 3)
        engine.contours.clear();
}
