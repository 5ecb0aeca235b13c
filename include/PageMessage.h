#pragma once

// The messages that the result pages post to the host, turned into typed values. This is the
// one place that reads a page's message text: whatever does not fit the protocol is refused
// here with a reason, so that no handler ever meets a missing or mistyped field.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <wx/string.h>

#include "JsonText.h"
#include "MessageEventType.h"

enum class PageMessageKind
{
    Event,
    Log,
};

struct PageMessage
{
    PageMessageKind kind = PageMessageKind::Event;
    // Event: the event kind and its JSON text ("unknown" for a kind that the protocol does not
    // name), and the payload, whose fields have all been checked against a known kind.
    MessageEventType event = MessageEventType::Unknown;
    wxString eventType;
    nlohmann::json payload;
    // Log: the logged value as text (a string as it stands, other values as JSON); empty when
    // the page logged nothing.
    wxString logText;
};

// Why a message text was not taken.
enum class PageMessageRefusal
{
    None,
    NotAMessage,  // not JSON, not an object, or no "type": logged with the raw text
    OtherType,    // a "type" other than "event" or "log": ignored without a record
    Malformed,    // a known event whose fields do not fit, or a payload that is no object
};

struct PageMessageResult
{
    std::optional<PageMessage> message;
    PageMessageRefusal refusal = PageMessageRefusal::None;
    wxString error;  // why the text was refused; empty when it was taken
};

// The most a message may nest (the message object is the first level, its payload the second)
// and the most values and member names it may hold. The page scripts' messages nest three levels
// and hold a few dozen values; a table download is one text.
inline constexpr int MaxPageMessageDepth = 64;
inline constexpr std::size_t MaxPageMessageValues = 65536;
// The largest message text taken, in bytes of UTF-8: MaxPageMessageBytes from a page whose table
// download the window awaits, MaxPageSmallMessageBytes from any other. The view refuses a longer
// text by its length in characters before it converts it (a text has at least as many bytes as
// characters). The largest message a page sends is a table download: at 5000 x 4000 pixels, the
// transitions table as HTML, 27 kB with 8 classes and 43 kB with 50 speckled ones; its other
// messages (keys, clicks, its buttons' events, its console's lines) are under a kilobyte. Scripts'
// results (a chart's picture) are no messages.
inline constexpr std::size_t MaxPageMessageBytes = std::size_t(16) << 20;
inline constexpr std::size_t MaxPageSmallMessageBytes = std::size_t(64) << 10;
// The longest texts of a message's short fields: the pages' element ids ("voChart12", "table3",
// "image7") and key names ("Escape", "F11") are a few characters, a file name at most a file
// system's 255 bytes, a media type a few words.
inline constexpr std::size_t MaxPageElementBytes = 128;
inline constexpr std::size_t MaxPageKeyBytes = 64;
inline constexpr std::size_t MaxPageFileNameBytes = 4096;
inline constexpr std::size_t MaxPageMimeTypeBytes = 256;

// Parses one message text. Refuses text that is not JSON, a message that is not an object,
// an unknown "type", and any field of a known event that is missing, of the wrong type or longer
// than its bound above. An event of no known kind is taken as Unknown, with nothing of its payload
// checked. A message beyond the bounds above is refused as malformed before its tree grows past
// them (one larger than MaxPageMessageBytes before it is parsed).
PageMessageResult ParsePageMessage(std::string_view text);

// The kind named by a payload's "eventType"; Unknown for anything else, a missing key included.
MessageEventType ReadMessageEventType(const nlohmann::json& payload);
// The kind's JSON text, such as "evt_keyDown".
wxString MessageEventTypeName(MessageEventType type);

// An event's payload as it is dispatched: stamped with "targetPage", the notebook index of the
// page that posted it (-1 outside the notebook), replacing whatever the page sent.
nlohmann::json MakeDispatchPayload(const PageMessage& message, int pageIndex);

// A key pressed in a page, as the window's own key handler sees it.
struct PageKeyPress
{
    int keyCode = 0;  // the window's key code; 0 for a key that is no shortcut key
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;
};

// The key of an "evt_keyDown" payload. Key names are compared exactly; a field of the wrong type
// counts as absent.
PageKeyPress ReadPageKeyPress(const nlohmann::json& payload);

// What the log gets for the result of a script run asynchronously in a page.
enum class ScriptResultRecord
{
    None,     // "true", an image's data URL
    Verbose,  // "undefined"
    Message,  // any other value
    Error,    // the script failed
};

ScriptResultRecord ClassifyScriptResult(const wxString& result, bool failed);
