#include "ClipboardUtils.h"

#include "Images/ImageReader.h"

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

wxImage MakeImageFromClipboard()
{
    wxClipboardLocker lock;
    if (!lock)
    {
        wxLogError("Could not open clipboard");
        return wxImage();
    }
    // GTK offers images as one format, PNG under the bitmap id (asking for wxDF_PNG asserts
    // there); the image data object reads it with its alpha channel.
    if (!wxTheClipboard->IsSupported(wxDataFormat(wxDF_BITMAP)))
    {
        wxLogWarning("No image on clipboard");
        return wxImage();
    }
    // The encoded picture goes through the image reader, as files and downloads do.
    wxImageDataObject data;
    if (!wxTheClipboard->GetData(data))
    {
        wxLogError("Cannot paste image from clipboard");
        return wxImage();
    }
    const ImageReader::Result read =
        ImageReader::ReadBytes(static_cast<const unsigned char*>(data.GetData()), data.GetSize());
    if (!read.IsOk())
    {
        wxLogWarning("Cannot paste the image on the clipboard: %s", read.error);
        return wxImage();
    }
    wxLogVerbose("Image with size %d x %d pasted from clipboard", read.image.GetWidth(), read.image.GetHeight());
    return read.image;
}
}  // namespace ClipboardUtils
