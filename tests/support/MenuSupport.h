#pragma once

// Reading the context menus that the main window hands to its answerMenu hook.

#include <string>
#include <vector>

#include <wx/menu.h>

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
