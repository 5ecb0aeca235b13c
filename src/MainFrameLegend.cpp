// The main window's answers to work in the legend: visibility, use, names and colours of the
// active panel's classes, and the legend's row and header menus. Every change goes through the
// legend model, so OnDvcValueChanged is the one place that updates the pages and the session.

#include <algorithm>
#include <functional>

#include <wx/colordlg.h>
#include <wx/dataobj.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "AppEvents.h"
#include "ClipboardUtils.h"
#include "LegendEditing.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "NotebookWebviewPage.h"
#include "OpenCv2WxUtils.h"
#include "PageElements.h"
#include "ScriptUtils.h"

namespace
{
// How often a legend edit on its way to the page in view is looked at.
constexpr int kLegendEditLookMs = 50;

// The column of a legend event; GTK leaves it out of context-menu events, so then the column
// under the mouse pointer.
const wxDataViewColumn* EventColumn(const wxDataViewCtrl& legend, const wxDataViewEvent& event)
{
    wxDataViewColumn* column = event.GetDataViewColumn();
    if (!column)
    {
        wxDataViewItem item;
        legend.HitTest(legend.ScreenToClient(wxGetMousePosition()), item, column);
    }
    return column;
}
}  // namespace

void MainFrame::OnDvcValueChanged(wxDataViewEvent& event)
{
    if (RefuseWhileSessionLocked())
        return;
    const wxDataViewItem item = event.GetItem();
    Corvane& engine = GetActivePanel().engine;
    const unsigned row = item.IsOk() ? legendModel->GetRow(item) : 0;
    if (!item.IsOk() || !engine.IsValid() || row >= legendModel->classes.size())
    {
        wxLogWarning(_("Class table: invalid item"));
        return;
    }
    const Class cls = *legendModel->classes[row];

    switch (event.GetColumn())
    {
        case LegendColumn::State:
            for (size_t i = 0; i < notebook->GetPageCount(); ++i)
                if (NotebookWebviewPage* page = notebook->GetWebviewPage(i))
                    SetDatasetVisibilityInCharts(*page, cls.Name, cls.Show);
            wxLogVerbose("Toggled item: %s", cls.Name);
            break;
        case LegendColumn::Colour:
            // Nothing is counted again: the charts take their new colours, the tables and the
            // pictures show them. The background is taken out of use as well.
            QueueClassEdit(kColoursChanged | (cls.Colour == TransparentColourString() ? kUseChanged : 0));
            wxLogVerbose("Changed colour of %s", cls.Name);
            break;
        case LegendColumn::ClassName:
            // The charts were relabelled when the edit was accepted; the tables show names too.
            QueueClassEdit(kNamesChanged);
            break;
        case LegendColumn::Use:
            // The transitions are counted between all classes, used or not, so their counts stay
            // as they are; the rebuild shows the used classes' rows. Counting them again would
            // cost a large panel a frozen moment for the same numbers. The objects stay too.
            QueueClassEdit(kUseChanged);
            wxLogVerbose("Toggled class usage for %s", cls.Name);
            break;
        default:
            break;
    }
    modified = true;
    ++sessionGeneration;
    const bool redraws = event.GetColumn() == LegendColumn::Colour || event.GetColumn() == LegendColumn::Use;
    WatchLegendEdit(redraws || event.GetColumn() == LegendColumn::ClassName, redraws);
}

void MainFrame::QueueClassEdit(int edits)
{
    auto* changed = new wxCommandEvent(EVT_PANEL_CHANGED, wxID_ANY);
    changed->SetInt(edits);
    wxQueueEvent(this, changed);
}

void MainFrame::WatchLegendEdit(bool rebuilds, bool busyAtOnce)
{
    const int selection = notebook ? notebook->GetSelection() : wxNOT_FOUND;
    const NotebookWebviewPage* page = selection == wxNOT_FOUND ? nullptr : notebook->GetWebviewPage(selection);
    if (!page || !page->IsPageLoaded())
        return;
    // Edits that follow one another are counted from the first that the page has not drawn.
    if (!legendEdit || legendEdit->pageId != page->GetId() || legendEdit->handedOver)
    {
        if (legendEdit && legendEdit->busy)
            wxEndBusyCursor();
        legendEdit.emplace();
        legendEdit->pageId = page->GetId();
    }
    if (rebuilds)
    {
        legendEdit->rebuilds = true;
        legendEdit->rebuildAfter = panelChanges;
    }
    legendEdit->busyAtOnce = legendEdit->busyAtOnce || busyAtOnce;
    if (!legendEditTimer.IsRunning())
        legendEditTimer.Start(kLegendEditLookMs);
    LookAtLegendEdit();
}

void MainFrame::WatchVisitedPage(const NotebookWebviewPage& page)
{
    if (!page.IsPageLoaded() || !IsRebuildWaiting(page.GetId()))
        return;
    if (legendEdit && legendEdit->pageId == page.GetId() && !legendEdit->handedOver)
        return;  // watched already, from the edit on
    if (legendEdit && legendEdit->busy)
        wxEndBusyCursor();
    legendEdit.emplace();
    legendEdit->pageId = page.GetId();
    legendEdit->rebuilds = true;
    if (!legendEditTimer.IsRunning())
        legendEditTimer.Start(kLegendEditLookMs);
    LookAtLegendEdit();
}

bool MainFrame::IsRebuildWaiting(int pageId) const
{
    return pagesAwaitingPicture.count(pageId) > 0 || pagesAwaitingData.count(pageId) > 0 ||
           (objectsJob && objectsJob->pageId == pageId) || (readyObjects && readyObjects->job.job.pageId == pageId) ||
           std::any_of(pagesToRebuild.begin(), pagesToRebuild.end(),
                       [pageId](const PageRebuild& rebuild) { return rebuild.pageId == pageId; });
}

void MainFrame::LookAtLegendEdit()
{
    NotebookWebviewPage* page = legendEdit ? FindPage(legendEdit->pageId) : nullptr;
    const bool shown = page && page->IsPageLoaded() && notebook && notebook->GetCurrentPage() == page;
    if (shown && !legendEdit->handedOver)
    {
        const bool waiting = legendEdit->rebuilds &&
                             ((legendEdit->rebuildAfter && *legendEdit->rebuildAfter == panelChanges) ||
                              IsRebuildWaiting(legendEdit->pageId));
        if (!waiting)
        {
            // Everything has been sent: the page's own watch tells when it has run it.
            page->WatchDrawing(legendEdit->clock.Time());
            legendEdit->handedOver = true;
        }
    }
    if (shown && (!legendEdit->handedOver || page->IsDrawingWatched()))
    {
        if (!legendEdit->busy && (legendEdit->busyAtOnce || legendEdit->clock.Time() >= NotebookWebviewPage::kBusyDelayMs))
        {
            legendEdit->busy = true;
            wxBeginBusyCursor();
        }
        return;
    }
    if (legendEdit && legendEdit->busy)
        wxEndBusyCursor();
    legendEdit.reset();
    legendEditTimer.Stop();
}

void MainFrame::OnDvcEditDone(wxDataViewEvent& event)
{
    if (RefuseWhileSessionLocked())
        return;
    if (event.IsEditCancelled())
        return;
    const wxDataViewItem item = event.GetItem();
    const unsigned row = item.IsOk() ? legendModel->GetRow(item) : 0;
    if (!item.IsOk() || row >= legendModel->classes.size())
        return;

    const wxString newName = event.GetValue().GetString();
    // The model still holds the old name.
    const Class cls = *legendModel->classes[row];
    switch (LegendEditing::CheckNewClassName(legendModel->GetClasses(), cls.Name, newName))
    {
        case LegendEditing::NameCheck::Empty:
            wxMessageBox(_("An invalid class name has been entered.\nPlease enter a different name."),
                         wxTheApp->GetAppDisplayName(), wxOK, this);
            event.Veto();
            return;
        case LegendEditing::NameCheck::Duplicate:
            wxMessageBox(newName + " " + _("already exists.\nPlease enter a different class name"),
                         wxTheApp->GetAppDisplayName(), wxOK, this);
            event.Veto();
            return;
        case LegendEditing::NameCheck::Accepted:
            break;
    }

    // Unused classes have no datasets in the charts.
    if (cls.Use)
        for (size_t i = 0; i < notebook->GetPageCount(); ++i)
            if (NotebookWebviewPage* page = notebook->GetWebviewPage(i))
                RenameChartLabels(*page, cls.Name, newName);
    wxLogVerbose("Renamed class %s to %s", cls.Name, newName);
}

void MainFrame::RenameChartLabels(NotebookWebviewPage& page, const wxString& oldName, const wxString& newName)
{
    page.RunScript(ScriptUtils::MakeRenameLabelScript(oldName, newName));
}

void MainFrame::SetDatasetVisibilityInCharts(NotebookWebviewPage& page, const wxString& className, bool shown)
{
    for (const ChartVariant& chart : page.charts)
        page.RunScript(ScriptUtils::MakeDatasetVisibilityScript(PageScripts::ChartId(chart), className, shown));
}

void MainFrame::OnDvcCellClick(wxDataViewEvent& event)
{
    if (RefuseWhileSessionLocked())
        return;
    const wxDataViewItem item = event.GetItem();
    const unsigned row = item.IsOk() ? legendModel->GetRow(item) : 0;
    if (!item.IsOk() || row >= legendModel->classes.size())
    {
        wxLogWarning(_("Invalid item"));
        return;
    }
    if (event.GetColumn() != static_cast<int>(LegendColumn::Colour))
        return;

    const wxString current = legendModel->classes[row]->Colour;
    const wxString chosen = ChooseUnusedColour(legend, legendModel->GetClasses(), current);
    if (chosen.empty())
        return;

    // The engine's own pixels (the header shares them), so image and class stay consistent and
    // the class counts stay valid.
    cv::Mat image = GetActivePanel().engine.image;
    if (!LegendEditing::RecolourPixels(image, current, chosen))
    {
        wxLogWarning(_("Could not change the colour of %s"), legendModel->classes[row]->Name);
        return;
    }
    legendModel->ChangeValue(wxVariant(chosen), item, LegendColumn::Colour);
}

wxString MainFrame::ChooseUnusedColour(wxWindow* parent, const std::vector<Class>& classes, const wxString& current)
{
    if (!parent || classes.empty() || current.empty())
        return wxString();
    wxColourData& colourData = wxGetApp().GetColourData();
    colourData.SetColour(wxColour(current));
    wxColourDialog dialog(parent, &colourData);
    dialog.Centre(wxBOTH);
    while (dialog.ShowModal() == wxID_OK)
    {
        // Custom colours edited in the dialog are kept for the rest of the run.
        colourData = dialog.GetColourData();
        const wxString chosen = colourData.GetColour().GetAsString(wxC2S_HTML_SYNTAX);
        // Colours are compared as colours, so a class stored as "#ff0000" still counts as red.
        if (LegendEditing::SameColour(chosen, current))
            return wxString();
        if (!LegendEditing::ColourInUse(classes, chosen))
            return chosen;
        wxMessageBox(_("The selected colour is already in use.\nPlease choose a different colour."),
                     wxTheApp->GetAppDisplayName(), wxOK, this);
    }
    return wxString();
}

void MainFrame::OnDvcContextMenu(wxDataViewEvent& event)
{
    if (RefuseWhileSessionLocked())
        return;
    const wxDataViewItem item = event.GetItem();
    const unsigned row = item.IsOk() ? legendModel->GetRow(item) : 0;
    if (!item.IsOk() || row >= legendModel->classes.size())
        return;
    const Class cls = *legendModel->classes[row];
    const wxDataViewColumn* column = EventColumn(*legend, event);
    const unsigned modelColumn = column ? column->GetModelColumn() : static_cast<unsigned>(LegendColumn::Filler);

    wxMenu menu;
    if (modelColumn == LegendColumn::Colour)
    {
        const bool hasBackground = LegendEditing::ColourInUse(legendModel->GetClasses(), TransparentColourString());
        AppendAction(menu, _("Set As Background"), _("Set this class to be fully transparent background"),
                     !hasBackground, [this, item, cls] { SetClassAsBackground(item, cls.Colour); });
        menu.AppendSeparator();
        AppendAction(menu, _("Copy Colour (Hex Code)"), _("Copy the class colour to the clipboard as text (as Hex code)"),
                     true, [this, cls] { CopyTextToClipboard(cls.Colour); });
        AppendAction(menu, _("Copy Colour (CSS Format)"), _("Copy the class colour to the clipboard as text (as CSS code)"),
                     true, [this, cls] { CopyTextToClipboard(wxColour(cls.Colour).GetAsString(wxC2S_CSS_SYNTAX)); });
    }
    else if (modelColumn == LegendColumn::ClassName)
    {
        AppendAction(menu, _("Copy Class Name"), _("Copy the class name to the clipboard"), true,
                     [this, cls] { CopyTextToClipboard(cls.Name); });
    }
    // Every column's menu exports the row's mask.
    if (menu.GetMenuItemCount() > 0)
        menu.AppendSeparator();
    AppendAction(menu, _("Export Mask"), _("Export the current class as a mask image"), true, [this, item] {
        // The mask of the row clicked: on GTK a right click need not move the selection to it.
        legend->Select(item);
        wxCommandEvent command;
        OnExportClassAsImage(command);
    });
    if (answerMenu)
        ShowContextMenu(menu);
    else
        legend->PopupMenu(&menu);
}

void MainFrame::SetClassAsBackground(const wxDataViewItem& item, const wxString& colour)
{
    cv::Mat image = GetActivePanel().engine.image;
    if (!LegendEditing::RecolourPixels(image, colour, TransparentColourString()))
    {
        wxLogWarning(_("Could not change the colour of %s"), colour);
        return;
    }
    // The model's rule takes the background out of use and out of sight.
    legendModel->ChangeValue(wxVariant(TransparentColourString()), item, LegendColumn::Colour);
}

void MainFrame::OnDvcHeaderRightClick(wxDataViewEvent& event)
{
    if (RefuseWhileSessionLocked())
        return;
    const wxDataViewColumn* column = event.GetDataViewColumn();
    if (!column)
        return;
    const bool any = legendModel->GetCount() > 0;
    wxMenu menu;
    switch (column->GetModelColumn())
    {
        case LegendColumn::State:
            AppendAction(menu, _("Show All"), _("Show all classes"), any, [this] { SetClassesVisibility("show"); });
            AppendAction(menu, _("Hide All"), _("Hide all classes"), any, [this] { SetClassesVisibility("hide"); });
            AppendAction(menu, _("Toggle All"), _("Toggle the visibility of all classes"), any,
                         [this] { SetClassesVisibility("toggle"); });
            break;
        case LegendColumn::Colour:
            AppendAction(menu, _("Copy Class Colours (Hex)"), _("Copy all class colours to the clipboard as text"), any,
                         [this] { CopyClassListToClipboard("hex"); });
            AppendAction(menu, _("Copy Class Colours (CSS)"), _("Copy all class colours to the clipboard as text"), any,
                         [this] { CopyClassListToClipboard("css"); });
            break;
        case LegendColumn::ClassName:
            AppendAction(menu, _("Copy Class Names"), _("Copy all class names to the clipboard"), any,
                         [this] { CopyClassListToClipboard("name"); });
            break;
        default:
            return;
    }
    legend->PopupMenu(&menu);
}

void MainFrame::SetClassesVisibility(const wxString& action)
{
    // Worked out over the rows as they are now; each change reaches the pages on its own.
    for (const auto& [row, shown] : LegendEditing::VisibilityChanges(legendModel->GetClasses(), action))
        legendModel->ChangeValue(wxVariant(shown), legendModel->GetItem(row), LegendColumn::State);
}

void MainFrame::CopyClassListToClipboard(const wxString& kind)
{
    CopyTextToClipboard(LegendEditing::ClassListText(legendModel->GetClasses(), kind));
}

void MainFrame::CopyTextToClipboard(const wxString& text)
{
    ClipboardUtils::CopyDataToClipboard(new wxTextDataObject(text));
}

void MainFrame::OnLegendMouseMotion(wxMouseEvent& event)
{
    event.Skip();
    if (!legend)
        return;
    // GTK gives the motion's place in the rows' own window, below the column headers, which the
    // legend's hit test takes as its own place: the row above the one under the pointer was
    // named. The pointer's place on the screen is taken instead, and each row's colour cell is
    // asked whether it holds it.
    const wxPoint point = legend->ScreenToClient(wxGetMousePosition());
    wxDataViewColumn* colourColumn = nullptr;
    for (unsigned i = 0; i < legend->GetColumnCount() && !colourColumn; ++i)
        if (legend->GetColumn(i)->GetModelColumn() == LegendColumn::Colour)
            colourColumn = legend->GetColumn(i);
    wxDataViewItem item;
    for (unsigned row = 0; colourColumn && row < legendModel->GetCount() && !item.IsOk(); ++row)
        if (legend->GetItemRect(legendModel->GetItem(row), colourColumn).Contains(point))
            item = legendModel->GetItem(row);
    if (item.IsOk())
    {
        wxVariant value;
        legendModel->GetValue(value, item, LegendColumn::Colour);
        const wxString text = value.GetString();
        if (legend->GetToolTipText() != text)
            legend->SetToolTip(text);
    }
    else if (legend->GetToolTip())
    {
        legend->UnsetToolTip();
    }
}
