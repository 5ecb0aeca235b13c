#pragma once

#include <string>
#include <vector>

#include <wx/log.h>

// Collects the log records made while it lives, verbose ones included, and restores the
// previous log target afterwards.
class LogCapture : public wxLog
{
public:
    LogCapture() : m_previous(wxLog::SetActiveTarget(this)), m_wasVerbose(wxLog::GetVerbose())
    {
        wxLog::SetVerbose(true);
    }
    ~LogCapture() override
    {
        wxLog::SetActiveTarget(m_previous);
        wxLog::SetVerbose(m_wasVerbose);
    }

    bool Contains(const std::string& text) const
    {
        for (const auto& m : messages)
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::string> messages;
    // The level of each record, beside it.
    std::vector<wxLogLevel> levels;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        messages.push_back(msg.utf8_string());
        levels.push_back(level);
    }

private:
    wxLog* m_previous;
    bool m_wasVerbose;
};
