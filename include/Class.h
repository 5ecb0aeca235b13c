#pragma once

#include <wx/string.h>

// One colour class of a panel: a facies with its colour, name and flags.
struct Class
{
    bool Show = true;   // drawn in charts and overlays
    wxString Colour;    // #RRGGBB (or #RRGGBBAA when not opaque)
    wxString Name;
    bool Use = true;    // counted by the analyses

    Class() = default;
    Class(bool show, const wxString& colour, const wxString& name, bool use)
        : Show(show), Colour(colour), Name(name), Use(use)
    {
    }

    bool operator==(const Class& other) const
    {
        return Show == other.Show && Colour == other.Colour && Name == other.Name && Use == other.Use;
    }
    bool operator!=(const Class& other) const { return !(*this == other); }
};
