#pragma once

#include <wx/log.h>
#include <wx/string.h>

// Keeps the warnings logged while it lives, passing every record on to the log as before, so that
// a command that fails can tell the user why in its own message. The program's own refusals are
// warnings; the toolkit's internal errors (a zip header it could not read) stay in the log only.
class WarningRecorder : public wxLogChain
{
public:
    WarningRecorder() : wxLogChain(nullptr) {}

    // The warnings, one a line, in the order logged.
    const wxString& Text() const { return text; }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override
    {
        if (level == wxLOG_Warning)
            text += (text.empty() ? "" : "\n") + message;
        wxLogChain::DoLogRecord(level, message, info);
    }

private:
    wxString text;
};
