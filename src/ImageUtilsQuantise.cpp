// Colour quantisation: k-means on a sample of the pixels, then every pixel takes its nearest centre.
//
// The nearest-centre pass is what grows with the image, so it runs a vector of pixels at a time
// (AVX-512 or AVX2, chosen at run time) with the very same float arithmetic as the portable loop:
// every distance, every label and the order of the fit's sums are the portable loop's. Large
// images are shared out by rows over OpenCV's threads. The output is written once, into pages the
// kernel can map as large pages, so that its first touch costs little.

#include <algorithm>
#include <atomic>
#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "ImageUtils.h"
#include "OpenCv2WxUtils.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TAVRO_QUANTISE_X86 1
#endif

namespace
{
// Images with more pixels are clustered on an even random sample of this many pixels; a sample
// this size pins each centre colour to well under one level, and keeps the import dialog
// interactive on panels of tens of megapixels.
constexpr int kMaxSamples = 1 << 17;

// A compactness below this means every sample lies on its centre (one pixel one level off in one
// channel would already add 1 / 255²): one more cluster cannot improve the fit.
constexpr double kPerfectFit = 0.5 / (255.0 * 255.0);

// The feature of a channel value v is float(v) * kFeatureScale: the value scaled to 0..1.
constexpr float kFeatureScale = float(1.0 / 255.0);

const std::array<float, 256>& FeatureTable()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int v = 0; v < 256; ++v)
            t[v] = float(v) * kFeatureScale;
        return t;
    }();
    return table;
}

std::uint32_t LoadPixel(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One sample row of four features per pixel: every pixel in row-major order, or for large images
// one pixel drawn at random from each of kMaxSamples equal stretches of that order. The drawn
// pixels are far apart, so each is fetched from memory a few samples ahead of its use. A single
// pixel is given two equal rows: k-means reads a matrix of one row as a row of one-channel samples.
cv::Mat MakeSamples(const cv::Mat& src)
{
    const auto& feature = FeatureTable();
    const std::int64_t pixels = std::int64_t(src.rows) * src.cols;
    const int count = int(std::min<std::int64_t>(pixels, kMaxSamples));
    // The buffer is kept for the thread's next image: fresh pages cost more than filling them.
    thread_local cv::Mat buffer;
    buffer.create(std::max(count, 2), 4, CV_32F);
    cv::Mat samples = buffer;
    cv::RNG rng(0x5EED);
    const double stretch = double(pixels) / count;
    auto draw = [&](int i) {
        std::int64_t index = i;
        if (pixels > count)
            index = std::min<std::int64_t>(pixels - 1, std::int64_t((i + rng.uniform(0.0, 1.0)) * stretch));
        return index;
    };
    auto address = [&](std::int64_t index) {
        return src.ptr<unsigned char>(int(index / src.cols)) + 4 * std::size_t(index % src.cols);
    };

    constexpr int kAhead = 16;  // samples drawn (and fetched) before they are used; in order
    std::int64_t ahead[kAhead];
    for (int i = 0; i < std::min(count, kAhead); ++i)
    {
        ahead[i] = draw(i);
        __builtin_prefetch(address(ahead[i]));
    }
    for (int i = 0; i < count; ++i)
    {
        const std::int64_t index = ahead[i % kAhead];
        if (i + kAhead < count)
        {
            ahead[i % kAhead] = draw(i + kAhead);
            __builtin_prefetch(address(ahead[i % kAhead]));
        }
        const unsigned char* pixel = address(index);
        auto* row = samples.ptr<float>(i);
        for (int c = 0; c < 4; ++c)
            row[c] = feature[pixel[c]];
    }
    if (count == 1)
        samples.row(0).copyTo(samples.row(1));
    return samples;
}

// One k-means clustering of the samples; returns its compactness and fills centres. labels is
// only k-means' work space (it starts from no labels), kept from one clustering to the next.
// One k-means clustering of the samples; returns its compactness and fills centres. labels is
// only k-means' work space (it starts from no labels), kept from one clustering to the next. A
// clustering of the samples takes a small part of a second, so a stop is looked at between them.
double RunKMeans(const cv::Mat& samples, int clusters, int attempts, cv::Mat& centres, cv::Mat& labels)
{
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 1.0);
    return cv::kmeans(samples, clusters, labels, criteria, attempts, cv::KMEANS_PP_CENTERS, centres);
}

// Elbow rule: the first count after which one more cluster gains less than a twentieth of what
// the previous one gained (or a count that fits perfectly); maxClusters when none does. The
// centres of the chosen clustering are returned with it.
int ChooseClusterCount(const cv::Mat& samples, int maxClusters, int attempts, cv::Mat& centres,
                       const std::atomic<bool>* stop)
{
    std::vector<double> fit;
    std::vector<cv::Mat> found;
    cv::Mat labels;
    for (int i = 1; i <= maxClusters; ++i)
    {
        if (stop && *stop)
            return 0;
        cv::Mat c;
        fit.push_back(RunKMeans(samples, i, attempts, c, labels));
        found.push_back(c);
        if (fit.back() < kPerfectFit)
            break;
        if (i >= 3 && 0.05 * (fit[i - 3] - fit[i - 2]) > fit[i - 2] - fit[i - 1])
        {
            centres = found[i - 2];
            return i - 1;
        }
    }
    centres = found.back();
    return int(found.size());
}

// The centres as the nearest-centre pass reads them: per channel, the centres' features one after
// the other; and the centres' packed colours. Both padded with zeros to a multiple of 16 entries.
struct CentreTable
{
    int k = 0;
    std::vector<float> feature[4];
    std::vector<std::uint32_t> colour;
};

CentreTable MakeCentreTable(const cv::Mat& centres, const cv::Mat& colours)
{
    CentreTable t;
    t.k = centres.rows;
    const std::size_t padded = (std::size_t(t.k) + 15) / 16 * 16;
    for (auto& f : t.feature)
        f.assign(padded, 0.0f);
    t.colour.assign(padded, 0);
    for (int j = 0; j < t.k; ++j)
    {
        for (int ch = 0; ch < 4; ++ch)
            t.feature[ch][j] = centres.at<float>(j, ch);
        t.colour[j] = PackBGRA(colours.at<cv::Vec4b>(j));
    }
    return t;
}

// Gives pixels [from, n) of a row their nearest centre (the first of equally near ones): writes
// the centre colours, counts the pixels per centre and adds their squared feature distances to
// rowSum one after the other. The distance is summed channel by channel from 0 in float; the
// vector loops below reproduce exactly this.
void AssignRowPortable(const unsigned char* in, unsigned char* out, int from, int n, const CentreTable& t,
                       std::int64_t* counts, double& rowSum)
{
    const auto& feature = FeatureTable();
    for (int x = from; x < n; ++x)
    {
        const std::uint32_t packed = LoadPixel(in + 4 * std::size_t(x));
        float f[4];
        for (int ch = 0; ch < 4; ++ch)
            f[ch] = feature[(packed >> (8 * ch)) & 0xFF];
        float best = std::numeric_limits<float>::max();
        int label = 0;
        for (int j = 0; j < t.k; ++j)
        {
            float d = 0.0f;
            for (int ch = 0; ch < 4; ++ch)
            {
                const float diff = f[ch] - t.feature[ch][j];
                d += diff * diff;
            }
            if (d < best)
            {
                best = d;
                label = j;
            }
        }
        rowSum += best;
        ++counts[label];
        std::memcpy(out + 4 * std::size_t(x), &t.colour[label], 4);
    }
}

using RowAssigner = void (*)(const unsigned char*, unsigned char*, int, const CentreTable&, std::int64_t*, double&);

void AssignRowAllPortable(const unsigned char* in, unsigned char* out, int n, const CentreTable& t,
                          std::int64_t* counts, double& rowSum)
{
    AssignRowPortable(in, out, 0, n, t, counts, rowSum);
}

#ifdef TAVRO_QUANTISE_X86
// Both vector loops take sixteen or eight pixels at a time: the four channel features, then one
// centre after the other the distance and, where it is smaller than the best so far, the centre's
// index. Their products are never fused with the following addition or subtraction (no FMA), so
// each rounds as in the portable loop: AVX2 is enabled without FMA, and under AVX-512 (which
// implies FMA) the products are the masked form, which the compiler does not fuse. The remaining
// pixels of a row are done by the portable loop.

// Helpers of the vector loops (a lambda would not take the loop's instruction set).
#define TAVRO_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define TAVRO_AVX512_INLINE __attribute__((target("avx512f"), always_inline)) inline

// The squared feature distances of eight pixels from centre j.
TAVRO_AVX2_INLINE __m256 Distance8(__m256 f0, __m256 f1, __m256 f2, __m256 f3, const CentreTable& t, int j)
{
    const __m256 d0 = _mm256_sub_ps(f0, _mm256_broadcast_ss(&t.feature[0][j]));
    const __m256 d1 = _mm256_sub_ps(f1, _mm256_broadcast_ss(&t.feature[1][j]));
    const __m256 d2 = _mm256_sub_ps(f2, _mm256_broadcast_ss(&t.feature[2][j]));
    const __m256 d3 = _mm256_sub_ps(f3, _mm256_broadcast_ss(&t.feature[3][j]));
    __m256 d = _mm256_mul_ps(d0, d0);
    d = _mm256_add_ps(d, _mm256_mul_ps(d1, d1));
    d = _mm256_add_ps(d, _mm256_mul_ps(d2, d2));
    return _mm256_add_ps(d, _mm256_mul_ps(d3, d3));
}

// The masked product of all lanes: never fused into a multiply-add.
TAVRO_AVX512_INLINE __m512 Mul16(__m512 a, __m512 b)
{
    return _mm512_maskz_mul_ps(0xFFFF, a, b);
}

// The squared feature distances of sixteen pixels from centre j.
TAVRO_AVX512_INLINE __m512 Distance16(__m512 f0, __m512 f1, __m512 f2, __m512 f3, const CentreTable& t, int j)
{
    const __m512 d0 = _mm512_sub_ps(f0, _mm512_set1_ps(t.feature[0][j]));
    const __m512 d1 = _mm512_sub_ps(f1, _mm512_set1_ps(t.feature[1][j]));
    const __m512 d2 = _mm512_sub_ps(f2, _mm512_set1_ps(t.feature[2][j]));
    const __m512 d3 = _mm512_sub_ps(f3, _mm512_set1_ps(t.feature[3][j]));
    __m512 d = Mul16(d0, d0);
    d = _mm512_add_ps(d, Mul16(d1, d1));
    d = _mm512_add_ps(d, Mul16(d2, d2));
    return _mm512_add_ps(d, Mul16(d3, d3));
}

// Eight pixels a step.
__attribute__((target("avx2,popcnt"))) void AssignRowAvx2(const unsigned char* in, unsigned char* out, int n,
                                                          const CentreTable& t, std::int64_t* counts,
                                                          double& rowSum)
{
    const int k = t.k;
    const __m256 scale = _mm256_set1_ps(kFeatureScale);
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i coloursLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.colour.data()));
    const __m256i coloursHigh =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.colour.data() + (k > 8 ? 8 : 0)));
    alignas(32) float best[8];
    int x = 0;
    for (; x + 8 <= n; x += 8)
    {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * std::size_t(x)));
        const __m256 f0 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(p, low)), scale);
        const __m256 f1 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 8), low)), scale);
        const __m256 f2 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 16), low)), scale);
        const __m256 f3 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(p, 24)), scale);
        __m256 nearest = Distance8(f0, f1, f2, f3, t, 0);
        __m256i label = _mm256_setzero_si256();
        for (int j = 1; j < k; ++j)
        {
            const __m256 d = Distance8(f0, f1, f2, f3, t, j);
            const __m256 closer = _mm256_cmp_ps(d, nearest, _CMP_LT_OQ);
            nearest = _mm256_blendv_ps(nearest, d, closer);
            label = _mm256_blendv_epi8(label, _mm256_set1_epi32(j), _mm256_castps_si256(closer));
        }

        __m256i colour;
        if (k <= 16)
        {
            const __m256i fromLow = _mm256_permutevar8x32_epi32(coloursLow, label);
            const __m256i fromHigh = _mm256_permutevar8x32_epi32(coloursHigh, label);
            colour = _mm256_blendv_epi8(fromLow, fromHigh, _mm256_cmpgt_epi32(label, seven));
        }
        else
            colour = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(t.colour.data()),
                                                 label, _mm256_set1_epi32(-1), 4);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * std::size_t(x)), colour);

        for (int j = 0; j < k; ++j)
            counts[j] += _mm_popcnt_u32(unsigned(
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(label, _mm256_set1_epi32(j))))));
        _mm256_store_ps(best, nearest);
        for (const float d : best)
            rowSum += d;
    }
    AssignRowPortable(in, out, x, n, t, counts, rowSum);
}

// Sixteen pixels a step.
__attribute__((target("avx512f,popcnt"))) void AssignRowAvx512(const unsigned char* in, unsigned char* out, int n,
                                                               const CentreTable& t, std::int64_t* counts,
                                                               double& rowSum)
{
    const int k = t.k;
    constexpr __mmask16 all = 0xFFFF;
    const __m512 scale = _mm512_set1_ps(kFeatureScale);
    const __m512i low = _mm512_set1_epi32(0xFF);
    const __m512i coloursLow = _mm512_loadu_si512(t.colour.data());
    const __m512i coloursHigh = _mm512_loadu_si512(t.colour.data() + (k > 16 ? 16 : 0));
    alignas(64) float best[16];
    int x = 0;
    for (; x + 16 <= n; x += 16)
    {
        const __m512i p = _mm512_loadu_si512(in + 4 * std::size_t(x));
        const __m512 f0 = Mul16(_mm512_maskz_cvtepi32_ps(all, _mm512_and_si512(p, low)), scale);
        const __m512 f1 = Mul16(_mm512_maskz_cvtepi32_ps(all, _mm512_and_si512(_mm512_maskz_srli_epi32(all, p, 8), low)), scale);
        const __m512 f2 = Mul16(_mm512_maskz_cvtepi32_ps(all, _mm512_and_si512(_mm512_maskz_srli_epi32(all, p, 16), low)), scale);
        const __m512 f3 = Mul16(_mm512_maskz_cvtepi32_ps(all, _mm512_maskz_srli_epi32(all, p, 24)), scale);
        __m512 nearest = Distance16(f0, f1, f2, f3, t, 0);
        __m512i label = _mm512_setzero_si512();
        for (int j = 1; j < k; ++j)
        {
            const __m512 d = Distance16(f0, f1, f2, f3, t, j);
            const __mmask16 closer = _mm512_cmp_ps_mask(d, nearest, _CMP_LT_OQ);
            nearest = _mm512_mask_mov_ps(nearest, closer, d);
            label = _mm512_mask_mov_epi32(label, closer, _mm512_set1_epi32(j));
        }

        __m512i colour;
        if (k <= 32)
            colour = _mm512_permutex2var_epi32(coloursLow, label, coloursHigh);
        else
            colour = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), all, label, t.colour.data(), 4);
        _mm512_storeu_si512(out + 4 * std::size_t(x), colour);

        for (int j = 0; j < k; ++j)
            counts[j] += _mm_popcnt_u32(_mm512_cmpeq_epi32_mask(label, _mm512_set1_epi32(j)));
        _mm512_store_ps(best, nearest);
        for (const float d : best)
            rowSum += d;
    }
    AssignRowPortable(in, out, x, n, t, counts, rowSum);
}
#endif

RowAssigner PickRowAssigner(QuantisePath path)
{
    if (!ImageUtils::HasQuantisePath(path))
        return nullptr;
    switch (path)
    {
        case QuantisePath::Portable: return AssignRowAllPortable;
#ifdef TAVRO_QUANTISE_X86
        case QuantisePath::Avx2: return AssignRowAvx2;
        case QuantisePath::Avx512: return AssignRowAvx512;
        case QuantisePath::Fastest:
            if (ImageUtils::HasQuantisePath(QuantisePath::Avx512))
                return AssignRowAvx512;
            return ImageUtils::HasQuantisePath(QuantisePath::Avx2) ? AssignRowAvx2 : AssignRowAllPortable;
#else
        case QuantisePath::Fastest: return AssignRowAllPortable;
        default: return nullptr;
#endif
    }
    return nullptr;
}

// Lets the kernel back the whole 2 MiB pages of a large buffer that has not been touched yet with
// large pages: one fault per 2 MiB instead of per 4 KiB.
void AdviseLargePages(void* data, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kLargePage - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// The image the pixels' centre colours are written to: dst's own buffer when it has src's size
// and type and nothing else holds it (each pixel is read before its colour is written, so dst may
// be src itself), otherwise a new one.
cv::Mat OutputFor(const cv::Mat& src, const cv::Mat& dst)
{
    if (dst.dims == 2 && dst.size() == src.size() && dst.type() == CV_8UC4 && dst.u && dst.u->refcount == 1)
        return dst;
    cv::Mat out(src.size(), CV_8UC4);
    AdviseLargePages(out.data, out.total() * out.elemSize());
    return out;
}

// Gives every pixel its nearest centre: writes the centre colours into out, counts the pixels per
// centre and returns the sum of squared feature distances. Large images are shared out by rows
// over OpenCV's threads; the row sums are still added in row order, so the sum is the same.
double AssignPixels(const cv::Mat& src, const CentreTable& table, RowAssigner assignRow, cv::Mat& out,
                    std::vector<std::int64_t>& counts, const std::atomic<bool>* stop)
{
    constexpr std::int64_t kPixelsPerStripe = 1 << 18;
    counts.assign(table.k, 0);
    std::vector<double> rowSums(src.rows, 0.0);
    std::mutex countsMutex;
    auto assignRows = [&](const cv::Range& rows) {
        std::vector<std::int64_t> local(table.k, 0);
        for (int y = rows.start; y < rows.end; ++y)
        {
            if (stop && stop->load(std::memory_order_relaxed))
                return;
            assignRow(src.ptr<unsigned char>(y), out.ptr<unsigned char>(y), src.cols, table, local.data(), rowSums[y]);
        }
        const std::lock_guard<std::mutex> lock(countsMutex);
        for (int j = 0; j < table.k; ++j)
            counts[j] += local[j];
    };
    const std::int64_t pixels = std::int64_t(src.rows) * src.cols;
    if (pixels < 2 * kPixelsPerStripe)
        assignRows(cv::Range(0, src.rows));
    else
        cv::parallel_for_(cv::Range(0, src.rows), assignRows,
                          double(std::min<std::int64_t>(src.rows, pixels / kPixelsPerStripe)));
    double compactness = 0.0;
    for (const double rowSum : rowSums)
        compactness += rowSum;
    return compactness;
}
}  // namespace

namespace ImageUtils
{
bool HasQuantisePath(QuantisePath path)
{
    switch (path)
    {
        case QuantisePath::Fastest:
        case QuantisePath::Portable: return true;
#ifdef TAVRO_QUANTISE_X86
        case QuantisePath::Avx2:
        {
            static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
            return has;
        }
        case QuantisePath::Avx512:
        {
            static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt");
            return has;
        }
#else
        default: return false;
#endif
    }
    return false;
}

bool QuantiseColours(const cv::Mat& src, cv::Mat& dst, const KMeansSettings& settings, QuantiseResult& result,
                     const std::atomic<bool>* stop)
{
    return QuantiseColours(src, dst, settings, result, QuantisePath::Fastest, stop);
}

bool QuantiseColours(const cv::Mat& src, cv::Mat& dst, const KMeansSettings& settings, QuantiseResult& result,
                     QuantisePath path, const std::atomic<bool>* stop)
{
    if (src.empty())
    {
        ImageUtils::Errors() << "Preprocessor: empty image" << std::endl;
        return false;
    }
    if (src.type() != CV_8UC4)
    {
        ImageUtils::Errors() << "Preprocessor: image is not 8-bit BGRA" << std::endl;
        return false;
    }
    const RowAssigner assignRow = PickRowAssigner(path);
    if (!assignRow)
    {
        ImageUtils::Errors() << "Preprocessor: this processor lacks the instruction set asked for" << std::endl;
        return false;
    }

    const cv::Mat samples = MakeSamples(src);
    const int maxClusters =
        int(std::clamp<std::int64_t>(settings.classesToFind, 1, std::min<std::int64_t>(src.total(), samples.rows)));
    const int attempts = std::max(1, settings.attempts);

    cv::Mat centres;
    if (settings.autoOptimise)
        ChooseClusterCount(samples, maxClusters, attempts, centres, stop);
    else
    {
        cv::Mat labels;
        RunKMeans(samples, maxClusters, attempts, centres, labels);
    }
    if (stop && *stop)
        return false;

    cv::Mat colours;  // one BGRA pixel per centre, rounded and saturated
    centres.convertTo(colours, CV_8U, 255.0);
    colours = colours.reshape(4, centres.rows);

    cv::Mat out = OutputFor(src, dst);
    std::vector<std::int64_t> counts;
    const double compactness = AssignPixels(src, MakeCentreTable(centres, colours), assignRow, out, counts, stop);
    if (stop && *stop)
        return false;

    // Centres that round to the same colour are one class, and centres without pixels none.
    std::vector<std::pair<cv::Vec4b, std::int64_t>> classes;
    for (int j = 0; j < centres.rows; ++j)
    {
        if (counts[j] == 0)
            continue;
        const cv::Vec4b colour = colours.at<cv::Vec4b>(j);
        auto same = std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return c.first == colour; });
        if (same != classes.end())
            same->second += counts[j];
        else
            classes.emplace_back(colour, counts[j]);
    }
    std::stable_sort(classes.begin(), classes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    dst = out;
    result.compactness = compactness;
    for (const auto& [colour, count] : classes)
        if (std::find(result.colours.begin(), result.colours.end(), colour) == result.colours.end())
            result.colours.push_back(colour);
    return true;
}
}  // namespace ImageUtils
