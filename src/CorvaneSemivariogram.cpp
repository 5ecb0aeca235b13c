// Semivariograms of the engine's classes.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include <wx/intl.h>
#include <wx/log.h>

#include "AppSettings.h"
#include "Corvane.h"
#include "ImageUtils.h"
#include "OpenCv2WxUtils.h"
#include "SettingsProvider.h"

// Returns 2 once variograms holds the new results and 0 for unusable input; other codes come
// straight from ComputeSemivariogram. Unless the code is 2, the variograms of the last completed
// run stay in place.
int Corvane::CalcSemivariogram(double lagDistance, const ProgressCallback& progress,
                               const std::function<bool(std::int64_t done, std::int64_t total)>& lagProgress)
{
    if (image.empty())
    {
        wxLogWarning(_("Semivariogram calculation: invalid image"));
        return 0;
    }
    // Unused classes are computed too, so that results can be matched to classes by position and a
    // later change of Use needs no new run.
    const std::vector<Class> all = GetClasses(All);
    if (all.empty())
    {
        wxLogWarning(_("Semivariogram calculation: no available classes"));
        return 0;
    }
    // Without a positive, finite pixel size and a finite lag distance the lag step is undefined.
    if (!std::isfinite(pixelSize) || pixelSize <= 0.0 || !std::isfinite(lagDistance))
    {
        wxLogWarning(_("Semivariogram calculation: invalid pixel size or lag distance"));
        return 0;
    }
    const std::vector<cv::Vec4b> colours = GetClassColours(all);
    const auto start = std::chrono::steady_clock::now();

    // A step beyond the image's larger dimension gives the first lag only, like any larger one.
    const double maxDim = std::max(image.rows, image.cols);
    // The quotient is clamped before the cast, as a huge one would not fit an int. A lag distance
    // of 10 at a pixel size of 0.4 gives a step of 25; one of 0.1 gives 0.25, which rounds to 0
    // and is raised to 1.
    const double quotient = std::clamp(lagDistance / pixelSize, 0.0, maxDim);
    VariogramParams params;
    params.lagStep = std::max(1, static_cast<int>(std::round(quotient)));
    // Capped at INT_MAX so that a larger unsigned setting does not turn negative in the cast.
    params.numThreads = static_cast<int>(std::min<std::uint32_t>(GetAppSettings().numThreads, INT_MAX));

    std::vector<VariogramResult> results;
    const int code = ImageUtils::ComputeSemivariogram(image, colours, params, results, progress, lagProgress);
    if (code == 0)
        wxLogWarning(_("Error calculating semivariogram data"));
    if (code != 2)
        return code;

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    wxLogMessage("Semivariogram calculated, used %d threads, time taken: %.5fs",
                 results.empty() ? 0 : results.front().threadsUsed, seconds);
    for (size_t i = 0; i < all.size() && i < results.size(); ++i)
        wxLogVerbose("%s, mean: %.4f, std dev: %.4f, variance: %.4f", all[i].Name, results[i].mean, results[i].stdDev,
                     results[i].variance);
    // Moved only now, since the log lines above still read results.
    variograms = std::move(results);
    wxLogVerbose("Completed semivariogram calculations");
    return 2;
}

// Each entry points into variograms, so the list must not be used once a later successful
// CalcSemivariogram has replaced them.
std::vector<UsedVariogram> Corvane::GetUsedSemivariograms() const
{
    std::vector<UsedVariogram> data;
    // A class list that changed since the computation has no result beyond the last.
    for (size_t i = 0; i < classes.size() && i < variograms.size(); ++i)
        if (classes[i] && classes[i]->Use)
            data.push_back({*classes[i], &variograms[i]});
    return data;
}

std::vector<ClassVariogram> Corvane::GetSemivariogramData() const
{
    std::vector<ClassVariogram> data;
    for (const UsedVariogram& used : GetUsedSemivariograms())
        data.push_back({used.cls, *used.result});
    return data;
}
