#pragma once

#include <nlohmann/json.hpp>

class Corvane;

// Builds the JSON that accompanies charts and tables on the result pages; no state.
class voJsonBuilder
{
public:
    // One {"name", "state"} object per used class in engine order: whether its data are shown.
    static nlohmann::json GetClassStates(const Corvane& engine);
};
