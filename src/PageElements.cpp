/*
 * Builds the charts, tables and images of each kind of result page and turns their state into
 * scripts for the page. MakePageElements makes the elements, the Add functions create them in the
 * page, the Update functions fill them from the engine, and ClearElements empties them again. A
 * chart keeps the configuration last sent in shownConfig, and later updates are compared with it,
 * so code that changes a shown chart has to keep it current. Plain class images share the encoded
 * levels of one ClassPicture, while filtered and object pictures are drawn by a PagePictureMaker.
 */
#include "PageElements.h"

#include <wx/colour.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "AppSettings.h"
#include "Charts/DatasetChanges.h"
#include "Corvane.h"
#include "Images/PictureLevels.h"
#include "ScriptUtils.h"
#include "voJsonBuilder.h"

namespace
{
// The settings glyphs of the two page images: a direction set and a gear.
const wxString kDirectionGlyph = wxString::FromUTF8("\xE2\xAB\xA7");  // U+2AE7
const wxString kGearGlyph = wxString::FromUTF8("\xE2\x9A\x99");       // U+2699

ImageOptions ImageWith(const wxString& title, const wxString& icon)
{
    ImageOptions options;
    options.Title = title;
    options.SettingsIcon = icon;
    options.UseChessboard = true;
    options.UsePanZoom = true;
    return options;
}

template <typename Table>
void AddTable(PageElements& elements, Table table)
{
    AddTableToMap(elements.tables, TableVariant(std::move(table)));
}
}  // namespace

PageElements MakePageElements(ResultPageKind kind)
{
    PageElements page;
    auto& charts = page.charts;
    switch (kind)
    {
    case ResultPageKind::Panel:
        charts.emplace_back(ClassCountsChart(_("Lateral Variability"), ProfileDirection::Columns, false));
        charts.emplace_back(ClassCountsChart(_("Vertical Variability"), ProfileDirection::Rows, true));
        charts.emplace_back(PanelTotalsChart(_("Class Totals"), ChartType::Pie, ValueMode::Percentages));
        charts.emplace_back(ContentProportionsChart(_("Class Proportions Across Profiles"), ChartType::Line,
                                                    HistogramDisplay::Line, 2, false));
        AddTable(page, ProportionStatsTable(_("Class Proportions Distribution Statistics"), false));
        break;
    case ResultPageKind::Column:
        charts.emplace_back(ColumnVerticalClassesChart(_("Vertical Class Profile"), ChartType::Bar));
        charts.emplace_back(ColumnTotalsChart(_("Cumulative Totals"), ChartType::Bar));
        charts.emplace_back(ColumnTotalsChart(_("Class Totals"), ChartType::Pie));
        charts.emplace_back(PanelTotalsChart(_("Class Totals (Entire Panel)"), ChartType::Pie, ValueMode::Percentages));
        AddTable(page, ClassTotalsTable(_("Class Totals for Profile"), false));
        break;
    case ResultPageKind::Variogram:
        charts.emplace_back(VariogramChart(wxString::Format(_("Semivariogram: %s"), _("Horizontal")), ChartType::Line));
        AddTable(page, VariogramStatsTable(_("Semivariogram Key Parameters"), false));
        break;
    case ResultPageKind::Transitions:
    {
        charts.emplace_back(TransitionsChart(_("Transition Data"), ChartType::Bar));
        // A named table, because these fields are set after construction and must be in place
        // before the move.
        TransitionStatsTable table(_("Transition Statistics by Class"), true);
        table.mode = ValueMode::Percentages;
        table.direction = Direction::All;
        table.neighbour = NeighbourInclusion::Exclude;
        AddTable(page, std::move(table));
        page.images.emplace_back(TransitionNeighbourImage(ImageWith(_("Pixel Direction Filter"), kDirectionGlyph)));
        break;
    }
    case ResultPageKind::Objects:
        charts.emplace_back(ObjWidthHeightChart(_("Object Width vs Thickness"), ChartType::Scatter));
        charts.emplace_back(ObjProportionsChart(_("Histogram of Class Objects"), ChartType::Bar,
                                                HistogramDisplay::StackedBar, 1, false));
        page.images.emplace_back(ObjectStatsImage(ImageWith(_("Extracted Panel Objects"), kGearGlyph)));
        AddTable(page, ObjectStatsTable(_("Summary Object Statistics"), false));
        break;
    }
    return page;
}

namespace PageScripts
{
// The reference points into the chart itself, so it must not outlive the variant or a change of
// what it holds.
const wxString& ChartId(const ChartVariant& chart)
{
    return std::visit([](const ChartBase& held) -> const wxString& { return held.id; }, chart);
}

const wxString& ImageId(const ImageVariant& image)
{
    return std::visit([](const ImageBase& held) -> const wxString& { return held.GetId(); }, image);
}

ImageBase& AsImage(ImageVariant& image)
{
    return std::visit([](ImageBase& held) -> ImageBase& { return held; }, image);
}

// Requests a container for each chart and then fills them all. The containers have to come first,
// as the configuration scripts address a chart by its id. The container ".main" goes unnamed in
// the call, so only a different one is passed as a second argument.
void AddCharts(ScriptTarget& target, std::vector<ChartVariant>& charts, const wxString& container)
{
    for (const ChartVariant& chart : charts)
    {
        ScriptUtils::ScriptCall call("addChartContainer");
        call.Text(ChartId(chart));
        if (container != ".main")
            call.Text(container);
        target.RunScriptAsync(call);
    }
    // A default-constructed engine supplies the first configuration, which also sets shownConfig
    // for later comparisons.
    UpdateCharts(target, charts, Corvane());
}

void UpdateCharts(ScriptTarget& target, std::vector<ChartVariant>& charts, const Corvane& engine)
{
    const nlohmann::json classStates = voJsonBuilder::GetClassStates(engine);
    for (ChartVariant& chart : charts)
        UpdateChart(target, chart, engine, classStates);
}

void UpdateChart(ScriptTarget& target, ChartVariant& chart, const Corvane& engine, const nlohmann::json& classStates,
                 bool datasetsOnly)
{
    ChartBase& base = std::visit([](ChartBase& held) -> ChartBase& { return held; }, chart);
    target.RunScriptUtf8(ShowChartConfigScript(base, std::make_shared<const nlohmann::json>(base.MakeConfig(engine)),
                                               classStates, datasetsOnly));
}

// Picks the smaller script if it can: dataset changes alone go out when the caller allows it, an
// earlier configuration is known and FindDatasetChanges can express the difference. Otherwise the
// script stays empty and the whole configuration is sent. For a chart that was never shown,
// datasetsOnly therefore has no effect.
std::string ShowChartConfigScript(ChartBase& chart, std::shared_ptr<const nlohmann::json> shown,
                                  const nlohmann::json& classStates, bool datasetsOnly)
{
    std::string script;
    if (datasetsOnly && chart.shownConfig)
        if (const std::optional<DatasetChanges> changes = FindDatasetChanges(*chart.shownConfig, *shown))
            script = MakeDatasetChangesScriptUtf8(chart.id, *changes, classStates);
    if (script.empty())
        script = ScriptUtils::MakeChartScriptUtf8(chart.id, *shown, classStates);
    // Recorded before the script has run, so the caller must run each returned script, in order;
    // otherwise the next difference starts from a configuration the page does not have.
    chart.shownConfig = std::move(shown);
    return script;
}

// RecolourChart sends such a chart its whole configuration, because here new colours change the
// data as well.
bool ChartDataFollowColours(const ChartVariant& chart)
{
    return std::holds_alternative<ColumnVerticalClassesChart>(chart);
}

void RecolourChart(ScriptTarget& target, ChartVariant& chart, const Corvane& engine, const nlohmann::json& classStates)
{
    if (ChartDataFollowColours(chart))
    {
        UpdateChart(target, chart, engine, classStates);
        return;
    }
    ChartBase& base = std::visit([](ChartBase& held) -> ChartBase& { return held; }, chart);
    target.RunScriptUtf8(ShowChartColoursScript(base, base.MakeConfig(engine)));
}

std::string ShowChartColoursScript(ChartBase& chart, const nlohmann::json& config)
{
    // The stored configuration takes over the new dataset colours and keeps the data last sent. It
    // is replaced rather than edited, as it is shared and const. Without this step the next
    // dataset comparison would start from colours the page no longer shows.
    if (chart.shownConfig)
        chart.shownConfig = std::make_shared<const nlohmann::json>(WithDatasetColours(*chart.shownConfig, config));
    return ScriptUtils::MakeChartColoursScriptUtf8(chart.id, config);
}

void AddTables(ScriptTarget& target, const TableMap& tables, const wxString& container)
{
    for (const auto& [id, table] : tables)
        target.RunScriptAsync(MakeAddTableScript(tables, id, container));
}

// Class totals and variogram rows come from voJsonBuilder by the engine alone, the other rows from
// the table's own MakeDataConfig. std::visit needs an overload for each type in the variant, so a
// new table type must be given its source of rows here.
nlohmann::json MakeTableRows(const TableVariant& table, const Corvane& engine)
{
    struct RowsVisitor
    {
        const Corvane& engine;
        nlohmann::json operator()(const ClassTotalsTable&) const { return voJsonBuilder::GetClassCountsTable(engine); }
        nlohmann::json operator()(const VariogramStatsTable&) const
        {
            return voJsonBuilder::GetVariogramStatsTable(engine);
        }
        nlohmann::json operator()(const ProportionStatsTable& t) const { return t.MakeDataConfig(engine); }
        nlohmann::json operator()(const TransitionStatsTable& t) const { return t.MakeDataConfig(engine); }
        nlohmann::json operator()(const ObjectStatsTable& t) const { return t.MakeDataConfig(engine); }
    };
    return std::visit(RowsVisitor{engine}, table);
}

void UpdateTables(ScriptTarget& target, const TableMap& tables, const Corvane& engine)
{
    for (const auto& [id, table] : tables)
        target.RunScriptUtf8(
            MakeReplaceDataScriptUtf8(std::visit([](const TableBase& held) -> const TableBase& { return held; }, table),
                                      MakeTableRows(table, engine)));
}

void AddImages(ScriptTarget& target, const std::vector<ImageVariant>& images, const wxString& container,
               bool reverseMouseZoom)
{
    for (const ImageVariant& image : images)
        std::visit([&](const ImageBase& held) { held.Create(&target, kEmptyImageSize, container); }, image);
    // One call covers all images, so it goes out once after they are created, and not at all for a
    // page without images.
    if (!images.empty())
        target.RunScriptAsync(ScriptUtils::ScriptCall("updateZoomDirection").Bool(reverseMouseZoom));
}

// Encodes the image on the first call and returns the kept result afterwards. The encoded flag is
// separate from levels because an empty result leaves levels as it was: testing the pointer alone
// would encode such an image again for each page that asks.
const std::shared_ptr<const PictureLevels>& ClassPicture::Levels()
{
    if (!encoded)
    {
        auto made = std::make_shared<const PictureLevels>(PagePictures::Make(image));
        if (!made->Empty())
            levels = std::move(made);
        encoded = true;
    }
    return levels;
}

// A colour setting that wxColour cannot use falls back to the one in default-constructed settings.
wxColour FilterHighlight(const AppSettings& settings)
{
    const wxColour colour(settings.filterHighlightColour);
    return colour.IsOk() ? colour : wxColour(AppSettings().filterHighlightColour);
}

// Returns a function that draws when it is called, perhaps after this call has ended. The image,
// filter, draw options and highlight colour are copied into it, so later changes to them do not
// reach the picture, but the engine is held by reference and must outlive the function. The stop
// function is handed on to the drawing code.
PagePictureMaker MakeImagePicture(const ImageVariant& image, const Corvane& engine, const AppSettings& settings)
{
    if (const auto* objects = std::get_if<ObjectStatsImage>(&image))
        return [&engine, drawn = *objects, all = settings.objDrawOptionsAll,
                single = settings.objDrawOptionsSingle](const std::function<bool()>& stop) {
            return drawn.MakeImage(engine, all, single, stop);
        };
    // An image of a type not handled here would make std::get throw, so a new image type needs its
    // own branch above.
    const auto& transitions = std::get<TransitionNeighbourImage>(image);
    if (!transitions.GetFilterApplied())
        return [&engine](const std::function<bool()>& stop) {
            return engine.GetFilteredClassImage(Corvane::NotUsed, 128, stop);
        };
    return [&engine, filter = transitions.GetFilter(), highlight = FilterHighlight(settings)](
               const std::function<bool()>& stop) { return engine.GetTransitionFilterImage(filter, highlight, 128, stop); };
}

// Shows each image in one of two ways. The plain class image comes from the shared levels; a
// picture of the image's own goes to showOwn when one is given, and is otherwise drawn and shown
// before this function returns.
void UpdateImages(ScriptTarget& target, const std::vector<ImageVariant>& images, const Corvane& engine,
                  const AppSettings& settings, ClassPicture& classPicture, const OwnPictureShower& showOwn)
{
    struct ImageVisitor
    {
        ScriptTarget& target;
        const Corvane& engine;
        const AppSettings& settings;
        ClassPicture& classPicture;
        const OwnPictureShower& showOwn;
        void ShowClassPicture(const ImageBase& image) const
        {
            // The levels are made once for every page: a picture that gave none gives none again.
            if (!image.SetImageLevels(&target, classPicture.Levels()))
                wxLogWarning(classPicture.Image().empty() ? "SetImage: Invalid mat provided"
                                                          : "SetImage: Could not convert mat to data");
        }
        void ShowOwn(const ImageBase& image, const PagePictureMaker& make) const
        {
            if (showOwn)
                showOwn(image, make);
            else
                image.SetImage(&target, make({}));
        }
        void operator()(const ObjectStatsImage& image) const
        {
            if (image.ShowsClassImage())
                ShowClassPicture(image);
            else
                ShowOwn(image, MakeImagePicture(image, engine, settings));
        }
        void operator()(const TransitionNeighbourImage& image) const
        {
            if (image.GetFilterApplied())
                ShowOwn(image, MakeImagePicture(image, engine, settings));
            else
                ShowClassPicture(image);
        }
    };
    for (const ImageVariant& image : images)
        std::visit(ImageVisitor{target, engine, settings, classPicture, showOwn}, image);
}

void UpdateImages(ScriptTarget& target, const std::vector<ImageVariant>& images, const Corvane& engine,
                  const AppSettings& settings, const cv::Mat& classImage)
{
    // Lives for this call alone, so the encoding is shared by the images of this list and not with
    // a later update.
    ClassPicture picture(classImage);
    UpdateImages(target, images, engine, settings, picture);
}

void ClearElements(ScriptTarget& target, const TableMap& tables, std::vector<ImageVariant>& images,
                   std::vector<ChartVariant>& charts)
{
    for (const auto& [id, table] : tables)
        target.RunScriptAsync(MakeClearTableScript(tables, id));
    for (ImageVariant& image : images)
        AsImage(image).Clear(&target);
    // The charts are reset without the target, unlike the tables and images, which are cleared
    // through it.
    for (ChartVariant& chart : charts)
        std::visit([](ChartBase& held) { held.Reset(); }, chart);
}
}  // namespace PageScripts
