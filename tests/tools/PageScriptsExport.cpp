// Writes the scripts that the program sends to its result pages for small analysed panels, in
// the order a page receives them (load, then one panel change), as JSON for the browser tests.
// Usage: tavro_page_scripts OUTPUT.json

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <wx/base64.h>
#include <wx/init.h>
#include <wx/log.h>

#include "Corvane.h"
#include "AppSettings.h"
#include "JsonText.h"
#include "PageElements.h"
#include "SettingsProvider.h"
#include "Transitions.h"
#include "support/Panels.h"

namespace
{
class RecordingTarget : public ScriptTarget
{
public:
    void RunScriptAsync(const wxString& script) override { scripts.push_back(script.utf8_string()); }
    std::vector<std::string> scripts;
};

// Serves pictures in levels under the browser tests' address, keeping their files by name.
class ServingTarget : public RecordingTarget
{
public:
    wxString ServeLevels(const wxString& elementId, const std::shared_ptr<const PictureLevels>& levels) override
    {
        const std::string prefix = "levels-" + elementId.utf8_string() + "-";
        for (size_t k = 0; k < levels->levels.size(); ++k)
        {
            const PictureLevels::Level& level = levels->levels[k];
            for (int row = 0; row < level.Rows(); ++row)
                for (int column = 0; column < level.Columns(); ++column)
                {
                    const std::vector<unsigned char>* file =
                        level.File(static_cast<size_t>(row * level.Columns() + column));
                    if (!file)
                        continue;
                    const std::vector<unsigned char>& png = *file;
                    const std::string name = prefix + std::to_string(k) + "-" + std::to_string(column) + "-" +
                                             std::to_string(row) + ".png";
                    files[name] = wxBase64Encode(png.data(), png.size()).utf8_string();
                }
        }
        return "http://tavro.test/" + prefix;
    }
    nlohmann::json files = nlohmann::json::object();
};

// The picture of the browser tests of levels, 5000 x 4000: grey cells of three shades (500 x
// 400), a box outline one pixel wide in red from (1000, 800) to (3999, 3199), a red dot at
// (2501, 1999), and a block of 16 x 16 pixels of colours of their own at (3000, 1000). The
// tests compute the same pixels.
cv::Mat LevelsPicture()
{
    cv::Mat picture(4000, 5000, CV_8UC4);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x)
        {
            const auto grey = static_cast<std::uint8_t>(100 + 30 * ((x / 500 + y / 400) % 3));
            cv::Vec4b p(grey, grey, grey, 255);
            const bool inBox = x >= 1000 && x < 4000 && y >= 800 && y < 3200;
            if ((inBox && (x == 1000 || x == 3999 || y == 800 || y == 3199)) || (x == 2501 && y == 1999))
                p = cv::Vec4b(0, 0, 255, 255);
            if (x >= 3000 && x < 3016 && y >= 1000 && y < 1016)
                p = cv::Vec4b(200, static_cast<std::uint8_t>(y * 53 % 256), static_cast<std::uint8_t>(x * 37 % 256), 255);
            picture.at<cv::Vec4b>(y, x) = p;
        }
    return picture;
}

// The scripts that show the levels picture in the transitions page's image, and its files.
nlohmann::json LevelsScripts()
{
    PageElements page = MakePageElements(ResultPageKind::Transitions);
    ServingTarget target;
    PageScripts::AddImages(target, page.images, ".main", false);
    const ImageBase& image = PageScripts::AsImage(page.images[0]);
    image.SetImage(&target, LevelsPicture());
    return {{"image", image.GetId().utf8_string()}, {"scripts", target.scripts}, {"files", target.files}};
}

// Names that break naive escaping or HTML building.
const char* const kHostileNames[] = {
    "O'Brien's \"sand\" \\n",
    "line\nbreak\r\xE2\x80\xA8" "end",
    "<img src=x onerror=\"window.__pwned = 1\"></script>&amp;",
};

// A 6 by 4 panel of three classes in blocks, so each class has objects, transitions and a
// semivariogram; half a unit a pixel, or a thin section's tenth of a millimetre in metres.
Corvane MakePanel(bool hostile, double pixelSize = 0.5)
{
    Corvane engine;
    const cv::Vec4b R = kRed, G = kGreen, B = kBlue;
    engine.SetImage(MakeImage(6, 4, {R, R, G, G, B, B, R, R, G, G, B, B, G, G, R, R, B, B, G, G, R, R, B, B}),
                    pixelSize, 1.0);
    const char* names[3] = {"Sand", "Shale", "Gr\xC3\xA8s"};
    if (hostile)
        for (int i = 0; i < 3; ++i)
            names[i] = kHostileNames[i];
    engine.classes = MakeClasses(
        {{true, "#FF0000", wxString::FromUTF8(names[0]), true},
         {true, "#00FF00", wxString::FromUTF8(names[1]), true},
         {true, "#0000FF", wxString::FromUTF8(names[2]), true}});
    engine.Analyse(false);
    engine.lastProfile = 2;
    engine.CalcSemivariogram(engine.pixelSize, {});
    engine.CalcTransitionStats(Direction::All, false);
    engine.CalcContourData({});
    return engine;
}

nlohmann::json PageScriptsFor(ResultPageKind kind, const char* pageName, const char* file, const wxString& container,
                              bool hostile, double pixelSize = 0.5)
{
    const Corvane engine = MakePanel(hostile, pixelSize);
    PageElements page = MakePageElements(kind);
    RecordingTarget target;
    // Load: containers and empty charts, images, tables; then the panel change.
    PageScripts::AddCharts(target, page.charts, container);
    PageScripts::AddImages(target, page.images, container, false);
    PageScripts::AddTables(target, page.tables, container);
    PageScripts::UpdateCharts(target, page.charts, engine);
    PageScripts::UpdateTables(target, page.tables, engine);
    PageScripts::UpdateImages(target, page.images, engine, GetAppSettings(),
                              engine.GetFilteredClassImage(Corvane::NotUsed, 128));

    nlohmann::json entry{{"page", pageName}, {"file", file}, {"hostile", hostile}, {"scripts", target.scripts}};
    for (const ChartVariant& chart : page.charts)
        entry["charts"].push_back(PageScripts::ChartId(chart).utf8_string());
    entry["rows"] = nlohmann::json::object();
    for (const auto& [id, table] : page.tables)
    {
        entry["tables"].push_back(id.utf8_string());
        entry["rows"][id.utf8_string()] = PageScripts::MakeTableRows(table, engine);
    }
    entry["images"] = nlohmann::json::array();
    for (const ImageVariant& image : page.images)
        entry["images"].push_back(PageScripts::ImageId(image).utf8_string());
    for (const auto& cls : engine.classes)
        entry["classNames"].push_back(cls->Name.utf8_string());
    return entry;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
        return 2;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 1;
    // The engine's timing records would only clutter the test log.
    wxLog::SetLogLevel(wxLOG_Warning);
    GetAppSettings().SetDefaults();
    nlohmann::json pages = nlohmann::json::array();
    for (bool hostile : {false, true})
    {
        pages.push_back(PageScriptsFor(ResultPageKind::Panel, "panel", "panelPage.html", ".main", hostile));
        pages.push_back(PageScriptsFor(ResultPageKind::Column, "column", "columnPage.html", ".chart-holder", hostile));
        pages.push_back(PageScriptsFor(ResultPageKind::Variogram, "semivariogram", "panelPage.html", ".main", hostile));
        pages.push_back(PageScriptsFor(ResultPageKind::Transitions, "transitions", "panelPage.html", ".main", hostile));
        pages.push_back(PageScriptsFor(ResultPageKind::Objects, "objects", "panelPage.html", ".main", hostile));
    }
    // The pages of a thin section, whose widths, areas and ranges lie far below the decimals
    // the tables show, with the rows each table was sent.
    nlohmann::json thinSection = nlohmann::json::array();
    thinSection.push_back(PageScriptsFor(ResultPageKind::Panel, "panel", "panelPage.html", ".main", false, 1e-4));
    thinSection.push_back(PageScriptsFor(ResultPageKind::Column, "column", "columnPage.html", ".chart-holder", false, 1e-4));
    thinSection.push_back(PageScriptsFor(ResultPageKind::Variogram, "semivariogram", "panelPage.html", ".main", false, 1e-4));
    thinSection.push_back(PageScriptsFor(ResultPageKind::Transitions, "transitions", "panelPage.html", ".main", false, 1e-4));
    thinSection.push_back(PageScriptsFor(ResultPageKind::Objects, "objects", "panelPage.html", ".main", false, 1e-4));
    std::ofstream out(argv[1], std::ios::binary);
    out << nlohmann::json{{"pages", pages}, {"thinSection", thinSection}, {"levels", LevelsScripts()}}.dump(1);
    return out ? 0 : 1;
}
