/*
 * Holds a page's messages between their arrival and the window's turns, within limits on their
 * number and bytes. Offer queues, merges or rejects a text, and TakeTurn parses the oldest ones
 * and hands them on. Room tells how much more may be taken before the next turn. Refusals, drops
 * and merges are counted as they are reported, and Summary turns the counts into log lines and
 * starts them again.
 */
#include "PageMessageQueue.h"

#include <algorithm>
#include <limits>
#include <utility>

PageMessageQueue::Offered PageMessageQueue::Offer(std::string_view text)
{
    // Counted even if the text is then rejected, since Room limits what was taken in and not what
    // was kept.
    takenSinceTurn += text.size();
    mostTaken = std::max(mostTaken, takenSinceTurn);
    if (lastRefusal != PageMessageRefusal::None && text == lastRefused)
        return Offered::Refused;
    if (!waiting.empty() && text == waiting.back())
    {
        ++coalesced;
        ++coalescedSince;
        return Offered::Coalesced;
    }
    // An empty queue takes a text of any size, so waitingBytes can exceed the limit; std::min then
    // keeps the unsigned subtraction from wrapping. With pendingBytes 100 and 150 bytes waiting,
    // 100 - 100 leaves 0 and a further text of 1 byte is dropped.
    if (!waiting.empty() &&
        (waiting.size() >= limits.pending || text.size() > limits.pendingBytes - std::min(waitingBytes, limits.pendingBytes)))
    {
        ++dropped;
        ++droppedSince;
        return Offered::Dropped;
    }
    waiting.emplace_back(text);
    waitingBytes += text.size();
    return Offered::Queued;
}

std::size_t PageMessageQueue::Room(std::size_t more) const
{
    // The first text of a turn has no bound here. After it, turnBytes 100 and more 20 with 90
    // taken leave 30, and with 130 taken leave 0.
    if (takenSinceTurn == 0)
        return std::numeric_limits<std::size_t>::max();
    const std::size_t room = limits.turnBytes + more;
    return room > takenSinceTurn ? room - takenSinceTurn : 0;
}

void PageMessageQueue::NoRoom()
{
    ++dropped;
    ++droppedSince;
}

void PageMessageQueue::DroppedInPage(std::size_t count)
{
    dropped += count;
    droppedSince += count;
}

void PageMessageQueue::TakenAsOne(std::size_t count)
{
    coalesced += count;
    coalescedSince += count;
}

std::size_t PageMessageQueue::TakeTurn(
    const std::function<void(const PageMessage&)>& use,
    const std::function<void(PageMessageRefusal, const wxString& error, std::string_view text)>& refused,
    const std::function<bool()>& more)
{
    takenSinceTurn = 0;
    std::size_t count = 0;
    while (!waiting.empty() && count < limits.perTurn)
    {
        // Taken off the queue before use is called, so that an Offer made from there finds the
        // queue and its byte count in step.
        const std::string text = std::move(waiting.front());
        waiting.pop_front();
        waitingBytes -= text.size();
        ++count;
        ++parsed;
        const PageMessageResult result = ParsePageMessage(text);
        if (result.refusal != PageMessageRefusal::None)
        {
            lastRefused = text;
            lastRefusal = result.refusal;
            lastError = result.error;
            refused(result.refusal, result.error, text);
        }
        else if (result.message)
        {
            use(*result.message);
            // A key press ends the turn, and what waits behind it stays for the next one.
            if (result.message->kind == PageMessageKind::Event && result.message->event == MessageEventType::KeyDown)
                break;
        }
        if (more && !more())
            break;
    }
    longestTurn = std::max(longestTurn, count);
    return count;
}

bool PageMessageQueue::NoteRefusal(Refusal kind, const wxString& reason)
{
    Counted& counted = refusals[kind];
    counted.last = reason;
    // Told again only after the summary has told what was held back: the summary comes a second
    // after the first of them, so a storm is told about once a second, never twice.
    if (!counted.told)
    {
        counted.told = true;
        return true;
    }
    ++counted.more;
    return false;
}

bool PageMessageQueue::HasSummary() const
{
    if (droppedSince > 0 || coalescedSince > 0)
        return true;
    for (const auto& [kind, counted] : refusals)
        if (counted.more > 0)
            return true;
    return false;
}

std::vector<PageMessageQueue::Line> PageMessageQueue::Summary(const wxString& pageName)
{
    std::vector<Line> lines;
    for (const auto& [kind, counted] : refusals)
    {
        const bool warning = kind == Refusal::TooLarge || kind == Refusal::Malformed;
        // One refusal held back (it came within a second of the one told) is told in its own
        // words, as it would have been alone.
        if (counted.more == 1)
            lines.push_back({warning, wxString::Format("Dropped a message of page %s: %s", pageName, counted.last)});
        else if (counted.more > 1)
            lines.push_back({warning, wxString::Format("Dropped %zu more messages of page %s refused as the one "
                                                       "before (the last: %s)",
                                                       counted.more, pageName, counted.last)});
    }
    if (droppedSince > 0)
        lines.push_back({true, wxString::Format("Dropped %zu messages of page %s: they came faster than the window "
                                                "takes them",
                                                droppedSince, pageName)});
    if (coalescedSince > 0)
        lines.push_back({false, wxString::Format("Took %zu messages of page %s as one with the same message before "
                                                 "them",
                                                 coalescedSince, pageName)});
    // This also forgets which kinds were told, so the next refusal of each is told at once. The
    // totals in dropped and coalesced go on.
    refusals.clear();
    droppedSince = 0;
    coalescedSince = 0;
    return lines;
}
