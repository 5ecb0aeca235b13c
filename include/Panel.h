#pragma once

#include <wx/string.h>

#include "Corvane.h"
#include "JsonText.h"

// Where a panel's image came from.
struct PanelMetadata
{
    wxString SourceLink;  // the imported file's path, or "Clipboard"
    double Rotation = 0.0;  // degrees the imported image was rotated by
};

// One panel of a project: a classified image with its engine. Copies are independent (the engine
// copies deeply); a move hands the engine's image and class records over as they are.
struct Panel
{
    wxString name;
    wxString filename;  // the image entry in the project file, "images/" + name + ".png"
    Corvane engine;
    PanelMetadata metadata;
};

void to_json(nlohmann::json& j, const PanelMetadata& metadata);
void from_json(const nlohmann::json& j, PanelMetadata& metadata);

// The panel entry of a project definition: names, classes, scales, last profile and metadata.
// Reading replaces the whole engine (its image and results included) and raises the JSON
// library's exceptions for missing keys and wrong types; a pixel size or scale factor that is
// not a finite number above 0, or a rotation that is not finite, raises std::invalid_argument.
void to_json(nlohmann::json& j, const Panel& panel);
void from_json(const nlohmann::json& j, Panel& panel);
