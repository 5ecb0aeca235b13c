#pragma once

// What the tests that run the program's windows share: a fresh HOME, the toolkit's asserts as
// test failures, event pumping, and reading back what a result page drew.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <wx/app.h>
#include <wx/filesys.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/popupwin.h>
#include <wx/progdlg.h>
#include <wx/string.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "AppEvents.h"
#include "FileTypeList.h"
#include "IdentifyColourDialog.h"
#include "JsonText.h"
#include "MainFrame.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "PageMessage.h"
#include "Platform/PageWebView.h"
#include "ScriptUtils.h"
#include "support/TestHome.h"

// Debian's toolkit keeps its asserts, shown as modal boxes: here they fail the test instead.
inline void FailOnWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                           const wxString& msg)
{
    ADD_FAILURE() << "wx assert " << file.utf8_string() << ":" << line << " in " << func.utf8_string() << ": "
                  << cond.utf8_string() << " " << msg.utf8_string();
}

// Lets the toolkit process pending events for about the given time.
inline void PumpEventsFor(int milliseconds)
{
    const wxLongLong end = wxGetLocalTimeMillis() + milliseconds;
    do
    {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(10);
    } while (wxGetLocalTimeMillis() < end);
}

// While it lives, answers every message box with the button's id, after telling its text.
class MessageBoxAnswer : public wxModalDialogHook
{
public:
    MessageBoxAnswer(int answer, std::function<void(const wxString&)> asked) : answer(answer), asked(std::move(asked))
    {
        Register();
    }
    ~MessageBoxAnswer() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
        if (!box)
            return wxID_NONE;
        asked(box->GetMessage());
        return answer;
    }
    void Exit(wxDialog*) override {}

private:
    int answer;
    std::function<void(const wxString&)> asked;
};

// Presses Cancel in the open progress dialog.
inline void PressProgressCancel()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxProgressDialog*>(window))
            if (wxWindow* cancel = dialog->FindWindow(wxID_CANCEL))
            {
                wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
                click.SetEventObject(cancel);
                cancel->GetEventHandler()->ProcessEvent(click);
                return;
            }
    ADD_FAILURE() << "no progress dialog with Cancel is open";
}

// Pumps events until the condition holds or the time is up; the condition's last value.
inline bool WaitUntil(const std::function<bool()>& condition, int milliseconds)
{
    const wxLongLong end = wxGetLocalTimeMillis() + milliseconds;
    while (!condition() && wxGetLocalTimeMillis() < end)
        PumpEventsFor(50);
    return condition();
}

// While it lives, presses OK in every modal colour-identification dialog as soon as its OK button
// is enabled (checked every 100 ms), so that an import runs through without a person. What is
// given runs first, inside the open dialog's modal loop.
class ColourDialogAccepter
{
public:
    explicit ColourDialogAccepter(std::function<void()> beforeAccepting = {})
    {
        timer.Bind(wxEVT_TIMER, [this, beforeAccepting](wxTimerEvent&) {
            IdentifyColourDialog* open = nullptr;
            for (wxWindow* window : wxTopLevelWindows)
            {
                auto* dialog = dynamic_cast<IdentifyColourDialog*>(window);
                wxWindow* ok = dialog ? dialog->FindWindow(wxID_OK) : nullptr;
                if (dialog && dialog->IsModal() && ok && ok->IsEnabled())
                {
                    open = dialog;
                    break;
                }
            }
            if (!open)
                return;
            if (beforeAccepting)
            {
                timer.Stop();  // no second tick inside the callback's own waits
                beforeAccepting();
                timer.Start(100);
                if (std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), open) == wxTopLevelWindows.end())
                    return;
            }
            ++accepted;
            wxWindow* ok = open->FindWindow(wxID_OK);
            wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
            click.SetEventObject(ok);
            ok->GetEventHandler()->ProcessEvent(click);
        });
        timer.Start(100);
    }
    ~ColourDialogAccepter() { timer.Stop(); }
    ColourDialogAccepter(const ColourDialogAccepter&) = delete;
    ColourDialogAccepter& operator=(const ColourDialogAccepter&) = delete;

    int Accepted() const { return accepted; }  // dialogs accepted so far

private:
    wxTimer timer;
    int accepted = 0;
};

// The pages that have views have loaded and show the active panel; the rebuilds already queued
// are done first. The ceiling is generous: on a machine loaded by builds and other tests an
// import's pages take far longer than the few seconds they take alone.
inline bool WaitForPages(MainFrame& frame, int milliseconds = 120000)
{
    wxTheApp->ProcessPendingEvents();
    return WaitUntil([&] { return frame.ArePagesUpToDate(); }, milliseconds);
}

// Imports the image into the running program with its colour identification accepted; once it
// is in, every page shows it.
inline bool ImportAccepted(MainFrame& frame, const wxImage& image, const wxString& source)
{
    ColourDialogAccepter accept;
    return frame.AddPanelFromImage(image, source) && WaitForPages(frame);
}

inline MainFrame* ProgramFrame()
{
    return dynamic_cast<MainFrame*>(wxTheApp->GetTopWindow());
}

// The first window of type T among the window and its descendants.
template <typename T>
T* FindFirstWindow(wxWindow* window)
{
    if (auto* found = dynamic_cast<T*>(window))
        return found;
    for (wxWindow* child : window->GetChildren())
    {
        if (T* found = FindFirstWindow<T>(child))
            return found;
    }
    return nullptr;
}

// The number of datasets of a drawn chart, or -1 when the page has not drawn a chart of that id.
inline int ChartDatasetCount(NotebookWebviewPage* page, const wxString& chartId)
{
    const wxString script = "(function(){const c = chartManager.getChart(" + ScriptUtils::QuotedText(chartId) +
                            "); return c && c.chart ? c.chart.data.datasets.length : -1;})()";
    const std::optional<wxString> result = Platform::RunScriptAndWait(page->webView, script);
    long count = -1;
    return result && result->ToLong(&count) ? static_cast<int>(count) : -1;
}

// The rows of a built table, or -1 when the page has no table of that id.
inline int TableRowCount(NotebookWebviewPage* page, const wxString& tableId)
{
    const wxString script = "(function(){const t = Tabulator.findTable(" + ScriptUtils::QuotedText("#" + tableId) +
                            ")[0]; return t ? t.getData().length : -1;})()";
    const std::optional<wxString> result = Platform::RunScriptAndWait(page->webView, script);
    long count = -1;
    return result && result->ToLong(&count) ? static_cast<int>(count) : -1;
}

// What the class-mask dialog hands back for all classes written into the folder as PNG files whose
// names start with the base name.
inline ExportClassesSettings AllMasksInto(const wxString& folder, const wxString& baseName)
{
    ExportClassesSettings settings;
    settings.baseName = baseName;
    settings.fileType = FileTypeList::ImageTypes().types.front();
    settings.directory = folder;
    return settings;
}

// The running program's notebook of result pages.
inline MainNotebook* Notebook()
{
    return dynamic_cast<MainNotebook*>(wxWindow::FindWindowByName("notebook", ProgramFrame()));
}

// The popups that are shown; they open on the main window.
inline std::vector<wxPopupTransientWindow*> OpenPopups()
{
    std::vector<wxPopupTransientWindow*> open;
    for (wxWindow* child : ProgramFrame()->GetChildren())
        if (auto* popup = dynamic_cast<wxPopupTransientWindow*>(child); popup && popup->IsShown())
            open.push_back(popup);
    return open;
}

// Leaves the running window as later tests expect it: its popups dismissed (and destroyed once
// the loop is idle) and its session cleared.
inline void DismissPopupsAndClearSession(MainFrame* frame)
{
    for (wxPopupTransientWindow* popup : OpenPopups())
        popup->Dismiss();
    PumpEventsFor(200);
    if (frame)
    {
        frame->SetModified(false);
        frame->ClearSession();
    }
}

// An event of the page, as the page posts it, handled by the main window.
inline void HandlePageEvent(MainFrame& frame, NotebookWebviewPage& page, nlohmann::json payload)
{
    PageMessage message;
    message.kind = PageMessageKind::Event;
    message.event = ReadMessageEventType(payload);
    message.eventType = wxString::FromUTF8(payload.value("eventType", ""));
    message.payload = std::move(payload);
    frame.HandlePageMessage(page, message);
}

// A message text posted by a script inside the page, as the page's own scripts post theirs.
inline void PostFromPage(NotebookWebviewPage* page, const wxString& text)
{
    page->RunScript("window.Tavro.postMessage(" + ScriptUtils::QuotedText(text) + "); true");
}

// An options update as a popup sends it to the main window, which only reads it (the payload may
// be null).
inline void RequestOptionsUpdate(MainFrame& frame, const nlohmann::json* payload)
{
    wxCommandEvent event(EVT_UPDATE_OPTIONS_REQUESTED);
    event.SetClientData(const_cast<nlohmann::json*>(payload));
    frame.GetEventHandler()->ProcessEvent(event);
}

// Three horizontal bands of colour, each with small lenses of the next; 40 x 30 pixels.
inline wxImage BandImage()
{
    wxImage image(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
        {
            const int band = (y / 10 + ((x / 7) % 5 == 0 && y % 10 > 6 ? 1 : 0)) % 3;
            image.SetRGB(x, y, band == 0 ? 200 : 10, band == 1 ? 180 : 20, band == 2 ? 220 : 30);
        }
    return image;
}

// Three plain bands of colour (red, green, blue), 12 x 9 pixels.
inline wxImage ThreeBands()
{
    wxImage image(12, 9);
    image.SetRGB(wxRect(0, 0, 12, 3), 220, 30, 30);
    image.SetRGB(wxRect(0, 3, 12, 3), 30, 200, 30);
    image.SetRGB(wxRect(0, 6, 12, 3), 30, 30, 210);
    return image;
}

// The picture a page image shows now, decoded from the file the page fetched it from.
inline cv::Mat ServedPicture(NotebookWebviewPage* page, const wxString& imageId)
{
    const wxString name = page->ServedImageFile(imageId);
    wxFileSystem files;
    std::unique_ptr<wxFSFile> file(name.empty() ? nullptr : files.OpenFile("memory:" + name));
    if (!file)
        return cv::Mat();
    wxInputStream* stream = file->GetStream();
    std::vector<unsigned char> bytes(stream->GetLength());
    stream->Read(bytes.data(), bytes.size());
    cv::Mat picture = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    if (!picture.empty() && picture.channels() == 3)
        cv::cvtColor(picture, picture, cv::COLOR_BGR2BGRA);
    return picture;
}

inline bool SamePixels(const cv::Mat& a, const cv::Mat& b)
{
    return !a.empty() && a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}
