/*
 * Keeps an image with its scale and a list of colour classes, and counts how many pixels belong to
 * each class. SetImage supplies the pixels; Analyse then brings them to a countable format,
 * tallies them by class colour, sorts the classes by size and replaces the stored classes and
 * counts together. Entry i of counts therefore belongs to entry i of classes after an analysis.
 * Analyse has to run again after a new image for the counts to match it.
 */
#include "Corvane.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numeric>

#include <opencv2/imgproc.hpp>
#include <wx/intl.h>
#include <wx/log.h>

#include "ImageUtils.h"
#include "OpenCv2WxUtils.h"

namespace
{
std::int64_t Sum64(const std::vector<int>& values)
{
    return std::accumulate(values.begin(), values.end(), std::int64_t(0));
}

// The comparison alone rejects NaN, zero and negative values, but infinity would pass it.
bool IsPositiveFinite(double value)
{
    return std::isfinite(value) && value > 0.0;
}
}  // namespace

// Copying a cv::Mat or a shared_ptr only shares its target, so the image is cloned and each class
// is made anew; edits to one object then leave the other alone. A null class becomes a default
// one, which keeps the positions in line with counts.
Corvane::Corvane(const Corvane& other)
    : image(other.image.clone()),
      pixelSize(other.pixelSize),
      scaleFactor(other.scaleFactor),
      counts(other.counts),
      variograms(other.variograms),
      transitions(other.transitions),
      contours(other.contours),
      lastProfile(other.lastProfile)
{
    classes.reserve(other.classes.size());
    for (const auto& cls : other.classes)
        classes.push_back(std::make_shared<Class>(cls ? *cls : Class()));
}

Corvane& Corvane::operator=(const Corvane& other)
{
    // Without this test, self-assignment would clear the class list before copying from it.
    if (this == &other)
        return *this;
    image = other.image.clone();
    pixelSize = other.pixelSize;
    scaleFactor = other.scaleFactor;
    counts = other.counts;
    variograms = other.variograms;
    transitions = other.transitions;
    contours = other.contours;
    lastProfile = other.lastProfile;
    // The counts may have been copied into the buffers the kept tallies were made from.
    contentCache = std::make_shared<ContentCache>();
    classes.clear();
    classes.reserve(other.classes.size());
    for (const auto& cls : other.classes)
        classes.push_back(std::make_shared<Class>(cls ? *cls : Class()));
    return *this;
}

Corvane::~Corvane()
{
    wxLogVerbose("Destructing corvane");
}

bool Corvane::HasValidInput() const
{
    // A scale read from a project file may be negative, NaN or infinite: none of them is usable.
    return !image.empty() && IsPositiveFinite(pixelSize) && IsPositiveFinite(scaleFactor);
}

// Classes alone are not enough: until an analysis has filled counts, the object is not valid.
bool Corvane::IsValid() const
{
    return HasValidInput() && !classes.empty() && !counts.empty();
}

// The caller keeps its own matrix and may go on changing it. The scale values are stored
// unchecked; HasValidInput judges them later.
void Corvane::SetImage(const cv::Mat& img, double pixSize, double scale)
{
    image = img.clone();
    pixelSize = pixSize;
    scaleFactor = scale;
}

void Corvane::SetImage(cv::Mat&& img, double pixSize, double scale)
{
    // Only a buffer no other matrix refers to, and that the matrix covers whole, can be taken:
    // a matrix over memory it does not own (no allocation record) is copied like a shared one.
    const bool sole = img.u != nullptr && img.u->refcount == 1 && img.u->urefcount == 0 && img.isContinuous() &&
                      img.data == img.u->data && img.total() * img.elemSize() == img.u->size;
    // The pixels are held in a local before img is released, so the caller's matrix ends up empty
    // whether its buffer was taken or copied.
    cv::Mat taken = sole ? std::move(img) : img.clone();
    img.release();
    image = std::move(taken);
    pixelSize = pixSize;
    scaleFactor = scale;
}

// With a pixel size of 0.5 and a factor of 1.2 the pair is 0.5 and 0.6.
std::pair<double, double> Corvane::GetUnitScale() const
{
    return {pixelSize, pixelSize * scaleFactor};
}

bool Corvane::PassesFilter(const Class& cls, FilterType filter)
{
    switch (filter)
    {
        case All: return true;
        case Used: return cls.Use;
        case NotUsed: return !cls.Use;
        case Shown: return cls.Show;
        case Hidden: return !cls.Show;
        case UsedShown: return cls.Use && cls.Show;
        case UsedHidden: return cls.Use && !cls.Show;
        case NotUsedShown: return !cls.Use && cls.Show;
        case NotUsedHidden: return !cls.Use && !cls.Show;
    }
    // Reached only by a value outside the cases above, which lets no class through.
    return false;
}

// Returns copies, so changes to them do not reach the stored classes; GetClassPtrs gives access to
// those.
const std::vector<Class> Corvane::GetClasses(FilterType filter) const
{
    return GetClassAttributes<Class>([](const Class& cls) { return cls; }, filter);
}

// The pointers share the stored classes. Filtered and null entries are left out, so a position in
// the result is not an index into counts.
std::vector<std::shared_ptr<Class>> Corvane::GetClassPtrs(FilterType filter)
{
    std::vector<std::shared_ptr<Class>> result;
    for (const auto& cls : classes)
        if (cls && PassesFilter(*cls, filter))
            result.push_back(cls);
    return result;
}

// Compares by value and returns the first match, or -1 if there is none.
int Corvane::GetClassIndex(const Class& cls) const
{
    for (size_t i = 0; i < classes.size(); ++i)
        if (classes[i] && *classes[i] == cls)
            return static_cast<int>(i);
    return -1;
}

int Corvane::CountClasses(FilterType filter) const
{
    return static_cast<int>(std::count_if(classes.begin(), classes.end(), [filter](const auto& cls) {
        return cls && PassesFilter(*cls, filter);
    }));
}

// A 100 x 50 image with tallies of 3000 and 1500 leaves 500. The width is widened before
// multiplying so that the product cannot overflow an int.
std::int64_t Corvane::UnclassifiedPixels() const
{
    std::int64_t counted = 0;
    for (const ClassCounts& tally : counts)
        counted += Sum64(tally.colCounts);
    return std::int64_t(image.cols) * image.rows - counted;
}

bool Corvane::Analyse(bool renameClasses)
{
    if (classes.empty())
    {
        wxLogWarning(_("Panel analysis: no classes have been assigned"));
        return false;
    }
    std::vector<Class> classList;
    classList.reserve(classes.size());
    for (const auto& cls : classes)
        classList.push_back(cls ? *cls : Class());
    return Analyse(classList, renameClasses);
}

// May return the stored image itself, sharing its pixels, so the result is for reading only. A
// channel count other than 1, 3 or 4 gives an empty matrix, which Analyse reports as invalid
// input.
cv::Mat Corvane::CountableImage() const
{
    if (image.depth() == CV_8U && (image.channels() == 3 || image.channels() == 4))
        return image;
    // A project may hold a grey or 16-bit PNG: bring it to eight-bit BGRA so it still counts.
    cv::Mat eightBit = image;
    if (image.depth() != CV_8U)
    {
        // 65535 / 257 is exactly 255, so the full unsigned 16-bit range fits. Signed values are
        // divided by 128, with negatives clipped to 0; other depths are only rounded and clipped.
        const double scale = image.depth() == CV_16U ? 1.0 / 257.0 : (image.depth() == CV_16S ? 1.0 / 128.0 : 1.0);
        image.convertTo(eightBit, CV_8U, scale);
    }
    if (eightBit.channels() == 3 || eightBit.channels() == 4)
        return eightBit;
    if (eightBit.channels() == 1)
        return ImageUtils::ToBGRA(eightBit);
    return cv::Mat();
}

// The early returns leave the stored classes and counts as they were. Once the tallies are made,
// the new result is stored even if the totals do not add up, and the return value tells the two
// apart.
bool Corvane::Analyse(const std::vector<Class>& classList, bool renameClasses)
{
    // New counts may come into the buffers of the old.
    contentCache = std::make_shared<ContentCache>();
    const cv::Mat src = image.empty() ? cv::Mat() : CountableImage();
    if (src.empty() || classList.empty())
    {
        wxLogWarning(_("Panel analysis: invalid input"));
        return false;
    }

    const std::vector<cv::Vec4b> colours = GetClassColours(classList);
    std::vector<std::uint32_t> packed(colours.size());
    std::transform(colours.begin(), colours.end(), packed.begin(), PackBGRA);

    const auto start = std::chrono::steady_clock::now();
    std::vector<ClassCounts> tallies = CountClassPixels(src, packed);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    wxLogVerbose("Time taken: %.5fs", seconds);
    if (tallies.size() != classList.size())
    {
        wxLogWarning(_("Panel analysis: invalid input"));
        return false;
    }

    // Pairs each class with its tally by index, so that sorting moves them together.
    std::vector<ClassRecord> records;
    records.reserve(classList.size());
    for (size_t i = 0; i < classList.size(); ++i)
        records.push_back({classList[i], std::move(tallies[i])});

    std::vector<std::int64_t> totals(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        totals[i] = Sum64(records[i].counts.colCounts);
    // Sorts indices by falling total; the stable sort keeps the given order for ties. Totals of
    // 10, 40 and 10 give the order 1, 0, 2.
    std::vector<size_t> order(records.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return totals[a] > totals[b]; });
    std::vector<ClassRecord> sorted;
    sorted.reserve(records.size());
    for (size_t i : order)
        sorted.push_back(std::move(records[i]));

    // Renaming follows the sort, so Class 0 is the one with the most pixels.
    if (renameClasses)
        for (size_t i = 0; i < sorted.size(); ++i)
            sorted[i].cls.Name = wxString::Format("%s %zu", "Class", i);

    const bool consistent = CheckConsistency(sorted);
    if (!consistent)
        wxLogVerbose(_("Panel analysis: pixel count mismatch"));

    // New Class objects replace the old, so pointers fetched earlier through GetClassPtrs no
    // longer refer to stored classes.
    classes.clear();
    counts.clear();
    for (auto& record : sorted)
    {
        classes.push_back(std::make_shared<Class>(record.cls));
        counts.push_back(std::move(record.counts));
    }
    return consistent;
}

// Column and row tallies must each add up to width times height, so a single unclassified pixel
// fails the check: a 4 x 3 image needs 12 in both sums. The records are only read.
bool Corvane::CheckConsistency(std::vector<ClassRecord>& records)
{
    if (image.empty() || records.empty())
    {
        wxLogWarning(_("Panel analysis not yet calculated"));
        return false;
    }
    const std::int64_t n = std::int64_t(image.cols) * image.rows;
    std::int64_t colSum = 0;
    std::int64_t rowSum = 0;
    for (const auto& record : records)
    {
        colSum += Sum64(record.counts.colCounts);
        rowSum += Sum64(record.counts.rowCounts);
    }
    if (colSum != n || rowSum != n)
    {
        // The engine's own words go to the log; its callers tell the user what is wrong.
        wxLogVerbose(_("Pixel class count does not match dimensions of input image"));
        return false;
    }

    wxLogVerbose(_("Found %zu classes:"), records.size());
    for (const auto& record : records)
    {
        const std::int64_t total = Sum64(record.counts.colCounts);
        const wxColour colour(record.cls.Colour);
        // A class with 3000 of 12000 pixels is logged as 25.00%.
        const double share = (total == 0 || n == 0) ? 0.0 : double(total) / double(n) * 100.0;
        wxLogVerbose("%s, %s, (%d, %d, %d, %d): %.2f%%", record.cls.Name, record.cls.Colour,
                     int(colour.IsOk() ? colour.Red() : 0), int(colour.IsOk() ? colour.Green() : 0),
                     int(colour.IsOk() ? colour.Blue() : 0), int(colour.IsOk() ? colour.Alpha() : 0),
                     share);
    }
    wxLogVerbose("Checked %lld of %lld pixels", static_cast<long long>(colSum),
                 static_cast<long long>(n));
    return colSum == n;
}
