/*
 * Builds the text of JavaScript calls from C++ strings, JSON and flags. ScriptCall collects
 * arguments in call order, each turned into JavaScript source as it is added, and Utf8Statement
 * joins them to the function name. The work is done on UTF-8 strings; wxString input is converted
 * on the way in and results on the way out. The Make functions at the end fix the script function
 * and the argument order of each call.
 */
#include "ScriptUtils.h"

namespace ScriptUtils
{
// Copies unchanged runs in one piece and puts escapes between them. Double quotes pass unescaped,
// so the result fits only between single quotes.
std::string EscapeJsSingleQuotedUtf8(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 16 + 8);
    // First byte not yet copied to the output; everything before it is already there, escaped or
    // plain.
    size_t plainStart = 0;
    auto flush = [&](size_t end) { escaped.append(text.data() + plainStart, end - plainStart); };
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        const char* replacement = nullptr;
        char unicode[7] = {'\\', 'u', '0', '0', '0', '0', 0};
        size_t consumed = 1;
        switch (c)
        {
        case '\\': replacement = "\\\\"; break;
        case '\'': replacement = "\\'"; break;
        case '\n': replacement = "\\n"; break;
        case '\r': replacement = "\\r"; break;
        case '\t': replacement = "\\t"; break;
        default:
            // Raw line terminators end a literal; other control characters are escaped so the
            // script text stays printable. U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
            if (c < 0x20 || c == 0x7F)
            {
                unicode[4] = kHex[c >> 4];
                unicode[5] = kHex[c & 15];
                replacement = unicode;
            }
            else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            {
                replacement = static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                consumed = 3;
            }
        }
        if (!replacement)
            continue;
        flush(i);
        escaped += replacement;
        // The loop's own ++i takes the last consumed byte. For U+2028 at index 5, i becomes 7 and
        // plainStart 8, so its trailing bytes are not copied again.
        i += consumed - 1;
        plainStart = i + 1;
    }
    flush(text.size());
    return escaped;
}

namespace
{
std::string Utf8Of(const wxString& text)
{
    return text.utf8_string();
}

wxString TextOf(const std::string& utf8)
{
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

std::string QuotedUtf8(std::string_view text)
{
    return "'" + EscapeJsSingleQuotedUtf8(text) + "'";
}
}  // namespace

wxString EscapeJsSingleQuoted(const wxString& text)
{
    return TextOf(EscapeJsSingleQuotedUtf8(Utf8Of(text)));
}

wxString QuotedText(const wxString& text)
{
    return "'" + EscapeJsSingleQuoted(text) + "'";
}

std::string CompactJson(const nlohmann::json& value)
{
    // Bytes that are not valid UTF-8 become U+FFFD instead of making dump throw. Non-ASCII
    // characters stay raw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

wxString JsonText(const nlohmann::json& value)
{
    const std::string dump = CompactJson(value);
    return wxString::FromUTF8(dump.data(), dump.size());
}

std::string JsonLiteralUtf8(const nlohmann::json& value)
{
    // JSON leaves U+2028 and U+2029 raw inside strings; older script engines take them for line
    // ends. They can only occur inside JSON strings, where the escape means the same character.
    std::string text = CompactJson(value);
    // E2 80 also begins other characters, such as dashes, so the third byte decides.
    for (size_t at = text.find("\xE2\x80"); at != std::string::npos; at = text.find("\xE2\x80", at + 1))
        if (at + 2 < text.size() && (text[at + 2] == '\xA8' || text[at + 2] == '\xA9'))
            text.replace(at, 3, text[at + 2] == '\xA8' ? "\\u2028" : "\\u2029");
    return text;
}

wxString JsonLiteral(const nlohmann::json& value)
{
    return TextOf(JsonLiteralUtf8(value));
}

// The script receives a string holding JSON, not an object. A backslash in the JSON is doubled, so
// the literal gives back the exact JSON text.
wxString QuotedJson(const nlohmann::json& value)
{
    return TextOf(QuotedUtf8(CompactJson(value)));
}

ScriptCall::ScriptCall(const wxString& function) : function(Utf8Of(function))
{
}

// The argument is pasted as it is and must already be valid JavaScript source.
ScriptCall& ScriptCall::Add(std::string_view argument)
{
    if (!empty)
        arguments += ", ";
    arguments += argument;
    empty = false;
    return *this;
}

ScriptCall& ScriptCall::Text(const wxString& text)
{
    return Add(QuotedUtf8(Utf8Of(text)));
}

ScriptCall& ScriptCall::Json(const nlohmann::json& value)
{
    return Add(JsonLiteralUtf8(value));
}

ScriptCall& ScriptCall::JsonString(const nlohmann::json& value)
{
    return Add(QuotedUtf8(CompactJson(value)));
}

ScriptCall& ScriptCall::Bool(bool value)
{
    return Add(value ? "true" : "false");
}

std::string ScriptCall::Utf8Statement() const
{
    return function + "(" + arguments + ");";
}

wxString ScriptCall::Statement() const
{
    return TextOf(Utf8Statement());
}

std::string MakeChartScriptUtf8(const wxString& chartId, const nlohmann::json& config,
                                const nlohmann::json& classStates)
{
    // The config goes as a quoted JSON string, the class states as a bare literal: makeChart('c1',
    // '{"type":"bar"}', {});
    return ScriptCall("makeChart").Text(chartId).JsonString(config).Json(classStates).Utf8Statement();
}

wxString MakeChartScript(const wxString& chartId, const nlohmann::json& config, const nlohmann::json& classStates)
{
    return TextOf(MakeChartScriptUtf8(chartId, config, classStates));
}

std::string MakeChartColoursScriptUtf8(const wxString& chartId, const nlohmann::json& config)
{
    nlohmann::json colours = nlohmann::json::array();
    const nlohmann::json* datasets = nullptr;
    // Each key is checked before it is read, because operator[] on a const json must not be given
    // a missing key.
    if (config.is_object() && config.contains("data") && config["data"].is_object() &&
        config["data"].contains("datasets") && config["data"]["datasets"].is_array())
        datasets = &config["data"]["datasets"];
    for (size_t i = 0; datasets && i < datasets->size(); ++i)
    {
        nlohmann::json entry = nlohmann::json::object();
        const nlohmann::json& dataset = (*datasets)[i];
        for (const char* key : kDatasetColourKeys)
            if (dataset.is_object() && dataset.contains(key))
                entry[key] = dataset[key];
        // Added even when empty, so that entry i still belongs to dataset i. Without datasets the
        // array is empty.
        colours.push_back(std::move(entry));
    }
    return ScriptCall("chartManager.setDatasetColours").Text(chartId).Json(colours).Utf8Statement();
}

wxString MakeDatasetVisibilityScript(const wxString& chartId, const wxString& className, bool shown)
{
    // ScriptCall does not escape its function name, so the id is quoted here.
    return ScriptCall("chartManager.getChart(" + QuotedText(chartId) + ").setDatasetVisibilityByName")
        .Text(className)
        .Bool(shown);
}

wxString MakeRenameLabelScript(const wxString& oldName, const wxString& newName)
{
    return ScriptCall("chartManager.changeDatasetLabelInAllCharts").Text(oldName).Text(newName);
}
}  // namespace ScriptUtils
