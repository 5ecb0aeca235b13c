#pragma once

// What stands in on Linux (GTK) for the services that the program takes from Windows: the
// settings store's location, the log folder, memory status, the splash screen's sleep, dark mode,
// light or dark colours, the web view runtime check, where the keyboard focus types, list heights
// and controls placed in status-bar fields. A port to another system starts here.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/colour.h>
#include <wx/statusbr.h>
#include <wx/string.h>
#include <wx/window.h>

class wxConfigBase;
class wxTopLevelWindow;

namespace Platform
{
// The per-user settings store: a wxFileConfig in the XDG layout,
// $XDG_CONFIG_HOME (or ~/.config)/<app name>/<app name>.conf, in UTF-8 and checked before it is
// parsed (AppSettingsStore::OpenSettingsFile). Same key paths as the registry.
wxConfigBase* CreateSettingsStore();

// Hands the bytes that the clipboard offers in the format (a MIME type, "image/png") to use,
// which reads them where they are; false when none are offered or they cannot be read. An empty
// offer is handed on as no bytes: the toolkit's clipboard asserts on one.
bool ReadClipboardBytes(const char* mimeType, const std::function<void(const unsigned char*, std::size_t)>& use);

// Reads what the clipboard offers in a format (a MIME type, "image/png") from whichever program
// holds it. Made on the window's thread; Read then takes the bytes on a worker, through a
// connection of its own to the X server, in the pieces the holder sends (the X selection's INCR
// protocol), so that no piece, however large or however many, costs the window any time. The
// transfer is bounded as a download is: by the largest picture's bytes, by its whole time and by
// the holder's silence. Without X, the toolkit's own read happens at once, on the window's thread.
class ClipboardReader
{
public:
    struct Limits
    {
        // The most bytes taken: what the image reader takes of a picture in memory.
        std::size_t maxBytes = std::size_t(1) << 30;
        // A holder that sends nothing for this long has gone away.
        long silenceSeconds = 10;
        // The whole transfer, however steadily the holder sends, ends after this long.
        long totalSeconds = 60;
    };
    enum class State
    {
        Reading,
        Done,
        NotOffered,  // nothing in that format, or the holder refused it
        TooLarge,    // more than maxBytes announced or sent
        TooSlow,     // still coming after totalSeconds
        Silent,      // the holder sent nothing for silenceSeconds (or went away half-way)
        Failed,      // the X server could not be reached or broke the connection
        Stopped,     // the stop was set
    };
    // How far the transfer is: the bytes received and the size the holder announced (-1 when it
    // announced none).
    using ProgressCallback = std::function<void(std::uint64_t received, std::int64_t announced)>;

    ClipboardReader(const char* mimeType, Limits limits);
    ~ClipboardReader();
    ClipboardReader(const ClipboardReader&) = delete;
    ClipboardReader& operator=(const ClipboardReader&) = delete;

    // Takes the bytes until they are whole or refused, or the stop is set (looked at every 50 ms);
    // calls progress about every quarter of a second. On any thread, once; returns the state at
    // once when the reading already ended (without X).
    State Read(const std::atomic<bool>& stop, const ProgressCallback& progress);
    State GetState() const { return state.load(); }
    const Limits& GetLimits() const { return limits; }
    // The bytes once Done.
    std::vector<unsigned char> TakeBytes() { return std::move(bytes); }

private:
    std::string mimeType;
    Limits limits;
    // The X display the toolkit uses, by its name; empty without X.
    std::string display;
    std::atomic<State> state{State::Reading};
    std::vector<unsigned char> bytes;
};

// The folder for log files: $XDG_DATA_HOME (or ~/.local/share)/<app name>. Not created here.
wxString GetLogDirectory();

// Free physical memory in bytes; -1 when the system does not say.
long long GetFreeMemoryBytes();

// Gives the memory the C library keeps of freed blocks back to the system. After a panel is
// replaced the library would otherwise keep the old panel's pages and the import's buffers for
// later requests, and the program's memory would grow from one import to the next.
void ReturnFreedMemory();

// The splash screen's sleep on the GUI thread, during which the web views still get what they
// ask the thread for: WebKit's views load their pages through it (the memory scheme, their load
// notices, the toolkit's timers), so that a window built behind the splash has its pages loaded
// when it shows. What the user does, and the command events queued meanwhile, wait for the main
// loop as they would through a plain sleep. Returns when the time has passed, not before.
void SleepServingPages(unsigned long milliseconds);

// Applies the appearance choice before any window exists: 0 follows the GTK theme, 1 asks
// GTK for the dark variant of the theme, 2 (and anything else) for the light one.
void ApplyAppearance(int appearance);

// The colour for the current system appearance.
wxColour SelectLightDark(const wxColour& light, const wxColour& dark);

// Whether the toolkit's WebKit web view is available and a view can be created: an empty text
// when it is, otherwise what is missing, for the user.
wxString CheckWebViewRuntime();

// Lets a small button show its one glyph: the GTK theme's padding and minimum sizes leave a
// 32-pixel button no room for a 14-point label, which it then does not draw at all.
void MakeGlyphButton(wxWindow* button);

// Gives a text button that sits in a status-bar field room beside its label: the field is lower
// than the theme's button, and a button fitted to its text (wxBU_EXACTFIT) has no padding, so that
// its label touched its frame.
void MakeStatusBarButton(wxWindow* button);

// The window manager's close requests of a window (its title bar's close button). The toolkit
// drops them where the window could not take them at once: GTK's port of the toolkit while the
// window is disabled, as every window is while work runs off the window's thread, and GTK itself
// while a modal dialog, a menu or a popup holds the input, when no handler sees them at all. While
// the watch lives, every request goes to the call, queued on the window's thread, in place of the
// toolkit's handling: on X11 each one as the window manager sent it; on other displays those
// that come while the window is disabled.
class CloseRequestWatch
{
public:
    CloseRequestWatch(wxTopLevelWindow* window, std::function<void()> requested);
    ~CloseRequestWatch();
    CloseRequestWatch(const CloseRequestWatch&) = delete;
    CloseRequestWatch& operator=(const CloseRequestWatch&) = delete;

private:
    wxTopLevelWindow* window;
    std::function<void()> requested;
    unsigned signal = 0;
    unsigned long hook = 0;
    unsigned long realized = 0;
};

// Keeps the place that the toolkit was given for a top-level window that is not shown yet when it
// shows: the toolkit creates the window's native window at the screen's top left before it shows
// it, and a window manager that honours the program's place (openbox) keeps it there.
void KeepPlaceWhenShown(wxTopLevelWindow* window);

// Adds the text to the end of the title a top-level window shows: also to that of the toolkit's
// message boxes, whose shown title the toolkit sets only before they show.
void AppendToShownTitle(wxWindow* window, const wxString& text);

// Whether a modal dialog, a menu or a popup of the program holds the input that the window would
// otherwise get (GTK's grab).
bool InputHeldElsewhere(const wxTopLevelWindow* window);

// Whether the keyboard focus of the window's top-level window lies in a field that takes typed
// text (an editable entry or text view, such as the legend's name editor), whose keys are its own.
bool FocusTakesTyping(const wxWindow* window);

// Gives a list box the height that shows all of its rows: the toolkit sizes it from the font,
// and GTK's rows are taller, so that a list of three showed two and a half behind a scroll bar.
void FitListToRows(wxWindow* list);

// Keeps a control placed inside one field of a status bar, following the bar's size: centred in
// the field, or at its right end (the field's text stays readable to its left).
class StatusBarFieldControl
{
public:
    enum class Where
    {
        Centre,
        End,
    };
    StatusBarFieldControl(wxStatusBar* bar, int field, wxWindow* control, Where where = Where::Centre);
    ~StatusBarFieldControl();
    StatusBarFieldControl(const StatusBarFieldControl&) = delete;
    StatusBarFieldControl& operator=(const StatusBarFieldControl&) = delete;
    // Call after the field widths change.
    void Place();

private:
    void OnSize(wxSizeEvent& event);

    wxStatusBar* bar;
    int field;
    wxWindow* control;
    Where where;
};
}  // namespace Platform
