#include "ClipboardUtils.h"

#include <wx/clipbrd.h>
#include <wx/log.h>

namespace ClipboardUtils
{
void CopyDataToClipboard(wxDataObject* data)
{
    // Opened for the call and closed again on every path. The toolkit asserts on data set on
    // a clipboard that is not open, so that case fails here, and the data is freed.
    wxClipboardLocker lock;
    if (!lock || !wxTheClipboard->SetData(data))
    {
        if (!lock)
            delete data;
        wxLogWarning("CopyDataToClipboard: Failed to copy to clipboard");
        return;
    }
    if (!wxTheClipboard->Flush())
    {
        wxLogWarning("CopyDataToClipboard: Failed to flush clipboard");
        return;
    }
    wxLogVerbose("CopyDataToClipboard: Copied to clipboard");
}
}  // namespace ClipboardUtils
