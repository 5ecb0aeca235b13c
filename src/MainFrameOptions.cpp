// The main window's settings command and about box: the settings dialog edits a copy, and on OK
// the program takes the new settings and brings every page in line with them.

#include <wx/log.h>

#include "AboutDialog.h"
#include "AppSettingsDialog.h"
#include "JsonText.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "NotebookWebviewPage.h"
#include "ScriptUtils.h"

void MainFrame::OnOptions(wxCommandEvent& event)
{
    if (RefuseWhileSessionLocked())
        return;
    AppSettings& settings = wxGetApp().GetSettings();
    // What the program runs with now: the dialog changes nothing of it before OK.
    const AppSettings before = settings;
    AppSettingsDialog dialog(this, before, _("Options"));
    int page = event.GetInt();
    if (page < 0 || static_cast<size_t>(page) >= dialog.treebook->GetPageCount())
        page = 0;
    dialog.treebook->ChangeSelection(static_cast<size_t>(page));
    const int answer = answerOptionsDialog ? answerOptionsDialog(dialog) : dialog.ShowModal();
    if (answer != wxID_OK)
        return;

    const AppSettings after = dialog.GetSettings();
    const bool pagesSame = after.usedPages == before.usedPages;
    const bool zoomChanged = after.reverseMouseZoom != before.reverseMouseZoom;
    if (after.appearance != before.appearance)
        wxLogMessage(_("Appearance changed. The app must be restarted for this to take effect"));
    settings = after;

    // The pages that stay show the new units and options, whatever else changed.
    UpdateAllCharts();
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        if (NotebookWebviewPage* each = notebook->GetWebviewPage(i))
            for (const auto& [id, table] : each->tables)
                each->RunScript(MakeReplaceColumnsScript(each->tables, id));
    if (!pagesSame)
    {
        UpdateOptionalNotebookPages();
        Corvane& engine = GetActivePanel().engine;
        if (engine.IsValid() && !DoOptionalAnalysis(engine, false))
            wxLogWarning(_("The analyses of the pages switched on did not finish"));
    }
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        if (NotebookWebviewPage* each = notebook->GetWebviewPage(i))
            ApplyDisplaySettings(*each, zoomChanged);
}

void MainFrame::ApplyDisplaySettings(NotebookWebviewPage& page, bool zoomChanged)
{
    const AppSettings& settings = wxGetApp().GetSettings();
    if (zoomChanged && !page.images.empty())
        page.RunScript(ScriptUtils::ScriptCall("updateZoomDirection").Bool(settings.reverseMouseZoom));
    const Corvane& engine = GetActivePanel().engine;
    if (!engine.IsValid())
        return;
    // The pictures are drawn on the runner's worker.
    for (const ImageVariant& image : page.images)
        std::visit(
            [&](const auto& held) {
                if (held.GetFilterApplied())
                    ShowPagePicture(page, held, PageScripts::MakeImagePicture(image, engine, settings));
            },
            image);
}

void MainFrame::OnAbout(wxCommandEvent&)
{
    AboutDialog dialog(this, wxString::Format(_("About %s"), wxTheApp->GetAppDisplayName()));
    dialog.ShowModal();
}
