// Another program's clipboard offer, for the paste of what it holds: the test program or the road
// driver started again as a process of its own, with its own connection to the X server, owns the
// clipboard and hands a file's bytes over as "image/png", in pieces as large programs do (the
// INCR protocol). Kept apart: the X headers' macros clash with the toolkit's names.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Owns the clipboard until another program takes it or the process is ended; says "offered" on
// the standard output once it does. Each piece has at most that many bytes, after that pause. An
// endless offer announces the file's size but never ends: after the file it sends its bytes
// again, piece after piece, for as long as the receiver takes them.
int OfferClipboard(const char* path, std::size_t piece, int pauseMs, bool endless)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Display* display = XOpenDisplay(nullptr);
    if (!display || bytes.empty())
        return 1;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom png = XInternAtom(display, "image/png", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom incremental = XInternAtom(display, "INCR", False);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    XSync(display, False);
    std::printf("offered\n");
    std::fflush(stdout);
    Window receiver = 0;
    Atom property = 0;
    size_t sent = 0;
    bool sending = false;
    for (;;)
    {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionClear)
            return 0;
        if (event.type == SelectionRequest)
        {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = request.property;
            if (request.target == targets)
            {
                Atom offered[] = {targets, png};
                XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(offered), 2);
            }
            else if (request.target == png && !sending)
            {
                // The size first; each piece follows once the receiver has taken the last.
                XSelectInput(display, request.requestor, PropertyChangeMask);
                long size = static_cast<long>(bytes.size());
                XChangeProperty(display, request.requestor, request.property, incremental, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&size), 1);
                receiver = request.requestor;
                property = request.property;
                sent = 0;
                sending = true;
            }
            else
                reply.xselection.property = None;
            XSendEvent(display, request.requestor, False, 0, &reply);
            XFlush(display);
        }
        else if (event.type == PropertyNotify && sending && event.xproperty.window == receiver &&
                 event.xproperty.atom == property && event.xproperty.state == PropertyDelete)
        {
            if (endless && sent == bytes.size())
                sent = 0;
            const size_t next = std::min(piece, bytes.size() - sent);
            if (pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            if (endless && next < piece)
            {
                // A whole piece, from the file's bytes over again.
                std::vector<unsigned char> whole(piece);
                for (size_t i = 0; i < piece; ++i)
                    whole[i] = bytes[(sent + i) % bytes.size()];
                XChangeProperty(display, receiver, property, png, 8, PropModeReplace, whole.data(),
                                static_cast<int>(piece));
                XFlush(display);
                sent = (sent + piece) % bytes.size();
                continue;
            }
            XChangeProperty(display, receiver, property, png, 8, PropModeReplace, bytes.data() + sent,
                            static_cast<int>(next));
            XFlush(display);
            sent += next;
            // The empty piece ends the transfer.
            sending = next > 0;
        }
    }
}
