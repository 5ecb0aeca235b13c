#pragma once

#include <map>
#include <string>
#include <utility>
#include <variant>

#include <wx/string.h>

#include "JsonText.h"

// One Tabulator table of a result page: its element id, header title and settings button, and
// its column definitions and table options as JSON.
class TableBase
{
public:
    TableBase(const wxString& title, bool showSettingsButton);
    TableBase(const TableBase&) = default;
    TableBase& operator=(const TableBase&) = default;
    virtual ~TableBase() = default;

    virtual nlohmann::json MakeColumnsConfig() const = 0;
    virtual nlohmann::json MakeConfig() const = 0;

    // The options every table shares, with the given columns: the keys "columns", "height",
    // "minHeight", "maxHeight", "layout", "clipboard", "clipboardCopyStyled",
    // "clipboardCopyConfig" and "placeholder" (translated when asked).
    static nlohmann::json MakeCommonOptions(const nlohmann::json& columns, bool translatePlaceholder);

    wxString id;  // "table%d" from a process-wide counter; copies keep it
    wxString title;
    bool showSettingsButton;
};

// The compact JSON text of a held table's options or columns; applied with std::visit to a
// variant of table classes.
struct TableConfigVisitor
{
    std::string operator()(const TableBase& table) const;
};

struct TableColumnsVisitor
{
    std::string operator()(const TableBase& table) const;
};

// The scripts by which a page adds a table, clears its rows, replaces its columns and replaces
// its rows. Rows go as the row builders made them: every number whole (the page's formatters
// round what the table shows; its copies and exports keep every digit).
wxString MakeAddTableScript(const TableBase& table, const wxString& container);
wxString MakeClearTableScript(const TableBase& table);
wxString MakeReplaceColumnsScript(const TableBase& table);
wxString MakeReplaceDataScript(const TableBase& table, const nlohmann::json& rows);
// The same as UTF-8: the rows of a table can be many.
std::string MakeReplaceDataScriptUtf8(const TableBase& table, const nlohmann::json& rows);

// A page's tables by id, over a variant of table classes (each derived from TableBase). The
// maps walk their ids in ordinary string order.
template <typename TableVariantT>
using BasicTableMap = std::map<wxString, TableVariantT>;

// Stores the table under its id, replacing a table of the same id, and returns the id.
template <typename TableVariantT>
wxString AddTableToMap(BasicTableMap<TableVariantT>& tables, TableVariantT table)
{
    wxString id = std::visit([](const TableBase& held) { return held.id; }, table);
    tables.insert_or_assign(id, std::move(table));
    return id;
}

template <typename TableVariantT>
const TableBase* FindTable(const BasicTableMap<TableVariantT>& tables, const wxString& id)
{
    const auto it = tables.find(id);
    if (it == tables.end())
        return nullptr;
    return &std::visit([](const TableBase& held) -> const TableBase& { return held; }, it->second);
}

// The map forms give an empty script for an id that is not in the map.
template <typename TableVariantT>
wxString MakeAddTableScript(const BasicTableMap<TableVariantT>& tables, const wxString& id, const wxString& container)
{
    const TableBase* table = FindTable(tables, id);
    return table ? MakeAddTableScript(*table, container) : wxString();
}

template <typename TableVariantT>
wxString MakeClearTableScript(const BasicTableMap<TableVariantT>& tables, const wxString& id)
{
    const TableBase* table = FindTable(tables, id);
    return table ? MakeClearTableScript(*table) : wxString();
}

template <typename TableVariantT>
wxString MakeReplaceColumnsScript(const BasicTableMap<TableVariantT>& tables, const wxString& id)
{
    const TableBase* table = FindTable(tables, id);
    return table ? MakeReplaceColumnsScript(*table) : wxString();
}

template <typename TableVariantT>
wxString MakeReplaceDataScript(const BasicTableMap<TableVariantT>& tables, const wxString& id,
                               const nlohmann::json& rows)
{
    const TableBase* table = FindTable(tables, id);
    return table ? MakeReplaceDataScript(*table, rows) : wxString();
}
