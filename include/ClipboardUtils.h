#pragma once

// Transfers to and from the system clipboard; the outcome is logged.

#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/image.h>
#include <wx/log.h>

namespace ClipboardUtils
{
// Puts the data on the clipboard, which takes ownership of it (create it with new, never delete
// it). False, after a warning, when the clipboard could not take it.
bool CopyDataToClipboard(wxDataObject* data);

// The picture on the clipboard as eight-bit BGRA, read by the image reader within its limits;
// empty, after a record of why, when there is none, it is empty or it cannot be read.
cv::Mat MakeImageFromClipboard();
// The encoded picture (PNG) on the clipboard, copied out of it, to be decoded elsewhere; nothing,
// after a record of why, when there is none or it is empty.
std::optional<std::vector<unsigned char>> ImageBytesFromClipboard();

// Reads the clipboard, which the caller has opened, into a data object of the kind and returns
// its image (a bitmap converted to an image); invalid, after an error record, when it cannot.
template <typename DataObject>
wxImage ExtractImageFromData()
{
    DataObject data;
    if (!wxTheClipboard->GetData(data))
    {
        wxLogError("Cannot paste image from clipboard");
        return wxImage();
    }
    wxImage image;
    if constexpr (std::is_same_v<DataObject, wxBitmapDataObject>)
        image = data.GetBitmap().ConvertToImage();
    else
        image = data.GetImage();
    if (image.IsOk())
        wxLogVerbose("Image with size %d x %d pasted from clipboard", image.GetWidth(), image.GetHeight());
    else
        wxLogError("Cannot paste image from clipboard");
    return image;
}
}  // namespace ClipboardUtils
