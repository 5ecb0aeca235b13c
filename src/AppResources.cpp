#include "AppResources.h"

#include <wx/mstream.h>

#include "AppResourceData.h"

namespace AppResources
{
namespace
{
wxImage LoadPng(const char* name)
{
    const AppResource* resource = FindAppResource(name);
    if (!resource)
        return wxImage();
    wxMemoryInputStream stream(resource->data, resource->size);
    return wxImage(stream, wxBITMAP_TYPE_PNG);
}
}  // namespace

wxImage GetSplashImage()
{
    return LoadPng("splash.png");
}

wxIconBundle GetAppIcons(bool dark)
{
    wxIconBundle icons;
    for (int side : {16, 24, 32, 48, 64, 96, 128, 256})
    {
        const wxString name = wxString::Format("icon_%s_%d.png", dark ? "dark" : "light", side);
        const wxImage image = LoadPng(name.utf8_str());
        if (image.IsOk())
        {
            wxIcon icon;
            icon.CopyFromBitmap(wxBitmap(image));
            icons.AddIcon(icon);
        }
    }
    return icons;
}
}  // namespace AppResources
