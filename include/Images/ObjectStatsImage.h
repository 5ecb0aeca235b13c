#pragma once

#include <functional>
#include <memory>

#include "Class.h"
#include "Images/ImageBase.h"
#include "ObjDrawOptions.h"

class Corvane;

// The objects page's image: the objects of one class annotated, and one selected object. The
// classes are held weakly: a class removed from the engine counts as none.
class ObjectStatsImage : public ImageBase
{
public:
    explicit ObjectStatsImage(const ImageOptions& options);

    void SetHighlightClass(const std::shared_ptr<Class>& cls);
    // The highlighted class while it still exists.
    std::shared_ptr<Class> GetHighlightClass() const { return highlightClass.lock(); }
    void SetSelectedObject(const std::shared_ptr<Class>& cls, int index);
    bool GetFilterApplied() const { return filterApplied; }
    void SetFilterApplied(bool applied) { filterApplied = applied; }

    // The class image with unused classes translucent; with the filter applied, the objects of
    // the highlighted class drawn with all; then the selected object, if it still exists, drawn
    // with single. Empty once stop, when given, has asked to give up.
    cv::Mat MakeImage(const Corvane& engine, const ObjDrawOptions& all, const ObjDrawOptions& single,
                      const std::function<bool()>& stop = {}) const;
    // Whether MakeImage gives just the class image with unused classes translucent: no class
    // filter applied and no object selected.
    bool ShowsClassImage() const;

    // Forgets both classes and the selection and empties the element.
    void Clear(ScriptTarget* view) override;

private:
    std::weak_ptr<Class> highlightClass;
    std::weak_ptr<Class> selectedClass;
    int selectedObject = -1;
    bool filterApplied = false;
};
