#pragma once

// The program's own event types. Payloads: strings by value (SetString), integers by SetInt,
// records by address in the client data; an address lives only while the event is processed.

#include <wx/dataview.h>
#include <wx/event.h>

// Path of a file dropped onto the image panel (the first of a dropped list); posted.
wxDECLARE_EVENT(EVT_IMAGE_FILE_DROPPED, wxCommandEvent);
// Text dropped onto the image panel, expected to be a web address; posted.
wxDECLARE_EVENT(EVT_URL_DROPPED, wxCommandEvent);
// Integer: the image column under a click on the main image panel; processed at once.
wxDECLARE_EVENT(EVT_COLUMN_STATS_REQUESTED, wxCommandEvent);
// Client data: a KMeansSettings record of the colour settings popup; processed at once.
wxDECLARE_EVENT(EVT_KMEANS_RECALCULATE, wxCommandEvent);
// Item and column of an activated colour cell of the legend; processed at once.
wxDECLARE_EVENT(EVT_LEGEND_COLOUR_CLICKED, wxDataViewEvent);
// Queued on the main window when the active panel or its display changes. Its number is 0 for
// a change of anything; an edit of the classes in the legend gives what it changed instead, bits
// of the three below, which leave the class counts and the objects as they are.
wxDECLARE_EVENT(EVT_PANEL_CHANGED, wxCommandEvent);
inline constexpr int kColoursChanged = 2;
inline constexpr int kUseChanged = 4;
inline constexpr int kNamesChanged = 8;
// No payload; queued on the main window when the transitions must be computed again.
wxDECLARE_EVENT(EVT_TRANSITIONS_UPDATE, wxCommandEvent);
// Client data: an nlohmann::json object with the changed options of a popup; processed at once.
// A receiver that does not apply the options (refused, failed or cancelled) sets the event's
// integer to kOptionsNotApplied, so that the popup can show again what is applied.
wxDECLARE_EVENT(EVT_UPDATE_OPTIONS_REQUESTED, wxCommandEvent);
constexpr int kOptionsNotApplied = 1;
// The view of a pan-and-zoom image panel: effective offset in zoomed image units, zoom in percent.
struct PanZoomTransform
{
    double offsetX = 0;
    double offsetY = 0;
    double zoom = 100;
};
// Client data: a PanZoomTransform of the sending panel; processed at once.
wxDECLARE_EVENT(EVT_PAN_ZOOM_CHANGED, wxNotifyEvent);
// No payload; queued on the application object once the main window's pages have loaded.
// A type of its own, so that no stray menu command can reach the application's handler.
wxDECLARE_EVENT(EVT_FRAME_LOADED, wxCommandEvent);
