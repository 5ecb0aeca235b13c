// Fuzz target of the reader of the result pages' messages: the input is the text a page posts
// (PageMessage.cpp). Beyond not crashing, overflowing the stack or asserting:
// - a message taken is an event whose payload is an object, or a log record;
// - what is taken can be copied, dumped and dispatched as the main window does;
// - the text of a taken message, written again by the library, reads back as the same message.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "PageMessage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const PageMessageResult result = ParsePageMessage(text);
    if (!result.message)
    {
        if (result.refusal == PageMessageRefusal::None || result.error.empty())
            fuzz::Fail("a message was refused without a reason");
        return 0;
    }
    if (result.refusal != PageMessageRefusal::None || !result.error.empty())
        fuzz::Fail("a message was taken with a refusal");
    const PageMessage message = *result.message;  // the handlers take copies
    if (message.kind == PageMessageKind::Log)
    {
        if (!message.payload.is_null())
            fuzz::Fail("a log record carries a payload");
        return 0;
    }
    if (!message.payload.is_object())
        fuzz::Fail("an event was taken whose payload is no object");
    if (message.eventType != MessageEventTypeName(message.event))
        fuzz::Fail("an event's kind and its name differ");

    const nlohmann::json payload = MakeDispatchPayload(message, 2);
    if (payload.value("targetPage", -1) != 2)
        fuzz::Fail("a dispatched payload does not name the posting page");
    (void)ReadPageKeyPress(payload);

    // The message written out again reads as the same message.
    const std::string again =
        nlohmann::json{{"type", "event"}, {"payload", message.payload}}.dump(-1, ' ', false,
                                                                           nlohmann::json::error_handler_t::replace);
    const PageMessageResult reread = ParsePageMessage(again);
    if (!reread.message || reread.message->event != message.event)
        fuzz::Fail("a message written again does not read back as the same kind of event");
    return 0;
}
