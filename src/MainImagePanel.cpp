/*
 * Shows a picture with a line on the column last pressed and a dashed one under the pointer, and
 * takes files and links dropped on it. The mouse handlers record selectedColumn and hoverX, where
 * -1 stands for none, and DrawOverlay turns them into lines at the next paint. A press also sends
 * the column out as a request for its statistics. The nested drop target sorts what it receives
 * into a file name or an address and posts it to the parent, so the panel loads nothing itself.
 */
#include "MainImagePanel.h"

#include <wx/log.h>
#include <wx/tokenzr.h>

#include "AppEvents.h"
#include "PanZoomMath.h"

namespace
{
// The first http or https address of a URI list (lines starting with '#' are comments).
wxString FirstWebAddress(const std::string& uriList)
{
    wxStringTokenizer lines(wxString::FromUTF8(uriList.data(), uriList.size()), "\r\n", wxTOKEN_STRTOK);
    while (lines.HasMoreTokens())
    {
        const wxString line = lines.GetNextToken().Strip(wxString::both);
        // Only the test ignores case: a scheme in capitals is accepted, but the line is returned
        // as written, since the rest of an address may depend on case.
        const wxString lower = line.Lower();
        if (lower.StartsWith("http://") || lower.StartsWith("https://"))
            return line;
    }
    return wxString();
}
}  // namespace

MainImagePanel::MainImagePanel(wxWindow* parent) : PanZoomImagePanel(parent)
{
    SetDropTarget(new MyCompositeDropTarget(this));
    Bind(wxEVT_LEAVE_WINDOW, &MainImagePanel::OnLeaveWindow, this);
}

MainImagePanel::~MainImagePanel()
{
    // Deletes the drop target too.
    SetDropTarget(nullptr);
}

void MainImagePanel::SetImage(const wxBitmap& bitmap, bool resetView)
{
    PanZoomImagePanel::SetImage(bitmap, resetView);
    empty = !bitmap.IsOk();
    if (empty)
    {
        hoverX = -1;
        selectedColumn = -1;
    }
}

void MainImagePanel::ShowImage(const wxGraphicsBitmap& bitmap, const wxSize& size, bool resetView)
{
    empty = false;
    PanZoomImagePanel::ShowImage(bitmap, size, resetView);
    // Without a reset the marks stay, so a picture replaced under the same view keeps its selected
    // column.
    if (resetView)
    {
        hoverX = -1;
        selectedColumn = -1;
    }
}

void MainImagePanel::OnLeftDown(wxMouseEvent& event)
{
    const wxPoint2DDouble q = FittedPoint(event);
    // A press off the picture ends here: the selection stays and the base class is not told.
    if (empty || !PanZoomMath::InsideHalfOpen(q, imageSize))
        return;
    selectedColumn = PanZoomMath::ColumnAt(q, EffectiveOffset(), zoom);
    wxCommandEvent request(EVT_COLUMN_STATS_REQUESTED, GetId());
    request.SetEventObject(this);
    request.SetInt(static_cast<int>(selectedColumn));
    GetEventHandler()->ProcessEvent(request);
    PanZoomImagePanel::OnLeftDown(event);
}

void MainImagePanel::OnMotion(wxMouseEvent& event)
{
    const double x = FittedPoint(event).m_x;
    // Only x is tested, so the line also follows a pointer above or below the picture. With a
    // width of 800, x = 800 is kept and 800.5 gives -1.
    hoverX = !empty && x >= 0 && x <= imageSize.x ? x : -1;
    if (!dragging)
    {
        Refresh();
        return;
    }
    UpdateDrag(wxPoint2DDouble(event.GetX() + 0.5, event.GetY() + 0.5));
    if (notifyPanZoom)
    {
        const wxPoint2DDouble e = EffectiveOffset();
        NotifyPanZoomChanged({e.m_x, e.m_y, zoom});
    }
}

void MainImagePanel::OnLeaveWindow(wxMouseEvent& event)
{
    hoverX = -1;
    Refresh();
    event.Skip();
}

void MainImagePanel::DrawOverlay(wxGraphicsContext* gc)
{
    if (!gc)
        return;
    // Divided by the fit scale so that the lines keep their thickness: at a scale of 0.5 the pen
    // is 4 wide, which the scale brings back to 2.
    const double width = 2 / PanZoomMath::FitScale(fitMatrix);
    const double v = PanZoomMath::ColumnMarkerX(selectedColumn, EffectiveOffset(), zoom);
    if (!empty && v > -1 && v < imageSize.x)
    {
        gc->SetPen(gc->CreatePen(wxGraphicsPenInfo(columnLineColour).Width(width)));
        gc->StrokeLine(v + 0.5, 0, v + 0.5, imageSize.y);
    }
    if (!empty && hoverX > -1 && hoverX <= imageSize.x && hoverX != selectedColumn)
    {
        gc->SetPen(gc->CreatePen(wxGraphicsPenInfo(hoverLineColour).Width(width).Style(wxPENSTYLE_LONG_DASH)));
        gc->StrokeLine(hoverX, 0, hoverX, imageSize.y);
    }
    if (showFrame)
        DrawFrameAndGrid(gc);
}

void MainImagePanel::PostToParent(wxEventType type, const wxString& text)
{
    wxWindow* parent = GetParent();
    if (!parent)
        return;
    wxCommandEvent event(type, wxID_ANY);
    event.SetString(text);
    // Queued as a copy, so the parent acts on it after the drop has returned.
    wxPostEvent(parent, event);
}

bool MainImagePanel::MyCompositeDropTarget::UriListDataObject::SetData(size_t length, const void* buffer)
{
    // The raw text is kept because the base class holds file names only; HandleReceivedData
    // searches it for a link when there are no names.
    uriList.assign(static_cast<const char*>(buffer), length);
    return wxFileDataObject::SetData(length, buffer);
}

MainImagePanel::MyCompositeDropTarget::MyCompositeDropTarget(MainImagePanel* panel)
    : panel(panel), fileData(new UriListDataObject), textData(new wxTextDataObject)
{
    // The composite owns both objects and the drop target owns the composite, so fileData and
    // textData live as long as the target and must not be deleted here.
    auto* composite = new wxDataObjectComposite;
    composite->Add(fileData, true);
    composite->Add(textData);
    SetDataObject(composite);
    SetDefaultAction(wxDragCopy);
}

wxDragResult MainImagePanel::MyCompositeDropTarget::OnData(wxCoord, wxCoord, wxDragResult def)
{
    // Fills the composite: its received format means nothing before this has succeeded.
    if (!GetData())
        return wxDragNone;
    return HandleReceivedData(def);
}

wxDragResult MainImagePanel::MyCompositeDropTarget::HandleReceivedData(wxDragResult def)
{
    auto* composite = static_cast<wxDataObjectComposite*>(GetDataObject());
    const wxDataFormat format = composite->GetReceivedFormat();
    if (format == wxDF_UNICODETEXT || format == wxDF_TEXT)
    {
        if (!composite->GetObject(format))
            return wxDragNone;
        // A dragged link often ends with a line break.
        panel->PostToParent(EVT_URL_DROPPED, textData->GetText().Strip(wxString::both));
        return def;
    }
    if (format == wxDF_FILENAME)
    {
        if (!composite->GetObject(format))
            return wxDragNone;
        const wxArrayString& names = fileData->GetFilenames();
        if (names.empty())
        {
            const wxString address = FirstWebAddress(fileData->uriList);
            if (address.empty())
                return wxDragNone;
            panel->PostToParent(EVT_URL_DROPPED, address);
            return def;
        }
        if (names.size() != 1)
            wxLogVerbose("%zu files dropped: the last selected file will be handled", names.size());
        panel->PostToParent(EVT_IMAGE_FILE_DROPPED, names[0]);
        return def;
    }
    wxLogVerbose("Drop data: Unsupported type");
    return def;
}
