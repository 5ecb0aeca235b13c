#include "PopupHost.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/utils.h>

#include "Platform/PopupTooltips.h"

namespace
{
// One axis: after the pointer where the popup fits, else before it, else as far towards the
// screen's start as it must go to end on the screen (at the start when it is longer).
int FitAxis(int pointer, int length, int screenStart, int screenLength)
{
    const int screenEnd = screenStart + screenLength;
    if (pointer + length <= screenEnd)
        return pointer;
    if (pointer - length >= screenStart)
        return pointer - length;
    return std::max(screenStart, screenEnd - length);
}
}  // namespace

wxPoint PopupHost::FitOnScreen(const wxPoint& pointer, const wxSize& size, const wxRect& screen)
{
    return wxPoint(FitAxis(pointer.x, size.x, screen.x, screen.width), FitAxis(pointer.y, size.y, screen.y, screen.height));
}

void PopupHost::Place(wxPopupWindow* popup, const wxPoint& pointer)
{
    const int display = wxDisplay::GetFromPoint(pointer);
    const wxRect screen = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetGeometry();
    popup->Move(FitOnScreen(pointer, popup->GetSize(), screen), wxSIZE_NO_ADJUSTMENTS);
}

wxPoint PopupHost::Pointer()
{
    const wxPoint pointer = wxGetMousePosition();
    return pointer == wxDefaultPosition ? wxGetMouseState().GetPosition() : pointer;
}

void PopupHost::Open(wxPopupTransientWindow* popup)
{
    Open(popup, Pointer());
}

void PopupHost::Open(wxPopupTransientWindow* popup, const wxPoint& pointer)
{
    Close();
    if (!popup)
        return;
    current = popup;
    Place(popup, pointer);
    // The keys go to the popup while it is shown: Escape closes it, as a click outside does.
    popup->Bind(wxEVT_CHAR_HOOK, [popup](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers())
            popup->Dismiss();
        else
            event.Skip();
    });
    // No tooltip of the popup stays once it has gone or stepped aside, nor once the pointer has
    // left it: while the popup holds the pointer, the control whose tooltip shows may never be
    // told that the pointer left.
    popup->Bind(wxEVT_SHOW, [](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown())
            Platform::HideTooltips();
    });
    popup->Bind(wxEVT_LEAVE_WINDOW, [popup](wxMouseEvent& event) {
        event.Skip();
        if (!popup->GetScreenRect().Contains(wxGetMousePosition()))
            Platform::HideTooltips();
    });
    popup->Popup();
}

void PopupHost::Close()
{
    // Also a popup that stepped aside for a while (hidden, to come back): it must not come back.
    if (wxPopupTransientWindow* open = current.get())
        open->Dismiss();
    current = nullptr;
}
