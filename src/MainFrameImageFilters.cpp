// The main window's side of the two filterable page images: their gears open the filter popups,
// the popups' answers redraw the images, and a click on the objects image selects the object
// under it and shows its statistics.

#include <wx/colour.h>
#include <wx/log.h>

#include "AppSettings.h"
#include "ContourAnalyser.h"
#include "ContourStatsTransient.h"
#include "FilterPopupData.h"
#include "Images/PictureLevels.h"
#include "JsonText.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "NotebookWebviewPage.h"
#include "ObjectStatsFilterTransient.h"
#include "TransitionFilterTransient.h"

namespace
{
constexpr std::uint8_t kFadedAlpha = 128;

// The highlight colour of the settings; a text that is no colour falls back to the default.
bool ValidIndex(int index, size_t count)
{
    return index >= 0 && static_cast<size_t>(index) < count;
}

// A page picture drawn behind the runner. The busy cursor shows at once, also over the popup
// that asked, which the runner keeps open but without its controls until the picture is shown;
// the dialog with its Cancel only for a picture that takes long.
WorkRunner::Task PictureTask()
{
    WorkRunner::Task task;
    task.text = _("Drawing the picture...");
    task.what = _("draw the picture");
    task.canCancel = true;
    task.dialogDelay = 1000;
    return task;
}

// The page levels of a picture drawn on a picture task's worker; none for an empty picture or
// once the work is told to stop.
std::shared_ptr<const PictureLevels> LevelsOnWorker(const cv::Mat& picture, WorkProgress& progress)
{
    if (picture.empty() || progress.Stopped())
        return nullptr;
    const auto stop = [&progress] { return progress.Stopped(); };
    return std::make_shared<const PictureLevels>(PagePictures::Make(picture, stop));
}

// A picture task's Cancel: the page keeps its picture, and says so.
void TellPictureCancelled()
{
    wxLogMessage(_("Drawing the picture cancelled: the page shows the picture it showed before"));
}
}  // namespace

void MainFrame::HandleImageSettingsBtnEvent(const nlohmann::json& payload)
{
    if (RefuseWhileSessionLocked())
        return;
    const std::optional<ElementEvent> press = ReadElementEvent(payload, {"image"});
    if (!press)
        return;
    NotebookWebviewPage* page = PageAt(press->targetPage);
    const auto image = page ? page->FindImage(press->element) : std::vector<ImageVariant>::iterator();
    if (!page || image == page->images.end())
        wxLogWarning("Image settings: no image %s on page %d", press->element, press->targetPage);
    else
    {
        Corvane& engine = GetActivePanel().engine;
        const std::vector<std::shared_ptr<Class>> classes = engine.GetClassPtrs(Corvane::All);
        const PopupOptions::Target target{press->element.utf8_string(), press->targetPage};
        if (auto* transitions = std::get_if<TransitionNeighbourImage>(&*image))
            popups.Open(new TransitionFilterTransient(
                this, FilterPopupData::MakeTransitionFilterData(*transitions, engine, classes, target)));
        else if (auto* objects = std::get_if<ObjectStatsImage>(&*image))
            popups.Open(new ObjectStatsFilterTransient(
                this, FilterPopupData::MakeObjectDisplayOptionsData(*objects, engine, classes, target,
                                                                    wxGetApp().GetSettings().objDrawOptionsAll)));
    }
    wxLogVerbose("Processed a %s event for %s", "\"evt_imageSettingsBtn\"", press->element);
}

WorkRunner::Outcome MainFrame::ShowPagePicture(NotebookWebviewPage& page, const ImageBase& image,
                                               const PagePictureMaker& make)
{
    std::shared_ptr<const PictureLevels> levels;
    const WorkRunner::Outcome outcome = RunWork(PictureTask(), [&](WorkProgress& progress) {
        levels = LevelsOnWorker(make([&progress] { return progress.Stopped(); }), progress);
    }, true);
    if (outcome == WorkRunner::Outcome::Cancelled)
    {
        TellPictureCancelled();
        return outcome;
    }
    if (outcome != WorkRunner::Outcome::Done || !image.SetImageLevels(&page, levels))
        return WorkRunner::Outcome::Failed;
    return WorkRunner::Outcome::Done;
}

bool MainFrame::ShowFilterPicture(NotebookWebviewPage& page, const ImageBase& image, const PagePictureMaker& make,
                                  const wxString& nothingDrawn)
{
    const WorkRunner::Outcome shown = ShowPagePicture(page, image, make);
    if (shown == WorkRunner::Outcome::Failed && !nothingDrawn.empty())
        wxLogWarning("%s", nothingDrawn);
    return shown == WorkRunner::Outcome::Done;
}

bool MainFrame::ClearImageFilter(NotebookWebviewPage& page, const ImageBase& image, Corvane& engine,
                                 const std::function<void()>& cleared)
{
    const auto faded = [&engine](const std::function<bool()>& stop) {
        return engine.GetFilteredClassImage(Corvane::NotUsed, kFadedAlpha, stop);
    };
    if (!ShowFilterPicture(page, image, faded))
        return false;
    cleared();
    return true;
}

template <class Answer>
std::optional<Answer> MainFrame::TakeFilterAnswer(const nlohmann::json& payload,
                                                  std::optional<Answer> (*read)(const nlohmann::json&, std::string&),
                                                  NotebookWebviewPage& page, Corvane& engine, const ImageBase& image,
                                                  const std::function<void()>& cleared, bool& applied)
{
    applied = false;
    std::string error;
    std::optional<Answer> update = read(payload, error);
    if (!update)
    {
        wxLogWarning("Update options refused: %s", error);
        return std::nullopt;
    }
    if (!update->clear)
        return update;
    applied = ClearImageFilter(page, image, engine, cleared);
    return std::nullopt;
}

bool MainFrame::ApplyTransitionImageOptions(const nlohmann::json& payload, NotebookWebviewPage& page, Corvane& engine,
                                            TransitionNeighbourImage& image)
{
    // The image's state follows only a picture that was shown: SetImage refuses an empty one.
    bool applied = false;
    const auto update = TakeFilterAnswer(payload, &FilterPopupData::ReadTransitionFilterUpdate, page, engine, image,
                                         [&image] { image.SetFilterApplied(false); }, applied);
    if (!update)
        return applied;
    const std::vector<std::shared_ptr<Class>> classes = engine.GetClassPtrs(Corvane::All);
    if (!ValidIndex(update->selIndex, classes.size()) || !ValidIndex(update->srcIndex, classes.size()))
    {
        wxLogWarning(_("Transition filter: choose a class to highlight and a source class"));
        return false;
    }
    const FilterConditions conditions(classes[static_cast<size_t>(update->selIndex)],
                                      classes[static_cast<size_t>(update->srcIndex)],
                                      static_cast<std::uint8_t>(update->direction));
    const wxColour highlight = PageScripts::FilterHighlight(wxGetApp().GetSettings());
    const auto filtered = [&](const std::function<bool()>& stop) {
        return engine.GetTransitionFilterImage(conditions, highlight, kFadedAlpha, stop);
    };
    if (!ShowFilterPicture(page, image, filtered, "Transition filter: nothing could be drawn for these classes"))
        return false;
    image.SetFilterConditions(conditions);
    image.SetFilterApplied(true);
    return true;
}

bool MainFrame::ApplyObjectImageOptions(const nlohmann::json& payload, NotebookWebviewPage& page, Corvane& engine,
                                        ObjectStatsImage& image)
{
    // The selection, the highlight class, the overlay flag and the stored options change only once
    // the new picture is shown: a refused update leaves the image as the page shows it.
    const auto cleared = [&image] {
        image.SetSelectedObject(nullptr, -1);
        image.SetFilterApplied(false);
    };
    bool applied = false;
    const auto update =
        TakeFilterAnswer(payload, &FilterPopupData::ReadObjectFilterUpdate, page, engine, image, cleared, applied);
    if (!update)
        return applied;
    const std::vector<std::shared_ptr<Class>> classes = engine.GetClassPtrs(Corvane::All);
    if (!ValidIndex(update->selIndex, classes.size()))
    {
        wxLogWarning(_("Object filter: choose a class to highlight"));
        return false;
    }
    const std::shared_ptr<Class>& cls = classes[static_cast<size_t>(update->selIndex)];
    const ObjDrawOptions options = update->options;
    const auto annotated = [&](const std::function<bool()>& stop) {
        return engine.MakeAnnotatedContourImage(*cls, options, kFadedAlpha, stop);
    };
    if (!ShowFilterPicture(page, image, annotated,
                           wxString::Format("Object filter: nothing could be drawn for %s", cls->Name)))
        return false;
    // Kept for the run, and saved with the settings.
    wxGetApp().GetSettings().objDrawOptionsAll = update->options;
    image.SetSelectedObject(nullptr, -1);
    image.SetHighlightClass(cls);
    image.SetFilterApplied(true);
    return true;
}

void MainFrame::HandleLeftClickEvent(const nlohmann::json& payload)
{
    const std::optional<PageClick> click = ReadPageClick(payload, "Left click");
    if (!click)
        return;
    const wxString& element = click->event.element;
    if (click->event.objectType == "image")
    {
        NotebookWebviewPage& page = *click->page;
        const auto image = page.FindImage(element);
        if (image == page.images.end())
            wxLogVerbose("Left click: no image %s on the page", element);
        else if (auto* objects = std::get_if<ObjectStatsImage>(&*image))
            ShowObjectStatsPopup(payload, page, *objects);
    }
    wxLogVerbose("Processed a %s event for %s", "\"evt_leftClick\"", element);
}

void MainFrame::ShowObjectStatsPopup(const nlohmann::json& payload, NotebookWebviewPage& page, ObjectStatsImage& image)
{
    // The popup opens where the pointer was at the click, however long the picture takes.
    const wxPoint pointer = PopupHost::Pointer();
    const auto pos = payload.find("pos");
    if (pos == payload.end() || !pos->is_object() || !pos->contains("x") || !pos->contains("y") ||
        !(*pos)["x"].is_number() || !(*pos)["y"].is_number())
    {
        wxLogVerbose("Left click: no position");
        return;
    }
    const cv::Point2f point((*pos)["x"].get<float>(), (*pos)["y"].get<float>());
    Corvane& engine = GetActivePanel().engine;
    const std::vector<std::shared_ptr<Class>> classes = engine.GetClassPtrs(Corvane::All);
    const AppSettings& settings = wxGetApp().GetSettings();
    const wxString unit = settings.GetDistUnitName(true);
    const ObjDrawOptions all = settings.objDrawOptionsAll;
    const ObjDrawOptions single = settings.objDrawOptionsSingle;
    // The search, the object's statistics and the new picture take seconds on a panel of millions
    // of objects: all of it runs on a worker, on a copy of the image's selection, and the image
    // and the page change only once the picture is there.
    ObjectStatsImage selection = image;
    int c = -1;
    int k = -1;
    std::optional<FilterPopupData::ObjectStats> object;
    std::shared_ptr<const PictureLevels> levels;
    const WorkRunner::Outcome outcome = RunWork(PictureTask(), [&](WorkProgress& progress) {
        // The first class, in class order, with an object under the point wins.
        for (size_t i = 0; i < engine.contours.size() && i < classes.size() && k < 0 && !progress.Stopped(); ++i)
        {
            k = ContourAnalyser::FindContourAtPoint(point, engine.contours[i]);
            if (k >= 0)
                c = static_cast<int>(i);
        }
        object = c >= 0 ? FilterPopupData::MakeObjectStats(engine, c, k, unit) : std::nullopt;
        if (!object || progress.Stopped())
            return;
        selection.SetSelectedObject(classes[static_cast<size_t>(c)], k);
        levels = LevelsOnWorker(selection.MakeImage(engine, all, single, [&progress] { return progress.Stopped(); }),
                                progress);
    }, true);
    if (outcome == WorkRunner::Outcome::Cancelled)
    {
        TellPictureCancelled();
        return;
    }
    // No object under the point: the selection and the picture stay as they were.
    if (outcome != WorkRunner::Outcome::Done || !object)
        return;
    if (!image.SetImageLevels(&page, levels))
    {
        wxLogWarning("Left click: the object could not be shown");
        return;
    }
    image.SetSelectedObject(classes[static_cast<size_t>(c)], k);
    popups.Open(new ContourStatsTransient(this, *object), pointer);
    wxLogVerbose("Class: %d, Poly: %d, %.3f, %.3f", c, k, point.x, point.y);
}
