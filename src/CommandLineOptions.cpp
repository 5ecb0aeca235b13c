/*
 * Declares the command line to the wx parser, then turns the parsed result into plain options.
 * Parsing must come between the two calls, and the short names must match in both.
 */
#include "CommandLineOptions.h"

#include <wx/intl.h>

void DescribeCommandLine(wxCmdLineParser& parser, const wxString& logo)
{
    // With the dash alone, an argument such as /data/a.png stays a file name on every platform.
    parser.SetSwitchChars("-");
    parser.SetLogo(logo);
    parser.AddUsageText(_("\nThe application may be run with the following options:"));
    parser.AddSwitch("h", "help", _("Show this help message"), wxCMD_LINE_OPTION_HELP);
    parser.AddSwitch("v", "verbose", _("Use verbose application output"));
    parser.AddSwitch("l", "logfile", _("Use a file for logging verbose output"));
    parser.AddSwitch("o", "online", _("Use online data visualization libraries"));
    parser.AddParam("project/image filename", wxCMD_LINE_VAL_STRING,
                    wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE);
}

CommandLineOptions ReadCommandLine(const wxCmdLineParser& parser)
{
    CommandLineOptions options;
    const bool logFile = parser.Found("l");
    // A log file implies verbose output, even without -v.
    options.verbose = logFile || parser.Found("v");
    options.useLogFile = logFile;
    options.useEmbeddedLibraries = !parser.Found("o");
    const std::size_t count = parser.GetParamCount();
    if (count > 0)
    {
        options.commandLineFile = parser.GetParam(0);
        // Three names give 2 here; the check above keeps the unsigned subtraction from wrapping at
        // zero.
        options.unhandledFiles = count - 1;
    }
    return options;
}
