#pragma once

// Small bitmaps of the user interface (colour swatches, chessboards, placeholders) and images
// decoded from Base64 PNG text. An invalid input gives an invalid bitmap or image.

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/colour.h>
#include <wx/image.h>
#include <wx/string.h>

namespace BitmapUtils
{
// A swatch of the fill colour with a one-pixel border (none when the border is fully
// transparent); a fill that is not opaque is drawn over a chessboard of chessSquare pixels
// (no chessboard when chessSquare is 0).
wxBitmap MakeColourSwatch(const wxColour& fill, const wxSize& size, int chessSquare, const wxColour& border);
// Swatches of 16, 20, 32 and 48 pixels for the display scale to choose from.
wxBitmapBundle MakeColourSwatchBundle(const wxColour& fill, int chessSquare, const wxColour& border);
// Squares of the square colour on the background; the bottom-left cell is always a square.
wxBitmap MakeChessboardBitmap(const wxSize& size, int squareSize, const wxColour& square,
                              const wxColour& background);
// A 32-bit bitmap whose every pixel is fully transparent.
wxBitmap MakeTransparentBitmap(const wxSize& size);
// A copy drawn over a solid background, blended by the bitmap's alpha.
wxBitmap FlattenOnBackground(const wxBitmap& bitmap, const wxColour& background);
// Scaled to the height, keeping the aspect ratio; unchanged when it cannot be scaled.
wxBitmap RescaleToHeight(const wxBitmap& bitmap, int height);
wxImage ImageFromPngData(const wxString& base64Text);
wxBitmap BitmapFromPngData(const wxString& base64Text);
}  // namespace BitmapUtils
