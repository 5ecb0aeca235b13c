// The objects of the engine's classes.
#include <chrono>

#include <wx/intl.h>
#include <wx/log.h>

#include "ContourAnalyser.h"
#include "Corvane.h"
#include "OpenCv2WxUtils.h"

int Corvane::CalcContourData(const ProgressCallback& progress, const std::function<bool(double)>& partProgress)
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

    // The sets are built apart and stored once all are complete: the progress callback pumps
    // events, and nothing may read a partial list. It is called as each class's set is done, and
    // the part callback between. The previous objects are released first, as a cancel would: on a
    // speckled panel they are as large as the new ones.
    std::vector<ContourSet>().swap(contours);
    bool cancelled = false;
    std::function<bool(double)> part;
    if (partProgress)
        part = [&](double classesDone) {
            if (!partProgress(classesDone))
                cancelled = true;
            return !cancelled;
        };
    std::vector<ContourSet> sets = ContourAnalyser::ExtractContoursWithAreas(
        image, colours,
        [&](int done) {
            if (progress && !progress(done))
                cancelled = true;
            return !cancelled;
        },
        part);
    wxLogMessage("Object extraction completed, time taken: %.5fs", elapsed());
    if (cancelled)
    {
        contours.clear();
        return 1;
    }
    if (sets.size() != colours.size())
    {
        wxLogWarning(_("Object extraction: invalid input"));
        return 0;
    }
    start = std::chrono::steady_clock::now();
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
