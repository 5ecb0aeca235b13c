#pragma once

#include <wx/popupwin.h>
#include <wx/weakref.h>

// The main window's one open settings or filter popup. A popup opens at the mouse pointer, whole on
// the screen, and is shown with Popup(), so that a click outside dismisses it (on GTK a popup
// shown with Show(true) never is), as Escape does; opening another first dismisses the one before,
// so pressing a gear twice leaves one popup. The popups destroy themselves when dismissed; the host only refers to them weakly.
class PopupHost
{
public:
    // Dismisses the open popup, places the new one at the pointer (or where the pointer was) and
    // shows it.
    void Open(wxPopupTransientWindow* popup);
    void Open(wxPopupTransientWindow* popup, const wxPoint& pointer);
    // Places a popup at the pointer: below and to the right of it where it fits, else above or to
    // the left, and where it fits on neither side, moved just far enough to lie on the screen.
    static void Place(wxPopupWindow* popup, const wxPoint& pointer);
    // Where on the screen that places a popup of that size.
    static wxPoint FitOnScreen(const wxPoint& pointer, const wxSize& size, const wxRect& screen);
    // The mouse pointer's place on the screen.
    static wxPoint Pointer();
    // Dismisses the open popup, if any.
    void Close();
    // The open popup, or null.
    wxPopupTransientWindow* Current() const { return current.get(); }

private:
    wxWeakRef<wxPopupTransientWindow> current;
};
