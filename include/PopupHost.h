#pragma once

#include <wx/popupwin.h>
#include <wx/weakref.h>

// The main window's one open settings or filter popup. A popup opens at the mouse pointer and is
// shown with Popup(), so that a click outside dismisses it (on GTK a popup shown with Show(true)
// never is); opening another first dismisses the one before, so pressing a gear twice leaves one
// popup. The popups destroy themselves when dismissed; the host only refers to them weakly.
class PopupHost
{
public:
    // Dismisses the open popup, places the new one at the pointer and shows it.
    void Open(wxPopupTransientWindow* popup);
    // Dismisses the open popup, if any.
    void Close();
    // The open popup, or null.
    wxPopupTransientWindow* Current() const { return current.get(); }

private:
    wxWeakRef<wxPopupTransientWindow> current;
};
