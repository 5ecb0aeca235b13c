#include "PageMessage.h"

#include <functional>
#include <initializer_list>
#include <map>

namespace
{
using json = nlohmann::json;

// A message larger than this is no message of the page scripts; downloads of big tables stay
// well below it.
constexpr std::size_t kMaxMessageSize = 64u * 1024u * 1024u;

wxString FromUtf8(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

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
    bool Element()
    {
        if (!String("element"))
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
        return Fail(wxString::Format("field \"%s\" has the unknown value \"%s\"", key, FromUtf8(value)));
    }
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

const std::map<std::string, Check>& EventChecks()
{
    static const std::map<std::string, Check> checks{
        {"evt_chartSettingsBtn",
         [](Checker& c) {
             return c.OneOf("objectType", {"chart"}) && c.Element() && c.Number(c.payload, "screenX") &&
                    c.Number(c.payload, "screenY");
         }},
        {"evt_tableSettingsBtn",
         [](Checker& c) {
             return c.OneOf("objectType", {"table"}) && c.Element() && c.OneOf("tableComponent", {"settingsButton"});
         }},
        {"evt_imageSettingsBtn", [](Checker& c) { return c.OneOf("objectType", {"image"}) && c.Element(); }},
        {"evt_keyDown",
         [](Checker& c) {
             return c.String("key") && c.Bool("ctrl") && c.Bool("shift") && c.Bool("alt") && c.Bool("meta");
         }},
        {"evt_leftClick",
         [](Checker& c) {
             if (!(c.OneOf("objectType", {"image"}) && c.Element()))
                 return false;
             const auto pos = c.payload.find("pos");
             if (pos == c.payload.end() || !pos->is_object())
                 return c.Fail("field \"pos\" is not an object");
             return c.Number(*pos, "x") && c.Number(*pos, "y");
         }},
        {"evt_exitFullscreen", [](Checker&) { return true; }},
        {"evt_contextMenu",
         [](Checker& c) {
             if (!(c.OneOf("objectType", {"chart", "table", "image"}) && c.Element()))
                 return false;
             if (c.payload["objectType"] == "table")
                 return c.OneOf("tableComponent", {"header", "row"});
             return true;
         }},
        {"evt_themeApplied", [](Checker& c) { return c.OneOf("objectType", {"stylesheet"}); }},
        {"evt_tableDataDownload",
         [](Checker& c) {
             return c.OneOf("objectType", {"table"}) && c.Element() && c.String("mimeType") &&
                    c.String("filename") && c.String("fileContents");
         }},
    };
    return checks;
}

PageMessageResult Refuse(const wxString& error)
{
    return PageMessageResult{std::nullopt, error};
}
}  // namespace

PageMessageResult ParsePageMessage(const std::string& text)
{
    if (text.size() > kMaxMessageSize)
        return Refuse("the message is too large");
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded())
        return Refuse("the message is not JSON");
    if (!message.is_object())
        return Refuse("the message is not an object");
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string())
        return Refuse("the message has no type");

    PageMessage result;
    if (*type == "log")
    {
        result.kind = PageMessageKind::Log;
        const auto logged = message.find("message");
        if (logged != message.end())
            result.logText = logged->is_string()
                                 ? FromUtf8(logged->get_ref<const std::string&>())
                                 : FromUtf8(logged->dump(-1, ' ', false, json::error_handler_t::replace));
        return PageMessageResult{std::move(result), wxString()};
    }
    if (*type != "event")
        return Refuse("the message type is unknown");

    const auto payload = message.find("payload");
    if (payload == message.end() || !payload->is_object())
        return Refuse("the event has no payload object");
    const auto eventType = payload->find("eventType");
    if (eventType == payload->end() || !eventType->is_string())
        return Refuse("the event has no event type");
    const std::string& name = eventType->get_ref<const std::string&>();
    const auto check = EventChecks().find(name);
    if (check == EventChecks().end())
        return Refuse(wxString::Format("the event type \"%s\" is unknown", FromUtf8(name)));
    Checker checker{*payload, wxString()};
    if (!check->second(checker))
        return Refuse(wxString::Format("%s: %s", FromUtf8(name), checker.error));

    result.kind = PageMessageKind::Event;
    result.eventType = FromUtf8(name);
    result.payload = *payload;
    return PageMessageResult{std::move(result), wxString()};
}
