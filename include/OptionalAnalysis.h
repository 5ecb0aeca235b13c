#pragma once

// The optional analyses of a panel (semivariogram, transitions, objects), run in that order for
// the result pages that are shown and whose results are still missing, under one progress
// report that can cancel them. Window-free: the main window supplies the progress dialog.

#include <atomic>
#include <cstdint>

#include <wx/string.h>

class Corvane;

// Whether an analysis runs and its share of the progress count.
struct OptionalAnalysis
{
    bool run = false;
    int weight = 0;
};

// Shows the progress count with a message; false when the user has chosen to stop.
class AnalysisProgress
{
public:
    virtual ~AnalysisProgress() = default;
    virtual bool Update(int value, const wxString& message) = 0;
    // Shows a count between two whole steps (part of the step in progress done), from inside a
    // long step; false when the user has chosen to stop. By default it only looks at StopFlag.
    virtual bool Between(double value, const wxString& message);
    // Set once the user has chosen to stop, for the steps that look at it between their reports;
    // none by default.
    virtual const std::atomic<bool>* StopFlag() const { return nullptr; }
};

class OptionalAnalysisRun
{
public:
    // The analyses whose pages are shown and whose results the engine lacks; the semivariogram
    // and the objects weigh one per class, the transitions one.
    OptionalAnalysisRun(const Corvane& engine, bool variogramPage, bool transitionsPage, bool objectsPage);

    int Total() const { return total; }
    const OptionalAnalysis& Variogram() const { return variogram; }
    const OptionalAnalysis& Transitions() const { return transitions; }
    const OptionalAnalysis& Objects() const { return objects; }

    // Runs the analyses in order; a step that is cancelled or refuses its input ends the run.
    // The engine's result of the last step that ran (0 invalid input, 1 cancelled, 2 done); 2
    // when none ran. A cancel is logged as "Cancelled".
    int Run(Corvane& engine, AnalysisProgress& progress);

    // The engine's progress callback: counts one unit and shows the step and the percentage.
    bool Advance();
    // The semivariogram's lag loop: done of total lags counted, shown as that part of its units.
    bool AdvanceLags(std::int64_t done, std::int64_t total);
    // The objects' work between two classes: the classes done, a part of the next included.
    bool AdvanceObjects(double classesDone);

    // After a run that failed part way: the results of the step that was running, which may be
    // incomplete, are cleared, so that the panel goes on without that analysis.
    void ClearUnfinished(Corvane& engine) const;

private:
    OptionalAnalysis variogram;
    OptionalAnalysis transitions;
    OptionalAnalysis objects;
    int total = 0;
    int counter = 0;
    // Shows a count between two whole steps.
    bool ShowBetween(double value);

    // The count when the semivariogram and the objects started.
    int variogramStart = 0;
    int objectsStart = 0;
    // The step running now: 0 none, 1 semivariogram, 2 transitions, 3 objects.
    int step = 0;
    wxString stepText;
    AnalysisProgress* progress = nullptr;
};
