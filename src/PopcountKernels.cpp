// The bit-counting kernels in their portable and processor-specific forms. The specific forms are
// compiled for their instruction sets function by function (target attributes) and called only
// once the processor has been asked whether it runs them.
#include "PopcountKernels.h"

#include <algorithm>
#include <atomic>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The target attributes, the intrinsics and __builtin_cpu_supports used below need GCC or Clang on
// 64-bit x86; elsewhere only the portable kernels are built.
#define TAVRO_X86_KERNELS 1
#include <immintrin.h>
#else
#define TAVRO_X86_KERNELS 0
#endif

namespace PopcountKernels
{
namespace
{
using CountFn = void (*)(const std::uint64_t*, const std::uint64_t* const*, const Span*, std::size_t, std::int64_t*);
using MaskFn = void (*)(const std::uint32_t*, std::size_t, const std::uint32_t*, int, std::uint64_t* const*);

// And is a template constant, so the choice costs nothing inside the loops. AND keeps the bits two
// words share, XOR those in which they differ: 1100 and 1010 give one shared bit and two differing
// ones.
template <bool And>
inline std::uint64_t Combine(std::uint64_t a, std::uint64_t b)
{
    return And ? (a & b) : (a ^ b);
}

// The set bits of a word by adding neighbouring fields; on x86 without the popcnt instruction the
// compiler's own count is a library call per word.
inline __attribute__((always_inline)) int FieldPopcount(std::uint64_t x)
{
#if TAVRO_X86_KERNELS
    // Each pair of bits becomes its own count, 0 to 2: for the pair 11 this is 3 - 1 = 2.
    x = x - ((x >> 1) & 0x5555555555555555ull);
    // Neighbouring pairs are added into four-bit fields of at most 4. Both sides are masked first,
    // since two pairs could otherwise carry into the next field.
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    // A byte's sum is at most 8 and still fits four bits, so here one mask after the addition is
    // enough.
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    // The multiplication gathers the sum of all eight bytes in the top byte; it is at most 64, so
    // it cannot overflow there.
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
#else
    return __builtin_popcountll(x);
#endif
}

// A compiler builtin cannot itself be passed as a function pointer, so this wrapper stands in as
// the template argument of ScalarCountsBody.
inline __attribute__((always_inline)) int BuiltinPopcount(std::uint64_t x)
{
    return __builtin_popcountll(x);
}

// The word-at-a-time count, inlined into each variant so that the population count compiles to
// that variant's instruction.
template <bool And, int L, int (*Popcount)(std::uint64_t) = BuiltinPopcount>
inline __attribute__((always_inline)) void ScalarCountsBody(const std::uint64_t* a, const std::uint64_t* const* b,
                                                            const Span* spans, std::size_t nSpans, std::int64_t* counts)
{
    // The sums stay local until the end. Writing through counts in the loop could, as far as the
    // compiler knows, change the words being read and force it to load them again.
    std::int64_t acc[L] = {};
    for (std::size_t s = 0; s < nSpans; ++s)
        for (std::size_t i = spans[s].begin; i < spans[s].end; ++i)
        {
            // The word of a is loaded once and compared with the same word of all L lanes, so one
            // pass over a serves them together.
            const std::uint64_t x = a[i];
#pragma GCC unroll 16
            for (int j = 0; j < L; ++j)
                acc[j] += Popcount(Combine<And>(x, b[j][i]));
        }
    // The sums are added to what counts already holds, in every variant alike; a caller who wants
    // plain totals must clear it first.
    for (int j = 0; j < L; ++j)
        counts[j] += acc[j];
}

template <bool And, int L>
void PortableCounts(const std::uint64_t* a, const std::uint64_t* const* b, const Span* spans, std::size_t nSpans,
                    std::int64_t* counts)
{
    ScalarCountsBody<And, L, FieldPopcount>(a, b, spans, nSpans, counts);
}

// Builds the masks from word firstWord on, so that a vector kernel can do the whole words itself
// and leave the rest to this loop. Words before firstWord are not touched.
inline __attribute__((always_inline)) void ScalarMasksBody(const std::uint32_t* pixels, std::size_t n,
                                                           const std::uint32_t* colours, int nColours,
                                                           std::uint64_t* const* masks, std::size_t firstWord)
{
    // Rounded up so that a partial last word is included: 70 pixels need 2 words, 0 pixels none.
    const std::size_t words = (n + 63) / 64;
    for (std::size_t w = firstWord; w < words; ++w)
    {
        const std::size_t x0 = w * 64;
        // The last word may cover fewer than 64 pixels: with n = 70, word 1 starts at pixel 64 and
        // has 6.
        const std::size_t count = n - x0 < 64 ? n - x0 : 64;
        for (int k = 0; k < nColours; ++k)
        {
            const std::uint32_t target = colours[k];
            std::uint64_t bits = 0;
            // Pixel x0 + i sets bit i, the lowest bit being the first pixel. Bits past the last
            // pixel stay zero, so a later count over whole words does not pick them up.
            for (std::size_t i = 0; i < count; ++i)
                bits |= std::uint64_t(pixels[x0 + i] == target) << i;
            masks[k][w] = bits;
        }
    }
}

void PortableMasks(const std::uint32_t* pixels, std::size_t n, const std::uint32_t* colours, int nColours,
                   std::uint64_t* const* masks)
{
    ScalarMasksBody(pixels, n, colours, nColours, masks, 0);
}

#if TAVRO_X86_KERNELS
template <bool And, int L>
__attribute__((target("popcnt"))) void PopcntCounts(const std::uint64_t* a, const std::uint64_t* const* b,
                                                     const Span* spans, std::size_t nSpans, std::int64_t* counts)
{
    ScalarCountsBody<And, L>(a, b, spans, nSpans, counts);
}

// 256 bits at a time: each nibble counted by table look-up, the byte counts of up to 31 vectors
// summed before they are widened (31 * 8 fits a byte).
template <bool And, int L>
__attribute__((target("avx2,popcnt"))) void Avx2Counts(const std::uint64_t* a, const std::uint64_t* const* b,
                                                        const Span* spans, std::size_t nSpans, std::int64_t* counts)
{
    // Entry k is the number of set bits in k, for example 3 for 11 (binary 1011). The sixteen
    // entries stand twice because the byte shuffle looks up within each 128-bit half separately.
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1,
                                           2, 2, 3, 2, 3, 3, 4);
    // The look-up index must be a bare nibble: the shuffle gives zero for a byte whose top bit is
    // set.
    const __m256i low = _mm256_set1_epi8(0x0f);
    __m256i total[L];
    std::int64_t tail[L] = {};
    for (int j = 0; j < L; ++j)
        total[j] = _mm256_setzero_si256();
    for (std::size_t s = 0; s < nSpans; ++s)
    {
        std::size_t i = spans[s].begin;
        const std::size_t end = spans[s].end;
        while (i + 4 <= end)
        {
            // A span of 130 words runs as a block of 31 vectors (124 words), then a block of 1
            // vector (4 words), and leaves 2 words to the scalar loop below.
            const std::size_t vectors = (end - i) / 4 < 31 ? (end - i) / 4 : 31;
            __m256i bytes[L];
            for (int j = 0; j < L; ++j)
                bytes[j] = _mm256_setzero_si256();
            for (std::size_t v = 0; v < vectors; ++v, i += 4)
            {
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
#pragma GCC unroll 16
                for (int j = 0; j < L; ++j)
                {
                    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b[j] + i));
                    const __m256i c = And ? _mm256_and_si256(x, y) : _mm256_xor_si256(x, y);
                    const __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(c, low));
                    // There is no shift by bytes, so the 16-bit shift brings bits of the
                    // neighbouring byte into the upper half; the mask removes them.
                    const __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(c, 4), low));
                    bytes[j] = _mm256_add_epi8(bytes[j], _mm256_add_epi8(lo, hi));
                }
            }
#pragma GCC unroll 16
            // The sum of absolute differences from zero adds each group of eight bytes into a
            // 64-bit lane, which empties the narrow byte counters before they could overflow.
            for (int j = 0; j < L; ++j)
                total[j] = _mm256_add_epi64(total[j], _mm256_sad_epu8(bytes[j], _mm256_setzero_si256()));
        }
        // At most three words are left in the span. They are counted singly, so nothing past its
        // end is read.
        for (; i < end; ++i)
            for (int j = 0; j < L; ++j)
                tail[j] += __builtin_popcountll(Combine<And>(a[i], b[j][i]));
    }
    for (int j = 0; j < L; ++j)
    {
        // The aligned store requires a 32-byte boundary, which a plain array of 64-bit integers
        // need not have.
        alignas(32) std::int64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total[j]);
        counts[j] += lanes[0] + lanes[1] + lanes[2] + lanes[3] + tail[j];
    }
}

// 512 bits at a time with the vector population count; the last words of a span by masked loads,
// which do not touch the words masked off.
template <bool And, int L>
__attribute__((target("avx512f,avx512vpopcntdq"))) void Avx512Counts(const std::uint64_t* a,
                                                                      const std::uint64_t* const* b, const Span* spans,
                                                                      std::size_t nSpans, std::int64_t* counts)
{
    // Unlike the AVX2 form, the population count here already yields 64-bit lanes, so the sums
    // need no intermediate byte stage and no limit on the block length.
    __m512i acc[L];
    for (int j = 0; j < L; ++j)
        acc[j] = _mm512_setzero_si512();
    for (std::size_t s = 0; s < nSpans; ++s)
    {
        std::size_t i = spans[s].begin;
        const std::size_t end = spans[s].end;
        for (; i + 8 <= end; i += 8)
        {
            const __m512i x = _mm512_loadu_si512(a + i);
#pragma GCC unroll 16
            for (int j = 0; j < L; ++j)
            {
                const __m512i y = _mm512_loadu_si512(b[j] + i);
                const __m512i c = And ? _mm512_and_si512(x, y) : _mm512_xor_si512(x, y);
                acc[j] = _mm512_add_epi64(acc[j], _mm512_popcnt_epi64(c));
            }
        }
        if (i < end)
        {
            // Between 1 and 7 words are left, so the shift stays in range and the mask is not
            // empty: 3 words give binary 111.
            const __mmask8 m = static_cast<__mmask8>((1u << (end - i)) - 1u);
            const __m512i x = _mm512_maskz_loadu_epi64(m, a + i);
#pragma GCC unroll 16
            for (int j = 0; j < L; ++j)
            {
                // The lanes masked off are zero in both operands, so AND as well as XOR gives zero
                // there and they add nothing to the count.
                const __m512i y = _mm512_maskz_loadu_epi64(m, b[j] + i);
                const __m512i c = And ? _mm512_and_si512(x, y) : _mm512_xor_si512(x, y);
                acc[j] = _mm512_add_epi64(acc[j], _mm512_popcnt_epi64(c));
            }
        }
    }
    for (int j = 0; j < L; ++j)
    {
        // The aligned store needs a 64-byte boundary.
        alignas(64) std::int64_t lanes[8];
        _mm512_store_si512(lanes, acc[j]);
        counts[j] += lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7];
    }
}

// Building masks involves no population count, so this runs the same loop as PortableMasks,
// compiled for this variant's instruction set.
__attribute__((target("popcnt"))) void PopcntMasks(const std::uint32_t* pixels, std::size_t n,
                                                   const std::uint32_t* colours, int nColours,
                                                   std::uint64_t* const* masks)
{
    ScalarMasksBody(pixels, n, colours, nColours, masks, 0);
}

// Eight pixels compared at once; the words of 64 whole pixels here, the last partial one plainly.
__attribute__((target("avx2,popcnt"))) void Avx2Masks(const std::uint32_t* pixels, std::size_t n,
                                                      const std::uint32_t* colours, int nColours,
                                                      std::uint64_t* const* masks)
{
    // Rounded down: 200 pixels give 3 whole words here, and ScalarMasksBody takes over at word 3
    // for the remaining 8 pixels.
    const std::size_t whole = n / 64;
    for (std::size_t w = 0; w < whole; ++w)
    {
        // The 64 pixels are loaded once and then compared with each colour in turn.
        __m256i v[8];
        for (int q = 0; q < 8; ++q)
            v[q] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + w * 64 + q * 8));
        for (int k = 0; k < nColours; ++k)
        {
            const __m256i target = _mm256_set1_epi32(static_cast<int>(colours[k]));
            std::uint64_t bits = 0;
            for (int q = 0; q < 8; ++q)
            {
                // An equal pixel becomes all ones, and the move takes the top bit of each 32-bit
                // lane, so m holds eight bits in pixel order.
                const int m = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v[q], target)));
                bits |= std::uint64_t(static_cast<unsigned>(m)) << (q * 8);
            }
            masks[k][w] = bits;
        }
    }
    // When n is a multiple of 64 there is no partial word, and this call does nothing.
    ScalarMasksBody(pixels, n, colours, nColours, masks, whole);
}

// Sixteen pixels compared at once into mask registers; in the last word the pixels past n are
// masked off.
__attribute__((target("avx512f,avx512vpopcntdq"))) void Avx512Masks(const std::uint32_t* pixels, std::size_t n,
                                                                    const std::uint32_t* colours, int nColours,
                                                                    std::uint64_t* const* masks)
{
    const std::size_t words = (n + 63) / 64;
    for (std::size_t w = 0; w < words; ++w)
    {
        const std::size_t x0 = w * 64;
        __m512i v[4];
        // Bit i of valid[q] says whether pixel i of that group of sixteen exists.
        __mmask16 valid[4];
        for (int q = 0; q < 4; ++q)
        {
            const std::size_t first = x0 + std::size_t(q) * 16;
            if (first + 16 <= n)
            {
                valid[q] = static_cast<__mmask16>(0xffff);
                v[q] = _mm512_loadu_si512(pixels + first);
            }
            else
            {
                // The test against n comes first because the unsigned subtraction would wrap. With
                // n = 70, the second word's group at 64 has 6 pixels (mask 0x3f), and the groups
                // at 80, 96 and 112 have none.
                const std::size_t count = first >= n ? 0 : n - first;
                valid[q] = static_cast<__mmask16>((1u << count) - 1u);
                v[q] = _mm512_maskz_loadu_epi32(valid[q], pixels + first);
            }
        }
        for (int k = 0; k < nColours; ++k)
        {
            const __m512i target = _mm512_set1_epi32(static_cast<int>(colours[k]));
            std::uint64_t bits = 0;
            // Comparing under the mask is essential: the missing pixels were loaded as zero and
            // would otherwise match a colour of value 0.
            for (int q = 0; q < 4; ++q)
                bits |= std::uint64_t(_mm512_mask_cmpeq_epi32_mask(valid[q], v[q], target)) << (q * 16);
            masks[k][w] = bits;
        }
    }
}
#endif

// The function table of one variant. Entry n - 1 of a count array handles exactly n lanes, and
// masks handles any number of colours.
struct Kernels
{
    int maxLanes;  // the most lanes of one call; more are counted in turns
    CountFn xorCounts[kMaxLanes];
    CountFn andCounts[kMaxLanes];
    MaskFn masks;
};

// The count functions of a variant for 1 to sizeof...(I) lanes.
template <template <bool, int> class Fn, std::size_t... I>
Kernels MakeKernels(std::index_sequence<I...>, MaskFn masks)
{
    // The pack fills the first sizeof...(I) entries, L running from 1 upwards; any further ones
    // stay null, so callers must not ask for more than maxLanes at once.
    return Kernels{int(sizeof...(I)), {Fn<false, int(I) + 1>::Run...}, {Fn<true, int(I) + 1>::Run...}, masks};
}

// A function template cannot be a template template argument, so each kernel is wrapped in a class
// template whose static Run forwards to it.
#define TAVRO_COUNTS_FN(Name)                                                                                  \
    template <bool And, int L>                                                                                 \
    struct Name##Fn                                                                                            \
    {                                                                                                          \
        static void Run(const std::uint64_t* a, const std::uint64_t* const* b, const Span* spans, std::size_t n, \
                        std::int64_t* counts)                                                                  \
        {                                                                                                      \
            Name<And, L>(a, b, spans, n, counts);                                                              \
        }                                                                                                      \
    };
TAVRO_COUNTS_FN(PortableCounts)
#if TAVRO_X86_KERNELS
TAVRO_COUNTS_FN(PopcntCounts)
TAVRO_COUNTS_FN(Avx2Counts)
TAVRO_COUNTS_FN(Avx512Counts)
#endif
#undef TAVRO_COUNTS_FN

const Kernels& KernelsOf(Variant variant)
{
    // The 512-bit registers hold sixteen lanes' sums beside the operands; the others eight.
    static const Kernels portable = MakeKernels<PortableCountsFn>(std::make_index_sequence<8>(), PortableMasks);
#if TAVRO_X86_KERNELS
    // Filling a table only takes the kernels' addresses and runs none of their instructions, so
    // this is possible on a processor that lacks them.
    static const Kernels popcnt = MakeKernels<PopcntCountsFn>(std::make_index_sequence<8>(), PopcntMasks);
    static const Kernels avx2 = MakeKernels<Avx2CountsFn>(std::make_index_sequence<8>(), Avx2Masks);
    static const Kernels avx512 = MakeKernels<Avx512CountsFn>(std::make_index_sequence<kMaxLanes>(), Avx512Masks);
    switch (variant)
    {
        case Variant::Popcnt:
            return popcnt;
        case Variant::Avx2:
            return avx2;
        case Variant::Avx512:
            return avx512;
        case Variant::Portable:
            break;
    }
#else
    (void)variant;
#endif
    return portable;
}

// Takes the last supported variant, which relies on SupportedVariants listing them from slowest to
// fastest.
Variant Fastest()
{
    Variant best = Variant::Portable;
    for (Variant v : SupportedVariants())
        best = v;
    return best;
}

// The selection, -1 until the first kernel call or Select.
std::atomic<int> selected{-1};

// Relaxed order is enough, since only the number itself is shared and the tables are static locals
// with their own guarded initialisation. Threads that both find -1 work out the same answer.
const Kernels& Current()
{
    int v = selected.load(std::memory_order_relaxed);
    if (v < 0)
    {
        v = static_cast<int>(Fastest());
        selected.store(v, std::memory_order_relaxed);
    }
    return KernelsOf(static_cast<Variant>(v));
}
}  // namespace

// Adds to counts[j] the number of bits in which a and b[j] differ within the spans. Lanes beyond
// kMaxLanes are not counted.
void XorCounts(const std::uint64_t* a, const std::uint64_t* const* b, int lanes, const Span* spans, std::size_t nSpans,
               std::int64_t* counts)
{
    const Kernels& kernels = Current();
    lanes = std::min(lanes, kMaxLanes);
    for (int done = 0; done < lanes;)
    {
        // With maxLanes 8, twelve lanes take two turns: entry 7 for the first eight, then entry 3
        // with b and counts moved on by 8.
        const int n = std::min(lanes - done, kernels.maxLanes);
        kernels.xorCounts[n - 1](a, b + done, spans, nSpans, counts + done);
        done += n;
    }
}

// The same turns as in XorCounts, but counting the bits set in both a and b[j].
void AndCounts(const std::uint64_t* a, const std::uint64_t* const* b, int lanes, const Span* spans, std::size_t nSpans,
               std::int64_t* counts)
{
    const Kernels& kernels = Current();
    lanes = std::min(lanes, kMaxLanes);
    for (int done = 0; done < lanes;)
    {
        const int n = std::min(lanes - done, kernels.maxLanes);
        kernels.andCounts[n - 1](a, b + done, spans, nSpans, counts + done);
        done += n;
    }
}

// Unlike the counts, the mask words are overwritten. Each masks[k] needs room for (n + 63) / 64
// words.
void EqualityMasks(const std::uint32_t* pixels, std::size_t n, const std::uint32_t* colours, int nColours,
                   std::uint64_t* const* masks)
{
    Current().masks(pixels, n, colours, nColours, masks);
}

bool Supported(Variant variant)
{
    switch (variant)
    {
        case Variant::Portable:
            return true;
#if TAVRO_X86_KERNELS
        case Variant::Popcnt:
            return __builtin_cpu_supports("popcnt");
        case Variant::Avx2:
            // Both are asked for because Avx2Counts uses the popcnt instruction for the words left
            // over from its vectors.
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
        case Variant::Avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
#else
        default:
            return false;
#endif
    }
    return false;
}

// The order of this list matters to Fastest. Portable is supported everywhere, so the list is not
// empty.
std::vector<Variant> SupportedVariants()
{
    std::vector<Variant> variants;
    for (Variant v : {Variant::Portable, Variant::Popcnt, Variant::Avx2, Variant::Avx512})
        if (Supported(v))
            variants.push_back(v);
    return variants;
}

const char* Name(Variant variant)
{
    switch (variant)
    {
        case Variant::Portable:
            return "portable";
        case Variant::Popcnt:
            return "popcnt";
        case Variant::Avx2:
            return "avx2";
        case Variant::Avx512:
            return "avx512-vpopcntdq";
    }
    return "unknown";
}

// Before a selection exists this reports what the first kernel call would choose, without storing
// it.
Variant Selected()
{
    int v = selected.load(std::memory_order_relaxed);
    return v < 0 ? Fastest() : static_cast<Variant>(v);
}

// An unsupported variant is refused and the earlier selection stays. A new one applies from the
// next kernel call; a call already running keeps the table it fetched at its start.
bool Select(Variant variant)
{
    if (!Supported(variant))
        return false;
    selected.store(static_cast<int>(variant), std::memory_order_relaxed);
    return true;
}
}  // namespace PopcountKernels
