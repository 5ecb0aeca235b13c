#include "Platform/Platform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace Platform
{
namespace
{
// What a paste takes at most, as a download does.
constexpr std::size_t kLargestOffer = std::size_t(1) << 30;
// A holder that sends no piece for this long has gone away.
constexpr gint64 kSilenceUs = 10 * G_USEC_PER_SEC;
}  // namespace

// The request in flight: a hidden window of its own receives the holder's answer and, for a
// large offer, each piece of it (the X selection's INCR protocol). Its events are taken where GDK
// reads them: the window has no widget, so that GTK, when this program itself holds the
// clipboard, sends its own pieces on the deletions it sees there.
struct ClipboardReader::Transfer
{
    ClipboardReader* reader = nullptr;
    GdkWindow* window = nullptr;
    GdkAtom target = GDK_NONE;
    bool inPieces = false;
    gint64 lastHeard = 0;
    guint watch = 0;

    void Finish(State state)
    {
        if (reader->state.load() != State::Reading)
            return;
        if (state != State::Done)
            std::vector<unsigned char>().swap(reader->bytes);
        reader->state = state;
    }

    // What the window's property holds now, with its type and format; it is cleared, which asks
    // the holder for the next piece.
    gint Read(guchar** data, GdkAtom* type, gint* format)
    {
        const gint length = gdk_selection_property_get(window, data, type, format);
        gdk_property_delete(window, gdk_atom_intern_static_string("GDK_SELECTION"));
        lastHeard = g_get_monotonic_time();
        return length;
    }

    // Adds the bytes; false, the transfer failed, when they would pass the largest offer taken.
    bool Add(const guchar* data, gint length)
    {
        const std::size_t size = data && length > 0 ? static_cast<std::size_t>(length) : 0;
        if (size > kLargestOffer - reader->bytes.size())
        {
            Finish(State::Failed);
            return false;
        }
        reader->bytes.insert(reader->bytes.end(), data, data + size);
        return true;
    }

    void OnAnswered(bool refused)
    {
        if (refused)
        {
            Finish(State::NotOffered);
            return;
        }
        guchar* data = nullptr;
        GdkAtom type = GDK_NONE;
        gint format = 0;
        const gint length = Read(&data, &type, &format);
        if (type == gdk_atom_intern_static_string("INCR"))
        {
            // The size comes first (a lower bound); the pieces follow, each once the last is taken.
            long announced = 0;
            if (data && format == 32 && length >= static_cast<gint>(sizeof(long)))
                std::memcpy(&announced, data, sizeof announced);
            reader->bytes.reserve(std::min(static_cast<std::size_t>(std::max(0L, announced)), kLargestOffer));
            inPieces = true;
        }
        else if (length < 0)
            Finish(State::NotOffered);
        else if (Add(data, length))
            Finish(State::Done);
        g_free(data);
    }

    void OnPiece()
    {
        guchar* data = nullptr;
        GdkAtom type = GDK_NONE;
        gint format = 0;
        const gint length = Read(&data, &type, &format);
        // The empty piece ends the transfer.
        if (Add(data, length) && length <= 0)
            Finish(State::Done);
        g_free(data);
    }

#ifdef GDK_WINDOWING_X11
    static GdkFilterReturn OnXEvent(GdkXEvent* raw, GdkEvent*, gpointer self)
    {
        auto* transfer = static_cast<Transfer*>(self);
        const XEvent* event = static_cast<const XEvent*>(raw);
        GdkDisplay* display = gdk_window_get_display(transfer->window);
        if (transfer->reader->state.load() != State::Reading)
            return GDK_FILTER_CONTINUE;
        if (event->type == SelectionNotify &&
            event->xselection.selection == gdk_x11_atom_to_xatom_for_display(display, GDK_SELECTION_CLIPBOARD) &&
            event->xselection.target == gdk_x11_atom_to_xatom_for_display(display, transfer->target))
        {
            transfer->OnAnswered(event->xselection.property == None);
            return GDK_FILTER_REMOVE;
        }
        // Only the new pieces: the deletions go on to GTK, which sends on them as a holder.
        if (event->type == PropertyNotify && transfer->inPieces && event->xproperty.state == PropertyNewValue &&
            event->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(display, "GDK_SELECTION"))
        {
            transfer->OnPiece();
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }
#endif

    static gboolean OnWatch(gpointer self)
    {
        auto* transfer = static_cast<Transfer*>(self);
        if (transfer->reader->state.load() == State::Reading && g_get_monotonic_time() - transfer->lastHeard > kSilenceUs)
            transfer->Finish(State::Failed);
        return G_SOURCE_CONTINUE;
    }
};

ClipboardReader::ClipboardReader(const char* mimeType)
{
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display))
    {
        transfer = std::make_unique<Transfer>();
        transfer->reader = this;
        transfer->target = gdk_atom_intern(mimeType, FALSE);
        GdkWindowAttr attributes{};
        attributes.window_type = GDK_WINDOW_TEMP;
        attributes.wclass = GDK_INPUT_ONLY;
        attributes.x = -100;
        attributes.y = -100;
        attributes.width = 10;
        attributes.height = 10;
        attributes.event_mask = GDK_PROPERTY_CHANGE_MASK;
        transfer->window = gdk_window_new(nullptr, &attributes, GDK_WA_X | GDK_WA_Y);
        gdk_window_add_filter(transfer->window, Transfer::OnXEvent, transfer.get());
        transfer->lastHeard = g_get_monotonic_time();
        transfer->watch = g_timeout_add(500, Transfer::OnWatch, transfer.get());
        gdk_selection_convert(transfer->window, GDK_SELECTION_CLIPBOARD, transfer->target, GDK_CURRENT_TIME);
        return;
    }
#endif
    const bool offered = ReadClipboardBytes(mimeType, [this](const unsigned char* data, std::size_t size) {
        bytes.assign(data, data + size);
    });
    state = offered ? State::Done : State::NotOffered;
}

ClipboardReader::~ClipboardReader()
{
    if (!transfer)
        return;
    g_source_remove(transfer->watch);
#ifdef GDK_WINDOWING_X11
    gdk_window_remove_filter(transfer->window, Transfer::OnXEvent, transfer.get());
#endif
    gdk_window_destroy(transfer->window);
}
}  // namespace Platform
