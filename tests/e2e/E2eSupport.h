#pragma once

#include <string>

// The fresh HOME of this run.
const std::string& TestHome();
// The image file named on the program's command line.
const std::string& CommandLineImage();
// How many colour-identification dialogs were accepted.
int DialogsAccepted();
