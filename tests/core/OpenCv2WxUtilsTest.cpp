/*
 * Checks the helpers that carry colours and pictures between wxWidgets and OpenCV, and those that
 * encode and decode images. The conversions swap channel order, since wxColour and wxImage work in
 * red, green, blue while the matrices hold blue, green, red and an optional alpha. Encoded output
 * is decoded again and compared with the source, so a matched pair of calls has to keep size, type
 * and alpha. The failure cases expect an empty or invalid result, and several also look for the
 * logged message, which LogCapture has to be in place beforehand to collect.
 */
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <wx/base64.h>
#include <wx/filename.h>
#include <wx/mstream.h>

#include "OpenCv2WxUtils.h"
#include "support/LogCapture.h"

using namespace OpenCv2WxUtils;

TEST(ColourConversions, VectorsAndTexts)
{
    // Red 0xFF moves to the third place and blue 0x00 to the first, giving (0, 128, 255) with
    // alpha last.
    EXPECT_EQ(ColourToVec4b(wxColour(0xFF, 0x80, 0x00, 255)), cv::Vec4b(0, 128, 255, 255));
    EXPECT_EQ(ScalarToColourString(cv::Scalar(0, 0, 255, 255)), "#FF0000");
    // The alpha digits are added only when the colour is not opaque: 255 gives six digits above,
    // 128 adds 80.
    EXPECT_EQ(ScalarToColourString(cv::Scalar(0, 0, 255, 128)), "#FF000080");
    // Blue -5 becomes 00, while green 300 and red 1e300 both become FF.
    EXPECT_EQ(ScalarToColourString(cv::Scalar(-5, 300, 1e300, 255)), "#FFFF00");  // saturates
    EXPECT_EQ(GetClassColours({Class(true, "#FF0000", "a", true), Class(true, "#0000ff", "b", true)}),
              (std::vector<cv::Vec4b>{{0, 0, 255, 255}, {255, 0, 0, 255}}));
    // NaN fails every ordinary comparison, so a plain clamp would not catch it; it must come out
    // as 0.
    EXPECT_EQ(SaturateByte(std::nan("")), 0);
    // The fraction is cut off, not rounded: 254.9 stays below 255.
    EXPECT_EQ(SaturateByte(254.9), 254);
}

TEST(ColourConversions, TransparentColourString)
{
    EXPECT_EQ(TransparentColourString(), "#00000000");
    // Equal addresses show that each call returns a reference to the same string and not a new
    // one.
    EXPECT_EQ(&TransparentColourString(), &TransparentColourString());
    EXPECT_NE(TransparentColourString(), "#000000");
}

TEST(ImageConversions, AlphaRoundTrip)
{
    cv::Mat mat(1, 2, CV_8UC4);
    mat.at<cv::Vec4b>(0, 0) = {10, 20, 30, 40};
    mat.at<cv::Vec4b>(0, 1) = {1, 2, 3, 255};
    const wxImage image = MatToWxImage(mat);
    ASSERT_TRUE(image.IsOk());
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.GetRed(0, 0), 30);
    EXPECT_EQ(image.GetGreen(0, 0), 20);
    EXPECT_EQ(image.GetBlue(0, 0), 10);
    EXPECT_EQ(image.GetAlpha(0, 0), 40);
    const cv::Mat back = WxImageToMat(image);
    ASSERT_EQ(back.type(), CV_8UC4);
    EXPECT_EQ(back.at<cv::Vec4b>(0, 0), cv::Vec4b(10, 20, 30, 40));
    EXPECT_EQ(back.at<cv::Vec4b>(0, 1), cv::Vec4b(1, 2, 3, 255));
}

TEST(ImageConversions, WithoutAlphaAndInvalid)
{
    wxImage image(2, 1);
    image.SetRGB(0, 0, 30, 20, 10);
    const cv::Mat mat = WxImageToMat(image);
    ASSERT_EQ(mat.type(), CV_8UC3);
    EXPECT_EQ(mat.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
    // Invalid input comes back as an empty matrix or an image that is not Ok, so callers have to
    // test the result. Two channels fit neither grey, colour nor colour with alpha.
    EXPECT_TRUE(WxImageToMat(wxImage()).empty());
    EXPECT_FALSE(MatToWxImage(cv::Mat()).IsOk());
    EXPECT_FALSE(MatToWxImage(cv::Mat(2, 2, CV_8UC2)).IsOk());
    cv::Mat grey(1, 1, CV_8UC1, cv::Scalar(77));
    const wxImage fromGrey = MatToWxImage(grey);
    EXPECT_FALSE(fromGrey.HasAlpha());
    EXPECT_EQ(fromGrey.GetRed(0, 0), 77);
}

TEST(ImageEncoding, DataUrl)
{
    LogCapture log;
    EXPECT_TRUE(ToDataUrl(cv::Mat()).empty());
    EXPECT_TRUE(log.Contains("Convert base64: invalid image"));

    const cv::Mat pixel(1, 1, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    const wxString url = ToDataUrl(pixel);
    ASSERT_TRUE(url.StartsWith("data:image/png;base64,"));
    // The prefix checked above is 22 characters long, so the base64 text starts at index 22.
    const wxMemoryBuffer png = wxBase64Decode(url.Mid(22));
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(png.GetData()),
                                     static_cast<unsigned char*>(png.GetData()) + png.GetDataLen());
    // IMREAD_UNCHANGED is needed to keep the fourth channel; the default mode would return three
    // channels.
    const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.type(), CV_8UC4);
    EXPECT_EQ(decoded.at<cv::Vec4b>(0, 0), cv::Vec4b(1, 2, 3, 4));
}

TEST(ImageEncoding, StreamsAreDecodedWithLimits)
{
    LogCapture log;
    const char junk[] = "this is no image";
    wxMemoryInputStream junkStream(junk, sizeof(junk));
    EXPECT_TRUE(FromInputStream(&junkStream).empty());
    EXPECT_TRUE(log.Contains("Could not read image from stream"));
    EXPECT_TRUE(FromInputStream(nullptr).empty());
    EXPECT_TRUE(log.Contains("Invalid input stream"));

    std::vector<unsigned char> png;
    cv::imencode(".png", cv::Mat(3, 2, CV_16UC1, cv::Scalar(1000)), png);
    wxMemoryInputStream pngStream(png.data(), png.size());
    const cv::Mat decoded = FromInputStream(&pngStream);
    EXPECT_EQ(decoded.type(), CV_16UC1);  // kept as stored
    // cv::Mat takes rows first but cv::Size takes width first, so 3 rows by 2 columns reads as
    // Size(2, 3).
    EXPECT_EQ(decoded.size(), cv::Size(2, 3));

    // A PNG header that declares a vast image is refused before any pixel is allocated.
    std::vector<unsigned char> huge(png.begin(), png.begin() + 24);
    // A PNG stores its width in bytes 16 to 19 and its height in bytes 20 to 23, highest byte
    // first, so 00 01 00 00 is 65536. The copy stops at byte 24, straight after the height, and
    // holds no pixel data.
    huge[16] = 0x00; huge[17] = 0x01; huge[18] = 0x00; huge[19] = 0x00;  // width 65536
    huge[20] = 0x00; huge[21] = 0x01; huge[22] = 0x00; huge[23] = 0x00;  // height 65536
    EXPECT_TRUE(DecodeImage(huge).empty());
    EXPECT_TRUE(log.Contains("Image is too large"));
}

TEST(ImageEncoding, WriteImageChoosesEncoderByExtension)
{
    LogCapture log;
    const wxString dir = wxFileName::CreateTempFileName("tavro");
    // CreateTempFileName also creates the file, which must go before a directory can take its
    // name.
    wxRemoveFile(dir);
    ASSERT_TRUE(wxFileName::Mkdir(dir));
    const cv::Mat img(4, 4, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    // The upper-case extension shows that the choice of encoder ignores case.
    for (const char* name : {"/a.PNG", "/b.webp"})
    {
        const wxString path = dir + name;
        ASSERT_TRUE(WriteImage(path, img)) << name;
        const cv::Mat back = cv::imread(std::string(path.utf8_str()), cv::IMREAD_UNCHANGED);
        // NORM_INF is the largest difference in any channel, so 0 means that each pixel matches,
        // its alpha of 40 included.
        EXPECT_EQ(cv::norm(back, img, cv::NORM_INF), 0.0) << name << " must be lossless";
        wxRemoveFile(path);
    }
    EXPECT_FALSE(WriteImage(dir + "/c.nosuchformat", img));
    EXPECT_FALSE(WriteImage("", img));
    EXPECT_TRUE(log.Contains("Could not write file"));
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}
