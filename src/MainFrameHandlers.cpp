// Handlers of the main window whose commands are not part of the program yet. Each exists and
// is bound, so that every menu item, key and event already reaches its place; the commands
// themselves (import, projects, exports, options, legend editing, pages, drops) fill them.

#include <wx/log.h>

#include "MainFrame.h"

bool MainFrame::LoadProject(const wxString&)
{
    return false;
}


void MainFrame::OnNewProject(wxCommandEvent&) {}
void MainFrame::OnOpenProject(wxCommandEvent&) {}
void MainFrame::OnImportImage(wxCommandEvent&) {}
void MainFrame::OnSaveProject(wxCommandEvent&) {}
void MainFrame::OnSaveProjectAs(wxCommandEvent&) {}
void MainFrame::OnExportImage(wxCommandEvent&) {}
void MainFrame::OnExportClassAsImages(wxCommandEvent&) {}
void MainFrame::OnExportObjectStats(wxCommandEvent&) {}
void MainFrame::OnOptions(wxCommandEvent&) {}
void MainFrame::OnAbout(wxCommandEvent&) {}
void MainFrame::OnRecentFile(wxCommandEvent&) {}

void MainFrame::OnImagePanelRightUp(wxMouseEvent& event)
{
    event.Skip();
}

void MainFrame::OnImageFileDrop(wxCommandEvent&) {}
void MainFrame::OnURLDrop(wxCommandEvent&) {}
void MainFrame::OnUpdateOptionsRequested(wxCommandEvent&) {}

// Closing goes ahead until unsaved work can be asked about.
void MainFrame::OnClose(wxCloseEvent& event)
{
    closing = true;
    event.Skip();
}
