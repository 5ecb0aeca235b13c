#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <webkit2/webkit2.h>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/utils.h>

#include "AppEvents.h"
#include "Charts/ObjectWHChart.h"
#include "Corvane.h"
#include "GuiTestSupport.h"
#include "IdentifyColourDialog.h"
#include "Images/PagePng.h"
#include "Images/PictureLevels.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "PanelStatsNotebookPage.h"
#include "Platform/PageWebView.h"
#include "ScriptUtils.h"
#include "support/ChildProcesses.h"
#include "support/LogCapture.h"
#include "support/WindowTestSupport.h"
#include "support/Panels.h"
#include "support/RandomPanels.h"

// The tests of one run share one program, and the shut-down test of MainWindowTest.cpp ends it:
// this file sorts before that one, so its tests are registered, and run, before it.

namespace
{
// An analysed panel of three classes, the second column picked as profile.
Corvane AnalysedPanel()
{
    Corvane engine;
    engine.SetImage(MakeImage(4, 4, {kRed, kRed, kGreen, kBlue, kRed, kGreen, kGreen, kBlue, kRed, kRed, kGreen, kGreen,
                                     kBlue, kRed, kRed, kGreen}),
                    1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "Sand", true}, {true, "#00FF00", "Shale", true},
                                  {true, "#0000FF", wxString::FromUTF8("Gr\xC3\xA8s 'O'"), true}});
    engine.Analyse(false);
    engine.lastProfile = 1;
    return engine;
}

void Post(NotebookWebviewPage* page, const wxString& text)
{
    page->RunScript("window.Tavro.postMessage(" + ScriptUtils::QuotedText(text) + "); true");
}
}  // namespace

TEST(ResultPages, LoadFromMemoryDrawChartsPassMessagesOnceAndGiveChartImages)
{
    ASSERT_TRUE(StartProgram());
    MainNotebook* notebook = Notebook();
    ASSERT_TRUE(notebook);
    // The fixed pages and, as the default settings show them, the three optional ones.
    ASSERT_EQ(notebook->GetPageCount(), 5u);
    NotebookWebviewPage* panelPage = notebook->GetWebviewPage(0);
    NotebookWebviewPage* columnPage = notebook->GetWebviewPage(1);
    ASSERT_TRUE(panelPage && columnPage);
    EXPECT_EQ(panelPage->GetId(), ID_PANEL_STATS_PAGE);
    EXPECT_EQ(columnPage->GetId(), ID_COLUMN_STATS_PAGE);
    // A page shown makes its view.
    notebook->SetSelection(1);
    notebook->SetSelection(0);
    ASSERT_TRUE(columnPage->HasView());
    ASSERT_TRUE(WaitUntil([&] { return panelPage->IsPageLoaded() && columnPage->IsPageLoaded(); }, 20000));
    // A page that has just loaded is filled by the window with its active panel (none here)
    // shortly after: that is waited for, so that it does not empty the charts and tables drawn
    // below, also when this test runs first in its process.
    ASSERT_TRUE(WaitForPages(*ProgramFrame()));
    EXPECT_EQ(panelPage->webView->GetCurrentURL(), "memory:///panelPage.html");
    EXPECT_EQ(columnPage->webView->GetCurrentURL(), "memory:///columnPage.html");
    ASSERT_EQ(panelPage->charts.size(), 4u);
    ASSERT_EQ(columnPage->charts.size(), 4u);

    // The empty charts of the load, then the charts and tables of an analysed panel.
    const Corvane engine = AnalysedPanel();
    for (NotebookWebviewPage* page : {panelPage, columnPage})
    {
        page->UpdateCharts(engine);
        page->UpdateTables(engine);
    }
    EXPECT_EQ(ChartDatasetCount(panelPage, PageScripts::ChartId(panelPage->charts[0])), 3);
    EXPECT_EQ(ChartDatasetCount(panelPage, PageScripts::ChartId(panelPage->charts[2])), 1);
    EXPECT_EQ(ChartDatasetCount(panelPage, PageScripts::ChartId(panelPage->charts[3])), 3);
    EXPECT_EQ(ChartDatasetCount(columnPage, PageScripts::ChartId(columnPage->charts[3])), 1);
    EXPECT_EQ(ChartDatasetCount(panelPage, "voChart-none"), -1);
    for (NotebookWebviewPage* page : {panelPage, columnPage})
    {
        ASSERT_EQ(page->tables.size(), 1u);
        const auto& [id, table] = *page->tables.begin();
        const size_t rows = PageScripts::MakeTableRows(table, engine).size();
        EXPECT_GT(rows, 0u);
        EXPECT_EQ(TableRowCount(page, id), static_cast<int>(rows)) << page->pageName;
    }
    // The class whose name needs escaping reaches the table as it is.
    EXPECT_EQ(Platform::RunScriptAndWait(panelPage->webView,
                                         "Tabulator.findTable('#" + panelPage->tables.begin()->first +
                                             "')[0].getData().map((row) => encodeURIComponent(row.class)).join('|')")
                  .value_or(""),
              "Sand|Shale|Gr%C3%A8s%20'O'");

    // Messages: once each, only from the selected page, malformed ones dropped.
    int received = 0;
    wxString lastEvent;
    auto counter = [&](NotebookWebviewPage&, const PageMessage& message) {
        ++received;
        lastEvent = message.eventType;
    };
    panelPage->SetMessageHandler(counter);
    columnPage->SetMessageHandler(counter);
    const wxString theme = R"({"type":"event","payload":{"eventType":"evt_themeApplied","objectType":"stylesheet"}})";
    {
        LogCapture log;
        Post(panelPage, theme);
        Post(columnPage, theme);
        Post(panelPage, R"({"type":"event","payload":{"eventType":"evt_contextMenu","objectType":"chart"}})");
        Post(panelPage, "not json");
        // The scripts of one view run in order: once the last message is dropped, all are in.
        WaitUntil([&] { return log.Contains("Script message received; value = not json"); }, 10000);
        PumpEvents(300);
        EXPECT_EQ(received, 1);
        EXPECT_EQ(lastEvent, "evt_themeApplied");
        EXPECT_TRUE(log.Contains("Dropped a message of page panelPage.html: evt_contextMenu")) << log.messages.size();
        EXPECT_TRUE(log.Contains("Script message received; value = not json, handler = Tavro"));

        notebook->SetSelection(1);
        PumpEvents(100);
        Post(panelPage, theme);
        Post(columnPage, theme);
        WaitUntil([&] { return received >= 2; }, 10000);
        PumpEvents(300);
        EXPECT_EQ(received, 2);
        EXPECT_TRUE(log.Contains("Page changed to 1"));
        notebook->SetSelection(0);
        PumpEvents(100);
    }
    auto forward = [](NotebookWebviewPage& page, const PageMessage& message) {
        ProgramFrame()->HandlePageMessage(page, message);
    };
    panelPage->SetMessageHandler(forward);
    columnPage->SetMessageHandler(forward);

    // A page may not leave its own address.
    panelPage->RunScript("window.location.href = 'file:///etc/hostname'; true");
    PumpEvents(500);
    EXPECT_EQ(panelPage->webView->GetCurrentURL(), "memory:///panelPage.html");

    // The pie chart's canvas comes back as a bitmap of the canvas size; no chart, no bitmap.
    const wxBitmap image = panelPage->GetChartAsImage(PageScripts::ChartId(panelPage->charts[2]));
    ASSERT_TRUE(image.IsOk());
    EXPECT_GT(image.GetWidth(), 50);
    EXPECT_GT(image.GetHeight(), 50);
    {
        LogCapture log;
        EXPECT_FALSE(panelPage->GetChartAsImage("voChart-none").IsOk());
        EXPECT_TRUE(log.Contains("Get chart as image: not a valid image"));
    }

    // The screen of both filled pages is kept as a test artefact.
    const wxString shots = TAVRO_TEST_ARTEFACT_DIR;
    wxFileName::Mkdir(shots, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    const wxRect geometry = ProgramFrame()->GetRect();
    ProgramFrame()->SetSize(0, 0, 1280, 1000);
    PumpEvents(1500);
    EXPECT_EQ(wxExecute("import -window root " + shots + "/panelPage.png", wxEXEC_SYNC), 0);
    panelPage->RunScript("document.getElementById(" + ScriptUtils::QuotedText(panelPage->tables.begin()->first) +
                         ").scrollIntoView(); true");
    PumpEvents(500);
    EXPECT_EQ(wxExecute("import -window root " + shots + "/panelPageTable.png", wxEXEC_SYNC), 0);
    panelPage->RunScript("window.scrollTo(0, 0); true");
    notebook->SetSelection(1);
    PumpEvents(1500);
    EXPECT_EQ(wxExecute("import -window root " + shots + "/columnPage.png", wxEXEC_SYNC), 0);
    notebook->SetSelection(0);
    ProgramFrame()->SetSize(geometry);
    PumpEvents(300);
}

TEST(ResultPages, ClearEmptiesTheChartsAndFullScreenShowsThePagesAlone)
{
    ASSERT_TRUE(StartProgram());
    MainNotebook* notebook = Notebook();
    NotebookWebviewPage* panelPage = notebook->GetWebviewPage(0);
    ASSERT_TRUE(WaitUntil([&] { return panelPage->IsPageLoaded(); }, 20000));
    panelPage->UpdateCharts(AnalysedPanel());
    EXPECT_EQ(ChartDatasetCount(panelPage, PageScripts::ChartId(panelPage->charts[0])), 3);
    panelPage->Clear();
    EXPECT_EQ(ChartDatasetCount(panelPage, PageScripts::ChartId(panelPage->charts[0])), 0);

    MainFrame* frame = ProgramFrame();
    ASSERT_FALSE(frame->IsFullScreen());
    frame->ToggleFullScreen(true);
    PumpEvents(300);
    EXPECT_TRUE(frame->IsFullScreen());
    EXPECT_FALSE(wxWindow::FindWindowByName("panel", frame)->IsShown());
    EXPECT_TRUE(notebook->IsShown());
    const wxString display = "document.getElementById('fullscreen-button').style.display";
    EXPECT_EQ(Platform::RunScriptAndWait(panelPage->webView, display).value_or(""), "block");
    frame->ToggleFullScreen(true);
    PumpEvents(300);
    EXPECT_FALSE(frame->IsFullScreen());
    EXPECT_TRUE(wxWindow::FindWindowByName("panel", frame)->IsShown());
    EXPECT_EQ(Platform::RunScriptAndWait(panelPage->webView, display).value_or(""), "none");
}

// Emptying the session clears every page's charts at once: the pages' web processes answer side
// by side, so that the window waits for the slowest page rather than for all of them in turn.
// The first page's clear is held for a while in its web process; the last page, in a process of
// its own, starts its clear meanwhile.
TEST(ResultPages, TheSessionsPagesAreClearedSideBySide)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
    ASSERT_TRUE(WaitForPages(*frame));
    MainNotebook* notebook = Notebook();
    NotebookWebviewPage* first = notebook->GetWebviewPage(0);
    NotebookWebviewPage* last = notebook->GetWebviewPage(notebook->GetPageCount() - 1);
    ASSERT_TRUE(first && last && first != last && first->IsPageLoaded() && last->IsPageLoaded());
    ASSERT_EQ(last->GetId(), ID_OBJECT_STATS_PAGE);
    const auto hook = [](NotebookWebviewPage* page, int holdMs) {
        const wxString script = wxString::Format(
            "(function(){const clear = chartManager.clear.bind(chartManager);"
            "chartManager.clear = function(){ window.__clearStart = Date.now();"
            "const until = Date.now() + %d; while (Date.now() < until) {}"
            "window.__clearEnd = Date.now(); chartManager.clear = clear; return clear(); }; return true;})()",
            holdMs);
        return Platform::RunScriptAndWait(page->webView, script).value_or("") == "true";
    };
    ASSERT_TRUE(hook(first, 1500));
    ASSERT_TRUE(hook(last, 0));
    frame->ClearSession();
    const auto read = [](NotebookWebviewPage* page, const char* name) {
        double value = 0;
        const std::optional<wxString> text =
            Platform::RunScriptAndWait(page->webView, wxString::Format("String(window.%s || 0)", name));
        return text && text->ToCDouble(&value) ? value : 0.0;
    };
    const double firstEnded = read(first, "__clearEnd");
    const double lastStarted = read(last, "__clearStart");
    ASSERT_GT(firstEnded, 0);
    ASSERT_GT(lastStarted, 0);
    EXPECT_LT(lastStarted, firstEnded) << "the last page's clear waited for the first page's";
    EXPECT_EQ(ChartDatasetCount(first, PageScripts::ChartId(first->charts[0])), 0);
}

namespace
{
// How long a page picture may take to reach the page, be decoded or zoomed: generous, for a
// machine loaded by builds and other tests.
constexpr int kPictureWaitMs = 60000;

// Whether a page can fetch the file: the in-memory file system or a picture served in tiles.
bool MemoryFileExists(const wxString& name)
{
    Platform::MemoryPageHandler handler;
    return std::unique_ptr<wxFSFile>(handler.GetFile(Platform::MemoryPageUrl(name))) != nullptr;
}

// The bytes of a file as a page fetches it; empty when it is not found.
std::string FetchedBytes(const wxString& name)
{
    Platform::MemoryPageHandler handler;
    std::unique_ptr<wxFSFile> file(handler.GetFile(Platform::MemoryPageUrl(name)));
    std::string bytes;
    if (!file || !file->GetStream())
        return bytes;
    char buffer[256];
    while (file->GetStream()->CanRead())
    {
        file->GetStream()->Read(buffer, sizeof buffer);
        if (file->GetStream()->LastRead() == 0)
            break;
        bytes.append(buffer, file->GetStream()->LastRead());
    }
    return bytes;
}

// The page's picture: its address, natural size, the view's width in screen pixels and the
// pixels at three points of the whole picture, read through a canvas from what the element holds;
// null until the picture has loaded and been decoded. A picture drawn into a canvas while the
// page still decodes it (slow on a loaded machine) reads as transparent pixels.
nlohmann::json ShownPicture(NotebookWebviewPage* page, const wxString& imageId)
{
    const wxString script =
        "(function(){const img = document.getElementById(" + ScriptUtils::QuotedText(imageId) + ");"
        "if (!img || !img.complete || img.naturalWidth <= 1) return 'null';"
        "const decoded = window.testDecodedPictures || (window.testDecodedPictures = new WeakMap());"
        "const mark = decoded.get(img);"
        "if (!mark || mark.src !== img.src) {"
        "  const src = img.src; decoded.set(img, {src, done: false});"
        "  img.decode().then(() => { const m = decoded.get(img); if (m && m.src === src) m.done = true; },"
        "                   () => decoded.delete(img));"
        "  return 'null';"
        "}"
        "if (!mark.done) return 'null';"
        "const W = +img.parentElement.dataset.imgWidth, H = +img.parentElement.dataset.imgHeight;"
        "const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;"
        "const g = c.getContext('2d'); g.drawImage(img, 0, 0);"
        "const px = (x, y) => Array.from(g.getImageData(Math.floor(x * c.width / W), Math.floor(y * c.height / H),"
        "  1, 1).data);"
        "return JSON.stringify({src: img.src, width: img.naturalWidth, height: img.naturalHeight,"
        "  view: img.clientWidth * (window.devicePixelRatio || 1),"
        "  pixels: [px(250, 1500), px(1250, 550), px(W - 1, H - 1)]});})()";
    const std::optional<wxString> text = Platform::RunScriptAndWait(page->webView, script, 20000);
    return text ? nlohmann::json::parse(text->utf8_string(), nullptr, false) : nlohmann::json();
}

// Zooms the page's picture in to two screen pixels a picture pixel around (x, y). Panzoom shows
// each change at the next frame and bounds a pan by the picture as it stands then: the zoom
// first, the pan once the zoom shows (false, and no pan, when it did not show in time). The
// element's style gives the scale back at a few digits, not at the number's full precision.
bool ZoomPictureTo(NotebookWebviewPage* page, const wxString& imageId, int x, int y)
{
    const wxString id = ScriptUtils::QuotedText(imageId);
    const wxString picture = "const img = document.getElementById(" + id + "); const pz = panZoomInstances.get(" + id +
                             ");const W = +img.parentElement.dataset.imgWidth, H = +img.parentElement.dataset.imgHeight;";
    Platform::RunScriptAndWait(page->webView,
                               "(function(){" + picture +
                                   "const fitted = Math.min(img.clientWidth / W, img.clientHeight / H) * "
                                   "(window.devicePixelRatio || 1);"
                                   "pz.zoom(2 / fitted, {animate: false}); return 'true';})()",
                               20000);
    const bool zoomed = WaitUntil(
        [&] {
            const std::optional<wxString> shown = Platform::RunScriptAndWait(
                page->webView,
                "(function(){" + picture +
                    "const shown = /scale\\(([^)]*)\\)/.exec(img.style.transform);"
                    "return String(!!shown && Math.abs(parseFloat(shown[1]) / pz.getScale() - 1) < 1e-4);})()",
                20000);
            return shown && *shown == "true";
        },
        kPictureWaitMs);
    if (!zoomed)
        return false;
    const std::optional<wxString> panned = Platform::RunScriptAndWait(
        page->webView,
        "(function(){" + picture +
            wxString::Format("pz.pan(img.clientWidth / 2 - %d / W * img.clientWidth, img.clientHeight / 2 - %d / H * "
                             "img.clientHeight, {animate: false});",
                             x, y) +
            "return 'true';})()",
        20000);
    return panned && *panned == "true";
}

// The pixel (x, y) of the whole picture as the page's detail shows it at full detail, once its
// files have loaded; null before.
nlohmann::json DetailPixel(NotebookWebviewPage* page, const wxString& imageId, int x, int y)
{
    const std::optional<wxString> text = Platform::RunScriptAndWait(
        page->webView,
        "(function(){const s = pictureLevels.get(" + ScriptUtils::QuotedText(imageId) + ");" +
            wxString::Format("const x = %d, y = %d;", x, y) +
            "if (!s || !s.detail || s.detail.level !== 0 || ![...s.tiles.values()].every((t) => t.loaded) ||"
            "    x < s.detail.x0 || y < s.detail.y0 || x >= s.detail.x1 || y >= s.detail.y1) return 'null';"
            "const d = s.canvas.getContext('2d').getImageData(x - s.detail.x0, y - s.detail.y0, 1, 1).data;"
            "return JSON.stringify({pixel: Array.from(d), rendering: s.canvas.style.imageRendering,"
            "  canvas: s.canvas.width * s.canvas.height});})()",
        20000);
    return text ? nlohmann::json::parse(text->utf8_string(), nullptr, false) : nlohmann::json();
}
}  // namespace

// A picture of many tiles is served from its levels as they are: serving it puts nothing into the
// in-memory file system, a tile is its picture's own bytes, a tile handed out outlives the
// picture's release, a released picture's tiles are not found, and a name that is not exactly a
// tile's is refused.
TEST(ResultPages, PictureTilesAreServedFromTheirLevelsAndNamesAreReadStrictly)
{
    ASSERT_TRUE(StartProgram());
    MainNotebook* notebook = Notebook();
    NotebookWebviewPage* page = nullptr;
    for (size_t i = 0; i < notebook->GetPageCount() && !page; ++i)
        page = notebook->GetWebviewPage(i);
    ASSERT_NE(page, nullptr);

    // Two levels of 40 x 30 and 20 x 15 tiles, each tile's bytes its own.
    auto levels = std::make_shared<PictureLevels>();
    levels->size = cv::Size(2560, 1920);
    for (int k = 0; k < 2; ++k)
    {
        PictureLevels::Level level;
        level.size = cv::Size(2560 >> k, 1920 >> k);
        level.tile = 64;
        for (int row = 0; row < level.Rows(); ++row)
            for (int column = 0; column < level.Columns(); ++column)
                level.files.push_back({static_cast<unsigned char>(k), static_cast<unsigned char>(row),
                                       static_cast<unsigned char>(column), 0x89});
        levels->levels.push_back(std::move(level));
    }
    const wxString url = page->ServeLevels("tileTest", levels);
    const wxString prefix = Platform::MemoryPageHandler::FileNameOf(url);
    ASSERT_FALSE(prefix.empty()) << url;
    EXPECT_EQ(wxFileSystem().FindFirst("memory:" + prefix + "*", wxFILE), wxString());
    EXPECT_EQ(page->ServedImageFiles("tileTest").size(), 1500u);
    EXPECT_EQ(page->ServedImageFile("tileTest"), prefix + "0-0-0.png");

    const struct
    {
        size_t level;
        int column, row;
    } tiles[] = {{0, 0, 0}, {0, 39, 0}, {0, 7, 29}, {1, 19, 14}, {1, 0, 3}};
    for (const auto& t : tiles)
    {
        const wxString name = Platform::PictureTileName(prefix, t.level, t.column, t.row);
        const std::vector<unsigned char>& own =
            levels->levels[t.level].files[static_cast<size_t>(t.row * levels->levels[t.level].Columns() + t.column)];
        EXPECT_EQ(FetchedBytes(name), std::string(own.begin(), own.end())) << name;
        const auto tile = Platform::ServedPictureTile(name);
        ASSERT_NE(tile, nullptr) << name;
        EXPECT_EQ(tile->data(), own.data()) << name;
    }

    const wxString refused[] = {
        prefix + "00-0-0.png",       prefix + "0-0-0",         prefix + "0-0-0.PNG",     prefix + "0-0.png",
        prefix + "0-0-0-0.png",      prefix + "2-0-0.png",     prefix + "0-40-0.png",    prefix + "0-0-30.png",
        prefix + "1-20-0.png",       prefix + "0-+1-0.png",    prefix + "0-1e1-0.png",   prefix + "0--1-0.png",
        prefix + "0-4294967296-0.png", prefix + "0-0-0.png#a", prefix + "0-0-0.png?x",   "x" + prefix + "0-0-0.png",
        prefix.Mid(1) + "0-0-0.png", "../" + prefix + "0-0-0.png", prefix + "0-0-0.png/", prefix + "-0-0.png",
    };
    for (const wxString& name : refused)
    {
        EXPECT_FALSE(MemoryFileExists(name)) << name;
        EXPECT_EQ(Platform::ServedPictureTile(name), nullptr) << name;
    }

    // A tile being read when its picture is released keeps its bytes until it is read.
    Platform::MemoryPageHandler handler;
    std::unique_ptr<wxFSFile> held(handler.GetFile(Platform::MemoryPageUrl(prefix + "1-0-3.png")));
    ASSERT_NE(held, nullptr);
    page->ReleaseImage("tileTest");
    EXPECT_TRUE(page->ServedImageFiles("tileTest").empty());
    for (const auto& t : tiles)
        EXPECT_FALSE(MemoryFileExists(Platform::PictureTileName(prefix, t.level, t.column, t.row)));
    unsigned char read[8] = {};
    held->GetStream()->Read(read, sizeof read);
    ASSERT_EQ(held->GetStream()->LastRead(), 4u);
    EXPECT_EQ(read[0], 1);
    EXPECT_EQ(read[1], 3);
    EXPECT_EQ(read[2], 0);
    held.reset();
    EXPECT_EQ(levels.use_count(), 1);
}

// A page's fetch of a tile not yet encoded leaves the window's thread at once and gets the tile's
// own bytes on it once a worker has encoded them; asked again, the tile is at hand and is not
// encoded again. A tile whose picture is released while its fetch waits, and any tile of a
// released picture, is not found.
TEST(ResultPages, PictureTilesAreEncodedOffTheWindowsThreadWhenFetchedAndOnce)
{
    ASSERT_TRUE(StartProgram());
    cv::Mat picture(1500, 2100, CV_8UC4);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x)
            picture.at<cv::Vec4b>(y, x) = cv::Vec4b(x % 5 * 50, y % 3 * 80, (x + y) % 2 * 255, 255);
    auto levels = std::make_shared<const PictureLevels>(PagePictures::Make(picture));
    const PictureLevels::Level& full = levels->levels[0];
    ASSERT_EQ(full.tile, PagePictures::kTileSide);
    const wxString prefix = "lazyTiles-1-";
    Platform::ServePictureLevels(prefix, levels);

    using Tile = std::shared_ptr<const std::vector<unsigned char>>;
    const auto fetch = [](const wxString& name, std::optional<Tile>& got) {
        return Platform::FetchPictureTile(name, [&got](Tile tile) { got = std::move(tile); });
    };
    const wxString last = Platform::PictureTileName(prefix, 0, 4, 2);
    std::optional<Tile> got;
    ASSERT_TRUE(fetch(last, got));
    EXPECT_FALSE(got.has_value()) << "encoded on the window's thread";
    ASSERT_TRUE(WaitUntil([&] { return got.has_value(); }, kPictureWaitMs));
    ASSERT_NE(*got, nullptr);
    EXPECT_EQ(**got, PagePng::Encode(picture(cv::Rect(4 * 512, 2 * 512, 2100 - 4 * 512, 1500 - 2 * 512))));
    EXPECT_EQ(full.TilesEncoded(), 1u);

    std::optional<Tile> again;
    ASSERT_TRUE(fetch(last, again));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), got->get());
    EXPECT_EQ(Platform::ServedPictureTile(last).get(), got->get());
    EXPECT_EQ(full.TilesEncoded(), 1u);

    std::optional<Tile> waiting;
    ASSERT_TRUE(fetch(Platform::PictureTileName(prefix, 0, 1, 1), waiting));
    Platform::ReleasePictureLevels(prefix);
    ASSERT_TRUE(WaitUntil([&] { return waiting.has_value(); }, kPictureWaitMs));
    EXPECT_EQ(*waiting, nullptr);

    std::optional<Tile> released;
    EXPECT_FALSE(fetch(last, released));
    EXPECT_FALSE(fetch(Platform::PictureTileName(prefix, 0, 0, 0), released));
    EXPECT_FALSE(released.has_value());
    EXPECT_EQ(Platform::ServedPictureTile(Platform::PictureTileName(prefix, 0, 2, 0)), nullptr);
    EXPECT_FALSE(fetch(prefix + "0-5-0.png", released));
    // The tile handed out keeps its bytes after the release.
    EXPECT_EQ(**got, PagePng::Encode(picture(cv::Rect(4 * 512, 2 * 512, 2100 - 4 * 512, 1500 - 2 * 512))));
}

// A picture of a real-sized panel reaches its page by addresses of its own, not inside a script,
// at the size the page's view can show: the page holds a picture of about its view's size and
// fetches the full detail only of the part in view, once zoomed in; a new picture releases the
// one before.
TEST(ResultPages, LargePagePicturesComeAtTheViewsSizeByAddressAndAreReleased)
{
    ASSERT_TRUE(StartProgram());
    MainNotebook* notebook = Notebook();
    NotebookWebviewPage* page = nullptr;
    size_t index = 0;
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        if (notebook->GetWebviewPage(i) && !notebook->GetWebviewPage(i)->images.empty())
        {
            page = notebook->GetWebviewPage(i);
            index = i;
        }
    ASSERT_NE(page, nullptr);
    // In view, so that its picture has a view's size to follow.
    notebook->SetSelection(index);
    page->StartView();
    ASSERT_TRUE(WaitUntil([&] { return page->IsPageLoaded(); }, kPictureWaitMs));
    const ImageBase& image = PageScripts::AsImage(page->images[0]);

    // Eight classes in vertical bands over 4000 x 3000 pixels, and a block of a ninth colour.
    cv::Mat picture(3000, 4000, CV_8UC4);
    for (int band = 0; band < 8; ++band)
        picture.colRange(band * 500, band * 500 + 500).setTo(cv::Scalar(30 * band, 255 - 30 * band, 90, 255));
    picture(cv::Rect(1200, 500, 100, 100)).setTo(cv::Scalar(1, 2, 3, 255));
    auto expected = [&](int x, int y) {
        const cv::Vec4b p = picture.at<cv::Vec4b>(y, x);
        return nlohmann::json::array({p[2], p[1], p[0], p[3]});
    };

    ASSERT_TRUE(image.SetImage(page, picture));
    const std::vector<wxString> first = page->ServedImageFiles(image.GetId());
    ASSERT_GT(first.size(), 1u);
    for (const wxString& name : first)
        EXPECT_TRUE(MemoryFileExists(name)) << name;
    nlohmann::json shown;
    ASSERT_TRUE(WaitUntil([&] { return !(shown = ShownPicture(page, image.GetId())).is_null(); }, kPictureWaitMs));
    // A picture the size of the view, not of the panel, and one of the picture's own files.
    const double view = shown["view"].get<double>();
    EXPECT_GT(view, 100.0) << shown.dump();
    EXPECT_GE(shown["width"].get<double>(), view) << shown.dump();
    // (levels go no smaller than a picture sent whole)
    EXPECT_LE(shown["width"].get<double>(), std::max(2 * view, double(PagePictures::kSmallSide))) << shown.dump();
    EXPECT_LT(shown["width"].get<int>(), 4000);
    EXPECT_NE(std::find_if(first.begin(), first.end(),
                           [&](const wxString& name) { return shown["src"] == Platform::MemoryPageUrl(name).utf8_string(); }),
              first.end())
        << shown.dump();
    EXPECT_EQ(shown["pixels"][0], expected(250, 1500));
    EXPECT_EQ(shown["pixels"][1], expected(1250, 550));
    EXPECT_EQ(shown["pixels"][2], expected(3999, 2999));

    // Zoomed in, the part in view comes at full detail, pixel-sharp, and no more than it.
    ASSERT_TRUE(ZoomPictureTo(page, image.GetId(), 1250, 550));
    nlohmann::json detail;
    ASSERT_TRUE(WaitUntil([&] { return !(detail = DetailPixel(page, image.GetId(), 1250, 550)).is_null(); },
                          kPictureWaitMs));
    EXPECT_EQ(detail["pixel"], expected(1250, 550));
    EXPECT_EQ(detail["rendering"], "pixelated");
    EXPECT_LT(detail["canvas"].get<double>(), 4000.0 * 3000.0 / 4) << detail.dump();

    // The next picture has addresses of its own; the ones before are gone from memory.
    picture(cv::Rect(1200, 500, 100, 100)).setTo(cv::Scalar(200, 100, 50, 255));
    ASSERT_TRUE(image.SetImage(page, picture));
    const std::vector<wxString> second = page->ServedImageFiles(image.GetId());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second.front(), first.front());
    for (const wxString& name : first)
        EXPECT_FALSE(MemoryFileExists(name)) << name;
    ASSERT_TRUE(WaitUntil([&] { return !(detail = DetailPixel(page, image.GetId(), 1250, 550)).is_null(); },
                          kPictureWaitMs));
    EXPECT_EQ(detail["pixel"], expected(1250, 550));

    // Clearing the page's images releases the picture too.
    PageScripts::AsImage(page->images[0]).Clear(page);
    for (const wxString& name : second)
        EXPECT_FALSE(MemoryFileExists(name)) << name;
    EXPECT_TRUE(page->ServedImageFiles(image.GetId()).empty());
    notebook->SetSelection(0);
}

namespace
{
// A panel of independent random pixels of seven colours: tens of thousands of tiny objects.
wxImage SpeckledImage(int cols, int rows)
{
    const cv::Mat bgra = SpeckledPanel(cols, rows, 7, 17);
    wxImage image(cols, rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
        {
            const cv::Vec4b p = bgra.at<cv::Vec4b>(y, x);
            image.SetRGB(x, y, p[2], p[1], p[0]);
        }
    return image;
}

// Has the open colour-identification dialog find its seven colours again without closing small
// objects, as a user does in its settings.
void FindColoursUncleaned()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<IdentifyColourDialog*>(window))
        {
            KMeansSettings settings = dialog->colourSettings;
            settings.classesToFind = 7;
            settings.autoOptimise = false;
            settings.closeSmallObjects = false;
            wxCommandEvent recalculate(EVT_KMEANS_RECALCULATE);
            recalculate.SetClientData(&settings);
            dialog->GetEventHandler()->ProcessEvent(recalculate);
        }
}
}  // namespace

// A panel of more objects than the scatter draws: the Objects page draws the decimated scatter and
// says so in its title, and its table counts every object of every class.
TEST(ResultPages, ObjectsPageOfManyObjectsDrawsADecimatedScatterAndCountsEveryObject)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    auto* page = dynamic_cast<NotebookWebviewPage*>(frame->FindWindow(ID_OBJECT_STATS_PAGE));
    ASSERT_NE(page, nullptr);
    {
        ColourDialogAccepter accept(FindColoursUncleaned);
        ASSERT_TRUE(frame->AddPanelFromImage(SpeckledImage(400, 300), "speckled.png"));
    }
    // The page makes its view once a panel is shown.
    ASSERT_TRUE(WaitUntil([&] { return page->IsPageLoaded(); }, 20000));
    const Corvane& engine = frame->GetActivePanel().engine;
    ASSERT_EQ(engine.classes.size(), 7u);
    size_t objects = 0;
    wxString counts;
    for (const ContourSet& set : engine.contours)
    {
        size_t outer = 0;
        for (const cv::Vec4i& h : set.hierarchy)
            outer += h[3] == -1 ? 1 : 0;
        objects += outer;
        counts += wxString::Format("%zu,", outer);
    }
    ASSERT_GT(objects, ObjWidthHeightChart::kMaxPoints);

    const wxString scatter = PageScripts::ChartId(page->charts[0]);
    const wxString read = "(function(){const c = chartManager.getChart(" + ScriptUtils::QuotedText(scatter) +
                          "); if (!c || !c.chart) return '';"
                          " const points = c.chart.data.datasets.reduce((n, d) => n + d.data.length, 0);"
                          " return points + '|' + c.chart.options.plugins.title.text;})()";
    wxString shown;
    EXPECT_TRUE(WaitUntil(
        [&] {
            shown = Platform::RunScriptAndWait(page->webView, read).value_or("");
            return shown.Contains("decimated");
        },
        20000))
        << shown;
    const wxString points = shown.BeforeFirst('|');
    long drawn = 0;
    ASSERT_TRUE(points.ToLong(&drawn)) << shown;
    EXPECT_GT(drawn, 0);
    EXPECT_LE(drawn, static_cast<long>(ObjWidthHeightChart::kMaxPoints));
    EXPECT_EQ(shown.AfterFirst('|'),
              wxString::Format("Object Width vs Thickness (decimated: %s points for %zu objects)", points, objects));

    const wxString table = page->tables.begin()->first;
    const wxString readCounts = "Tabulator.findTable(" + ScriptUtils::QuotedText("#" + table) +
                                ")[0].getData().map((row) => row.polys + ',').join('')";
    EXPECT_TRUE(WaitUntil([&] { return Platform::RunScriptAndWait(page->webView, readCounts) == counts; }, 20000))
        << Platform::RunScriptAndWait(page->webView, readCounts).value_or("?") << " " << counts;

    frame->SetModified(false);
    frame->ClearSession();
}

// The pages draw in software and keep no cache of earlier resources; the "memory" scheme has no
// view behind it, and making a page's view waits for nothing: the events queued before it are
// still waiting afterwards.
TEST(ResultPages, ViewsDrawInSoftwareWithoutCacheOrSchemeOwnerAndStartWithoutWaiting)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    std::vector<wxWebView*> views;
    std::function<void(wxWindow*)> collect = [&](wxWindow* window) {
        if (auto* view = dynamic_cast<wxWebView*>(window))
            views.push_back(view);
        for (wxWindow* child : window->GetChildren())
            collect(child);
    };
    collect(frame);
    ASSERT_FALSE(views.empty());
    for (wxWebView* view : views)
    {
        EXPECT_NE(dynamic_cast<NotebookWebviewPage*>(view->GetParent()), nullptr) << view->GetName();
        auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
        EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(native)),
                  WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        EXPECT_FALSE(webkit_settings_get_enable_smooth_scrolling(webkit_web_view_get_settings(native)));
        EXPECT_EQ(webkit_web_context_get_cache_model(webkit_web_view_get_context(native)),
                  WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    }

    auto* host = new wxFrame(nullptr, wxID_ANY, "pages");
    auto* page = new PanelStatsNotebookPage(host, wxID_ANY, true, wxGetApp().GetSettings());
    EXPECT_FALSE(page->HasView());
    bool ran = false;
    wxTheApp->CallAfter([&ran] { ran = true; });
    ASSERT_TRUE(page->StartView());
    EXPECT_TRUE(page->hasMessageHandler);
    EXPECT_FALSE(ran);
    PumpEvents(100);
    EXPECT_TRUE(ran);
    host->Destroy();
    PumpEvents(100);
}

// The pages' views run in three web processes, one shared by the panel, profile and transitions
// pages and one each for the semivariogram and objects pages, and a page made later joins its
// group's: a web process costs tens of megabytes before it shows anything. Each collects its
// script heap in full collections only, or the charts that rebuilds replaced pile up in it: the
// program's own module in each web process sees to that, so that the program's environment, which
// the programs it starts inherit, holds no setting of WebKit's.
TEST(ResultPages, PageViewsShareWebProcessesByGroup)
{
    ASSERT_TRUE(StartProgram());
    for (const std::string& entry : ProcessEnvironment(getpid()))
    {
        EXPECT_NE(entry.rfind("JSC_", 0), 0u) << entry;
        EXPECT_NE(entry.rfind("WEBKIT_DISABLE_COMPOSITING_MODE", 0), 0u) << entry;
    }
    MainNotebook* notebook = Notebook();
    // The fixed pages and the three optional ones of the default settings.
    ASSERT_EQ(notebook->GetPageCount(), 5u);
    std::vector<NotebookWebviewPage*> pages;
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        if (NotebookWebviewPage* page = notebook->GetWebviewPage(i))
        {
            ASSERT_TRUE(page->StartView());
            pages.push_back(page);
        }
    auto allLoaded = [&] {
        return std::all_of(pages.begin(), pages.end(), [](NotebookWebviewPage* page) { return page->IsPageLoaded(); });
    };
    ASSERT_TRUE(WaitUntil(allLoaded, 30000));
    // A view of another test, made outside the pages, may still be on its way out.
    EXPECT_TRUE(WaitUntil([] { return RunningWebProcesses() == 3; }, 20000)) << RunningWebProcesses();
    for (const long pid : RunningWebProcessIds())
        EXPECT_TRUE(MapsFile(pid, "libtavro_page_extension.so")) << "web process " << pid;
    // Each web process has told whether its setting holds; none could not be set.
    EXPECT_TRUE(WaitUntil([] { return Platform::ReportedPageProcesses().fullCollections >= 3; }, 10000))
        << Platform::ReportedPageProcesses().fullCollections;
    EXPECT_EQ(Platform::ReportedPageProcesses().generational, 0);

    auto* host = new wxFrame(nullptr, wxID_ANY, "pages");
    auto* later = new PanelStatsNotebookPage(host, wxID_ANY, true, wxGetApp().GetSettings());
    ASSERT_TRUE(later->StartView());
    // A script run needs the view's web process.
    EXPECT_EQ(Platform::RunScriptAndWait(later->webView, "6 * 7").value_or(""), "42");
    PumpEvents(200);
    EXPECT_EQ(RunningWebProcesses(), 3);
    // Each page still runs its own document.
    for (NotebookWebviewPage* page : pages)
        EXPECT_EQ(Platform::RunScriptAndWait(page->webView, "location.href").value_or(""), page->GetPageUrl());
    host->Destroy();
    PumpEvents(100);
}

// A view destroyed while its script runs (its page removed, the window closed) is not handed the
// result afterwards; the results of a living view come back with their client data.
TEST(ResultPages, ScriptResultsOfADestroyedViewAreDropped)
{
    ASSERT_TRUE(StartProgram());
    auto* host = new wxFrame(nullptr, wxID_ANY, "scripts");
    wxWebView* view = wxWebView::New(host, wxID_ANY);
    ASSERT_NE(view, nullptr);
    int token = 0;
    std::optional<wxString> answer;
    view->Bind(wxEVT_WEBVIEW_SCRIPT_RESULT, [&](wxWebViewEvent& event) {
        if (event.GetClientData() == &token && !event.IsError())
            answer = event.GetString();
    });
    Platform::RunScriptAsync(view, "6 * 7", &token);
    ASSERT_TRUE(WaitUntil([&] { return answer.has_value(); }, 20000));
    EXPECT_EQ(*answer, "42");

    Platform::RunScriptAsync(view, "const end = Date.now() + 300; while (Date.now() < end) {} true");
    host->Destroy();
    PumpEvents(1500);
}

// The panel page's distribution chart and table read what the import's worker (and a project's
// opening) made of the columns: the pages' steps on the window's thread go over no column, which
// on a panel of a million columns held the window for seconds.
// The picture the image panel shows as soon as an import's analysis ends is a copy of the whole
// panel: it is made on the analysis's worker, not on the window's thread.
TEST(ResultPages, TheImportsFirstClassPictureIsMadeOffTheWindowsThread)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    const int onWindow = Corvane::WindowClassPictures();
    ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
    ASSERT_TRUE(WaitForPages(*frame));
    EXPECT_EQ(Corvane::WindowClassPictures(), onWindow);
    frame->SetModified(false);
    DismissPopupsAndClearSession(frame);
}

TEST(ResultPages, TheDistributionOfTheColumnsIsMadeOffTheWindowsThread)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    const int onWindow = Corvane::ContentPasses(true);
    const int all = Corvane::ContentPasses();
    ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
    ASSERT_TRUE(WaitForPages(*frame));
    EXPECT_GT(Corvane::ContentPasses(), all);
    EXPECT_EQ(Corvane::ContentPasses(true), onWindow);

    const wxString project = HomeFile("distribution.vorn");
    ASSERT_TRUE(frame->SaveProject(project));
    frame->ClearSession();
    const int beforeOpening = Corvane::ContentPasses();
    ASSERT_TRUE(frame->LoadProject(project));
    ASSERT_TRUE(WaitForPages(*frame));
    EXPECT_GT(Corvane::ContentPasses(), beforeOpening);
    EXPECT_EQ(Corvane::ContentPasses(true), onWindow);
    frame->SetModified(false);
    DismissPopupsAndClearSession(frame);
}
