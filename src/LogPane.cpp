#include "LogPane.h"

#include <algorithm>

#include "OutsideText.h"

LogPaneTarget::LogPaneTarget(wxTextCtrl* pane, std::size_t maxLines, std::size_t maxChars)
    : pane(pane), maxLines(std::max<std::size_t>(maxLines, 4)), maxChars(std::max<std::size_t>(maxChars, 400))
{
}

void LogPaneTarget::DoLogText(const wxString& message)
{
    if (!pane)
        return;
    // A record is never longer than a quarter of the pane.
    pane->AppendText(OutsideText::Cut(message, maxChars / 4) + '\n');
    const long lines = pane->GetNumberOfLines();
    const long chars = pane->GetLastPosition();
    if (lines <= static_cast<long>(maxLines) && chars <= static_cast<long>(maxChars))
        return;
    // Where the kept lines begin: no more than three quarters of the lines, and of the characters.
    const long keepLines = static_cast<long>(maxLines * 3 / 4);
    const long keepChars = static_cast<long>(maxChars * 3 / 4);
    long from = lines > keepLines ? pane->XYToPosition(0, lines - keepLines) : 0;
    if (chars - from > keepChars)
    {
        long x = 0;
        long y = 0;
        from = chars - keepChars;
        if (pane->PositionToXY(from, &x, &y) && x > 0)
            from = y + 1 < lines ? pane->XYToPosition(0, y + 1) : chars;
    }
    if (from > 0)
        pane->Remove(0, from);
}
