#pragma once

#include "Tables/TableBase.h"

// The key parameters of each used class's semivariogram; rows from
// voJsonBuilder::GetVariogramStatsTable.
class VariogramStatsTable : public TableBase
{
public:
    VariogramStatsTable(const wxString& title = wxString(), bool showSettingsButton = false);

    // The range titles carry the current distance unit.
    nlohmann::json MakeColumnsConfig() const override;
    nlohmann::json MakeConfig() const override;
};
