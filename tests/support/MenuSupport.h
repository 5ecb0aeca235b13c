#pragma once

// Reading the context menus that the main window hands to its answerMenu hook, and choosing in
// the menus it shows itself.

#include <string>
#include <vector>

#include <wx/menu.h>

#include <gtk/gtk.h>

// What a menu shows: each item's label without mnemonics, "-" for a separator, and "(off)" after
// a disabled item.
inline std::vector<std::string> MenuLabels(const wxMenu& menu)
{
    std::vector<std::string> labels;
    for (const wxMenuItem* item : menu.GetMenuItems())
        labels.push_back(item->IsSeparator()
                             ? "-"
                             : item->GetItemLabelText().utf8_string() + (item->IsEnabled() ? "" : "(off)"));
    return labels;
}

// The id of the item of that label (without mnemonics); wxID_NONE when the menu has none.
inline int MenuItemId(const wxMenu& menu, const wxString& label)
{
    for (const wxMenuItem* item : menu.GetMenuItems())
        if (!item->IsSeparator() && item->GetItemLabelText() == label)
            return item->GetId();
    return wxID_NONE;
}

// Chooses the item of that label in the shown popup menu (GTK's own), then closes the menu;
// false while no such menu is shown.
inline bool ChooseMenuItem(const char* label)
{
    bool chosen = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node && !chosen; node = node->next)
    {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(node->data));
        if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_visible(child))
            continue;
        GList* items = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* item = items; item; item = item->next)
        {
            const gchar* text = GTK_IS_MENU_ITEM(item->data) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item->data)) : nullptr;
            if (text && g_strcmp0(text, label) == 0)
            {
                gtk_menu_item_activate(GTK_MENU_ITEM(item->data));
                chosen = true;
                break;
            }
        }
        g_list_free(items);
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(child));
    }
    g_list_free(windows);
    return chosen;
}
