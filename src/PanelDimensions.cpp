/*
 * Keeps an image's column and row counts, pixel size and vertical scale factor consistent, turning
 * a typed panel width or height into the pixel size or factor that produces it. Each setter that
 * takes a measure checks it first and stores it last, so a refused value changes nothing and
 * returns the message to show; an empty string means it was accepted. Width needs the column
 * count, and height needs the row count and the current pixel size, so those must be set
 * beforehand.
 */
#include "PanelDimensions.h"

#include <algorithm>
#include <cmath>

#include <wx/intl.h>

#include "NumberText.h"

namespace
{
bool IsPositive(double value)
{
    return std::isfinite(value) && value > 0.0;
}

// The factor within the control's range, allowing for rounding in a height typed to match one of
// its ends; nothing when it lies outside.
bool FitScaleFactor(double& factor)
{
    constexpr double slack = 1e-9;
    if (!std::isfinite(factor) || factor < PanelDimensions::MinScaleFactor * (1 - slack) ||
        factor > PanelDimensions::MaxScaleFactor * (1 + slack))
        return false;
    // A factor inside the slack but past an end is moved onto that end, so the stored factor never
    // leaves the range.
    factor = std::clamp(factor, PanelDimensions::MinScaleFactor, PanelDimensions::MaxScaleFactor);
    return true;
}

bool IsPixelSize(double value)
{
    return std::isfinite(value) && value >= PanelDimensions::MinPixelSize && value <= PanelDimensions::MaxPixelSize;
}

wxString PixelSizeRangeText()
{
    return wxString::Format(_("The pixel size must lie within %s"),
                            NumberText::General(PanelDimensions::MinPixelSize) + " - " +
                                NumberText::General(PanelDimensions::MaxPixelSize));
}

wxString RangeText()
{
    return NumberText::General(PanelDimensions::MinScaleFactor) + " - " +
           NumberText::General(PanelDimensions::MaxScaleFactor);
}
}  // namespace

void PanelDimensions::SetImageSize(int newColumns, int newRows)
{
    // Zero or negative counts become 0, which the width and height setters refuse before dividing.
    columns = newColumns > 0 ? newColumns : 0;
    rows = newRows > 0 ? newRows : 0;
}

wxString PanelDimensions::SetPixelSize(double value)
{
    if (!IsPositive(value))
        return _("Pixel size must be greater than zero");
    if (!IsPixelSize(value))
        return PixelSizeRangeText();
    pixelSize = value;
    return {};
}

wxString PanelDimensions::SetPanelWidth(double value)
{
    if (!IsPositive(value))
        return _("Panel width must be greater than zero");
    if (columns == 0)
        return _("The panel has no image");
    const double size = value / columns;
    // Dividing a tiny positive width by the columns can underflow to zero.
    if (!IsPositive(size))
        return _("Panel width must be greater than zero");
    if (!IsPixelSize(size))
        return PixelSizeRangeText();
    pixelSize = size;
    return {};
}

wxString PanelDimensions::SetScaleFactor(double value)
{
    if (!FitScaleFactor(value))
        return wxString::Format(_("The scale factor must lie within %s"), RangeText());
    scaleFactor = value;
    return {};
}

wxString PanelDimensions::SetPanelHeight(double value)
{
    if (!IsPositive(value))
        return _("Panel height must be greater than zero");
    if (rows == 0)
        return _("The panel has no image");
    // With 500 rows of pixel size 0.02 the unscaled height is 10, so a height of 25 gives factor
    // 2.5.
    double factor = value / (rows * pixelSize);
    if (!FitScaleFactor(factor))
        return wxString::Format(_("This height needs a scale factor outside %s"), RangeText());
    scaleFactor = factor;
    return {};
}
