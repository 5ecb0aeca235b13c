#pragma once

// Bit-counting kernels of the semivariogram, each in a portable form and in forms for the
// instruction sets the processor may have, chosen when the program runs (never at build time,
// so that the program still runs on a processor without them).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PopcountKernels
{
enum class Variant
{
    Portable,  // plain C++
    Popcnt,    // the hardware population count, one word at a time
    Avx2,      // 256-bit vectors, nibble-table counts
    Avx512,    // 512-bit vectors with the vector population count (AVX-512 VPOPCNTDQ)
};

// The most lanes (second operands against one first operand) a count takes at once.
constexpr int kMaxLanes = 16;

// A range [begin, end) of word indices.
struct Span
{
    std::size_t begin = 0;
    std::size_t end = 0;
};

// For each lane j < lanes (at most kMaxLanes; none for less than 1): counts[j] += the number of
// set bits of a[i] ^ b[j][i] over every index i of the spans.
void XorCounts(const std::uint64_t* a, const std::uint64_t* const* b, int lanes, const Span* spans, std::size_t nSpans,
               std::int64_t* counts);
// The same with a[i] & b[j][i].
void AndCounts(const std::uint64_t* a, const std::uint64_t* const* b, int lanes, const Span* spans, std::size_t nSpans,
               std::int64_t* counts);

// For each colour k < nColours: masks[k][w] gets bit i set where pixels[64 w + i] equals
// colours[k], for the (n + 63) / 64 words of n pixels; the bits past n are zero.
void EqualityMasks(const std::uint32_t* pixels, std::size_t n, const std::uint32_t* colours, int nColours,
                   std::uint64_t* const* masks);

// Whether this processor (and its system) runs the variant.
bool Supported(Variant variant);
// The variants this processor runs, portable first.
std::vector<Variant> SupportedVariants();
const char* Name(Variant variant);

// The variant the kernels use: the fastest supported one unless another was selected.
Variant Selected();
// Makes the kernels use a supported variant (false, nothing changed, for an unsupported one). For
// tests and measurements; not to be called while kernels run.
bool Select(Variant variant);
}  // namespace PopcountKernels
