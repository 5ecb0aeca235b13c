/*
 * Writes log records to a file as UTF-8 lines, each with a time and a level word, between an
 * opening and a closing line. The static helpers give a caller the path to construct with, and
 * IsOk tells it afterwards whether the file can be used. Once installed as the log target, the
 * object gets its records through DoLogRecord.
 */
#include "LogFile.h"

#include <wx/filename.h>

LogFile::LogFile(const wxString& path)
{
    // A failure to open is the caller's to report, not a log record of its own.
    const bool wasEnabled = wxLog::EnableLogging(false);
    // "w+" creates the file, or empties one that is already there.
    file.Open(path, "w+");
    wxLog::EnableLogging(wasEnabled);
    if (file.IsOpened())
        WriteText(wxString::Format("%s --=LOGGING STARTED=--\n", GetTimeStamp(wxDateTime::Now())));
}

LogFile::~LogFile()
{
    if (IsOk())
        WriteText(wxString::Format("%s --=LOGGING FINISHED=--\n\n", GetTimeStamp(wxDateTime::Now())));
    file.Close();
}

void LogFile::Flush()
{
    // The base class may first log a pending notice of repeated messages, so it runs before the
    // file is flushed.
    wxLog::Flush();
    if (file.IsOpened())
        file.Flush();
}

void LogFile::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    if (!IsOk())
        return;
    // The time at which the record was made, not written; whole seconds only, so 1999 ms gives 1.
    const wxDateTime when(static_cast<time_t>(info.timestampMS / 1000));
    WriteText(wxString::Format("%s %s %s\n", GetTimeStamp(when), GetLevelWord(level), msg));
    wxLog::Flush();
    // Flushed after each record, so that the lines before a crash are in the file.
    file.Flush();
}

void LogFile::WriteText(const wxString& text)
{
    // The buffer must outlive the write, and its length counts bytes, not characters.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (utf8.length() > 0)
        file.Write(utf8.data(), utf8.length());
}

wxString LogFile::GetTimeStamp(const wxDateTime& time)
{
    return time.Format("%Y-%m-%d") + "T" + time.Format("%H:%M:%S");
}

wxString LogFile::GetLevelWord(wxLogLevel level)
{
    switch (level)
    {
    case wxLOG_FatalError: return "Fatal:";
    case wxLOG_Error: return "Error:";
    case wxLOG_Warning: return "Warning:";
    case wxLOG_Message: return "Message:";
    case wxLOG_Status: return "Status:";
    case wxLOG_Info: return "Info:";
    case wxLOG_Debug: return "Debug:";
    case wxLOG_Trace: return "Trace:";
    default: return "Other:";
    }
}

wxString LogFile::MakeFileName(const wxDateTime& time)
{
    // Underscores part the time, as some file systems refuse a colon in a name.
    return time.Format("%Y-%m-%d_%H_%M_%S") + "_log.txt";
}

wxString LogFile::PreparePath(const wxString& dir, const wxDateTime& time)
{
    // Missing parent directories are made too. An empty result means that the directory could not
    // be made; the file itself is not created here.
    if (!wxFileName::DirExists(dir) && !wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
        return wxString();
    return wxFileName(dir, MakeFileName(time)).GetFullPath();
}
