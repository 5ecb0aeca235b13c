#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "AxisPlane.h"
#include "ExportProgress.h"
#include "ExportResult.h"

class Corvane;
class wxOutputStream;

// Writes one panel's data to files the user has chosen: the panel as an image or a Petrel point
// set, its objects as CSV, and the column `lastProfile` as IRAP RMS well text or as an image.
// Text files are UTF-8 with CR LF line ends and locale-independent numbers. Every file is written
// whole or not at all (ExportFile): a failed export leaves a replaced file as it was.
namespace PanelDataExporter
{
// What the exports need from the application's windows, installed by the application. The core
// opens no window: without a chooser the point-set export is refused, without a busy notice or a
// progress indication the work simply runs.
struct Services
{
    // Asks for the plane of a point set (the prompt of GetAxisPlanePrompt, the choices of
    // AxisPlaneChoices, the first preselected); no value when the user cancels.
    std::function<std::optional<AxisPlane>()> chooseAxisPlane;
    // Runs work that cannot be counted while a busy notice with the text is shown. False when
    // the work failed (what it threw has been reported): the export then failed.
    std::function<bool(const wxString& text, const std::function<void()>& work)> whileBusy;
    // Runs work of total steps behind a progress indication with the text; the work reports
    // through the progress it is given, which answers false once the user cancelled. False as
    // whileBusy.
    std::function<bool(const wxString& text, int total, const std::function<void(const ExportProgress&)>& work)>
        withProgress;
};
void InstallServices(const Services& services);

// The image formats by extension (PNG, TIF, WebP), or a point set (TXT); {4, ""} otherwise.
ExportResult ExportImage(const Corvane& engine, const wxString& filename);
// The panel as TIFF, one progress step per image row; a cancel gives {1, "Cancelled by user"} and
// leaves the file as it was.
ExportResult ExportTiff(const Corvane& engine, const wxString& filename);
// The panel as PNG (indexed when it has at most 256 colours), one progress step per image row
// compressed; a cancel as ExportTiff.
ExportResult ExportPng(const Corvane& engine, const wxString& filename);
// The panel as lossless WebP, one progress step per percent libwebp reports, out of 100; a cancel
// as ExportTiff.
ExportResult ExportWebP(const Corvane& engine, const wxString& filename);
// Asks for the plane through the installed chooser, then writes the point set.
ExportResult ExportPointSet(const Corvane& engine, const wxString& filename);
// Writes the point set in the given plane, one progress step per image row; a cancel gives
// {1, "Cancelled by user"} and leaves the file as it was.
ExportResult ExportPointSet(const Corvane& engine, const wxString& filename, AxisPlane plane);
wxString GetAxisPlanePrompt();
// "XZ (Vertical)", "YZ (Vertical)", "XY (Horizontal)", in the order of AxisPlane.
const std::vector<wxString>& AxisPlaneChoices();

// The objects of the used classes in distance units, one CSV line per object, written as they
// are measured, one progress step for every few thousand contours; a cancel gives
// {1, "Cancelled by user"} and leaves the file as it was.
ExportResult ExportObjectStats(const Corvane& engine, const wxString& filename);
// The same text into a stream.
ExportResult WriteObjectStats(wxOutputStream& stream, const Corvane& engine, const ExportProgress& progress = {});
// The zones of the column lastProfile as IRAP RMS well text; false with a warning on failure.
bool ExportVerticalProfileZones(const Corvane& engine, const wxString& filename);
// The column lastProfile repeated width times side by side, as an image.
bool ExportVerticalProfileAsImage(const Corvane& engine, const wxString& filename, int width);

}  // namespace PanelDataExporter
