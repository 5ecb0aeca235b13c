#pragma once

#include "ObjectMeasures.h"
#include "Tables/TableBase.h"

class Corvane;

// The number of objects of every class and the spread of their widths, heights, areas,
// perimeters and circularity, in distance units.
class ObjectStatsTable : public TableBase
{
public:
    ObjectStatsTable(const wxString& title = wxString(), bool showSettingsButton = false);

    // The group titles carry the current distance unit (the area group its square).
    nlohmann::json MakeColumnsConfig() const override;
    nlohmann::json MakeConfig() const override;

    // One row per class with its objects, or null before the object analysis.
    nlohmann::json MakeDataConfig(const Corvane& engine) const;
    // The same from the objects' measures (summaries included) and copies of the engine's
    // classes, reading no engine, so that it can run beside the window.
    nlohmann::json MakeDataConfig(const ObjectClasses& classes, const ObjectMeasures& measures) const;
};
