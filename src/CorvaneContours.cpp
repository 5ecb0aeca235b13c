// The objects of the engine's classes.
#include <chrono>

#include <wx/intl.h>
#include <wx/log.h>

#include "ContourAnalyser.h"
#include "Corvane.h"
#include "OpenCv2WxUtils.h"

int Corvane::CalcContourData(const ProgressCallback& progress)
{
    if (!IsValid())
    {
        wxLogWarning(_("Object extraction: invalid input"));
        return 0;
    }
    const std::vector<cv::Vec4b> colours = GetClassColours(GetClasses(All));
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

    // Contours and their statistics are built apart and stored together at the end: the
    // progress callback pumps events, and nothing may read contours without statistics.
    std::vector<ContourSet> sets = ContourAnalyser::ExtractContoursWithAreas(image, colours);
    wxLogMessage("Object extraction completed, time taken: %.5fs", elapsed());

    start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < sets.size(); ++i)
    {
        ContourAnalyser::CompleteContourStats(sets[i]);
        if (progress && !progress(static_cast<int>(i + 1)))
        {
            contours.clear();
            return 1;
        }
    }
    contours = std::move(sets);
    wxLogMessage("Object extraction stats completed, time taken: %.5fs", elapsed());
    return 2;
}

std::vector<ClassContours> Corvane::GetContourData(FilterType filter) const
{
    std::vector<ClassContours> result;
    // A class list that changed since the objects were computed has no set beyond the last.
    for (size_t i = 0; i < classes.size() && i < contours.size(); ++i)
        if (classes[i] && PassesFilter(*classes[i], filter))
            result.push_back({*classes[i], contours[i]});
    return result;
}
