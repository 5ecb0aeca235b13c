#pragma once

#include <string>

#include <wx/gdicmn.h>

// Where the main window was left in an earlier run, as the settings of the fresh HOME say: a size
// narrower than all its contents would like.
inline const wxRect kStoredWindow(320, 100, 700, 500);
// The fresh HOME of this run.
const std::string& TestHome();
// The image file named on the program's command line.
const std::string& CommandLineImage();
// How many colour-identification dialogs were accepted.
int DialogsAccepted();
// Where the first colour-identification dialog of the run was when it was accepted.
const wxRect& FirstDialogRect();
// How many result pages had their web views when that dialog was accepted.
int PageViewsAtFirstDialog();
