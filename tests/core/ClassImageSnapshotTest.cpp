#include <atomic>
#include <functional>
#include <string>
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "ClassImageSnapshot.h"
#include "ImageUtils.h"
#include "ParallelFailure.h"

namespace
{
bool Equal(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Beds of colours picked from `colours` distinct ones, each band of 64 rows meeting them in
// another order, with one-pixel specks.
cv::Mat ClassImage(int cols, int rows, int colours)
{
    cv::Mat image(rows, cols, CV_8UC4);
    cv::RNG rng(5);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
        {
            const int k = (x / 7 + y / 3 + (rng.uniform(0, 10) == 0 ? rng.uniform(0, colours) : 0)) % colours;
            image.at<cv::Vec4b>(y, x) = cv::Vec4b(uchar(k), uchar(255 - k), uchar(k * 7), k == 0 ? 0 : 255);
        }
    return image;
}

// Runs the work with the tests' fault of the parallel regions set for the one named.
template <class Work>
void WithFault(const char* region, const std::function<void()>& fault, Work&& work)
{
    ParallelFailure::SetTestFault([region, fault](const char* name) {
        if (std::string(name) == region)
            fault();
    });
    work();
    ParallelFailure::SetTestFault(nullptr);
}
}  // namespace

// A class image comes back pixel for pixel, kept in a byte a pixel while it has at most 256
// colours (bands that met the colours in other orders renumbered), whole above that.
TEST(ClassImageSnapshot, GivesBackThePixelsInAByteAPixel)
{
    const struct
    {
        int colours;
        bool compact;
    } cases[] = {{1, true}, {9, true}, {256, true}, {257, false}, {1000, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.colours);
        const cv::Mat image = ClassImage(700, 300, c.colours);
        const ClassImageSnapshot snapshot = ClassImageSnapshot::Make(image);
        ASSERT_FALSE(snapshot.Empty());
        EXPECT_TRUE(Equal(snapshot.Restore(), image));
        const std::size_t pixels = image.total();
        if (c.compact)
            EXPECT_LE(snapshot.Bytes(), pixels + 256 * 4);
        else
            EXPECT_EQ(snapshot.Bytes(), pixels * 4);
    }
}

// A stop set before or while a snapshot is made or restored, or a failure inside its loop, gives
// nothing (or the failure) and leaves the image alone.
TEST(ClassImageSnapshot, StopsAndFailuresInsideTheLoopGiveNothing)
{
    const cv::Mat image = ClassImage(300, 1000, 5);
    const cv::Mat before = image.clone();
    std::atomic<bool> stop{true};
    EXPECT_TRUE(ClassImageSnapshot::Make(image, &stop).Empty());
    const ClassImageSnapshot kept = ClassImageSnapshot::Make(image);
    EXPECT_TRUE(kept.Restore(&stop).empty());

    stop = false;
    WithFault("class image snapshot", [&] { stop = true; },
              [&] { EXPECT_TRUE(ClassImageSnapshot::Make(image, &stop).Empty()); });
    stop = false;
    WithFault("class image restore", [&] { stop = true; }, [&] { EXPECT_TRUE(kept.Restore(&stop).empty()); });
    WithFault("class image snapshot", [] { throw std::bad_alloc(); },
              [&] { EXPECT_THROW(ClassImageSnapshot::Make(image), std::bad_alloc); });
    WithFault("class image restore", [] { throw std::runtime_error("no"); },
              [&] { EXPECT_THROW(kept.Restore(), std::runtime_error); });
    EXPECT_TRUE(Equal(image, before));
    EXPECT_TRUE(Equal(kept.Restore(), before));
}

// The turn and the colour change of a large picture hear their stop inside their loops and then
// leave their output as it was; a failure there is thrown to the caller.
TEST(ClassImageWork, TurnAndColourChangeStopInsideTheirLoops)
{
    const cv::Mat image = ClassImage(3000, 900, 6);
    const std::vector<cv::Vec4b> colours = {image.at<cv::Vec4b>(0, 0)};
    const cv::Vec4b into(1, 2, 3, 255);
    for (const char* region : {"rotation", "colour change"})
    {
        SCOPED_TRACE(region);
        const bool turn = std::string(region) == "rotation";
        const auto run = [&](cv::Mat& out, const std::atomic<bool>* stop) {
            return turn ? ImageUtils::RotateImage(image, out, 30, cv::Size(), stop)
                        : ImageUtils::ReplacedColours(image, out, colours, into, stop);
        };
        const cv::Mat marker(1, 1, CV_8UC4, cv::Scalar::all(9));
        cv::Mat out = marker;
        std::atomic<bool> stop{false};
        int bodies = 0;
        // Set from inside the loop, once its first body has begun.
        WithFault(region, [&] {
            ++bodies;
            stop = true;
        }, [&] { EXPECT_FALSE(run(out, &stop)); });
        EXPECT_GE(bodies, 1);
        EXPECT_EQ(out.data, marker.data);
        WithFault(region, [] { throw std::bad_alloc(); }, [&] { EXPECT_THROW(run(out, nullptr), std::bad_alloc); });
        EXPECT_EQ(out.data, marker.data);
    }
    // Whole, they are what the image library makes in one call.
    cv::Mat replaced, expected = image.clone();
    ASSERT_TRUE(ImageUtils::ReplacedColours(image, replaced, colours, into));
    ImageUtils::ReplaceColours(expected, colours, into);
    EXPECT_TRUE(Equal(replaced, expected));
}
