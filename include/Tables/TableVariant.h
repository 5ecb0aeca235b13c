#pragma once

#include <variant>

#include "Tables/ClassTotalsTable.h"
#include "Tables/ObjectStatsTable.h"
#include "Tables/ProportionStatsTable.h"
#include "Tables/TableBase.h"
#include "Tables/TransitionStatsTable.h"
#include "Tables/VariogramStatsTable.h"

// The result tables; pages and the main window dispatch on the index, so the order is fixed.
using TableVariant = std::variant<ClassTotalsTable, VariogramStatsTable, ProportionStatsTable, TransitionStatsTable,
                                  ObjectStatsTable>;

using TableMap = BasicTableMap<TableVariant>;
