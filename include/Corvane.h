#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/string.h>

#include "Class.h"
#include "Contours.h"
#include "StatsUtils.h"
#include "Transitions.h"
#include "Variogram.h"

// One class's pixel counts per image column and per image row.
struct ClassCounts
{
    std::vector<int> colCounts;
    std::vector<int> rowCounts;
};

// The instruction sets of the class count, picked at run time: Fastest is the widest this
// processor has; the others exist so each can be checked against the rest.
enum class ClassCountPath
{
    Fastest,
    Portable,
    Sse2,
    Avx2,
    Avx512,
};
bool HasClassCountPath(ClassCountPath path);

// How the class count reads a row: run by run (a lookup a run, fast where runs are long), pixel by
// pixel (every class compared with many pixels at once, fast where they are short), or (Auto)
// whichever suits the runs of the rows just read. The counts are the same; the choice is there so
// that each way can be tested.
enum class ClassCountRows
{
    Auto,
    Runs,
    Pixels,
};

// The per-column and per-row counts of the pixels of each colour in `packed` (see PackBGRA) over
// an eight-bit BGRA image, or a BGR one counted as opaque. A pixel counts for the first equal
// colour only; pixels of no colour are not counted. Empty for other image types and for a path
// the processor lacks.
std::vector<ClassCounts> CountClassPixels(const cv::Mat& img, const std::vector<std::uint32_t>& packed,
                                          ClassCountPath path = ClassCountPath::Fastest,
                                          ClassCountRows rows = ClassCountRows::Auto);
// Tests: called by CountClassPixels on its own thread before each row, with the row; what it
// throws ends the count there, as a failure while counting would.
void SetClassCountTestFault(std::function<void(int row)> fault);

// One class with one count series.
struct ClassProfile
{
    Class cls;
    std::vector<int> counts;
};

// One class with one series of percentages.
struct ClassPercentages
{
    Class cls;
    std::vector<double> values;
};

// The classes of one column: for each row, the position in `classes` of its class, or -1.
struct ColumnClassIndices
{
    std::vector<Class> classes;
    std::vector<int> rowClass;
};

// One vertical zone of a column, in distance units; `top` is measured up from the bottom edge.
struct ProfileZone
{
    double thickness = 0.0;
    double top = 0.0;
    wxString colour;
    wxString name;
};

// One used class's contents over the columns: the distinct percentages of the used classes'
// pixels that it has in the columns where both it and the column have pixels, in the order they
// first occur along the columns, each with the number of columns that have it. A column's
// content is its class count over its total, so that a panel has at most as many distinct
// contents as pairs of those counts, however many columns it has.
struct ClassContentTally
{
    std::vector<double> values;
    std::vector<std::uint32_t> counts;
};

class wxColour;
struct ObjDrawOptions;

// Progress of a long computation: called with the number of items done, returns false to cancel.
using ProgressCallback = std::function<bool(int)>;

// The analysis object of one panel: its image, scales, classes and results.
class Corvane
{
public:
    enum FilterType
    {
        All = 0,
        Used,
        NotUsed,
        Shown,
        Hidden,
        UsedShown,
        UsedHidden,
        NotUsedShown,
        NotUsedHidden,
    };

    Corvane() = default;
    Corvane(const Corvane& other);
    Corvane& operator=(const Corvane& other);
    // A move keeps the class records themselves (the legend may hold them) and the image's pixels.
    Corvane(Corvane&& other) noexcept = default;
    Corvane& operator=(Corvane&& other) noexcept = default;
    ~Corvane();

    bool HasValidInput() const;
    bool IsValid() const;
    // The pixels of the image that the last analysis counted in no class: those whose colour is
    // none of the classes' (all of them before an analysis).
    std::int64_t UnclassifiedPixels() const;

    // The panel image: a copy of an image the caller keeps.
    void SetImage(const cv::Mat& img, double pixSize, double scale);
    // The panel image handed over: a continuous matrix that alone owns its whole buffer becomes
    // the engine's without a copy; any other (a view, a matrix whose buffer another matrix or the
    // caller's memory shares) is copied, so the engine never shares pixels someone may still
    // write. The handed matrix is left empty either way.
    void SetImage(cv::Mat&& img, double pixSize, double scale);
    std::pair<double, double> GetUnitScale() const;

    static bool PassesFilter(const Class& cls, FilterType filter);
    const std::vector<Class> GetClasses(FilterType filter) const;
    std::vector<std::shared_ptr<Class>> GetClassPtrs(FilterType filter);
    int GetClassIndex(const Class& cls) const;
    int CountClasses(FilterType filter) const;

    template <typename T>
    std::vector<T> GetClassAttributes(const std::function<T(const Class&)>& projection,
                                      FilterType filter) const
    {
        std::vector<T> result;
        for (const auto& cls : classes)
            if (cls && PassesFilter(*cls, filter))
                result.push_back(projection(*cls));
        return result;
    }

    // Panel analysis: counts every class's pixels per column and row by exact colour.
    bool Analyse(bool renameClasses);
    bool Analyse(const std::vector<Class>& classList, bool renameClasses);

    // Column and row profiles, zones and percentages.
    std::vector<int> GetClassTotals() const;
    std::vector<ClassProfile> GetClassProfiles(bool rows) const;
    std::vector<ClassPercentages> GetPixelPercentages(bool rows) const;
    int GetClassCountAtColumn(const wxString& name, int column) const;
    std::vector<int> GetColumnClassCounts(int column) const;
    std::vector<double> GetColumnClassPercentages(int column) const;
    ColumnClassIndices GetColumnClassIndices(int column, FilterType filter) const;
    std::vector<ProfileZone> GetVerticalProfileZones(int column, FilterType filter) const;

    // Distribution of each used class's content (percent) over the columns where it occurs.
    std::vector<ClassHistogram> GetProportionHistograms(int binSize) const;
    std::vector<ClassDistributionStats> GetDistributionStats() const;
    // The used classes' content tallies, in class order, made by one pass over the columns and
    // kept while the counts and the classes' use stay as they are, so that the histograms, the
    // statistics and their table share it. PrepareContents makes them ahead: the work that
    // analyses a panel calls it on its worker, and the pages' steps on the window's thread then
    // go over no column.
    std::shared_ptr<const std::vector<ClassContentTally>> GetContentTallies() const;
    void PrepareContents() const { GetContentTallies(); }
    // The passes over the columns GetContentTallies has made in this process, or those made on
    // the window's thread (tests count them).
    static int ContentPasses(bool windowThreadOnly = false);
    // The class pictures GetFilteredClassImage has made on the window's thread in this process
    // (tests count them: a whole panel's copy there holds the window).
    static int WindowClassPictures();

    // Optional analyses. Each returns 0 for invalid input, 1 when cancelled, 2 when done, and
    // replaces its own result list only when done.
    // Indicator semivariograms of all classes at lags of lagDistance (distance units), on the
    // thread count of the settings record; progress after each class, and lagProgress, when
    // given, from inside the lag loop with the lags counted of all (false stops it there).
    int CalcSemivariogram(double lagDistance, const ProgressCallback& progress,
                          const std::function<bool(std::int64_t done, std::int64_t total)>& lagProgress = {});
    std::vector<ClassVariogram> GetSemivariogramData() const;
    // The same classes with their results as held, not copied.
    std::vector<UsedVariogram> GetUsedSemivariograms() const;
    // 1 (with the counts cleared) once stop is set while it counts.
    int CalcTransitionStats(Direction directions, bool includeSelf, const std::atomic<bool>* stop = nullptr);
    // The objects of every class with their pixel statistics; progress after each class, and
    // partProgress, when given, from inside the work every few thousand rows or objects with the
    // classes done so far, a part of the next one included (false stops it there).
    int CalcContourData(const ProgressCallback& progress,
                        const std::function<bool(double classesDone)>& partProgress = {});
    std::vector<ClassContours> GetContourData(FilterType filter) const;

    // Images for display, built as new BGRA matrices; the engine's image is never changed.
    // The image with the pixels of the classes that pass the filter lowered to at most alpha;
    // a pixel equal in all four bytes to a class that does not pass it is never lowered. stop,
    // when given, is asked every million pixels or so, and gives an empty image once it says yes.
    const cv::Mat GetFilteredClassImage(FilterType filter, const std::uint8_t& alpha,
                                        const std::function<bool()>& stop = {}) const;
    // The same in two steps, so that the pixels can be done on another thread: what the class
    // records say to fade (read where the records are changed), then the fade of a BGRA copy of
    // the image, which touches nothing of the engine.
    struct ClassFade
    {
        std::vector<cv::Vec4b> faded;      // colours of the classes that pass the filter
        std::vector<std::uint32_t> kept;   // packed colours of the classes that do not
    };
    ClassFade GetClassFade(FilterType filter) const;
    // What GetFilteredClassImage makes of a pixel of each class, in class order: the picture of a
    // panel whose every pixel is one class's colour, painted from its classes' positions. Empty
    // when two classes share a colour or a class record is missing.
    std::vector<cv::Vec4b> GetClassPalette(FilterType filter, std::uint8_t alpha) const;
    // False, the picture half faded, once stop (asked every million pixels or so) says yes.
    static bool ApplyClassFade(cv::Mat& bgra, const ClassFade& fade, std::uint8_t alpha,
                               const std::function<bool()>& stop = {});
    // The faded image with the pixels the transition filter selects in the highlight colour.
    cv::Mat GetTransitionFilterImage(FilterConditions conditions, const wxColour& highlight,
                                     const std::uint8_t& alpha, const std::function<bool()>& stop = {}) const;
    // The faded image with the objects of the class drawn on it. The fade and the drawing ask
    // stop, when given, every few objects or rows whether to give up, and then give an empty image.
    cv::Mat MakeAnnotatedContourImage(const Class& cls, const ObjDrawOptions& options, const std::uint8_t& alpha,
                                      const std::function<bool()>& stop = {}) const;

    cv::Mat image;
    double pixelSize = 1.0;
    double scaleFactor = 1.0;
    std::vector<std::shared_ptr<Class>> classes;
    std::vector<ClassCounts> counts;
    std::vector<VariogramResult> variograms;
    std::vector<TransitionCounts> transitions;
    std::vector<ContourSet> contours;
    int lastProfile = -1;

private:
    // The kept content tallies with what they were made from: the used classes' positions and
    // the counts they were read from. Read and made on the thread that holds the session.
    struct ContentCache
    {
        std::vector<size_t> used;
        std::vector<const int*> sources;
        size_t columns = 0;
        std::shared_ptr<const std::vector<ClassContentTally>> tallies;
    };
    mutable std::shared_ptr<ContentCache> contentCache = std::make_shared<ContentCache>();
    struct ClassRecord
    {
        Class cls;
        ClassCounts counts;
    };
    bool CheckConsistency(std::vector<ClassRecord>& records);
    // The image as eight-bit BGR or BGRA for counting; other formats are converted.
    cv::Mat CountableImage() const;
};
