#pragma once

#include <wx/string.h>

// The physical size of a panel being imported: its pixel size, its vertical scale factor and the
// size in pixels of the panel image as it will be analysed, that is after rotation. Widths and
// heights typed by the user are always turned into a pixel size or a scale factor on that one
// basis, so that a typed width reads back unchanged.
class PanelDimensions
{
public:
    // The range of the dialog's scale-factor control; a typed height that needs a factor outside
    // it is refused.
    static constexpr double MinScaleFactor = 0.1;
    static constexpr double MaxScaleFactor = 20.0;
    // The range of a pixel size, in the distance unit: far beyond any real panel on both sides,
    // and narrow enough that no length or area of the largest panel leaves the range of the
    // numbers they are computed in. Project files are held to these ranges too.
    static constexpr double MinPixelSize = 1e-9;
    static constexpr double MaxPixelSize = 1e9;

    // The size in pixels of the (rotated) panel image.
    void SetImageSize(int columns, int rows);
    int Columns() const { return columns; }
    int Rows() const { return rows; }

    double PixelSize() const { return pixelSize; }
    double ScaleFactor() const { return scaleFactor; }
    double PanelWidth() const { return columns * pixelSize; }
    double PanelHeight() const { return rows * pixelSize * scaleFactor; }

    // Each setter returns an empty text when the value was taken, else the (translated) reason it
    // was refused; a refused value changes nothing.
    wxString SetPixelSize(double value);
    wxString SetPanelWidth(double value);
    wxString SetScaleFactor(double value);
    wxString SetPanelHeight(double value);

private:
    int columns = 0;
    int rows = 0;
    double pixelSize = 1.0;
    double scaleFactor = 1.0;
};
