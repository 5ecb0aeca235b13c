#pragma once

#include <wx/datetime.h>
#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/string.h>

// Log target that writes one time-stamped line per record into a text file, flushing after
// each record so that the file is complete even when the program ends abnormally.
class LogFile : public wxLog
{
public:
    explicit LogFile(const wxString& path);
    ~LogFile() override;

    void Flush() override;

    // Open and without a write error.
    bool IsOk() const { return file.IsOpened() && !file.Error(); }

    // "2026-03-05T14:07:09": local time, no fraction, no zone.
    static wxString GetTimeStamp(const wxDateTime& time);
    // "Info:", "Warning:" ...; "Other:" for levels without a word.
    static wxString GetLevelWord(wxLogLevel level);
    // "2026-03-05_14_07_09_log.txt" for the given local start time.
    static wxString MakeFileName(const wxDateTime& time);
    // The file's full path inside dir; creates dir (with its parents) when it is missing.
    // Returns an empty text when the directory cannot be created.
    static wxString PreparePath(const wxString& dir, const wxDateTime& time);

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    void WriteText(const wxString& text);

    wxFFile file;
};
