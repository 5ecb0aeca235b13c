#include "TransitionAnalyser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <nlohmann/json.hpp>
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
// labelled pixel by pixel into a class-index row of one byte per pixel, and its pairs are counted
// one at a time, which is faster there; a row of runs gives its bytes when its neighbour needs them.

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

// Labels row pixels [0, n) one by one into bytes (at most 256 labels); returns the number of
// unclassified pixels.
std::int64_t LabelRowPixels(const unsigned char* row, int n, ColourCache& cache, std::uint8_t* out)
{
    std::int64_t unclassified = 0;
    for (int x = 0; x < n; ++x)
    {
        const ColourCache::Entry entry = cache.Get(LoadPixel(row + 4 * std::size_t(x)));
        out[x] = entry.label;
        unclassified += entry.unclassified;
    }
    return unclassified;
}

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
    }

    std::int64_t At(BaseKind kind, int source, int neighbour) const
    {
        return tally_[kind][std::size_t(source) * labels_ + neighbour];
    }

    // Counts the pairs of every row and returns the number of pixels of no class.
    std::int64_t CountImage(const cv::Mat& image, const std::vector<std::uint32_t>& colours,
                            const std::vector<int>& labelOfClass)
    {
        using TransitionAnalyser::PairCounting;
        const int cols = image.cols;
        ColourLookup lookup(colours);
        ColourCache cache(lookup, labelOfClass);
        RowState above(cols), current(cols);
        std::vector<std::uint32_t> packed(image.channels() == 4 ? 0 : cols);
        const bool anyAbove = Wanted(kAbovePairs) || Wanted(kAboveLeftPairs) || Wanted(kAboveRightPairs);
        // Whether the row just read had short runs: the next one probably has too.
        bool shortRuns = counting_ == PairCounting::Pixels;
        std::int64_t unclassified = 0;
        for (int y = 0; y < image.rows; ++y)
        {
            const unsigned char* row = image.ptr<unsigned char>(y);
            if (image.channels() != 4)
            {
                PackRow(image, y, packed.data());
                row = reinterpret_cast<const unsigned char*>(packed.data());
            }
            if (shortRuns)
            {
                unclassified += LabelRowPixels(row, cols, cache, current.bytes.data());
                current.bytesMade = true;
                current.runsMade = false;
                current.runCount = CountLeftPairs(current.bytes.data(), cols);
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
            if (counting_ == PairCounting::Auto)
                shortRuns = current.runCount * kMinMergedRunLength > std::int64_t(cols);
            std::swap(above, current);
        }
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

    // Pairs within a row of n bytes, one at a time; returns the row's number of runs.
    std::int64_t CountLeftPairs(const std::uint8_t* c, int n)
    {
        std::int64_t changes = 0;
        for (int x = 1; x < n; ++x)
            changes += c[x] != c[x - 1];
        if (Wanted(kLeftPairs))
        {
            std::int64_t* tally = Tally(kLeftPairs);
            const std::size_t labels = std::size_t(labels_);
            for (int x = 1; x < n; ++x)
                ++tally[c[x] * labels + c[x - 1]];
        }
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

    int labels_;
    TransitionAnalyser::PairCounting counting_;
    std::vector<std::int64_t> tally_[kBaseKinds];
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
                                      Direction directions, bool includeSelf, PairCounting counting)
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
    const std::int64_t unclassified = tally.CountImage(image, colours, labelOfClass);
    if (unclassified > 0)
        wxLogWarning("%lld pixels not classified", static_cast<long long>(unclassified));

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

cv::Mat ApplyFilter(const Corvane& engine, const FilterConditions& conditions)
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
