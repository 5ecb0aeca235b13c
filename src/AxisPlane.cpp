/*
 * Stores a plane in JSON as its two-letter name. Both directions fall back to XZ, so unknown text
 * loads as XZ instead of failing.
 */
#include "AxisPlane.h"

#include "JsonText.h"

void to_json(nlohmann::json& j, const AxisPlane& plane)
{
    switch (plane)
    {
    case AxisPlane::YZ:
        j = "YZ";
        break;
    case AxisPlane::XY:
        j = "XY";
        break;
    default:
        j = "XZ";
        break;
    }
}

void from_json(const nlohmann::json& j, AxisPlane& plane)
{
    plane = AxisPlane::XZ;
    if (j == "YZ")
        plane = AxisPlane::YZ;
    else if (j == "XY")
        plane = AxisPlane::XY;
}
