// Indicator semivariograms of a panel's classes.
//
// For a 0/1 indicator (a - b)^2 is a XOR b, so the sums of a lag are counts of differing pixel
// pairs: they are taken 64 pairs at a time from bit-packed rows and columns with population
// counts, as exact integers, instead of pixel by pixel in floating point.
#include "ImageUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>

#include <omp.h>

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
// The hardware population count is chosen at load time where the processor has it.
#define TAVRO_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define TAVRO_POPCOUNT_CLONES
#endif

namespace
{
// Number of differing bits between a[0, n) and b[0, n).
TAVRO_POPCOUNT_CLONES
std::int64_t XorCount(const std::uint64_t* a, const std::uint64_t* b, size_t n)
{
    std::int64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        c0 += __builtin_popcountll(a[i] ^ b[i]);
        c1 += __builtin_popcountll(a[i + 1] ^ b[i + 1]);
        c2 += __builtin_popcountll(a[i + 2] ^ b[i + 2]);
        c3 += __builtin_popcountll(a[i + 3] ^ b[i + 3]);
    }
    for (; i < n; ++i)
        c0 += __builtin_popcountll(a[i] ^ b[i]);
    return c0 + c1 + c2 + c3;
}

// Number of positions x in [0, bits) where bit x of a differs from bit x + shift of b. b must
// hold at least one readable word beyond bit shift + bits.
TAVRO_POPCOUNT_CLONES
std::int64_t ShiftedXorCount(const std::uint64_t* a, const std::uint64_t* b, int shift, int bits)
{
    const std::uint64_t* bw = b + (shift >> 6);
    const int s = shift & 63;
    const int words = (bits + 63) >> 6;
    std::int64_t count = 0;
    for (int i = 0; i + 1 < words; ++i)
    {
        const std::uint64_t shifted = s == 0 ? bw[i] : (bw[i] >> s) | (bw[i + 1] << (64 - s));
        count += __builtin_popcountll(a[i] ^ shifted);
    }
    if (words > 0)
    {
        const int i = words - 1;
        const std::uint64_t shifted = s == 0 ? bw[i] : (bw[i] >> s) | (bw[i + 1] << (64 - s));
        const int tail = bits - (i << 6);
        const std::uint64_t mask = tail >= 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << tail) - 1);
        count += __builtin_popcountll((a[i] ^ shifted) & mask);
    }
    return count;
}

double Gamma(std::int64_t differing, std::int64_t pairs)
{
    return pairs > 0 ? 0.5 * double(differing) / double(pairs) : 0.0;
}

// The first lag whose semivariance is within 0.0001 of the sill, else the closest one.
template <typename Gamma>
double RangeOf(const std::vector<LagEntry>& lags, double sill, Gamma gamma)
{
    double best = lags.front().lag;
    double bestDistance = std::abs(sill - gamma(lags.front()));
    for (const auto& entry : lags)
    {
        const double distance = std::abs(sill - gamma(entry));
        if (distance < 0.0001)
            return entry.lag;
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = entry.lag;
        }
    }
    return best;
}
}  // namespace

namespace ImageUtils
{
PackedIndicator MakePackedIndicator(const cv::Mat& image, const cv::Vec4b& colour)
{
    PackedIndicator ind;
    ind.cols = image.cols;
    ind.rows = image.rows;
    const size_t rowWords = (size_t(image.cols) + 63) / 64;
    const size_t colWords = (size_t(image.rows) + 63) / 64;
    ind.rowStride = rowWords + 1;
    ind.colStride = colWords;
    ind.byRow.assign(ind.rowStride * image.rows + 1, 0);
    ind.byCol.assign(ind.colStride * image.cols, 0);
    std::uint32_t target;
    std::memcpy(&target, colour.val, sizeof(target));

    for (int y = 0; y < image.rows; ++y)
    {
        const uchar* pixels = image.ptr<uchar>(y);
        std::uint64_t* row = ind.byRow.data() + size_t(y) * ind.rowStride;
        for (size_t w = 0; w < rowWords; ++w)
        {
            const int x0 = int(w * 64);
            const int n = std::min(64, image.cols - x0);
            std::uint64_t bits = 0;
            for (int b = 0; b < n; ++b)
            {
                std::uint32_t pixel;
                std::memcpy(&pixel, pixels + size_t(x0 + b) * 4, sizeof(pixel));
                bits |= std::uint64_t(pixel == target) << b;
            }
            row[w] = bits;
            ind.ones += __builtin_popcountll(bits);
            // The same pixels along their columns: one bit per set pixel.
            const std::uint64_t yBit = std::uint64_t(1) << (y & 63);
            const size_t yWord = size_t(y) >> 6;
            while (bits)
            {
                const int b = __builtin_ctzll(bits);
                bits &= bits - 1;
                ind.byCol[size_t(x0 + b) * ind.colStride + yWord] |= yBit;
            }
        }
    }
    return ind;
}

LagEntry ComputeSemivariogramLags(const PackedIndicator& ind, int h)
{
    LagEntry entry;
    entry.lag = h;
    if (h <= 0)
        return entry;
    std::int64_t sumH = 0, sumV = 0, sumD = 0;
    std::int64_t nH = 0, nV = 0, nD = 0;
    if (h < ind.cols)
    {
        // Column x against column x + h, for all x at once: the packed columns are consecutive.
        nH = std::int64_t(ind.cols - h) * ind.rows;
        sumH = XorCount(ind.byCol.data(), ind.byCol.data() + size_t(h) * ind.colStride,
                        size_t(ind.cols - h) * ind.colStride);
    }
    if (h < ind.rows)
    {
        nV = std::int64_t(ind.rows - h) * ind.cols;
        sumV = XorCount(ind.byRow.data(), ind.byRow.data() + size_t(h) * ind.rowStride,
                        size_t(ind.rows - h) * ind.rowStride);
    }
    if (h < ind.cols && h < ind.rows)
    {
        nD = std::int64_t(ind.cols - h) * (ind.rows - h);
        for (int y = 0; y + h < ind.rows; ++y)
            sumD += ShiftedXorCount(ind.byRow.data() + size_t(y) * ind.rowStride,
                                    ind.byRow.data() + size_t(y + h) * ind.rowStride, h, ind.cols - h);
    }
    entry.gammaH = Gamma(sumH, nH);
    entry.gammaV = Gamma(sumV, nV);
    entry.gammaD = Gamma(sumD, nD);
    // The image holds fewer than INT_MAX pixels (checked by the caller), so the counts fit.
    entry.nH = static_cast<int>(nH);
    entry.nV = static_cast<int>(nV);
    entry.nD = static_cast<int>(nD);
    return entry;
}

int ComputeSemivariogram(const cv::Mat& image, const std::vector<cv::Vec4b>& colours, const VariogramParams& params,
                         std::vector<VariogramResult>& results, const std::function<bool(int)>& progress)
{
    if (image.empty() || colours.empty() || image.channels() != 4 || image.depth() != CV_8U ||
        double(image.rows) * double(image.cols) >= double(INT_MAX))
    {
        std::cerr << "Semivariogram: invalid input" << std::endl;
        return 0;
    }
    if (params.lagStep <= 0)
    {
        std::cerr << "Semivariogram: invalid parameters provided" << std::endl;
        return 0;
    }

    const int maxDim = std::max(image.rows, image.cols);
    const int lagCount = maxDim > 1 ? (maxDim - 2) / params.lagStep + 1 : 0;
    const double pixels = double(image.rows) * double(image.cols);
    results.clear();
    results.reserve(colours.size());

    for (size_t c = 0; c < colours.size(); ++c)
    {
        const PackedIndicator indicator = MakePackedIndicator(image, colours[c]);
        VariogramResult result;
        result.lags.reserve(maxDim);
        // The mean and population deviation of the 0/1 indicator, evaluated as the image
        // library's meanStdDev does it.
        const double scale = 1.0 / pixels;
        result.mean = double(indicator.ones) * scale;
        result.stdDev = std::sqrt(std::max(double(indicator.ones) * scale - result.mean * result.mean, 0.0));
        result.variance = result.stdDev * result.stdDev;

        std::set<int> threads;
        std::mutex threadsMutex;
        // A damaged thread-count setting must not ask for an absurd team.
        const int team = params.numThreads > 0 ? std::min(params.numThreads, std::max(256, omp_get_num_procs()))
                                               : omp_get_max_threads();
        // The work of a lag shrinks as the lag grows: lags are dealt out in turn rather than in
        // blocks, so that every thread gets its share.
#pragma omp parallel for schedule(static, 1) num_threads(team)
        for (int i = 0; i < lagCount; ++i)
        {
            {
                std::lock_guard<std::mutex> lock(threadsMutex);
                threads.insert(omp_get_thread_num());
            }
            const int h = 1 + i * params.lagStep;
            const LagEntry entry = ComputeSemivariogramLags(indicator, h);
            if (std::max(entry.nH, entry.nV) > 0)
            {
#pragma omp critical
                result.lags.push_back(entry);
            }
        }

        std::sort(result.lags.begin(), result.lags.end(),
                  [](const LagEntry& a, const LagEntry& b) { return a.lag < b.lag; });
        result.sill = result.variance;
        if (!result.lags.empty())
        {
            result.nuggetH = result.lags.front().gammaH;
            result.nuggetV = result.lags.front().gammaV;
            result.nuggetD = result.lags.front().gammaD;
            result.rangeH = RangeOf(result.lags, result.sill, [](const LagEntry& e) { return e.gammaH; });
            result.rangeV = RangeOf(result.lags, result.sill, [](const LagEntry& e) { return e.gammaV; });
        }
        result.threadsUsed = static_cast<int>(threads.size());
        results.push_back(std::move(result));
        if (progress && !progress(static_cast<int>(c + 1)))
        {
            results.clear();
            return 1;
        }
    }
    return 2;
}
}  // namespace ImageUtils
