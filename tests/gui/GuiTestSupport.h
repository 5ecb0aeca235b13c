#pragma once

#include <string>

// The fresh HOME of this test run.
const std::string& TestHome();
// The file named on the program's command line in these tests.
inline constexpr const char* kCommandLineFile = "sample.PNG";
// Writes a settings file into the fresh HOME before the program starts.
void PrepareStoredSettings();
// Lets the toolkit process pending events for about the given time.
void PumpEvents(int milliseconds);
// Starts the program once for all tests of the run; true when its main window is up.
bool StartProgram();
