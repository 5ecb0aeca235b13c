#pragma once

// The one place where host-to-page scripts are written: every text placed between single quotes
// is escaped here, and every JSON argument is dumped here.

#include <string>
#include <string_view>

#include <wx/string.h>

#include "JsonText.h"

namespace ScriptUtils
{
// Escapes text for a JavaScript string literal in single quotes: backslash, single quote, line
// terminators (LF, CR, U+2028, U+2029) and other control characters.
wxString EscapeJsSingleQuoted(const wxString& text);
// The same escape of UTF-8 text, as UTF-8: large values (chart data, table rows) are escaped as
// bytes, never as wide strings.
std::string EscapeJsSingleQuotedUtf8(std::string_view text);

// The text as a complete single-quoted JavaScript string literal.
wxString QuotedText(const wxString& text);

// The compact UTF-8 dump of a JSON value (no blanks, sorted keys); invalid UTF-8 inside strings
// is replaced rather than thrown on.
std::string CompactJson(const nlohmann::json& value);
// The same dump as text.
wxString JsonText(const nlohmann::json& value);

// A JSON value as a bare JavaScript literal (object, array, number, true, false or null).
wxString JsonLiteral(const nlohmann::json& value);

// The compact JSON text of a value inside a single-quoted string literal, for page functions
// that parse the text themselves.
wxString QuotedJson(const nlohmann::json& value);

// A JSON value as a bare JavaScript literal, as UTF-8.
std::string JsonLiteralUtf8(const nlohmann::json& value);

// Builds one statement that calls a page function: "name(arg, arg, ...);". The statement is
// built as UTF-8; Statement() gives it as text.
class ScriptCall
{
public:
    explicit ScriptCall(const wxString& function);

    ScriptCall& Text(const wxString& text);            // a quoted, escaped string
    ScriptCall& Json(const nlohmann::json& value);     // a bare JSON literal
    ScriptCall& JsonString(const nlohmann::json& value);  // JSON text in a quoted string
    ScriptCall& Bool(bool value);

    wxString Statement() const;
    std::string Utf8Statement() const;
    operator wxString() const { return Statement(); }

private:
    ScriptCall& Add(std::string_view argument);

    std::string function;
    std::string arguments;
    bool empty = true;
};

// "makeChart('<id>', '<configuration JSON>', <class visibility list>);"
wxString MakeChartScript(const wxString& chartId, const nlohmann::json& config, const nlohmann::json& classStates);
std::string MakeChartScriptUtf8(const wxString& chartId, const nlohmann::json& config,
                                const nlohmann::json& classStates);

// "chartManager.setDatasetColours('<id>', [<colours of each dataset>]);": the class colours of a
// chart configuration alone (each dataset's backgroundColor, borderColor, pointBackgroundColor
// and pointBorderColor where it has them), for a chart whose data did not change.
std::string MakeChartColoursScriptUtf8(const wxString& chartId, const nlohmann::json& config);
// The colour keys of a dataset that script sends.
inline constexpr const char* kDatasetColourKeys[] = {"backgroundColor", "borderColor", "pointBackgroundColor",
                                                      "pointBorderColor"};

// "chartManager.getChart('<id>').setDatasetVisibilityByName('<class>', true|false);"
wxString MakeDatasetVisibilityScript(const wxString& chartId, const wxString& className, bool shown);
// "chartManager.changeDatasetLabelInAllCharts('<old name>', '<new name>');"
wxString MakeRenameLabelScript(const wxString& oldName, const wxString& newName);
}  // namespace ScriptUtils
