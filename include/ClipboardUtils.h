#pragma once

// Transfers to the system clipboard; the outcome is logged.

class wxDataObject;

namespace ClipboardUtils
{
// Puts the data on the clipboard, which takes ownership of it (create it with new, never delete it).
void CopyDataToClipboard(wxDataObject* data);
}  // namespace ClipboardUtils
