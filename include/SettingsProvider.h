#pragma once

// The one access point of the engine side to the run's settings record. The application object
// installs its record at start-up; tests install their own. Until something is installed, a
// default record is returned.
class AppSettings;
AppSettings& GetAppSettings();
void InstallAppSettings(AppSettings* settings);
// The threads a parallel step of the analyses may use: the settings' thread count, at most the
// processors the process may run on, and at least one; all of them for a count of 0.
int AnalysisThreadCount();
