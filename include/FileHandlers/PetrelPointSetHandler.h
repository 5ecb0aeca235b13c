#pragma once

#include <wx/stream.h>
#include <wx/string.h>

#include "AxisPlane.h"
#include "ExportResult.h"

class Corvane;

// Writes a classified panel as a Petrel point set: one point at the centre of every classified
// pixel, with the position of its class in the engine's class list as attribute "FaciesFront".
namespace PetrelPointSetHandler
{
// {2, "Invalid input provided"} for an empty name, an engine that is not valid or an image that
// is not eight-bit BGRA; {3, "Could not open stream"} when the file cannot be created; {3,
// "Could not write stream"} when writing or closing it fails.
ExportResult Write(const wxString& filename, const Corvane& engine, AxisPlane plane);
// The same into an open stream that the caller owns and closes.
ExportResult Write(wxOutputStream& stream, const Corvane& engine, AxisPlane plane);
}  // namespace PetrelPointSetHandler
