#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <wx/base64.h>

#include "Images/PagePng.h"

namespace
{
cv::Mat AsBGRA(const cv::Mat& image)
{
    cv::Mat bgra;
    if (image.empty() || image.channels() == 4)
        return image;
    cv::cvtColor(image, bgra, image.channels() == 3 ? cv::COLOR_BGR2BGRA : cv::COLOR_GRAY2BGRA);
    return bgra;
}

// A picture of the given size with `colours` distinct BGRA values (translucent ones too), in
// runs of a few pixels so that rows differ.
cv::Mat Picture(int cols, int rows, int colours)
{
    cv::Mat image(rows, cols, CV_8UC4);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
        {
            const int k = (x / 3 + y * 7) % colours;
            image.at<cv::Vec4b>(y, x) = cv::Vec4b(k % 251, (k * 7) % 253, k / 251, k % 5 == 0 ? 128 : (k % 7 == 0 ? 0 : 255));
        }
    return image;
}

// A large picture whose rows, in bands of bandRows, have colours of their own: perBand colours in
// runs of a few pixels each, so that a band's colours first occur in it.
cv::Mat BandedPicture(int cols, int rows, int bandRows, int perBand)
{
    cv::Mat image(rows, cols, CV_8UC4);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
        {
            const int k = (x / 5 + y) % perBand + perBand * (y / bandRows);
            image.at<cv::Vec4b>(y, x) = cv::Vec4b(k % 251, (k * 7) % 253, k / 251, k % 3 == 0 ? 200 : 255);
        }
    return image;
}

int ColourType(const std::vector<unsigned char>& png)
{
    return png.size() > 25 ? png[25] : -1;
}
}  // namespace

// Page pictures decode to exactly the pixels they were made of, indexed while the colours fit a
// palette and as RGBA beyond it, at sizes with odd edges.
TEST(PagePng, DecodesToTheSamePixels)
{
    struct Case
    {
        const char* what;
        cv::Mat image;
        int colourType;
    };
    cv::Mat bgr(5, 9, CV_8UC3, cv::Scalar(10, 20, 30));
    bgr.row(2).setTo(cv::Scalar(200, 100, 0));
    cv::Mat grey(4, 6, CV_8UC1, cv::Scalar(77));
    grey.col(5).setTo(cv::Scalar(3));
    const Case cases[] = {
        {"one pixel", Picture(1, 1, 1), 3},
        {"translucent palette", Picture(7, 3, 12), 3},
        {"full palette", Picture(300, 40, 256), 3},
        {"one colour too many", Picture(300, 40, 257), 6},
        {"many colours", Picture(513, 129, 5000), 6},
        // Large enough to be compressed in bands on several threads and joined.
        {"many colours in bands", Picture(2100, 2101, 5000), 6},
        {"palette in bands", Picture(8192, 2099, 200), 3},
        {"three channels", bgr, 3},
        {"grey", grey, 3},
        // Written in row blocks on several cores: the colours of later blocks join the palette,
        // and colours that fit each block's palette but not all together are written as RGBA.
        {"colours first met in later blocks", BandedPicture(1501, 1499, 200, 30), 3},
        {"more colours than fit in all blocks", BandedPicture(1501, 1499, 150, 30), 6},
    };
    for (const Case& c : cases)
    {
        const std::vector<unsigned char> png = PagePng::Encode(c.image);
        ASSERT_FALSE(png.empty()) << c.what;
        EXPECT_EQ(ColourType(png), c.colourType) << c.what;
        // An opaque palette has no transparency chunk and decodes to three channels.
        const cv::Mat decoded = AsBGRA(cv::imdecode(png, cv::IMREAD_UNCHANGED));
        ASSERT_FALSE(decoded.empty()) << c.what;
        const cv::Mat expected = AsBGRA(c.image);
        ASSERT_EQ(decoded.size(), expected.size()) << c.what;
        EXPECT_EQ(cv::norm(decoded, expected, cv::NORM_INF), 0.0) << c.what;
    }
}

TEST(PagePng, RefusesWhatIsNoEightBitPicture)
{
    EXPECT_TRUE(PagePng::Encode(cv::Mat()).empty());
    EXPECT_TRUE(PagePng::Encode(cv::Mat(4, 4, CV_16UC1, cv::Scalar(1))).empty());
    EXPECT_TRUE(PagePng::Encode(cv::Mat(4, 4, CV_8UC2, cv::Scalar(1))).empty());
    EXPECT_TRUE(PagePng::DataUrl({}).empty());
}

TEST(PagePng, DataAddressHoldsTheBytes)
{
    for (int cols : {1, 2, 3, 10})
    {
        const std::vector<unsigned char> png = PagePng::Encode(Picture(cols, 2, 3));
        const std::string url = PagePng::DataUrl(png);
        const std::string prefix = "data:image/png;base64,";
        ASSERT_EQ(url.rfind(prefix, 0), 0u);
        const wxMemoryBuffer bytes = wxBase64Decode(url.substr(prefix.size()));
        ASSERT_EQ(bytes.GetDataLen(), png.size()) << cols;
        EXPECT_EQ(std::memcmp(bytes.GetData(), png.data(), png.size()), 0) << cols;
    }
}
