// Handlers of the main window whose commands are not part of the program yet. Each exists and
// is bound, so that every menu item, key and event already reaches its place; the commands
// themselves (import, projects, exports, options, legend editing, pages, drops) fill them.

#include <nlohmann/json.hpp>
#include <wx/log.h>

#include "MainFrame.h"

void MainFrame::OnOptions(wxCommandEvent&) {}
void MainFrame::OnAbout(wxCommandEvent&) {}


