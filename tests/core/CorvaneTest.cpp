#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "Corvane.h"
#include "OpenCv2WxUtils.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

namespace
{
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

TEST(CorvaneEngine, UnitScaleIsWidthAndHeightOfOnePixel)
{
    Corvane engine;
    engine.SetImage(cv::Mat(2, 2, CV_8UC4, cv::Scalar::all(0)), 0.5, 2.0);
    EXPECT_EQ(engine.GetUnitScale(), std::make_pair(0.5, 1.0));
    EXPECT_TRUE(engine.HasValidInput());
}

TEST(CorvaneEngine, ScalesThatAreNotPositiveAndFiniteAreInvalid)
{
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
        bool us, uh, ns, nh;
    };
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
    EXPECT_EQ(engine.CountClasses(static_cast<Corvane::FilterType>(9)), 0);
    EXPECT_TRUE(engine.GetClasses(static_cast<Corvane::FilterType>(9)).empty());
    EXPECT_EQ(engine.CountClasses(Corvane::Used), 2);
}

TEST(CorvaneEngine, ClassQueries)
{
    Corvane engine;
    engine.classes = ThreeClasses();
    EXPECT_EQ(engine.GetClassIndex(Class(true, "#0000FF", "C", true)), 2);
    EXPECT_EQ(engine.GetClassIndex(Class(true, "#FF0000", "a", true)), -1);  // name differs in case
    const auto names = engine.GetClassAttributes<wxString>([](const Class& c) { return c.Name; }, Corvane::Used);
    EXPECT_EQ(names, (std::vector<wxString>{"A", "C"}));
    const auto colours = engine.GetClassAttributes<cv::Vec4b>(
        [](const Class& c) { return OpenCv2WxUtils::ColourToVec4b(wxColour(c.Colour)); }, Corvane::NotUsed);
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(colours[0], kGreen);
    EXPECT_EQ(engine.GetClassPtrs(Corvane::All)[1], engine.classes[1]);
}

TEST(CorvaneEngine, CopiesAreDeep)
{
    Corvane source;
    cv::Mat img = MakeImage(2, 1, {kRed, kBlue});
    source.SetImage(img, 0.5, 2.0);
    img.at<cv::Vec4b>(0, 0) = kGreen;
    EXPECT_EQ(source.image.at<cv::Vec4b>(0, 0), kRed) << "SetImage must not share pixels";
    source.classes = ThreeClasses();
    source.lastProfile = 1;

    Corvane copy(source);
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

    Corvane& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.classes.size(), 3u);
    EXPECT_EQ(assigned.classes[2]->Name, "other");
}

TEST(CorvaneAnalyse, TwoByTwoExample)
{
    Corvane engine;
    engine.SetImage(MakeImage(2, 2, {kRed, kRed, kBlue, kRed}), 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#0000FF", "blue", true}, {true, "#FF0000", "red", true}});
    ASSERT_TRUE(engine.Analyse(true));
    ASSERT_EQ(engine.classes.size(), 2u);
    EXPECT_EQ(engine.classes[0]->Colour, "#FF0000");
    EXPECT_EQ(engine.classes[0]->Name, "Class 0");
    EXPECT_EQ(engine.classes[1]->Name, "Class 1");
    EXPECT_EQ(engine.counts[0].colCounts, (std::vector<int>{1, 2}));
    EXPECT_EQ(engine.counts[0].rowCounts, (std::vector<int>{2, 1}));
    EXPECT_EQ(engine.counts[1].colCounts, (std::vector<int>{1, 0}));
    EXPECT_EQ(engine.GetClassTotals(), (std::vector<int>{3, 1}));
    EXPECT_TRUE(engine.IsValid());
}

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
    cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(0));
    grey.at<uchar>(0, 0) = 255;
    Corvane engine;
    engine.SetImage(grey, 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#000000", "black", true}, {true, "#FFFFFF", "white", true}});
    ASSERT_TRUE(engine.Analyse(false));
    EXPECT_EQ(engine.GetClassTotals(), (std::vector<int>{3, 1}));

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
    engine.image.release();
    EXPECT_FALSE(engine.Analyse(false));
    EXPECT_TRUE(log.Contains("Panel analysis: invalid input"));
    ASSERT_EQ(engine.counts.size(), 1u);
    EXPECT_EQ(engine.counts[0].colCounts, (std::vector<int>{1}));
}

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
    EXPECT_TRUE(log.Contains("red, #FF0000, (255, 0, 0, 255): 75.00%"));
    EXPECT_TRUE(log.Contains("Checked 4 of 4 pixels"));
}

TEST(CorvaneAnalyse, LargePanelCountsEveryPixel)
{
    // Stripes of three classes over a panel wide enough to exercise the run cache.
    cv::Mat img(300, 701, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    img(cv::Rect(100, 0, 200, 300)).setTo(cv::Scalar(255, 0, 0, 255));
    img(cv::Rect(0, 200, 701, 100)).setTo(cv::Scalar(0, 255, 0, 255));
    Corvane engine;
    engine.SetImage(img, 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#0000FF", "b", true}, {true, "#00FF00", "g", true}, {true, "#FF0000", "r", true}});
    ASSERT_TRUE(engine.Analyse(false));
    EXPECT_EQ(engine.GetClassTotals(), (std::vector<int>{501 * 200, 701 * 100, 200 * 200}));
    EXPECT_EQ(engine.counts[0].rowCounts[0], 501);
    EXPECT_EQ(engine.counts[0].rowCounts[250], 0);
    EXPECT_EQ(engine.counts[0].colCounts[100], 0);
    EXPECT_EQ(engine.counts[0].colCounts[0], 200);
}
