#include "PopupHost.h"

#include <wx/utils.h>

void PopupHost::Open(wxPopupTransientWindow* popup)
{
    Close();
    if (!popup)
        return;
    current = popup;
    wxPoint pointer = wxGetMousePosition();
    if (pointer == wxDefaultPosition)
        pointer = wxGetMouseState().GetPosition();
    // A zero-size origin: the popup opens at the pointer and moves only where a display edge
    // demands it.
    popup->Position(pointer, wxSize(0, 0));
    popup->Popup();
}

void PopupHost::Close()
{
    if (wxPopupTransientWindow* open = current.get(); open && open->IsShown())
        open->Dismiss();
    current = nullptr;
}
