#include <gtest/gtest.h>

#include "PageMessage.h"

namespace
{
std::string Event(const std::string& fields)
{
    return R"({"type":"event","payload":{)" + fields + "}}";
}
}  // namespace

TEST(PageMessage, TakesEveryEventOfTheProtocolAndRefusesMistypedFields)
{
    const std::vector<std::pair<std::string, bool>> cases{
        {Event(R"("eventType":"evt_chartSettingsBtn","objectType":"chart","element":"voChart1","screenX":3,"screenY":4.5)"), true},
        {Event(R"("eventType":"evt_chartSettingsBtn","objectType":"chart","element":"voChart1","screenX":"3","screenY":4)"), false},
        {Event(R"("eventType":"evt_chartSettingsBtn","objectType":"table","element":"voChart1","screenX":3,"screenY":4)"), false},
        {Event(R"("eventType":"evt_tableSettingsBtn","objectType":"table","element":"table1","tableComponent":"settingsButton")"), true},
        {Event(R"("eventType":"evt_tableSettingsBtn","objectType":"table","element":"table1")"), false},
        {Event(R"("eventType":"evt_imageSettingsBtn","objectType":"image","element":"image1")"), true},
        {Event(R"("eventType":"evt_imageSettingsBtn","objectType":"image","element":"")"), false},
        {Event(R"("eventType":"evt_imageSettingsBtn","objectType":"image","element":7)"), false},
        {Event(R"("eventType":"evt_keyDown","key":"F11","ctrl":false,"shift":true,"alt":false,"meta":false)"), true},
        {Event(R"("eventType":"evt_keyDown","key":"F11","ctrl":0,"shift":true,"alt":false,"meta":false)"), false},
        {Event(R"("eventType":"evt_leftClick","objectType":"image","element":"image2","pos":{"x":1.5,"y":2})"), true},
        {Event(R"("eventType":"evt_leftClick","objectType":"image","element":"image2","pos":[1,2])"), false},
        {Event(R"("eventType":"evt_leftClick","objectType":"image","element":"image2","pos":{"x":1})"), false},
        {Event(R"("eventType":"evt_exitFullscreen")"), true},
        {Event(R"("eventType":"evt_contextMenu","objectType":"chart","element":"voChart2")"), true},
        {Event(R"("eventType":"evt_contextMenu","objectType":"table","element":"table2","tableComponent":"row")"), true},
        {Event(R"("eventType":"evt_contextMenu","objectType":"table","element":"table2","tableComponent":"cell")"), false},
        {Event(R"("eventType":"evt_contextMenu","objectType":"window","element":"x")"), false},
        {Event(R"("eventType":"evt_themeApplied","objectType":"stylesheet")"), true},
        {Event(R"("eventType":"evt_tableDataDownload","objectType":"table","element":"table3","mimeType":"text/csv","filename":"a.csv","fileContents":"a,b")"), true},
        {Event(R"("eventType":"evt_tableDataDownload","objectType":"table","element":"table3","mimeType":"text/csv","filename":"a.csv","fileContents":null)"), false},
        {Event(R"("eventType":"evt_unknown")"), false},
        {Event(R"("eventType":5)"), false},
        {R"({"type":"event","payload":"evt_exitFullscreen"})", false},
        {R"({"type":"event"})", false},
        {R"({"type":"other","payload":{}})", false},
        {R"(["type","event"])", false},
        {R"({"type":"event","payload":{"eventType":"evt_exitFullscreen")", false},
        {"", false},
        {R"({"type":"log","message":"hello"})", true},
        {R"({"type":"log"})", true},
    };
    for (const auto& [text, accepted] : cases)
    {
        const PageMessageResult result = ParsePageMessage(text);
        EXPECT_EQ(result.message.has_value(), accepted) << text;
        EXPECT_EQ(result.error.empty(), accepted) << text << ": " << result.error.utf8_string();
    }
}

TEST(PageMessage, HandsOnTheEventTypeAndPayloadAndTheLoggedText)
{
    const PageMessageResult event =
        ParsePageMessage(Event(R"("eventType":"evt_contextMenu","objectType":"chart","element":"voChart9")"));
    ASSERT_TRUE(event.message);
    EXPECT_EQ(event.message->kind, PageMessageKind::Event);
    EXPECT_EQ(event.message->eventType, "evt_contextMenu");
    EXPECT_EQ(event.message->payload["element"], "voChart9");

    const PageMessageResult text = ParsePageMessage(R"({"type":"log","message":"Grès \u00e9"})");
    ASSERT_TRUE(text.message);
    EXPECT_EQ(text.message->kind, PageMessageKind::Log);
    EXPECT_EQ(text.message->logText, wxString::FromUTF8("Grès é"));
    const PageMessageResult object = ParsePageMessage(R"({"type":"log","message":{"a":1}})");
    ASSERT_TRUE(object.message);
    EXPECT_EQ(object.message->logText, R"({"a":1})");
}
