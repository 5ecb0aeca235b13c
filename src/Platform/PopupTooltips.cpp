#include "Platform/PopupTooltips.h"

#include <cstring>

#include <gtk/gtk.h>

namespace Platform
{
void HideTooltips()
{
    // GTK takes its tooltip for hidden once its window is: the next hover shows it as usual.
    GList* windows = gtk_window_list_toplevels();
    for (GList* each = windows; each; each = each->next)
    {
        GtkWidget* window = GTK_WIDGET(each->data);
        if (std::strcmp(G_OBJECT_TYPE_NAME(window), "GtkTooltipWindow") == 0 && gtk_widget_get_visible(window))
            gtk_widget_hide(window);
    }
    g_list_free(windows);
}
}  // namespace Platform
