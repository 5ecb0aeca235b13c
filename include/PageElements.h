#pragma once

// The charts, tables and images of a result page and the scripts that place, fill and empty
// them. Window-free: a page hands its web view in as a ScriptTarget, so the same scripts can be
// produced and checked without a display.

#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/string.h>

#include "Charts/ChartVariant.h"
#include "Images/ImageVariant.h"
#include "ScriptTarget.h"
#include "Tables/TableVariant.h"

class AppSettings;
class wxColour;
class Corvane;

// The five result pages.
enum class ResultPageKind
{
    Panel,
    Column,
    Variogram,
    Transitions,
    Objects,
};

struct PageElements
{
    std::vector<ChartVariant> charts;  // in page order
    TableMap tables;                   // walked in id order
    std::vector<ImageVariant> images;  // in page order
};

// What the user set on a page's charts and images (their own options: filters, selections,
// ranges), kept while the page is emptied for another panel, to be given back with its own.
struct PageElementStates
{
    std::vector<ChartVariant> charts;
    std::vector<ImageVariant> images;
};

// The elements a page is made with, with their titles and starting options; every call makes
// new ids.
PageElements MakePageElements(ResultPageKind kind);

// The size of an image element before it shows a picture.
inline const wxSize kEmptyImageSize(1000, 400);

namespace PageScripts
{
const wxString& ChartId(const ChartVariant& chart);
const wxString& ImageId(const ImageVariant& image);
ImageBase& AsImage(ImageVariant& image);

// One container per chart inside container (".main" adds no selector), then every chart drawn
// empty, so that all containers exist before the first chart.
void AddCharts(ScriptTarget& target, std::vector<ChartVariant>& charts, const wxString& container);
// Every chart drawn from the engine.
void UpdateCharts(ScriptTarget& target, std::vector<ChartVariant>& charts, const Corvane& engine);
// One of them, with the class states of voJsonBuilder::GetClassStates. With datasetsOnly (a
// change of the classes' use) a chart whose new configuration differs from the one shown in whole
// datasets alone gets those datasets (Charts/DatasetChanges.h) in place of the configuration.
void UpdateChart(ScriptTarget& target, ChartVariant& chart, const Corvane& engine, const nlohmann::json& classStates,
                 bool datasetsOnly = false);
// The script that shows config for the chart: its dataset changes when datasetsOnly and they
// tell it, else the chart made anew; the chart then holds config as the one shown.
std::string ShowChartConfigScript(ChartBase& chart, std::shared_ptr<const nlohmann::json> config,
                                  const nlohmann::json& classStates, bool datasetsOnly);
// The script that gives the chart the colours of config's datasets alone; the configuration it
// holds as the one shown takes those colours.
std::string ShowChartColoursScript(ChartBase& chart, const nlohmann::json& config);
// Whether a chart's data follow its classes' colours (the vertical class profile's bar lengths
// are the colours' luminance): a recolour must draw it anew.
bool ChartDataFollowColours(const ChartVariant& chart);
// A chart after a recolour: the new colours of its datasets alone, or drawn anew when its data
// follow the colours.
void RecolourChart(ScriptTarget& target, ChartVariant& chart, const Corvane& engine, const nlohmann::json& classStates);
void AddTables(ScriptTarget& target, const TableMap& tables, const wxString& container);
// The rows a table shows for the engine (null: none).
nlohmann::json MakeTableRows(const TableVariant& table, const Corvane& engine);
void UpdateTables(ScriptTarget& target, const TableMap& tables, const Corvane& engine);
// The image elements, empty; then, when there is an image, the wheel zoom direction.
void AddImages(ScriptTarget& target, const std::vector<ImageVariant>& images, const wxString& container,
               bool reverseMouseZoom);
// The class image with unused classes translucent, as most page images show it, encoded once
// for all the pages that show it (in levels, Images/PictureLevels.h).
class ClassPicture
{
public:
    explicit ClassPicture(const cv::Mat& image) : image(image) {}
    // A picture whose levels were made already (not empty), without its pixels.
    explicit ClassPicture(std::shared_ptr<const PictureLevels> levels)
        : levels(std::move(levels)), encoded(true)
    {
    }
    // The pixels; empty for a picture made of its levels.
    const cv::Mat& Image() const { return image; }
    // The levels, made on first use; empty when the picture cannot be encoded.
    const std::shared_ptr<const PictureLevels>& Levels();

private:
    cv::Mat image;
    std::shared_ptr<const PictureLevels> levels;
    bool encoded = false;
};

// Makes an image's own picture (a filter's or a selection's), asking stop between its steps.
using PagePictureMaker = std::function<cv::Mat(const std::function<bool()>& stop)>;
// The filters' highlight colour of the settings, the default one when the setting is no colour.
wxColour FilterHighlight(const AppSettings& settings);
// What makes the picture the image shows of the engine (the object image's drawing with the
// settings' options, the transition image's filter when applied, else the class picture), with
// what it draws taken now, so that it can be drawn beside the window.
PagePictureMaker MakeImagePicture(const ImageVariant& image, const Corvane& engine, const AppSettings& settings);
// Shows the picture that make makes in the image; true once shown. The window's shows it through
// its runner, so that the picture is drawn off the window's thread.
using OwnPictureShower = std::function<bool(const ImageBase& image, const PagePictureMaker& make)>;

// Every image redrawn from the engine: the object image with the settings' drawing options, the
// transition image with its filter when applied (both by showOwn; without it made here), else
// the class picture.
void UpdateImages(ScriptTarget& target, const std::vector<ImageVariant>& images, const Corvane& engine,
                  const AppSettings& settings, ClassPicture& classPicture, const OwnPictureShower& showOwn = {});
void UpdateImages(ScriptTarget& target, const std::vector<ImageVariant>& images, const Corvane& engine,
                  const AppSettings& settings, const cv::Mat& classImage);
// Empties the tables' rows and the images (which forget their selections and filters) and
// resets the charts' own state; the charts are redrawn by the caller.
void ClearElements(ScriptTarget& target, const TableMap& tables, std::vector<ImageVariant>& images,
                   std::vector<ChartVariant>& charts);
}  // namespace PageScripts
