#include "SettingsProvider.h"

#include "AppSettings.h"

namespace
{
AppSettings* installed = nullptr;
}  // namespace

AppSettings& GetAppSettings()
{
    if (installed)
        return *installed;
    static AppSettings defaults;
    return defaults;
}

// Passing nullptr returns to the default record.
void InstallAppSettings(AppSettings* settings)
{
    installed = settings;
}
