#include "ScriptUtils.h"

namespace ScriptUtils
{
wxString EscapeJsSingleQuoted(const wxString& text)
{
    wxString escaped;
    escaped.reserve(text.length() + 8);
    for (const wxUniChar ch : text)
    {
        const wxUniChar::value_type c = ch.GetValue();
        switch (c)
        {
        case '\\': escaped += "\\\\"; break;
        case '\'': escaped += "\\'"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default:
            // Raw line terminators end a literal; other control characters are escaped so the
            // script text stays printable.
            if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029)
                escaped += wxString::Format("\\u%04X", static_cast<unsigned>(c));
            else
                escaped += ch;
        }
    }
    return escaped;
}

wxString QuotedText(const wxString& text)
{
    return "'" + EscapeJsSingleQuoted(text) + "'";
}

std::string CompactJson(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

wxString JsonText(const nlohmann::json& value)
{
    const std::string dump = CompactJson(value);
    return wxString::FromUTF8(dump.data(), dump.size());
}

wxString JsonLiteral(const nlohmann::json& value)
{
    // JSON leaves U+2028 and U+2029 raw inside strings; older script engines take them for line
    // ends. They can only occur inside JSON strings, where the escape means the same character.
    wxString text = JsonText(value);
    text.Replace(wxString(wxUniChar(0x2028)), "\\u2028");
    text.Replace(wxString(wxUniChar(0x2029)), "\\u2029");
    return text;
}

wxString QuotedJson(const nlohmann::json& value)
{
    return QuotedText(JsonText(value));
}

ScriptCall::ScriptCall(const wxString& function) : function(function)
{
}

ScriptCall& ScriptCall::Add(const wxString& argument)
{
    if (!empty)
        arguments += ", ";
    arguments += argument;
    empty = false;
    return *this;
}

ScriptCall& ScriptCall::Text(const wxString& text)
{
    return Add(QuotedText(text));
}

ScriptCall& ScriptCall::Json(const nlohmann::json& value)
{
    return Add(JsonLiteral(value));
}

ScriptCall& ScriptCall::JsonString(const nlohmann::json& value)
{
    return Add(QuotedJson(value));
}

ScriptCall& ScriptCall::Bool(bool value)
{
    return Add(value ? "true" : "false");
}

wxString ScriptCall::Statement() const
{
    return function + "(" + arguments + ");";
}

wxString MakeChartScript(const wxString& chartId, const nlohmann::json& config, const nlohmann::json& classStates)
{
    return ScriptCall("makeChart").Text(chartId).JsonString(config).Json(classStates);
}

wxString MakeDatasetVisibilityScript(const wxString& chartId, const wxString& className, bool shown)
{
    return ScriptCall("chartManager.getChart(" + QuotedText(chartId) + ").setDatasetVisibilityByName")
        .Text(className)
        .Bool(shown);
}

wxString MakeRenameLabelScript(const wxString& oldName, const wxString& newName)
{
    return ScriptCall("chartManager.changeDatasetLabelInAllCharts").Text(oldName).Text(newName);
}
}  // namespace ScriptUtils
