#pragma once

#include "Tables/TableBase.h"

// The used classes' pixel counts and percentages in the column last picked on the panel; rows
// from voJsonBuilder::GetClassCountsTable.
class ClassTotalsTable : public TableBase
{
public:
    ClassTotalsTable(const wxString& title = wxString(), bool showSettingsButton = false);

    nlohmann::json MakeColumnsConfig() const override;
    nlohmann::json MakeConfig() const override;
};
