// Indicator semivariograms of a panel's classes.
//
// For a 0/1 indicator (a - b)^2 is a XOR b, so the sums of a lag are counts of differing pixel
// pairs: they are taken 64 pairs at a time from bit-packed lines with population counts, as exact
// integers, instead of pixel by pixel in floating point. Horizontal pairs are the packed columns
// against the columns h further on, vertical pairs the rows against the rows h further on, and
// diagonal pairs are lines shifted so that both pixels of a pair hold the same bit position; there
// the pairs with both pixels set are counted and the differing ones follow from the pixels set
// (a XOR b = a + b - 2 a b).
//
// Up to eight classes are packed in one pass over the pixels and then counted together, in one
// parallel region. The lags of a class are dealt out to the threads in blocks. A block goes
// through the lines in chunks small enough to stay in the first-level cache with their partners,
// and counts up to sixteen of its lags against a chunk at once, so that the packed lines are read
// from memory a few times per block rather than twice per lag.
#include "ImageUtils.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <new>

#include <omp.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "PackedIndicator.h"
#include "ParallelFailure.h"
#include "PopcountKernels.h"

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
// The hardware population count is chosen at load time where the processor has it.
#define TAVRO_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define TAVRO_POPCOUNT_CLONES
#endif

namespace
{
using PopcountKernels::Span;
constexpr int kLanes = PopcountKernels::kMaxLanes;
// Words of the first operand per chunk: 16 KiB, with the lanes' lines beside it, in cache.
constexpr size_t kChunkWords = 2048;
// The most lags in the block of one thread; fewer when there are fewer lags than threads need.
constexpr int kMaxBlockLags = 48;
// The words of pairs a block's count reads between two looks at the stop, which the caller's
// thread takes as a report (the lags counted so far): 64 million pairs, about a millisecond.
constexpr std::int64_t kLagLookWords = std::int64_t(1) << 20;
// The most classes packed in one pass over the pixels, and the most memory their packed lines may
// take together.
constexpr int kMaskBatch = 8;
constexpr size_t kMaskBatchBytes = size_t(256) << 20;
// The pixels (of every class of a batch) the packing of the caller's thread does between two
// reports: a few milliseconds.
constexpr std::int64_t kPackReportPixels = std::int64_t(1) << 20;
// The lags whose entries are made between two looks at the stop once a class is counted.
constexpr int kResultLookLags = 1 << 16;
// The sums zeroed in one piece (1 MiB), and what a sum counts for there against a pixel packed.
constexpr size_t kZeroPieceSums = size_t(1) << 17;
constexpr std::int64_t kZeroSumWeight = 8;

size_t WordsFor(int bits)
{
    return (size_t(bits) + 63) / 64;
}

// The set bits of a packed line among the bits [from, to).
inline __attribute__((always_inline)) std::int64_t OnesInRange(const std::uint64_t* words, int from, int to)
{
    if (from >= to)
        return 0;
    const int first = from >> 6, last = (to - 1) >> 6;
    const std::uint64_t head = ~std::uint64_t(0) << (from & 63);
    const std::uint64_t tail = ~std::uint64_t(0) >> (63 - ((to - 1) & 63));
    if (first == last)
        return __builtin_popcountll(words[first] & head & tail);
    std::int64_t count = __builtin_popcountll(words[first] & head) + __builtin_popcountll(words[last] & tail);
    for (int w = first + 1; w < last; ++w)
        count += __builtin_popcountll(words[w]);
    return count;
}

// Transposes a 64 x 64 bit block: bit c of word r goes to bit r of word c.
void Transpose64(std::uint64_t block[64])
{
    std::uint64_t mask = 0x00000000FFFFFFFFull;
    for (int j = 32; j != 0; j >>= 1, mask ^= mask << j)
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j)
        {
            const std::uint64_t t = ((block[k] >> j) ^ block[k | j]) & mask;
            block[k] ^= t << j;
            block[k | j] ^= t;
        }
}

// The blocks of 64 x 64 pixels the columns are transposed from.
int ColumnBlocks(const ImageUtils::PackedIndicator& ind)
{
    return int(ind.colStride * ind.rowStride);
}

// The columns of block i from the rows.
void BuildColumnBlock(ImageUtils::PackedIndicator& ind, int i)
{
    const int band = i / int(ind.rowStride);
    const int w = i % int(ind.rowStride);
    std::uint64_t block[64];
    const int y0 = band * 64;
    const int n = std::min(64, ind.rows - y0);
    for (int r = 0; r < 64; ++r)
        block[r] = r < n ? ind.byRow[size_t(y0 + r) * ind.rowStride + size_t(w)] : 0;
    Transpose64(block);
    const int x0 = w * 64;
    const int columns = std::min(64, ind.cols - x0);
    for (int c = 0; c < columns; ++c)
        ind.byCol[size_t(x0 + c) * ind.colStride + size_t(band)] = block[c];
}

// Diagonal line l: its row or column shifted by lines - 1 - l bits.
void BuildDiagonalLine(ImageUtils::PackedIndicator& ind, int l)
{
    const std::uint64_t* source = ind.diagonalRows ? ind.byRow.data() : ind.byCol.data();
    const size_t sourceStride = ind.diagonalRows ? ind.rowStride : ind.colStride;
    std::uint64_t* dst = ind.diagonal.data() + size_t(l) * ind.diagStride;
    const std::uint64_t* src = source + size_t(l) * sourceStride;
    std::fill(dst, dst + ind.diagStride, 0);
    const int shift = ind.diagLines - 1 - l;
    const size_t offset = size_t(shift >> 6);
    const int s = shift & 63;
    for (size_t w = 0; w < ind.diagLineWords; ++w)
    {
        dst[offset + w] |= src[w] << s;
        if (s != 0)
            dst[offset + w + 1] |= src[w] >> (64 - s);
    }
}

// The class's pixel count, and for each diagonal lag the set pixels among the first and among
// the second pixels of its pairs: the rectangles [0, cols - h) x [0, rows - h) and
// [h, cols) x [h, rows), each found from the one of the lag before by one row and one column.
TAVRO_POPCOUNT_CLONES
void CountOnes(ImageUtils::PackedIndicator& ind)
{
    std::int64_t ones = 0;
    for (std::uint64_t w : ind.byRow)
        ones += __builtin_popcountll(w);
    ind.ones = ones;
    const int m = std::min(ind.rows, ind.cols);
    ind.diagFirstOnes.assign(size_t(m), 0);
    ind.diagSecondOnes.assign(size_t(m), 0);
    if (m == 0)
        return;
    auto row = [&](int y) { return ind.byRow.data() + size_t(y) * ind.rowStride; };
    auto col = [&](int x) { return ind.byCol.data() + size_t(x) * ind.colStride; };
    std::int64_t first = ones, second = ones;
    ind.diagFirstOnes[0] = first;
    ind.diagSecondOnes[0] = second;
    for (int h = 0; h + 1 < m; ++h)
    {
        first -= OnesInRange(row(ind.rows - h - 1), 0, ind.cols - h) +
                 OnesInRange(col(ind.cols - h - 1), 0, ind.rows - h - 1);
        second -= OnesInRange(row(h), h, ind.cols) + OnesInRange(col(h), h + 1, ind.rows);
        ind.diagFirstOnes[size_t(h + 1)] = first;
        ind.diagSecondOnes[size_t(h + 1)] = second;
    }
}

// The shape of the packed lines of an image.
void SizeIndicator(ImageUtils::PackedIndicator& ind, int cols, int rows)
{
    ind.cols = cols;
    ind.rows = rows;
    ind.rowStride = WordsFor(cols);
    ind.colStride = WordsFor(rows);
    // The diagonal lines run along the shorter side, which keeps them at most twice the image.
    ind.diagonalRows = rows <= cols;
    ind.diagLines = std::min(rows, cols);
    ind.diagLineWords = ind.diagonalRows ? ind.rowStride : ind.colStride;
    ind.diagStride = ind.diagLines > 0 ? size_t((ind.diagLines - 1) >> 6) + ind.diagLineWords + 1 : 0;
}

size_t IndicatorWords(const ImageUtils::PackedIndicator& ind)
{
    return ind.rowStride * size_t(ind.rows) + ind.colStride * size_t(ind.cols) + ind.diagStride * size_t(ind.diagLines);
}

// Room for the packed lines, left unset: the packing writes every word.
void AllocateIndicator(ImageUtils::PackedIndicator& ind)
{
    ind.byRow.resize(ind.rowStride * size_t(ind.rows));
    ind.byCol.resize(ind.colStride * size_t(ind.cols));
    ind.diagonal.resize(ind.diagStride * size_t(ind.diagLines));
}

// Packs row y of the image for each of count colours into rows[k].
void PackRows(const cv::Mat& image, const std::uint32_t* colours, int count, ImageUtils::PackedWords* const* rows,
              size_t rowStride, int y)
{
    std::uint64_t* row[kMaskBatch];
    for (int k = 0; k < count; ++k)
        row[k] = rows[k]->data() + size_t(y) * rowStride;
    PopcountKernels::EqualityMasks(image.ptr<std::uint32_t>(y), size_t(image.cols), colours, count, row);
}

// Asked by a block's count after each bounded piece of its work, with the words it read: whether
// to go on (a stop ends the block where it is; its sums are then of no use).
using Look = std::function<bool(std::int64_t words)>;

// One direction of pairs: line l of `stride` words against line l + h.
struct Direction
{
    const std::uint64_t* base = nullptr;
    size_t stride = 0;
    int lines = 0;
    bool diagonal = false;  // the diagonal lines: only their set words are counted, pairs both set
    size_t lineWords = 0;   // diagonal only: words of a line before its shift
};

// Adds to sums[k] the pair count of the direction at lags[k], for the n ascending lags of a
// block; false when look said to stop.
bool CountDirection(const Direction& d, const int* lags, int n, std::int64_t* sums, std::vector<Span>& spans,
                    const Look& look)
{
    while (n > 0 && lags[n - 1] >= d.lines)
        --n;
    if (n == 0)
        return true;
    const size_t lines = size_t(d.lines);
    const size_t chunkLines = std::max<size_t>(1, kChunkWords / d.stride);
    const size_t lastLine = lines - size_t(lags[0]);
    for (size_t y0 = 0; y0 < lastLine; y0 += chunkLines)
    {
        const size_t y1 = std::min(y0 + chunkLines, lastLine);
        if (d.diagonal)
        {
            // Each line from its first set word to the last one of its partner at the block's
            // smallest lag, whose set words end first; the same for every lag of the block.
            spans.clear();
            for (size_t l = y0; l < y1; ++l)
            {
                const size_t start = (lines - 1 - l) >> 6;
                const size_t end = ((lines - 1 - l - size_t(lags[0])) >> 6) + d.lineWords + 1;
                spans.push_back({l * d.stride + start, l * d.stride + std::min(end, d.stride)});
            }
        }
        for (int g = 0; g < n; g += kLanes)
        {
            const int lanes = std::min(kLanes, n - g);
            const std::uint64_t* b[kLanes];
            for (int j = 0; j < lanes; ++j)
                b[j] = d.base + size_t(lags[g + j]) * d.stride;
            // The lines below lines - lags[g + k] have partners for the lanes 0 to k.
            for (int k = lanes - 1; k >= 0; --k)
            {
                const size_t hi = std::min(y1, lines - size_t(lags[g + k]));
                const size_t lo = k + 1 < lanes ? std::max(y0, lines - size_t(lags[g + k + 1])) : y0;
                if (lo >= hi)
                    continue;
                if (d.diagonal)
                    PopcountKernels::AndCounts(d.base, b, k + 1, spans.data() + (lo - y0), hi - lo, sums + g);
                else
                {
                    const Span whole{lo * d.stride, hi * d.stride};
                    PopcountKernels::XorCounts(d.base, b, k + 1, &whole, 1, sums + g);
                }
            }
            if (look && !look(std::int64_t((y1 - y0) * d.stride) * lanes))
                return false;
        }
    }
    return true;
}

// Up to this many lines across, the pairs along them are counted from the lines themselves, each
// against itself shifted by the lag, not from the packed lines across them: those would hold
// as few pixels as there are lines in each word (one in 64 for a panel of one row).
constexpr int kShiftedLines = 8;

// Adds to sums[k] the differing pairs at lags[k] along `count` lines of `bits` pixels, `stride`
// words apart: pixel x of a line against pixel x + lag of the same line.
TAVRO_POPCOUNT_CLONES
bool CountShifted(const std::uint64_t* lines, size_t stride, int count, int bits, const int* lags, int n,
                  std::int64_t* sums, const Look& look)
{
    const size_t lineWords = WordsFor(bits);
    for (int k = 0; k < n; ++k)
    {
        const int h = lags[k];
        if (h >= bits)
            continue;
        const int pairs = bits - h;
        const size_t words = WordsFor(pairs);
        const size_t q = size_t(h >> 6);
        const int r = h & 63;
        // The first pixels of the pairs end inside the last word.
        const std::uint64_t tail = (pairs & 63) != 0 ? ~std::uint64_t(0) >> (64 - (pairs & 63)) : ~std::uint64_t(0);
        std::int64_t sum = 0;
        // No lambda here: it would be compiled without the clone's population count.
        for (int l = 0; l < count; ++l)
        {
            const std::uint64_t* w = lines + size_t(l) * stride;
            const std::uint64_t* p = w + q;
            // The words whose partner spans two words of the line, then the last one.
            const size_t whole = std::min(words, lineWords - q - 1);
            if (r == 0)
                for (size_t i = 0; i + 1 < words; ++i)
                    sum += __builtin_popcountll(w[i] ^ p[i]);
            else
                for (size_t i = 0; i < whole && i + 1 < words; ++i)
                    sum += __builtin_popcountll(w[i] ^ ((p[i] >> r) | (p[i + 1] << (64 - r))));
            for (size_t i = r == 0 ? words - 1 : std::min(whole, words - 1); i < words; ++i)
            {
                std::uint64_t partner = p[i] >> r;
                if (r != 0 && i + q + 1 < lineWords)
                    partner |= p[i + 1] << (64 - r);
                std::uint64_t diff = w[i] ^ partner;
                if (i + 1 == words)
                    diff &= tail;
                sum += __builtin_popcountll(diff);
            }
        }
        sums[k] += sum;
        if (look && !look(std::int64_t(words) * count))
            return false;
    }
    return true;
}

// The differing pairs of the three directions at n ascending lags (both-set pairs for the
// diagonal); false when look said to stop.
bool CountBlock(const ImageUtils::PackedIndicator& ind, const int* lags, int n, std::int64_t* sumH, std::int64_t* sumV,
                std::int64_t* bothD, std::vector<Span>& spans, const Look& look = {})
{
    const bool across = ind.rows <= kShiftedLines
                            ? CountShifted(ind.byRow.data(), ind.rowStride, ind.rows, ind.cols, lags, n, sumH, look)
                            : CountDirection({ind.byCol.data(), ind.colStride, ind.cols, false, 0}, lags, n, sumH,
                                             spans, look);
    if (!across)
        return false;
    const bool down = ind.cols <= kShiftedLines
                          ? CountShifted(ind.byCol.data(), ind.colStride, ind.cols, ind.rows, lags, n, sumV, look)
                          : CountDirection({ind.byRow.data(), ind.rowStride, ind.rows, false, 0}, lags, n, sumV,
                                           spans, look);
    if (!down)
        return false;
    return ind.diagLines <= 0 ||
           CountDirection({ind.diagonal.data(), ind.diagStride, ind.diagLines, true, ind.diagLineWords}, lags, n,
                          bothD, spans, look);
}

// The pair counts of one class per lag, and how its blocks of lags are dealt out.
// The sums of the three directions lie in one buffer, each only for the lags that have pairs in
// its direction (a panel of one row has no vertical or diagonal pairs at any lag). The buffer is
// left unset when made: it is zeroed inside the parallel region, in pieces that look at the stop.
struct ClassCounts
{
    std::vector<std::int64_t, ImageUtils::LargeBufferAllocator<std::int64_t>> sums;
    size_t lagsH = 0, lagsV = 0, lagsD = 0;
    std::atomic<int> next{0};     // the next block to take
    std::atomic<int> threads{0};  // the threads that counted a block

    void Size(size_t horizontal, size_t vertical, size_t diagonal)
    {
        lagsH = horizontal;
        lagsV = vertical;
        lagsD = diagonal;
        sums.resize(lagsH + lagsV + lagsD);
    }
    void Reset()
    {
        next = 0;
        threads = 0;
    }
    // Where the sums of the lags from index i on go; past a direction's last lag with pairs the
    // count writes nothing there.
    std::int64_t* H(size_t i) { return sums.data() + std::min(i, lagsH); }
    std::int64_t* V(size_t i) { return sums.data() + lagsH + std::min(i, lagsV); }
    std::int64_t* D(size_t i) { return sums.data() + lagsH + lagsV + std::min(i, lagsD); }
    std::int64_t SumH(size_t i) const { return i < lagsH ? sums[i] : 0; }
    std::int64_t SumV(size_t i) const { return i < lagsV ? sums[lagsH + i] : 0; }
    std::int64_t SumD(size_t i) const { return i < lagsD ? sums[lagsH + lagsV + i] : 0; }
};

double Gamma(std::int64_t differing, std::int64_t pairs)
{
    return pairs > 0 ? 0.5 * double(differing) / double(pairs) : 0.0;
}

LagEntry MakeEntry(const ImageUtils::PackedIndicator& ind, int h, std::int64_t sumH, std::int64_t sumV,
                   std::int64_t bothD)
{
    LagEntry entry;
    entry.lag = h;
    std::int64_t nH = 0, nV = 0, nD = 0, sumD = 0;
    if (h < ind.cols)
        nH = std::int64_t(ind.cols - h) * ind.rows;
    if (h < ind.rows)
        nV = std::int64_t(ind.rows - h) * ind.cols;
    if (h < ind.cols && h < ind.rows)
    {
        nD = std::int64_t(ind.cols - h) * (ind.rows - h);
        sumD = ind.diagFirstOnes[size_t(h)] + ind.diagSecondOnes[size_t(h)] - 2 * bothD;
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
namespace
{
constexpr std::size_t kLargePage = std::size_t(2) << 20;
constexpr std::size_t kLargeBufferMin = std::size_t(1) << 20;

std::size_t LargeBufferBytes(std::size_t bytes)
{
    return (bytes + kLargePage - 1) / kLargePage * kLargePage;
}
}  // namespace

void* AllocateLargeBuffer(std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= kLargeBufferMin)
    {
        // Mapped with a page to spare, then cut to the aligned part.
        const std::size_t size = LargeBufferBytes(bytes);
        void* mapped = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        char* const start = static_cast<char*>(mapped);
        char* const aligned =
            reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + kLargePage - 1) & ~(kLargePage - 1));
        const std::size_t head = std::size_t(aligned - start);
        if (head > 0)
            munmap(start, head);
        if (head < kLargePage)
            munmap(aligned + size, kLargePage - head);
        // Huge pages over the whole pages of the buffer, and over its last page only when the
        // buffer fills more than half of it: a huge page is resident whole once touched, and a
        // batch holds dozens of these buffers.
        const std::size_t whole = bytes / kLargePage * kLargePage;
        const std::size_t advised = bytes - whole > kLargePage / 2 ? size : whole;
        if (advised > 0)
            madvise(aligned, advised, MADV_HUGEPAGE);
        return aligned;
    }
#endif
    return ::operator new(bytes);
}

void FreeLargeBuffer(void* buffer, std::size_t bytes) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= kLargeBufferMin)
    {
        munmap(buffer, LargeBufferBytes(bytes));
        return;
    }
#endif
    ::operator delete(buffer);
}

PackedIndicator MakePackedIndicator(const cv::Mat& image, const cv::Vec4b& colour)
{
    PackedIndicator ind;
    SizeIndicator(ind, image.cols, image.rows);
    AllocateIndicator(ind);
    std::uint32_t target;
    std::memcpy(&target, colour.val, sizeof(target));
    PackedWords* const rows[1] = {&ind.byRow};
    for (int y = 0; y < image.rows; ++y)
        PackRows(image, &target, 1, rows, ind.rowStride, y);
    for (int i = 0; i < ColumnBlocks(ind); ++i)
        BuildColumnBlock(ind, i);
    for (int l = 0; l < ind.diagLines; ++l)
        BuildDiagonalLine(ind, l);
    CountOnes(ind);
    return ind;
}

LagEntry ComputeSemivariogramLags(const PackedIndicator& ind, int h)
{
    if (h <= 0)
    {
        LagEntry entry;
        entry.lag = h;
        return entry;
    }
    std::int64_t sumH = 0, sumV = 0, bothD = 0;
    std::vector<Span> spans;
    CountBlock(ind, &h, 1, &sumH, &sumV, &bothD, spans);
    return MakeEntry(ind, h, sumH, sumV, bothD);
}

int ComputeSemivariogram(const cv::Mat& image, const std::vector<cv::Vec4b>& colours, const VariogramParams& params,
                         std::vector<VariogramResult>& results, const std::function<bool(int)>& progress,
                         const LagProgress& lagProgress)
{
    if (image.empty() || colours.empty() || image.channels() != 4 || image.depth() != CV_8U ||
        double(image.rows) * double(image.cols) >= double(INT_MAX))
    {
        ImageUtils::Errors() << "Semivariogram: invalid input" << std::endl;
        return 0;
    }
    if (params.lagStep <= 0)
    {
        ImageUtils::Errors() << "Semivariogram: invalid parameters provided" << std::endl;
        return 0;
    }

    const int maxDim = std::max(image.rows, image.cols);
    const int lagCount = maxDim > 1 ? (maxDim - 2) / params.lagStep + 1 : 0;
    std::vector<int> lags(static_cast<size_t>(lagCount));
    for (int i = 0; i < lagCount; ++i)
        lags[size_t(i)] = 1 + i * params.lagStep;
    // The lags below a bound come first: there are as many as this.
    const auto lagsBelow = [&lags](int bound) {
        return size_t(std::lower_bound(lags.begin(), lags.end(), bound) - lags.begin());
    };
    const double pixels = double(image.rows) * double(image.cols);
    // No more threads than the processors the process may run on (its affinity): more would
    // only take turns, and a damaged thread-count setting asks for no absurd team.
    const int processors = std::max(1, omp_get_num_procs());
    const int team = std::min(params.numThreads > 0 ? params.numThreads : omp_get_max_threads(), processors);
    results.clear();
    results.reserve(colours.size());

    std::vector<std::uint32_t> targets(colours.size());
    for (size_t c = 0; c < colours.size(); ++c)
        std::memcpy(&targets[c], colours[c].val, sizeof(std::uint32_t));

    // The classes of a batch are packed and counted in one parallel region: its threads meet
    // only between the packing steps and at its end.
    PackedIndicator geometry;
    SizeIndicator(geometry, image.cols, image.rows);
    const size_t classBytes = IndicatorWords(geometry) * sizeof(std::uint64_t);
    const size_t batchSize = std::clamp<size_t>(kMaskBatchBytes / std::max<size_t>(classBytes, 1), 1, kMaskBatch);
    std::vector<PackedIndicator> packed(std::min(batchSize, colours.size()));
    std::vector<ClassCounts> counts(packed.size());
    for (size_t k = 0; k < packed.size(); ++k)
    {
        SizeIndicator(packed[k], image.cols, image.rows);
        AllocateIndicator(packed[k]);
        counts[k].Size(lagsBelow(image.cols), lagsBelow(image.rows), lagsBelow(std::min(image.rows, image.cols)));
    }
    const size_t sumsPerClass = counts.front().sums.size();
    const int zeroPieces = int((sumsPerClass + kZeroPieceSums - 1) / kZeroPieceSums);
    // The lags counted over every class, for the reports from inside the lag loop, and whether
    // those reports asked to stop.
    const std::int64_t allLags = std::int64_t(lagCount) * std::int64_t(colours.size());
    std::atomic<std::int64_t> lagsDone{0};
    std::atomic<bool> halted{false};
    PackedWords* rowBuffers[kMaskBatch];
    for (size_t k = 0; k < packed.size(); ++k)
        rowBuffers[k] = &packed[k].byRow;

    for (size_t c0 = 0; c0 < colours.size(); c0 += packed.size())
    {
        const int count = int(std::min(packed.size(), colours.size() - c0));
        for (int k = 0; k < count; ++k)
            counts[size_t(k)].Reset();
        const int columnBlocks = ColumnBlocks(geometry);
        const int diagLines = geometry.diagLines;
        ParallelFailure failure("semivariogram");
#pragma omp parallel num_threads(team)
        {
            const int threads = omp_get_num_threads();
            const int thread = omp_get_thread_num();
            // The packing reports too, from the caller's thread every kPackReportPixels of its
            // share (the lags counted so far, which it does not move), and every thread ends its
            // packing at a stop.
            std::int64_t unreported = 0;
            const auto packing = [&](std::int64_t pixels) {
                if (halted)
                    return false;
                if (thread == 0 && lagProgress && (unreported += pixels) >= kPackReportPixels)
                {
                    unreported = 0;
                    if (!lagProgress(lagsDone.load(), allLags))
                        halted = true;
                }
                return !halted;
            };
            // The batch's sums zeroed first (a million lags a class are megabytes of them).
#pragma omp for schedule(static)
            for (int i = 0; i < count * zeroPieces; ++i)
                failure.Run([&] {
                    const size_t from = size_t(i % zeroPieces) * kZeroPieceSums;
                    const size_t to = std::min(from + kZeroPieceSums, sumsPerClass);
                    if (!packing(std::int64_t(to - from) * kZeroSumWeight))
                        return;
                    auto& sums = counts[size_t(i / zeroPieces)].sums;
                    std::fill(sums.begin() + std::ptrdiff_t(from), sums.begin() + std::ptrdiff_t(to), 0);
                });
            // The rows of all the batch's classes in one pass over the pixels, then their columns,
            // diagonal lines and pixel counts.
            const std::int64_t rowPixels = std::int64_t(image.cols) * count;
            const std::int64_t linePixels = std::int64_t(geometry.diagLineWords) * 64;
#pragma omp for schedule(static)
            for (int y = 0; y < image.rows; ++y)
                failure.Run([&] {
                    if (packing(rowPixels))
                        PackRows(image, targets.data() + c0, count, rowBuffers, geometry.rowStride, y);
                });
#pragma omp for schedule(static)
            for (int i = 0; i < count * columnBlocks; ++i)
                failure.Run([&] {
                    if (packing(64 * 64))
                        BuildColumnBlock(packed[size_t(i / columnBlocks)], i % columnBlocks);
                });
#pragma omp for schedule(static)
            for (int i = 0; i < count * diagLines; ++i)
                failure.Run([&] {
                    if (packing(linePixels))
                        BuildDiagonalLine(packed[size_t(i / diagLines)], i % diagLines);
                });
            // The counts of pixels are needed only once the region is over.
#pragma omp for schedule(static) nowait
            for (int k = 0; k < count; ++k)
                failure.Run([&] {
                    if (!halted)
                        CountOnes(packed[size_t(k)]);
                });

            // The lags of each class in blocks, the blocks with the most pairs first to
            // whichever thread asks; the last blocks, one to each thread while there are lags
            // enough, are kept for their threads, as a lag-by-lag share-out would give every
            // thread its part. A thread goes on to the next class when no block is left to take.
            const int blockLags = std::max(1, std::min(kMaxBlockLags, lagCount / threads));
            const int blocks = (lagCount + blockLags - 1) / blockLags;
            const int kept = std::min(threads, blocks);
            std::vector<Span> spans;
            // Inside a block every thread looks whether to stop after each bounded piece of its
            // count, and the caller's thread reports every kLagLookWords words, so that a stop is
            // heard within a block however long the block takes.
            std::int64_t unlooked = 0;
            const Look look = [&](std::int64_t words) {
                if (halted.load(std::memory_order_relaxed))
                    return false;
                if (thread == 0 && lagProgress && (unlooked += words) >= kLagLookWords)
                {
                    unlooked = 0;
                    if (!lagProgress(lagsDone.load(), allLags))
                        halted = true;
                }
                return !halted.load(std::memory_order_relaxed);
            };
            for (int k = 0; k < count; ++k)
            {
                ClassCounts& cc = counts[size_t(k)];
                auto countBlock = [&](int b) {
                    const int i0 = b * blockLags;
                    const int n = std::min(blockLags, lagCount - i0);
                    if (!CountBlock(packed[size_t(k)], lags.data() + i0, n, cc.H(size_t(i0)), cc.V(size_t(i0)),
                                    cc.D(size_t(i0)), spans, look))
                        return;
                    const std::int64_t done = lagsDone.fetch_add(n) + n;
                    // The caller's thread reports; the others only look whether to stop.
                    unlooked = 0;
                    if (thread == 0 && lagProgress && !lagProgress(done, allLags))
                        halted = true;
                };
                for (int b = cc.next.fetch_add(1); b < blocks - kept && !halted && !failure.Failed();
                     b = cc.next.fetch_add(1))
                    failure.Run([&] { countBlock(b); });
                if (thread < kept && !halted)
                    failure.Run([&] {
                        countBlock(blocks - 1 - thread);
                        ++cc.threads;
                    });
            }
        }
        failure.Rethrow();

        if (halted)
        {
            results.clear();
            return 1;
        }
        for (int k = 0; k < count; ++k)
        {
            const PackedIndicator& ind = packed[size_t(k)];
            const ClassCounts& cc = counts[size_t(k)];
            VariogramResult result;
            result.lags.reserve(size_t(lagCount));
            for (int i = 0; i < lagCount; ++i)
            {
                // A million lags a class take a good part of a second here, their entries touched
                // for the first time: the stop is looked at as they go.
                if (lagProgress && i % kResultLookLags == kResultLookLags - 1 && !lagProgress(lagsDone.load(), allLags))
                {
                    results.clear();
                    return 1;
                }
                const LagEntry entry =
                    MakeEntry(ind, lags[size_t(i)], cc.SumH(size_t(i)), cc.SumV(size_t(i)), cc.SumD(size_t(i)));
                if (std::max(entry.nH, entry.nV) > 0)
                    result.lags.push_back(entry);
            }
            // The mean and population deviation of the 0/1 indicator, evaluated as the image
            // library's meanStdDev does it.
            const double scale = 1.0 / pixels;
            result.mean = double(ind.ones) * scale;
            result.stdDev = std::sqrt(std::max(double(ind.ones) * scale - result.mean * result.mean, 0.0));
            result.variance = result.stdDev * result.stdDev;
            result.sill = result.variance;
            if (!result.lags.empty())
            {
                result.nuggetH = result.lags.front().gammaH;
                result.nuggetV = result.lags.front().gammaV;
                result.nuggetD = result.lags.front().gammaD;
                result.rangeH = RangeOf(result.lags, result.sill, [](const LagEntry& e) { return e.gammaH; });
                result.rangeV = RangeOf(result.lags, result.sill, [](const LagEntry& e) { return e.gammaV; });
            }
            result.threadsUsed = cc.threads;
            results.push_back(std::move(result));
            if (progress && !progress(static_cast<int>(c0 + size_t(k) + 1)))
            {
                results.clear();
                return 1;
            }
        }
    }
    return 2;
}
}  // namespace ImageUtils
