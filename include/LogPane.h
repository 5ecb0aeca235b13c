#pragma once

// The log target of the program's log panes: each record is a line at the end of a text control
// that keeps only the latest lines. A pane that took every line grew without end, and each line
// added to it cost more than the last: a page's console output or script errors, thousands of
// lines in a moment, held the window for seconds to minutes.

#include <cstddef>

#include <wx/log.h>
#include <wx/textctrl.h>

class LogPaneTarget : public wxLog
{
public:
    // The most lines and characters the pane keeps; past either, the oldest lines go, down to
    // three quarters of both, so that the pane is not trimmed again at every line.
    static constexpr std::size_t MaxLines = 2000;
    static constexpr std::size_t MaxChars = 200000;

    explicit LogPaneTarget(wxTextCtrl* pane, std::size_t maxLines = MaxLines, std::size_t maxChars = MaxChars);

protected:
    void DoLogText(const wxString& message) override;

private:
    wxTextCtrl* pane;
    std::size_t maxLines;
    std::size_t maxChars;
};
