#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <wx/gdicmn.h>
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

class wxWindow;
// A file dragged from another program (its own connection to the X server) and dropped in the
// middle of the window, handling the program's events meanwhile: whether the window answered the
// drag, took the drop, and finished it (having asked for and got the file's name).
struct DropThroughX
{
    bool answered = false;
    bool accepted = false;
    bool finished = false;
};
DropThroughX DropFileThroughX(wxWindow* target, const std::string& path);

// Another X display (":5"), as a window manager sees it. Whether a window manager runs there.
bool WindowManagerRuns(const std::string& display);
// A window the window manager manages there: its frame on the screen, title bar and borders
// included, and the screen's size.
struct ManagedPlace
{
    wxRect frame;
    wxSize screen;
};
// The shown window whose title begins so; nothing while there is none.
std::optional<ManagedPlace> FindManagedWindow(const std::string& display, const std::string& title);
// Sends that window the window manager's close request; false when there is none.
bool AskManagedWindowToClose(const std::string& display, const std::string& title);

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
