#include "Tables/TableBase.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include <wx/intl.h>

#include "NumberText.h"
#include "ScriptUtils.h"

namespace
{
std::atomic<std::int32_t> tableCounter{0};

// The decimals the page's formatter of the column shows, or -1 where it shows the value as it
// is. The page's own formatters take a positive "precision" (whole, at most 100) or their default;
// Tabulator's money formatter takes its "precision", 2 by default, false for none.
int ShownDecimals(const nlohmann::json& column)
{
    const auto formatter = column.find("formatter");
    if (formatter == column.end() || !formatter->is_string())
        return -1;
    const nlohmann::json* precision = nullptr;
    if (const auto params = column.find("formatterParams"); params != column.end() && params->is_object())
        if (const auto found = params->find("precision"); found != params->end())
            precision = &*found;
    const std::string name = formatter->get<std::string>();
    if (name == "__percentFormatter__" || name == "__floatFormatter__")
    {
        const int fallback = name == "__percentFormatter__" ? 2 : 4;
        if (!precision || !precision->is_number() || !(precision->get<double>() > 0))
            return fallback;
        return static_cast<int>(std::min(100.0, std::floor(precision->get<double>())));
    }
    if (name == "money")
    {
        if (!precision)
            return 2;
        return precision->is_number_integer() && precision->get<int>() >= 0 ? precision->get<int>() : -1;
    }
    return -1;
}

void CollectShownDecimals(const nlohmann::json& columns, std::map<std::string, int>& decimals)
{
    if (!columns.is_array())
        return;
    for (const nlohmann::json& column : columns)
    {
        if (!column.is_object())
            continue;
        if (const auto field = column.find("field"); field != column.end() && field->is_string())
            if (const int shown = ShownDecimals(column); shown >= 0)
                decimals[field->get<std::string>()] = shown;
        if (const auto group = column.find("columns"); group != column.end())
            CollectShownDecimals(*group, decimals);
    }
}

void RoundRows(nlohmann::json& rows, const std::map<std::string, int>& decimals)
{
    if (!rows.is_array())
        return;
    for (nlohmann::json& row : rows)
    {
        if (!row.is_object())
            continue;
        for (const auto& [field, places] : decimals)
            if (const auto value = row.find(field); value != row.end() && value->is_number_float())
                *value = NumberText::Rounded(value->get<double>(), places);
        if (const auto children = row.find("_children"); children != row.end())
            RoundRows(*children, decimals);
    }
}
}  // namespace

TableBase::TableBase(const wxString& title, bool showSettingsButton)
    : id(wxString::Format("table%d", static_cast<int>(tableCounter.fetch_add(1)))),
      title(title),
      showSettingsButton(showSettingsButton)
{
}

nlohmann::json TableBase::MakeCommonOptions(const nlohmann::json& columns, bool translatePlaceholder)
{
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

nlohmann::json TableBase::RowsAsShown(nlohmann::json rows) const
{
    std::map<std::string, int> decimals;
    CollectShownDecimals(MakeColumnsConfig(), decimals);
    RoundRows(rows, decimals);
    return rows;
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
    return "var table = Tabulator.findTable(" + ScriptUtils::QuotedText("#" + table.id).utf8_string() + ")[0];" +
           "table.replaceData(" + ScriptUtils::JsonLiteralUtf8(table.RowsAsShown(rows)) + ");true;";
}

wxString MakeReplaceDataScript(const TableBase& table, const nlohmann::json& rows)
{
    const std::string script = MakeReplaceDataScriptUtf8(table, rows);
    return wxString::FromUTF8(script.data(), script.size());
}
