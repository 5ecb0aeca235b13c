#include "JsonText.h"
#include "TransitionAnalyser.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>

#include <wx/log.h>

#include "ColourLookup.h"
#include "Corvane.h"
#include "OpenCv2WxUtils.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <emmintrin.h>
#define TAVRO_TRANSITIONS_SSE2 1
#endif

namespace
{
struct DirectionBit
{
    std::uint8_t code;
    int dx;
    int dy;
};

// The single directions in bit order, with the neighbour offset seen from the source pixel.
constexpr std::array<DirectionBit, 8> kDirectionBits{{
    {0x01, -1, 0},
    {0x02, 1, 0},
    {0x04, 0, -1},
    {0x08, 0, 1},
    {0x10, -1, -1},
    {0x20, 1, -1},
    {0x40, -1, 1},
    {0x80, 1, 1},
}};

// Value and name of each direction set with a name, the single bits first.
const nlohmann::json& DirectionTable()
{
    static const nlohmann::json table = nlohmann::json::array({
        {0x01, "Left"},
        {0x02, "Right"},
        {0x04, "Above"},
        {0x08, "Below"},
        {0x10, "Above left"},
        {0x20, "Above right"},
        {0x40, "Below left"},
        {0x80, "Below right"},
        {0x03, "Left/Right"},
        {0x0C, "Above/Below"},
        {0x0F, "Cardinal"},
        {0xFF, "All"},
    });
    return table;
}

std::uint8_t Bits(Direction directions)
{
    return static_cast<std::uint8_t>(directions);
}

bool IsPixelImage(const cv::Mat& image)
{
    return image.depth() == CV_8U && (image.channels() == 3 || image.channels() == 4);
}

// One image row as packed BGRA values (alpha 255 for a three-channel image).
void PackRow(const cv::Mat& image, int y, std::uint32_t* out)
{
    const uchar* p = image.ptr<uchar>(y);
    const int channels = image.channels();
    for (int x = 0; x < image.cols; ++x, p += channels)
        out[x] = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                 (std::uint32_t(channels == 4 ? p[3] : 255) << 24);
}

std::vector<std::uint32_t> PackColours(const std::vector<cv::Vec4b>& colours)
{
    std::vector<std::uint32_t> packed(colours.size());
    std::transform(colours.begin(), colours.end(), packed.begin(), PackBGRA);
    return packed;
}

// The pair tallies behind Analyse. Every pair of neighbouring pixels is counted once, as one of
// four base kinds seen from the lower (or right) pixel of the pair: its left neighbour, its
// neighbour above, above left and above right. The other four directions are the same pairs seen
// from the other end, so their tallies are the transposed base tallies: the count of s to t to
// the right is the count of t to s to the left, and so on.
//
// Each row is read once and labelled: the label of a pixel is its class index, or one shared
// label for pixels that are unclassified or whose class is not used, so that pairs with such
// pixels need no test and are dropped at the end. Only two rows are kept, the row above and the
// current one. A row of long runs is read run by run into a list of runs of equal labels, and
// two such rows have their pairs counted by merging the run lists: a stretch where neither run
// changes adds its length at once. A row of short runs (judged from the row before it) is
// labelled pixel by pixel into a class-index row of one byte per pixel (up to 16 colours by
// comparing sixteen pixels with every colour at once), and its pairs are counted one at a time,
// which is faster there; a row of runs gives its bytes when its neighbour needs them. Counted one
// at a time, a pixel's pairs make a single tuple of labels, its own with those above left, above
// and above right (and left, up to 9 labels), counted in one table and split into the pair
// tallies at the end: one addition a pixel instead of four.

// A run of equal labels ending (exclusively) at `end`.
struct LabelRun
{
    int end;
    int label;
};

enum BaseKind
{
    kLeftPairs,
    kAbovePairs,
    kAboveLeftPairs,
    kAboveRightPairs,
    kBaseKinds
};

// The base kind of a single direction bit, and whether it is the transposed form.
struct DirectionSource
{
    BaseKind kind;
    bool transposed;
};

DirectionSource SourceOf(std::uint8_t code)
{
    switch (code)
    {
    case 0x01: return {kLeftPairs, false};
    case 0x02: return {kLeftPairs, true};
    case 0x04: return {kAbovePairs, false};
    case 0x08: return {kAbovePairs, true};
    case 0x10: return {kAboveLeftPairs, false};
    case 0x80: return {kAboveLeftPairs, true};
    case 0x20: return {kAboveRightPairs, false};
    default: return {kAboveRightPairs, true};  // 0x40, below left
    }
}

// The label of each colour and whether it is of no class, in a direct-mapped table of colours
// seen; for rows of short runs, labelled pixel by pixel: a hit needs no search, and its branch
// goes the same way nearly every time.
class ColourCache
{
public:
    struct Entry
    {
        std::uint32_t colour;
        std::uint8_t label;
        std::uint8_t unclassified;
    };

    ColourCache(ColourLookup& lookup, const std::vector<int>& labelOfClass)
        : lookup_(lookup), labelOfClass_(labelOfClass)
    {
        // Every slot starts as a true entry (of colour 0), so that a hit is always right.
        entries_.fill(Make(0));
    }

    Entry Get(std::uint32_t value)
    {
        Entry& entry = entries_[(value * 2654435761u) >> (32 - kSlotBits)];
        if (entry.colour != value)
            entry = Make(value);
        return entry;
    }

private:
    static constexpr int kSlotBits = 10;

    Entry Make(std::uint32_t value)
    {
        const int k = lookup_.Find(value);
        const bool none = k + 1 == static_cast<int>(labelOfClass_.size());
        return {value, static_cast<std::uint8_t>(labelOfClass_[k]), static_cast<std::uint8_t>(none)};
    }

    ColourLookup& lookup_;
    const std::vector<int>& labelOfClass_;
    std::array<Entry, std::size_t(1) << kSlotBits> entries_;
};

std::uint32_t LoadPixel(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);  // rows of a matrix over foreign memory need not be aligned
    return v;
}

// The end of the stretch of pixels equal to `value` from x (which holds it) in a row of n packed
// pixels.
int RunEnd(const unsigned char* row, int x, int n, std::uint32_t value)
{
    ++x;
#ifdef TAVRO_TRANSITIONS_SSE2
    // Four pixels a step (SSE2 is part of every x86-64 processor); the last few one at a time.
    const __m128i broadcast = _mm_set1_epi32(static_cast<int>(value));
    while (x + 4 <= n)
    {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * std::size_t(x)));
        const unsigned equal =
            static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(pixels, broadcast))));
        if (equal != 0xF)
            return x + __builtin_ctz(~equal);
        x += 4;
    }
#endif
    while (x < n && LoadPixel(row + 4 * std::size_t(x)) == value)
        ++x;
    return x;
}

// Labels row pixels [0, n) into runs, the unused and unclassified pixels under the shared label
// labelOfClass[number of classes]; returns the number of unclassified pixels.
std::int64_t LabelRow(const unsigned char* row, int n, ColourLookup& lookup, const std::vector<int>& labelOfClass,
                      std::vector<LabelRun>& runs)
{
    const int noClass = static_cast<int>(labelOfClass.size()) - 1;
    runs.clear();
    std::int64_t unclassified = 0;
    int x = 0;
    while (x < n)
    {
        const std::uint32_t value = LoadPixel(row + 4 * std::size_t(x));
        const int k = lookup.Find(value);
        const int end = RunEnd(row, x, n, value);
        if (k == noClass)
            unclassified += end - x;
        const int label = labelOfClass[k];
        if (!runs.empty() && runs.back().label == label)
            runs.back().end = end;
        else
            runs.push_back({end, label});
        x = end;
    }
    return unclassified;
}

#ifdef TAVRO_TRANSITIONS_SSE2
// The sum of sixteen byte lanes.
std::int64_t ByteSum(__m128i lanes)
{
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
}
#endif

// Labels rows pixel by pixel for a few colours (up to 16, SSE2): sixteen pixels are compared with
// every colour at once, each lane gathering its label, so that a speckled row costs no lookup
// and no branch a pixel. Other rows, and the last pixels of a row, go through the cache.
class PixelLabeller
{
public:
    PixelLabeller(const std::vector<std::uint32_t>& colours, const std::vector<int>& labelOfClass)
        : noClass_(labelOfClass.back())
    {
        // The first class of each colour labels its pixels.
        for (std::size_t k = 0; k < colours.size(); ++k)
            if (std::find(colours_.begin(), colours_.end(), colours[k]) == colours_.end())
            {
                colours_.push_back(colours[k]);
                labels_.push_back(labelOfClass[k]);
            }
#ifdef TAVRO_TRANSITIONS_SSE2
        compared_ = colours_.size() <= 16 && noClass_ < 255;
#endif
    }

    // Labels row pixels [0, n); returns the number of unclassified pixels.
    std::int64_t Label(const unsigned char* row, int n, ColourCache& cache, std::uint8_t* out) const
    {
        std::int64_t unclassified = 0;
        int x = 0;
#ifdef TAVRO_TRANSITIONS_SSE2
        if (compared_)
        {
            const __m128i none = _mm_set1_epi8(static_cast<char>(0xFF));
            const __m128i shared = _mm_set1_epi8(static_cast<char>(noClass_));
            // Byte lanes count the unclassified pixels, summed before they could wrap.
            __m128i lanes = _mm_setzero_si128();
            for (int steps = 0; x + 16 <= n; x += 16)
            {
                if (++steps == 255)
                {
                    unclassified += ByteSum(lanes);
                    lanes = _mm_setzero_si128();
                    steps = 0;
                }
                const unsigned char* p = row + 4 * std::size_t(x);
                const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
                const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
                const __m128i p3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
                // A lane gathers its colour's label plus one, 0 for a pixel of no colour.
                __m128i f0 = _mm_setzero_si128(), f1 = f0, f2 = f0, f3 = f0;
                for (std::size_t u = 0; u < colours_.size(); ++u)
                {
                    const __m128i colour = _mm_set1_epi32(static_cast<int>(colours_[u]));
                    const __m128i value = _mm_set1_epi32(labels_[u] + 1);
                    f0 = _mm_or_si128(f0, _mm_and_si128(_mm_cmpeq_epi32(p0, colour), value));
                    f1 = _mm_or_si128(f1, _mm_and_si128(_mm_cmpeq_epi32(p1, colour), value));
                    f2 = _mm_or_si128(f2, _mm_and_si128(_mm_cmpeq_epi32(p2, colour), value));
                    f3 = _mm_or_si128(f3, _mm_and_si128(_mm_cmpeq_epi32(p3, colour), value));
                }
                __m128i bytes = _mm_sub_epi8(_mm_packus_epi16(_mm_packs_epi32(f0, f1), _mm_packs_epi32(f2, f3)),
                                             _mm_set1_epi8(1));
                lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, none));
                bytes = _mm_min_epu8(bytes, shared);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), bytes);
            }
            unclassified += ByteSum(lanes);
        }
#endif
        for (; x < n; ++x)
        {
            const ColourCache::Entry entry = cache.Get(LoadPixel(row + 4 * std::size_t(x)));
            out[x] = entry.label;
            unclassified += entry.unclassified;
        }
        return unclassified;
    }

private:
    std::vector<std::uint32_t> colours_;
    std::vector<int> labels_;
    int noClass_;
    bool compared_ = false;
};

// Adds the pairs (source at x, neighbour above at x - shift) for x in [lo, hi) to tally[source *
// labels + neighbour], one addition per stretch where neither row's run changes.
void MergeRuns(const std::vector<LabelRun>& current, const std::vector<LabelRun>& above, int shift, int lo, int hi,
               std::int64_t* tally, int labels)
{
    if (lo >= hi)
        return;
    const LabelRun* c = current.data();
    const LabelRun* a = above.data();
    while (c->end <= lo)
        ++c;
    while (a->end + shift <= lo)
        ++a;
    int x = lo;
    while (x < hi)
    {
        const int currentEnd = c->end;
        const int aboveEnd = a->end + shift;
        const int end = std::min(std::min(currentEnd, aboveEnd), hi);
        tally[std::size_t(c->label) * labels + a->label] += end - x;
        x = end;
        c += currentEnd == end;
        a += aboveEnd == end;
    }
}

// The class-index row of one byte per pixel that the runs describe.
void FillLabelBytes(const std::vector<LabelRun>& runs, std::uint8_t* out)
{
    int start = 0;
    for (const LabelRun& r : runs)
    {
        std::memset(out + start, r.label, std::size_t(r.end - start));
        start = r.end;
    }
}

// Rows whose runs are at least this long on average are read run by run, and two such rows have
// their pairs counted by merging runs; shorter runs are labelled and counted faster pixel by pixel.
constexpr int kMinMergedRunLength = 8;

// The base tallies over labels 0 .. labels - 1 (the last label is the shared one of the pixels
// that are not counted), filled from an image two rows at a time.
class PairTally
{
public:
    PairTally(int labels, TransitionAnalyser::PairCounting counting, const bool (&wanted)[kBaseKinds])
        : labels_(labels),
          counting_(labels <= 256 ? counting : TransitionAnalyser::PairCounting::Runs)
    {
        for (int k = 0; k < kBaseKinds; ++k)
            if (wanted[k])
                tally_[k].assign(std::size_t(labels) * labels, 0);
        // Up to 16 labels, a pixel's three pairs with the row above are counted as one tuple, up
        // to 9 with its pair with its left neighbour too.
        const bool above = wanted[kAbovePairs] || wanted[kAboveLeftPairs] || wanted[kAboveRightPairs];
        if (labels <= kMaxTupleLabels && counting_ != TransitionAnalyser::PairCounting::Runs && above)
        {
            withLeft_ = labels <= kMaxTupleLabelsWithLeft && wanted[kLeftPairs];
            std::size_t cells = std::size_t(labels) * labels * labels * labels;
            tuples_.assign(withLeft_ ? cells * labels : cells, 0);
        }
        if (labels <= kMaxTupleLabels && counting_ != TransitionAnalyser::PairCounting::Runs && wanted[kLeftPairs])
            leftPairs_.assign(std::size_t(4) * labels * labels, 0);
    }

    std::int64_t At(BaseKind kind, int source, int neighbour) const
    {
        return tally_[kind][std::size_t(source) * labels_ + neighbour];
    }

    // Counts the pairs of every row and returns the number of pixels of no class.
    // The unclassified pixels, or nothing once stop was set (looked at every few rows).
    std::optional<std::int64_t> CountImage(const cv::Mat& image, const std::vector<std::uint32_t>& colours,
                                           const std::vector<int>& labelOfClass, const std::atomic<bool>* stop)
    {
        using TransitionAnalyser::PairCounting;
        const int cols = image.cols;
        ColourLookup lookup(colours);
        ColourCache cache(lookup, labelOfClass);
        const PixelLabeller labeller(colours, labelOfClass);
        RowState above(cols), current(cols);
        if (!tuples_.empty() || !leftPairs_.empty())
            tupleIndex_.resize(std::size_t(cols));
        // A tuple gains at most one a pixel: its 32-bit count is added to the tallies in time.
        const std::int64_t rowsPerFlush = std::max<std::int64_t>(1, std::int64_t(0xFFFFFFFFu) / std::max(cols, 1));
        std::int64_t rowsSinceFlush = 0;
        std::vector<std::uint32_t> packed(image.channels() == 4 ? 0 : cols);
        const bool anyAbove = Wanted(kAbovePairs) || Wanted(kAboveLeftPairs) || Wanted(kAboveRightPairs);
        // Whether the row just read had short runs: the next one probably has too.
        bool shortRuns = counting_ == PairCounting::Pixels;
        std::int64_t unclassified = 0;
        for (int y = 0; y < image.rows; ++y)
        {
            if (stop && y % kRowsPerStopCheck == 0 && stop->load(std::memory_order_relaxed))
                return std::nullopt;
            const unsigned char* row = image.ptr<unsigned char>(y);
            if (image.channels() != 4)
            {
                PackRow(image, y, packed.data());
                row = reinterpret_cast<const unsigned char*>(packed.data());
            }
            if (shortRuns)
            {
                unclassified += labeller.Label(row, cols, cache, current.bytes.data());
                current.bytesMade = true;
                current.runsMade = false;
                // The left pairs of a row below another go with its tuples when they hold them.
                current.runCount = CountLeftPairs(current.bytes.data(), cols, !(withLeft_ && y > 0));
            }
            else
            {
                unclassified += LabelRow(row, cols, lookup, labelOfClass, current.runs);
                current.bytesMade = false;
                current.runsMade = true;
                current.runCount = std::int64_t(current.runs.size());
                if (Wanted(kLeftPairs))
                    CountLeftPairs(current.runs);
            }
            if (y > 0 && anyAbove)
                CountRowPair(above, current, cols);
            if (++rowsSinceFlush == rowsPerFlush)
            {
                FlushTuples();
                rowsSinceFlush = 0;
            }
            if (counting_ == PairCounting::Auto)
                shortRuns = current.runCount * kMinMergedRunLength > std::int64_t(cols);
            std::swap(above, current);
        }
        FlushTuples();
        return unclassified;
    }

private:
    // A row as runs or as class-index bytes, or both.
    struct RowState
    {
        explicit RowState(int cols) : bytes(std::size_t(cols))
        {
            runs.reserve(std::size_t(cols));
        }
        std::vector<LabelRun> runs;
        std::vector<std::uint8_t> bytes;
        bool runsMade = false;
        bool bytesMade = false;
        std::int64_t runCount = 0;

        const std::uint8_t* Bytes()
        {
            if (!bytesMade)
                FillLabelBytes(runs, bytes.data());
            bytesMade = true;
            return bytes.data();
        }
    };

    bool Wanted(BaseKind kind) const
    {
        return !tally_[kind].empty();
    }

    std::int64_t* Tally(BaseKind kind)
    {
        return tally_[kind].data();
    }

    // Pairs within a row of runs: each run adds its length less one to its own label's pair with
    // itself, and each run after the first one pair with the run before it.
    void CountLeftPairs(const std::vector<LabelRun>& runs)
    {
        std::int64_t* tally = Tally(kLeftPairs);
        int start = 0;
        int previous = -1;
        for (const LabelRun& r : runs)
        {
            const std::size_t base = std::size_t(r.label) * labels_;
            if (previous >= 0)
                ++tally[base + previous];
            tally[base + r.label] += r.end - start - 1;
            start = r.end;
            previous = r.label;
        }
    }

    // Pairs within a row of n bytes, one at a time; returns the row's number of runs. Up to 16
    // labels the pairs' indices are made sixteen at a time and counted in four tables in turn, so
    // that equal pairs in a row do not wait on each other.
    std::int64_t CountLeftPairs(const std::uint8_t* c, int n, bool pairs = true)
    {
        std::int64_t changes = 0;
        int x = 1;
#ifdef TAVRO_TRANSITIONS_SSE2
        // Byte lanes count the changes, summed before they could wrap.
        while (x + 16 <= n)
        {
            __m128i lanes = _mm_setzero_si128();
            for (int steps = 0; x + 16 <= n && steps < 255; x += 16, ++steps)
            {
                const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
                const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x - 1));
                lanes = _mm_sub_epi8(lanes, _mm_xor_si128(_mm_cmpeq_epi8(here, before), _mm_set1_epi8(-1)));
            }
            changes += ByteSum(lanes);
        }
#endif
        for (; x < n; ++x)
            changes += c[x] != c[x - 1];
        if (!Wanted(kLeftPairs) || !pairs)
            return changes + 1;
        const std::size_t labels = std::size_t(labels_);
        if (leftPairs_.empty())
        {
            std::int64_t* tally = Tally(kLeftPairs);
            for (x = 1; x < n; ++x)
                ++tally[c[x] * labels + c[x - 1]];
            return changes + 1;
        }
        std::uint16_t* index = tupleIndex_.data();
        x = 1;
#ifdef TAVRO_TRANSITIONS_SSE2
        const __m128i zero = _mm_setzero_si128();
        const __m128i l1 = _mm_set1_epi16(static_cast<short>(labels_));
        for (; x + 16 <= n; x += 16)
        {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x - 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(index + x),
                             _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(here, zero), l1),
                                           _mm_unpacklo_epi8(before, zero)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(index + x + 8),
                             _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(here, zero), l1),
                                           _mm_unpackhi_epi8(before, zero)));
        }
#endif
        for (; x < n; ++x)
            index[x] = static_cast<std::uint16_t>(c[x] * labels + c[x - 1]);
        std::uint32_t* const table[4] = {leftPairs_.data(), leftPairs_.data() + labels * labels,
                                         leftPairs_.data() + 2 * labels * labels,
                                         leftPairs_.data() + 3 * labels * labels};
        for (x = 1; x < n; ++x)
            ++table[x & 3][index[x]];
        return changes + 1;
    }

    // Pairs of the current row's pixels with the row above's.
    void CountRowPair(RowState& above, RowState& current, int n)
    {
        using TransitionAnalyser::PairCounting;
        const bool merge = above.runsMade && current.runsMade &&
                           (counting_ == PairCounting::Runs ||
                            (counting_ == PairCounting::Auto &&
                             (above.runCount + current.runCount) * kMinMergedRunLength <= 2 * std::int64_t(n)));
        if (merge)
        {
            if (Wanted(kAbovePairs))
                MergeRuns(current.runs, above.runs, 0, 0, n, Tally(kAbovePairs), labels_);
            // Above left: the neighbour of x is x - 1, so a run above covers the sources one further on.
            if (Wanted(kAboveLeftPairs))
                MergeRuns(current.runs, above.runs, 1, 1, n, Tally(kAboveLeftPairs), labels_);
            if (Wanted(kAboveRightPairs))
                MergeRuns(current.runs, above.runs, -1, 0, n - 1, Tally(kAboveRightPairs), labels_);
            return;
        }
        const std::uint8_t* a = above.Bytes();
        const std::uint8_t* c = current.Bytes();
        const std::size_t labels = std::size_t(labels_);
        // A row read run by run has counted its left pairs already: it cannot go with tuples that
        // hold them.
        if (!tuples_.empty() && !(withLeft_ && current.runsMade))
        {
            CountTuples(a, c, n);
            return;
        }
        if (Wanted(kAbovePairs))
        {
            std::int64_t* tally = Tally(kAbovePairs);
            for (int x = 0; x < n; ++x)
                ++tally[c[x] * labels + a[x]];
        }
        if (Wanted(kAboveLeftPairs))
        {
            std::int64_t* tally = Tally(kAboveLeftPairs);
            for (int x = 1; x < n; ++x)
                ++tally[c[x] * labels + a[x - 1]];
        }
        if (Wanted(kAboveRightPairs))
        {
            std::int64_t* tally = Tally(kAboveRightPairs);
            for (int x = 0; x + 1 < n; ++x)
                ++tally[c[x] * labels + a[x + 1]];
        }
    }

    // Pixel x of the current row with its neighbours above left, above and above right, as one
    // index: ((c * L + a[x - 1]) * L + a[x]) * L + a[x + 1]. The first and last pixels, which lack
    // a neighbour, are counted into the tallies directly.
    void CountTuples(const std::uint8_t* a, const std::uint8_t* c, int n)
    {
        const std::size_t labels = std::size_t(labels_);
        auto pair = [&](BaseKind kind, int source, int neighbour) {
            if (Wanted(kind))
                ++tally_[kind][std::size_t(source) * labels + std::size_t(neighbour)];
        };
        pair(kAbovePairs, c[0], a[0]);
        if (n == 1)
            return;
        pair(kAboveRightPairs, c[0], a[1]);
        pair(kAbovePairs, c[n - 1], a[n - 1]);
        pair(kAboveLeftPairs, c[n - 1], a[n - 2]);
        if (withLeft_)
            pair(kLeftPairs, c[n - 1], c[n - 2]);
        const int L = labels_;
        std::uint16_t* index = tupleIndex_.data();
        int x = 1;
#ifdef TAVRO_TRANSITIONS_SSE2
        // Sixteen indices a step, in 16-bit lanes (L^4 - 1 fits).
        const __m128i zero = _mm_setzero_si128();
        const __m128i l1 = _mm_set1_epi16(static_cast<short>(L));
        const __m128i l2 = _mm_set1_epi16(static_cast<short>(L * L));
        const __m128i l3 = _mm_set1_epi16(static_cast<short>(L * L * L));
        const __m128i l4 = _mm_set1_epi16(static_cast<short>(withLeft_ ? L * L * L * L : 0));
        for (; x + 17 <= n; x += 16)
        {
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x - 1));
            const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
            const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x - 1));
            const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
            const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x + 1));
            auto half = [&](auto unpack) {
                return _mm_add_epi16(
                    _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(unpack(before, zero), l4),
                                                _mm_mullo_epi16(unpack(cv, zero), l3)),
                                  _mm_mullo_epi16(unpack(left, zero), l2)),
                    _mm_add_epi16(_mm_mullo_epi16(unpack(up, zero), l1), unpack(right, zero)));
            };
            _mm_storeu_si128(reinterpret_cast<__m128i*>(index + x),
                             half([](__m128i v, __m128i z) { return _mm_unpacklo_epi8(v, z); }));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(index + x + 8),
                             half([](__m128i v, __m128i z) { return _mm_unpackhi_epi8(v, z); }));
        }
#endif
        const int before = withLeft_ ? L * L * L * L : 0;
        for (; x + 1 < n; ++x)
            index[x] =
                static_cast<std::uint16_t>(c[x - 1] * before + ((c[x] * L + a[x - 1]) * L + a[x]) * L + a[x + 1]);
        std::uint32_t* tuples = tuples_.data();
        for (x = 1; x + 1 < n; ++x)
            ++tuples[index[x]];
    }

    // Adds the tuple and pair counts to the tallies of the kinds wanted and clears them.
    void FlushTuples()
    {
        const std::size_t L = std::size_t(labels_);
        for (std::size_t i = 0; i < leftPairs_.size(); ++i)
        {
            tally_[kLeftPairs][i % (L * L)] += leftPairs_[i];
            leftPairs_[i] = 0;
        }
        for (std::size_t i = 0; i < tuples_.size(); ++i)
        {
            const std::uint32_t count = tuples_[i];
            if (count == 0)
                continue;
            const std::size_t right = i % L, up = i / L % L, left = i / (L * L) % L, source = i / (L * L * L) % L;
            if (withLeft_)
                tally_[kLeftPairs][source * L + i / (L * L * L * L)] += count;
            if (Wanted(kAbovePairs))
                tally_[kAbovePairs][source * L + up] += count;
            if (Wanted(kAboveLeftPairs))
                tally_[kAboveLeftPairs][source * L + left] += count;
            if (Wanted(kAboveRightPairs))
                tally_[kAboveRightPairs][source * L + right] += count;
            tuples_[i] = 0;
        }
    }

    static constexpr int kMaxTupleLabels = 16;
    static constexpr int kRowsPerStopCheck = 64;
    static constexpr int kMaxTupleLabelsWithLeft = 9;

    int labels_;
    TransitionAnalyser::PairCounting counting_;
    std::vector<std::int64_t> tally_[kBaseKinds];
    bool withLeft_ = false;  // the tuples hold the pair with the left neighbour
    std::vector<std::uint32_t> tuples_;
    std::vector<std::uint32_t> leftPairs_;  // four tables of L x L
    std::vector<std::uint16_t> tupleIndex_;
};
}  // namespace

void to_json(nlohmann::json& j, const Direction& direction)
{
    const auto& table = DirectionTable();
    for (const auto& row : table)
        if (row[0].get<int>() == Bits(direction))
        {
            j = row[1];
            return;
        }
    j = table.front()[1];
}

void from_json(const nlohmann::json& j, Direction& direction)
{
    const auto& table = DirectionTable();
    for (const auto& row : table)
        if (row[1] == j)
        {
            direction = static_cast<Direction>(row[0].get<int>());
            return;
        }
    direction = static_cast<Direction>(table.front()[0].get<int>());
}

namespace TransitionAnalyser
{
std::vector<wxString> GetDirectionNames(const Direction& directions)
{
    std::vector<wxString> names;
    const auto& table = DirectionTable();
    for (size_t i = 0; i < kDirectionBits.size(); ++i)
        if (Bits(directions) & kDirectionBits[i].code)
            names.push_back(wxString::FromUTF8(table[i][1].get<std::string>()));
    return names;
}

std::vector<cv::Point> GetDirectionOffsets(Direction directions)
{
    std::vector<cv::Point> offsets;
    for (const auto& bit : kDirectionBits)
        if (Bits(directions) & bit.code)
            offsets.emplace_back(bit.dx, bit.dy);
    return offsets;
}

std::vector<std::uint8_t> GetDirectionCodes(Direction directions)
{
    std::vector<std::uint8_t> codes;
    for (const auto& bit : kDirectionBits)
        if (Bits(directions) & bit.code)
            codes.push_back(bit.code);
    return codes;
}

std::vector<TransitionCounts> Analyse(const Corvane& engine, const std::vector<Class>& classes,
                                      Direction directions, bool includeSelf, PairCounting counting,
                                      const std::atomic<bool>* stop)
{
    const cv::Mat& image = engine.image;
    if (image.empty() || classes.size() < 2 || !IsPixelImage(image))
    {
        wxLogWarning("Transition analysis: invalid input");
        return {};
    }

    const std::vector<std::uint32_t> colours = PackColours(GetClassColours(classes));
    const std::vector<std::uint8_t> codes = GetDirectionCodes(directions);
    const int nClasses = static_cast<int>(classes.size());
    std::vector<int> labelOfClass(size_t(nClasses) + 1, nClasses);
    for (int k = 0; k < nClasses; ++k)
        if (classes[k].Use)
            labelOfClass[k] = k;

    bool wanted[kBaseKinds] = {};
    for (std::uint8_t code : codes)
        wanted[SourceOf(code).kind] = true;

    PairTally tally(nClasses + 1, counting, wanted);
    const std::optional<std::int64_t> unclassified = tally.CountImage(image, colours, labelOfClass, stop);
    if (!unclassified)
        return {};
    if (*unclassified > 0)
        wxLogWarning("%lld pixels not classified", static_cast<long long>(*unclassified));

    std::vector<TransitionCounts> result(nClasses);
    for (int s = 0; s < nClasses; ++s)
        for (std::uint8_t code : codes)
        {
            const DirectionSource source = SourceOf(code);
            std::vector<int> row(nClasses, 0);
            if (labelOfClass[s] == s)
                for (int t = 0; t < nClasses; ++t)
                    if (labelOfClass[t] == t && (includeSelf || t != s))
                        row[t] = static_cast<int>(source.transposed ? tally.At(source.kind, t, s)
                                                                    : tally.At(source.kind, s, t));
            result[s][code] = std::move(row);
        }
    return result;
}

std::vector<TransitionPercentages> GetPercentages(const std::vector<TransitionCounts>& counts)
{
    if (counts.empty())
    {
        wxLogWarning("Transition counts data empty");
        return {};
    }
    std::vector<TransitionPercentages> result(counts.size());
    for (size_t i = 0; i < counts.size(); ++i)
        for (const auto& [code, row] : counts[i])
        {
            std::vector<double> shares(counts.size(), 0.0);
            std::int64_t sum = 0;
            for (int c : row)
                sum += c;
            if (sum > 0)
                for (size_t t = 0; t < row.size() && t < shares.size(); ++t)
                    if (row[t] != 0)
                        shares[t] = double(row[t]) / double(sum) * 100.0;
            result[i][code] = std::move(shares);
        }
    return result;
}

cv::Mat ApplyFilter(const Corvane& engine, const FilterConditions& conditions, const std::function<bool()>& stop)
{
    const cv::Mat& image = engine.image;
    if (image.empty() || !IsPixelImage(image))
    {
        wxLogWarning("Transition filter: invalid input");
        return cv::Mat();
    }
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8UC1);
    const auto sel = conditions.SelClass.lock();
    const auto src = conditions.SrcClass.lock();
    if (!sel || !src || (sel->Name.empty() && sel->Colour.empty()) ||
        (src->Name.empty() && src->Colour.empty()))
    {
        wxLogWarning("Transition filter: invalid filter conditions");
        return mask;
    }

    const std::vector<std::uint32_t> colours = PackColours(GetClassColours({*sel, *src}));
    const std::uint32_t selColour = colours[0];
    const std::uint32_t srcColour = colours[1];
    const std::vector<cv::Point> offsets = GetDirectionOffsets(static_cast<Direction>(conditions.Direction));
    const int cols = image.cols;
    const int rows = image.rows;

    // Rows y - 1, y and y + 1 as packed pixels.
    std::vector<std::uint32_t> band(size_t(3) * cols);
    auto rowAt = [&](int y) { return band.data() + size_t((y % 3 + 3) % 3) * cols; };
    PackRow(image, 0, rowAt(0));
    for (int y = 0; y < rows; ++y)
    {
        // About a million pixels between two looks.
        if (stop && y % std::max(1, (1 << 20) / std::max(cols, 1)) == 0 && stop())
            return cv::Mat();
        if (y + 1 < rows)
            PackRow(image, y + 1, rowAt(y + 1));
        const std::uint32_t* cur = rowAt(y);
        for (int x = 0; x < cols; ++x)
        {
            if (cur[x] != srcColour)
                continue;
            for (const auto& o : offsets)
            {
                const int nx = x + o.x;
                const int ny = y + o.y;
                if (nx < 0 || ny < 0 || nx >= cols || ny >= rows)
                    continue;
                if (rowAt(ny)[nx] == selColour)
                    mask.at<uchar>(ny, nx) = 255;
            }
        }
    }

    const int selected = cv::countNonZero(mask);
    const double share = selected == 0 ? 0.0 : double(selected) / (double(rows) * double(cols)) * 100.0;
    wxLogMessage("Filter result: %d pixels (%.2f%%)", selected, share);
    return mask;
}
}  // namespace TransitionAnalyser
