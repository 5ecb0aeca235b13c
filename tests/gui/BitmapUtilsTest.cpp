/*
 * Checks the bitmap helpers by converting their results to wxImage and reading single pixels at
 * chosen points. The expected colours are worked out from the fill, the chessboard behind it and
 * the alpha value, with a tolerance where drawing may round or smooth. Input that cannot give a
 * picture, such as a missing size, bad text or an oversized image, must come back as an invalid
 * object that IsOk reveals.
 */
#include <gtest/gtest.h>

#include <wx/base64.h>
#include <wx/mstream.h>

#include "BitmapUtils.h"
#include "support/HostileProjects.h"

namespace
{
// The bitmap must be valid, as wx cannot convert an empty one.
wxImage Pixels(const wxBitmap& bitmap)
{
    return bitmap.ConvertToImage();
}

// GetAlpha may only be called on an image that has an alpha channel; one without it counts as
// opaque, 255.
wxColour At(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y),
                    image.HasAlpha() ? image.GetAlpha(x, y) : 255);
}

// The tolerance applies to each channel separately, and 0 asks for an exact match.
void ExpectNear(const wxColour& actual, const wxColour& expected, int tolerance)
{
    EXPECT_NEAR(actual.Red(), expected.Red(), tolerance);
    EXPECT_NEAR(actual.Green(), expected.Green(), tolerance);
    EXPECT_NEAR(actual.Blue(), expected.Blue(), tolerance);
    EXPECT_NEAR(actual.Alpha(), expected.Alpha(), tolerance);
}
}  // namespace

using namespace BitmapUtils;

// One negative side is enough to make a size unusable; wxDefaultSize has -1 for both.
TEST(BitmapUtils, NoSizeGivesInvalidBitmaps)
{
    EXPECT_FALSE(MakeColourSwatch(*wxRED, wxSize(-1, 10), 6, *wxBLACK).IsOk());
    EXPECT_FALSE(MakeChessboardBitmap(wxSize(10, -1), 6, *wxBLACK, *wxWHITE).IsOk());
    EXPECT_FALSE(MakeTransparentBitmap(wxDefaultSize).IsOk());
    EXPECT_FALSE(FlattenOnBackground(wxBitmap(), *wxWHITE).IsOk());
}

// Thirteen pixels in cells of 6 give two full cells and a third that is one pixel wide, so the
// cut-off cells are covered too.
TEST(BitmapUtils, ChessboardStartsWithASquareAtTheBottomLeft)
{
    const wxImage board = Pixels(MakeChessboardBitmap(wxSize(13, 13), 6, wxColour(191, 191, 191), *wxWHITE));
    ASSERT_EQ(board.GetSize(), wxSize(13, 13));
    // Cell centres of the 3 x 3 cells: corners and centre are squares.
    const bool square[3][3] = {{true, false, true}, {false, true, false}, {true, false, true}};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
        {
            // The third cell would be sampled at 2 * 6 + 3 = 15, outside the image, so the
            // position is held at 12, that cell's only pixel.
            const int x = std::min(col * 6 + 3, 12), y = std::min(row * 6 + 3, 12);
            EXPECT_EQ(board.GetRed(x, y), square[row][col] ? 191 : 255) << col << "," << row;
        }
}

TEST(BitmapUtils, SwatchFillBorderAndChessboard)
{
    const wxImage opaque = Pixels(MakeColourSwatch(wxColour(255, 0, 0), wxSize(12, 12), 6, *wxBLACK));
    ExpectNear(At(opaque, 6, 6), wxColour(255, 0, 0), 0);
    // The wide tolerance leaves room for smoothing where the outline meets the edge of the
    // picture.
    ExpectNear(At(opaque, 0, 6), wxColour(0, 0, 0), 40);
    // A fully transparent border draws no outline: the fill reaches the edge.
    const wxImage borderless = Pixels(MakeColourSwatch(wxColour(0, 0, 255), wxSize(12, 12), 6, wxColour(0, 0, 0, 0)));
    ExpectNear(At(borderless, 0, 0), wxColour(0, 0, 255), 0);
    ExpectNear(At(borderless, 11, 11), wxColour(0, 0, 255), 0);

    // A half-transparent fill shows the chessboard through it: grey square bottom left, white next to it.
    const wxImage seeThrough = Pixels(MakeColourSwatch(wxColour(255, 0, 0, 128), wxSize(12, 12), 6, wxColour(0, 0, 0, 0)));
    const wxColour onSquare = At(seeThrough, 2, 9), onWhite = At(seeThrough, 8, 9);
    // An alpha of 128 lets 127/255 of the background through: the grey square gives 191 * 127 /
    // 255 = 95 and white gives 127. The red fill adds nothing to the green channel, which is why
    // green is read.
    EXPECT_NEAR(onSquare.Green(), 95, 3);
    EXPECT_NEAR(onWhite.Green(), 127, 3);
    EXPECT_EQ(onSquare.Alpha(), 255);
    // Alpha 254 still gets the (opaque) chessboard behind it; chessSquare 0 leaves it out.
    const wxImage almost = Pixels(MakeColourSwatch(wxColour(255, 255, 255, 254), wxSize(12, 12), 6, wxColour(0, 0, 0, 0)));
    EXPECT_EQ(At(almost, 2, 9).Alpha(), 255);
    const wxImage almostPlain = Pixels(MakeColourSwatch(wxColour(255, 255, 255, 254), wxSize(12, 12), 0, wxColour(0, 0, 0, 0)));
    EXPECT_NEAR(At(almostPlain, 2, 9).Alpha(), 254, 1);
    const wxImage plain = Pixels(MakeColourSwatch(wxColour(255, 0, 0, 128), wxSize(12, 12), 0, wxColour(0, 0, 0, 0)));
    // The same two points differed while the chessboard was there; without it they must be equal
    // and keep the fill's own alpha.
    EXPECT_EQ(At(plain, 2, 9), At(plain, 8, 9));
    EXPECT_NEAR(At(plain, 2, 9).Alpha(), 128, 2);
}

TEST(BitmapUtils, SwatchBundleHoldsFourSizes)
{
    const wxBitmapBundle bundle = MakeColourSwatchBundle(*wxGREEN, 6, *wxBLACK);
    // Fatal, as an empty bundle has no bitmaps to measure.
    ASSERT_TRUE(bundle.IsOk());
    for (int side : {16, 20, 32, 48})
        EXPECT_EQ(bundle.GetBitmap(wxSize(side, side)).GetSize(), wxSize(side, side));
}

TEST(BitmapUtils, TransparentFlattenedAndRescaled)
{
    const wxImage clear = Pixels(MakeTransparentBitmap(wxSize(5, 4)));
    ASSERT_TRUE(clear.HasAlpha());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(clear.GetAlpha(x, y), 0);

    wxImage half(4, 4);
    half.SetRGB(wxRect(0, 0, 4, 4), 255, 0, 0);
    half.InitAlpha();
    // One alpha byte for each of the 4 x 4 pixels makes 16. InitAlpha has to come first, since it
    // allocates the memory written here.
    memset(half.GetAlpha(), 128, 16);
    const wxImage flat = Pixels(FlattenOnBackground(wxBitmap(half, 32), *wxWHITE));
    // Red is 255 in both the picture and the background and stays so; green and blue get only the
    // white's share, 255 * 127 / 255 = 127.
    ExpectNear(At(flat, 1, 1), wxColour(255, 127, 127), 3);
    // An opaque result may come with no alpha channel or with one that is full; both are accepted.
    EXPECT_TRUE(!flat.HasAlpha() || flat.GetAlpha(1, 1) == 255);

    // The width keeps the proportions: 512 * 60 / 256 = 120.
    EXPECT_EQ(RescaleToHeight(wxBitmap(512, 256), 60).GetSize(), wxSize(120, 60));
    EXPECT_FALSE(RescaleToHeight(wxBitmap(), 60).IsOk());
}

TEST(BitmapUtils, ImagesFromBase64PngText)
{
    wxImage source(3, 2);
    // Only the last pixel is coloured, with three different values, so a wrong size or swapped
    // channels would show when its blue is read back.
    source.SetRGB(2, 1, 10, 20, 30);
    wxMemoryOutputStream out;
    ASSERT_TRUE(source.SaveFile(out, wxBITMAP_TYPE_PNG));
    wxMemoryBuffer png;
    // The length is taken from the stream, because its buffer can be larger than the data written.
    png.AppendData(out.GetOutputStreamBuffer()->GetBufferStart(), out.GetSize());
    const wxString text = wxBase64Encode(png);

    const wxImage image = ImageFromPngData(text);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetSize(), wxSize(3, 2));
    EXPECT_EQ(image.GetBlue(2, 1), 30);
    EXPECT_TRUE(BitmapFromPngData(text).IsOk());

    for (const char* bad : {"", "not base64 at all!", "aGVsbG8gd29ybGQ="})
    {
        EXPECT_FALSE(ImageFromPngData(bad).IsOk()) << bad;
        EXPECT_FALSE(BitmapFromPngData(bad).IsOk()) << bad;
    }

    // A picture over the program's pixel limit is refused from its header, as on every other
    // road into the program, without a toolkit assertion.
    const std::string bomb = hostile::ZeroPng(16500, 16500, 8, 2);  // 272 megapixels of black
    // 16500 x 16500 is 272,250,000 pixels, over 800 million bytes as three-byte RGB, so the
    // refusal has to come before the pixels are unpacked. The size is passed along because PNG
    // data contains zero bytes.
    const wxString bombText = wxBase64Encode(bomb.data(), bomb.size());
    EXPECT_FALSE(ImageFromPngData(bombText).IsOk());
    EXPECT_FALSE(BitmapFromPngData(bombText).IsOk());
}
