#pragma once

#include <cstddef>

#include <wx/cmdline.h>
#include <wx/string.h>

// What the program's command line asks for.
struct CommandLineOptions
{
    bool verbose = false;               // "-v" or "-l"
    bool useLogFile = false;            // "-l"
    bool useEmbeddedLibraries = true;   // false with "-o"
    wxString commandLineFile;           // the first file parameter
    std::size_t unhandledFiles = 0;     // file parameters after the first, which are ignored
};

// Declares the switches and the file parameter on the parser, replacing its own description.
// Only "-" introduces a switch; logo is shown at the top of the usage text.
void DescribeCommandLine(wxCmdLineParser& parser, const wxString& logo);

// Reads a parsed command line.
CommandLineOptions ReadCommandLine(const wxCmdLineParser& parser);
