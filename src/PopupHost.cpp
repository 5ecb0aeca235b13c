#include "PopupHost.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/utils.h>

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
    Close();
    if (!popup)
        return;
    current = popup;
    Place(popup, Pointer());
    popup->Popup();
}

void PopupHost::Close()
{
    if (wxPopupTransientWindow* open = current.get(); open && open->IsShown())
        open->Dismiss();
    current = nullptr;
}
