#pragma once

// JSON forms of the engine's records that travel between the main window and its popups.

#include "JsonText.h"

#include "Contours.h"
#include "Transitions.h"

// "SelClass" and "SrcClass" as class objects (a default class where the class is gone) and
// "Direction" by name. There is no reading form: the popup's answer builds a new record.
void to_json(nlohmann::json& j, const FilterConditions& conditions);

// The ten measures of the bounding box, centroid, area, perimeter, circularity and Feret
// diameter; the rotated box and the ellipse are not written. Reading requires every key.
void to_json(nlohmann::json& j, const ContourStats& stats);
void from_json(const nlohmann::json& j, ContourStats& stats);
