#include "ClipboardUtils.h"

#include "Images/ImageReader.h"
#include "Platform/Platform.h"

namespace ClipboardUtils
{

bool CopyDataToClipboard(wxDataObject* data)
{
    // Opened for the call and closed again on every path. The toolkit asserts on data set on
    // a clipboard that is not open, so that case fails here, and the data is freed.
    wxClipboardLocker lock;
    if (!lock || !wxTheClipboard->SetData(data))
    {
        if (!lock)
            delete data;
        wxLogWarning("CopyDataToClipboard: Failed to copy to clipboard");
        return false;
    }
    if (!wxTheClipboard->Flush())
    {
        // Set all the same: it stays while the program runs (no clipboard manager keeps it after).
        wxLogWarning("CopyDataToClipboard: Failed to flush clipboard");
        return true;
    }
    wxLogVerbose("CopyDataToClipboard: Copied to clipboard");
    return true;
}

std::optional<std::vector<unsigned char>> ImageBytesFromClipboard()
{
    wxClipboardLocker lock;
    if (!lock)
    {
        wxLogError("Could not open clipboard");
        return std::nullopt;
    }
    // GTK offers images as one format, PNG under the bitmap id (asking for wxDF_PNG asserts
    // there), whose bytes are "image/png".
    if (!wxTheClipboard->IsSupported(wxDataFormat(wxDF_BITMAP)))
    {
        wxLogWarning("No image on clipboard");
        return std::nullopt;
    }
    std::vector<unsigned char> copied;
    bool empty = false;
    const bool offered = Platform::ReadClipboardBytes("image/png", [&](const unsigned char* bytes, std::size_t size) {
        empty = size == 0;
        copied.assign(bytes, bytes + size);
    });
    if (!offered || empty)
    {
        wxLogWarning("Cannot paste the image on the clipboard: %s",
                     empty ? "it is empty" : "it could not be read from the clipboard");
        return std::nullopt;
    }
    return copied;
}

cv::Mat MakeImageFromClipboard()
{
    // The encoded picture goes through the image reader, as files and downloads do.
    const std::optional<std::vector<unsigned char>> bytes = ImageBytesFromClipboard();
    if (!bytes)
        return cv::Mat();
    ImageReader::Result read = ImageReader::ReadBytes(*bytes);
    if (!read.IsOk())
    {
        wxLogWarning("Cannot paste the image on the clipboard: %s", read.error);
        return cv::Mat();
    }
    wxLogVerbose("Image with size %d x %d pasted from clipboard", read.image.cols, read.image.rows);
    return std::move(read.image);
}
}  // namespace ClipboardUtils
