// The class count's inner loop: per-column and per-row tallies of exact 32-bit BGRA colours.
//
// A row of long runs is walked run by run (a run is a stretch of equal pixels). Each run's class
// is looked up once, its length is added to the row tally once, and its columns are incremented a
// vector at a time while the next pixels still equal the run's. Pixels of no class go to a
// scratch column array, so the loop has no branch for them.
// A row of short runs (a speckled panel: a run, a lookup and a mispredicted branch a pixel) is
// counted pixel by pixel instead: each class's colour is compared with a vector of pixels at a
// time, and the comparison (one for an equal pixel) is added to the class's columns and to its
// row tally, without a branch. Which way a row goes follows the runs of the rows before it.
// The vector widths are chosen at run time. Column counts are kept in 16 bits while counting, in
// blocks of rows, so that they stay in the fastest cache; that is what brings the count to the
// pace of reading the pixels.

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include "ColourLookup.h"
#include "Corvane.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TAVRO_CLASS_COUNT_X86 1
#endif

namespace
{
std::mutex& TestFaultMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(int)>& TestFault()
{
    static std::function<void(int)> fault;
    return fault;
}

std::uint32_t LoadPixel(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);  // rows of a matrix over foreign memory need not be aligned
    return v;
}

// Where a row's runs are added: per class, and at the scratch index (the number of classes) for
// pixels of no class, a column array and a row tally. The column counts are 16-bit, so those of
// eight classes over a wide row stay in the first-level cache; see kRowsPerFlush.
struct RowTargets
{
    std::uint16_t* const* col;
    int* tally;
};

// The classes the pixel path compares: the first class of each colour, as a pixel counts for the
// first equal class only, with the class's index.
struct PixelClasses
{
    std::vector<std::uint32_t> colours;
    std::vector<int> index;
};

// Counts pixels [x, n) of a row of packed pixels one at a time; returns the number of runs.
int CountRowPortable(const unsigned char* row, int x, int n, ColourLookup& lookup, const RowTargets& out)
{
    int runs = 0;
    while (x < n)
    {
        ++runs;
        const std::uint32_t value = LoadPixel(row + 4 * std::size_t(x));
        const int k = lookup.Find(value);
        std::uint16_t* c = out.col[k];
        const int start = x;
        do
            ++c[x++];
        while (x < n && LoadPixel(row + 4 * std::size_t(x)) == value);
        out.tally[k] += x - start;
    }
    return runs;
}

// The pixel path without vectors: each class's comparison added to its columns and tally.
void CountRowPixelsPortable(const unsigned char* row, int n, const PixelClasses& classes, const RowTargets& out)
{
    for (std::size_t i = 0; i < classes.colours.size(); ++i)
    {
        const std::uint32_t colour = classes.colours[i];
        std::uint16_t* c = out.col[classes.index[i]];
        int total = 0;
        for (int x = 0; x < n; ++x)
        {
            const int equal = LoadPixel(row + 4 * std::size_t(x)) == colour;
            c[x] = static_cast<std::uint16_t>(c[x] + equal);
            total += equal;
        }
        out.tally[classes.index[i]] += total;
    }
}

// The number of runs in a row: one more than the places where a pixel differs from the one before.
int CountRuns(const unsigned char* row, int n)
{
    int changes = 0;
    std::uint32_t previous = n > 0 ? LoadPixel(row) : 0;
    for (int x = 1; x < n; ++x)
    {
        const std::uint32_t pixel = LoadPixel(row + 4 * std::size_t(x));
        changes += pixel != previous;
        previous = pixel;
    }
    return n > 0 ? changes + 1 : 0;
}

#ifdef TAVRO_CLASS_COUNT_X86
// The first `len` 16-bit lanes set: read at kPrefix + 16 - len (len 0..16).
alignas(64) const std::int16_t kPrefix[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                              0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};

// Each vector loop below compares the next pixels with the run's colour: while all are equal it
// adds one to their columns, and where the run ends it adds one to the columns before the end
// (the run's first pixel always equals itself, so every step moves on). A run that reaches the
// last few pixels of the row is finished by the portable loop.

// SSE2 is part of every x86-64 processor: four pixels a step.
int CountRowSse2(const unsigned char* row, int n, ColourLookup& lookup, const RowTargets& out)
{
    const __m128i one = _mm_set1_epi16(1);
    int x = 0;
    int runs = 0;
    while (x + 4 <= n)
    {
        ++runs;
        const std::uint32_t value = LoadPixel(row + 4 * std::size_t(x));
        const int k = lookup.Find(value);
        std::uint16_t* c = out.col[k];
        const __m128i broadcast = _mm_set1_epi32(static_cast<int>(value));
        const int start = x;
        while (x + 4 <= n)
        {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * std::size_t(x)));
            const unsigned mask = static_cast<unsigned>(
                _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(pixels, broadcast))));
            __m128i* counts = reinterpret_cast<__m128i*>(c + x);
            const __m128i current = _mm_loadl_epi64(counts);
            if (mask == 0xF)
            {
                _mm_storel_epi64(counts, _mm_add_epi16(current, one));
                x += 4;
                continue;
            }
            const int len = __builtin_ctz(~mask);
            const __m128i prefix = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPrefix + 16 - len));
            _mm_storel_epi64(counts, _mm_sub_epi16(current, prefix));
            x += len;
            break;
        }
        out.tally[k] += x - start;
    }
    // A run that went on into the last pixels is counted there again.
    return runs + CountRowPortable(row, x, n, lookup, out);
}

// Eight pixels a step.
__attribute__((target("avx2,bmi"))) int CountRowAvx2(const unsigned char* row, int n, ColourLookup& lookup,
                                                     const RowTargets& out)
{
    const __m128i one = _mm_set1_epi16(1);
    int x = 0;
    int runs = 0;
    while (x + 8 <= n)
    {
        ++runs;
        const std::uint32_t value = LoadPixel(row + 4 * std::size_t(x));
        const int k = lookup.Find(value);
        std::uint16_t* c = out.col[k];
        const __m256i broadcast = _mm256_set1_epi32(static_cast<int>(value));
        const int start = x;
        while (x + 8 <= n)
        {
            const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * std::size_t(x)));
            const unsigned mask = static_cast<unsigned>(
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(pixels, broadcast))));
            __m128i* counts = reinterpret_cast<__m128i*>(c + x);
            const __m128i current = _mm_loadu_si128(counts);
            if (mask == 0xFF)
            {
                _mm_storeu_si128(counts, _mm_add_epi16(current, one));
                x += 8;
                continue;
            }
            const int len = static_cast<int>(_tzcnt_u32(~mask));
            const __m128i prefix = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPrefix + 16 - len));
            _mm_storeu_si128(counts, _mm_sub_epi16(current, prefix));
            x += len;
            break;
        }
        out.tally[k] += x - start;
    }
    // A run that went on into the last pixels is counted there again.
    return runs + CountRowPortable(row, x, n, lookup, out);
}

// Sixteen pixels a step.
__attribute__((target("avx512f,avx2,bmi"))) int CountRowAvx512(const unsigned char* row, int n,
                                                               ColourLookup& lookup, const RowTargets& out)
{
    const __m256i one = _mm256_set1_epi16(1);
    int x = 0;
    int runs = 0;
    while (x + 16 <= n)
    {
        ++runs;
        const std::uint32_t value = LoadPixel(row + 4 * std::size_t(x));
        const int k = lookup.Find(value);
        std::uint16_t* c = out.col[k];
        const __m512i broadcast = _mm512_set1_epi32(static_cast<int>(value));
        const int start = x;
        while (x + 16 <= n)
        {
            const __m512i pixels = _mm512_loadu_si512(row + 4 * std::size_t(x));
            const unsigned mask = _mm512_cmpeq_epi32_mask(pixels, broadcast);
            __m256i* counts = reinterpret_cast<__m256i*>(c + x);
            const __m256i current = _mm256_loadu_si256(counts);
            if (mask == 0xFFFF)
            {
                _mm256_storeu_si256(counts, _mm256_add_epi16(current, one));
                x += 16;
                continue;
            }
            const int len = static_cast<int>(_tzcnt_u32(~mask));
            const __m256i prefix = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPrefix + 16 - len));
            _mm256_storeu_si256(counts, _mm256_sub_epi16(current, prefix));
            x += len;
            break;
        }
        out.tally[k] += x - start;
    }
    // A run that went on into the last pixels is counted there again.
    return runs + CountRowPortable(row, x, n, lookup, out);
}

// The pixel path's vector loops add, for each class, the comparison of each pixel with its
// colour (all ones, -1, where equal) to the 16-bit columns and to 16-bit lane sums of the row
// tally; a lane gains at most one a step, so the sums are taken before 65535 steps.
constexpr int kStepsPerLaneSum = 65535;

// The sum of eight 16-bit lanes read as unsigned.
int LaneSum(__m128i lanes)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = _mm_add_epi32(_mm_unpacklo_epi16(lanes, zero), _mm_unpackhi_epi16(lanes, zero));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
}

// The tail of a pixel row, one pixel at a time: the number equal to the colour.
int CountTail(const unsigned char* row, int x, int n, std::uint32_t colour, std::uint16_t* c)
{
    int total = 0;
    for (; x < n; ++x)
    {
        const int equal = LoadPixel(row + 4 * std::size_t(x)) == colour;
        c[x] = static_cast<std::uint16_t>(c[x] + equal);
        total += equal;
    }
    return total;
}

// Eight pixels a step.
void CountRowPixelsSse2(const unsigned char* row, int n, const PixelClasses& classes, const RowTargets& out)
{
    for (std::size_t i = 0; i < classes.colours.size(); ++i)
    {
        const std::uint32_t value = classes.colours[i];
        const __m128i colour = _mm_set1_epi32(static_cast<int>(value));
        std::uint16_t* c = out.col[classes.index[i]];
        int total = 0;
        int x = 0;
        while (x + 8 <= n)
        {
            __m128i lanes = _mm_setzero_si128();
            for (int steps = 0; x + 8 <= n && steps < kStepsPerLaneSum; x += 8, ++steps)
            {
                const unsigned char* p = row + 4 * std::size_t(x);
                const __m128i low = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), colour);
                const __m128i high =
                    _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), colour);
                const __m128i equal = _mm_packs_epi32(low, high);
                __m128i* counts = reinterpret_cast<__m128i*>(c + x);
                _mm_storeu_si128(counts, _mm_sub_epi16(_mm_loadu_si128(counts), equal));
                lanes = _mm_sub_epi16(lanes, equal);
            }
            total += LaneSum(lanes);
        }
        out.tally[classes.index[i]] += total + CountTail(row, x, n, value, c);
    }
}

// Sixteen pixels a step.
__attribute__((target("avx2"))) void CountRowPixelsAvx2(const unsigned char* row, int n,
                                                        const PixelClasses& classes, const RowTargets& out)
{
    for (std::size_t i = 0; i < classes.colours.size(); ++i)
    {
        const std::uint32_t value = classes.colours[i];
        const __m256i colour = _mm256_set1_epi32(static_cast<int>(value));
        std::uint16_t* c = out.col[classes.index[i]];
        int total = 0;
        int x = 0;
        while (x + 16 <= n)
        {
            __m256i lanes = _mm256_setzero_si256();
            for (int steps = 0; x + 16 <= n && steps < kStepsPerLaneSum; x += 16, ++steps)
            {
                const unsigned char* p = row + 4 * std::size_t(x);
                const __m256i low =
                    _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), colour);
                const __m256i high =
                    _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), colour);
                // The pack works within each half: its quarters are put back in pixel order.
                const __m256i equal = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
                __m256i* counts = reinterpret_cast<__m256i*>(c + x);
                _mm256_storeu_si256(counts, _mm256_sub_epi16(_mm256_loadu_si256(counts), equal));
                lanes = _mm256_sub_epi16(lanes, equal);
            }
            total += LaneSum(_mm256_castsi256_si128(lanes)) + LaneSum(_mm256_extracti128_si256(lanes, 1));
        }
        out.tally[classes.index[i]] += total + CountTail(row, x, n, value, c);
    }
}

// The number of runs in a row, four pixels a step.
int CountRunsSse2(const unsigned char* row, int n)
{
    if (n == 0)
        return 0;
    int changes = 0;
    int x = 1;
    for (; x + 4 <= n; x += 4)
    {
        const unsigned char* p = row + 4 * std::size_t(x);
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 4));
        changes += 4 - __builtin_popcount(unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(here, before)))));
    }
    for (; x < n; ++x)
        changes += LoadPixel(row + 4 * std::size_t(x)) != LoadPixel(row + 4 * std::size_t(x - 1));
    return changes + 1;
}
#endif

// A column gains at most one per row, so a block of this many rows cannot overflow 16 bits.
constexpr int kRowsPerBlock = 65535;

// The run path of a row (returns its number of runs), its pixel path, and a count of its runs.
using RowCounter = int (*)(const unsigned char*, int, ColourLookup&, const RowTargets&);
using PixelRowCounter = void (*)(const unsigned char*, int, const PixelClasses&, const RowTargets&);
using RunCounter = int (*)(const unsigned char*, int);

struct RowKernels
{
    RowCounter runs = nullptr;
    PixelRowCounter pixels = nullptr;
    RunCounter countRuns = nullptr;
};

int CountRowAllPortable(const unsigned char* row, int n, ColourLookup& lookup, const RowTargets& out)
{
    return CountRowPortable(row, 0, n, lookup, out);
}

RowKernels PickKernels(ClassCountPath path)
{
    switch (path)
    {
        case ClassCountPath::Portable: return {CountRowAllPortable, CountRowPixelsPortable, CountRuns};
#ifdef TAVRO_CLASS_COUNT_X86
        case ClassCountPath::Sse2: return {CountRowSse2, CountRowPixelsSse2, CountRunsSse2};
        case ClassCountPath::Avx2:
            return HasClassCountPath(path) ? RowKernels{CountRowAvx2, CountRowPixelsAvx2, CountRunsSse2}
                                           : RowKernels{};
        // The pixel path's loads and compares are not its limit: the AVX2 loop serves here too.
        case ClassCountPath::Avx512:
            return HasClassCountPath(path) ? RowKernels{CountRowAvx512, CountRowPixelsAvx2, CountRunsSse2}
                                           : RowKernels{};
        case ClassCountPath::Fastest:
            if (HasClassCountPath(ClassCountPath::Avx512))
                return PickKernels(ClassCountPath::Avx512);
            return PickKernels(HasClassCountPath(ClassCountPath::Avx2) ? ClassCountPath::Avx2 : ClassCountPath::Sse2);
#else
        case ClassCountPath::Fastest: return PickKernels(ClassCountPath::Portable);
        default: return {};
#endif
    }
    return {};
}

// Whether the pixel path is the faster for a row of n pixels in `runs` runs, comparing `classes`
// colours. In the time of comparing one pixel with one colour the run path takes a run's lookup
// and branches about kRunCost times over, and its vector loop a pixel about kRunPixelCost times:
// the pixel path pays below a mean run of 45 pixels for 8 classes, always for 4 classes or fewer.
constexpr std::int64_t kRunCost = 180;
constexpr std::int64_t kRunPixelCost = 4;

bool PixelsPay(std::int64_t runs, int n, std::size_t classes)
{
    return runs * kRunCost > std::int64_t(n) * (std::int64_t(classes) - kRunPixelCost);
}
}  // namespace

bool HasClassCountPath(ClassCountPath path)
{
    switch (path)
    {
        case ClassCountPath::Fastest:
        case ClassCountPath::Portable: return true;
#ifdef TAVRO_CLASS_COUNT_X86
        case ClassCountPath::Sse2: return true;
        case ClassCountPath::Avx2:
        {
            static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
            return has;
        }
        case ClassCountPath::Avx512:
        {
            static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") &&
                                    __builtin_cpu_supports("bmi");
            return has;
        }
#else
        default: return false;
#endif
    }
    return false;
}

std::vector<ClassCounts> CountClassPixels(const cv::Mat& img, const std::vector<std::uint32_t>& packed,
                                          ClassCountPath path, ClassCountRows rows)
{
    const RowKernels kernels = PickKernels(path);
    if (!kernels.runs || (img.type() != CV_8UC3 && img.type() != CV_8UC4))
        return {};
    std::function<void(int)> fault;
    {
        std::lock_guard<std::mutex> lock(TestFaultMutex());
        fault = TestFault();
    }
    const int nClasses = static_cast<int>(packed.size());
    std::vector<ClassCounts> result(nClasses);
    for (auto& counts : result)
    {
        counts.colCounts.assign(img.cols, 0);
        counts.rowCounts.assign(img.rows, 0);
    }
    // The rows are counted in blocks into 16-bit column counts, which are added to the results
    // after each block. Pixels of no class are counted at the scratch index and never added.
    const std::size_t cols = static_cast<std::size_t>(img.cols);
    std::vector<std::uint16_t> blockCounts((nClasses + 1) * cols, 0);
    std::vector<std::uint16_t*> colTargets(nClasses + 1);
    for (int k = 0; k <= nClasses; ++k)
        colTargets[k] = blockCounts.data() + k * cols;
    std::vector<int> tally(nClasses + 1);
    const RowTargets out{colTargets.data(), tally.data()};
    ColourLookup lookup(packed);
    PixelClasses pixelClasses;
    for (int k = 0; k < nClasses; ++k)
        if (std::find(packed.begin(), packed.begin() + k, packed[k]) == packed.begin() + k)
        {
            pixelClasses.colours.push_back(packed[k]);
            pixelClasses.index.push_back(k);
        }
    auto addBlock = [&] {
        for (int k = 0; k < nClasses; ++k)
        {
            int* total = result[k].colCounts.data();
            std::uint16_t* block = colTargets[k];
            for (std::size_t x = 0; x < cols; ++x)
                total[x] += block[x];
            std::fill(block, block + cols, std::uint16_t(0));
        }
    };

    // A three-channel row is widened to opaque BGRA first, so both kinds share one loop.
    const bool threeChannels = img.channels() == 3;
    std::vector<std::uint32_t> widened(threeChannels ? img.cols : 0);
    int rowsInBlock = 0;
    // In Auto, the first row goes run by run; the runs a row gives choose the way of the next. A
    // row counted pixel by pixel has its runs counted apart, every few rows.
    constexpr int kRowsPerRunCheck = 8;
    bool byPixels = rows == ClassCountRows::Pixels;
    int rowsSinceCheck = 0;
    for (int y = 0; y < img.rows; ++y)
    {
        if (fault)
            fault(y);
        const unsigned char* row = img.ptr<unsigned char>(y);
        if (threeChannels)
        {
            for (int x = 0; x < img.cols; ++x)
            {
                const unsigned char* p = row + 3 * std::size_t(x);
                widened[x] = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                             0xFF000000u;
            }
            row = reinterpret_cast<const unsigned char*>(widened.data());
        }
        std::fill(tally.begin(), tally.end(), 0);
        if (byPixels)
        {
            kernels.pixels(row, img.cols, pixelClasses, out);
            if (rows == ClassCountRows::Auto && ++rowsSinceCheck == kRowsPerRunCheck)
            {
                rowsSinceCheck = 0;
                byPixels = PixelsPay(kernels.countRuns(row, img.cols), img.cols, pixelClasses.colours.size());
            }
        }
        else
        {
            const int runs = kernels.runs(row, img.cols, lookup, out);
            byPixels = rows == ClassCountRows::Auto && PixelsPay(runs, img.cols, pixelClasses.colours.size());
        }
        for (int k = 0; k < nClasses; ++k)
            result[k].rowCounts[y] = tally[k];
        if (++rowsInBlock == kRowsPerBlock)
        {
            addBlock();
            rowsInBlock = 0;
        }
    }
    if (rowsInBlock > 0)
        addBlock();
    return result;
}

void SetClassCountTestFault(std::function<void(int row)> fault)
{
    std::lock_guard<std::mutex> lock(TestFaultMutex());
    TestFault() = std::move(fault);
}
