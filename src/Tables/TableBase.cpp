/*
 * Gives each table an id and turns its configuration and rows into script text for a web page that
 * shows them with Tabulator. Derived tables supply the columns and options, and the free functions
 * wrap these in calls. The id links the calls, so the script that adds a table has to run before
 * those that clear it or replace its columns or data.
 */
#include "Tables/TableBase.h"

#include <atomic>
#include <cstdint>

#include <wx/intl.h>

#include "ScriptUtils.h"

namespace
{
// Atomic, so tables made on different threads still get different ids. The value before the
// addition is used: the first table is "table0", the next "table1".
std::atomic<std::int32_t> tableCounter{0};
}  // namespace

TableBase::TableBase(const wxString& title, bool showSettingsButton)
    : id(wxString::Format("table%d", static_cast<int>(tableCounter.fetch_add(1)))),
      title(title),
      showSettingsButton(showSettingsButton)
{
}

nlohmann::json TableBase::MakeCommonOptions(const nlohmann::json& columns, bool translatePlaceholder)
{
    // Looked up at each call, so a translated text follows the locale in force when the options
    // are made.
    const wxString placeholder = translatePlaceholder ? wxString(_("No Data")) : wxString("No Data");
    return nlohmann::json{{"columns", columns},
                          {"height", "100%"},
                          {"minHeight", 200},
                          {"maxHeight", "100%"},
                          {"layout", "fitDataFill"},
                          {"clipboard", "copy"},
                          {"clipboardCopyStyled", false},
                          {"clipboardCopyConfig", {{"formatCells", false}}},
                          {"placeholder", placeholder.utf8_string()}};
}

std::string TableConfigVisitor::operator()(const TableBase& table) const
{
    return ScriptUtils::CompactJson(table.MakeConfig());
}

std::string TableColumnsVisitor::operator()(const TableBase& table) const
{
    return ScriptUtils::CompactJson(table.MakeColumnsConfig());
}

wxString MakeAddTableScript(const TableBase& table, const wxString& container)
{
    return ScriptUtils::ScriptCall("addTable")
        .Text(table.id)
        .Text(container)
        .Json(table.MakeConfig())
        .Text(table.title)
        .Bool(table.showSettingsButton);
}

wxString MakeClearTableScript(const TableBase& table)
{
    return ScriptUtils::ScriptCall("clearTableData").Text(table.id);
}

wxString MakeReplaceColumnsScript(const TableBase& table)
{
    return ScriptUtils::ScriptCall("replaceTableColumns").Text(table.id).Json(table.MakeColumnsConfig());
}

std::string MakeReplaceDataScriptUtf8(const TableBase& table, const nlohmann::json& rows)
{
    // findTable takes a selector, hence the "#", and returns a list whose first item is the table.
    // The closing "true" makes the script end in a plain value instead of the promise from
    // replaceData.
    return "var table = Tabulator.findTable(" + ScriptUtils::QuotedText("#" + table.id).utf8_string() + ")[0];" +
           "table.replaceData(" + ScriptUtils::JsonLiteralUtf8(rows) + ");true;";
}

wxString MakeReplaceDataScript(const TableBase& table, const nlohmann::json& rows)
{
    const std::string script = MakeReplaceDataScriptUtf8(table, rows);
    return wxString::FromUTF8(script.data(), script.size());
}
