/*
 * Checks the transition analysis: how often a pixel of one class has a neighbour of another in
 * each direction, the percentages made from those counts, the filter mask that marks such
 * neighbours, and the JSON names of directions. Small panels have their results written out by
 * hand. Larger seeded random panels are compared with DirectTransitions, a plain lookup of every
 * pixel and neighbour, which the analyser must equal whichever PairCounting it is given. Counts
 * are indexed by source class, then direction code, then target class, and classes keep their list
 * positions even when unused.
 */
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <wx/filename.h>

#include "ClassMasks.h"
#include "Corvane.h"
#include "JsonText.h"
#include "OpenCv2WxUtils.h"
#include "TransitionAnalyser.h"
#include "support/LogCapture.h"
#include "support/Panels.h"
#include "support/RandomPanels.h"

namespace
{
// A colour that the tests using it give to no class, so its pixels are unclassified.
const cv::Vec4b kOdd{7, 7, 8, 255};

// The engine holds shared pointers while Analyse takes classes by value, so this copies them, in
// the same order because counts are indexed by position.
std::vector<Class> Plain(const std::vector<std::shared_ptr<Class>>& classes)
{
    std::vector<Class> result;
    for (const auto& c : classes)
        result.push_back(*c);
    return result;
}

// The count exactly as defined: every pixel and every neighbour looked up by colour.
std::vector<TransitionCounts> DirectTransitions(const cv::Mat& image, const std::vector<Class>& classes,
                                                std::uint8_t directions, bool includeSelf)
{
    const auto colours = GetClassColours(classes);
    // Offsets and codes must come in the same order, as the loop below pairs offsets[d] with
    // codes[d].
    const auto offsets = TransitionAnalyser::GetDirectionOffsets(Direction(directions));
    const auto codes = TransitionAnalyser::GetDirectionCodes(Direction(directions));
    // The first matching colour wins, so a colour listed twice counts for its first class even if
    // that one is unused. -1 means no class has the colour.
    auto classAt = [&](int x, int y) {
        for (size_t k = 0; k < colours.size(); ++k)
            if (image.at<cv::Vec4b>(y, x) == colours[k])
                return int(k);
        return -1;
    };
    // Every class, used or not, gets a zero row for each direction, so that the result has the
    // same shape as the analyser's and can be compared as a whole.
    std::vector<TransitionCounts> result(classes.size());
    for (auto& r : result)
        for (auto code : codes)
            r[code] = std::vector<int>(classes.size(), 0);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
        {
            const int s = classAt(x, y);
            // The test for -1 has to come first, because classes[s] would otherwise be read out of
            // range.
            if (s < 0 || !classes[s].Use)
                continue;
            for (size_t d = 0; d < offsets.size(); ++d)
            {
                const int nx = x + offsets[d].x, ny = y + offsets[d].y;
                // A neighbour outside the image is left out; rows and columns do not wrap round.
                if (nx < 0 || ny < 0 || nx >= image.cols || ny >= image.rows)
                    continue;
                const int t = classAt(nx, ny);
                // A pair needs a classified, used target as well as such a source. A pixel next to
                // its own class counts only when self pairs are asked for.
                if (t < 0 || (!includeSelf && t == s) || !classes[t].Use)
                    continue;
                // For red with green on its right, this adds 1 to result[red][0x02][green]; the
                // same border seen from green goes to result[green][0x01][red].
                ++result[s][codes[d]][t];
            }
        }
    return result;
}
}  // namespace

TEST(TransitionDirections, CodesOffsetsAndNamesComeInBitOrder)
{
    // 0x29 is 0x01 + 0x08 + 0x20, that is Left, Below and Above right. All three lists run from
    // the lowest bit up, which lets callers match them by index. Below is (0, 1) because y grows
    // downwards.
    EXPECT_EQ(TransitionAnalyser::GetDirectionCodes(Direction(0x29)), (std::vector<std::uint8_t>{0x01, 0x08, 0x20}));
    EXPECT_EQ(TransitionAnalyser::GetDirectionOffsets(Direction(0x29)),
              (std::vector<cv::Point>{{-1, 0}, {0, 1}, {1, -1}}));
    EXPECT_EQ(TransitionAnalyser::GetDirectionNames(Direction(0x29)),
              (std::vector<wxString>{"Left", "Below", "Above right"}));
    EXPECT_EQ(TransitionAnalyser::GetDirectionNames(Direction::All),
              (std::vector<wxString>{"Left", "Right", "Above", "Below", "Above left", "Above right",
                                     "Below left", "Below right"}));
    EXPECT_TRUE(TransitionAnalyser::GetDirectionNames(Direction(0)).empty());
    EXPECT_EQ(TransitionAnalyser::GetDirectionOffsets(Direction::All).size(), 8u);
}

TEST(TransitionDirections, JsonNamesFromTheTable)
{
    // 0x05 joins Left and Above and has no name of its own, so it is written as "Left", as is the
    // empty set. Such a value does not survive writing and reading: 0x05 comes back as 0x01.
    const std::pair<int, const char*> written[] = {{0x05, "Left"}, {0x0F, "Cardinal"}, {0xFF, "All"}, {0, "Left"},
                                                   {0x80, "Below right"}, {0x0C, "Above/Below"}, {0x03, "Left/Right"}};
    for (const auto& [value, name] : written)
        EXPECT_EQ(nlohmann::json(Direction(value)), name) << value;

    // Reading matches the exact case. An unknown name, an empty string, a number or null gives
    // Left (0x01) rather than an exception.
    const std::pair<nlohmann::json, int> read[] = {{"Cardinal", 0x0F}, {"Above left", 0x10}, {"All", 0xFF},
                                                   {"cardinal", 0x01}, {"", 0x01}, {7, 0x01}, {nullptr, 0x01}};
    for (const auto& [j, value] : read)
        EXPECT_EQ(int(j.get<Direction>()), value) << j.dump();
}

TEST(TransitionAnalysis, FewerThanTwoClassesIsInvalid)
{
    Corvane engine = EngineOf(MakeImage(2, 1, {kRed, kRed}), MakeClasses({{true, "#FF0000", "A", true}}));
    ASSERT_TRUE(engine.Analyse(false));
    LogCapture log;
    EXPECT_TRUE(TransitionAnalyser::Analyse(engine, Plain(engine.classes), Direction::All, false).empty());
    EXPECT_TRUE(log.Contains("Transition analysis: invalid input"));
    // Leftover entries are put in first, so the check shows that a run on too few classes clears
    // old counts instead of keeping them.
    engine.transitions.resize(3);
    EXPECT_EQ(engine.CalcTransitionStats(Direction::All, false), 2);
    EXPECT_TRUE(engine.transitions.empty());

    // An engine without an image behaves differently: the call returns 0 and leaves the stored
    // counts alone.
    Corvane empty;
    empty.transitions.resize(2);
    EXPECT_EQ(empty.CalcTransitionStats(Direction::All, false), 0);
    EXPECT_EQ(empty.transitions.size(), 2u);
}

TEST(TransitionAnalysis, EmptyDirectionSetStillReportsUnclassifiedPixels)
{
    const Corvane engine = EngineOf(MakeImage(3, 1, {kRed, kOdd, kGreen}),
                                    MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}}));
    LogCapture log;
    const auto counts = TransitionAnalyser::Analyse(engine, Plain(engine.classes), Direction(0), true);
    // There is still one entry per class, but each map is empty because no direction was asked
    // for. The unclassified middle pixel is reported all the same.
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_TRUE(counts[0].empty() && counts[1].empty());
    EXPECT_TRUE(log.Contains("1 pixels not classified"));
}

TEST(TransitionAnalysis, HalvesCountOnlyTheBorderUnlessSelfIsIncluded)
{
    // Two columns of red, then two of green, three rows.
    const Corvane engine = EngineOf(MakeImage(4, 3, {kRed, kRed, kGreen, kGreen, kRed, kRed, kGreen, kGreen, kRed,
                                                     kRed, kGreen, kGreen}),
                                    MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}}));
    const auto classes = Plain(engine.classes);
    // Each of the three rows has one red-green border. Seen from red it is a right neighbour, seen
    // from green a left one, so the two 3s mirror each other.
    auto counts = TransitionAnalyser::Analyse(engine, classes, Direction::LeftRight, false);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].at(0x01), (std::vector<int>{0, 0}));
    EXPECT_EQ(counts[0].at(0x02), (std::vector<int>{0, 3}));
    EXPECT_EQ(counts[1].at(0x01), (std::vector<int>{3, 0}));
    EXPECT_EQ(counts[1].at(0x02), (std::vector<int>{0, 0}));

    // With self pairs, red's right neighbours are 3 red (from column 0) and 3 green (from column
    // 1), hence 50% each. Green's column 3 has nothing on its right, so column 2 alone gives 3
    // green and 100%.
    counts = TransitionAnalyser::Analyse(engine, classes, Direction::LeftRight, true);
    EXPECT_EQ(counts[0].at(0x01), (std::vector<int>{3, 0}));
    EXPECT_EQ(counts[0].at(0x02), (std::vector<int>{3, 3}));

    const auto shares = TransitionAnalyser::GetPercentages(counts);
    EXPECT_EQ(shares[0].at(0x02), (std::vector<double>{50.0, 50.0}));
    EXPECT_EQ(shares[1].at(0x02), (std::vector<double>{0.0, 100.0}));
}

TEST(TransitionAnalysis, OnePixelWideImageHasNoSideNeighbours)
{
    const Corvane engine = EngineOf(MakeImage(1, 3, {kRed, kGreen, kRed}),
                                    MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}}));
    // In a continuous one-column image, the pixel before a row in memory belongs to the row above.
    // A count that ignored the row edge would find side neighbours here.
    for (const auto& tc : TransitionAnalyser::Analyse(engine, Plain(engine.classes), Direction::LeftRight, true))
        for (const auto& [code, row] : tc)
            EXPECT_EQ(std::accumulate(row.begin(), row.end(), 0), 0) << int(code);
}

TEST(TransitionAnalysis, UnusedClassKeepsItsPlaceWithZeroCounts)
{
    const Corvane engine = EngineOf(MakeImage(3, 1, {kRed, kGreen, kBlue}),
                                    MakeClasses({{true, "#FF0000", "A", true},
                                                 {true, "#00FF00", "B", false},
                                                 {true, "#0000FF", "C", true}}));
    // A and C are not joined across the unused B, so every count is 0. C is still at index 2,
    // which callers rely on when they match counts with the class list.
    const auto counts = TransitionAnalyser::Analyse(engine, Plain(engine.classes), Direction::LeftRight, false);
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[0].at(0x02), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(counts[1].at(0x01), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(counts[1].at(0x02), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(counts[2].at(0x01), (std::vector<int>{0, 0, 0}));
}

TEST(TransitionAnalysis, EqualsTheDirectCountOnRandomPanels)
{
    // The seed goes up with each panel, so panels differ from one another but are the same on
    // every run.
    std::uint64_t seed = 1;
    for (const cv::Size& size : AwkwardSizes())
        for (int nColours : {2, 4})
        {
            // The last palette colour in the image has no class: those pixels are unclassified.
            const cv::Mat image = RandomPanel(size.width, size.height, nColours + 1, 4, seed++);
            std::vector<Class> classes;
            // Class 1 is unused when there are four classes. With two, both stay used, since a
            // single used class would leave no pairs between different classes.
            for (int k = 0; k < nColours; ++k)
                classes.push_back(PaletteClass(k, k != 1 || nColours == 2));
            Corvane engine;
            engine.SetImage(image, 1.0, 1.0);
            // All directions, then 0x29 (Left, Below, Above right), which holds no two opposite
            // directions, then 0x96 (Right, Above, Above left, Below right), which holds one
            // opposite pair.
            for (std::uint8_t directions : {std::uint8_t(0xFF), std::uint8_t(0x29), std::uint8_t(0x96)})
                for (bool self : {false, true})
                    EXPECT_EQ(TransitionAnalyser::Analyse(engine, classes, Direction(directions), self),
                              DirectTransitions(image, classes, directions, self))
                        << size << " colours " << nColours << " dirs " << int(directions) << " self " << self;
        }
}

TEST(TransitionPercentagesTest, RowsSumToHundredOrStayZero)
{
    // The row 1, 2, 1 sums to 4 and becomes 25, 50, 25. A row of zeros has no sum to divide by and
    // stays zero, and a class without directions keeps an empty map.
    const std::vector<TransitionCounts> counts{{{0x01, {1, 2, 1}}, {0x02, {0, 0, 0}}}, {{0x01, {0, 3, 0}}}, {}};
    const auto shares = TransitionAnalyser::GetPercentages(counts);
    ASSERT_EQ(shares.size(), 3u);
    EXPECT_EQ(shares[0].at(0x01), (std::vector<double>{25.0, 50.0, 25.0}));
    EXPECT_EQ(shares[0].at(0x02), (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(shares[1].at(0x01), (std::vector<double>{0.0, 100.0, 0.0}));
    EXPECT_TRUE(shares[2].empty());

    LogCapture log;
    EXPECT_TRUE(TransitionAnalyser::GetPercentages({}).empty());
    EXPECT_TRUE(log.Contains("Transition counts data empty"));
}

TEST(TransitionFilter, MarksSelectedPixelsBelowTheSource)
{
    // Column 0: red over green over green; column 1: green over red over green.
    auto classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}});
    const Corvane engine = EngineOf(MakeImage(2, 3, {kRed, kGreen, kGreen, kRed, kGreen, kGreen}), classes);
    LogCapture log;
    // The first condition is the class to mark, the second the source, and the direction runs from
    // source to marked pixel. Red at (0,0) marks (0,1), and red at (1,1) marks (1,2). The green at
    // (0,2) has green above it and stays 0. That is 2 of 6 pixels, or 33.33%.
    const cv::Mat mask = TransitionAnalyser::ApplyFilter(engine, FilterConditions(classes[1], classes[0], 0x08));
    ASSERT_EQ(mask.size(), engine.image.size());
    ASSERT_EQ(mask.type(), CV_8UC1);
    const uchar expected[3][2] = {{0, 0}, {255, 0}, {0, 255}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(mask.at<uchar>(y, x), expected[y][x]) << x << "," << y;
    EXPECT_TRUE(log.Contains("Filter result: 2 pixels (33.33%)"));
}

// A panel tall enough for the filter's loop to look at its stop several times: green, with a red
// row every third row.
cv::Mat StripedPanel()
{
    cv::Mat image(2048, 1024, CV_8UC4, cv::Scalar(kGreen));
    // Red rows are 0, 3, up to 2046, and each has a green row below it, so an unstopped Below
    // filter has 683 x 1024 pixels to mark.
    for (int y = 0; y < image.rows; y += 3)
        image.row(y).setTo(cv::Scalar(kRed));
    return image;
}

// The mask step looks at the stop as it goes down the panel: a stop set after its first look ends it
// with no mask, and the filter picture with none either.
TEST(TransitionFilter, AStopEndsTheMaskPartWay)
{
    auto classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}});
    const Corvane engine = EngineOf(StripedPanel(), classes);
    const FilterConditions conditions(classes[1], classes[0], 0x08);
    int asked = 0;
    // The first question is answered with no and later ones with yes, so work is under way when
    // the stop arrives.
    const auto stopAfterFirst = [&] { return ++asked > 1; };
    EXPECT_TRUE(TransitionAnalyser::ApplyFilter(engine, conditions, stopAfterFirst).empty());
    // Exactly two questions: once told to stop, the filter does not ask again.
    EXPECT_EQ(asked, 2);
    // The count starts over, or the picture's very first look would already hear the stop.
    asked = 0;
    EXPECT_TRUE(engine.GetTransitionFilterImage(conditions, wxColour("#FF0000"), 128, stopAfterFirst).empty());
    // The same conditions without a stop do mark pixels, so the empty results above come from the
    // stop and not from the panel.
    EXPECT_GT(cv::countNonZero(TransitionAnalyser::ApplyFilter(engine, conditions, [] { return false; })), 0);
}

// The transition mask's export hears its stop inside the filter's loop: set there, the filter
// ends part way (it tells no result), nothing is encoded and the file is as it was; without a
// stop the mask is written.
TEST(TransitionFilter, AStopInTheFilterEndsTheMaskExportWithTheFileAsItWas)
{
    auto classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}});
    const Corvane engine = EngineOf(StripedPanel(), classes);
    const FilterConditions conditions(classes[1], classes[0], 0x08);
    // mkdtemp writes the folder's unique name over the X characters, so the pattern has to be a
    // writable array and not a string literal.
    char pattern[] = "/tmp/tavro-filter-mask-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const wxString path = wxString::FromUTF8(folder + "/mask.png");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the export touches it.
    std::ofstream(path.utf8_string()) << "old";
    // Opens the file anew on each call, so it gives the content at that moment; binary mode keeps
    // the picture's bytes unchanged.
    const auto contents = [&] {
        std::ifstream file(path.utf8_string(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };

    int asked = 0;
    // Starts with a text so that the later check proves the export empties it: a stop returns
    // false without giving a reason.
    wxString reason = "unset";
    {
        // The block ends this capture before the second export, which is watched by a capture of
        // its own.
        LogCapture log;
        EXPECT_FALSE(ClassMasks::WriteFilterMask(engine, conditions, path, [&] { return ++asked > 1; }, reason));
        EXPECT_FALSE(log.Contains("Filter result"));
    }
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(reason.empty()) << reason;
    EXPECT_EQ(contents(), "old");

    LogCapture log;
    EXPECT_TRUE(ClassMasks::WriteFilterMask(engine, conditions, path, [] { return false; }, reason));
    EXPECT_TRUE(log.Contains("Filter result"));
    // A PNG file begins with one non-ASCII byte followed by the letters PNG, hence the offset of
    // 1.
    EXPECT_EQ(contents().substr(1, 3), "PNG");
    wxFileName::Rmdir(wxString::FromUTF8(folder), wxPATH_RMDIR_RECURSIVE);
}

TEST(TransitionFilter, GoneClassOrEmptyImage)
{
    auto classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}});
    const Corvane engine = EngineOf(MakeImage(2, 1, {kRed, kGreen}), classes);
    // This class has the same colour as B but is not in the engine's list, so a matching colour
    // does not make the conditions valid.
    FilterConditions conditions(std::make_shared<Class>(true, "#00FF00", "gone", true), classes[0], 0xFF);
    LogCapture log;
    // The two failures differ in what they return: invalid conditions give an all-zero mask of the
    // image's size, while an engine without an image gives an empty matrix.
    const cv::Mat mask = TransitionAnalyser::ApplyFilter(engine, conditions);
    EXPECT_EQ(mask.size(), engine.image.size());
    EXPECT_EQ(cv::countNonZero(mask), 0);
    EXPECT_TRUE(log.Contains("Transition filter: invalid filter conditions"));

    EXPECT_TRUE(TransitionAnalyser::ApplyFilter(Corvane(), FilterConditions(classes[1], classes[0], 0xFF)).empty());
    EXPECT_TRUE(log.Contains("Transition filter: invalid input"));
}

TEST(TransitionDirections, EachNamedDirectionSeesItsOwnNeighbour)
{
    // A 3x3 panel of nine classes: class k sits at column k % 3, row k / 3, so every neighbour of
    // the centre pixel (class 4) is a different class. Rows grow downwards: Above is y - 1.
    std::vector<std::shared_ptr<Class>> owned;
    cv::Mat image(3, 3, CV_8UC4);
    for (int k = 0; k < 9; ++k)
    {
        // Red runs from 20 to 220 in steps of 25, so nine distinct values fit in a byte. Pixels
        // are stored blue first, so red goes in the third place, while the class colour is written
        // red first: class 4 is 120, or #780000.
        const int red = 20 + 25 * k;
        image.at<cv::Vec4b>(k / 3, k % 3) = cv::Vec4b(0, 0, uchar(red), 255);
        owned.push_back(std::make_shared<Class>(true, wxString::Format("#%02X0000", red), wxString::Format("K%d", k), true));
    }
    const Corvane engine = EngineOf(image, owned);
    const auto classes = Plain(engine.classes);
    const auto counts = TransitionAnalyser::Analyse(engine, classes, Direction::All, false);
    ASSERT_EQ(counts.size(), 9u);
    const auto shares = TransitionAnalyser::GetPercentages(counts);

    struct Case
    {
        const char* name;
        int dx;
        int dy;
    };
    const Case cases[] = {{"Left", -1, 0},       {"Right", 1, 0},       {"Above", 0, -1},      {"Below", 0, 1},
                          {"Above left", -1, -1}, {"Above right", 1, -1}, {"Below left", -1, 1}, {"Below right", 1, 1}};
    for (const auto& c : cases)
    {
        // The code is taken from the JSON name and turned back into a name, so that the name
        // table, the offsets, the counts and the filter are all held to the same dx and dy.
        const std::uint8_t code = std::uint8_t(nlohmann::json(c.name).get<Direction>());
        ASSERT_EQ(TransitionAnalyser::GetDirectionNames(Direction(code)), std::vector<wxString>{c.name});
        // For Above right (1, -1) this is (1 - 1) * 3 + (1 + 1) = 2, the class at column 2, row 0.
        const size_t target = size_t((1 + c.dy) * 3 + (1 + c.dx));
        std::vector<int> expectedCounts(9, 0);
        // The centre class has one pixel and so one neighbour in each direction: a count of 1,
        // which is 100% of its row.
        expectedCounts[target] = 1;
        std::vector<double> expectedShares(9, 0.0);
        expectedShares[target] = 100.0;
        // Checked before the at calls below, which throw when the code is not in the map.
        ASSERT_TRUE(counts[4].count(code)) << c.name;
        EXPECT_EQ(counts[4].at(code), expectedCounts) << c.name;
        EXPECT_EQ(shares[4].at(code), expectedShares) << c.name;

        // The filter marks the target class's pixel that lies in this direction from the centre.
        const cv::Mat mask =
            TransitionAnalyser::ApplyFilter(engine, FilterConditions(engine.classes[target], engine.classes[4], code));
        ASSERT_EQ(mask.size(), image.size());
        EXPECT_EQ(cv::countNonZero(mask), 1) << c.name;
        EXPECT_EQ(mask.at<uchar>(1 + c.dy, 1 + c.dx), 255) << c.name;
    }
}

namespace
{
// Unclassified or a class of its own, depending on whether a test's class list includes the
// transparent colour.
const cv::Vec4b kClear{0, 0, 0, 0};

// A panel whose rows take turns at short and long runs (1 to 3 pixels, up to 40, or whole rows),
// so that neighbouring rows are counted by merging runs, pixel by pixel, and by both in turn. The
// colours are the first four of the palette and fully transparent black.
cv::Mat MixedRunPanel(int cols, int rows, std::uint64_t seed)
{
    const cv::Vec4b colours[] = {RandomPalette()[0], RandomPalette()[1], RandomPalette()[2], RandomPalette()[3],
                                 kClear};
    cv::RNG rng(seed);
    cv::Mat img(rows, cols, CV_8UC4);
    // The last entry allows runs as long as the row, so some rows come out in one colour or nearly
    // so.
    const int maxRuns[] = {1, 3, 40, cols};
    for (int y = 0; y < rows; ++y)
    {
        const int maxRun = maxRuns[rng.uniform(0, 4)];
        int x = 0;
        while (x < cols)
        {
            // The upper bound of uniform is exclusive, so this gives 1 to maxRun. Two runs in a
            // row may draw the same colour and join into a longer one.
            const int run = 1 + rng.uniform(0, maxRun);
            const cv::Vec4b colour = colours[rng.uniform(0, 5)];
            // The inner loop moves x itself and cuts the last run off at the end of the row.
            for (int i = 0; i < run && x < cols; ++i, ++x)
                img.at<cv::Vec4b>(y, x) = colour;
        }
    }
    return img;
}

// Sizes at the edges of the row-pair counting: single pixels, rows and columns, and widths on
// either side of 8, 16, 32 and 64 pixels.
std::vector<cv::Size> PairCountingSizes()
{
    std::vector<cv::Size> sizes{{1, 1}, {1, 2}, {2, 1}, {1, 23}, {23, 1}, {2, 2}, {3, 3}};
    // Five rows each, so every width has a first row, inner rows and a last row, whose neighbours
    // above or below may lie outside the image.
    for (int width : {7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65})
        sizes.emplace_back(width, 5);
    sizes.emplace_back(70, 41);
    return sizes;
}

// The ways of counting a pair of rows. They may differ in how they work but must give identical
// counts, so tests run each of them against one reference.
const TransitionAnalyser::PairCounting kCountings[] = {TransitionAnalyser::PairCounting::Auto,
                                                       TransitionAnalyser::PairCounting::Runs,
                                                       TransitionAnalyser::PairCounting::Pixels};

// Used in failure messages, to tell which counting went wrong.
const char* NameOf(TransitionAnalyser::PairCounting counting)
{
    switch (counting)
    {
    case TransitionAnalyser::PairCounting::Runs: return "runs";
    case TransitionAnalyser::PairCounting::Pixels: return "pixels";
    default: return "auto";
    }
}

// Every single direction, pairs of opposite directions alone, and mixed sets.
const std::uint8_t kDirectionSets[] = {0xFF, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
                                       0x03, 0x0C, 0x90, 0x60, 0x29, 0x96, 0x00};
}  // namespace

TEST(TransitionAnalysis, EveryPairCountingEqualsTheDirectCountAtEdgeSizes)
{
    struct ClassSet
    {
        const char* name;
        std::vector<Class> classes;
    };
    // A colour of the panel without a class is unclassified.
    const Class clear(true, TransparentColourString(), "Clear", true);
    // Each set puts a different obstacle in the way. In the third, pixels of colour 2 belong to
    // the unused class at index 1, so the used class of that colour at index 3 must stay at zero.
    // In the last, colour 5 is not drawn by MixedRunPanel, so that class keeps zero counts in its
    // place.
    const ClassSet classSets[] = {
        {"all used, transparent unclassified", {PaletteClass(0), PaletteClass(1), PaletteClass(2), PaletteClass(3)}},
        {"one unused, one colour unclassified", {PaletteClass(0), PaletteClass(1, false), clear, PaletteClass(3)}},
        // A colour listed twice counts for its first class only, here an unused one.
        {"first of a colour unused",
         {PaletteClass(0), PaletteClass(2, false), PaletteClass(1), PaletteClass(2), clear, PaletteClass(3)}},
        {"a class absent from the panel", {clear, PaletteClass(5), PaletteClass(1), PaletteClass(3)}},
    };
    std::uint64_t seed = 100;
    for (const cv::Size& size : PairCountingSizes())
        for (const auto& set : classSets)
        {
            // A new panel for each size and class set: 20 sizes and 4 sets give 80 panels, each
            // counted with 16 direction sets, with and without self pairs.
            const cv::Mat image = MixedRunPanel(size.width, size.height, seed++);
            Corvane engine;
            engine.SetImage(image, 1.0, 1.0);
            for (std::uint8_t directions : kDirectionSets)
                for (bool self : {false, true})
                {
                    // The slow reference is worked out once and then shared by the three
                    // countings.
                    const auto expected = DirectTransitions(image, set.classes, directions, self);
                    for (const auto counting : kCountings)
                        EXPECT_EQ(TransitionAnalyser::Analyse(engine, set.classes, Direction(directions), self,
                                                              counting),
                                  expected)
                            << size << " " << set.name << " dirs " << int(directions) << " self " << self << " "
                            << NameOf(counting);
                }
        }
}

TEST(TransitionAnalysis, ThreeChannelAndSubImagesCountAsTheirOpaquePixels)
{
    const cv::Mat full = MixedRunPanel(40, 30, 7);
    const std::vector<Class> classes{PaletteClass(0), PaletteClass(1), PaletteClass(2, false), PaletteClass(3)};

    // A three-channel image counts as opaque: the same as its BGRA form with alpha 255.
    Corvane bgr;
    // The image is assigned directly, so the analyser meets three-channel data. Dropping alpha
    // turns transparent black into opaque black; that must match no class either, since the
    // reference reads the four-channel panel, where those pixels are unclassified.
    cv::cvtColor(full, bgr.image, cv::COLOR_BGRA2BGR);
    // A view into a larger image: its rows are not contiguous.
    Corvane view;
    const cv::Rect window(3, 2, 33, 25);
    // The view shares its pixels with the full panel: a row uses 33 x 4 = 132 bytes, but the next
    // one starts 160 bytes on. The pixels in columns 2 and 36 of the panel are there in memory,
    // yet lie outside the view and must not count as neighbours.
    view.image = full(window);
    // Without gaps between its rows the view would test nothing beyond an ordinary image, so the
    // test ends here if there are none.
    ASSERT_FALSE(view.image.isContinuous());

    for (bool self : {false, true})
        for (const auto counting : kCountings)
        {
            EXPECT_EQ(TransitionAnalyser::Analyse(bgr, classes, Direction::All, self, counting),
                      DirectTransitions(full, classes, 0xFF, self))
                << "bgr self " << self << " " << NameOf(counting);
            // The reference reads a compact copy of the window, in which the window's edges are
            // the image's edges.
            EXPECT_EQ(TransitionAnalyser::Analyse(view, classes, Direction::All, self, counting),
                      DirectTransitions(full(window).clone(), classes, 0xFF, self))
                << "view self " << self << " " << NameOf(counting);
        }
}

TEST(TransitionAnalysis, MoreClassesThanAByteHoldsEqualTheDirectCount)
{
    // 300 classes of distinct colours, a few of them unused, on a panel that uses 260 of them
    // and a colour of none; one-byte class indices cannot hold them, so every way merges runs.
    std::vector<Class> classes;
    std::vector<cv::Vec4b> colours;
    for (int k = 0; k < 300; ++k)
    {
        // Blue carries the low byte of k and green the rest: k = 257 gives blue 1, green 1. No two
        // classes share a colour, which matters because the first match would take all the pixels.
        const cv::Vec4b c(uchar(k % 256), uchar(k / 256), 90, 255);
        colours.push_back(c);
        classes.emplace_back(true, wxString::Format("#%02X%02X%02X", c[2], c[1], c[0]), wxString::Format("K%d", k),
                             k % 37 != 5);
    }
    // One generator serves all sizes in turn, so adding or reordering sizes changes the panels
    // that follow.
    cv::RNG rng(3);
    for (const cv::Size& size : {cv::Size(1, 1), cv::Size(1, 17), cv::Size(19, 1), cv::Size(45, 31)})
    {
        cv::Mat image(size, CV_8UC4);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width;)
            {
                // Draws 0 to 260, where 260 stands for the colour without a class. Classes 256 to
                // 259 can thus appear with indices that need more than a byte, while 260 to 299
                // stay at zero.
                const int pick = rng.uniform(0, 261);
                const cv::Vec4b colour = pick == 260 ? kOdd : colours[size_t(pick)];
                // Runs of 1 to 6 pixels, cut at the row's end. This loop is what advances x; the
                // outer one has no step of its own.
                for (int run = 1 + rng.uniform(0, 6); run > 0 && x < size.width; --run, ++x)
                    image.at<cv::Vec4b>(y, x) = colour;
            }
        Corvane engine;
        engine.SetImage(image, 1.0, 1.0);
        for (bool self : {false, true})
        {
            const auto expected = DirectTransitions(image, classes, 0xFF, self);
            for (const auto counting : kCountings)
                EXPECT_EQ(TransitionAnalyser::Analyse(engine, classes, Direction::All, self, counting), expected)
                    << size << " self " << self << " " << NameOf(counting);
        }
    }
}

TEST(TransitionAnalysis, UnclassifiedPixelsAreReportedOnceWhateverTheDirections)
{
    // Five pixels of no colour class, in runs of one and two; the unused class's pixels are not
    // among them.
    const Corvane engine =
        EngineOf(MakeImage(4, 3, {kRed, kOdd, kOdd, kGreen, kGreen, kRed, kOdd, kRed, kOdd, kOdd, kRed, kRed}),
                 MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", false}}));
    // No direction, one and all eight: the report counts pixels and not pairs, so the number stays
    // 5.
    for (std::uint8_t directions : {std::uint8_t(0x00), std::uint8_t(0x01), std::uint8_t(0xFF)})
    {
        // A fresh capture for each pass, so a message from an earlier direction set cannot satisfy
        // the check.
        LogCapture log;
        TransitionAnalyser::Analyse(engine, Plain(engine.classes), Direction(directions), true);
        EXPECT_TRUE(log.Contains("5 pixels not classified")) << int(directions);
    }
}

// Independent random pixels: every pair of neighbours may differ, and rows are counted pixel by
// pixel, a pixel's pairs as one tuple; with a class unused and a colour of none among them.
TEST(TransitionAnalysis, SpeckledPanelsEqualTheDirectCount)
{
    const Class clear(true, TransparentColourString(), "Clear", true);
    // Seven classes stay within the limit of 8 up to which a pixel's left and upper pairs share
    // one tuple.
    const std::vector<Class> classes{PaletteClass(0), PaletteClass(1), PaletteClass(2, false), PaletteClass(3),
                                     PaletteClass(4), PaletteClass(5), clear};
    std::uint64_t seed = 61;
    for (const cv::Size& size : {cv::Size(97, 61), cv::Size(17, 40), cv::Size(1, 50), cv::Size(50, 1), cv::Size(2, 2)})
    {
        const cv::Mat image = SpeckledPanel(size.width, size.height, 7, seed++);
        Corvane engine;
        engine.SetImage(image, 1.0, 1.0);
        for (std::uint8_t directions : {std::uint8_t(0xFF), std::uint8_t(0x01), std::uint8_t(0x0C), std::uint8_t(0x29)})
            for (bool self : {false, true})
            {
                const auto expected = DirectTransitions(image, classes, directions, self);
                for (const auto counting : kCountings)
                    EXPECT_EQ(TransitionAnalyser::Analyse(engine, classes, Direction(directions), self, counting),
                              expected)
                        << size << " dirs " << int(directions) << " self " << self << " " << NameOf(counting);
            }
    }
}

// The numbers of classes where the pixel-by-pixel counting changes its form: a pixel's pairs with
// its left neighbour and the row above in one tuple up to 8 classes, its pairs above alone up to
// 15, pair by pair beyond; colours compared at once up to 16.
TEST(TransitionAnalysis, ClassCountsAroundTheTupleLimitsEqualTheDirectCount)
{
    // Values on both sides of each limit: 8 and 9 for the tuple with the left neighbour, 15 and 16
    // for the tuple of pairs above, 16 and 17 for comparing colours at once.
    for (int nClasses : {8, 9, 15, 16, 17})
    {
        std::vector<Class> classes;
        std::vector<cv::Vec4b> colours;
        for (int k = 0; k < nClasses; ++k)
        {
            // Blue wraps from k = 13 on (260 becomes 4), but green falls from 255 to 79 without
            // wrapping, so the colours stay distinct for all 17 classes.
            const cv::Vec4b c(uchar(20 * k), uchar(255 - 11 * k), uchar(7 * k), 255);
            colours.push_back(c);
            classes.emplace_back(true, wxString::Format("#%02X%02X%02X", c[2], c[1], c[0]), wxString::Format("K%d", k),
                                 k != 3);
        }
        // Seeded by the number of classes, so each panel is the same whichever other numbers are
        // in the list.
        cv::RNG rng(static_cast<std::uint64_t>(nClasses));
        cv::Mat image(37, 45, CV_8UC4);
        // About one pixel in twenty has no class, and the rest draw a class at random. Runs are
        // therefore short, and the unused class 3 turns up among the neighbours.
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x)
                image.at<cv::Vec4b>(y, x) = rng.uniform(0, 20) == 0 ? kOdd : colours[size_t(rng.uniform(0, nClasses))];
        Corvane engine;
        engine.SetImage(image, 1.0, 1.0);
        // All directions, then Left and Right alone, then the four diagonals alone, so that pairs
        // within a row and pairs between rows are also counted without each other.
        for (std::uint8_t directions : {std::uint8_t(0xFF), std::uint8_t(0x03), std::uint8_t(0xF0)})
        {
            const auto expected = DirectTransitions(image, classes, directions, false);
            for (const auto counting : kCountings)
                EXPECT_EQ(TransitionAnalyser::Analyse(engine, classes, Direction(directions), false, counting), expected)
                    << nClasses << " classes dirs " << int(directions) << " " << NameOf(counting);
        }
    }
}
