/*
 * Builds small bitmaps (colour swatches, chessboards, flattened and rescaled copies) and decodes
 * base64 image text. A swatch is painted on a fully transparent bitmap, over a chessboard when its
 * fill is not opaque. Unusable sizes or data give an invalid bitmap or image instead of an
 * exception, while rescaling hands its input back unchanged.
 */
#include "BitmapUtils.h"

#include <memory>

#include <wx/base64.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "Images/ImageReader.h"
#include "OpenCv2WxUtils.h"

namespace BitmapUtils
{
namespace
{
bool HasNoSize(const wxSize& size)
{
    return size.x <= 0 || size.y <= 0;
}
}  // namespace

wxBitmap MakeColourSwatch(const wxColour& fill, const wxSize& size, int chessSquare, const wxColour& border)
{
    if (HasNoSize(size))
        return wxBitmap();
    wxBitmap bitmap = MakeTransparentBitmap(size);
    {
        // The inner scope ends the graphics context first and the memory DC after it, so the
        // drawing is finished and the bitmap released before the final return.
        wxMemoryDC dc(bitmap);
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        if (!gc)
            return bitmap;
        // An opaque fill would hide the chessboard, so it is drawn only for an alpha below 255; a
        // chessSquare of 0 turns it off.
        if (fill.Alpha() < 255 && chessSquare != 0)
            gc->DrawBitmap(MakeChessboardBitmap(size, chessSquare, wxColour(191, 191, 191), *wxWHITE), 0, 0,
                           size.x, size.y);
        gc->SetBrush(wxBrush(fill));
        // Serves as pen width and as the amount the rectangle shrinks: with a border, a 16-pixel
        // swatch is outlined from 0 to 15, which keeps the right and bottom edges inside the
        // bitmap.
        const int d = border.Alpha() != 0 ? 1 : 0;
        if (border == wxColour(0, 0, 0, 0))
            gc->SetPen(*wxTRANSPARENT_PEN);
        else
            gc->SetPen(wxPen(border, d));
        gc->DrawRectangle(0, 0, size.x - d, size.y - d);
    }
    return bitmap;
}

wxBitmapBundle MakeColourSwatchBundle(const wxColour& fill, int chessSquare, const wxColour& border)
{
    wxVector<wxBitmap> bitmaps;
    // One bitmap per side length lets the bundle match several display scales. chessSquare stays
    // in pixels, so larger swatches show more cells, not bigger ones.
    for (int side : {16, 20, 32, 48})
        bitmaps.push_back(MakeColourSwatch(fill, wxSize(side, side), chessSquare, border));
    return wxBitmapBundle::FromBitmaps(bitmaps);
}

wxBitmap MakeChessboardBitmap(const wxSize& size, int squareSize, const wxColour& square,
                              const wxColour& background)
{
    if (HasNoSize(size) || squareSize <= 0)
        return wxBitmap();
    wxBitmap bitmap(size);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(square));
    // Rounded up so that a partial cell at the edge is covered: a width of 20 with squares of 8
    // gives 3 columns and 2 squares per row. In a shifted row the second square then starts at 24
    // and is clipped.
    const int columns = (size.x + squareSize - 1) / squareSize;
    const int rows = (size.y + squareSize - 1) / squareSize;
    const int perRow = (columns + 1) / 2;
    for (int row = 0; row < rows; ++row)
    {
        // Counted from the bottom so that the bottom-left cell is a square.
        const int start = ((rows - 1 - row) % 2) * squareSize;
        for (int k = 0; k < perRow; ++k)
            dc.DrawRectangle(start + 2 * k * squareSize, row * squareSize, squareSize, squareSize);
    }
    // The DC still exists at the return, so the bitmap has to be deselected by hand.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

wxBitmap MakeTransparentBitmap(const wxSize& size)
{
    if (HasNoSize(size))
        return wxBitmap();
    wxImage image(size);
    image.InitAlpha();
    // InitAlpha leaves an image without a mask opaque, hence the clearing; alpha takes one byte
    // per pixel.
    memset(image.GetAlpha(), 0, static_cast<size_t>(size.x) * size.y);
    return wxBitmap(image, 32);
}

wxBitmap FlattenOnBackground(const wxBitmap& bitmap, const wxColour& background)
{
    if (!bitmap.IsOk())
        return wxBitmap();
    // Painted as opaque RGB: the background shows through wherever the source is transparent.
    wxBitmap flat(bitmap.GetWidth(), bitmap.GetHeight(), 24);
    {
        wxMemoryDC dc(flat);
        dc.SetBackground(wxBrush(background));
        dc.Clear();
        dc.DrawBitmap(bitmap, 0, 0, false);
    }
    return flat;
}

wxBitmap RescaleToHeight(const wxBitmap& bitmap, int height)
{
    const wxImage image = bitmap.IsOk() ? bitmap.ConvertToImage() : wxImage();
    if (!image.IsOk() || image.GetHeight() == 0 || height <= 0)
        return bitmap;
    // Multiplied as long long so that large sizes do not overflow, then truncated: 100x30 at
    // height 16 gives width 53. A 1x100 image would get width 0, and the original is returned.
    const int width = static_cast<int>(static_cast<long long>(height) * image.GetWidth() / image.GetHeight());
    if (width <= 0)
        return bitmap;
    return wxBitmap(image.Scale(width, height, wxIMAGE_QUALITY_HIGH));
}

wxImage ImageFromPngData(const wxString& base64Text)
{
    if (base64Text.empty())
        return wxImage();
    size_t errorPos = 0;
    // Relaxed mode skips characters outside the base64 alphabet, so text wrapped over several
    // lines still decodes.
    const wxMemoryBuffer buffer = wxBase64Decode(base64Text, wxBase64DecodeMode_Relaxed, &errorPos);
    if (buffer.IsEmpty())
        return wxImage();
    // Through the program's one image reader, within its limits: data that is no image, or too
    // large, is an invalid result.
    const ImageReader::Result read =
        ImageReader::ReadBytes(static_cast<const unsigned char*>(buffer.GetData()), buffer.GetDataLen());
    return read.IsOk() ? OpenCv2WxUtils::MatToWxImage(read.image) : wxImage();
}

wxBitmap BitmapFromPngData(const wxString& base64Text)
{
    const wxImage image = ImageFromPngData(base64Text);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}
}  // namespace BitmapUtils
