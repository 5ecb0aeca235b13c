#pragma once

// Takes what the calling thread logs while it lives, in order, and gives the thread its log target
// back after, so that work done on a worker thread, or before the window that shows its records
// exists, can have its records shown later where they belong.

#include <utility>
#include <vector>

#include <wx/log.h>
#include <wx/thread.h>

using LogRecords = std::vector<std::pair<wxLogLevel, wxString>>;

class LogCollector : public wxLog
{
public:
    explicit LogCollector(LogRecords& records) : records(records)
    {
        if (wxThread::IsMain())
            previous = wxLog::SetActiveTarget(this);
        else
            previous = wxLog::SetThreadActiveTarget(this);
    }
    ~LogCollector() override
    {
        if (wxThread::IsMain())
            wxLog::SetActiveTarget(previous);
        else
            wxLog::SetThreadActiveTarget(previous);
    }
    LogCollector(const LogCollector&) = delete;
    LogCollector& operator=(const LogCollector&) = delete;

    // Logs the records again, in order, on the calling thread.
    static void Replay(const LogRecords& records)
    {
        for (const auto& [level, text] : records)
            wxLogGeneric(level, "%s", text);
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override
    {
        records.emplace_back(level, message);
    }

private:
    LogRecords& records;
    wxLog* previous = nullptr;
};
