#pragma once

// The 0/1 indicator of one class packed into bits, as the semivariogram counts its pixel pairs.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "Variogram.h"

namespace ImageUtils
{
// Storage for buffers of a megabyte and more taken straight from the system in whole large
// (2 MiB) pages where it has them, and given back when freed: the packed lines are written once
// and soon dropped, and a page fault per 4 KiB would cost more than the counting of some lags.
void* AllocateLargeBuffer(std::size_t bytes);
void FreeLargeBuffer(void* buffer, std::size_t bytes) noexcept;

template <typename T>
struct LargeBufferAllocator
{
    using value_type = T;
    LargeBufferAllocator() = default;
    template <typename U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(AllocateLargeBuffer(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { FreeLargeBuffer(p, n * sizeof(T)); }
    // New elements are left unset rather than zeroed: the packing writes every word, and the
    // first touch of a page then happens on the thread that fills it.
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const LargeBufferAllocator&, const LargeBufferAllocator&) { return true; }
    friend bool operator!=(const LargeBufferAllocator&, const LargeBufferAllocator&) { return false; }
};

using PackedWords = std::vector<std::uint64_t, LargeBufferAllocator<std::uint64_t>>;

// The indicator packed 64 pixels to a word three ways, all padding bits zero:
// - byRow: row y in rowStride words, pixel (x, y) at bit x % 64 of word x / 64;
// - byCol: the same column by column, colStride words a column;
// - diagonal: the lines along the shorter side (the rows when rows <= cols, else the columns),
//   line l shifted by diagLines - 1 - l bits within diagStride words, so that the pixels (x, y)
//   and (x + h, y + h) hold the same bit of lines h apart.
struct PackedIndicator
{
    int cols = 0;
    int rows = 0;
    size_t rowStride = 0;  // words per packed row
    size_t colStride = 0;  // words per packed column
    PackedWords byRow;
    PackedWords byCol;
    bool diagonalRows = true;  // the diagonal lines are rows (else columns)
    int diagLines = 0;         // min(rows, cols)
    size_t diagLineWords = 0;  // words of a line before its shift
    size_t diagStride = 0;     // words per shifted line
    PackedWords diagonal;
    // For each lag h below min(rows, cols): the pixels of the class among the first pixels (x, y)
    // of the diagonal pairs and among the second ones (x + h, y + h).
    std::vector<std::int64_t> diagFirstOnes;
    std::vector<std::int64_t> diagSecondOnes;
    std::int64_t ones = 0;  // pixels of the class
};

// The indicator of the pixels of an eight-bit BGRA image equal to the colour in all four bytes.
PackedIndicator MakePackedIndicator(const cv::Mat& image, const cv::Vec4b& colour);

// The semivariance of the indicator at lag h in the three directions with their pair counts.
LagEntry ComputeSemivariogramLags(const PackedIndicator& indicator, int h);
}  // namespace ImageUtils
