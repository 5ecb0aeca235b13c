#pragma once

#include "AppSettings.h"
#include "SettingsProvider.h"

// A settings record of the test's own, installed as the run's record while it lives.
class ScopedSettings
{
public:
    ScopedSettings() { InstallAppSettings(&settings); }
    ~ScopedSettings() { InstallAppSettings(nullptr); }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

    AppSettings settings;
};
