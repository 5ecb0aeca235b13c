#include "ClipboardUtils.h"

#include "Images/ImageReader.h"

namespace ClipboardUtils
{
namespace
{
// The encoded picture of the clipboard's bitmap format, as another program offers it: an empty
// offer is taken as empty data, which the image data object would refuse with an assertion.
class PastedBytes : public wxCustomDataObject
{
public:
    PastedBytes() : wxCustomDataObject(wxDataFormat(wxDF_BITMAP)) {}
    bool SetData(size_t size, const void* bytes) override
    {
        received = true;
        if (size == 0 || bytes == nullptr)
        {
            Free();
            return true;
        }
        return wxCustomDataObject::SetData(size, bytes);
    }
    using wxCustomDataObject::SetData;

    bool received = false;
};
}  // namespace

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

cv::Mat MakeImageFromClipboard()
{
    wxClipboardLocker lock;
    if (!lock)
    {
        wxLogError("Could not open clipboard");
        return cv::Mat();
    }
    // GTK offers images as one format, PNG under the bitmap id (asking for wxDF_PNG asserts
    // there); the image data object reads it with its alpha channel.
    if (!wxTheClipboard->IsSupported(wxDataFormat(wxDF_BITMAP)))
    {
        wxLogWarning("No image on clipboard");
        return cv::Mat();
    }
    // The encoded picture goes through the image reader, as files and downloads do.
    PastedBytes data;
    if (!wxTheClipboard->GetData(data) || data.GetSize() == 0 || data.GetData() == nullptr)
    {
        wxLogWarning("Cannot paste the image on the clipboard: %s",
                     data.received ? "it is empty" : "it could not be read from the clipboard");
        return cv::Mat();
    }
    ImageReader::Result read =
        ImageReader::ReadBytes(static_cast<const unsigned char*>(data.GetData()), data.GetSize());
    if (!read.IsOk())
    {
        wxLogWarning("Cannot paste the image on the clipboard: %s", read.error);
        return cv::Mat();
    }
    wxLogVerbose("Image with size %d x %d pasted from clipboard", read.image.cols, read.image.rows);
    return std::move(read.image);
}
}  // namespace ClipboardUtils
