// What a window manager sends a window, made here through the X server: kept apart, since the
// X headers' macros clash with names in the toolkit's and the tests' headers.

#include <gtest/gtest.h>

#include <wx/toplevel.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "GuiTestSupport.h"

void SendWindowManagerClose(wxTopLevelWindow* window)
{
    GdkWindow* native = gtk_widget_get_window(window->GetHandle());
    ASSERT_TRUE(native && GDK_IS_X11_WINDOW(native));
    Display* display = GDK_WINDOW_XDISPLAY(native);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(native);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XFlush(display);
}
