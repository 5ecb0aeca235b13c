// The main window's side of the chart and table settings popups: a gear pressed in a page opens
// the element's popup at the pointer, and every change the popup sends is applied to the element
// and redrawn in its page.

#include <algorithm>

#include <wx/log.h>
#include <wx/stopwatch.h>

#include "AppEvents.h"
#include "Charts/ChartOptionsVisitors.h"
#include "JsonText.h"
#include "LineChartSettingsPopup.h"
#include "MainFrame.h"
#include "NotebookWebviewPage.h"
#include "ObjPropsChartSettingsPopup.h"
#include "ObjWHChartSettingsPopup.h"
#include "PieChartSettingsPopup.h"
#include "PopupOptions.h"
#include "ProportionsChartSettingsPopup.h"
#include "TransitionStatsTablePopup.h"
#include "VariogramChartSettingsPopup.h"
#include "voJsonBuilder.h"

// Reads the record that belongs to the chart kind out of data and makes the matching popup from
// it. The result is null when the target or the record is refused, and also for a kind without a
// popup, so a caller tests it before opening. The popup gets this window as its parent and is not
// yet shown here.
wxPopupTransientWindow* MainFrame::MakeChartSettingsPopup(ChartSettingsPopup kind, const nlohmann::json& data)
{
    wxWindow* parent = this;
    std::string error;
    // The target says which element on which page the popup speaks for.
    // HandleChartSettingsBtnEvent puts both into data under "chart" and "targetPage" before it
    // calls here.
    const std::optional<PopupOptions::Target> target = PopupOptions::ReadTarget(data, "chart", error);
    if (!target)
    {
        wxLogWarning("Chart settings refused: %s", error);
        return nullptr;
    }
    // Every record is read before any window is made, so a refusal leaves no window behind.
    auto build = [&](auto record, auto make) -> wxPopupTransientWindow* {
        // The record is an argument of this call, so its reader has already run and error holds
        // its reason by the time it is tested and logged here.
        if (!record)
        {
            wxLogWarning("Chart settings of %s refused: %s", target->elementId, error);
            return nullptr;
        }
        // The record is dereferenced only past the test above, so each make function gets a
        // complete set of options and needs no check of its own.
        return make(*record);
    };
    switch (kind)
    {
    case ChartSettingsPopup::PieChart:
        return build(PopupOptions::ReadPie(data, error),
                     [&](const auto& options) { return new PieChartSettingsPopup(parent, *target, options); });
    case ChartSettingsPopup::LineChart:
        return build(PopupOptions::ReadLineChart(data, error),
                     [&](const auto& options) { return new LineChartSettingsPopup(parent, *target, options); });
    case ChartSettingsPopup::Proportions:
        return build(PopupOptions::ReadProportions(data, error), [&](const auto& options) {
            return new ProportionsChartSettingsPopup(parent, *target, options);
        });
    case ChartSettingsPopup::Variogram:
        return build(PopupOptions::ReadVariogram(data, error), [&](const auto& options) {
            return new VariogramChartSettingsPopup(parent, *target, options);
        });
    case ChartSettingsPopup::ObjWidthHeight:
        return build(PopupOptions::ReadObjWidthHeight(data, error),
                     [&](const auto& options) { return new ObjWHChartSettingsPopup(parent, *target, options); });
    case ChartSettingsPopup::ObjProportions:
        return build(PopupOptions::ReadObjProportions(data, error), [&](const auto& options) {
            return new ObjPropsChartSettingsPopup(parent, *target, options);
        });
    // A chart without a settings popup is no error: the null below goes back without a warning,
    // and the caller opens nothing.
    case ChartSettingsPopup::None:
        break;
    }
    return nullptr;
}

// Turns an index from a message into a page, or null. The sign is tested before the cast because
// -1 as a size_t would become a huge index. The upper end is not compared here, so callers test
// the result.
NotebookWebviewPage* MainFrame::PageAt(int index) const
{
    return notebook && index >= 0 ? notebook->GetWebviewPage(static_cast<size_t>(index)) : nullptr;
}

// Checks a page's message and turns it into an ElementEvent, or gives nothing when a field is
// missing or of the wrong type. With objectTypes {"chart"}, the message {"objectType": "chart",
// "element": "a", "targetPage": 2} passes, while the same message with "table" as its type is
// turned away. Whether page 2 exists is not asked here; callers learn that from PageAt.
std::optional<MainFrame::ElementEvent> MainFrame::ReadElementEvent(const nlohmann::json& payload,
                                                                   std::initializer_list<const char*> objectTypes)
{
    // A payload that is no object takes end() here, which makes known false below. The searches
    // for the other two fields therefore run on an object.
    const auto kind = payload.is_object() ? payload.find("objectType") : payload.end();
    const bool known = kind != payload.end() && kind->is_string() &&
                       std::any_of(objectTypes.begin(), objectTypes.end(),
                                   [&](const char* type) { return kind->get<std::string>() == type; });
    if (!known)
    {
        wxLogVerbose("Invalid object type received in payload");
        return std::nullopt;
    }
    const auto element = payload.find("element");
    const auto page = payload.find("targetPage");
    // Each end() test stands before the access to its iterator and must stay there. The page must
    // be a JSON integer: 2 passes, while 2.0 and "2" are refused.
    if (element == payload.end() || !element->is_string() || page == payload.end() || !page->is_number_integer())
    {
        wxLogWarning("Page event: the message names no element of a page");
        return std::nullopt;
    }
    // The element is a page's text: the handlers log it, bounded here as where the message is
    // checked.
    const std::size_t length = element->get_ref<const std::string&>().size();
    // The length counts UTF-8 bytes, not characters, so an accented letter may count as two. A
    // name of exactly the limit still passes.
    if (length > MaxPageElementBytes)
    {
        wxLogWarning("Page event: the element named is longer than %zu bytes (%zu)", MaxPageElementBytes, length);
        return std::nullopt;
    }
    return ElementEvent{wxString::FromUTF8(kind->get<std::string>()), wxString::FromUTF8(element->get<std::string>()),
                        page->get<int>()};
}

// Joins the lock test, the message check and the page lookup for clicks on charts, tables and
// images. A returned PageClick has a page that is not null; the text in what only opens the
// warning.
std::optional<MainFrame::PageClick> MainFrame::ReadPageClick(const nlohmann::json& payload, const char* what)
{
    if (RefuseWhileSessionLocked())
        return std::nullopt;
    std::optional<ElementEvent> click = ReadElementEvent(payload, {"chart", "table", "image"});
    if (!click)
        return std::nullopt;
    NotebookWebviewPage* page = PageAt(click->targetPage);
    if (!page)
    {
        wxLogWarning("%s: could not get notebook page", what);
        return std::nullopt;
    }
    // The page was looked up before this move, which empties click of its strings.
    return PageClick{std::move(*click), page};
}

// Finds the pressed chart and opens the popup that its type asks for, filled from the chart as it
// is now. A locked session or a malformed message ends it before a page is touched.
void MainFrame::HandleChartSettingsBtnEvent(const nlohmann::json& payload)
{
    if (RefuseWhileSessionLocked())
        return;
    const std::optional<ElementEvent> press = ReadElementEvent(payload, {"chart"});
    if (!press)
        return;
    NotebookWebviewPage* page = PageAt(press->targetPage);
    // Without a page the iterator belongs to no container and must not be compared. The test below
    // asks for the page first and so never reaches the comparison.
    const auto chart = page ? page->FindChart(press->element) : std::vector<ChartVariant>::iterator();
    if (!page || chart == page->charts.end())
        wxLogWarning("Chart settings: no chart %s on page %d", press->element, press->targetPage);
    else
    {
        nlohmann::json data{{"chart", press->element}, {"targetPage", press->targetPage}};
        // The visitor works on data and names the kind, so it has to run before
        // MakeChartSettingsPopup reads data.
        const ChartSettingsPopup kind = std::visit(ChartSettingsVisitor{data}, *chart);
        if (wxPopupTransientWindow* popup = MakeChartSettingsPopup(kind, data))
            popups.Open(popup);
    }
    wxLogVerbose("Processed a %s event for %s", "\"evt_chartSettingsBtn\"", press->element);
}

// Works as the chart handler does, but of the table types only TransitionStatsTable has a popup
// here. Another table that is found opens nothing and gives no warning.
void MainFrame::HandleTableSettingsBtnEvent(const nlohmann::json& payload)
{
    if (RefuseWhileSessionLocked())
        return;
    const std::optional<ElementEvent> press = ReadElementEvent(payload, {"table"});
    if (!press)
        return;
    NotebookWebviewPage* page = PageAt(press->targetPage);
    const auto table = page ? page->tables.find(press->element) : TableMap::iterator();
    if (!page || table == page->tables.end())
        wxLogWarning("Table settings: no table %s on page %d", press->element, press->targetPage);
    else if (const auto* transitions = std::get_if<TransitionStatsTable>(&table->second))
    {
        const PopupOptions::Target target{press->element.utf8_string(), press->targetPage};
        popups.Open(new TransitionStatsTablePopup(this, target, PopupOptions::TransitionTableSettings(*transitions)));
    }
    // This is logged for a well-formed press even when no popup was opened.
    wxLogVerbose("Processed a %s event for %s", "\"evt_tableSettingsBtn\"", press->element);
}

void MainFrame::OnUpdateOptionsRequested(wxCommandEvent& event)
{
    // Until the options are applied below, the sender hears that they are not.
    event.SetInt(kOptionsNotApplied);
    if (RefuseWhileSessionLocked())
        return;
    // The event carries a bare pointer, and the cast cannot check it. The sender must attach a
    // nlohmann::json and keep it alive until this handler returns.
    const auto* payload = static_cast<const nlohmann::json*>(event.GetClientData());
    if (!payload)
    {
        wxLogVerbose("UpdateRequested: Payload invalid");
        return;
    }
    if (!payload->is_object())
    {
        wxLogWarning("UpdateRequested: invalid type");
        return;
    }
    const auto pageIndex = payload->find("targetPage");
    // A missing or non-integer page index becomes a null page, which the chart, table and image
    // branches each treat like an element that is gone.
    NotebookWebviewPage* page =
        pageIndex != payload->end() && pageIndex->is_number_integer() ? PageAt(pageIndex->get<int>()) : nullptr;
    const Corvane& engine = GetActivePanel().engine;
    // Started before the options are applied, so the time given to WatchDrawing includes applying
    // them and building the new content.
    const wxStopWatch spent;

    // The first key present decides, in the order chart, table, image: a payload with both "chart"
    // and "table" is handled as a chart.
    if (const auto chartId = payload->find("chart"); chartId != payload->end())
    {
        const auto chart = page && chartId->is_string() ? page->FindChart(wxString::FromUTF8(chartId->get<std::string>()))
                                                        : std::vector<ChartVariant>::iterator();
        if (!page || chart == page->charts.end())
        {
            // The page set may have changed while the popup was open: nothing is changed.
            wxLogWarning("Update options: the chart is not on the page any more");
            return;
        }
        try
        {
            // The visitor is given a copy it may change, as the payload is const and belongs to
            // the sender.
            nlohmann::json options = *payload;
            std::visit(UpdateChartOptionsVisitor{options}, *chart);
        }
        catch (const nlohmann::json::exception& e)
        {
            wxLogWarning("Update options refused: %s", e.what());
            return;
        }
        // A page whose data are built beside the window gets them with this change: from the
        // measures of these objects when they are kept and no building is under way, else
        // through its rebuild.
        if (ReadsObjectsOnly(page->charts, page->tables) &&
            ((objectsJob && objectsJob->pageId == page->GetId()) || pagesAwaitingData.count(page->GetId()) > 0 ||
             !objectMeasures || objectMeasuresGeneration != objectsGeneration))
        {
            QueuePageRebuilds({page}, false);
            WatchVisitedPage(*page);
            return;
        }
        // The return type is spelled out so that the visit yields the chart held in the variant
        // itself; a plain auto would return a sliced copy.
        ChartBase& base = std::visit([](ChartBase& held) -> ChartBase& { return held; }, *chart);
        page->MakeChart(base.id, MakeChartConfig(*chart, engine), voJsonBuilder::GetClassStates(engine));
        page->WatchDrawing(spent.Time());
    }
    else if (const auto tableId = payload->find("table"); tableId != payload->end())
    {
        const auto table = page && tableId->is_string() ? page->tables.find(wxString::FromUTF8(tableId->get<std::string>()))
                                                        : TableMap::iterator();
        if (!page || table == page->tables.end())
        {
            wxLogWarning("Update options: the table is not on the page any more");
            return;
        }
        auto* transitions = std::get_if<TransitionStatsTable>(&table->second);
        if (!transitions)
        {
            wxLogWarning("Update options: valid table type not found");
            return;
        }
        std::string error;
        // The whole record is read before the first field is assigned, so a refusal leaves the
        // table as it was.
        const std::optional<PopupOptions::TransitionTable> options = PopupOptions::ReadTransitionTable(*payload, error);
        if (!options)
        {
            wxLogWarning("Update options refused: %s", error);
            return;
        }
        transitions->mode = options->counts ? ValueMode::Counts : ValueMode::Percentages;
        // A set without a name travels as "Left": an unchanged name keeps the set as it is.
        if (nlohmann::json(options->direction) != nlohmann::json(transitions->direction))
            transitions->direction = options->direction;
        transitions->neighbour = options->neighbour;
        // The table is not redrawn here. The recomputation comes with a later event and reads the
        // settings stored above.
        QueueTransitionsUpdate();
    }
    else if (const auto imageId = payload->find("image"); imageId != payload->end())
    {
        const auto image = page && imageId->is_string() ? page->FindImage(wxString::FromUTF8(imageId->get<std::string>()))
                                                        : std::vector<ImageVariant>::iterator();
        if (!page || image == page->images.end())
        {
            wxLogWarning("Update options: the image is not on the page any more");
            return;
        }
        Corvane& active = GetActivePanel().engine;
        // Stays false for an image that is neither of the two types below; the handler then
        // returns with the answer it set at its start.
        bool applied = false;
        if (auto* transitions = std::get_if<TransitionNeighbourImage>(&*image))
            applied = ApplyTransitionImageOptions(*payload, *page, active, *transitions);
        else if (auto* objects = std::get_if<ObjectStatsImage>(&*image))
            applied = ApplyObjectImageOptions(*payload, *page, active, *objects);
        if (!applied)
            return;
        page->WatchDrawing(spent.Time());
    }
    else
    {
        wxLogWarning("UpdateRequested: invalid type");
        return;
    }
    // Replaces the answer set at the start, once the chosen branch has run to its end. For a table
    // this comes before the queued recomputation has run.
    event.SetInt(0);
    wxLogVerbose("Updated options");
}

void MainFrame::QueueTransitionsUpdate()
{
    // Quick clicks in the popup each change the table; one recomputation follows them all.
    if (transitionsUpdateQueued)
        return;
    // The flag goes up with the event and is not lowered here; until the event's handling lowers
    // it, further calls return at once. Three clicks before that post one event, which finds the
    // settings of the third.
    transitionsUpdateQueued = true;
    // The queue takes ownership of the event, so it is not deleted here, and it is handled after
    // the current handler has returned to the event loop.
    wxQueueEvent(this, new wxCommandEvent(EVT_TRANSITIONS_UPDATE, wxID_ANY));
}
