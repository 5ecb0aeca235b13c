/*
 * Puts JSON texts as a page would post them through ParsePageMessage and checks the three parts of
 * its result against each other: the message, the kind of refusal and the reason. Texts that could
 * exhaust the stack are parsed in a child process, whose exit code and stderr carry the outcome
 * back to the test. The payload of a taken message is then followed into the functions that read
 * it, which turn it into an event kind, a key press or a payload for dispatch. The bounds on
 * nesting, values, field lengths and total size are tried at the bound and just beyond it.
 */
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "OutsideText.h"
#include "PageMessage.h"
#include "support/ChildBudget.h"

namespace
{
// The fields are pasted in as raw JSON without braces or escaping, so a caller can also pass text
// that is cut short or mistyped.
std::string Event(const std::string& fields)
{
    return R"({"type":"event","payload":{)" + fields + "}}";
}

// How a parse in a child process ended, as its exit code.
enum ParseOutcome : int
{
    // None of the codes is 0, so a child that ends normally without reaching the final exit cannot
    // pass for one that took its message.
    kTaken = 20,
    kMalformed = 21,
    kOtherRefusal = 22,
};

// Runs in the child of a death test, within the budget of ChildBudget.h: parses the text, copies
// and dumps what was taken as a handler may, writes the refusal's reason to stderr and exits with
// the outcome. A stack overflow ends the child by a signal.
[[noreturn]] void ParseWithinBudget(const std::string& text)
{
    // Comes before the parse so that the parse, the copy and the dump below all run under the
    // budget.
    childbudget::HoldToBudget();
    const PageMessageResult result = ParsePageMessage(text);
    if (result.message)
    {
        // Copying and dumping walk the tree recursively, so a tree that was parsed but nests too
        // deeply would still end the child here. Printing the sizes makes use of both results.
        const PageMessage copy = *result.message;
        std::fprintf(stderr, "%zu %zu\n", copy.payload.dump().size(), copy.logText.length());
    }
    // A taken message has an empty reason and leaves a blank line here, which the empty pattern of
    // its case matches.
    std::fprintf(stderr, "%s\n", result.error.utf8_string().c_str());
    // _exit ends the process without flushing the stdio buffers, so the reason has to be out
    // before it, or the parent would have nothing to match.
    std::fflush(stderr);
    ::_exit(result.message ? kTaken : result.refusal == PageMessageRefusal::Malformed ? kMalformed : kOtherRefusal);
}

// Nested(2, '[', "0", ']') gives [[0]]. The level count must not be negative: the cast to size_t
// would turn it into a huge length.
std::string Nested(int levels, char open, const std::string& inner, char close)
{
    return std::string(static_cast<size_t>(levels), open) + inner + std::string(static_cast<size_t>(levels), close);
}

// The innermost array is empty, so the count is exactly the depth added: Arrays(3) gives [[[]]].
// Arrays(0) gives an empty text, which is no JSON value.
std::string Arrays(int levels)
{
    return Nested(levels, '[', "", ']');
}

// An array of count zeros.
std::string Numbers(std::size_t count)
{
    // Numbers(3) gives [0,0,0] and Numbers(0) gives []. However long the list, it adds a single
    // level of nesting, so a refusal of it comes from the bound on values and not from the one on
    // depth.
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i)
        list += i == 0 ? "0" : ",0";
    return list + "]";
}
}  // namespace

// A page's message nests a few levels. Nested to the bound it is taken; a level more, or tens of
// thousands of levels (a few hundred kilobytes, far under the size limit, which the recursive
// copy and dump of the tree would overflow the stack with), it is refused before its tree grows
// further; so is a message of too many values.
TEST(PageMessage, MessagesBeyondTheNestingAndValueBoundsAreRefusedWithoutCrashing)
{
    const int depth = MaxPageMessageDepth;  // the message object is the first level, its payload the second
    // Both texts serve as regular expressions for the child's stderr and hold no special
    // characters, so they match literally. The limits are written out as 64 and 65536: changing a
    // constant means changing its text here too.
    const std::string tooDeep = "the message is too complex: it nests deeper than 64 levels";
    const std::string tooMany = "the message is too complex: it holds more than 65536 values and member names";
    // A log message of n numbers holds n + 5 values and names: the message, "type", "log",
    // "message" and the array.
    const std::size_t numbers = MaxPageMessageValues - 5;
    // Objects nest through their members, unlike the arrays of the other cases, so this covers the
    // other way a tree can deepen. Each level costs six bytes, five to open and one to close,
    // which makes 450001 bytes with the inner 0.
    std::string objects;
    for (int i = 0; i < 75000; ++i)
        objects += R"({"a":)";
    objects += "0" + std::string(75000, '}');
    struct Case
    {
        const char* what;
        std::string text;
        ParseOutcome outcome;
        std::string error;  // a regular expression of what the child writes
    };
    // With a depth of 64, a payload field may hold 62 arrays, since message and payload take two
    // levels; a log message holds 63, having no payload. The 75000 levels also exceed the bound on
    // values, yet the nesting is the reason expected, as level 65 comes first. The unclosed text
    // is refused for its depth before its missing end is noticed, and a message of a foreign type
    // is refused for its depth before its type counts.
    const Case cases[] = {
        {"payload at the bound", Event(R"("eventType":"evt_other","deep":)" + Arrays(depth - 2)), kTaken, ""},
        {"payload a level beyond", Event(R"("eventType":"evt_other","deep":)" + Arrays(depth - 1)), kMalformed, tooDeep},
        {"payload nested 75000 deep", Event(R"("eventType":"evt_keyDown","deep":)" + Arrays(75000)), kMalformed,
         tooDeep},
        {"payload of objects nested 75000 deep", Event(R"("eventType":"evt_other","deep":)" + objects), kMalformed,
         tooDeep},
        {"unclosed payload 75000 deep", Event(R"("eventType":"evt_other","deep":)" + std::string(75000, '[')),
         kMalformed, tooDeep},
        {"log message at the bound", R"({"type":"log","message":)" + Arrays(depth - 1) + "}", kTaken, ""},
        {"log message a level beyond", R"({"type":"log","message":)" + Arrays(depth) + "}", kMalformed, tooDeep},
        {"log message nested 105000 deep", R"({"type":"log","message":)" + Arrays(105000) + "}", kMalformed,
         tooDeep},
        {"log message of as many values as allowed", R"({"type":"log","message":)" + Numbers(numbers) + "}", kTaken,
         ""},
        {"log message of one value more", R"({"type":"log","message":)" + Numbers(numbers + 1) + "}", kMalformed,
         tooMany},
        {"message of other type nested beyond", R"({"type":"other","x":)" + Arrays(75000) + "}", kMalformed,
         tooDeep},
    };
    // Each case gets a child of its own, so one overflow does not stop the rest. A child ended by
    // a signal has no exit code and fails the check, and the pattern only needs to be found
    // somewhere in its stderr.
    for (const Case& c : cases)
        EXPECT_EXIT(ParseWithinBudget(c.text), ::testing::ExitedWithCode(c.outcome), c.error) << c.what;
}

TEST(PageMessage, TakesEveryEventOfTheProtocolAndRefusesMistypedFieldsAndForeignTexts)
{
    constexpr auto Taken = PageMessageRefusal::None;
    constexpr auto Bad = PageMessageRefusal::Malformed;
    constexpr auto NotMessage = PageMessageRefusal::NotAMessage;
    constexpr auto Other = PageMessageRefusal::OtherType;
    // The refusals fall into three groups. A text that is not complete JSON, is not an object or
    // has no type is no message at all. A type that is present but foreign, even the number 7, is
    // of another type. An event without an object as payload, or with a missing or mistyped field
    // of a known kind, is malformed. An event whose kind is unknown, a number or absent is taken
    // without further checks, and so is a log message without a text.
    const std::vector<std::pair<std::string, PageMessageRefusal>> cases{
        {Event(R"("eventType":"evt_chartSettingsBtn","objectType":"chart","element":"voChart1","screenX":3,"screenY":4.5)"), Taken},
        {Event(R"("eventType":"evt_chartSettingsBtn","objectType":"chart","element":"voChart1","screenX":"3","screenY":4)"), Bad},
        {Event(R"("eventType":"evt_chartSettingsBtn","objectType":"table","element":"voChart1","screenX":3,"screenY":4)"), Bad},
        {Event(R"("eventType":"evt_tableSettingsBtn","objectType":"table","element":"table1","tableComponent":"settingsButton")"), Taken},
        {Event(R"("eventType":"evt_tableSettingsBtn","objectType":"table","element":"table1")"), Bad},
        {Event(R"("eventType":"evt_imageSettingsBtn","objectType":"image","element":"image1")"), Taken},
        {Event(R"("eventType":"evt_imageSettingsBtn","objectType":"image","element":"")"), Bad},
        {Event(R"("eventType":"evt_imageSettingsBtn","objectType":"image","element":7)"), Bad},
        {Event(R"("eventType":"evt_keyDown","key":"F11","ctrl":false,"shift":true,"alt":false,"meta":false)"), Taken},
        {Event(R"("eventType":"evt_keyDown","key":"F11","ctrl":0,"shift":true,"alt":false,"meta":false)"), Bad},
        {Event(R"("eventType":"evt_leftClick","objectType":"image","element":"image2","pos":{"x":1.5,"y":2})"), Taken},
        {Event(R"("eventType":"evt_leftClick","objectType":"image","element":"image2","pos":[1,2])"), Bad},
        {Event(R"("eventType":"evt_leftClick","objectType":"image","element":"image2","pos":{"x":1})"), Bad},
        {Event(R"("eventType":"evt_exitFullscreen")"), Taken},
        {Event(R"("eventType":"evt_contextMenu","objectType":"chart","element":"voChart2")"), Taken},
        {Event(R"("eventType":"evt_contextMenu","objectType":"table","element":"table2","tableComponent":"row")"), Taken},
        {Event(R"("eventType":"evt_contextMenu","objectType":"table","element":"table2","tableComponent":"cell")"), Bad},
        {Event(R"("eventType":"evt_contextMenu","objectType":"window","element":"x")"), Bad},
        {Event(R"("eventType":"evt_themeApplied","objectType":"stylesheet")"), Taken},
        {Event(R"("eventType":"evt_tableDataDownload","objectType":"table","element":"table3","mimeType":"text/csv","filename":"a.csv","fileContents":"a,b")"), Taken},
        {Event(R"("eventType":"evt_tableDataDownload","objectType":"table","element":"table3","mimeType":"text/csv","filename":"a.csv","fileContents":null)"), Bad},
        {Event(R"("eventType":"evt_unknown")"), Taken},
        {Event(R"("eventType":5)"), Taken},
        {Event(R"("element":"x")"), Taken},
        {R"({"type":"event","payload":"evt_exitFullscreen"})", Bad},
        {R"({"type":"event"})", Bad},
        {R"({"type":"other","payload":{}})", Other},
        {R"({"type":7})", Other},
        {R"({"payload":{"eventType":"evt_exitFullscreen"}})", NotMessage},
        {R"(["type","event"])", NotMessage},
        {R"({"type":"event","payload":{"eventType":"evt_exitFullscreen")", NotMessage},
        {"", NotMessage},
        {"not json", NotMessage},
        {R"({"type":"log","message":"hello"})", Taken},
        {R"({"type":"log"})", Taken},
    };
    for (const auto& [text, refusal] : cases)
    {
        const PageMessageResult result = ParsePageMessage(text);
        // The three parts of a result have to agree: a message is there exactly when the refusal
        // is None, and exactly then the reason is empty. Callers may therefore test any one of
        // them.
        const bool taken = refusal == Taken;
        EXPECT_EQ(result.refusal, refusal) << text << ": " << result.error.utf8_string();
        EXPECT_EQ(result.message.has_value(), taken) << text;
        EXPECT_EQ(result.error.empty(), taken) << text << ": " << result.error.utf8_string();
    }
}

TEST(PageMessage, HandsOnTheEventTypeAndPayloadAndTheLoggedText)
{
    const PageMessageResult event =
        ParsePageMessage(Event(R"("eventType":"evt_contextMenu","objectType":"chart","element":"voChart9")"));
    // An ASSERT, because the lines below read through the optional and must not run when it is
    // empty.
    ASSERT_TRUE(event.message);
    EXPECT_EQ(event.message->kind, PageMessageKind::Event);
    EXPECT_EQ(event.message->eventType, "evt_contextMenu");
    EXPECT_EQ(event.message->payload["element"], "voChart9");

    const PageMessageResult text = ParsePageMessage(R"({"type":"log","message":"Grès \u00e9"})");
    ASSERT_TRUE(text.message);
    EXPECT_EQ(text.message->kind, PageMessageKind::Log);
    EXPECT_EQ(text.message->logText, wxString::FromUTF8("Grès é"));
    // A logged value that is not a text is written out as compact JSON, so {"a":1} is logged as it
    // was sent.
    const PageMessageResult object = ParsePageMessage(R"({"type":"log","message":{"a":1}})");
    ASSERT_TRUE(object.message);
    EXPECT_EQ(object.message->logText, R"({"a":1})");
}

TEST(PageMessage, ReadsEventKindsThroughTheirTableWithUnknownAsFallback)
{
    // These texts are payloads alone, without the message around them. Names match with their
    // case, so EVT_KEYDOWN is unknown. A kind that is a number, null or absent, or a payload that
    // is an array, also gives Unknown and must not throw.
    const std::vector<std::pair<std::string, MessageEventType>> cases{
        {R"({"eventType":"evt_chartSettingsBtn"})", MessageEventType::ChartSettingsBtn},
        {R"({"eventType":"evt_tableSettingsBtn"})", MessageEventType::TableSettingsBtn},
        {R"({"eventType":"evt_imageSettingsBtn"})", MessageEventType::ImageSettingsBtn},
        {R"({"eventType":"evt_keyDown"})", MessageEventType::KeyDown},
        {R"({"eventType":"evt_leftClick"})", MessageEventType::LeftClick},
        {R"({"eventType":"evt_exitFullscreen"})", MessageEventType::ExitFullscreen},
        {R"({"eventType":"evt_contextMenu"})", MessageEventType::ContextMenu},
        {R"({"eventType":"evt_themeApplied"})", MessageEventType::ThemeApplied},
        {R"({"eventType":"evt_tableDataDownload"})", MessageEventType::TableDataDownload},
        {R"({"eventType":"EVT_KEYDOWN"})", MessageEventType::Unknown},
        {R"({"eventType":3})", MessageEventType::Unknown},
        {R"({"eventType":null})", MessageEventType::Unknown},
        {R"({"other":"evt_keyDown"})", MessageEventType::Unknown},
        {R"(["evt_keyDown"])", MessageEventType::Unknown},
    };
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(ReadMessageEventType(nlohmann::json::parse(text)), kind) << text;
    EXPECT_EQ(MessageEventTypeName(MessageEventType::ThemeApplied), "evt_themeApplied");
    EXPECT_EQ(MessageEventTypeName(MessageEventType::Unknown), "unknown");
    // A value outside the enumerators still gets a name, so the lookup must not use it as an index
    // unchecked.
    EXPECT_EQ(MessageEventTypeName(static_cast<MessageEventType>(42)), "unknown");

    // An unknown kind is handed on as such, without its fields being read.
    const PageMessageResult unknown = ParsePageMessage(Event(R"("eventType":"evt_other","key":5)"));
    ASSERT_TRUE(unknown.message);
    EXPECT_EQ(unknown.message->event, MessageEventType::Unknown);
    // The name handed on is the fallback's own, not the evt_other the page sent. The numeric key,
    // which would make an evt_keyDown malformed, does no harm here.
    EXPECT_EQ(unknown.message->eventType, "unknown");
}

TEST(PageMessage, DispatchPayloadCarriesThePostingPageInPlaceOfTheOneSent)
{
    const PageMessageResult result =
        ParsePageMessage(Event(R"("eventType":"evt_themeApplied","objectType":"stylesheet","targetPage":7)"));
    ASSERT_TRUE(result.message);
    // The page claims to be 7 in its own payload; the index passed by the caller replaces it and
    // stays an integer, while the other fields are kept.
    const nlohmann::json payload = MakeDispatchPayload(*result.message, 1);
    EXPECT_EQ(payload["targetPage"], 1);
    EXPECT_TRUE(payload["targetPage"].is_number_integer());
    EXPECT_EQ(payload["eventType"], "evt_themeApplied");
    // The same message is used a second time with another index, and -1 is passed through as it
    // is. The first call must therefore leave nothing of its 1 behind.
    EXPECT_EQ(MakeDispatchPayload(*result.message, -1)["targetPage"], -1);
}

TEST(PageMessage, KeyPressesBecomeWindowKeyCodesByExactName)
{
    // The fields are given without braces, which the loop adds. The rest is the press expected,
    // where a keyCode of 0 means that the key has no code.
    struct Case
    {
        std::string fields;
        int keyCode;
        bool ctrl, shift, alt, meta;
    };
    // Letters give the code of their capital, so both "s" and "S" would stand for 'S', but named
    // keys need their exact case: "f11" gives 0. A key without a code, such as "q", still reports
    // its modifiers. The number 83 happens to be the code of 'S' and is nevertheless not taken for
    // a key. Absent flags read as up here, although ParsePageMessage refuses a key message that
    // lacks one.
    const std::vector<Case> cases{
        {R"("key":"F11","ctrl":false,"shift":false,"alt":false,"meta":false)", WXK_F11, false, false, false, false},
        {R"("key":"f11","ctrl":false,"shift":false,"alt":false,"meta":false)", 0, false, false, false, false},
        {R"("key":"s","ctrl":true,"shift":false,"alt":false,"meta":false)", 'S', true, false, false, false},
        {R"("key":"O","ctrl":true,"shift":true,"alt":false,"meta":false)", 'O', true, true, false, false},
        {R"("key":"x","ctrl":false,"shift":false,"alt":true,"meta":true)", 'X', false, false, true, true},
        {R"("key":"Escape","ctrl":false,"shift":false,"alt":false,"meta":false)", WXK_ESCAPE, false, false, false, false},
        {R"("key":"F1")", WXK_F1, false, false, false, false},
        {R"("key":"F10")", WXK_F10, false, false, false, false},
        {R"("key":"F12")", WXK_F12, false, false, false, false},
        {R"("key":"n")", 'N', false, false, false, false},
        {R"("key":"v","ctrl":true,"shift":false,"alt":false,"meta":false)", 'V', true, false, false, false},
        {R"("key":"V","ctrl":true)", 'V', true, false, false, false},
        {R"("key":"q","ctrl":true)", 0, true, false, false, false},
        // Fields of the wrong type count as absent.
        {R"("key":83,"ctrl":"true","shift":1,"alt":null)", 0, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        const PageKeyPress press = ReadPageKeyPress(nlohmann::json::parse("{" + c.fields + "}"));
        EXPECT_EQ(press.keyCode, c.keyCode) << c.fields;
        EXPECT_EQ(press.ctrl, c.ctrl) << c.fields;
        EXPECT_EQ(press.shift, c.shift) << c.fields;
        EXPECT_EQ(press.alt, c.alt) << c.fields;
        EXPECT_EQ(press.meta, c.meta) << c.fields;
    }
    // A payload that is a bare text has no key field; the text itself must not be read as the key.
    EXPECT_EQ(ReadPageKeyPress(nlohmann::json("F11")).keyCode, 0);
}

TEST(PageMessage, ScriptResultsAreLoggedByWhatTheyHold)
{
    // An exact "true" and an image data URL leave no record and "undefined" only a verbose one,
    // while other results, an empty one and "false" included, are logged as messages. The flag in
    // the second argument outranks the text: with it, even "true" is an error.
    EXPECT_EQ(ClassifyScriptResult("true", false), ScriptResultRecord::None);
    EXPECT_EQ(ClassifyScriptResult("data:image/png;base64,iVBORw0KGgo=", false), ScriptResultRecord::None);
    EXPECT_EQ(ClassifyScriptResult("undefined", false), ScriptResultRecord::Verbose);
    EXPECT_EQ(ClassifyScriptResult("42", false), ScriptResultRecord::Message);
    EXPECT_EQ(ClassifyScriptResult("", false), ScriptResultRecord::Message);
    EXPECT_EQ(ClassifyScriptResult("false", false), ScriptResultRecord::Message);
    EXPECT_EQ(ClassifyScriptResult("true", true), ScriptResultRecord::Error);
}

TEST(PageMessage, KeyMessageNeedsEveryModifierFlagAsTrueOrFalse)
{
    // The loops take their names from this array, so the comparisons of down with flags[0] to
    // flags[3] below may compare pointers. A name written as a fresh literal there might not
    // compare equal.
    const char* const flags[] = {"ctrl", "shift", "alt", "meta"};
    // Every flag set on its own reaches the key press, the others stay up.
    for (const char* down : flags)
    {
        nlohmann::json payload{{"eventType", "evt_keyDown"}, {"key", "s"}};
        for (const char* flag : flags)
            payload[flag] = std::string(flag) == down;
        const PageMessageResult result = ParsePageMessage(nlohmann::json{{"type", "event"}, {"payload", payload}}.dump());
        ASSERT_TRUE(result.message) << down << ": " << result.error.utf8_string();
        const PageKeyPress press = ReadPageKeyPress(result.message->payload);
        EXPECT_EQ(press.keyCode, 'S');
        // Comparing all four flags at once also catches one flag reported as another. The outer
        // parentheses keep the macro from splitting its arguments at the commas within the braces.
        EXPECT_EQ((std::vector<bool>{press.ctrl, press.shift, press.alt, press.meta}),
                  (std::vector<bool>{down == flags[0], down == flags[1], down == flags[2], down == flags[3]}))
            << down;
    }

    // One flag missing or of another type: the message is refused, naming that flag.
    const nlohmann::json wrong[] = {nullptr, 0, 1, "true", "false", nlohmann::json::array({true}),
                                    nlohmann::json::object()};
    // Variant -1 leaves the flag out and 0 to 6 pick a value from wrong, which makes 8 variants
    // for each of 4 flags, 32 messages in all. The cast to int matters: compared with an unsigned
    // size, -1 would become the largest value and the loop would not run at all.
    for (const char* broken : flags)
        for (int variant = -1; variant < int(std::size(wrong)); ++variant)
        {
            nlohmann::json payload{{"eventType", "evt_keyDown"}, {"key", "F11"}};
            // All flags start out valid, so the one broken below is the sole cause of the refusal
            // and the reason has to name it.
            for (const char* flag : flags)
                payload[flag] = true;
            if (variant < 0)
                payload.erase(broken);
            else
                payload[broken] = wrong[variant];
            const std::string text = nlohmann::json{{"type", "event"}, {"payload", payload}}.dump();
            const PageMessageResult result = ParsePageMessage(text);
            EXPECT_FALSE(result.message) << text;
            EXPECT_EQ(result.refusal, PageMessageRefusal::Malformed) << text;
            // A missing flag and a mistyped one give the same reason, so one text serves all
            // variants. The numbers 0 and 1 and the text "true" are not converted to a flag.
            EXPECT_EQ(result.error.utf8_string(),
                      "evt_keyDown: field \"" + std::string(broken) + "\" is not true or false")
                << text;
        }

    // With every flag valid, the absent key alone causes the refusal, and the reason asks for a
    // text instead of true or false.
    const PageMessageResult noKey =
        ParsePageMessage(Event(R"("eventType":"evt_keyDown","ctrl":true,"shift":true,"alt":true,"meta":true)"));
    EXPECT_FALSE(noKey.message);
    EXPECT_EQ(noKey.error, "evt_keyDown: field \"key\" is not a text");
}

// A page's text in what the window logs is cut to what a message carries, whatever its size: a
// malformed message with a value of 10 MB, a log message of 10 MB.
TEST(PageMessage, TextsOfThePageAreCutBeforeTheyAreLogged)
{
    const std::string huge(10'000'000, 'x');
    const PageMessageResult malformed = ParsePageMessage(
        R"({"type":"event","payload":{"eventType":"evt_chartSettingsBtn","objectType":")" + huge + R"("}})");
    EXPECT_EQ(malformed.refusal, PageMessageRefusal::Malformed);
    // The reason holds its own words around the cut value, so it may be somewhat longer than
    // MaxChars; twice that leaves room for them and is still far below the 10 million characters
    // sent.
    EXPECT_LT(malformed.error.length(), 2 * OutsideText::MaxChars);
    // The reason quotes the start of the value and tells its full length. Should a check fail,
    // Left keeps the uncut text out of the test's output.
    EXPECT_NE(malformed.error.Find("has the unknown value \"xxx"), wxNOT_FOUND) << malformed.error.Left(200);
    EXPECT_NE(malformed.error.Find("(10000000 characters)"), wxNOT_FOUND) << malformed.error.Left(700);

    // Unlike the malformed event, an overlong log message is taken and just its logText is cut.
    const PageMessageResult logged = ParsePageMessage(R"({"type":"log","message":")" + huge + R"("})");
    ASSERT_TRUE(logged.message.has_value());
    EXPECT_LT(logged.message->logText.length(), 2 * OutsideText::MaxChars);
    // A short text stays whole, characters outside ASCII included.
    const PageMessageResult shortText = ParsePageMessage(R"({"type":"log","message":"Tonstein-Ü"})");
    ASSERT_TRUE(shortText.message.has_value());
    EXPECT_EQ(shortText.message->logText, wxString::FromUTF8("Tonstein-Ü"));
}

// The short fields of a message are bounded where it is checked: the pages' element ids and key
// names are a few characters, and a page that names an element of megabytes is refused with a
// reason of a line, not carried on to the handlers that log the element.
TEST(PageMessage, ShortFieldsAreBoundedWhereTheMessageIsChecked)
{
    struct Case
    {
        std::string before, after;  // the fields around the bounded text
        std::size_t bound;
    };
    // Every case is a complete, valid message but for the length of one field, so nothing else can
    // cause a refusal. The element is tried in two kinds of event, as its bound has to hold in
    // both.
    const Case cases[] = {
        {R"("eventType":"evt_chartSettingsBtn","objectType":"chart","element":")", R"(","screenX":1,"screenY":2)",
         MaxPageElementBytes},
        {R"("eventType":"evt_contextMenu","objectType":"image","element":")", R"(")", MaxPageElementBytes},
        {R"("eventType":"evt_keyDown","key":")", R"(","ctrl":false,"shift":false,"alt":false,"meta":false)",
         MaxPageKeyBytes},
        {R"("eventType":"evt_tableDataDownload","objectType":"table","element":"table3","mimeType":")",
         R"(","filename":"a.csv","fileContents":"a,b")", MaxPageMimeTypeBytes},
        {R"("eventType":"evt_tableDataDownload","objectType":"table","element":"table3","mimeType":"text/csv",)"
         R"("filename":")",
         R"(","fileContents":"a,b")", MaxPageFileNameBytes},
    };
    // The bound is inclusive: for an element of at most 128 bytes, 128 are taken and 129 refused.
    // The third size, 1048576 bytes, shows that the reason does not grow with the field. The
    // filler is ASCII, so bytes and characters are the same number.
    for (const Case& c : cases)
        for (const std::size_t size : {c.bound, c.bound + 1, std::size_t(1) << 20})
        {
            const std::string text = Event(c.before + std::string(size, 'x') + c.after);
            // The text is cut for the trace, as a failure would otherwise print a megabyte.
            SCOPED_TRACE(text.substr(0, 120) + " of " + std::to_string(size));
            const PageMessageResult result = ParsePageMessage(text);
            EXPECT_EQ(result.message.has_value(), size <= c.bound) << result.error.utf8_string();
            if (size > c.bound)
            {
                EXPECT_EQ(result.refusal, PageMessageRefusal::Malformed);
                EXPECT_NE(result.error.Find(wxString::Format("is longer than %zu bytes", c.bound)), wxNOT_FOUND)
                    << result.error.utf8_string();
                // The reason tells the bound without quoting the whole field; 200 characters would
                // not hold even a small part of the largest one.
                EXPECT_LT(result.error.length(), 200u);
            }
        }
}

// A text larger than a message may be is refused before it is parsed (its size told, whatever it
// holds); a table download of exactly that size, far above the largest a page sends, is taken.
TEST(PageMessage, MessagesLargerThanTheBoundAreRefusedBeforeTheyAreParsed)
{
    // Head and tail together form a valid download with empty contents, so the filler between them
    // changes the size and nothing else.
    const std::string head =
        R"({"type":"event","payload":{"eventType":"evt_tableDataDownload","objectType":"table","element":"table3",)"
        R"("mimeType":"text/csv","filename":"a.csv","fileContents":")";
    const std::string tail = R"("}})";
    // The filler takes what head and tail leave of the bound, so the whole text has exactly
    // MaxPageMessageBytes. The subtraction is unsigned and needs a bound larger than both parts
    // together.
    std::string download = head + std::string(MaxPageMessageBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(download.size(), MaxPageMessageBytes);
    const PageMessageResult taken = ParsePageMessage(download);
    ASSERT_TRUE(taken.message.has_value()) << taken.error.utf8_string();
    // The contents arrive in full: the cutting applied to logged text must not touch a download's
    // payload.
    EXPECT_EQ(taken.message->payload["fileContents"].get_ref<const std::string&>().size(),
              MaxPageMessageBytes - head.size() - tail.size());

    // The insert changes download in place, so it has to come after the parse at the exact size.
    // It lengthens the contents by one byte and leaves valid JSON, while the second text is
    // nothing but opening brackets. Both have one byte too many and must give the same reason: had
    // the second been parsed first, its nesting would have been the reason instead.
    for (const std::string& text : {download.insert(head.size(), "x"), std::string(MaxPageMessageBytes + 1, '[')})
    {
        const PageMessageResult refused = ParsePageMessage(text);
        EXPECT_EQ(refused.refusal, PageMessageRefusal::Malformed);
        EXPECT_NE(refused.error.Find(wxString::Format("too large (%zu bytes", MaxPageMessageBytes + 1)), wxNOT_FOUND)
            << refused.error.utf8_string();
    }
}
