#pragma once

#include <cstdint>

// Whether a chart or table shows pixel counts or percentages.
enum class ValueMode : std::int32_t
{
    Counts = 0,
    Percentages = 1,
};
