// What a window manager sends a window, made here through the X server: kept apart, since the
// X headers' macros clash with names in the toolkit's and the tests' headers.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <wx/toplevel.h>
#include <wx/time.h>
#include <wx/utils.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>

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

namespace
{
// A drag source of its own on a second connection to the X server, as another program is.
class XdndSource
{
public:
    XdndSource() : display(XOpenDisplay(nullptr))
    {
        if (!display)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        long version = 5;
        XChangeProperty(display, window, Intern("XdndAware"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&version), 1);
        XSetSelectionOwner(display, Intern("XdndSelection"), window, CurrentTime);
        XFlush(display);
    }
    ~XdndSource()
    {
        if (!display)
            return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    ::Atom Intern(const char* name) { return XInternAtom(display, name, False); }

    void Send(::Window to, const char* type, long l1, long l2, long l3, long l4)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = to;
        event.xclient.message_type = Intern(type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(window);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(display, to, False, NoEventMask, &event);
        XFlush(display);
    }

    // Waits, handling the window's events meanwhile, for a client message of the type; answers
    // requests for the dragged data. Its first data word after the source window.
    std::optional<long> Await(const char* type, const std::string& uriList, int milliseconds)
    {
        const ::Atom wanted = Intern(type);
        const wxLongLong end = wxGetLocalTimeMillis() + milliseconds;
        while (wxGetLocalTimeMillis() < end)
        {
            while (XPending(display))
            {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == wanted)
                    return event.xclient.data.l[1];
                if (event.type == SelectionRequest)
                    Answer(event.xselectionrequest, uriList);
            }
            PumpEvents(10);
        }
        return std::nullopt;
    }

    Display* display;
    ::Window window = 0;

private:
    void Answer(const XSelectionRequestEvent& request, const std::string& uriList)
    {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        if (request.target == Intern("text/uri-list") && request.property != None)
        {
            XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uriList.data()), static_cast<int>(uriList.size()));
            reply.xselection.property = request.property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
    }
};
}  // namespace

DropThroughX DropFileThroughX(wxWindow* target, const std::string& path)
{
    DropThroughX result;
    XdndSource source;
    if (!source.display)
        return result;
    GdkWindow* native = gtk_widget_get_window(wxGetTopLevelParent(target)->GetHandle());
    if (!native || !GDK_IS_X11_WINDOW(native))
        return result;
    const ::Window to = GDK_WINDOW_XID(native);
    const std::string uriList = "file://" + path + "\r\n";
    const wxPoint at = target->ClientToScreen(wxPoint(target->GetClientSize().x / 2, target->GetClientSize().y / 2));
    source.Send(to, "XdndEnter", 5L << 24, static_cast<long>(source.Intern("text/uri-list")), 0, 0);
    source.Send(to, "XdndPosition", 0, (static_cast<long>(at.x) << 16) | at.y, CurrentTime,
                static_cast<long>(source.Intern("XdndActionCopy")));
    const std::optional<long> status = source.Await("XdndStatus", uriList, 3000);
    result.answered = status.has_value();
    result.accepted = status && (*status & 1) != 0;
    if (!result.accepted)
    {
        source.Send(to, "XdndLeave", 0, 0, 0, 0);
        PumpEvents(100);
        return result;
    }
    source.Send(to, "XdndDrop", 0, CurrentTime, 0, 0);
    result.finished = source.Await("XdndFinished", uriList, 3000).has_value();
    return result;
}

namespace
{
std::optional<std::vector<long>> LongsOf(Display* display, ::Window window, const char* property)
{
    ::Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success ||
        !data || format != 32)
    {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    const long* values = reinterpret_cast<const long*>(data);
    std::vector<long> longs(values, values + count);
    XFree(data);
    return longs;
}

std::string NameOf(Display* display, ::Window window)
{
    ::Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 8)
        name.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return name;
}

// The managed top-level window whose title begins so, on the display; 0 when there is none.
::Window ManagedWindow(Display* display, const std::string& title)
{
    const std::optional<std::vector<long>> clients = LongsOf(display, DefaultRootWindow(display), "_NET_CLIENT_LIST");
    for (const long client : clients.value_or(std::vector<long>()))
        if (NameOf(display, static_cast<::Window>(client)).rfind(title, 0) == 0)
            return static_cast<::Window>(client);
    return 0;
}
}  // namespace

bool WindowManagerRuns(const std::string& display)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    const bool runs = LongsOf(x, DefaultRootWindow(x), "_NET_SUPPORTING_WM_CHECK").has_value();
    XCloseDisplay(x);
    return runs;
}

std::optional<ManagedPlace> FindManagedWindow(const std::string& display, const std::string& title)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return std::nullopt;
    std::optional<ManagedPlace> place;
    if (const ::Window window = ManagedWindow(x, title))
    {
        XWindowAttributes attributes{};
        ::Window child = 0;
        int left = 0;
        int top = 0;
        const std::vector<long> frame = LongsOf(x, window, "_NET_FRAME_EXTENTS").value_or(std::vector<long>());
        if (XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable && frame.size() == 4 &&
            XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &left, &top, &child))
            place = ManagedPlace{
                wxRect(left - static_cast<int>(frame[0]), top - static_cast<int>(frame[2]),
                       attributes.width + static_cast<int>(frame[0] + frame[1]),
                       attributes.height + static_cast<int>(frame[2] + frame[3])),
                wxSize(DisplayWidth(x, DefaultScreen(x)), DisplayHeight(x, DefaultScreen(x)))};
    }
    XCloseDisplay(x);
    return place;
}

bool AskManagedWindowToClose(const std::string& display, const std::string& title)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    const ::Window window = ManagedWindow(x, title);
    if (window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, window, False, NoEventMask, &event);
        XFlush(x);
    }
    XCloseDisplay(x);
    return window != 0;
}
