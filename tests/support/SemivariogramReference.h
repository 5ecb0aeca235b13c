/*
 * Computes one semivariogram per given colour by visiting pixel pairs directly, with no shortcuts,
 * as a reference for a faster implementation. Each colour becomes a 0/1 indicator image, whose
 * mean and variance are taken first. The lags are then shared among OpenMP threads, each lag
 * averaging squared differences along rows, columns and the down-right diagonal. The collected
 * entries are sorted by lag before the nuggets and ranges are read from them, since both depend on
 * that order. Results come back in the order of the colours.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <vector>

#include <omp.h>
#include <opencv2/core.hpp>

#include "Variogram.h"

// The semivariogram computed pixel by pixel as defined, to check the fast form against. The
// image is four-channel and lagStep at least 1.
inline std::vector<VariogramResult> DirectSemivariograms(const cv::Mat& image, const std::vector<cv::Vec4b>& colours,
                                                         const VariogramParams& params)
{
    std::vector<VariogramResult> results;
    const int maxDim = std::max(image.rows, image.cols);
    for (const auto& colour : colours)
    {
        cv::Mat mask, indicator;
        const cv::Scalar value(colour[0], colour[1], colour[2], colour[3]);
        // Equal bounds make this an exact match on all four channels, alpha included.
        cv::inRange(image, value, value, mask);
        // The mask holds 0 or 255, so scaling gives 0 or 1. The mean is then the colour's share of
        // the pixels: a quarter of them gives mean 0.25 and variance 0.1875.
        mask.convertTo(indicator, CV_32F, 1.0 / 255.0);
        VariogramResult result;
        cv::Scalar mean, stdDev;
        cv::meanStdDev(indicator, mean, stdDev);
        result.mean = mean[0];
        result.stdDev = stdDev[0];
        result.variance = result.stdDev * result.stdDev;
        std::set<int> threads;
        std::mutex threadsMutex;
        const int cols = indicator.cols, rows = indicator.rows;
        // The program's team: never more threads than the processors the process may run on.
        const int team = std::min(params.numThreads > 0 ? params.numThreads : omp_get_max_threads(),
                                  std::max(1, omp_get_num_procs()));
#pragma omp parallel for schedule(static) num_threads(team)
        for (int h = 1; h < maxDim; h += params.lagStep)
        {
            {
                // The set is shared by the team, so insertion needs the lock.
                std::lock_guard<std::mutex> lock(threadsMutex);
                threads.insert(omp_get_thread_num());
            }
            double sumH = 0, sumV = 0, sumD = 0;
            long long nH = 0, nV = 0, nD = 0;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < cols; ++x)
                {
                    const float v = indicator.at<float>(y, x);
                    if (x + h < cols)
                    {
                        const float d = v - indicator.at<float>(y, x + h);
                        // Indicator values differ by 0 or 1, so the sum counts pairs with just one
                        // pixel of the colour. For a row 1 1 0 0 at h = 1, one of three pairs
                        // differs, and gammaH is 0.5 * 1 / 3, about 0.167.
                        sumH += d * d;
                        ++nH;
                    }
                    if (y + h < rows)
                    {
                        const float d = v - indicator.at<float>(y + h, x);
                        sumV += d * d;
                        ++nV;
                    }
                    if (x + h < cols && y + h < rows)
                    {
                        const float d = v - indicator.at<float>(y + h, x + h);
                        sumD += d * d;
                        ++nD;
                    }
                }
            LagEntry entry{double(h),
                           nH ? 0.5 * sumH / double(nH) : 0.0,
                           nV ? 0.5 * sumV / double(nV) : 0.0,
                           nD ? 0.5 * sumD / double(nD) : 0.0,
                           int(nH),
                           int(nV),
                           int(nD)};
            if (std::max(nH, nV) > 0)
            {
#pragma omp critical
                result.lags.push_back(entry);
            }
        }
        // Threads append in no fixed order; lags[0] must be the smallest lag for the nuggets
        // below.
        std::sort(result.lags.begin(), result.lags.end(), [](const auto& a, const auto& b) { return a.lag < b.lag; });
        result.sill = result.variance;
        if (!result.lags.empty())
        {
            result.nuggetH = result.lags[0].gammaH;
            result.nuggetV = result.lags[0].gammaV;
            result.nuggetD = result.lags[0].gammaD;
            for (int dir = 0; dir < 2; ++dir)
            {
                auto gamma = [dir](const LagEntry& e) { return dir == 0 ? e.gammaH : e.gammaV; };
                // Lags start at 1, so -1 can mark a range not yet found.
                double range = -1, best = 0, bestDistance = 0;
                for (size_t i = 0; i < result.lags.size() && range < 0; ++i)
                {
                    const double distance = std::abs(result.sill - gamma(result.lags[i]));
                    // The first lag within 0.0001 of the sill wins and ends the search; otherwise
                    // the closest lag is used, the smaller one on a tie.
                    if (distance < 0.0001)
                        range = result.lags[i].lag;
                    else if (i == 0 || distance < bestDistance)
                        best = result.lags[i].lag, bestDistance = distance;
                }
                (dir == 0 ? result.rangeH : result.rangeV) = range >= 0 ? range : best;
            }
        }
        // Counts threads that ran at least one lag, which may be fewer than the team.
        result.threadsUsed = int(threads.size());
        results.push_back(result);
    }
    return results;
}
