#pragma once

// The main window's image panel: the class image with pan and zoom, a column marker set by a
// click (which asks the main window for that column's profile), a dashed hover line, and a drop
// target for files and web addresses. It reports to the main window through events only.

#include <string>

#include <wx/dataobj.h>
#include <wx/dnd.h>

#include "PanZoomImagePanel.h"

class MainImagePanel : public PanZoomImagePanel
{
public:
    explicit MainImagePanel(wxWindow* parent);
    ~MainImagePanel() override;

    // As the pan-and-zoom panel's; an invalid bitmap leaves the panel empty (the session was
    // cleared), and an empty panel shows no column lines.
    using PanZoomImagePanel::SetImage;
    void SetImage(const wxBitmap& bitmap, bool resetView);


    // Accepts a list of files and text. A link dragged from a browser arrives on GTK as a URI
    // list, which the file format alone drops for web addresses: those are kept and posted as
    // a web address.
    class MyCompositeDropTarget : public wxDropTarget
    {
    public:
        explicit MyCompositeDropTarget(MainImagePanel* panel);
        wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;
        // Posts what the data object holds now; def unless the received data is missing.
        wxDragResult HandleReceivedData(wxDragResult def);

    private:
        // The file list that also keeps the raw URI list it was given.
        class UriListDataObject : public wxFileDataObject
        {
        public:
            bool SetData(size_t length, const void* buffer) override;
            std::string uriList;
        };

        MainImagePanel* panel;
        UriListDataObject* fileData;
        wxTextDataObject* textData;
    };

    // Fitted x of the pointer; −1 outside the image's horizontal extent or the window.
    double hoverX = -1;
    // Image x of the last click inside the image, unrounded; −1 for none.
    double selectedColumn = -1;
    wxColour hoverLineColour{0, 0, 0, 128};
    wxColour columnLineColour{0, 204, 255, 200};
    // No picture is shown (the transparent placeholder is): no marker, no hover line.
    bool empty = true;

protected:
    void ShowImage(const wxGraphicsBitmap& bitmap, const wxSize& size, bool resetView) override;
    void OnLeftDown(wxMouseEvent& event) override;
    void OnMotion(wxMouseEvent& event) override;
    void DrawOverlay(wxGraphicsContext* gc) override;

private:
    void OnLeaveWindow(wxMouseEvent& event);
    void PostToParent(wxEventType type, const wxString& text);
};
