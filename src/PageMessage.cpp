/*
 * Turns the text a page posts into a checked message or a refusal with its reason.
 * ParsePageMessage bounds the size and the JSON tree, tells log entries from events, and has the
 * fields of an event checked by the entry for its type in EventChecks, so that handlers can rely
 * on those fields. ReadMessageEventType and ReadPageKeyPress work on a payload alone and tolerate
 * missing fields. ClassifyScriptResult stands apart: it decides how the result of a script is
 * recorded.
 */
#include "PageMessage.h"

#include "LimitedJson.h"
#include "OutsideText.h"

#include <functional>
#include <initializer_list>
#include <map>

namespace
{
using json = nlohmann::json;

wxString FromUtf8(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

// Tests the fields of one payload and keeps the first failure as the error. The checks are joined
// with &&, so a failure ends the chain and a later test may rely on an earlier one. It only refers
// to the payload, which has to stay in place meanwhile.
struct Checker
{
    const json& payload;
    wxString error;

    bool Fail(const wxString& text)
    {
        if (error.empty())
            error = text;
        return false;
    }
    bool String(const char* key)
    {
        const auto it = payload.find(key);
        if (it == payload.end() || !it->is_string())
            return Fail(wxString::Format("field \"%s\" is not a text", key));
        return true;
    }
    // A text of no more than maxBytes bytes.
    bool Short(const char* key, std::size_t maxBytes)
    {
        // The type has to be known first: get_ref throws for a value that is no text, and
        // operator[] on a const object requires the key to exist.
        if (!String(key))
            return false;
        const std::size_t size = payload[key].get_ref<const std::string&>().size();
        if (size > maxBytes)
            return Fail(wxString::Format("field \"%s\" is longer than %zu bytes (%zu)", key, maxBytes, size));
        return true;
    }
    bool Element()
    {
        if (!Short("element", MaxPageElementBytes))
            return false;
        if (payload["element"].get_ref<const std::string&>().empty())
            return Fail("field \"element\" is empty");
        return true;
    }
    bool OneOf(const char* key, std::initializer_list<const char*> values)
    {
        if (!String(key))
            return false;
        const std::string& value = payload[key].get_ref<const std::string&>();
        for (const char* allowed : values)
            if (value == allowed)
                return true;
        return Fail(wxString::Format("field \"%s\" has the unknown value \"%s\"", key, OutsideText::CutUtf8(value)));
    }
    // Takes the object to look in, so that the nested coordinates of a click are tested by the
    // same code.
    bool Number(const json& object, const char* key)
    {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_number())
            return Fail(wxString::Format("field \"%s\" is not a number", key));
        return true;
    }
    bool Bool(const char* key)
    {
        const auto it = payload.find(key);
        if (it == payload.end() || !it->is_boolean())
            return Fail(wxString::Format("field \"%s\" is not true or false", key));
        return true;
    }
};

using Check = std::function<bool(Checker&)>;

// One check per event type, built on the first call. A type without an entry, such as Unknown, is
// accepted with its payload fields untested, so a new event type with required fields needs an
// entry here.
const std::map<MessageEventType, Check>& EventChecks()
{
    static const std::map<MessageEventType, Check> checks{
        {MessageEventType::ChartSettingsBtn,
         [](Checker& c) {
             return c.OneOf("objectType", {"chart"}) && c.Element() && c.Number(c.payload, "screenX") &&
                    c.Number(c.payload, "screenY");
         }},
        {MessageEventType::TableSettingsBtn,
         [](Checker& c) {
             return c.OneOf("objectType", {"table"}) && c.Element() && c.OneOf("tableComponent", {"settingsButton"});
         }},
        {MessageEventType::ImageSettingsBtn, [](Checker& c) { return c.OneOf("objectType", {"image"}) && c.Element(); }},
        {MessageEventType::KeyDown,
         [](Checker& c) {
             return c.Short("key", MaxPageKeyBytes) && c.Bool("ctrl") && c.Bool("shift") && c.Bool("alt") &&
                    c.Bool("meta");
         }},
        {MessageEventType::LeftClick,
         [](Checker& c) {
             if (!(c.OneOf("objectType", {"image"}) && c.Element()))
                 return false;
             const auto pos = c.payload.find("pos");
             if (pos == c.payload.end() || !pos->is_object())
                 return c.Fail("field \"pos\" is not an object");
             return c.Number(*pos, "x") && c.Number(*pos, "y");
         }},
        {MessageEventType::ExitFullscreen, [](Checker&) { return true; }},
        {MessageEventType::ContextMenu,
         [](Checker& c) {
             if (!(c.OneOf("objectType", {"chart", "table", "image"}) && c.Element()))
                 return false;
             // Indexing is valid here because OneOf has just found the field. Only a table has to
             // name the part that was clicked.
             if (c.payload["objectType"] == "table")
                 return c.OneOf("tableComponent", {"header", "row"});
             return true;
         }},
        {MessageEventType::ThemeApplied, [](Checker& c) { return c.OneOf("objectType", {"stylesheet"}); }},
        {MessageEventType::TableDataDownload,
         [](Checker& c) {
             return c.OneOf("objectType", {"table"}) && c.Element() && c.Short("mimeType", MaxPageMimeTypeBytes) &&
                    c.Short("filename", MaxPageFileNameBytes) && c.String("fileContents");
         }},
    };
    return checks;
}

PageMessageResult Refuse(PageMessageRefusal refusal, const wxString& error)
{
    return PageMessageResult{std::nullopt, refusal, error};
}
}  // namespace

// The refusal tells how far the text got: NotAMessage for text that is no JSON object with a type,
// OtherType for a type other than log or event, and Malformed for a text over the limits or an
// event with a bad payload. The result holds a message exactly when the refusal is None.
PageMessageResult ParsePageMessage(std::string_view text)
{
    if (text.size() > MaxPageMessageBytes)
        return Refuse(PageMessageRefusal::Malformed,
                      wxString::Format("the message is too large (%zu bytes, at most %zu)", text.size(),
                                       MaxPageMessageBytes));
    // Read within bounds before anything copies, dumps or visits the tree: its copy and dump
    // recurse, so a deep enough text would overflow the stack.
    json message;
    try
    {
        message = ParseJsonWithin(text.data(), text.data() + text.size(),
                                  JsonLimits{MaxPageMessageDepth, MaxPageMessageValues});
    }
    catch (const JsonTooComplex& e)
    {
        return Refuse(PageMessageRefusal::Malformed, wxString::Format("the message is too complex: %s", e.what()));
    }
    catch (const std::exception&)
    {
        return Refuse(PageMessageRefusal::NotAMessage, "the message is not JSON");
    }
    if (!message.is_object())
        return Refuse(PageMessageRefusal::NotAMessage, "the message is not an object");
    const auto type = message.find("type");
    if (type == message.end())
        return Refuse(PageMessageRefusal::NotAMessage, "the message has no type");

    PageMessage result;
    if (*type == "log")
    {
        result.kind = PageMessageKind::Log;
        // A log entry without a message is still accepted, with logText left as it was
        // constructed. A value that is no text is logged as its JSON, with bytes that are not
        // UTF-8 replaced, as dump would otherwise throw.
        const auto logged = message.find("message");
        if (logged != message.end())
            result.logText = OutsideText::CutUtf8(logged->is_string()
                                                      ? logged->get_ref<const std::string&>()
                                                      : logged->dump(-1, ' ', false, json::error_handler_t::replace));
        return PageMessageResult{std::move(result), PageMessageRefusal::None, wxString()};
    }
    // A type that is not a text compares unequal to both names, so a type of 5 also ends here.
    if (*type != "event")
        return Refuse(PageMessageRefusal::OtherType, "the message type is unknown");

    const auto payload = message.find("payload");
    if (payload == message.end() || !payload->is_object())
        return Refuse(PageMessageRefusal::Malformed, "the event has no payload object");
    result.kind = PageMessageKind::Event;
    result.event = ReadMessageEventType(*payload);
    result.eventType = MessageEventTypeName(result.event);
    const auto check = EventChecks().find(result.event);
    if (check != EventChecks().end())
    {
        Checker checker{*payload, wxString()};
        if (!check->second(checker))
            return Refuse(PageMessageRefusal::Malformed, wxString::Format("%s: %s", result.eventType, checker.error));
    }
    // Moved only after the check, since Checker refers to this payload.
    result.payload = std::move(*payload);
    return PageMessageResult{std::move(result), PageMessageRefusal::None, wxString()};
}

MessageEventType ReadMessageEventType(const json& payload)
{
    if (!payload.is_object())
        return MessageEventType::Unknown;
    const auto eventType = payload.find("eventType");
    return eventType == payload.end() ? MessageEventType::Unknown : eventType->get<MessageEventType>();
}

wxString MessageEventTypeName(MessageEventType type)
{
    return FromUtf8(json(type).get<std::string>());
}

// Works on a copy, so the message stays as it was. The page number is set last and replaces a
// targetPage that the page itself may have sent.
json MakeDispatchPayload(const PageMessage& message, int pageIndex)
{
    json payload = message.payload.is_object() ? message.payload : json::object();
    payload["targetPage"] = pageIndex;
    return payload;
}

PageKeyPress ReadPageKeyPress(const json& payload)
{
    // Every key of a shortcut that the window's menus show (the image panel's Paste among them),
    // as the page names it: a page that has the keyboard forwards its keys, and the window acts.
    static const std::pair<const char*, int> keys[] = {
        {"Escape", WXK_ESCAPE}, {"F1", WXK_F1}, {"F10", WXK_F10}, {"F11", WXK_F11}, {"F12", WXK_F12},
        {"O", 'O'},             {"o", 'O'},     {"N", 'N'},       {"n", 'N'},       {"S", 'S'},
        {"s", 'S'},             {"X", 'X'},     {"x", 'X'},       {"V", 'V'},       {"v", 'V'},
    };
    // Only an exact name from the table sets keyCode; for other keys it keeps its initial value,
    // while the modifiers are still read. Both cases of a letter give the capital's code: a key of
    // s with ctrl true gives keyCode 'S' and ctrl set, with the other modifiers false if the
    // payload lacks them.
    PageKeyPress press;
    if (!payload.is_object())
        return press;
    const auto key = payload.find("key");
    if (key != payload.end() && key->is_string())
        for (const auto& [name, code] : keys)
            if (key->get_ref<const std::string&>() == name)
            {
                press.keyCode = code;
                break;
            }
    auto down = [&](const char* name) {
        // A modifier that is missing or not a boolean counts as not held.
        const auto it = payload.find(name);
        return it != payload.end() && it->is_boolean() && it->get<bool>();
    };
    press.ctrl = down("ctrl");
    press.shift = down("shift");
    press.alt = down("alt");
    press.meta = down("meta");
    return press;
}

ScriptResultRecord ClassifyScriptResult(const wxString& result, bool failed)
{
    // Tested first, so that a failed script is recorded as an error whatever its result text.
    if (failed)
        return ScriptResultRecord::Error;
    // Several of the host's scripts end in a literal true; chart images come back as data URLs.
    if (result == "true" || result.StartsWith("data:image/png;base64,"))
        return ScriptResultRecord::None;
    if (result == "undefined")
        return ScriptResultRecord::Verbose;
    return ScriptResultRecord::Message;
}
