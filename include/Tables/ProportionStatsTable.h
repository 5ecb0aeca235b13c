#pragma once

#include "Tables/TableBase.h"

class Corvane;

// The distribution statistics of each used class's per-column proportions, in percent.
class ProportionStatsTable : public TableBase
{
public:
    ProportionStatsTable(const wxString& title = wxString(), bool showSettingsButton = false);

    nlohmann::json MakeColumnsConfig() const override;
    nlohmann::json MakeConfig() const override;  // without "minHeight"

    // One row per used class, or null.
    nlohmann::json MakeDataConfig(const Corvane& engine) const;
};
