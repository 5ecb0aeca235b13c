// Neighbour transition counts of the engine's classes.
#include <chrono>

#include <wx/intl.h>
#include <wx/log.h>

#include "Corvane.h"
#include "TransitionAnalyser.h"

// Returns 0 for invalid input, leaving the earlier transitions as they were, 1 when stopped and 2
// when done.
int Corvane::CalcTransitionStats(Direction directions, bool includeSelf, const std::atomic<bool>* stop)
{
    if (!IsValid())
    {
        wxLogWarning(_("Transition analysis: invalid input"));
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    transitions = TransitionAnalyser::Analyse(*this, GetClasses(All), directions, includeSelf,
                                              TransitionAnalyser::PairCounting::Auto, stop);
    // Tested after the result is stored, as a stopped analysis may be partial; a stop that comes
    // just after the end discards a full one too.
    if (stop && *stop)
    {
        transitions.clear();
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    wxLogMessage("Transition stats calculated, time taken: %.5fs", seconds);
    return 2;
}
