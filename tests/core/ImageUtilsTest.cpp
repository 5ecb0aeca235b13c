/*
 * Checks the image operations of ImageUtils, the thread-bound choice of their error stream, and
 * the colour hash, on images small enough to work out by hand or on random ones compared with an
 * independent calculation. Rotation is compared with OpenCV's exact turns, and the cleaning of
 * small objects with CleanByLabels, a slower solution built on connected components. The cleaning,
 * replacing and blending functions change the image they are given, so tests that need the
 * starting pixels again clone or rebuild them. Failure cases also compare the exact message, read
 * through StderrCapture or a stream of their own.
 */
#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "ImageUtils.h"
#include "support/Panels.h"
#include "support/StderrCapture.h"

namespace
{
// Rotation gives this value to pixels that the turned source does not cover, and ExtractColour
// gives it to pixels of other colours.
const cv::Vec4b kClear{0, 0, 0, 0};
const cv::Vec4b kX{10, 20, 30, 255};  // the colour being cleaned

// The fixed seed gives the same pixels on each run, so a failure can be repeated. The upper bound
// 256 is exclusive, which lets each channel, alpha included, take 0 to 255.
cv::Mat RandomImage(int cols, int rows)
{
    cv::Mat image(rows, cols, CV_8UC4);
    cv::RNG rng(7);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

bool Equal(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are compared first because cv::norm throws when they differ. The infinity norm
    // is the largest difference in a channel, so 0 means identical pixels, with no tolerance.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}
}  // namespace

TEST(RotateImage, OutputSizes)
{
    struct Case
    {
        int cols, rows;
        double angle;
        cv::Size expected;
    };
    // The sizes off the exact turns fit a range from the floor of the lowest corner to the ceiling
    // of the highest, both ends included: at 45 degrees that is -21 to 121, or 143 pixels, and at
    // -90 it is 25 to 75 by -25 to 75, or 51 x 101. The exact turns at 90, 180 and 270 do not get
    // the extra row and column.
    const Case cases[] = {
        {100, 50, 90, {50, 100}},   {100, 50, 270, {50, 100}}, {100, 50, 180, {100, 50}},
        {100, 50, -90, {51, 101}},  // not a right angle of the rule: corners at x 25, 75 and y -25, 75
        {100, 100, 45, {143, 143}},  // corners at about -20.71 and 120.71
        {100, 50, 0, {100, 50}},
    };
    for (const auto& c : cases)
    {
        cv::Mat dst;
        ASSERT_TRUE(ImageUtils::RotateImage(cv::Mat(c.rows, c.cols, CV_8UC4, cv::Scalar::all(255)), dst, c.angle,
                                            cv::Size()));
        EXPECT_EQ(dst.size(), c.expected) << c.cols << " x " << c.rows << " by " << c.angle;
        EXPECT_EQ(dst.type(), CV_8UC4);
    }
}

// Random pixels make a shift by one row or column visible, which a plain image would hide. Odd and
// even sizes are both used because the centre of an odd side falls on a pixel and that of an even
// side between two.
TEST(RotateImage, RightAnglesEqualExactTurns)
{
    // The last one is turned in several bands of rows.
    for (const cv::Size size : {cv::Size(6, 4), cv::Size(7, 5), cv::Size(100, 51), cv::Size(3000, 700)})
    {
        const cv::Mat src = RandomImage(size.width, size.height);
        const std::pair<double, cv::RotateFlags> turns[] = {
            {90, cv::ROTATE_90_CLOCKWISE}, {180, cv::ROTATE_180}, {270, cv::ROTATE_90_COUNTERCLOCKWISE}};
        for (const auto& [angle, flag] : turns)
        {
            cv::Mat dst, expected;
            ASSERT_TRUE(ImageUtils::RotateImage(src, dst, angle, cv::Size()));
            cv::rotate(src, expected, flag);
            EXPECT_TRUE(Equal(dst, expected)) << size << " by " << angle;
        }
    }
}

// The result is one pixel larger each way than the 50 x 100 turned source, so the source may sit
// at one of four offsets. The test accepts whichever it is, but requires an exact copy there and
// zeros in the remaining row and column.
TEST(RotateImage, MinusNinetyKeepsEveryPixelAndAddsOneClearRowAndColumn)
{
    const cv::Mat src = RandomImage(100, 50);
    cv::Mat dst, turned;
    ASSERT_TRUE(ImageUtils::RotateImage(src, dst, -90, cv::Size()));
    ASSERT_EQ(dst.size(), cv::Size(51, 101));
    cv::rotate(src, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    int matches = 0;
    for (int dy = 0; dy <= 1; ++dy)
        for (int dx = 0; dx <= 1; ++dx)
        {
            if (!Equal(dst(cv::Rect(dx, dy, 50, 100)), turned))
                continue;
            ++matches;
            // Works on a clone because blanking the matched part in dst itself would spoil the
            // comparison at the offsets still to come.
            cv::Mat rest = dst.clone();
            rest(cv::Rect(dx, dy, 50, 100)).setTo(cv::Scalar::all(0));
            // countNonZero takes a single channel only; reshape(1) lays the four channels side by
            // side, 204 columns for 51 pixels, so a stray alpha value is found too.
            EXPECT_EQ(cv::countNonZero(rest.reshape(1)), 0);
        }
    // Guards the loop above, which checks nothing when no offset matches.
    EXPECT_EQ(matches, 1);
}

TEST(RotateImage, TurnsClockwiseWithClearCorners)
{
    cv::Mat src(100, 100, CV_8UC4, cv::Scalar(kBlue));
    src(cv::Rect(45, 0, 10, 10)).setTo(cv::Scalar(kRed));  // a marker at the top centre
    cv::Mat dst;
    ASSERT_TRUE(ImageUtils::RotateImage(src, dst, 45, cv::Size()));
    ASSERT_EQ(dst.size(), cv::Size(143, 143));
    for (const cv::Point corner : {cv::Point(0, 0), cv::Point(142, 0), cv::Point(0, 142), cv::Point(142, 142)})
        EXPECT_EQ(dst.at<cv::Vec4b>(corner), kClear) << corner;
    // The source centre lands in the middle of the 143 pixel output, at index 71.
    EXPECT_EQ(dst.at<cv::Vec4b>(71, 71), kBlue);
    // The marker, 45 pixels above the centre, turns to the upper right: (71 + 31.8, 71 - 31.8).
    EXPECT_EQ(dst.at<cv::Vec4b>(39, 103), kRed);
    // The mirror image of the marker's place: a turn the other way would put red here, at the
    // upper left.
    EXPECT_EQ(dst.at<cv::Vec4b>(39, 39), kBlue);
}

TEST(RotateImage, ZeroCopiesAndEmptyFails)
{
    const cv::Mat src = RandomImage(5, 3);
    cv::Mat dst;
    ASSERT_TRUE(ImageUtils::RotateImage(src, dst, 0, cv::Size()));
    EXPECT_TRUE(Equal(dst, src));
    // An angle of 0 must still give the destination pixels of its own, so that later changes to it
    // do not reach the source.
    EXPECT_NE(dst.data, src.data);

    StderrCapture err;
    // This assignment shares the pixels of src instead of copying them. The unchanged data pointer
    // after the call therefore shows that a failed rotation leaves the destination alone.
    cv::Mat untouched = src;
    EXPECT_FALSE(ImageUtils::RotateImage(cv::Mat(), untouched, 30, cv::Size()));
    EXPECT_EQ(untouched.data, src.data);
    EXPECT_EQ(err.Text(), "RotateImage: invalid input\n");
}

// A thread's complaints go where that thread was told to send them, and only there: the
// standard error stream of the process is left alone, also while a worker writes elsewhere.
TEST(ImageUtilsErrors, ComplaintsGoToTheStreamGivenToTheirThread)
{
    StderrCapture err;
    std::ostringstream worker;
    std::thread thread([&] {
        // The redirection is bound to the thread that creates this object, so it is made inside
        // the worker, and as a named variable so that it lives through the call below.
        const ImageUtils::ErrorsTo to(worker);
        cv::Mat dst;
        ImageUtils::RotateImage(cv::Mat(), dst, 30, cv::Size());
    });
    // The join must come before worker is read: it ends the writing to the stream and makes the
    // text visible to this thread.
    thread.join();
    EXPECT_EQ(worker.str(), "RotateImage: invalid input\n");
    EXPECT_EQ(err.Text(), "");
    {
        std::ostringstream own;
        // Now the starting thread has a redirection while the new one has none. A new thread does
        // not inherit it, so the message goes to standard error and own stays empty.
        const ImageUtils::ErrorsTo to(own);
        std::thread other([] {
            cv::Mat dst;
            ImageUtils::RotateImage(cv::Mat(), dst, 30, cv::Size());
        });
        other.join();
        EXPECT_EQ(own.str(), "");
    }
    EXPECT_EQ(err.Text(), "RotateImage: invalid input\n");
}

TEST(CleanSmallObjects, ObjectsBelowTheThresholdAreRepainted)
{
    // Horizontal runs of 1 to 12 pixels of X on a blue background, two pixels apart.
    cv::Mat image(1, 120, CV_8UC4, cv::Scalar(kBlue));
    // The comma expression moves x by the old n before n grows, so runs start at 1, 4, 8, 13 and
    // so on, the last covering 89 to 100. With gaps of two pixels, a box widened by one pixel
    // never touches the next run.
    for (int n = 1, x = 1; n <= 12; x += n + 2, ++n)
        image(cv::Rect(x, 0, n, 1)).setTo(cv::Scalar(kX));
    const cv::Mat original = image.clone();
    const int pixelsAtOrAboveTen = 10 + 11 + 12;

    for (const CleanMethod method : {CleanMethod::BoundingBox, CleanMethod::Boundary})
    {
        cv::Mat cleaned = original.clone();
        // The threshold is exclusive: the runs of 1 to 9 pixels go, and the run of exactly 10
        // stays.
        EXPECT_EQ(ImageUtils::CleanSmallObjects(cleaned, kX, 10, method), 9);
        cv::Mat mask;
        cv::inRange(cleaned, cv::Scalar(kX), cv::Scalar(kX), mask);
        EXPECT_EQ(cv::countNonZero(mask), pixelsAtOrAboveTen);
        // A second pass finds nothing left to do, as the surviving runs have 10 pixels or more.
        EXPECT_EQ(ImageUtils::CleanSmallObjects(cleaned, kX, 10, method), 0);
    }
    // No object has fewer than 0 pixels, so a zero or negative threshold switches the cleaning
    // off.
    for (const int threshold : {0, -5})
    {
        cv::Mat cleaned = original.clone();
        EXPECT_EQ(ImageUtils::CleanSmallObjects(cleaned, kX, threshold, CleanMethod::BoundingBox), 0);
        EXPECT_TRUE(Equal(cleaned, original));
    }
    cv::Mat cleaned = original.clone();
    EXPECT_EQ(ImageUtils::CleanSmallObjects(cleaned, kRed, 10, CleanMethod::Boundary), 0);  // absent colour
    EXPECT_TRUE(Equal(cleaned, original));
}

// The cleaning as a general labelling gives it: the objects of OpenCV's 4-connected labelling in
// their label order, each repainted in the colour most frequent in its box (or along its sides),
// ties to the colour met first. The program finds the objects from the colour's runs instead.
int CleanByLabels(cv::Mat& image, const cv::Vec4b& colour, int threshold, CleanMethod method)
{
    cv::Mat mask, labels, stats, centroids;
    cv::inRange(image, cv::Scalar(colour), cv::Scalar(colour), mask);
    // Labels are taken once, before the repainting starts. They stay valid because an object is
    // never repainted in the colour being cleaned, so no two objects can merge on the way.
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 4, CV_32S);
    int repainted = 0;
    // Label 0 is OpenCV's background, here the pixels of other colours, so objects start at 1.
    for (int label = 1; label < count; ++label)
    {
        if (stats.at<int>(label, cv::CC_STAT_AREA) >= threshold)
            continue;
        // The bounding box grows by one pixel on each side and is then cut to the image. A single
        // pixel at (0, 0) gives (-1, -1, 3, 3), which becomes (0, 0, 2, 2).
        const cv::Rect box = cv::Rect(stats.at<int>(label, cv::CC_STAT_LEFT) - 1,
                                      stats.at<int>(label, cv::CC_STAT_TOP) - 1,
                                      stats.at<int>(label, cv::CC_STAT_WIDTH) + 2,
                                      stats.at<int>(label, cv::CC_STAT_HEIGHT) + 2) &
                             cv::Rect(0, 0, image.cols, image.rows);
        // The mask holds this object alone; another object of the same colour may reach into the
        // box and must not be repainted with it.
        const cv::Mat own = labels(box) == label;
        cv::Mat around;
        if (method == CleanMethod::Boundary)
        {
            // The cross adds the four side neighbours of each object pixel but no diagonals;
            // taking the object away again leaves the ring along its sides. The one-pixel margin
            // of the box gives the ring room.
            cv::dilate(own, around, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)));
            around &= ~own;
        }
        else
            around = ~own;
        // A list rather than a map, because the order of first appearance, row by row, settles
        // ties.
        std::vector<std::pair<cv::Vec4b, int>> seen;
        for (int y = 0; y < box.height; ++y)
            for (int x = 0; x < box.width; ++x)
            {
                const cv::Vec4b pixel = image(box).at<cv::Vec4b>(y, x);
                // Only the box can hold other objects of the cleaned colour, for example one
                // touching diagonally. A side neighbour of that colour would belong to this object
                // under 4-connectivity, so the boundary method needs no such test.
                if (!around.at<uchar>(y, x) || (method == CleanMethod::BoundingBox && pixel == colour))
                    continue;
                auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == pixel; });
                if (it == seen.end())
                    seen.emplace_back(pixel, 1);
                else
                    ++it->second;
            }
        // Nothing to choose from, as when the object fills the image: it keeps its colour and is
        // not counted.
        if (seen.empty())
            continue;
        auto best = seen.begin();
        // The strict comparison keeps the earlier colour on equal counts; with >= the last one met
        // would win.
        for (auto it = seen.begin(); it != seen.end(); ++it)
            if (it->second > best->second)
                best = it;
        // Writes through to the caller's image, so objects with higher labels count these pixels
        // in their new colour.
        image(box).setTo(cv::Scalar(best->first), own);
        ++repainted;
    }
    return repainted;
}

// Speckled and layered images of four colours, cleaned colour after colour as the import does: the
// same objects repainted in the same order with the same colours as by the general labelling.
TEST(CleanSmallObjects, SameAsAGeneralLabelling)
{
    const cv::Vec4b colours[4] = {kX, {200, 10, 10, 255}, {10, 200, 10, 255}, {10, 10, 200, 255}};
    cv::RNG rng(11);
    cv::Mat speckled(60, 90, CV_8UC4), layered(60, 90, CV_8UC4);
    for (int y = 0; y < speckled.rows; ++y)
        for (int x = 0; x < speckled.cols; ++x)
        {
            // The upper bound of uniform is exclusive, giving indices 0 to 3. The other image has
            // beds 7 rows high in columns 23 wide: at y 14, x 50 the index is (2 + 2) % 4 = 0,
            // unless the one-in-ten draw picks a colour at random.
            speckled.at<cv::Vec4b>(y, x) = colours[rng.uniform(0, 4)];
            // Beds with lenses and single pixels of other colours.
            layered.at<cv::Vec4b>(y, x) = colours[rng.uniform(0, 10) == 0 ? rng.uniform(0, 4) : (y / 7 + x / 23) % 4];
        }
    for (const cv::Mat* image : {&speckled, &layered})
        for (const CleanMethod method : {CleanMethod::BoundingBox, CleanMethod::Boundary})
            for (const int threshold : {2, 10, 40})
            {
                // Three copies of one start: cleaned colour by colour, by the reference, and with
                // the whole list in a single call.
                cv::Mat cleaned = image->clone(), expected = image->clone(), allAtOnce = image->clone();
                int repainted = 0;
                for (const cv::Vec4b& colour : colours)
                {
                    // Both images go through the colours in the same order. The order matters,
                    // since repainting one colour can enlarge the objects of a later one.
                    const int byLabels = CleanByLabels(expected, colour, threshold, method);
                    ASSERT_EQ(ImageUtils::CleanSmallObjects(cleaned, colour, threshold, method), byLabels);
                    repainted += byLabels;
                }
                EXPECT_TRUE(Equal(cleaned, expected)) << "threshold " << threshold;
                const std::vector<cv::Vec4b> all(std::begin(colours), std::end(colours));
                // The list form must equal the single-colour calls made in list order, in pixels
                // and in the summed count.
                EXPECT_EQ(ImageUtils::CleanSmallObjects(allAtOnce, all, threshold, method), repainted);
                EXPECT_TRUE(Equal(allAtOnce, expected)) << "threshold " << threshold;
            }
}

TEST(CleanSmallObjects, MethodsCountDifferentNeighbours)
{
    const cv::Vec4b B = kRed, C = kGreen;
    // Left neighbour and the four diagonals B, the other three sides C.
    const cv::Mat image = MakeImage(3, 3, {B, C, B, B, kX, C, B, C, B});
    cv::Mat boundary = image.clone(), bbox = image.clone();
    EXPECT_EQ(ImageUtils::CleanSmallObjects(boundary, kX, 2, CleanMethod::Boundary), 1);  // B 1, C 3
    EXPECT_EQ(boundary.at<cv::Vec4b>(1, 1), C);
    EXPECT_EQ(ImageUtils::CleanSmallObjects(bbox, kX, 2, CleanMethod::BoundingBox), 1);  // B 5, C 3
    EXPECT_EQ(bbox.at<cv::Vec4b>(1, 1), B);
}

TEST(CleanSmallObjects, TiesGoToTheColourMetFirst)
{
    const cv::Vec4b B = kRed, C = kGreen;
    // Ring: above B, left C, right C, below B; B comes first row by row.
    cv::Mat image = MakeImage(3, 3, {C, B, C, C, kX, C, C, B, C});
    EXPECT_EQ(ImageUtils::CleanSmallObjects(image, kX, 5, CleanMethod::Boundary), 1);
    EXPECT_EQ(image.at<cv::Vec4b>(1, 1), B);
    // Box: B 2 in the top row before C; C 6 wins outright.
    image = MakeImage(3, 3, {C, B, C, C, kX, C, C, B, C});
    // The image had to be built again because the boundary call already turned its centre into B,
    // leaving no kX to clean.
    EXPECT_EQ(ImageUtils::CleanSmallObjects(image, kX, 5, CleanMethod::BoundingBox), 1);
    EXPECT_EQ(image.at<cv::Vec4b>(1, 1), C);
}

TEST(CleanSmallObjects, CornerObjectUsesOnlyTheImagePartOfItsBox)
{
    const cv::Vec4b B = kRed, C = kGreen;
    // X in the top-left corner; its clipped box holds B 2, C 1. Beyond it everything is C.
    cv::Mat image = MakeImage(4, 4, {kX, B, C, C, B, C, C, C, C, C, C, C, C, C, C, C});
    EXPECT_EQ(ImageUtils::CleanSmallObjects(image, kX, 3, CleanMethod::BoundingBox), 1);
    // The clipped 2 x 2 box gives B. A 3 x 3 box moved inside the image instead would count C 6
    // against B 2 and give C.
    EXPECT_EQ(image.at<cv::Vec4b>(0, 0), B);
    // Puts the object back for the second method, which sees only its two side neighbours, both B.
    image.at<cv::Vec4b>(0, 0) = kX;
    EXPECT_EQ(ImageUtils::CleanSmallObjects(image, kX, 3, CleanMethod::Boundary), 1);
    EXPECT_EQ(image.at<cv::Vec4b>(0, 0), B);
}

TEST(CleanSmallObjects, ObjectWithNothingAroundStays)
{
    // One object covers the whole image. Its 9 pixels are below the threshold of 100, but there is
    // no colour around it to take, so both methods can use the same unchanged image.
    cv::Mat image(3, 3, CV_8UC4, cv::Scalar(kX));
    for (const CleanMethod method : {CleanMethod::BoundingBox, CleanMethod::Boundary})
    {
        EXPECT_EQ(ImageUtils::CleanSmallObjects(image, kX, 100, method), 0);
        EXPECT_EQ(image.at<cv::Vec4b>(1, 1), kX);
    }
}

TEST(CleanSmallObjects, BoxSeesEarlierRepaintsInTheirNewColour)
{
    const cv::Vec4b B = kRed, C = kGreen;
    // Objects in label order: X at (2, 0) and at (4, 0) become B; the pair at (3, 1)-(3, 2) then
    // counts them as B (B 5, C 4) and becomes B, where without them it would see B 3, C 4; the X
    // at (2, 3), not yet cleaned, is skipped.
    cv::Mat image = MakeImage(5, 4, {C, B, kX, B, kX,  //
                                     C, B, C, kX, B,   //
                                     C, C, C, kX, B,   //
                                     C, C, kX, C, C});
    EXPECT_EQ(ImageUtils::CleanSmallObjects(image, kX, 3, CleanMethod::BoundingBox), 4);
    EXPECT_EQ(image.at<cv::Vec4b>(0, 2), B);
    EXPECT_EQ(image.at<cv::Vec4b>(0, 4), B);
    EXPECT_EQ(image.at<cv::Vec4b>(1, 3), B);
    EXPECT_EQ(image.at<cv::Vec4b>(2, 3), B);
    // The last object sees C 4 and B 1, that B being the pixel at (3, 2) repainted just before.
    EXPECT_EQ(image.at<cv::Vec4b>(3, 2), C);
}

TEST(ToBGRA, ChannelCounts)
{
    const cv::Mat grey(1, 1, CV_8UC1, cv::Scalar(77));
    EXPECT_EQ(ImageUtils::ToBGRA(grey).at<cv::Vec4b>(0, 0), cv::Vec4b(77, 77, 77, 255));
    const cv::Mat bgr(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_EQ(ImageUtils::ToBGRA(bgr).at<cv::Vec4b>(0, 0), cv::Vec4b(1, 2, 3, 255));
    const cv::Mat bgra(1, 1, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    const cv::Mat copy = ImageUtils::ToBGRA(bgra);
    EXPECT_EQ(copy.at<cv::Vec4b>(0, 0), cv::Vec4b(1, 2, 3, 4));
    EXPECT_NE(copy.data, bgra.data);
    // Written out instead of using EXPECT_THROW because the message is checked as well. Without
    // ADD_FAILURE the test would pass when nothing is thrown.
    try
    {
        ImageUtils::ToBGRA(cv::Mat(1, 1, CV_8UC2));
        ADD_FAILURE() << "two channels accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Unsupported number of channels");
    }
}

TEST(ColourLists, ReplaceAndExtract)
{
    const cv::Vec4b half{0, 0, 255, 128};  // red but half transparent: a different colour
    cv::Mat image = MakeImage(4, 1, {kRed, kGreen, kBlue, half});
    ImageUtils::ReplaceColours(image, {kRed, kBlue}, kClear);
    EXPECT_TRUE(Equal(image, MakeImage(4, 1, {kClear, kGreen, kClear, half})));

    const cv::Mat src = MakeImage(3, 1, {kRed, half, kRed});
    // Without a replacement colour the matching pixels keep their own; with one, as below, they
    // take it. The rest become clear in both cases.
    EXPECT_TRUE(Equal(ImageUtils::ExtractColour(src, kRed, std::nullopt), MakeImage(3, 1, {kRed, kClear, kRed})));
    const cv::Vec4b white{255, 255, 255, 255};
    EXPECT_TRUE(Equal(ImageUtils::ExtractColour(src, half, white), MakeImage(3, 1, {kClear, white, kClear})));
}

TEST(ColourLists, InvalidInputChangesNothing)
{
    cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(0, 0, 255));
    const cv::Mat bgrCopy = bgr.clone();
    cv::Mat image = MakeImage(1, 1, {kRed});
    cv::Mat empty;
    {
        StderrCapture err;
        ImageUtils::ReplaceColours(bgr, {kRed}, kBlue);
        ImageUtils::ReplaceColours(image, {}, kBlue);
        EXPECT_EQ(err.Text(), "Replace colours: invalid input\nReplace colours: invalid input\n");
    }
    {
        StderrCapture err;
        ImageUtils::BlendColours(bgr, {kRed}, kBlue);
        ImageUtils::BlendColours(empty, {kRed}, kBlue);
        ImageUtils::BlendColours(image, {}, kBlue);
        EXPECT_EQ(err.Text(), "Blend colours: invalid input\nBlend colours: invalid input\n"
                              "Blend colours: invalid input\n");
    }
    EXPECT_TRUE(Equal(bgr, bgrCopy));
    EXPECT_EQ(image.at<cv::Vec4b>(0, 0), kRed);
    {
        StderrCapture err;
        // Having no destination argument, this function reports failure by returning an empty
        // image.
        EXPECT_TRUE(ImageUtils::ExtractColour(empty, kRed, std::nullopt).empty());
        EXPECT_EQ(err.Text(), "Extract colour: Invalid input\n");
    }
}

TEST(BlendColours, WeightsOfAboutOneHalf)
{
    struct Case
    {
        uchar old, blend, expected;
    };
    // The old colour weighs 128 and the new one 127 out of 255, rounded down: 100 with 200 gives
    // 38200 / 255 = 149.8, so 149, while 200 with 100 gives 38300 / 255 = 150.2, so 150.
    const Case cases[] = {{255, 0, 127}, {0, 255, 127}, {100, 200, 149}, {200, 100, 150}};
    for (const auto& c : cases)
    {
        cv::Mat image(1, 1, CV_8UC4, cv::Scalar::all(c.old));
        ImageUtils::BlendColours(image, {cv::Vec4b::all(c.old)}, cv::Vec4b::all(c.blend));
        EXPECT_EQ(image.at<cv::Vec4b>(0, 0), cv::Vec4b::all(c.expected)) << int(c.old) << " with " << int(c.blend);
    }
    // Every pair of values: floor((128 old + 127 blend) / 255), except 255 with 0.
    for (int old = 0; old < 256; ++old)
    {
        cv::Mat image(1, 256, CV_8UC4, cv::Scalar(old, old, old, old));
        for (int blend = 0; blend < 256; ++blend)
        {
            // A 1 x 1 view into the strip, not a copy. Blending it leaves the other pixels at the
            // old value for their own turn.
            cv::Mat pixel = image(cv::Rect(blend, 0, 1, 1));
            ImageUtils::BlendColours(pixel, {cv::Vec4b::all(uchar(old))}, cv::Vec4b(uchar(blend), 0, 0, 0));
            // For 255 with 0 the integer formula would give 128, but the expected result is 127.
            const int expected = (old == 255 && blend == 0) ? 127 : (128 * old + 127 * blend) / 255;
            ASSERT_EQ(pixel.at<cv::Vec4b>(0, 0)[0], expected) << old << " with " << blend;
        }
    }
    // Unlisted pixels keep their colour.
    cv::Mat image = MakeImage(2, 1, {kRed, kGreen});
    ImageUtils::BlendColours(image, {kRed}, kBlue);
    // Each channel is blended by itself: 0 with 255 and 255 with 0 both give 127, and alpha 255
    // with 255 stays 255.
    EXPECT_EQ(image.at<cv::Vec4b>(0, 0), cv::Vec4b(127, 0, 127, 255));
    EXPECT_EQ(image.at<cv::Vec4b>(0, 1), kGreen);
}

TEST(ColourHash, FnvOfTheFourBytes)
{
    EXPECT_EQ(ColourHash{}(cv::Vec4b(0, 0, 0, 0)), std::size_t(0x3737d883a209b9e5ULL));
    // The same bytes in another order must hash differently, which a plain sum of the channels
    // would not achieve.
    EXPECT_NE(ColourHash{}(cv::Vec4b(1, 0, 0, 0)), ColourHash{}(cv::Vec4b(0, 1, 0, 0)));
    ColourCountMap counts;
    for (const cv::Vec4b& c : {kRed, kRed, cv::Vec4b(0, 0, 255, 254), kBlue})
        ++counts[c];
    // Red with alpha 254 is a key of its own, so four colours counted give three entries.
    EXPECT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[kRed], 2);
}
