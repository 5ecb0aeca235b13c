#pragma once

// GTK's port of the toolkit shows its busy cursor on the top-level windows only, and while it is
// shown it refuses any window's own cursor: a popup under the pointer (a settings or filter
// popup) would show the plain arrow while the program works.

class wxCursor;
class wxWindow;

namespace Platform
{
// Shows the cursor over the whole popup, its controls included, until it is called again with a
// null cursor, which gives the popup back its own.
void SetPopupCursor(wxWindow* popup, const wxCursor* cursor);
}  // namespace Platform
