#pragma once

#include <wx/iconbndl.h>
#include <wx/image.h>

namespace AppResources
{
// The splash picture (732 x 466 pixels).
wxImage GetSplashImage();
// The program icon in every size it comes in, in the light or the dark variant.
wxIconBundle GetAppIcons(bool dark);
}  // namespace AppResources
