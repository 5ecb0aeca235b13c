#pragma once

#include <cstdint>

#include "JsonText.h"

#include "Tables/TableBase.h"
#include "Transitions.h"
#include "ValueMode.h"

class Corvane;

// Whether a class's own pixels count as its neighbours (and its own child row is shown).
enum class NeighbourInclusion : std::int32_t
{
    Exclude = 0,
    Include = 1,
};

NLOHMANN_JSON_SERIALIZE_ENUM(NeighbourInclusion, {{NeighbourInclusion::Exclude, "exclude"},
                                                  {NeighbourInclusion::Include, "include"}})

// The neighbour transitions as a tree table: one parent row per used source class, one child row
// per used target class, one column per shown direction, in counts or percentages.
class TransitionStatsTable : public TableBase
{
public:
    TransitionStatsTable(const wxString& title = wxString(), bool showSettingsButton = false);

    nlohmann::json MakeColumnsConfig() const override;
    nlohmann::json MakeConfig() const override;

    // The tree rows of the engine's kept transition counts, or null.
    nlohmann::json MakeDataConfig(const Corvane& engine) const;

    ValueMode mode = ValueMode::Percentages;
    Direction direction = Direction::All;
    NeighbourInclusion neighbour = NeighbourInclusion::Exclude;
};
