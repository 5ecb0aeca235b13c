// The window manager's close requests of a window, taken before the toolkit can drop them. Kept
// apart from the rest of the platform layer: the X headers' macros clash with the toolkit's names.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <wx/toplevel.h>

#include "Platform/Platform.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#include <X11/Xlibint.h>
#endif

namespace Platform
{
namespace
{
// A watched window: the X window the window manager sends its requests to (0 until the window is
// realised) and the requests read but not yet passed on.
struct Watched
{
    const CloseRequestWatch* watch = nullptr;
    wxTopLevelWindow* window = nullptr;
    std::function<void()> requested;
    unsigned long xid = 0;
    int waiting = 0;
};

// Shared with the X library's reading of events, which may come from inside any X call.
std::mutex watchedMutex;
std::vector<Watched> watched;
bool passOnQueued = false;

Watched* FindWatched(const CloseRequestWatch* watch)
{
    for (Watched& each : watched)
        if (each.watch == watch)
            return &each;
    return nullptr;
}

// From the window's main loop: each request read meanwhile is queued as the watch's call.
gboolean PassRequestsOn(gpointer)
{
    std::vector<std::pair<wxTopLevelWindow*, std::function<void()>>> calls;
    {
        std::lock_guard<std::mutex> lock(watchedMutex);
        passOnQueued = false;
        for (Watched& each : watched)
            for (; each.waiting > 0; --each.waiting)
                calls.emplace_back(each.window, each.requested);
    }
    for (auto& [window, call] : calls)
        window->CallAfter(call);
    return G_SOURCE_REMOVE;
}

#ifdef GDK_WINDOWING_X11
Atom protocolsAtom = 0;
Atom deleteWindowAtom = 0;
Bool (*readNextConverter)(Display*, XEvent*, xEvent*) = nullptr;

// The X library's conversion of every client message it reads, with the display locked: a
// close request of a watched window is taken out of the queue here, before GTK could drop it, and
// passed on from the main loop. Everything else goes on as it came.
Bool ReadClientMessage(Display* display, XEvent* event, xEvent* wire)
{
    if (!readNextConverter(display, event, wire))
        return False;
    const XClientMessageEvent& message = event->xclient;
    if (event->type != ClientMessage || message.message_type != protocolsAtom || message.format != 32 ||
        static_cast<Atom>(message.data.l[0]) != deleteWindowAtom)
        return True;
    std::lock_guard<std::mutex> lock(watchedMutex);
    for (Watched& each : watched)
        if (each.xid != 0 && each.xid == message.window)
        {
            ++each.waiting;
            if (!passOnQueued)
            {
                passOnQueued = true;
                g_idle_add(PassRequestsOn, nullptr);
            }
            return False;
        }
    return True;
}

// Once for the run: the conversion above goes before the one that was there.
bool TakeRequestsFromX()
{
    static const bool taken = [] {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display))
            return false;
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        protocolsAtom = XInternAtom(x, "WM_PROTOCOLS", False);
        deleteWindowAtom = XInternAtom(x, "WM_DELETE_WINDOW", False);
        readNextConverter = XESetWireToEvent(x, ClientMessage, ReadClientMessage);
        return true;
    }();
    return taken;
}

unsigned long XWindowOf(GtkWidget* widget)
{
    GdkWindow* native = widget ? gtk_widget_get_window(widget) : nullptr;
    return native && GDK_IS_X11_WINDOW(native) ? GDK_WINDOW_XID(native) : 0;
}
#else
bool TakeRequestsFromX()
{
    return false;
}

unsigned long XWindowOf(GtkWidget*)
{
    return 0;
}
#endif

void OnRealized(GtkWidget* widget, gpointer watch)
{
    std::lock_guard<std::mutex> lock(watchedMutex);
    if (Watched* each = FindWatched(static_cast<const CloseRequestWatch*>(watch)))
        each->xid = XWindowOf(widget);
}

// Where no request is taken from X: runs before the toolkit's own handler of the signal, which
// drops the request of a disabled window; the request goes on to that handler as before.
gboolean OnDeleteEventEmitted(GSignalInvocationHint*, guint count, const GValue* values, gpointer data)
{
    auto* watch = static_cast<std::pair<wxTopLevelWindow*, std::function<void()>>*>(data);
    GtkWidget* widget = count > 0 && G_VALUE_HOLDS_OBJECT(&values[0]) ? GTK_WIDGET(g_value_get_object(&values[0]))
                                                                         : nullptr;
    if (widget && widget == watch->first->GetHandle() && !watch->first->IsEnabled() && watch->second)
        watch->first->CallAfter(watch->second);
    return TRUE;
}
}  // namespace

CloseRequestWatch::CloseRequestWatch(wxTopLevelWindow* window, std::function<void()> requested)
    : window(window), requested(std::move(requested))
{
    GtkWidget* widget = window->GetHandle();
    if (TakeRequestsFromX())
    {
        {
            std::lock_guard<std::mutex> lock(watchedMutex);
            watched.push_back({this, window, this->requested, XWindowOf(widget), 0});
        }
        // The X window comes when the window is shown first.
        realized = g_signal_connect(widget, "realize", G_CALLBACK(OnRealized), this);
        return;
    }
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
    signal = g_signal_lookup("delete-event", GTK_TYPE_WIDGET);
    if (signal == 0)
        return;
    auto* data = new std::pair<wxTopLevelWindow*, std::function<void()>>(this->window, this->requested);
    hook = g_signal_add_emission_hook(signal, 0, OnDeleteEventEmitted, data, [](gpointer data) {
        delete static_cast<std::pair<wxTopLevelWindow*, std::function<void()>>*>(data);
    });
}

CloseRequestWatch::~CloseRequestWatch()
{
    if (hook != 0)
        g_signal_remove_emission_hook(signal, hook);
    if (realized != 0 && window->GetHandle())
        g_signal_handler_disconnect(window->GetHandle(), realized);
    std::lock_guard<std::mutex> lock(watchedMutex);
    for (auto each = watched.begin(); each != watched.end(); ++each)
        if (each->watch == this)
        {
            watched.erase(each);
            break;
        }
}

bool InputHeldElsewhere(const wxTopLevelWindow* window)
{
    GtkWidget* top = window ? window->GetHandle() : nullptr;
    if (!top || !GTK_IS_WINDOW(top))
        return false;
    GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(top)));
    return grab && gtk_widget_get_toplevel(grab) != top;
}
}  // namespace Platform
