#pragma once

// The messages that the result pages post to the host, turned into typed values. This is the
// one place that reads a page's message text: whatever does not fit the protocol is refused
// here with a reason, so that no handler ever meets a missing or mistyped field.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <wx/string.h>

enum class PageMessageKind
{
    Event,
    Log,
};

struct PageMessage
{
    PageMessageKind kind = PageMessageKind::Event;
    // Event: the event kind ("evt_keyDown" and so on) and the payload, whose fields have all
    // been checked against that kind.
    wxString eventType;
    nlohmann::json payload;
    // Log: the logged value as text (a string as it stands, other values as JSON); empty when
    // the page logged nothing.
    wxString logText;
};

struct PageMessageResult
{
    std::optional<PageMessage> message;
    wxString error;  // why the text was refused; empty when it was taken
};

// Parses one message text. Refuses text that is not JSON, a message that is not an object,
// an unknown "type" or "eventType", and any payload field that is missing or of the wrong type.
PageMessageResult ParsePageMessage(const std::string& text);
