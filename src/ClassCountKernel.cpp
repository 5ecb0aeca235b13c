// The class count's inner loop: per-column and per-row tallies of exact 32-bit BGRA colours.
//
// A row is walked run by run (a run is a stretch of equal pixels). Each run's class is looked up
// once, its length is added to the row tally once, and its columns are incremented a vector at a
// time while the next pixels still equal the run's. Pixels of no class go to a scratch column
// array, so the loop has no branch for them. The vector widths are chosen at run time.
// Column counts are kept in 16 bits while counting, in blocks of rows, so that they stay in the
// fastest cache; that is what brings the count to the pace of reading the pixels.

#include <algorithm>
#include <cstring>

#include "ColourLookup.h"
#include "Corvane.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TAVRO_CLASS_COUNT_X86 1
#endif

namespace
{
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

// Counts pixels [x, n) of a row of packed pixels one at a time.
void CountRowPortable(const unsigned char* row, int x, int n, ColourLookup& lookup, const RowTargets& out)
{
    while (x < n)
    {
        const std::uint32_t value = LoadPixel(row + 4 * std::size_t(x));
        const int k = lookup.Find(value);
        std::uint16_t* c = out.col[k];
        const int start = x;
        do
            ++c[x++];
        while (x < n && LoadPixel(row + 4 * std::size_t(x)) == value);
        out.tally[k] += x - start;
    }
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
void CountRowSse2(const unsigned char* row, int n, ColourLookup& lookup, const RowTargets& out)
{
    const __m128i one = _mm_set1_epi16(1);
    int x = 0;
    while (x + 4 <= n)
    {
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
    CountRowPortable(row, x, n, lookup, out);
}

// Eight pixels a step.
__attribute__((target("avx2,bmi"))) void CountRowAvx2(const unsigned char* row, int n, ColourLookup& lookup,
                                                      const RowTargets& out)
{
    const __m128i one = _mm_set1_epi16(1);
    int x = 0;
    while (x + 8 <= n)
    {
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
    CountRowPortable(row, x, n, lookup, out);
}

// Sixteen pixels a step.
__attribute__((target("avx512f,avx2,bmi"))) void CountRowAvx512(const unsigned char* row, int n,
                                                                ColourLookup& lookup, const RowTargets& out)
{
    const __m256i one = _mm256_set1_epi16(1);
    int x = 0;
    while (x + 16 <= n)
    {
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
    CountRowPortable(row, x, n, lookup, out);
}
#endif

// A column gains at most one per row, so a block of this many rows cannot overflow 16 bits.
constexpr int kRowsPerBlock = 65535;

using RowCounter = void (*)(const unsigned char*, int, ColourLookup&, const RowTargets&);

void CountRowAllPortable(const unsigned char* row, int n, ColourLookup& lookup, const RowTargets& out)
{
    CountRowPortable(row, 0, n, lookup, out);
}

RowCounter PickRowCounter(ClassCountPath path)
{
    switch (path)
    {
        case ClassCountPath::Portable: return CountRowAllPortable;
#ifdef TAVRO_CLASS_COUNT_X86
        case ClassCountPath::Sse2: return CountRowSse2;
        case ClassCountPath::Avx2: return HasClassCountPath(path) ? CountRowAvx2 : nullptr;
        case ClassCountPath::Avx512: return HasClassCountPath(path) ? CountRowAvx512 : nullptr;
        case ClassCountPath::Fastest:
            if (HasClassCountPath(ClassCountPath::Avx512))
                return CountRowAvx512;
            return HasClassCountPath(ClassCountPath::Avx2) ? CountRowAvx2 : CountRowSse2;
#else
        case ClassCountPath::Fastest: return CountRowAllPortable;
        default: return nullptr;
#endif
    }
    return nullptr;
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
                                          ClassCountPath path)
{
    const RowCounter countRow = PickRowCounter(path);
    if (!countRow || (img.type() != CV_8UC3 && img.type() != CV_8UC4))
        return {};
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
    for (int y = 0; y < img.rows; ++y)
    {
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
        countRow(row, img.cols, lookup, out);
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
