#include "Platform/Platform.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <xcb/xcb.h>

#include "BlockBuffer.h"

namespace Platform
{
namespace
{
// How often the transfer looks at its stop and its time while it waits for the holder.
constexpr int kLookMs = 50;
// The least time between two progress notices.
constexpr std::chrono::milliseconds kProgressInterval{250};

using Clock = std::chrono::steady_clock;

struct FreeReply
{
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// One transfer on a connection of its own: a window that is only the holder's address receives
// the answer in a property and, for a large offer, each piece of it after it deleted the last.
// Everything here runs on the reading thread; the toolkit's connection is never touched, so that
// when this program itself holds the clipboard, GTK answers on the window's thread as to anyone.
class Transfer
{
public:
    Transfer(const std::string& display, const std::string& mimeType, const ClipboardReader::Limits& limits)
        : limits(limits)
    {
        connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
        if (xcb_connection_has_error(connection))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        if (!screen)
            return;
        window = xcb_generate_id(connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, -100, -100, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        clipboard = Atom(connection, "CLIPBOARD");
        target = Atom(connection, mimeType.c_str());
        incremental = Atom(connection, "INCR");
        property = Atom(connection, "TAVRO_PASTE");
        ready = clipboard != XCB_ATOM_NONE && target != XCB_ATOM_NONE && incremental != XCB_ATOM_NONE &&
                property != XCB_ATOM_NONE;
    }
    ~Transfer()
    {
        if (window != XCB_NONE && !xcb_connection_has_error(connection))
            xcb_destroy_window(connection, window);
        xcb_disconnect(connection);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    ClipboardReader::State Run(const std::atomic<bool>& stop, const ClipboardReader::ProgressCallback& progress)
    {
        using State = ClipboardReader::State;
        if (!ready)
            return State::Failed;
        xcb_convert_selection(connection, window, clipboard, target, property, XCB_CURRENT_TIME);
        xcb_flush(connection);
        const Clock::time_point start = Clock::now();
        Clock::time_point lastHeard = start;
        Clock::time_point lastProgress = start;
        const int fd = xcb_get_file_descriptor(connection);
        for (;;)
        {
            while (xcb_generic_event_t* raw = xcb_poll_for_event(connection))
            {
                const Reply<xcb_generic_event_t> event(raw);
                const State state = Handle(*event);
                if (heard)
                {
                    heard = false;
                    lastHeard = Clock::now();
                }
                if (state != State::Reading)
                    return state;
            }
            if (xcb_connection_has_error(connection))
                return State::Failed;
            const Clock::time_point now = Clock::now();
            if (stop.load())
                return State::Stopped;
            if (now - start >= std::chrono::seconds(limits.totalSeconds))
                return State::TooSlow;
            if (now - lastHeard >= std::chrono::seconds(limits.silenceSeconds))
                return State::Silent;
            if (progress && now - lastProgress >= kProgressInterval)
            {
                lastProgress = now;
                progress(received, announced);
            }
            pollfd wait{fd, POLLIN, 0};
            poll(&wait, 1, kLookMs);
        }
    }

    // The bytes of a completed transfer, joined on the reading thread.
    std::vector<unsigned char> Bytes()
    {
        std::vector<unsigned char> out;
        blocks.MoveInto(out);
        return out;
    }

private:
    // Reads the property whole, at most the bytes still allowed (one more word, to tell a larger
    // one), and deletes it, which asks the holder for its next piece.
    Reply<xcb_get_property_reply_t> TakeProperty()
    {
        const std::size_t allowed = limits.maxBytes - std::min(received, limits.maxBytes);
        const auto words = static_cast<uint32_t>(std::min<std::size_t>(allowed / 4 + 1, UINT32_MAX / 4));
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words),
            nullptr));
        xcb_flush(connection);
        heard = true;
        return reply;
    }

    // Adds a piece's bytes; false when they pass the bound (or could not be held).
    bool Add(const xcb_get_property_reply_t& reply)
    {
        const auto length = static_cast<std::size_t>(xcb_get_property_value_length(&reply));
        if (reply.bytes_after > 0 || length > limits.maxBytes - received)
        {
            received = limits.maxBytes + 1;
            return false;
        }
        if (!blocks.Append(static_cast<const char*>(xcb_get_property_value(&reply)), length))
        {
            received = limits.maxBytes + 1;
            return false;
        }
        received += length;
        return true;
    }

    ClipboardReader::State Handle(const xcb_generic_event_t& event)
    {
        using State = ClipboardReader::State;
        switch (event.response_type & 0x7f)
        {
        case XCB_SELECTION_NOTIFY:
        {
            const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
            if (notify.requestor != window || notify.selection != clipboard || notify.target != target || answered)
                return State::Reading;
            answered = true;
            if (notify.property == XCB_ATOM_NONE)
                return State::NotOffered;
            const Reply<xcb_get_property_reply_t> reply = TakeProperty();
            if (!reply)
                return State::NotOffered;
            if (reply->type == incremental)
            {
                // The size comes first (a lower bound); the pieces follow, each once the last is
                // taken. A size beyond the bound is refused before any piece comes.
                if (reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4)
                {
                    uint32_t size = 0;
                    std::memcpy(&size, xcb_get_property_value(reply.get()), sizeof size);
                    announced = size;
                    if (size > limits.maxBytes)
                        return State::TooLarge;
                }
                inPieces = true;
                return State::Reading;
            }
            if (reply->type == XCB_ATOM_NONE)
                return State::NotOffered;
            return Add(*reply) ? State::Done : State::TooLarge;
        }
        case XCB_PROPERTY_NOTIFY:
        {
            const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (!inPieces || notify.window != window || notify.atom != property ||
                notify.state != XCB_PROPERTY_NEW_VALUE)
                return State::Reading;
            const Reply<xcb_get_property_reply_t> reply = TakeProperty();
            if (!reply)
                return State::Failed;
            // The empty piece ends the transfer.
            if (xcb_get_property_value_length(reply.get()) == 0 && reply->bytes_after == 0)
                return State::Done;
            return Add(*reply) ? State::Reading : State::TooLarge;
        }
        default:
            return State::Reading;
        }
    }

    ClipboardReader::Limits limits;
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t target = XCB_ATOM_NONE;
    xcb_atom_t incremental = XCB_ATOM_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    bool ready = false;
    bool answered = false;
    bool inPieces = false;
    // Set when the holder was heard from (a property taken).
    bool heard = false;
    std::size_t received = 0;
    std::int64_t announced = -1;
    BlockBuffer blocks;
};
}  // namespace

ClipboardReader::ClipboardReader(const char* mimeType, Limits limits) : mimeType(mimeType), limits(limits)
{
#ifdef GDK_WINDOWING_X11
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    if (gdkDisplay && GDK_IS_X11_DISPLAY(gdkDisplay))
    {
        const char* name = gdk_display_get_name(gdkDisplay);
        display = name ? name : "";
        return;
    }
#endif
    const bool offered = ReadClipboardBytes(mimeType, [this](const unsigned char* data, std::size_t size) {
        if (size <= this->limits.maxBytes)
            bytes.assign(data, data + size);
        else
            state = State::TooLarge;
    });
    if (state.load() == State::Reading)
        state = offered ? State::Done : State::NotOffered;
}

ClipboardReader::~ClipboardReader() = default;

ClipboardReader::State ClipboardReader::Read(const std::atomic<bool>& stop, const ProgressCallback& progress)
{
    if (state.load() != State::Reading)
        return state.load();
    Transfer transfer(display, mimeType, limits);
    const State outcome = transfer.Run(stop, progress);
    if (outcome == State::Done)
        bytes = transfer.Bytes();
    state = outcome;
    return outcome;
}
}  // namespace Platform
