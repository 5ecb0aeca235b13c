/*
 * Draws annotations for small made-up objects on blank four-channel images and checks which pixels
 * were touched. Contours are usually extracted from a painted picture, Flags picks the elements to
 * draw, and DrawAnnotatedContourImage receives both with the index of a selected contour, or -1
 * for all objects. Drawn and Blobs then read the image. Beyond placement and colour, the tests
 * cover bad input, which is logged and draws nothing, and a stop callback that ends a long drawing
 * early.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "ContourAnalyser.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

namespace
{
// A 10 × 10 object at (1, 1) with a one-pixel hole at (2, 2), and a 2 × 2 object at (13, 13).
ContourSet TwoObjects()
{
    // cv::Rect takes x before y, but at() takes the row first: (1, 10) below is column 10 of row
    // 1, the object's top right corner.
    cv::Mat image(16, 16, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    image(cv::Rect(1, 1, 10, 10)).setTo(cv::Scalar(kRed));
    image.at<cv::Vec4b>(2, 2) = cv::Vec4b(0, 0, 0, 0);
    image.at<cv::Vec4b>(1, 10) = cv::Vec4b(0, 0, 0, 0);  // a cut corner: enough points for an ellipse
    image(cv::Rect(13, 13, 2, 2)).setTo(cv::Scalar(kRed));
    // As the engine makes them: the rotated boxes and ellipses are left to drawing.
    return ContourAnalyser::ExtractContoursWithAreas(image, {kRed}).at(0);
}

cv::Mat Blank()
{
    return cv::Mat(16, 16, CV_8UC4, cv::Scalar(0, 0, 0, 0));
}

bool Drawn(const cv::Mat& image, int x, int y)
{
    // A pixel counts as drawn if any channel differs from zero, alpha included.
    return image.at<cv::Vec4b>(y, x) != cv::Vec4b(0, 0, 0, 0);
}

// The number of separate drawn blobs.
int Blobs(const cv::Mat& image)
{
    // The channels are combined first, so a pixel set in a single one still counts. The background
    // gets a label of its own, hence the 1 taken off, and pixels that touch at a corner belong to
    // one blob.
    cv::Mat channels[4];
    cv::split(image, channels);
    cv::Mat any = channels[0] | channels[1] | channels[2] | channels[3];
    cv::Mat labels;
    return cv::connectedComponents(any > 0, labels, 8) - 1;
}

// The outer contour of the object whose box starts at column x.
int ObjectAt(const ContourSet& set, float x)
{
    // Holes are left out of the search. The exact comparison works because boxes start on whole
    // pixels.
    for (int index : ContourAnalyser::OuterContourIndices(set))
        if (set.stats.at(index).XBB == x)
            return index;
    // No match gives -1, which selects all objects when it is passed on to the drawing.
    return -1;
}

ObjDrawOptions Flags(std::uint8_t flags)
{
    ObjDrawOptions options;
    options.flags = flags;
    return options;
}
}  // namespace

TEST(ObjectDrawing, OneCentroidPerObjectAndNoneForHoles)
{
    const ContourSet set = TwoObjects();
    // The set also holds the hole's contour, which is not an outer one.
    ASSERT_EQ(ContourAnalyser::OuterContourIndices(set).size(), 2u);
    cv::Mat image = Blank();
    ContourAnalyser::DrawAnnotatedContourImage(image, set, Flags(ObjDrawOptions::DrawCentroids), -1);
    EXPECT_EQ(Blobs(image), 2);
    // The large object spans columns and rows 1 to 10, so its centroid lies near 5.5; the small
    // one spans 13 and 14, with its centroid at 13.5. A dot for the hole would be at (2, 2).
    EXPECT_TRUE(Drawn(image, 5, 5));
    EXPECT_TRUE(Drawn(image, 13, 13));
    EXPECT_FALSE(Drawn(image, 2, 2));
    EXPECT_EQ(image.at<cv::Vec4b>(5, 5), cv::Vec4b(255, 255, 255, 255));
}

TEST(ObjectDrawing, SelectedObjectAloneGetsBoxAndCentroid)
{
    const ContourSet set = TwoObjects();
    cv::Mat image = Blank();
    ContourAnalyser::DrawAnnotatedContourImage(
        image, set, Flags(ObjDrawOptions::DrawBoundingBoxes | ObjDrawOptions::DrawCentroids), ObjectAt(set, 13));
    EXPECT_TRUE(Drawn(image, 13, 13));
    // countNonZero takes one channel, so reshape turns the four channels into four columns a
    // pixel. The 12 by 12 corner contains the whole of the object that is not selected.
    EXPECT_EQ(cv::countNonZero(image(cv::Rect(0, 0, 12, 12)).reshape(1)), 0);
}

TEST(ObjectDrawing, RandomPolygonsCoverAllObjectsWhileOtherElementsFollowTheSelection)
{
    const ContourSet set = TwoObjects();
    ObjDrawOptions options = Flags(ObjDrawOptions::DrawPolygons | ObjDrawOptions::DrawCentroids);
    options.colOptions = RandomColours{7};
    // A negative thickness fills the polygons, which gives (5, 5) a colour to compare.
    options.contourThickness = -1;
    cv::Mat image = Blank();
    ContourAnalyser::DrawAnnotatedContourImage(image, set, options, ObjectAt(set, 13));
    EXPECT_TRUE(Drawn(image, 1, 1));      // the polygon of the object not selected
    EXPECT_TRUE(Drawn(image, 14, 14));
    EXPECT_NE(image.at<cv::Vec4b>(5, 5), cv::Vec4b(255, 255, 255, 255));  // no centroid on it

    // The same seed has to give the same colours, or the picture would change at each redraw.
    cv::Mat again = Blank();
    ContourAnalyser::DrawAnnotatedContourImage(again, set, options, ObjectAt(set, 13));
    EXPECT_EQ(cv::norm(image, again, cv::NORM_INF), 0.0);

    options.colOptions = RandomColours{8};
    cv::Mat other = Blank();
    ContourAnalyser::DrawAnnotatedContourImage(other, set, options, ObjectAt(set, 13));
    EXPECT_NE(image.at<cv::Vec4b>(5, 5), other.at<cv::Vec4b>(5, 5));
    // Only the colours change: the same pixels are drawn.
    EXPECT_EQ(cv::countNonZero(image.reshape(1)) > 0, true);
    // Alpha shows where something was drawn whatever its colour, so equal alpha channels mean
    // equal coverage.
    cv::Mat a, b;
    cv::extractChannel(image, a, 3);
    cv::extractChannel(other, b, 3);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

TEST(ObjectDrawing, FilledObjectsKeepHolesAndOutlinesIncludeThem)
{
    const ContourSet set = TwoObjects();
    ObjDrawOptions options = Flags(ObjDrawOptions::DrawPolygons);
    options.contourThickness = -1;
    cv::Mat filled = Blank();
    ContourAnalyser::DrawAnnotatedContourImage(filled, set, options, -1);
    // The hole stays open because it is filled together with its outer contour and not as an
    // object of its own.
    EXPECT_FALSE(Drawn(filled, 2, 2));
    EXPECT_EQ(filled.at<cv::Vec4b>(5, 5), cv::Vec4b(0, 0, 255, 255));

    options.contourThickness = 1;
    cv::Mat outlined = Blank();
    ContourAnalyser::DrawAnnotatedContourImage(outlined, set, options, -1);
    EXPECT_TRUE(Drawn(outlined, 1, 1));
    // A hole's contour runs over the object pixels around it, so the pixel right of (2, 2) is on
    // it.
    EXPECT_TRUE(Drawn(outlined, 3, 2));  // the hole's own outline
    EXPECT_FALSE(Drawn(outlined, 5, 5));
}

TEST(ObjectDrawing, BoundingBoxEndsOneFixedPointStepBeforeTheWidth)
{
    ContourSet set;
    // Built by hand, so the corners are exact: one square over columns and rows 0 to 9. Four times
    // -1 in the hierarchy means no neighbour, child or parent, and contours, hierarchy and stats
    // must have matching lengths.
    set.contours = {{{0, 0}, {0, 9}, {9, 9}, {9, 0}}};
    set.hierarchy = {cv::Vec4i(-1, -1, -1, -1)};
    set.stats.assign(1, 100.0);
    ObjDrawOptions options = Flags(ObjDrawOptions::DrawBoundingBoxes);
    options.bbThickness = 1;
    cv::Mat image = Blank();
    ContourAnalyser::DrawAnnotatedContourImage(image, set, options, -1);
    EXPECT_TRUE(Drawn(image, 0, 5));
    // The edge is at 143/16, one sixteenth short of 9, so column 9 is the nearest one and takes
    // most of the line.
    EXPECT_TRUE(Drawn(image, 9, 5));
    // The right edge lies at 8.9375: the anti-aliased line reaches column 10 faintly at most.
    EXPECT_LT(image.at<cv::Vec4b>(5, 10)[3], image.at<cv::Vec4b>(5, 9)[3]);
    EXPECT_FALSE(Drawn(image, 11, 5));
    EXPECT_FALSE(Drawn(image, 5, 5));
}

TEST(ObjectDrawing, EllipseAxesAndRotatedBoxAreDrawnInTheirColours)
{
    const ContourSet set = TwoObjects();
    ObjDrawOptions options = Flags(ObjDrawOptions::DrawEllipses | ObjDrawOptions::DrawRotatedBoxes);
    cv::Mat image = Blank();
    ContourAnalyser::DrawAnnotatedContourImage(image, set, options, ObjectAt(set, 1));
    EXPECT_GT(cv::countNonZero(image.reshape(1)), 0);
    EXPECT_FALSE(Drawn(image, 5, 5));  // outlines only

    // Replaces the earlier flags, so the new image shows the axes alone.
    options.flags = ObjDrawOptions::DrawEllipseAxes;
    cv::Mat axes = Blank();
    ContourAnalyser::DrawAnnotatedContourImage(axes, set, options, ObjectAt(set, 1));
    // The set comes without fitted ellipses, so the test fits one itself to learn where the axes
    // cross.
    const cv::RotatedRect ellipse = ContourAnalyser::FitEllipse(set.contours[ObjectAt(set, 1)]);
    // An ellipse without area would mean that nothing was fitted, and its centre would say
    // nothing.
    ASSERT_GT(ellipse.size.area(), 0.0f);
    EXPECT_TRUE(Drawn(axes, cvRound(ellipse.center.x), cvRound(ellipse.center.y)));
}

TEST(ObjectDrawing, NothingDrawnForBadInputOrNoFlags)
{
    const ContourSet set = TwoObjects();
    // A null warning means that the call must also stay silent.
    struct Case
    {
        cv::Mat image;
        ContourSet set;
        std::uint8_t flags;
        int selected;
        const char* warning;
    };
    // 0x3F asks for six elements at once, so a blank result is due to the bad input. The contour
    // count is one past the last index, and -2 is just below the -1 that stands for all objects.
    // Without flags the input is valid but there is nothing to draw.
    const Case cases[] = {
        {Blank(), ContourSet{}, 0x3F, -1, "Annotate image: Invalid input provided"},
        {cv::Mat(), set, 0x3F, -1, "Annotate image: Invalid input provided"},
        {Blank(), set, 0x3F, static_cast<int>(set.contours.size()), "does not exist"},
        {Blank(), set, 0x3F, -2, "does not exist"},
        {Blank(), set, 0, -1, nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(i);
        // Copying a cv::Mat shares its pixels, so this draws into the image of the table entry;
        // the entries do not share images with one another.
        Case c = cases[i];
        LogCapture log;
        ContourAnalyser::DrawAnnotatedContourImage(c.image, c.set, Flags(c.flags), c.selected);
        if (c.warning)
        {
            EXPECT_TRUE(log.Contains(c.warning));
            if (!c.image.empty())
            {
                EXPECT_EQ(cv::countNonZero(c.image.reshape(1)), 0);
            }
        }
        else if (c.flags == 0)
        {
            EXPECT_TRUE(log.messages.empty());
            EXPECT_EQ(cv::countNonZero(c.image.reshape(1)), 0);
        }
    }
}

TEST(ObjectDrawing, RefusedLineTypeIsReportedNotThrown)
{
    const ContourSet set = TwoObjects();
    ObjDrawOptions options = Flags(ObjDrawOptions::DrawPolygons);
    // Set on the record directly, past the check made when options are read from JSON, so that the
    // drawing itself meets the bad value.
    options.contourLineType = 3;
    cv::Mat image = Blank();
    LogCapture log;
    EXPECT_NO_THROW(ContourAnalyser::DrawAnnotatedContourImage(image, set, options, -1));
    EXPECT_TRUE(log.Contains("Annotate image:"));
}

// Every element's drawing of a class's objects hears a stop while it draws: it ends within a few
// hundred objects of the question answered yes, and asks no more. A panel of millions of objects
// takes seconds to draw, and a Cancel must end it at once.
TEST(ObjectDrawing, StopEndsTheDrawingMidway)
{
    // 22 500 objects of 3 x 3 pixels less a corner (five points, enough for an ellipse), apart on
    // a grid: several of the polygon drawing's batches.
    constexpr int kSide = 150;
    // Each object has a cell of 4 by 4 pixels, so the picture is 600 pixels a side, and objects of
    // 3 by 3 leave a gap of one.
    cv::Mat grid(4 * kSide, 4 * kSide, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            grid(cv::Rect(4 * x, 4 * y, 3, 3)).setTo(cv::Scalar(kRed));
            // Clears the top right corner of the object.
            grid.at<cv::Vec4b>(4 * y, 4 * x + 2) = cv::Vec4b(0, 0, 0, 0);
        }
    const ContourSet set = ContourAnalyser::ExtractContoursWithAreas(grid, {kRed}).at(0);
    // Confirms that no two objects merged: 150 times 150 is 22500.
    ASSERT_EQ(ContourAnalyser::OuterContourIndices(set).size(), static_cast<size_t>(kSide * kSide));

    struct Case
    {
        const char* name;
        std::uint8_t flags;
        ColourOption colours;
    };
    const Case cases[] = {
        {"polygons in one colour", ObjDrawOptions::DrawPolygons, SingleColour{cv::Scalar(0, 255, 0, 255)}},
        {"polygons in a colour each", ObjDrawOptions::DrawPolygons, RandomColours{7}},
        {"centroids", ObjDrawOptions::DrawCentroids, SingleColour{}},
        {"bounding boxes", ObjDrawOptions::DrawBoundingBoxes, SingleColour{}},
        {"ellipses and axes", ObjDrawOptions::DrawEllipses | ObjDrawOptions::DrawEllipseAxes, SingleColour{}},
        {"rotated boxes", ObjDrawOptions::DrawRotatedBoxes, SingleColour{}},
    };
    // The images below are clones, because plain copies would share these pixels and mix the
    // cases.
    const cv::Mat blank(grid.size(), CV_8UC4, cv::Scalar(0, 0, 0, 0));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ObjDrawOptions options = Flags(c.flags);
        options.colOptions = c.colours;
        cv::Mat whole = blank.clone();
        // A plain int, so the counting relies on the questions coming from one thread at a time.
        int asked = 0;
        // Counts the questions and never says yes, since the count stays above zero. At least two
        // are needed, because the stop further down comes at the second.
        ContourAnalyser::DrawAnnotatedContourImage(whole, set, options, -1, [&asked] { return ++asked < 0; });
        ASSERT_GT(asked, 1) << "the drawing never asked whether to stop";
        cv::Mat reference = blank.clone();
        ContourAnalyser::DrawAnnotatedContourImage(reference, set, options, -1);
        EXPECT_EQ(cv::norm(whole, reference, cv::NORM_INF), 0.0) << "a stop never given changed the drawing";

        // Yes from the second question on: drawn until then, and nothing after.
        cv::Mat stopped = blank.clone();
        asked = 0;
        ContourAnalyser::DrawAnnotatedContourImage(stopped, set, options, -1, [&asked] { return ++asked >= 2; });
        // Leaves room for one more question after the yes, but not for one per remaining batch.
        EXPECT_LE(asked, 3);
        // This counts channel values rather than pixels, in both images alike, so the comparison
        // with half of the whole drawing still holds.
        const int drawn = cv::countNonZero(stopped.reshape(1));
        // Something must be there from before the second question, or the stop would not have come
        // midway.
        EXPECT_GT(drawn, 0);
        EXPECT_LT(drawn, cv::countNonZero(whole.reshape(1)) / 2);
    }
}
