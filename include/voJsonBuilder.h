#pragma once

#include "JsonText.h"

class Corvane;

// Builds the JSON that accompanies charts and tables on the result pages; no state. Table numbers
// go as the decimals they stand for (NumberText::Decimal), without the last bits of arithmetic.
class voJsonBuilder
{
public:
    // One {"name", "state"} object per used class in engine order: whether its data are shown.
    static nlohmann::json GetClassStates(const Corvane& engine);

    // The class totals rows of the column last picked (Corvane::lastProfile), or null when no
    // column inside the image is picked or there is no used class.
    static nlohmann::json GetClassCountsTable(const Corvane& engine);

    // One row of semivariogram parameters per used class, ranges in distance units, or null
    // when no semivariogram has been computed.
    static nlohmann::json GetVariogramStatsTable(const Corvane& engine);
};
