#include "Platform/PopupCursor.h"

#include <gtk/gtk.h>

#include <wx/cursor.h>
#include <wx/window.h>

namespace Platform
{
void SetPopupCursor(wxWindow* popup, const wxCursor* cursor)
{
    GtkWidget* widget = popup ? popup->GetHandle() : nullptr;
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!window)
        return;
    // The toolkit leaves the cursor of the popup's inner windows unset while it is busy, so that
    // they show the cursor of the popup's own window, set here.
    gdk_window_set_cursor(window, cursor && cursor->IsOk() ? cursor->GetCursor() : nullptr);
    gdk_display_flush(gdk_window_get_display(window));
}
}  // namespace Platform
