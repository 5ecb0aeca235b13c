#pragma once

#include <wx/dialog.h>
#include <wx/string.h>
#include <wx/versioninfo.h>

// The about box: the program's icon and logo, name, version and build date, the makers and
// how to reach them, and where the notices of the libraries used are found.
class AboutDialog : public wxDialog
{
public:
    AboutDialog(wxWindow* parent, const wxString& title);

    // "major.minor", then ".micro" when micro or revision is not zero, then ".revision" when
    // revision is not zero: 0.6.0.0 is "0.6", 1.2.0.4 is "1.2.0.4".
    static wxString VersionText(const wxVersionInfo& version);
    // The day this file was compiled, as the compiler gives it ("Nov 23 2025").
    static wxString BuildDate();

private:
    void CreateControls();
};
