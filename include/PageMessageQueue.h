#pragma once

// What a page's messages may cost the window. A page can post thousands of messages in a moment
// (a script in a loop): they are taken as they arrive at the cost of a copy, and parsed and
// handed on a few at a turn of the window's events, so that no storm holds the window and its end
// leaves it answering. A message equal to the one before it that waits is taken as one with it (a
// key held or pressed by a script repeats the same text: full screen is not toggled a thousand
// times); a message equal to the last one refused is refused again without a parse; messages
// that find the queue full are dropped. Each of these is counted, and refusals of a kind are told
// once, with the count of those that followed.
//
// Taking a text out of the page (its conversion to UTF-8) costs the window by its length, and the
// web view hands over hundreds of messages in one turn of the window's events: the text taken
// between two turns is bounded too (Room), and a message longer than what is left is dropped by
// its length before it is converted (NoRoom).

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <wx/string.h>

#include "PageMessage.h"

class PageMessageQueue
{
public:
    struct Limits
    {
        // The messages and bytes that may wait: a table download of the largest size that is
        // awaited always finds room in an empty queue.
        std::size_t pending = 64;
        std::size_t pendingBytes = std::size_t(4) << 20;
        // The messages parsed and handed on in one turn, of which at most one key press.
        std::size_t perTurn = 16;
        // The bytes of text taken from the page between two turns, whatever becomes of them.
        std::size_t turnBytes = std::size_t(256) << 10;
    };

    enum class Offered
    {
        Queued,
        Coalesced,  // equal to the last message waiting
        Refused,    // equal to the last message refused
        Dropped,    // the queue was full
    };

    // Why a message was not taken, by kind, for the counts.
    enum class Refusal
    {
        TooLarge,
        NotAMessage,
        Malformed,
        FromElsewhere,  // the view no longer showed the page's document
    };

    PageMessageQueue() = default;
    explicit PageMessageQueue(Limits limits) : limits(limits) {}

    // Takes a copy of the text, unless it is refused, coalesced or dropped. An empty queue takes
    // a message of any size. The text counts against the room until the next turn.
    Offered Offer(std::string_view text);
    // The bytes a message may have to be taken out of the page before the next turn: turnBytes
    // and more, less the text offered since the last turn; any size when none has been.
    std::size_t Room(std::size_t more = 0) const;
    // A message longer than the room, dropped before it was taken out of the page.
    void NoRoom();
    // Messages that the page itself dropped, finding no room in what waits there.
    void DroppedInPage(std::size_t count);
    // Messages equal to the one before them, which the page held back and sent as a count: taken
    // as one with it.
    void TakenAsOne(std::size_t count);
    // Whether text has been offered since the last turn: a turn is then due, to give the room
    // back.
    bool RoomTaken() const { return takenSinceTurn > 0; }
    // Why the last message refused after a parse was refused: what an Offer that returned Refused
    // tells.
    PageMessageRefusal LastRefusal() const { return lastRefusal; }
    const wxString& LastError() const { return lastError; }
    bool Empty() const { return waiting.empty(); }
    std::size_t Waiting() const { return waiting.size(); }

    // One turn: gives the room back, and parses up to perTurn waiting messages, handing each one taken to use and telling
    // each refused one (with its text) to refused, until more() says the turn's time is spent
    // (asked after each message) or a key press has been handed on. Returns the number parsed.
    std::size_t TakeTurn(const std::function<void(const PageMessage&)>& use,
                         const std::function<void(PageMessageRefusal, const wxString& error,
                                                  std::string_view text)>& refused,
                         const std::function<bool()>& more);

    // A refusal of a kind: true when it is to be told now (the first of its kind since the last
    // summary), false when it is only counted.
    bool NoteRefusal(Refusal kind, const wxString& reason);

    // What happened since the last summary, as lines for the log (empty when nothing did), the
    // counts then set back. Drops and refusals that were warnings when told are warnings.
    struct Line
    {
        bool warning = false;
        wxString text;
    };
    std::vector<Line> Summary(const wxString& pageName);
    bool HasSummary() const;

    // For tests: the totals since the queue was made.
    std::size_t Parsed() const { return parsed; }
    std::size_t Dropped() const { return dropped; }
    std::size_t Coalesced() const { return coalesced; }
    // The most messages parsed in one turn.
    std::size_t LongestTurn() const { return longestTurn; }
    // The most text offered between two turns, in bytes.
    std::size_t MostTakenBetweenTurns() const { return mostTaken; }

private:
    struct Counted
    {
        bool told = false;
        std::size_t more = 0;
        wxString last;
    };
    Limits limits;
    std::deque<std::string> waiting;
    std::size_t waitingBytes = 0;
    std::size_t takenSinceTurn = 0;
    // The last text refused after a parse, and why.
    std::string lastRefused;
    PageMessageRefusal lastRefusal = PageMessageRefusal::None;
    wxString lastError;
    std::map<Refusal, Counted> refusals;
    std::size_t droppedSince = 0;
    std::size_t coalescedSince = 0;
    std::size_t parsed = 0;
    std::size_t dropped = 0;
    std::size_t coalesced = 0;
    std::size_t longestTurn = 0;
    std::size_t mostTaken = 0;
};
