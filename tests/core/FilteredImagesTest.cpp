/*
 * Checks the pictures the engine derives from a panel's image: the one with unused classes faded,
 * the one of a transition filter and the one with drawn objects. The last two build on the faded
 * picture, so tests compute it separately and compare against it. Pixels are BGRA while class
 * colours are RGB text: red is (0, 0, 255, 255) in an image and "#FF0000" in a class. Objects
 * appear only once CalcContourData has run, before which the tests fill the counts by hand.
 */
#include <gtest/gtest.h>

#include <wx/colour.h>

#include "Corvane.h"
#include "ObjDrawOptions.h"
#include "TransitionAnalyser.h"
#include "support/LogCapture.h"
#include "support/Panels.h"
#include "support/StderrCapture.h"

namespace
{
const cv::Vec4b kBlack{0, 0, 0, 255};
const cv::Vec4b kNone{0, 0, 0, 0};
}  // namespace

TEST(FilteredClassImage, AllClassesUsedGivesAnUnchangedClone)
{
    Corvane engine = EngineOf(MakeImage(2, 1, {kRed, kGreen}),
                              MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}}));
    const cv::Mat result = engine.GetFilteredClassImage(Corvane::NotUsed, 128);
    // A new buffer even with nothing to fade, so changing the result leaves the engine's image
    // alone.
    EXPECT_NE(result.data, engine.image.data);
    EXPECT_EQ(cv::norm(result, engine.image, cv::NORM_INF), 0.0);
}

TEST(FilteredClassImage, UnusedClassesFadeByColourWhileMoreTransparentPixelsKeepTheirAlpha)
{
    const cv::Vec4b red60{0, 0, 255, 60};
    const cv::Vec4b red200{0, 0, 255, 200};
    Corvane engine = EngineOf(MakeImage(4, 1, {kRed, red60, red200, kGreen}),
                              MakeClasses({{true, "#FF0000", "A", false}, {true, "#00FF00", "B", true}}));
    // The 128 is a ceiling for alpha: 255 and 200 come down to it, while 60 is already lower and
    // stays.
    const cv::Mat result = engine.GetFilteredClassImage(Corvane::NotUsed, 128);
    EXPECT_EQ(result.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 255, 128));
    EXPECT_EQ(result.at<cv::Vec4b>(0, 1), red60);
    EXPECT_EQ(result.at<cv::Vec4b>(0, 2), cv::Vec4b(0, 0, 255, 128));
    EXPECT_EQ(result.at<cv::Vec4b>(0, 3), kGreen);
    EXPECT_EQ(engine.image.at<cv::Vec4b>(0, 0), kRed);  // the engine's image is untouched
}

TEST(FilteredClassImage, UsedOpaqueBlackBesideUnusedTransparentBackgroundIsNotFaded)
{
    // A rotated panel: the transparent corners are an unused class, black rock a used one.
    Corvane engine = EngineOf(MakeImage(2, 1, {kNone, kBlack}),
                              MakeClasses({{true, "#00000000", "Background", false}, {true, "#000000", "Coal", true}}));
    // Both pixels have the colour (0, 0, 0), so matching by colour alone would take the used black
    // for the unused background and lower its alpha to 128.
    const cv::Mat result = engine.GetFilteredClassImage(Corvane::NotUsed, 128);
    EXPECT_EQ(result.at<cv::Vec4b>(0, 0), kNone);
    EXPECT_EQ(result.at<cv::Vec4b>(0, 1), kBlack);
}

TEST(FilteredClassImage, ThreeChannelImageIsConvertedAndEmptyImageRefused)
{
    cv::Mat bgr(1, 1, CV_8UC3, cv::Scalar(0, 0, 255));
    Corvane engine = EngineOf(bgr, MakeClasses({{true, "#FF0000", "A", false}}));
    // The missing alpha counts as opaque, so the unused red ends at 128 as in a four-channel
    // image.
    EXPECT_EQ(engine.GetFilteredClassImage(Corvane::NotUsed, 128).at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 255, 128));

    Corvane empty;
    empty.classes = MakeClasses({{true, "#FF0000", "A", false}});
    StderrCapture err;
    EXPECT_TRUE(empty.GetFilteredClassImage(Corvane::NotUsed, 128).empty());
    EXPECT_EQ(err.Text(), "Replace alpha: invalid input\n");
}

TEST(TransitionFilterImage, SelectedPixelsTakeTheHighlightColour)
{
    Corvane engine = EngineOf(MakeImage(3, 1, {kRed, kGreen, kBlue}),
                              MakeClasses({{true, "#FF0000", "A", true},
                                           {true, "#00FF00", "B", true},
                                           {true, "#0000FF", "C", false}}));
    // Pixels of the first class are picked where they touch the second. Only the green pixel at x
    // = 1 lies beside the red one at x = 0, so the mask holds a single 255.
    const FilterConditions greenNextToRed(engine.classes[1], engine.classes[0], 0x03);
    const cv::Mat result = engine.GetTransitionFilterImage(greenNextToRed, wxColour("#FF0000"), 128);
    const cv::Mat faded = engine.GetFilteredClassImage(Corvane::NotUsed, 128);
    const cv::Mat mask = TransitionAnalyser::ApplyFilter(engine, greenNextToRed);
    ASSERT_EQ(cv::countNonZero(mask), 1);
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(result.at<cv::Vec4b>(0, x), mask.at<std::uint8_t>(0, x) == 255 ? cv::Vec4b(0, 0, 255, 255)
                                                                                  : faded.at<cv::Vec4b>(0, x));

    // Green separates red from blue, so no pixel is picked and the result is the faded picture,
    // not an empty one.
    const FilterConditions none(engine.classes[0], engine.classes[2], 0x03);
    const cv::Mat unchanged = engine.GetTransitionFilterImage(none, wxColour("#FF0000"), 128);
    EXPECT_EQ(cv::norm(unchanged, faded, cv::NORM_INF), 0.0);
}

TEST(AnnotatedContourImage, UnknownClassIsRefusedAndMissingObjectsGiveTheFadedImage)
{
    cv::Mat image(6, 6, CV_8UC4, cv::Scalar(kGreen));
    image(cv::Rect(1, 1, 3, 3)).setTo(cv::Scalar(kRed));
    Corvane engine = EngineOf(image, MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", false}}));
    ObjDrawOptions options;
    options.flags = ObjDrawOptions::DrawCentroids;
    {
        LogCapture log;
        // Colour and name equal those of class 0; the last flag alone differs, and that is enough
        // for a refusal.
        EXPECT_TRUE(engine.MakeAnnotatedContourImage(Class(true, "#FF0000", "A", false), options, 128).empty());
        EXPECT_TRUE(log.Contains("AnnotateObjectImage: invalid class provided"));
    }
    const cv::Mat faded = engine.GetFilteredClassImage(Corvane::NotUsed, 128);
    // No contours have been calculated yet, so there is nothing to draw on the faded picture.
    EXPECT_EQ(cv::norm(engine.MakeAnnotatedContourImage(*engine.classes[0], options, 128), faded, cv::NORM_INF), 0.0);

    engine.counts.assign(engine.classes.size(), ClassCounts{{1}, {1}});  // as if analysed
    ASSERT_EQ(engine.CalcContourData({}), 2);
    const cv::Mat annotated = engine.MakeAnnotatedContourImage(*engine.classes[0], options, 128);
    // The red square covers 1 to 3 in both directions, so its middle is (2, 2), marked in opaque
    // white.
    EXPECT_EQ(annotated.at<cv::Vec4b>(2, 2), cv::Vec4b(255, 255, 255, 255));  // the centroid
    EXPECT_EQ(annotated.at<cv::Vec4b>(5, 5), cv::Vec4b(0, 255, 0, 128));     // faded unused class
}

// The fade of a large panel asks the drawing's stop as it goes: a stop said once the fade has
// begun ends the picture there, empty, before any object is drawn; the engine's image is as it was.
TEST(AnnotatedContourImage, AStopDuringTheFadeEndsThePictureEmpty)
{
    // Two bands of two million pixels: the fade asks before each million, the drawing of three
    // objects would ask only once it is done.
    cv::Mat image(1000, 2000, CV_8UC4, cv::Scalar(kGreen));
    image(cv::Rect(0, 0, 2000, 500)).setTo(cv::Scalar(kRed));
    // Lies inside the green band, apart from the red one, and so is a second object of class A.
    image(cv::Rect(10, 600, 20, 20)).setTo(cv::Scalar(kRed));
    Corvane engine = EngineOf(image, MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", false}}));
    engine.counts.assign(engine.classes.size(), ClassCounts{{1}, {1}});  // as if analysed
    // Two red areas and one green make three objects, yet the result is 2, as many as there are
    // classes.
    ASSERT_EQ(engine.CalcContourData({}), 2);
    ObjDrawOptions options;
    options.flags = ObjDrawOptions::DrawCentroids;
    const cv::Mat before = engine.image.clone();
    struct Case
    {
        const char* name;
        std::function<cv::Mat(const std::function<bool()>&)> make;
    };
    const std::vector<Case> cases{
        {"the class picture", [&](const auto& stop) { return engine.GetFilteredClassImage(Corvane::NotUsed, 128, stop); }},
        {"the objects' picture",
         [&](const auto& stop) { return engine.MakeAnnotatedContourImage(*engine.classes[0], options, 128, stop); }},
        {"the transition filter's picture",
         [&](const auto& stop) {
             return engine.GetTransitionFilterImage(
                 FilterConditions(engine.classes[0], engine.classes[1], 0x0F), wxColour("#FF0000"), 128, stop);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int asked = 0;
        // The first question is answered with "go on" and the second with "stop", so the work has
        // begun when it is ended.
        EXPECT_TRUE(c.make([&] { return ++asked > 1; }).empty());
        // Once in the fade that goes on, once where it ends, and at most once more after it.
        EXPECT_GE(asked, 2);
        EXPECT_LE(asked, 3);
        EXPECT_EQ(cv::norm(engine.image, before, cv::NORM_INF), 0.0);
        asked = 0;
        // A stop that stays false for the first 100 questions lets the same picture come out
        // filled, so being asked does not by itself end it.
        EXPECT_FALSE(c.make([&] { return ++asked > 100; }).empty());
    }
}
