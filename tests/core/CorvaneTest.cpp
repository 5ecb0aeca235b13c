/*
 * Tests an engine that counts the pixels of an image per class colour, and the counting function
 * CountClassPixels with its several code paths. The engine tests give an image and a class list to
 * a Corvane, call Analyse, then read back the classes, now sorted by size, and the counts that
 * stand in the same order. The ClassCountKernel tests draw random runs of colours and hold each
 * available path and way of reading rows against DirectCount, a plain loop that serves as the
 * reference. Matching is exact in all four bytes of a pixel, and where two classes have one colour
 * the first takes the pixels. Random images come from fixed seeds, so a failing size can be
 * repeated.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "Corvane.h"
#include "OpenCv2WxUtils.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

namespace
{
// A and C are shown and used, B is neither, so a filter on use and a filter on visibility both
// split this list into two and one.
std::vector<std::shared_ptr<Class>> ThreeClasses()
{
    return MakeClasses({{true, "#FF0000", "A", true}, {false, "#00FF00", "B", false}, {true, "#0000FF", "C", true}});
}
}  // namespace

TEST(CorvaneEngine, DefaultIsNotValid)
{
    Corvane engine;
    EXPECT_FALSE(engine.HasValidInput());
    EXPECT_FALSE(engine.IsValid());
    EXPECT_EQ(engine.lastProfile, -1);
    EXPECT_EQ(engine.pixelSize, 1.0);
    EXPECT_EQ(engine.scaleFactor, 1.0);
}

// The width is the pixel size alone and the height is pixel size times scale factor: 0.5 and 0.5 *
// 2.0 = 1.0.
TEST(CorvaneEngine, UnitScaleIsWidthAndHeightOfOnePixel)
{
    Corvane engine;
    engine.SetImage(cv::Mat(2, 2, CV_8UC4, cv::Scalar::all(0)), 0.5, 2.0);
    EXPECT_EQ(engine.GetUnitScale(), std::make_pair(0.5, 1.0));
    EXPECT_TRUE(engine.HasValidInput());
}

TEST(CorvaneEngine, ScalesThatAreNotPositiveAndFiniteAreInvalid)
{
    // NaN needs its own case because every ordered comparison with it is false, so a check written
    // as "reject if <= 0" would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {0.0, -1.0, nan, inf, -inf})
    {
        Corvane a;
        a.SetImage(cv::Mat(2, 2, CV_8UC4, cv::Scalar::all(0)), bad, 1.0);
        EXPECT_FALSE(a.HasValidInput()) << "pixel size " << bad;
        Corvane b;
        b.SetImage(cv::Mat(2, 2, CV_8UC4, cv::Scalar::all(0)), 1.0, bad);
        EXPECT_FALSE(b.HasValidInput()) << "scale factor " << bad;
    }
}

TEST(CorvaneEngine, FilterTable)
{
    const Class usedShown(true, "#000000", "a", true);
    const Class usedHidden(false, "#000000", "b", true);
    const Class notUsedShown(true, "#000000", "c", false);
    const Class notUsedHidden(false, "#000000", "d", false);
    struct Row
    {
        Corvane::FilterType filter;
        // Expected answers for the four classes above, in the same order: used and shown, used and
        // hidden, not used and shown, not used and hidden.
        bool us, uh, ns, nh;
    };
    // The last row casts 9 to the filter type, and such a value must match no class rather than
    // fall through to all of them.
    const Row rows[] = {
        {Corvane::All, true, true, true, true},          {Corvane::Used, true, true, false, false},
        {Corvane::NotUsed, false, false, true, true},    {Corvane::Shown, true, false, true, false},
        {Corvane::Hidden, false, true, false, true},     {Corvane::UsedShown, true, false, false, false},
        {Corvane::UsedHidden, false, true, false, false}, {Corvane::NotUsedShown, false, false, true, false},
        {Corvane::NotUsedHidden, false, false, false, true},
        {static_cast<Corvane::FilterType>(9), false, false, false, false},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(Corvane::PassesFilter(usedShown, row.filter), row.us) << row.filter;
        EXPECT_EQ(Corvane::PassesFilter(usedHidden, row.filter), row.uh) << row.filter;
        EXPECT_EQ(Corvane::PassesFilter(notUsedShown, row.filter), row.ns) << row.filter;
        EXPECT_EQ(Corvane::PassesFilter(notUsedHidden, row.filter), row.nh) << row.filter;
    }
    Corvane engine;
    engine.classes = ThreeClasses();
    // The same unknown filter must also give an empty result through the counting and listing
    // calls, not only through PassesFilter.
    EXPECT_EQ(engine.CountClasses(static_cast<Corvane::FilterType>(9)), 0);
    EXPECT_TRUE(engine.GetClasses(static_cast<Corvane::FilterType>(9)).empty());
    EXPECT_EQ(engine.CountClasses(Corvane::Used), 2);
}

TEST(CorvaneEngine, ClassQueries)
{
    Corvane engine;
    engine.classes = ThreeClasses();
    // The argument is a fresh object, so the lookup has to compare values and not addresses; -1
    // means that no class is equal.
    EXPECT_EQ(engine.GetClassIndex(Class(true, "#0000FF", "C", true)), 2);
    EXPECT_EQ(engine.GetClassIndex(Class(true, "#FF0000", "a", true)), -1);  // name differs in case
    // The getter runs only on classes that pass the filter, and the results keep class order: B is
    // skipped, which leaves A and C.
    const auto names = engine.GetClassAttributes<wxString>([](const Class& c) { return c.Name; }, Corvane::Used);
    EXPECT_EQ(names, (std::vector<wxString>{"A", "C"}));
    const auto colours = engine.GetClassAttributes<cv::Vec4b>(
        [](const Class& c) { return OpenCv2WxUtils::ColourToVec4b(wxColour(c.Colour)); }, Corvane::NotUsed);
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(colours[0], kGreen);
    // Comparing the pointers themselves shows that the list hands out the engine's own classes, so
    // a change made through it reaches the engine.
    EXPECT_EQ(engine.GetClassPtrs(Corvane::All)[1], engine.classes[1]);
}

TEST(CorvaneEngine, CopiesAreDeep)
{
    Corvane source;
    cv::Mat img = MakeImage(2, 1, {kRed, kBlue});
    source.SetImage(img, 0.5, 2.0);
    // Copying a cv::Mat shares its pixels, so without a real copy in SetImage this write to the
    // caller's image would turn the engine's pixel green.
    img.at<cv::Vec4b>(0, 0) = kGreen;
    EXPECT_EQ(source.image.at<cv::Vec4b>(0, 0), kRed) << "SetImage must not share pixels";
    source.classes = ThreeClasses();
    source.lastProfile = 1;

    Corvane copy(source);
    // Classes are held by shared pointer, so copying only the vector would leave both engines with
    // one set of classes, and this rename would show up in the source.
    copy.GetClassPtrs(Corvane::All)[0]->Name = "changed";
    copy.image.at<cv::Vec4b>(0, 1) = kGreen;
    EXPECT_EQ(source.classes[0]->Name, "A");
    EXPECT_EQ(source.image.at<cv::Vec4b>(0, 1), kBlue);
    EXPECT_EQ(copy.lastProfile, 1);
    EXPECT_EQ(copy.pixelSize, 0.5);

    Corvane assigned;
    assigned = source;
    assigned.classes[2]->Name = "other";
    EXPECT_EQ(source.classes[2]->Name, "C");
    EXPECT_EQ(assigned.classes.size(), 3u);

    // Self-assignment must leave the classes in place; an operator that emptied its own list
    // before copying from the other side would lose all three here.
    Corvane& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.classes.size(), 3u);
    EXPECT_EQ(assigned.classes[2]->Name, "other");
}

TEST(CorvaneAnalyse, TwoByTwoExample)
{
    Corvane engine;
    // The pixels are listed row by row: red red above blue red. Red therefore has 1 and 2 in its
    // columns and 2 and 1 in its rows, three in total against one blue.
    engine.SetImage(MakeImage(2, 2, {kRed, kRed, kBlue, kRed}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#0000FF", "blue", true}, {true, "#FF0000", "red", true}});
    ASSERT_TRUE(engine.Analyse(true));
    ASSERT_EQ(engine.classes.size(), 2u);
    EXPECT_EQ(engine.classes[0]->Colour, "#FF0000");
    // Renaming follows the sorted place, not the place in the input: red was given second but is
    // largest, so it becomes Class 0.
    EXPECT_EQ(engine.classes[0]->Name, "Class 0");
    EXPECT_EQ(engine.classes[1]->Name, "Class 1");
    EXPECT_EQ(engine.counts[0].colCounts, (std::vector<int>{1, 2}));
    EXPECT_EQ(engine.counts[0].rowCounts, (std::vector<int>{2, 1}));
    EXPECT_EQ(engine.counts[1].colCounts, (std::vector<int>{1, 0}));
    EXPECT_EQ(engine.GetClassTotals(), (std::vector<int>{3, 1}));
    EXPECT_TRUE(engine.IsValid());
}

// Only the order may change here: a class keeps its name as it moves, so red with three pixels now
// stands before blue with one.
TEST(CorvaneAnalyse, WithoutRenamingNamesStayAndOrderChanges)
{
    Corvane engine;
    engine.SetImage(MakeImage(2, 2, {kRed, kRed, kBlue, kRed}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#0000FF", "blue", true}, {true, "#FF0000", "red", true}});
    ASSERT_TRUE(engine.Analyse(false));
    EXPECT_EQ(engine.classes[0]->Name, "red");
    EXPECT_EQ(engine.classes[1]->Name, "blue");
}

TEST(CorvaneAnalyse, AlphaMustMatchExactly)
{
    LogCapture log;
    Corvane engine;
    // The second pixel is red in B, G and R but has alpha 254 where the class has 255, so it
    // belongs to no class and one of the two pixels stays uncounted.
    engine.SetImage(MakeImage(2, 1, {kRed, cv::Vec4b(0, 0, 255, 254)}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "red", true}});
    EXPECT_FALSE(engine.Analyse(false));
    EXPECT_TRUE(log.Contains("Panel analysis: pixel count mismatch"));
    EXPECT_TRUE(log.Contains("Pixel class count does not match dimensions of input image"));
    ASSERT_EQ(engine.counts.size(), 1u);
    EXPECT_EQ(engine.counts[0].colCounts, (std::vector<int>{1, 0}));  // partial counts are kept
}

TEST(CorvaneAnalyse, ThreeChannelImageCountsAsOpaque)
{
    // One blue and two red pixels without an alpha byte. They match the opaque class colours only
    // if the missing alpha is taken as 255.
    cv::Mat bgr(1, 3, CV_8UC3);
    bgr.at<cv::Vec3b>(0, 0) = {255, 0, 0};
    bgr.at<cv::Vec3b>(0, 1) = {0, 0, 255};
    bgr.at<cv::Vec3b>(0, 2) = {0, 0, 255};
    Corvane engine;
    engine.SetImage(bgr, 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#0000FF", "blue", true}, {true, "#FF0000", "red", true}});
    ASSERT_TRUE(engine.Analyse(false));
    EXPECT_EQ(engine.GetClassTotals(), (std::vector<int>{2, 1}));
}

TEST(CorvaneAnalyse, GreyAndSixteenBitImagesAreConvertedBeforeCounting)
{
    // One white pixel among four. After conversion grey 0 has to equal #000000 and grey 255 has to
    // equal #FFFFFF, alpha included, to give 3 and 1.
    cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(0));
    grey.at<uchar>(0, 0) = 255;
    Corvane engine;
    engine.SetImage(grey, 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#000000", "black", true}, {true, "#FFFFFF", "white", true}});
    ASSERT_TRUE(engine.Analyse(false));
    EXPECT_EQ(engine.GetClassTotals(), (std::vector<int>{3, 1}));

    // Full scale in 16 bits is 65535 and has to arrive as 255, in alpha as well, or neither pixel
    // would match its class.
    cv::Mat deep(1, 2, CV_16UC4, cv::Scalar(0, 0, 65535, 65535));
    deep.at<cv::Vec<unsigned short, 4>>(0, 1) = {65535, 0, 0, 65535};
    Corvane engine16;
    engine16.SetImage(deep, 1.0, 1.0);
    engine16.classes = MakeClasses({{true, "#FF0000", "red", true}, {true, "#0000FF", "blue", true}});
    ASSERT_TRUE(engine16.Analyse(false));
    EXPECT_EQ(engine16.GetClassTotals(), (std::vector<int>{1, 1}));
}

TEST(CorvaneAnalyse, DuplicateColoursGoToTheFirstClass)
{
    Corvane engine;
    engine.SetImage(MakeImage(3, 1, {kRed, kRed, kBlue}), 1.0, 1.0);
    // The letter case of a colour string makes no difference, so the first two classes are the
    // same colour. The first takes both red pixels and the second gets 0, which sorts it behind
    // blue with 1.
    engine.classes = MakeClasses(
        {{true, "#FF0000", "first", true}, {true, "#ff0000", "second", true}, {true, "#0000FF", "blue", true}});
    ASSERT_TRUE(engine.Analyse(false));
    EXPECT_EQ(engine.classes[0]->Name, "first");
    EXPECT_EQ(engine.GetClassTotals(), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(engine.classes[2]->Name, "second");  // equal sizes keep their order
}

TEST(CorvaneAnalyse, InvalidInputKeepsTheEngine)
{
    LogCapture log;
    Corvane noClasses;
    noClasses.SetImage(MakeImage(1, 1, {kRed}), 1.0, 1.0);
    EXPECT_FALSE(noClasses.Analyse(true));
    EXPECT_TRUE(log.Contains("Panel analysis: no classes have been assigned"));

    Corvane engine;
    engine.SetImage(MakeImage(1, 1, {kRed}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "red", true}});
    ASSERT_TRUE(engine.Analyse(false));
    // The engine already holds a good result when its image is taken away. The failed call has to
    // return before it touches the counts, so the earlier single pixel is still there.
    engine.image.release();
    EXPECT_FALSE(engine.Analyse(false));
    EXPECT_TRUE(log.Contains("Panel analysis: invalid input"));
    ASSERT_EQ(engine.counts.size(), 1u);
    EXPECT_EQ(engine.counts[0].colCounts, (std::vector<int>{1}));
}

// Analyse rebuilds classes and counts but must not clear the other result lists, whose sizes are
// set by hand beforehand and compared afterwards.
TEST(CorvaneAnalyse, OptionalResultsSurviveANewAnalysis)
{
    Corvane engine;
    engine.SetImage(MakeImage(1, 1, {kRed}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "red", true}});
    engine.variograms.resize(1);
    engine.transitions.resize(1);
    engine.contours.resize(2);
    ASSERT_TRUE(engine.Analyse(true));
    EXPECT_EQ(engine.variograms.size(), 1u);
    EXPECT_EQ(engine.transitions.size(), 1u);
    EXPECT_EQ(engine.contours.size(), 2u);
}

TEST(CorvaneAnalyse, LogsTheClassSummary)
{
    LogCapture log;
    Corvane engine;
    engine.SetImage(MakeImage(2, 2, {kRed, kRed, kBlue, kRed}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#0000FF", "blue", true}, {true, "#FF0000", "red", true}});
    ASSERT_TRUE(engine.Analyse(false));
    EXPECT_TRUE(log.Contains("Found 2 classes:"));
    // Three of four pixels are red, hence 75.00%. The log writes the colour as R, G, B, A, while
    // the image stores it as B, G, R, A.
    EXPECT_TRUE(log.Contains("red, #FF0000, (255, 0, 0, 255): 75.00%"));
    EXPECT_TRUE(log.Contains("Checked 4 of 4 pixels"));
}

TEST(CorvaneAnalyse, LargePanelCountsEveryPixel)
{
    // Stripes of three classes over a panel wide enough to exercise the run cache.
    cv::Mat img(300, 701, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    // cv::Rect takes x, y, width, height, whereas the Mat above takes rows before columns. Blue
    // fills columns 100 to 299, and green then overwrites rows 200 to 299 across the full width,
    // so the order of these two fills matters.
    img(cv::Rect(100, 0, 200, 300)).setTo(cv::Scalar(255, 0, 0, 255));
    img(cv::Rect(0, 200, 701, 100)).setTo(cv::Scalar(0, 255, 0, 255));
    Corvane engine;
    engine.SetImage(img, 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#0000FF", "b", true}, {true, "#00FF00", "g", true}, {true, "#FF0000", "r", true}});
    ASSERT_TRUE(engine.Analyse(false));
    // Red keeps 701 - 200 = 501 columns in the 200 rows above the green band, 100200 pixels; green
    // has 70100 and blue 40000. The input order was the reverse.
    EXPECT_EQ(engine.GetClassTotals(), (std::vector<int>{501 * 200, 701 * 100, 200 * 200}));
    EXPECT_EQ(engine.counts[0].rowCounts[0], 501);
    // Row 250 lies in the green band and column 100 in the blue stripe, so red has nothing in
    // either; column 0 is red down to row 199.
    EXPECT_EQ(engine.counts[0].rowCounts[250], 0);
    EXPECT_EQ(engine.counts[0].colCounts[100], 0);
    EXPECT_EQ(engine.counts[0].colCounts[0], 200);
}

namespace
{
// Classes whose colours differ from each other and from the near misses below in one byte:
// a second class with the first one's colour, a half-transparent one and the transparent one.
std::vector<std::shared_ptr<Class>> EdgeClasses()
{
    // Tests below use these classes by index: 1 must get no pixels, 2 fills the one-class pattern
    // and 3 checks alpha. Keep the order when adding classes.
    return MakeClasses({{true, "#FF0000", "red", true},
                        {true, "#ff0000", "red again", true},
                        {true, "#0000FF", "blue", true},
                        {true, "#00FF0080", "half green", true},
                        {true, "#00000000", "clear", true}});
}

// Pixels of the edge classes and pixels of no class: red with alpha 254 and with blue 1, opaque
// green (the half green class but for alpha) and opaque black (the clear class but for alpha).
std::vector<cv::Vec4b> EdgePalette(const std::vector<cv::Vec4b>& classColours)
{
    // The class colours come first and the four that match no class come last. Callers depend on
    // this: one takes the last four entries, another takes back() as a colour of no class.
    std::vector<cv::Vec4b> palette = classColours;
    palette.push_back({0, 0, 255, 254});
    palette.push_back({1, 0, 255, 255});
    palette.push_back({0, 255, 0, 255});
    palette.push_back({0, 0, 0, 255});
    return palette;
}

// Runs of random lengths (1..maxRun) and colours, laid out row after row so that runs go on
// across row ends.
cv::Mat RunsImage(int cols, int rows, const std::vector<cv::Vec4b>& palette, int maxRun, std::uint64_t seed)
{
    // The new image holds undefined bytes, which is fine because the loop below writes each of its
    // cols * rows pixels.
    cv::Mat img(rows, cols, CV_8UC4);
    cv::RNG rng(seed);
    const int total = cols * rows;
    int i = 0;
    while (i < total)
    {
        // The upper bound of uniform is exclusive, so the index stays inside the palette, which
        // must not be empty. Two runs in a row may draw the same colour and join into a longer
        // one.
        const cv::Vec4b colour = palette[rng.uniform(0, static_cast<int>(palette.size()))];
        // With the exclusive upper bound, maxRun + 1 makes maxRun itself possible; a maxRun of 1
        // gives single pixels.
        const int run = rng.uniform(1, maxRun + 1);
        // The position i runs on over row ends: with 5 columns, i = 7 is row 1, column 2. The
        // second condition cuts the last run off at the end of the image.
        for (int j = 0; j < run && i < total; ++j, ++i)
            img.at<cv::Vec4b>(i / cols, i % cols) = colour;
    }
    return img;
}

// The count written pixel by pixel: the first class of equal B, G, R and A (A 255 for
// three-channel images), in class order.
std::vector<ClassCounts> DirectCount(const cv::Mat& img, const std::vector<cv::Vec4b>& colours)
{
    std::vector<ClassCounts> result(colours.size());
    for (auto& counts : result)
    {
        // Every class gets full-length vectors of zeros, so a class without pixels still compares
        // equal to a result of the right size.
        counts.colCounts.assign(img.cols, 0);
        counts.rowCounts.assign(img.rows, 0);
    }
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x)
        {
            cv::Vec4b pixel;
            if (img.channels() == 4)
                pixel = img.at<cv::Vec4b>(y, x);
            else
            {
                const cv::Vec3b bgr = img.at<cv::Vec3b>(y, x);
                pixel = cv::Vec4b(bgr[0], bgr[1], bgr[2], 255);
            }
            for (size_t k = 0; k < colours.size(); ++k)
                if (colours[k] == pixel)
                {
                    ++result[k].colCounts[x];
                    ++result[k].rowCounts[y];
                    break;
                }
        }
    return result;
}

// Order is kept, so entry k of the counts belongs to colour k in both the packed and the unpacked
// list.
std::vector<std::uint32_t> Packed(const std::vector<cv::Vec4b>& colours)
{
    std::vector<std::uint32_t> packed;
    for (const auto& colour : colours)
        packed.push_back(PackBGRA(colour));
    return packed;
}

// Paths that this machine or build does not offer are left out, so the tests run with fewer paths
// there instead of failing.
std::vector<ClassCountPath> AvailablePaths()
{
    std::vector<ClassCountPath> paths;
    for (ClassCountPath path : {ClassCountPath::Fastest, ClassCountPath::Portable, ClassCountPath::Sse2,
                                ClassCountPath::Avx2, ClassCountPath::Avx512})
        if (HasClassCountPath(path))
            paths.push_back(path);
    return paths;
}

// Every way of reading rows, for every path.
const ClassCountRows kRowWays[] = {ClassCountRows::Auto, ClassCountRows::Runs, ClassCountRows::Pixels};

// Labels a failure with the numeric values of the path and the row reading, since one image is
// checked under many combinations of them.
std::string Way(ClassCountPath path, ClassCountRows rows)
{
    return " path " + std::to_string(int(path)) + " rows " + std::to_string(int(rows));
}

void ExpectSameCounts(const std::vector<ClassCounts>& actual, const std::vector<ClassCounts>& expected,
                      const std::string& what)
{
    // A size mismatch leaves this helper at once, before the loop could index past the end of
    // actual; the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t k = 0; k < expected.size(); ++k)
    {
        EXPECT_EQ(actual[k].colCounts, expected[k].colCounts) << what << ", columns of class " << k;
        EXPECT_EQ(actual[k].rowCounts, expected[k].rowCounts) << what << ", rows of class " << k;
    }
}

// Widths around the vector widths of every path (4, 8 and 16 pixels) and their multiples.
const int kEdgeWidths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 48, 49, 64, 65, 100};
const int kEdgeHeights[] = {1, 2, 5};
}  // namespace

TEST(ClassCountKernel, EveryPathMatchesTheDirectCountAtEdgeSizes)
{
    const auto classes = EdgeClasses();
    // The colour lookup takes classes by value, not shared pointers, so the list is copied out
    // first.
    std::vector<Class> classList;
    for (const auto& cls : classes)
        classList.push_back(*cls);
    const std::vector<cv::Vec4b> colours = GetClassColours(classList);
    ASSERT_EQ(colours[3], cv::Vec4b(0, 255, 0, 0x80)) << "the alpha of a class colour must count";
    const std::vector<cv::Vec4b> palette = EdgePalette(colours);
    const std::vector<std::uint32_t> packed = Packed(colours);
    // The comparisons below loop over the available paths, so a list that came back empty would
    // let the test pass without checking anything.
    ASSERT_GE(AvailablePaths().size(), 2u);

    // Run lengths: every pixel new, short runs, runs longer than the vectors, one colour.
    struct Pattern
    {
        const char* name;
        int maxRun;
        std::vector<cv::Vec4b> palette;
    };
    // Palette and run length work together: a palette of one colour makes the whole image a single
    // run although maxRun is 1, and the last four palette entries give an image in which all
    // counts must stay zero.
    const Pattern patterns[] = {
        {"single pixels", 1, palette},
        {"short runs", 6, palette},
        {"long runs", 40, palette},
        {"one class", 1, {colours[2]}},
        {"no class", 3, {palette.end() - 4, palette.end()}},
    };
    // The seed goes up with each image, so the 5 * 3 * 24 = 360 images use seeds 1 to 360 and
    // differ from one another.
    std::uint64_t seed = 1;
    for (const Pattern& pattern : patterns)
        for (int rows : kEdgeHeights)
            for (int cols : kEdgeWidths)
            {
                const cv::Mat img = RunsImage(cols, rows, pattern.palette, pattern.maxRun, seed++);
                const std::vector<ClassCounts> expected = DirectCount(img, colours);
                for (ClassCountPath path : AvailablePaths())
                    for (ClassCountRows way : kRowWays)
                        ExpectSameCounts(CountClassPixels(img, packed, path, way), expected,
                                         std::string(pattern.name) + " " + std::to_string(cols) + "x" +
                                             std::to_string(rows) + Way(path, way));
            }
}

TEST(ClassCountKernel, RowsThatAreStridedUnalignedOrThreeChannelCountTheSame)
{
    const auto classes = EdgeClasses();
    std::vector<Class> classList;
    for (const auto& cls : classes)
        classList.push_back(*cls);
    const std::vector<cv::Vec4b> colours = GetClassColours(classList);
    const std::vector<std::uint32_t> packed = Packed(colours);
    const cv::Mat wide = RunsImage(75, 9, EdgePalette(colours), 12, 99);

    // A window of a wider image: rows are further apart than their pixels.
    const cv::Mat window = wide(cv::Rect(3, 2, 37, 6));
    // Rows that start one byte past an aligned address.
    std::vector<unsigned char> bytes(wide.total() * 4 + 1);
    // This Mat only points into bytes and does not own them, so the vector has to outlive it.
    cv::Mat unaligned(wide.rows, wide.cols, CV_8UC4, bytes.data() + 1);
    wide.copyTo(unaligned);
    // copyTo allocates new memory when size or type differ. The check proves that the pixels
    // really went to the odd address, as the case would otherwise test ordinary aligned rows.
    ASSERT_EQ(unaligned.data, bytes.data() + 1);
    // Three channels: alpha is 255, so the near miss in alpha only is now red.
    cv::Mat bgr;
    // Half green and clear lose their alpha too: they turn into opaque green and opaque black,
    // which match no class.
    cv::cvtColor(wide, bgr, cv::COLOR_BGRA2BGR);

    const std::pair<const char*, cv::Mat> cases[] = {{"window", window}, {"unaligned", unaligned}, {"bgr", bgr}};
    // The expected counts are worked out from each image itself, because the window is smaller and
    // the three-channel image matches other classes than the wide one.
    for (const auto& [name, img] : cases)
        for (ClassCountPath path : AvailablePaths())
            for (ClassCountRows way : kRowWays)
                ExpectSameCounts(CountClassPixels(img, packed, path, way), DirectCount(img, colours),
                                 std::string(name) + Way(path, way));
}

TEST(ClassCountKernel, ColumnsOfMoreThanSixteenBitsOfPixelsCountInFull)
{
    const std::vector<cv::Vec4b> colours = {kBlue, kRed};
    const std::vector<std::uint32_t> packed = Packed(colours);
    // Taller than two blocks of 65535 rows: blue, a red band over the middle columns and rows,
    // and a column of no class.
    const int rows = 2 * 65535 + 5;
    cv::Mat img(rows, 33, CV_8UC4, cv::Scalar(kBlue));
    // The band covers rows 60000 to 79999 and so lies on both sides of row 65535, which makes a
    // class's column total depend on adding up the parts of two blocks.
    img(cv::Rect(10, 60000, 13, 20000)).setTo(cv::Scalar(kRed));
    img(cv::Rect(32, 0, 1, rows)).setTo(cv::Scalar(kGreen));
    const std::vector<ClassCounts> expected = DirectCount(img, colours);
    // Checks the reference itself: column 0 is blue all the way down, so its count must exceed
    // what 16 bits can hold.
    ASSERT_EQ(expected[0].colCounts[0], rows);
    for (ClassCountPath path : AvailablePaths())
        for (ClassCountRows way : kRowWays)
            ExpectSameCounts(CountClassPixels(img, packed, path, way), expected, Way(path, way));
}

// The pixel path sums a row's counts in 16-bit lanes, emptied before they could overflow: rows
// of one class longer than every vector width times 65535.
TEST(ClassCountKernel, RowsLongerThanTheLaneSumsCountInFull)
{
    const std::vector<cv::Vec4b> colours = {kBlue, kRed};
    const std::vector<std::uint32_t> packed = Packed(colours);
    // At 16 pixels per vector each lane meets more than 65535 red pixels in one row of 1048600,
    // and narrower vectors meet still more per lane. The second row starts with 9 blue pixels, so
    // its red count must be 1048591.
    cv::Mat img(2, 16 * 65535 + 40, CV_8UC4, cv::Scalar(kRed));
    img(cv::Rect(0, 1, 9, 1)).setTo(cv::Scalar(kBlue));
    const std::vector<ClassCounts> expected = DirectCount(img, colours);
    for (ClassCountPath path : AvailablePaths())
        ExpectSameCounts(CountClassPixels(img, packed, path, ClassCountRows::Pixels), expected,
                         Way(path, ClassCountRows::Pixels));
}

// A panel whose rows go from speckled to long runs, one class and no class and back, in bands
// taller than the rows between the checks of the runs, so that the reading of rows changes ways
// in both directions.
TEST(ClassCountKernel, PanelsOfSpeckledAndLayeredRowsCountTheSame)
{
    const auto classes = EdgeClasses();
    std::vector<Class> classList;
    for (const auto& cls : classes)
        classList.push_back(*cls);
    const std::vector<cv::Vec4b> colours = GetClassColours(classList);
    const std::vector<std::uint32_t> packed = Packed(colours);
    const std::vector<cv::Vec4b> palette = EdgePalette(colours);
    for (int cols : {17, 64, 333})
    {
        const int band = 11;
        // Eight full bands of 11 rows and a ninth of 5, 93 rows in all, so the image also ends in
        // the middle of a band.
        cv::Mat img(8 * band + 5, cols, CV_8UC4);
        // Longest run per band, repeated every four bands. With 2 * cols a run can cover a whole
        // row and go on into the next, while 1 and 3 give speckled rows.
        const int maxRuns[] = {1, 2 * cols, 3, 400};
        for (int b = 0; b * band < img.rows; ++b)
        {
            // The last band is cut to the rows that are left: band 8 starts at row 88 and gets
            // min(11, 5) = 5.
            const cv::Rect rows(0, b * band, cols, std::min(band, img.rows - b * band));
            // Only band 4 meets the condition among bands 0 to 8; it is filled with opaque black,
            // which matches no class.
            RunsImage(cols, rows.height, b % 5 == 4 ? std::vector<cv::Vec4b>{palette.back()} : palette,
                      maxRuns[b % 4], std::uint64_t(b + 7 * cols))
                .copyTo(img(rows));
        }
        const std::vector<ClassCounts> expected = DirectCount(img, colours);
        for (ClassCountPath path : AvailablePaths())
            for (ClassCountRows way : kRowWays)
                ExpectSameCounts(CountClassPixels(img, packed, path, way), expected,
                                 std::to_string(cols) + " columns" + Way(path, way));
    }
}

TEST(ClassCountKernel, OtherImageTypesGiveNoCounts)
{
    // An empty result means that the image type is not handled or the image is empty. An image
    // that is handled gives one entry per class, even if some of its pixels match none, as the
    // last check shows.
    const std::vector<std::uint32_t> packed = {PackBGRA(kRed)};
    EXPECT_TRUE(CountClassPixels(cv::Mat(2, 2, CV_8UC1, cv::Scalar(0)), packed).empty());
    EXPECT_TRUE(CountClassPixels(cv::Mat(2, 2, CV_16UC4, cv::Scalar(0)), packed).empty());
    EXPECT_TRUE(CountClassPixels(cv::Mat(), packed).empty());
    EXPECT_EQ(CountClassPixels(MakeImage(2, 1, {kRed, kBlue}), packed).size(), 1u);
}

TEST(CorvaneAnalyse, MatchesTheDirectCountAndOrdersByTotal)
{
    const auto classes = EdgeClasses();
    std::vector<Class> classList;
    for (const auto& cls : classes)
        classList.push_back(*cls);
    const std::vector<cv::Vec4b> colours = GetClassColours(classList);
    const std::vector<cv::Vec4b> palette = EdgePalette(colours);
    std::uint64_t seed = 500;
    for (int rows : {1, 3, 40})
        for (int cols : {1, 15, 16, 17, 129})
        {
            const cv::Mat img = RunsImage(cols, rows, palette, 20, seed++);
            const std::vector<ClassCounts> expected = DirectCount(img, colours);
            std::vector<std::int64_t> totals;
            for (const auto& counts : expected)
                totals.push_back(std::accumulate(counts.colCounts.begin(), counts.colCounts.end(), std::int64_t(0)));
            // Holds class indices sorted by falling total. The sort has to be stable so that
            // classes with equal totals, often several zeros in the small images, stay in class
            // order as the engine is expected to leave them.
            std::vector<size_t> order(classList.size());
            std::iota(order.begin(), order.end(), size_t(0));
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return totals[a] > totals[b]; });
            const std::int64_t counted = std::accumulate(totals.begin(), totals.end(), std::int64_t(0));

            Corvane engine;
            engine.SetImage(img, 1.0, 1.0);
            // Analyse reorders the engine's classes, so each image starts from a new list;
            // classList keeps the original order for comparison.
            engine.classes = EdgeClasses();
            const std::string what = std::to_string(cols) + "x" + std::to_string(rows);
            // Only a panel whose every pixel has a class passes the check.
            EXPECT_EQ(engine.Analyse(false), counted == std::int64_t(cols) * rows) << what;
            // These checks run whether Analyse returned true or false: even when some pixels have
            // no class, the classes must be sorted and the counts filled in.
            ASSERT_EQ(engine.classes.size(), classList.size()) << what;
            std::vector<ClassCounts> sortedExpected;
            for (size_t i = 0; i < order.size(); ++i)
            {
                EXPECT_EQ(engine.classes[i]->Name, classList[order[i]].Name) << what << ", place " << i;
                sortedExpected.push_back(expected[order[i]]);
            }
            ExpectSameCounts(engine.counts, sortedExpected, what);
            // Looks up where class 1, the repeat of red, ended up after sorting, since its place
            // depends on how many other classes got pixels.
            EXPECT_EQ(engine.counts[size_t(std::find(order.begin(), order.end(), 1) - order.begin())].colCounts,
                      std::vector<int>(cols, 0))
                << what << ": the second class of one colour gets nothing";
        }
}
