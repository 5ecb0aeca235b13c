#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PageMessageQueue.h"

namespace
{
std::string Key(const std::string& key)
{
    return R"({"type":"event","payload":{"eventType":"evt_keyDown","key":")" + key +
           R"(","ctrl":false,"shift":false,"alt":false,"meta":false}})";
}

std::string Log(const std::string& text)
{
    return R"({"type":"log","message":")" + text + R"("})";
}

// A chart button whose element is one byte longer than any element.
std::string LongElement(int n)
{
    return R"({"type":"event","payload":{"eventType":"evt_chartSettingsBtn","objectType":"chart","element":")" +
           std::string(129, 'e') + R"(","screenX":)" + std::to_string(n) + R"(,"screenY":1}})";
}

struct Turns
{
    explicit Turns(PageMessageQueue& queue) : queue(queue) {}
    PageMessageQueue& queue;
    std::vector<PageMessage> used;
    std::vector<wxString> refused;
    std::vector<std::size_t> parsedPerTurn;

    // Takes turns until nothing waits.
    void Drain()
    {
        while (!queue.Empty())
            parsedPerTurn.push_back(queue.TakeTurn([this](const PageMessage& m) { used.push_back(m); },
                                                   [this](PageMessageRefusal, const wxString& error, std::string_view) {
                                                       refused.push_back(error);
                                                   },
                                                   [] { return true; }));
    }
};
}  // namespace

// The storms a page can post in a moment: each costs the window a bounded number of parses a
// turn, repeated texts are taken once, a refused text is not parsed again, and what finds the
// queue full is dropped and counted.
TEST(PageMessageQueue, StormsCostBoundedTurns)
{
    {
        SCOPED_TRACE("2000 presses of F11");
        PageMessageQueue queue;
        for (int i = 0; i < 2000; ++i)
            queue.Offer(Key("F11"));
        EXPECT_EQ(queue.Waiting(), 1u);
        EXPECT_EQ(queue.Coalesced(), 1999u);
        Turns turns(queue);
        turns.Drain();
        ASSERT_EQ(turns.used.size(), 1u);
        EXPECT_EQ(turns.used[0].event, MessageEventType::KeyDown);
    }
    {
        SCOPED_TRACE("key presses of every kind, one a turn");
        PageMessageQueue queue;
        for (const char* key : {"F11", "Escape", "F11", "Escape", "F1"})
            EXPECT_EQ(queue.Offer(Key(key)), PageMessageQueue::Offered::Queued);
        Turns turns(queue);
        turns.Drain();
        EXPECT_EQ(turns.used.size(), 5u);
        EXPECT_EQ(turns.parsedPerTurn, std::vector<std::size_t>(5, 1));
    }
    {
        SCOPED_TRACE("5000 malformed, the same text");
        PageMessageQueue queue;
        Turns turns(queue);
        EXPECT_EQ(queue.Offer(LongElement(1)), PageMessageQueue::Offered::Queued);
        turns.Drain();
        ASSERT_EQ(turns.refused.size(), 1u);
        EXPECT_NE(turns.refused[0].Find("longer than 128 bytes (129)"), wxNOT_FOUND);
        for (int i = 0; i < 4999; ++i)
            ASSERT_EQ(queue.Offer(LongElement(1)), PageMessageQueue::Offered::Refused);
        EXPECT_EQ(queue.LastRefusal(), PageMessageRefusal::Malformed);
        EXPECT_EQ(queue.LastError(), turns.refused[0]);
        EXPECT_EQ(queue.Parsed(), 1u);
    }
    {
        SCOPED_TRACE("5000 malformed, each its own");
        PageMessageQueue queue;
        for (int i = 0; i < 5000; ++i)
            queue.Offer(LongElement(i));
        EXPECT_EQ(queue.Waiting(), PageMessageQueue::Limits().pending);
        EXPECT_EQ(queue.Dropped(), 5000u - PageMessageQueue::Limits().pending);
        Turns turns(queue);
        turns.Drain();
        for (const std::size_t parsed : turns.parsedPerTurn)
            EXPECT_LE(parsed, PageMessageQueue::Limits().perTurn);
        EXPECT_EQ(turns.refused.size(), PageMessageQueue::Limits().pending);
    }
    {
        SCOPED_TRACE("20000 log lines of 60000 characters");
        PageMessageQueue queue;
        for (int i = 0; i < 20000; ++i)
            queue.Offer(Log(std::to_string(i) + std::string(60000, 'x')));
        EXPECT_LE(queue.Waiting(), PageMessageQueue::Limits().pendingBytes / 60000 + 1);
        Turns turns(queue);
        turns.Drain();
        EXPECT_EQ(turns.used.size() + queue.Dropped(), 20000u);
        EXPECT_LE(turns.used.size(), PageMessageQueue::Limits().pending);
        // Each line reaches the log cut.
        for (const PageMessage& message : turns.used)
            EXPECT_LT(message.logText.length(), 1000u);
    }
}

// Between two turns the queue takes at most turnBytes of text out of the page, whether it is
// queued, coalesced or refused: a storm of long texts, the same one or each its own, has the
// rest dropped by its length before it is converted, and the next turn gives the room back. A
// download awaited finds its room beside what came before it.
TEST(PageMessageQueue, TheTextTakenBetweenTwoTurnsIsBounded)
{
    const PageMessageQueue::Limits limits;
    // As the page offers them: a text longer than the room is not taken out of the page at all.
    const auto storm = [](PageMessageQueue& queue, int count, const std::function<std::string(int)>& message) {
        std::size_t taken = 0;
        for (int i = 0; i < count; ++i)
        {
            const std::string text = message(i);
            if (text.size() > queue.Room())
            {
                queue.NoRoom();
                continue;
            }
            queue.Offer(text);
            taken += text.size();
        }
        return taken;
    };
    const std::string big(65000, 'x');
    const std::string refused = "{" + big;
    const struct
    {
        const char* what;
        std::function<std::string(int)> message;
    } storms[] = {
        {"the same event", [&](int) { return R"({"type":"event","payload":{"eventType":"evt_other","data":")" + big + R"("}})"; }},
        {"each its own", [&](int i) { return R"({"type":"event","payload":{"eventType":"evt_other","n":)" + std::to_string(i) + R"(,"data":")" + big + R"("}})"; }},
        {"a log line", [&](int) { return Log(big); }},
        {"refused unparsed", [&](int) { return refused; }},
    };
    for (const auto& each : storms)
    {
        SCOPED_TRACE(each.what);
        PageMessageQueue queue;
        Turns turns(queue);
        if (std::string(each.what) == "refused unparsed")
        {
            queue.Offer(refused);
            turns.Drain();
        }
        EXPECT_EQ(queue.Room(), std::numeric_limits<std::size_t>::max());
        const std::size_t taken = storm(queue, 5000, each.message);
        EXPECT_LE(taken, limits.turnBytes + 70000);
        EXPECT_GE(taken, limits.turnBytes - 70000);
        EXPECT_EQ(queue.MostTakenBetweenTurns(), taken);
        EXPECT_GT(queue.Dropped(), 4900u);
        EXPECT_TRUE(queue.HasSummary());
        turns.Drain();
        queue.TakeTurn([](const PageMessage&) {}, [](PageMessageRefusal, const wxString&, std::string_view) {},
                       [] { return true; });
        EXPECT_EQ(queue.Room(), std::numeric_limits<std::size_t>::max()) << "a turn gives the room back";
        EXPECT_FALSE(queue.RoomTaken());
    }
    {
        SCOPED_TRACE("a download awaited after a click");
        PageMessageQueue queue;
        queue.Offer(Key("F1"));
        const std::size_t download = std::size_t(16) << 20;
        EXPECT_LT(queue.Room(), download);
        EXPECT_GE(queue.Room(download), download);
        EXPECT_TRUE(queue.RoomTaken());
    }
}

// A turn also ends once its time is spent, after the message that spent it; a message as large
// as an awaited table download finds room in an empty queue whatever the queue's bytes.
TEST(PageMessageQueue, TurnsEndWhenTheirTimeIsSpentAndAnEmptyQueueTakesAnyMessage)
{
    PageMessageQueue queue;
    for (int i = 0; i < 10; ++i)
        queue.Offer(Log(std::to_string(i)));
    int asked = 0;
    const std::size_t parsed = queue.TakeTurn([](const PageMessage&) {},
                                              [](PageMessageRefusal, const wxString&, std::string_view) {},
                                              [&asked] { return ++asked < 3; });
    EXPECT_EQ(parsed, 3u);
    EXPECT_EQ(queue.Waiting(), 7u);

    PageMessageQueue::Limits small;
    small.pendingBytes = 1000;
    PageMessageQueue bounded(small);
    const std::string download = Log(std::string(5000, 'd'));
    EXPECT_EQ(bounded.Offer(download), PageMessageQueue::Offered::Queued);
    EXPECT_EQ(bounded.Offer(Log("small")), PageMessageQueue::Offered::Dropped);
}

// A refusal of a kind is told once, the ones that follow are counted until the summary, which
// tells their number, and the next is told again.
TEST(PageMessageQueue, RefusalsOfAKindAreToldOnceWithTheirCount)
{
    PageMessageQueue queue;
    EXPECT_FALSE(queue.HasSummary());
    EXPECT_TRUE(queue.NoteRefusal(PageMessageQueue::Refusal::Malformed, "first"));
    EXPECT_TRUE(queue.NoteRefusal(PageMessageQueue::Refusal::TooLarge, "large"));
    EXPECT_FALSE(queue.HasSummary());
    for (int i = 0; i < 4999; ++i)
        EXPECT_FALSE(queue.NoteRefusal(PageMessageQueue::Refusal::Malformed, "again"));
    queue.Offer(Log("a"));
    queue.Offer(Log("a"));
    ASSERT_TRUE(queue.HasSummary());
    const std::vector<PageMessageQueue::Line> lines = queue.Summary("page.html");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].warning);
    EXPECT_EQ(lines[0].text,
              "Dropped 4999 more messages of page page.html refused as the one before (the last: again)");
    EXPECT_FALSE(lines[1].warning);
    EXPECT_EQ(lines[1].text, "Took 1 messages of page page.html as one with the same message before them");
    EXPECT_FALSE(queue.HasSummary());
    EXPECT_TRUE(queue.NoteRefusal(PageMessageQueue::Refusal::Malformed, "after"));

    // A single refusal held back is told in its own words, as it would have been alone.
    EXPECT_FALSE(queue.NoteRefusal(PageMessageQueue::Refusal::Malformed, "second"));
    const std::vector<PageMessageQueue::Line> single = queue.Summary("page.html");
    ASSERT_EQ(single.size(), 1u);
    EXPECT_TRUE(single[0].warning);
    EXPECT_EQ(single[0].text, "Dropped a message of page page.html: second");
}

// However long a storm of refusals lasts, a kind is told again only once the summary has told
// what was held back: a telling of its own a second later as well would tell the storm twice.
TEST(PageMessageQueue, ARefusalHeldBackIsToldAgainOnlyAfterTheSummary)
{
    PageMessageQueue queue;
    EXPECT_TRUE(queue.NoteRefusal(PageMessageQueue::Refusal::TooLarge, "first"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_FALSE(queue.NoteRefusal(PageMessageQueue::Refusal::TooLarge, "a second later"));
    ASSERT_TRUE(queue.HasSummary());
    ASSERT_EQ(queue.Summary("page.html").size(), 1u);
    EXPECT_TRUE(queue.NoteRefusal(PageMessageQueue::Refusal::TooLarge, "after the summary"));
}
