/*
 * Checks that text and JSON placed into JavaScript calls are escaped so that they decode back to
 * the original. One list of awkward names feeds both the literal round trip and the chart script,
 * where the names become classes of an analysed engine and the generated makeChart call is parsed
 * again. Fixed tables pin the exact spelling of the escapes, which a round trip alone would not
 * notice.
 */
#include <gtest/gtest.h>

#include "Charts/PanelTotalsChart.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "ScriptUtils.h"
#include "voJsonBuilder.h"
#include "support/Panels.h"
#include "support/ScriptParse.h"

namespace
{
// Class names that would end the literal, break the JSON or run as script if left unescaped.
const std::vector<wxString>& HostileNames()
{
    // A hex escape swallows the hex digits after it, so a literal is split before the a of
    // "arator". The NUL text passes its length, 9, or it would end after "nul".
    static const std::vector<wxString> names = {
        "x'); alert(1); ('",
        "quote \" and backslash \\ and \\' both",
        "\\",
        "line\nbreak\r\ncarriage",
        wxString::FromUTF8("sep\xE2\x80\xA8" "arator\xE2\x80\xA9" "para"),
        wxString("nul\0tab\t\x1f", 9),
        "</script><script>alert(1)</script>",
        wxString::FromUTF8("Tonschiefer, gr\xC3\xBCn \xF0\x9F\xAA\xA8"),
    };
    return names;
}
}  // namespace

TEST(ScriptEscape, SingleQuotedLiteral)
{
    const struct
    {
        wxString text;
        wxString expected;
    } cases[] = {
        {"plain", "plain"},
        {"it's", "it\\'s"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \"hi\""},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {wxString("\0", 1), "\\u0000"},
        {"\x01\x1f\x7f", "\\u0001\\u001F\\u007F"},
        {wxString(wxUniChar(0x2028)) + wxString(wxUniChar(0x2029)), "\\u2028\\u2029"},
        {wxString::FromUTF8("\xCF\x83\xC2\xB2 \xE2\x9A\x99"), wxString::FromUTF8("\xCF\x83\xC2\xB2 \xE2\x9A\x99")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScriptUtils::EscapeJsSingleQuoted(c.text), c.expected) << c.text.utf8_string();
}

TEST(ScriptEscape, DecodesBackToTheText)
{
    for (const wxString& name : HostileNames())
    {
        const wxString quoted = ScriptUtils::QuotedText(name);
        // Starts at the opening quote; ending at the full length shows that the literal closes at
        // its last character and not before.
        size_t pos = 0;
        EXPECT_EQ(ScriptParse::DecodeSingleQuoted(quoted, pos), name);
        EXPECT_EQ(pos, quoted.length());
        // Nothing of the text can end the literal or the script line early.
        for (const wxUniChar c : quoted.Mid(1, quoted.length() - 2))
            EXPECT_TRUE(c.GetValue() >= 0x20 && c.GetValue() != 0x2028 && c.GetValue() != 0x2029);
    }
}

TEST(ScriptEscape, BareJsonHasNoRawLineSeparators)
{
    // U+2028 may stand raw in JSON, but older JavaScript engines end the line there, so it must be
    // spelled as an escape.
    const json value = {{"name", wxString::FromUTF8("a\xE2\x80\xA8" "b")}};
    const wxString literal = ScriptUtils::JsonLiteral(value);
    EXPECT_EQ(literal, "{\"name\":\"a\\u2028b\"}");
    EXPECT_EQ(json::parse(literal.utf8_string()), value);
}

TEST(ScriptEscape, ChartScriptWithHostileClassNamesParsesBackToTheSameJson)
{
    auto classes = MakeClasses({});
    // Index i gives red i + 1, so the colours run from #010000 to #080000 and the first one
    // matches the image's pixels.
    for (size_t i = 0; i < HostileNames().size(); ++i)
        classes.push_back(std::make_shared<Class>(true, wxString::Format("#%02X0000", unsigned(i + 1)), HostileNames()[i], true));
    Corvane engine;
    engine.SetImage(cv::Mat(2, 2, CV_8UC4, cv::Scalar(0, 0, 1, 255)), 1.0, 1.0);
    engine.classes = classes;
    ASSERT_TRUE(engine.Analyse(false));

    PanelTotalsChart chart(HostileNames()[0], ChartType::Pie, ValueMode::Counts);
    const json config = chart.MakeConfig(engine);
    const json states = voJsonBuilder::GetClassStates(engine);
    const wxString script = ScriptUtils::MakeChartScript(chart.id, config, states);

    const auto args = ScriptParse::ParseCall(script, "makeChart");
    ASSERT_EQ(args.size(), 3u);
    ASSERT_TRUE(args[0].quoted);
    EXPECT_EQ(args[0].text, chart.id);
    // The config is JSON text inside a quoted literal, hence the second parse. Comparing dumps
    // also tells 2 from 2.0, which == would not.
    ASSERT_TRUE(args[1].quoted);
    EXPECT_EQ(json::parse(args[1].text.utf8_string()).dump(), config.dump());
    ASSERT_FALSE(args[2].quoted);
    EXPECT_EQ(args[2].json, states);
    EXPECT_EQ(args[2].json.size(), HostileNames().size());
    // Both sides go through JSON, so the name with the NUL is compared as "nul".
    for (size_t i = 0; i < HostileNames().size(); ++i)
        // The JSON form of a text ends at its first NUL.
        EXPECT_EQ(args[2].json[i]["name"].get<wxString>(), json(HostileNames()[i]).get<wxString>()) << i;
}

TEST(ScriptCall, FormatsArgumentsInOrder)
{
    EXPECT_EQ(ScriptUtils::ScriptCall("f").Statement(), "f();");
    EXPECT_EQ(wxString(ScriptUtils::ScriptCall("f").Text("a'b").Json(json::array({1, 2.0})).Bool(false).JsonString(json{{"k", "v"}})),
              "f('a\\'b', [1,2.0], false, '{\"k\":\"v\"}');");
    EXPECT_EQ(ScriptUtils::JsonText(json()), "null");
}
