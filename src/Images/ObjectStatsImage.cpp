/*
 * Draws a class picture with at most one selected object on top: the annotated contours of the
 * highlighted class while its filter is applied, otherwise the filtered class image. The setters
 * only store the choice, and MakeImage reads it when it draws. Classes are held weakly, so one
 * destroyed elsewhere drops out of the picture.
 */
#include "Images/ObjectStatsImage.h"

#include "ContourAnalyser.h"
#include "Corvane.h"

namespace
{
constexpr std::uint8_t kFadedAlpha = 128;
}

ObjectStatsImage::ObjectStatsImage(const ImageOptions& options) : ImageBase(options) {}

void ObjectStatsImage::SetHighlightClass(const std::shared_ptr<Class>& cls)
{
    highlightClass = cls;
}

void ObjectStatsImage::SetSelectedObject(const std::shared_ptr<Class>& cls, int index)
{
    selectedClass = cls;
    selectedObject = index;
}

cv::Mat ObjectStatsImage::MakeImage(const Corvane& engine, const ObjDrawOptions& all, const ObjDrawOptions& single,
                                    const std::function<bool()>& stop) const
{
    cv::Mat picture;
    // The lock keeps the class alive while it is drawn; null, for a class unset or destroyed,
    // leads to the class image.
    const std::shared_ptr<Class> highlight = highlightClass.lock();
    if (highlight && filterApplied)
        picture = engine.MakeAnnotatedContourImage(*highlight, all, kFadedAlpha, stop);
    else
        picture = engine.GetFilteredClassImage(Corvane::NotUsed, kFadedAlpha, stop);

    const std::shared_ptr<Class> selected = selectedClass.lock();
    if (selected && selectedObject != -1 && !picture.empty())
    {
        const int k = engine.GetClassIndex(*selected);
        // The objects may have been computed again since the selection: an index beyond the
        // class's contours names no object any more.
        if (k >= 0 && k < static_cast<int>(engine.contours.size()) && selectedObject >= 0 &&
            selectedObject < static_cast<int>(engine.contours[k].contours.size()))
            ContourAnalyser::DrawAnnotatedContourImage(picture, engine.contours[k], single, selectedObject);
    }
    // Asked once more after drawing, so that a stopped, possibly partial picture is discarded.
    if (stop && stop())
        return cv::Mat();
    return picture;
}

bool ObjectStatsImage::ShowsClassImage() const
{
    // Must match the condition MakeImage uses to choose its picture.
    const bool filtered = filterApplied && !highlightClass.expired();
    const bool selection = selectedObject != -1 && !selectedClass.expired();
    return !filtered && !selection;
}

void ObjectStatsImage::Clear(ScriptTarget* view)
{
    // After these resets ShowsClassImage answers true.
    highlightClass.reset();
    selectedClass.reset();
    selectedObject = -1;
    filterApplied = false;
    ImageBase::Clear(view);
}
