#pragma once

#include <nlohmann/json_fwd.hpp>

// The plane of an exported point set: vertical along X, vertical along Y, or horizontal.
enum class AxisPlane : int
{
    XZ = 0,
    YZ = 1,
    XY = 2,
};

// "XZ", "YZ" or "XY"; any other JSON value reads as XZ.
void to_json(nlohmann::json& j, const AxisPlane& plane);
void from_json(const nlohmann::json& j, AxisPlane& plane);
