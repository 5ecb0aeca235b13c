#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

namespace
{
// Debian's toolkit keeps its asserts on; in tests an assert is a failure, not a dialog.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE() << "wx assert " << file.utf8_string() << ":" << line << " in " << func.utf8_string()
                  << ": " << cond.utf8_string() << " " << msg.utf8_string();
}

class QuietLog : public wxLog
{
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};
}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer init;
    if (!init.IsOk())
        return 1;
    wxSetAssertHandler(FailOnAssert);
    wxInitAllImageHandlers();
    // Keep stderr quiet: tests that check log records install their own target.
    wxLog::SetActiveTarget(new QuietLog());
    return RUN_ALL_TESTS();
}
