#pragma once

// The one access point of the engine side to the run's settings record. The application object
// installs its record at start-up; tests install their own. Until something is installed, a
// default record is returned.
class AppSettings;
AppSettings& GetAppSettings();
void InstallAppSettings(AppSettings* settings);
