#pragma once

#include <wx/stream.h>
#include <wx/string.h>

#include "AxisPlane.h"
#include "ExportProgress.h"
#include "ExportResult.h"

class Corvane;

// Writes a classified panel as a Petrel point set: one point at the centre of every classified
// pixel, with the position of its class in the engine's class list as attribute "FaciesFront".
namespace PetrelPointSetHandler
{
// {2, "Invalid input provided"} for an empty name, an engine that is not valid or an image that
// is not eight-bit BGRA; {3, "Could not open stream"} when the file cannot be created; {3,
// "Could not write stream"} when writing it fails; {1, "Cancelled by user"} when the progress
// answers false. The file is written whole or not at all (ExportFile).
ExportResult Write(const wxString& filename, const Corvane& engine, AxisPlane plane,
                   const ExportProgress& progress = ExportProgress());
// The same into an open stream that the caller owns and closes. The progress is told the image
// rows written, after each row.
ExportResult Write(wxOutputStream& stream, const Corvane& engine, AxisPlane plane,
                   const ExportProgress& progress = ExportProgress());
}  // namespace PetrelPointSetHandler
