/*
 * Runs the log target against files in a temporary folder and compares the text it leaves there. A
 * target writes a starting line when it opens, then a time stamp, level word and message for a
 * record, and a finishing line when it is destroyed. Log hands records straight to the target and
 * ReadAll fetches the file's text. Targets live in inner scopes where the test needs the file
 * closed before it looks at it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include <wx/ffile.h>
#include <wx/filename.h>

#include "LogFile.h"

namespace
{
// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir
{
public:
    TempDir()
    {
        // This call creates a real file to reserve the name, so the file has to go before a folder
        // can take its place.
        path = wxFileName::CreateTempFileName("tavrolog");
        wxRemoveFile(path);
        wxFileName::Mkdir(path, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }
    ~TempDir() { wxFileName::Rmdir(path, wxPATH_RMDIR_RECURSIVE); }
    wxString path;
};

std::string ReadAll(const wxString& path)
{
    // Binary mode keeps line ends as they are stored, so the comparisons see what was really
    // written.
    wxFFile in(path, "rb");
    wxString text;
    in.ReadAll(&text, wxConvUTF8);
    return text.utf8_string();
}

// Logs through the target directly, as the toolkit does for the active target.
void Log(wxLog& target, wxLogLevel level, const wxString& msg)
{
    wxLogRecordInfo info;
    // The record is built by hand, so it needs its own time, in milliseconds since the epoch.
    info.timestampMS = wxGetUTCTimeMillis().GetValue();
    target.LogRecord(level, msg, info);
}
}  // namespace

TEST(LogFile, WritesOpeningRecordAndClosingLines)
{
    TempDir dir;
    const wxString path = wxFileName(dir.path, "run_log.txt").GetFullPath();
    {
        LogFile log(path);
        ASSERT_TRUE(log.IsOk());
        Log(log, wxLOG_Info, "Loaded app settings");
        // An empty message still gives a line, ending in the blank after "Warning:". The line
        // break in the next message is kept as it is, with no second time stamp, and the progress
        // level has no word of its own and becomes "Other:".
        Log(log, wxLOG_Warning, "");
        Log(log, wxLOG_Error, "two\nlines");
        Log(log, wxLOG_Progress, wxString::FromUTF8("Überblick"));
        // The toolkit aborts on a fatal error in its own dispatch, which Log bypasses, so the test
        // carries on.
        Log(log, wxLOG_FatalError, "f");
        Log(log, wxLOG_Trace, "t");
        // Written and flushed at once, before the target goes away.
        EXPECT_NE(ReadAll(path).find("Info: Loaded app settings\n"), std::string::npos);
    }
    // Matches the shape of a time stamp, as the actual time changes from run to run.
    const std::string ts = "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}";
    const std::regex expected(ts + " --=LOGGING STARTED=--\n" +
                              ts + " Info: Loaded app settings\n" +
                              ts + " Warning: \n" +
                              ts + " Error: two\nlines\n" +
                              ts + " Other: Überblick\n" +
                              ts + " Fatal: f\n" +
                              ts + " Trace: t\n" +
                              ts + " --=LOGGING FINISHED=--\n\n");
    // The target is gone by now, so the finishing line is in the file. The match must cover the
    // whole text, so an extra line would fail too.
    const std::string text = ReadAll(path);
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(LogFile, TimeStampAndFileNameFormats)
{
    // One-digit day, month, hour, minute and second values show the padding with zeros. The file
    // name has underscores for the T and the colons, which Windows does not allow in file names.
    const wxDateTime t(5, wxDateTime::Mar, 2026, 14, 7, 9);
    EXPECT_EQ(LogFile::GetTimeStamp(t), "2026-03-05T14:07:09");
    EXPECT_EQ(LogFile::MakeFileName(t), "2026-03-05_14_07_09_log.txt");
    EXPECT_EQ(LogFile::GetLevelWord(wxLOG_Message), "Message:");
    EXPECT_EQ(LogFile::GetLevelWord(wxLOG_Status), "Status:");
    EXPECT_EQ(LogFile::GetLevelWord(wxLOG_Debug), "Debug:");
    EXPECT_EQ(LogFile::GetLevelWord(wxLOG_User), "Other:");
}

TEST(LogFile, UnopenedFileWritesNothingAndFailsQuietly)
{
    TempDir dir;
    // The parent folders do not exist, and the target does not create them itself.
    const wxString path = wxFileName(dir.path + "/missing/sub", "x_log.txt").GetFullPath();
    {
        LogFile log(path);
        EXPECT_FALSE(log.IsOk());
        Log(log, wxLOG_Info, "dropped");
    }
    EXPECT_FALSE(wxFileName::FileExists(path));
}

TEST(LogFile, PreparePathCreatesAMissingLogFolder)
{
    TempDir dir;
    // Two levels are missing here, so the parent folder has to be created as well.
    const wxString logDir = dir.path + "/share/Tavro";
    const wxDateTime t(5, wxDateTime::Mar, 2026, 14, 7, 9);
    const wxString path = LogFile::PreparePath(logDir, t);
    EXPECT_TRUE(wxFileName::DirExists(logDir));
    EXPECT_EQ(path, logDir + "/2026-03-05_14_07_09_log.txt");
    // Declared after dir and so destroyed first: the file is closed before its folder is removed.
    LogFile log(path);
    EXPECT_TRUE(log.IsOk());
}

TEST(LogFile, SecondStartInTheSameSecondTruncatesTheFile)
{
    TempDir dir;
    const wxString path = wxFileName(dir.path, "same_log.txt").GetFullPath();
    {
        // File names resolve to whole seconds, so two quick starts can get the same path.
        LogFile first(path);
        Log(first, wxLOG_Info, "first run");
    }
    {
        LogFile second(path);
        Log(second, wxLOG_Info, "second run");
    }
    const std::string text = ReadAll(path);
    EXPECT_EQ(text.find("first run"), std::string::npos);
    EXPECT_NE(text.find("second run"), std::string::npos);
}
