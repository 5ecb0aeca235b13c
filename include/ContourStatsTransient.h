#pragma once

#include <string>

#include <wx/popupwin.h>

#include "FilterPopupData.h"

class wxButton;
class wxStaticBitmap;
class wxStaticText;

// The statistics of one clicked object: its class, id and five measures in the panel's distance
// unit, with a button that copies them as one line of comma-separated text. It sends nothing.
class ContourStatsTransient : public wxPopupTransientWindow
{
public:
    ContourStatsTransient(wxWindow* parent, const FilterPopupData::ObjectStats& object);

    // A dismissed popup is destroyed, never kept hidden.
    void Dismiss() override;

    void OnCopy(wxCommandEvent& event);
    // The line that "Copy" puts on the clipboard.
    std::string CopyText() const;
    // The object as received.
    const FilterPopupData::ObjectStats& GetObject() const { return object; }

    wxStaticBitmap* classSwatch = nullptr;
    wxStaticText* classNameText = nullptr;
    wxStaticText* idText = nullptr;
    wxStaticText* widthText = nullptr;
    wxStaticText* heightText = nullptr;
    wxStaticText* areaText = nullptr;
    wxStaticText* perimeterText = nullptr;
    wxStaticText* circularityText = nullptr;
    wxButton* copyButton = nullptr;

private:
    FilterPopupData::ObjectStats object;
    bool destroying = false;
};
