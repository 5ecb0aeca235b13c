// What leaves the program from the main window: the pages' context menus with their copy, save
// and export commands, table files made by the pages, and the panel, profile and object exports.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/textdlg.h>
#include <wx/utils.h>
#include <wx/valtext.h>

#include "AppSettings.h"
#include "BitmapUtils.h"
#include "ClassMasks.h"
#include "ClipboardUtils.h"
#include "ExportFile.h"
#include "FileType.h"
#include "FileTypeList.h"
#include "Images/PagePng.h"
#include "JsonText.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "NotebookWebviewPage.h"
#include "OpenCv2WxUtils.h"
#include "PanelDataExporter.h"
#include "Platform/Platform.h"
#include "ScriptUtils.h"
#include "TransitionAnalyser.h"

namespace
{
const char* const kProfileWidthKey = "/GUI/Dialogs/Values/VerticalProfileExportImageWidth";
// The widths a profile image may have, in pixels.
constexpr long kProfileWidthMin = 1;
constexpr long kProfileWidthMax = 300;

// Lets digits alone be typed, and refuses at OK a number outside the range with a word: the
// toolkit's number entry would turn 5000 into 300 without one.
class WholeNumberValidator : public wxTextValidator
{
public:
    WholeNumberValidator(long min, long max) : wxTextValidator(wxFILTER_DIGITS), min(min), max(max) {}
    wxObject* Clone() const override { return new WholeNumberValidator(*this); }

    wxString IsValid(const wxString& text) const override
    {
        const std::optional<long> value = Read(text);
        if (value && *value >= min && *value <= max)
            return wxString();
        return wxString::Format(_("Please enter a whole number from %ld to %ld."), min, max);
    }

    // As the toolkit's check, in a box titled with the program's name, not the toolkit's word.
    bool Validate(wxWindow* parent) override
    {
        wxTextEntry* entry = GetTextEntry();
        if (!entry || !GetWindow()->IsEnabled())
            return entry != nullptr;
        const wxString error = IsValid(entry->GetValue());
        if (error.empty())
            return true;
        GetWindow()->SetFocus();
        wxMessageBox(error, wxTheApp->GetAppDisplayName(), wxOK | wxICON_EXCLAMATION, parent);
        return false;
    }

    static std::optional<long> Read(const wxString& text)
    {
        const wxString trimmed = wxString(text).Trim().Trim(false);
        long value = 0;
        if (trimmed.empty() || !trimmed.IsNumber() || !trimmed.ToLong(&value))
            return std::nullopt;
        return value;
    }

private:
    long min;
    long max;
};

// Asks for a whole number of the range; -1 when the question is cancelled.
long AskWholeNumber(wxWindow* parent, const wxString& prompt, long value, long min, long max)
{
    wxTextEntryDialog dialog(parent, prompt, wxTheApp->GetAppDisplayName(), wxString::Format("%ld", value));
    dialog.SetTextValidator(WholeNumberValidator(min, max));
    if (dialog.ShowModal() != wxID_OK)
        return -1;
    return WholeNumberValidator::Read(dialog.GetValue()).value_or(-1);
}

// A choice among a few items, all of them shown: the toolkit's list is made tall enough for its
// rows before the dialog takes its size from it.
class AllChoicesDialog : public wxSingleChoiceDialog
{
public:
    AllChoicesDialog(wxWindow* parent, const wxString& message, const wxString& caption, const wxArrayString& items)
    {
        Create(parent, message, caption, items);
    }

protected:
    wxListBoxBase* CreateList(int n, const wxString* choices, long style) override
    {
        // No scroll bar when every row shows: GTK lays one out in too little height and says so.
        wxListBoxBase* list = wxSingleChoiceDialog::CreateList(n, choices, (style & ~wxLB_ALWAYS_SB) | wxLB_NEEDED_SB);
        Platform::FitListToRows(list);
        return list;
    }
};

FileTypeList TableTypes()
{
    return FileTypeList(_("All Table Files"), {FileTypeCsv, FileTypeHtml});
}

FileTypeList ProfileTypes()
{
    return FileTypeList(_("All Supported Formats"), {FileTypeIrapRmsWell}, FileTypeList::ImageTypes().types);
}

// A line feed becomes carriage return and line feed, as table files are exchanged.
std::string WithCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}
}  // namespace

void MainFrame::InstallExportServices()
{
    PanelDataExporter::Services services;
    services.chooseAxisPlane = [this]() -> std::optional<AxisPlane> {
        const std::vector<wxString>& choices = PanelDataExporter::AxisPlaneChoices();
        int index = -1;
        if (answerChoice)
            index = answerChoice(PanelDataExporter::GetAxisPlanePrompt(), choices);
        else
        {
            wxArrayString items;
            for (const wxString& choice : choices)
                items.Add(choice);
            AllChoicesDialog dialog(this, PanelDataExporter::GetAxisPlanePrompt(), wxTheApp->GetAppDisplayName(),
                                    items);
            dialog.SetSelection(0);
            if (dialog.ShowModal() == wxID_OK)
                index = dialog.GetSelection();
        }
        if (index < 0 || static_cast<size_t>(index) >= choices.size())
            return std::nullopt;
        return static_cast<AxisPlane>(index);
    };
    services.whileBusy = [this](const wxString& text, const std::function<void()>& work) { return RunBusy(text, work); };
    services.withProgress = [this](const wxString& text, int total,
                                   const std::function<void(const ExportProgress&)>& work) {
        return RunWithProgress(text, total, work);
    };
    PanelDataExporter::InstallServices(services);
}

bool MainFrame::RunWithProgress(const wxString& text, int total, const std::function<void(const ExportProgress&)>& work)
{
    WorkRunner::Task task;
    task.text = text;
    task.what = _("finish the export");
    task.total = total;
    task.canCancel = true;
    task.answerProgress = answerProgress;
    return RunWork(
               task, [&work](WorkProgress& progress) { work([&progress](int done) { return progress.Update(done); }); },
               true) != WorkRunner::Outcome::Failed;
}

bool MainFrame::RunBusy(const wxString& text, const std::function<void()>& work)
{
    WorkRunner::Task task;
    task.text = text;
    task.what = _("finish the export");
    return RunWork(task, [&work](WorkProgress&) { work(); }, true) != WorkRunner::Outcome::Failed;
}

FileDialogResult MainFrame::PromptForExport(const FileTypeList& types, const wxString& key, const wxString& title,
                                            const wxString& defaultFile)
{
    const long style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR;
    const FileDialogResult chosen = answerFilePrompt
                                        ? FileDialogResult{answerFilePrompt(title, style), 0}
                                        : FileDialogUtils::PromptForFilename(this, types, key, title, "", defaultFile, style);
    // The export that follows may keep the window busy for a while: it is drawn again first, so
    // that the closed file dialog does not stay on the screen in the meantime.
    if (!chosen.path.empty())
    {
        Refresh();
        Update();
    }
    return chosen;
}

void MainFrame::ShowContextMenu(wxMenu& menu)
{
    if (!answerMenu)
    {
        PopupMenu(&menu);
        return;
    }
    const int chosen = answerMenu(menu);
    const wxMenuItem* item = chosen == wxID_NONE ? nullptr : menu.FindItem(chosen);
    if (item && item->IsEnabled())
    {
        wxCommandEvent event(wxEVT_MENU, chosen);
        event.SetEventObject(&menu);
        menu.ProcessEvent(event);
    }
}

void MainFrame::HandleContextMenuEvent(const nlohmann::json& payload)
{
    const std::optional<PageClick> click = ReadPageClick(payload, "Context menu");
    if (!click)
        return;
    NotebookWebviewPage* page = click->page;
    if (page->webView)
        page->webView->SetFocus();
    const wxString element = click->event.element;
    wxMenu menu;
    if (click->event.objectType == "table")
    {
        if (page->tables.find(element) == page->tables.end())
            wxLogWarning("Context menu: no table %s on the page", element);
        else
        {
            AppendAction(menu, _("Copy"), _("Copy table to the clipboard"), true, [page, element] {
                page->RunScript(ScriptUtils::ScriptCall("copyTableData").Text(element));
            });
            menu.AppendSeparator();
            AppendAction(menu, _("Export"), _("Export the table to a file"), true,
                         [this, page, element] { ExportTable(*page, element); });
        }
    }
    else if (click->event.objectType == "chart")
    {
        const auto chart = page->FindChart(element);
        if (chart == page->charts.end())
            wxLogWarning("Context menu: no chart %s on the page", element);
        else
        {
            AppendAction(menu, _("Copy"), _("Copy chart to the clipboard as an image"), true,
                         [this, page, element] { CopyChart(*page, element); });
            menu.AppendSeparator();
            AppendAction(menu, _("Save As Image"), _("Save chart to an image file"), true,
                         [page, element] { page->SaveChartAs(element); });
            if (std::holds_alternative<ColumnVerticalClassesChart>(*chart))
            {
                menu.AppendSeparator();
                AppendAction(menu, _("Export Profile"), _("Export profile to file"), true, [this] {
                    wxCommandEvent command;
                    OnExportVerticalProfile(command);
                });
            }
        }
    }
    else
    {
        const auto image = page->FindImage(element);
        if (image == page->images.end())
            wxLogWarning("Context menu: no image %s on the page", element);
        else
        {
            // The element is looked up again when an item runs, in case the page changed.
            auto run = [this, page, element](auto command) {
                return [this, page, element, command] {
                    const auto found = page->FindImage(element);
                    if (found != page->images.end())
                        command(*found);
                };
            };
            AppendAction(menu, _("Copy"), _("Copy image to the clipboard"), true,
                         run([this](const ImageVariant& found) { CopyImage(found); }));
            AppendAction(menu, _("Save As Image"), _("Save image to file"), true,
                         run([this](const ImageVariant& found) { SaveImage(found); }));
            if (const auto* transitions = std::get_if<TransitionNeighbourImage>(&*image))
            {
                menu.AppendSeparator();
                AppendAction(menu, _("Export Mask"), _("Export current mask to file"), true,
                             run([this](const ImageVariant& found) {
                                 if (const auto* held = std::get_if<TransitionNeighbourImage>(&found))
                                     ExportTransitionMask(*held);
                             }))
                    ->Enable(transitions->GetFilterApplied());
            }
            else
                AppendAction(menu, _("Export Object Stats"), _("Export all object statistics to file"), true, [this] {
                    wxCommandEvent command;
                    OnExportObjectStats(command);
                });
        }
    }
    if (!GetActivePanel().engine.IsValid())
        for (wxMenuItem* item : menu.GetMenuItems())
            if (!item->IsSeparator())
                item->Enable(false);
    if (menu.GetMenuItemCount() > 0)
        ShowContextMenu(menu);
    wxLogVerbose("Processed a %s event for %s", "\"evt_contextMenu\"", element);
}

void MainFrame::ExportTable(NotebookWebviewPage& page, const wxString& tableId)
{
    const FileDialogResult chosen = PromptForExport(TableTypes(), "TableExportFormat", _("Export Table"), "table");
    if (chosen.path.empty())
        return;
    // The type follows the chosen file's type, in the table library's lower-case names.
    const wxString extension = wxFileName(chosen.path).GetExt().Lower();
    const wxString type = FileTypeHtml.HasExtension(extension) ? "html" : "csv";
    AwaitTableExport(PendingTableExport{&page, tableId, chosen.path});
    page.RunScript(
        ScriptUtils::ScriptCall("downloadTableData").Text(tableId).Text(wxFileName(chosen.path).GetFullName()).Text(type));
}

void MainFrame::AwaitTableExport(std::optional<PendingTableExport> next)
{
    if (pendingTableExport)
        if (auto* page = dynamic_cast<NotebookWebviewPage*>(pendingTableExport->page.get()))
            page->AwaitTableDownload(false);
    pendingTableExport = std::move(next);
    if (pendingTableExport)
        if (auto* page = dynamic_cast<NotebookWebviewPage*>(pendingTableExport->page.get()))
            page->AwaitTableDownload(true);
}

void MainFrame::HandleTableDataDownloadEvent(const nlohmann::json& payload)
{
    const std::optional<ElementEvent> download = ReadElementEvent(payload, {"table"});
    if (!download)
        return;
    // The page is untrusted: it only hands over the text of the export the user asked for, which
    // is written to the file the user chose here, never to a file the message names.
    const std::optional<PendingTableExport> pending = pendingTableExport;
    NotebookWebviewPage* page = PageAt(download->targetPage);
    const auto contents = payload.find("fileContents");
    if (!pending || !page || pending->page.get() != page || pending->tableId != download->element ||
        contents == payload.end() || !contents->is_string())
    {
        wxLogWarning("Refused a table file that was not asked for (%s)", download->element);
        return;
    }
    AwaitTableExport(std::nullopt);
    wxString reason;
    if (!ExportFile::WriteBytes(pending->path, WithCrLf(contents->get<std::string>()), &reason))
    {
        if (reason.empty())
            wxLogWarning(_("Could not export the table to %s"), pending->path);
        else
            wxLogWarning(_("Could not export the table to %s (%s)"), pending->path, reason);
        return;
    }
    wxLogMessage("Table exported to %s", pending->path);
}

void MainFrame::CopyChart(NotebookWebviewPage& page, const wxString& chartId)
{
    const wxBitmap chart = page.GetChartAsImage(chartId);
    if (!chart.IsOk())
    {
        wxLogWarning(_("Copy chart: the page gave no image of the chart"));
        return;
    }
    const wxColour background(wxSystemSettings::GetAppearance().IsDark() ? "#323232" : "#FFFFFF");
    ClipboardUtils::CopyDataToClipboard(new wxBitmapDataObject(BitmapUtils::FlattenOnBackground(chart, background)));
}

cv::Mat MainFrame::CurrentPicture(const ImageVariant& image, const std::function<bool()>& stop)
{
    return PageScripts::MakeImagePicture(image, GetActivePanel().engine, wxGetApp().GetSettings())(stop);
}

void MainFrame::CopyImage(const ImageVariant& image)
{
    CopyPicture([this, &image](const std::function<bool()>& stop) { return CurrentPicture(image, stop); });
}

void MainFrame::CopyPicture(const std::function<cv::Mat(const std::function<bool()>& stop)>& make)
{
    // The drawing, the conversion and the PNG of a panel of tens of megapixels take seconds: on
    // the worker, with Cancel. Only the clipboard's taking of the bytes is the window's.
    std::vector<unsigned char> png;
    bool empty = false;
    WorkRunner::Task task;
    task.text = _("Copying the image...");
    task.what = _("copy the image");
    task.canCancel = true;
    task.answerProgress = answerProgress;
    const WorkRunner::Outcome outcome = RunWork(task, [&](WorkProgress& progress) {
        const auto stop = [&progress] { return progress.Stopped(); };
        const cv::Mat picture = make(stop);
        empty = picture.empty() && !progress.Stopped();
        if (!picture.empty() && !progress.Stopped())
            png = PagePng::Encode(picture, stop);
    }, true);
    if (outcome == WorkRunner::Outcome::Cancelled)
    {
        wxLogMessage(_("Copy cancelled: the clipboard is as it was"));
        return;
    }
    if (outcome != WorkRunner::Outcome::Done)
        return;
    if (empty || png.empty())
    {
        wxLogWarning(_("Copy image: the image is empty"));
        return;
    }
    // The toolkit's image data are the picture's PNG bytes (which it would encode itself here).
    auto* data = new wxImageDataObject();
    data->SetData(png.size(), png.data());
    ClipboardUtils::CopyDataToClipboard(data);
}

void MainFrame::SaveImage(const ImageVariant& image)
{
    const FileTypeList types = std::holds_alternative<TransitionNeighbourImage>(image) ? FileTypeList::AllImageTypes()
                                                                                         : FileTypeList::ImageTypes();
    const FileDialogResult chosen = PromptForExport(types, "", _("Save Image"), "image");
    if (chosen.path.empty())
        return;
    cv::Mat picture;
    bool written = false;
    RunBusy(_("Saving the image..."), [&] {
        picture = CurrentPicture(image, {});
        written = !picture.empty() && OpenCv2WxUtils::WriteImage(chosen.path, picture);
    });
    if (written)
        wxLogMessage(_("Image saved to %s"), chosen.path);
}

void MainFrame::ExportTransitionMask(const TransitionNeighbourImage& image)
{
    const FileDialogResult chosen = PromptForExport(FileTypeList::ImageTypes(), "", _("Export Mask"), "maskImage");
    if (chosen.path.empty())
        return;
    // The filter's pass over a panel of tens of megapixels and its PNG take seconds: on the
    // worker, with a Cancel that both hear.
    bool written = false;
    wxString why;
    WorkRunner::Task task;
    task.text = _("Exporting the mask...");
    task.what = _("finish the export");
    task.canCancel = true;
    task.answerProgress = answerProgress;
    const WorkRunner::Outcome outcome = RunWork(task, [&](WorkProgress& progress) {
        written = ClassMasks::WriteFilterMask(GetActivePanel().engine, image.GetFilter(), chosen.path,
                                              [&progress] { return progress.Stopped(); }, why);
    }, true);
    if (outcome == WorkRunner::Outcome::Cancelled || (!written && why.empty() && outcome == WorkRunner::Outcome::Done))
    {
        wxLogMessage(_("Mask export cancelled: %s is as it was"), chosen.path);
        return;
    }
    if (outcome != WorkRunner::Outcome::Done)
        return;
    if (written)
        wxLogMessage(_("Mask image exported to %s"), chosen.path);
    else
        wxLogWarning(_("Could not export the mask to %s: %s"), chosen.path, why);
}

void MainFrame::OnExportImage(wxCommandEvent&)
{
    if (RefuseWhileSessionLocked())
        return;
    const FileDialogResult chosen = PromptForExport(FileTypeList::PanelExportTypes(), "", _("Export Panel"), "export");
    if (chosen.path.empty())
        return;
    const ExportResult result = PanelDataExporter::ExportImage(GetActivePanel().engine, chosen.path);
    // A cancel is no failure: the file stays as it was and nothing needs saying.
    if (result.code == 1)
        wxLogVerbose("Panel export cancelled");
    else if (result.code != 0)
        wxLogWarning("%s", result.message.empty() ? wxString::Format(_("Could not export to %s"), chosen.path)
                                                  : result.message);
    else
        wxLogMessage(_("Panel exported to %s"), chosen.path);
}

void MainFrame::OnExportVerticalProfile(wxCommandEvent&)
{
    if (RefuseWhileSessionLocked())
        return;
    const Corvane& engine = GetActivePanel().engine;
    if (!engine.IsValid())
    {
        wxLogWarning("Export profile: no available panel data");
        return;
    }
    // Checked before any dialog: without a chosen column there is no profile to export.
    if (engine.lastProfile < 0 || engine.lastProfile >= engine.image.cols)
    {
        wxLogWarning(_("Export profile: choose a column in the image panel first"));
        return;
    }
    const FileDialogResult chosen = PromptForExport(ProfileTypes(), "VerticalProfileType", _("Export Profile"),
                                                    wxString::Format("Profile%d", engine.lastProfile));
    if (chosen.path.empty())
        return;
    bool exported = false;
    if (FileTypeList::ImageTypes().IsSupported(wxFileName(chosen.path).GetExt()))
    {
        wxConfigBase* config = wxConfigBase::Get(false);
        long width = config ? config->ReadLong(kProfileWidthKey, kProfileWidthMin) : kProfileWidthMin;
        width = std::clamp(width, kProfileWidthMin, kProfileWidthMax);
        const wxString prompt = wxString::Format(_("Enter width of the exported log image (%ld to %ld pixels)"),
                                                 kProfileWidthMin, kProfileWidthMax);
        const long entered = answerNumber ? answerNumber(prompt, width, kProfileWidthMin, kProfileWidthMax)
                                          : AskWholeNumber(this, prompt, width, kProfileWidthMin, kProfileWidthMax);
        // The number entry gives -1 for Cancel: not a failure, nothing to say.
        if (entered == -1)
            return;
        if (entered < kProfileWidthMin || entered > kProfileWidthMax)
        {
            wxLogWarning(_("Export profile: the width must be %ld to %ld pixels, not %ld"), kProfileWidthMin,
                         kProfileWidthMax, entered);
            return;
        }
        exported = PanelDataExporter::ExportVerticalProfileAsImage(engine, chosen.path, static_cast<int>(entered));
        if (config)
            config->Write(kProfileWidthKey, entered);
    }
    else
        exported = PanelDataExporter::ExportVerticalProfileZones(engine, chosen.path);
    if (exported)
        wxLogMessage(_("Profile exported to %s"), chosen.path);
    else
        wxLogWarning(_("Could not export profile to %s"), chosen.path);
}

void MainFrame::OnExportObjectStats(wxCommandEvent&)
{
    if (RefuseWhileSessionLocked())
        return;
    const Panel& panel = GetActivePanel();
    if (!panel.engine.IsValid())
    {
        wxLogWarning("Export object stats: no available panel data");
        return;
    }
    // Objects are found only while the Objects page is shown; a file of headers alone would say
    // that the panel has none.
    if (panel.engine.contours.empty())
    {
        wxLogWarning(_("Export object stats: the objects of this panel have not been found (show the Objects page "
                       "in the settings)"));
        return;
    }
    const FileDialogResult chosen = PromptForExport(FileTypeList({FileTypeCsv}), "", _("Export Object Stats"),
                                                    wxString::Format("Panel%sObjects", panel.name));
    if (chosen.path.empty())
        return;
    const ExportResult result = PanelDataExporter::ExportObjectStats(panel.engine, chosen.path);
    // A cancel is no failure: the file stays as it was.
    if (result.code == 1)
        wxLogVerbose("Object statistics export cancelled");
    else if (result.code != 0)
        wxLogWarning("%s", result.message.empty() ? wxString::Format(_("Could not export to %s"), chosen.path)
                                                  : result.message);
    else
        wxLogMessage(_("Written object statistics to %s"), chosen.path);
}
