#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include <wx/string.h>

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

class wxTopLevelWindow;
// Sends the window manager's close request for the window (its title bar's close button), as the
// X server delivers it.
void SendWindowManagerClose(wxTopLevelWindow* window);

// A file in the fresh HOME.
inline wxString HomeFile(const std::string& name)
{
    return wxString::FromUTF8(TestHome() + "/" + name);
}

// The bytes of a file; none where it cannot be read.
inline std::string ReadBytes(const wxString& path)
{
    std::ifstream in(path.utf8_string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
