/*
 * Carries out desktop tasks on GTK: reading the clipboard, finding the settings and log folders,
 * switching between light and dark, testing that WebKit works, and adjusting native widgets behind
 * wxWidgets controls. The functions are largely independent; those that adjust a widget reach the
 * GTK object behind the wx window and do nothing when there is none. What outlives a call is held
 * by GTK: its global settings, style providers and a signal handler. StatusBarFieldControl is the
 * exception, staying bound to a status bar's size event for its lifetime and placing its control
 * again at each one.
 */
#include "Platform/Platform.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <wx/app.h>
#include <wx/toplevel.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include "AppSettingsStore.h"
#include "Platform/PageWebView.h"

namespace Platform
{
namespace
{
// An unset, empty or relative value falls back to the folder under the home directory, as the XDG
// rules ask. With XDG_CONFIG_HOME set to "conf", the result is still ".config" under home.
wxString XdgDir(const char* variable, const wxString& fallback)
{
    wxString dir;
    if (wxGetEnv(variable, &dir) && wxFileName(dir).IsAbsolute())
        return dir;
    return wxFileName::GetHomeDir() + "/" + fallback;
}
}  // namespace

// The wait runs the main loop until the clipboard's owner answers, so other events may be handled
// before this returns. The bytes belong to the selection data and are freed right after the
// callback, which must copy what it wants to keep.
bool ReadClipboardBytes(const char* mimeType, const std::function<void(const unsigned char*, std::size_t)>& use)
{
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkSelectionData* data =
        clipboard ? gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(mimeType, FALSE)) : nullptr;
    if (!data)
        return false;
    const gint length = gtk_selection_data_get_length(data);
    const guchar* bytes = gtk_selection_data_get_data(data);
    // A negative length means the type could not be supplied: the callback is not run and the
    // result is false. Empty content is a success and reaches the callback as a null pointer with
    // size 0.
    if (length >= 0)
        use(length > 0 ? bytes : nullptr, length > 0 && bytes ? static_cast<std::size_t>(length) : 0);
    gtk_selection_data_free(data);
    return length >= 0;
}

wxConfigBase* CreateSettingsStore()
{
    const wxString app = wxTheApp ? wxTheApp->GetAppName() : wxString("Tavro");
    const wxString dir = XdgDir("XDG_CONFIG_HOME", ".config") + "/" + app;
    // The full flag also makes missing parent folders, such as ".config" in a new home directory.
    if (!wxFileName::DirExists(dir))
        wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return AppSettingsStore::OpenSettingsFile(dir + "/" + app + ".conf", app,
                                              wxTheApp ? wxTheApp->GetVendorName() : wxString());
}

// Only composes the path; unlike CreateSettingsStore, it does not make the folder.
wxString GetLogDirectory()
{
    const wxString app = wxTheApp ? wxTheApp->GetAppName() : wxString("Tavro");
    return XdgDir("XDG_DATA_HOME", ".local/share") + "/" + app;
}

// The result is -1 when the system gives no figure, so test for a negative value before comparing.
long long GetFreeMemoryBytes()
{
    return wxGetFreeMemory().GetValue();
}

void ReturnFreedMemory()
{
#ifdef __GLIBC__
    // The allocator keeps freed memory for reuse; this hands unused pages back to the system, with
    // 0 asking for no spare room at the top of the heap. Without glibc the function does nothing.
    malloc_trim(0);
#endif
}

// Timer and paint handlers run inside this call, so callers must expect state to change meanwhile.
// The deadline is fixed at the start, so time spent in handlers counts towards the wait, and a
// slow handler can overrun it. A wait of 0 still serves events once.
void SleepServingPages(unsigned long milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // User input and command events (the frame-loaded notice among them) are kept for later.
    constexpr long kServed = wxEVT_CATEGORY_UI | wxEVT_CATEGORY_TIMER;
    // Before the main loop runs, a loop of its own, active while it yields, so that the queued
    // events and the timers see which events it serves.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    // Declared before the activator so that it is destroyed after it: the previous active loop is
    // restored before this one goes away.
    std::unique_ptr<wxEventLoopBase> ownLoop;
    std::unique_ptr<wxEventLoopActivator> activator;
    if (!loop)
    {
        ownLoop = std::make_unique<wxEventLoop>();
        loop = ownLoop.get();
        activator = std::make_unique<wxEventLoopActivator>(loop);
    }
    for (;;)
    {
        loop->YieldFor(kServed);
        // Rounded up so that the wait never ends early: 0.3 ms left counts as 1 ms, where
        // truncation would give 0 and return.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        // Short naps keep the pages served without spinning. With 12 ms left and nothing to do,
        // the sleeps are about 5, 5 and 2 ms.
        wxMilliSleep(static_cast<unsigned long>(std::min<long long>(left.count(), 5)));
    }
}

// 0 leaves GTK's settings as they are, including what an earlier call set; 1 asks for dark, and
// any other value for light.
void ApplyAppearance(int appearance)
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings || appearance == 0)
        return;
    const gboolean dark = appearance == 1;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    if (dark)
        return;
    // A theme that is dark by its name ("Adwaita-dark") ignores the preference.
    gchar* name = nullptr;
    g_object_get(settings, "gtk-theme-name", &name, nullptr);
    if (name)
    {
        const wxString theme = wxString::FromUTF8(name);
        g_free(name);
        // The test ignores case, but the cut keeps the name's own spelling: "Adwaita-dark" has 12
        // characters, and the first 7 give "Adwaita".
        if (theme.Lower().EndsWith("-dark"))
            g_object_set(settings, "gtk-theme-name", theme.Left(theme.length() - 5).utf8_str().data(), nullptr);
    }
}

// Decided at each call, so a colour fetched earlier does not follow a later change of appearance.
wxColour SelectLightDark(const wxColour& light, const wxColour& dark)
{
    return wxSystemSettings::GetAppearance().IsDark() ? dark : light;
}

// An empty string means the web view works; otherwise the result is a translated message to show
// the user.
wxString CheckWebViewRuntime()
{
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendWebKit))
        return _("The toolkit's WebKit web view (package libwxgtk-webview3.2-1) is missing from this system.");
    // Only a view that really comes up proves that WebKitGTK works. It is the first view of the
    // run, so WebKit is set up for the pages before it; and it is made straight through WebKit
    // and loads nothing, because a view of the toolkit loads a blank page at once, which starts
    // a web process for nothing.
    PreparePageWebViews();
    GtkWidget* view = webkit_web_view_new();
    const bool created = view != nullptr;
    if (view)
    {
        // A new widget has a floating reference. Sinking it gives this function a reference of its
        // own, which keeps the object valid through the destroy call until the unref.
        g_object_ref_sink(view);
        gtk_widget_destroy(view);
        g_object_unref(view);
    }
    if (!created)
        return _("A WebKit web view could not be created: WebKitGTK (package libwebkit2gtk-4.0-37) is missing or "
                 "does not work on this system.");
    return wxString();
}

void MakeGlyphButton(wxWindow* button)
{
    GtkWidget* widget = button ? static_cast<GtkWidget*>(button->GetHandle()) : nullptr;
    if (!widget)
        return;
    // Made on first use and shared by all these buttons; this reference is kept for the rest of
    // the run.
    static GtkCssProvider* provider = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "button { padding: 0; min-width: 0; min-height: 0; }", -1, nullptr);
        return css;
    }();
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The label inside keeps its own padding through the theme; the button's child carries it.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)))
        gtk_style_context_add_provider(gtk_widget_get_style_context(child), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void MakeStatusBarButton(wxWindow* button)
{
    GtkWidget* widget = button ? static_cast<GtkWidget*>(button->GetHandle()) : nullptr;
    if (!widget)
        return;
    static GtkCssProvider* provider = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "button { padding: 0 6px; min-height: 0; }", -1, nullptr);
        return css;
    }();
    // One step above the application priority, so these rules win over those of MakeGlyphButton if
    // a button receives both.
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    // The cached best size was measured with the old padding. StatusBarFieldControl places by best
    // size, so style a button before handing it over, or it keeps its former size until the bar is
    // next resized.
    button->InvalidateBestSize();
}

// Call this before the window is first realized, since afterwards it does nothing. The position is
// read when the handler runs, so one set between this call and showing the window still counts.
void KeepPlaceWhenShown(wxTopLevelWindow* window)
{
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    if (!widget || gtk_widget_get_realized(widget))
        return;
    // Once, right after the native window is made and before it is mapped.
    struct Place
    {
        wxTopLevelWindow* window;
        gulong handler = 0;
    };
    // Owned by the signal connection, whose destroy callback deletes it, whether the handler
    // disconnects itself or the widget goes away unrealized.
    auto* place = new Place{window};
    place->handler = g_signal_connect_data(
        widget, "realize",
        G_CALLBACK(+[](GtkWidget* realized, gpointer data) {
            auto* place = static_cast<Place*>(data);
            if (GdkWindow* native = gtk_widget_get_window(realized))
            {
                const wxPoint at = place->window->GetPosition();
                gdk_window_move(native, at.x, at.y);
            }
            g_signal_handler_disconnect(realized, place->handler);
        }),
        place, [](gpointer data, GClosure*) { delete static_cast<Place*>(data); }, G_CONNECT_AFTER);
}

// Only the native title changes; the one wxWidgets holds stays as it was, and setting a title
// through it replaces this text. Repeated calls add up, and an untitled window shows the text
// alone.
void AppendToShownTitle(wxWindow* window, const wxString& text)
{
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    if (!widget || !GTK_IS_WINDOW(widget))
        return;
    const gchar* shown = gtk_window_get_title(GTK_WINDOW(widget));
    const wxString title = shown && *shown ? wxString::FromUTF8(shown) + wxString::FromUTF8(" \xE2\x80\x94 ") + text : text;
    gtk_window_set_title(GTK_WINDOW(widget), title.utf8_str());
}

// Looks at the focus widget of the whole top-level window, so any child of it may be passed.
// Read-only fields give false, as do widgets that are neither an editable nor a text view.
bool FocusTakesTyping(const wxWindow* window)
{
    if (!window || !window->GetHandle())
        return false;
    GtkWidget* top = gtk_widget_get_toplevel(window->GetHandle());
    if (!GTK_IS_WINDOW(top))
        return false;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
    if (focus && GTK_IS_EDITABLE(focus))
        return gtk_editable_get_editable(GTK_EDITABLE(focus));
    if (focus && GTK_IS_TEXT_VIEW(focus))
        return gtk_text_view_get_editable(GTK_TEXT_VIEW(focus));
    return false;
}

// Raises the minimum height so that all top-level rows show without scrolling, judging heights by
// the first column. An empty list, or a control not built as a tree view in a scrolled window, is
// left alone.
void FitListToRows(wxWindow* list)
{
    GtkWidget* scrolled = list ? list->GetHandle() : nullptr;
    GtkWidget* rows = scrolled && GTK_IS_SCROLLED_WINDOW(scrolled) ? gtk_bin_get_child(GTK_BIN(scrolled)) : nullptr;
    if (!rows || !GTK_IS_TREE_VIEW(rows))
        return;
    GtkTreeView* view = GTK_TREE_VIEW(rows);
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GtkTreeViewColumn* column = gtk_tree_view_get_column(view, 0);
    GtkTreeIter row;
    if (!model || !column || !gtk_tree_model_get_iter_first(model, &row))
        return;
    // The rows are not measured before they are shown: each one's cell is measured here, with
    // the space the view puts between rows.
    int height = 0;
    int count = 0;
    do
    {
        // Loads this row into the column's renderers first; the size query measures whatever they
        // currently hold.
        gtk_tree_view_column_cell_set_cell_data(column, model, &row, FALSE, FALSE);
        int cell = 0;
        gtk_tree_view_column_cell_get_size(column, nullptr, nullptr, nullptr, nullptr, &cell);
        height += cell;
        ++count;
    } while (gtk_tree_model_iter_next(model, &row));
    int separator = 0;
    gtk_widget_style_get(rows, "vertical-separator", &separator, nullptr);
    // Three rows of 22 with a separator of 2 make 66 + 6 = 72; a border of 1 above and below then
    // brings it to 74.
    height += count * separator;
    // The scrolled window's frame around the rows.
    GtkStyleContext* style = gtk_widget_get_style_context(scrolled);
    GtkBorder border{};
    gtk_style_context_get_border(style, gtk_style_context_get_state(style), &border);
    height += border.top + border.bottom;
    list->SetMinSize(wxSize(list->GetMinSize().x, std::max(height, list->GetBestSize().y)));
}

// The bar and the control are not owned, and the bar must outlive this object because the
// destructor unbinds from it. Placing at once matters, as no size event need follow.
StatusBarFieldControl::StatusBarFieldControl(wxStatusBar* bar, int field, wxWindow* control, Where where)
    : bar(bar), field(field), control(control), where(where)
{
    bar->Bind(wxEVT_SIZE, &StatusBarFieldControl::OnSize, this);
    Place();
}

StatusBarFieldControl::~StatusBarFieldControl()
{
    bar->Unbind(wxEVT_SIZE, &StatusBarFieldControl::OnSize, this);
}

void StatusBarFieldControl::Place()
{
    wxRect rect;
    if (field < bar->GetFieldsCount() && bar->GetFieldRect(field, rect))
    {
        // At its best size, never larger than the field.
        wxSize size = control->GetBestSize();
        size.x = std::min(size.x, rect.width);
        size.y = std::min(size.y, rect.height);
        // GetRight is the last pixel inside the field, hence the + 1. For a field at 100, 80 wide,
        // and a control 30 wide, End gives 179 + 1 - 30 = 150 and centring gives 100 + 25 = 125.
        const int x = where == Where::End ? rect.GetRight() + 1 - size.x : rect.x + (rect.width - size.x) / 2;
        control->SetSize(x, rect.y + (rect.height - size.y) / 2, size.x, size.y);
    }
}

void StatusBarFieldControl::OnSize(wxSizeEvent& event)
{
    // Lets the status bar's own size handling run as well.
    event.Skip();
    Place();
}
}  // namespace Platform
