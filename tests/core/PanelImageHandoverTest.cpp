// The panel image handed to the engine: taken without a copy when the caller gives up a buffer
// it alone owns, copied otherwise, and never shared with a matrix someone still writes to.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <wx/image.h>

#include "Corvane.h"
#include "ImageUtils.h"
#include "OpenCv2WxUtils.h"

namespace
{
// A BGRA image whose every pixel differs from its neighbours.
cv::Mat Numbered(int rows, int cols)
{
    cv::Mat image(rows, cols, CV_8UC4);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            image.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uchar>(x), static_cast<uchar>(y),
                                                  static_cast<uchar>(x * 7 + y * 3), 255);
    return image;
}

bool SamePixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}
}  // namespace

TEST(PanelImageHandover, SoleOwnedImageIsTakenWithoutACopy)
{
    cv::Mat image = Numbered(5, 7);
    const cv::Mat expected = image.clone();
    const uchar* pixels = image.data;
    Corvane engine;
    engine.SetImage(std::move(image), 0.5, 2.0);
    EXPECT_EQ(engine.image.data, pixels);
    EXPECT_TRUE(image.empty());
    EXPECT_TRUE(SamePixels(engine.image, expected));
    EXPECT_EQ(engine.GetUnitScale(), std::make_pair(0.5, 1.0));
    // The engine alone refers to its pixels.
    ASSERT_NE(engine.image.u, nullptr);
    EXPECT_EQ(engine.image.u->refcount, 1);

    // Handing the engine its own image keeps it.
    engine.SetImage(std::move(engine.image), 1.0, 1.0);
    EXPECT_EQ(engine.image.data, pixels);
    EXPECT_TRUE(SamePixels(engine.image, expected));
}

// Every matrix whose pixels someone else may still write is copied: the engine's image has the
// same pixels, is continuous and its own, and a later write through the source leaves it alone.
TEST(PanelImageHandover, SharedViewsAndBorrowedMemoryAreCopied)
{
    struct Case
    {
        std::string name;
        // Makes the matrix handed over and the one the caller keeps writing through (if any).
        std::function<std::pair<cv::Mat, cv::Mat>()> make;
    };
    std::vector<std::uint32_t> borrowed(3 * 4, 0xFF102030u);
    const std::vector<Case> cases = {
        {"a second header on the same buffer",
         [] {
             cv::Mat kept = Numbered(4, 6);
             return std::make_pair(cv::Mat(kept), kept);
         }},
        {"rows of a larger image",
         [] {
             cv::Mat whole = Numbered(8, 6);
             return std::make_pair(whole.rowRange(2, 5), whole);
         }},
        {"columns of a larger image (not continuous)",
         [] {
             cv::Mat whole = Numbered(4, 9);
             return std::make_pair(whole.colRange(1, 8), whole);
         }},
        {"one column of a larger image",
         [] {
             cv::Mat whole = Numbered(5, 3);
             return std::make_pair(whole.col(1), whole);
         }},
        // Alone, but a view into a larger buffer the engine should not keep whole.
        {"rows whose parent is gone",
         [] { return std::make_pair(Numbered(8, 6).rowRange(3, 6), cv::Mat()); }},
        {"memory the matrix does not own",
         [&borrowed] {
             cv::Mat over(3, 4, CV_8UC4, borrowed.data());
             return std::make_pair(over, over);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto [handed, kept] = c.make();
        const cv::Mat expected = handed.clone();
        const uchar* sourcePixels = handed.data;
        Corvane engine;
        engine.SetImage(std::move(handed), 1.0, 1.0);
        EXPECT_TRUE(handed.empty());
        ASSERT_TRUE(SamePixels(engine.image, expected));
        EXPECT_NE(engine.image.data, sourcePixels);
        EXPECT_TRUE(engine.image.isContinuous());
        kept.setTo(cv::Scalar(1, 2, 3, 4));
        EXPECT_TRUE(SamePixels(engine.image, expected));
    }
}

TEST(PanelImageHandover, HandedAndCopiedImagesAnalyseAlike)
{
    cv::Mat image(6, 9, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    image(cv::Rect(2, 1, 4, 3)).setTo(cv::Scalar(255, 0, 0, 255));
    image.row(5).setTo(cv::Scalar(0, 255, 0, 255));
    const auto classes = [] {
        return std::vector<std::shared_ptr<Class>>{std::make_shared<Class>(true, "#FF0000", "R", true),
                                                   std::make_shared<Class>(true, "#0000FF", "B", true),
                                                   std::make_shared<Class>(true, "#00FF00", "G", true)};
    };
    Corvane copied;
    copied.SetImage(image, 1.0, 1.0);
    copied.classes = classes();
    Corvane handed;
    handed.SetImage(std::move(image), 1.0, 1.0);
    handed.classes = classes();
    ASSERT_TRUE(copied.Analyse(false));
    ASSERT_TRUE(handed.Analyse(false));
    ASSERT_EQ(handed.counts.size(), copied.counts.size());
    for (size_t i = 0; i < copied.counts.size(); ++i)
    {
        EXPECT_EQ(*handed.classes[i], *copied.classes[i]);
        EXPECT_EQ(handed.counts[i].colCounts, copied.counts[i].colCounts);
        EXPECT_EQ(handed.counts[i].rowCounts, copied.counts[i].rowCounts);
    }
}

// The import's one-step conversion gives what the toolkit image converted to a matrix and then
// to BGRA gives, with and without an alpha plane, at sizes down to one pixel.
TEST(PanelImageHandover, ToolkitPictureBecomesTheSameBgraImage)
{
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(1, 5), cv::Size(7, 1), cv::Size(33, 17)})
        for (const bool alpha : {false, true})
        {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + (alpha ? " with alpha" : ""));
            wxImage picture(size.width, size.height, false);
            unsigned char* rgb = picture.GetData();
            for (int i = 0; i < size.area() * 3; ++i)
                rgb[i] = static_cast<unsigned char>(i * 37 + 11);
            if (alpha)
            {
                picture.InitAlpha();
                for (int i = 0; i < size.area(); ++i)
                    picture.GetAlpha()[i] = static_cast<unsigned char>(255 - i * 13);
            }
            const cv::Mat converted = OpenCv2WxUtils::WxImageToBgra(picture);
            EXPECT_EQ(converted.type(), CV_8UC4);
            EXPECT_TRUE(SamePixels(converted, ImageUtils::ToBGRA(OpenCv2WxUtils::WxImageToMat(picture))));
            // The result is its own buffer, not the picture's.
            EXPECT_NE(converted.data, picture.GetData());
            ASSERT_NE(converted.u, nullptr);
            EXPECT_EQ(converted.u->refcount, 1);
        }
    EXPECT_TRUE(OpenCv2WxUtils::WxImageToBgra(wxImage()).empty());
}
