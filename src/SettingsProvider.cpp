/*
 * Gives access to the settings record in use, the installed one or else a built-in default, and
 * derives the analysis thread count from it.
 */
#include "SettingsProvider.h"

#include <algorithm>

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

int AnalysisThreadCount()
{
    const std::uint32_t processors = AppSettings::LogicalProcessorCount();
    const std::uint32_t setting = GetAppSettings().numThreads;
    // With 8 processors, 0 gives 8, 3 stays 3 and 20 becomes 8.
    return static_cast<int>(setting == 0 ? processors : std::clamp<std::uint32_t>(setting, 1, processors));
}
