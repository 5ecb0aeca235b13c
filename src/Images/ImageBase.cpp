/*
 * Shows pictures in elements of a web page by sending script calls to a ScriptTarget. Each object
 * has an id that goes with every call, so the page can tell which element is meant. SetImage turns
 * a matrix into encoded levels and passes them to SetImageLevels, which sends a single file on
 * through SetImagePng and SetImageUrl, and describes several levels to the page in one call. The
 * calls are asynchronous: true means that a call was handed over, not that the page has carried it
 * out.
 */
#include "Images/ImageBase.h"
#include "JsonText.h"

#include <atomic>

#include <wx/log.h>

#include "JsonForms.h"
#include "Images/PagePng.h"
#include "ScriptUtils.h"

namespace
{
// Atomic, so that objects constructed on different threads still get different ids; the first is
// "image0".
std::atomic<int> imageCounter{0};

// The size the page gives an empty element.
const wxSize kDefaultSize(1000, 400);
}  // namespace

// Found by nlohmann::json through argument-dependent lookup, so it must stay in the namespace of
// ImageOptions.
void to_json(nlohmann::json& j, const ImageOptions& options)
{
    j = nlohmann::json{
        {"Title", options.Title},
        {"SettingsIcon", options.SettingsIcon},
        {"UseChessboard", options.UseChessboard},
        {"UsePanZoom", options.UsePanZoom},
    };
}

ImageBase::ImageBase(const ImageOptions& opts)
    : id(wxString::Format("image%d", imageCounter.fetch_add(1))), options(opts)
{
}

bool ImageBase::Create(ScriptTarget* view, const wxSize& size, const wxString& container) const
{
    // A width or height of -1 is wxWidgets' mark for an unspecified size, so wxSize(-1, 400) is
    // refused.
    if (!view || size.GetWidth() == -1 || size.GetHeight() == -1 || container.empty())
    {
        wxLogMessage("Could not add image element: invalid input");
        return false;
    }
    view->RunScriptAsync(ScriptUtils::ScriptCall("addImageElement")
                             .Text(id)
                             .Text(container)
                             .Json(size.GetWidth())
                             .Json(size.GetHeight())
                             .Text(wxString())
                             .JsonString(options));
    return true;
}

// An empty url is passed on rather than refused, since Clear depends on it.
bool ImageBase::SetImageUrl(ScriptTarget* view, const wxString& url, const wxSize& size, bool resetZoom) const
{
    if (!view)
        return false;
    view->RunScriptAsync(ScriptUtils::ScriptCall("setImageURL")
                             .Text(id)
                             .Text(url)
                             .Json(size.GetWidth())
                             .Json(size.GetHeight())
                             .JsonString(options)
                             .Bool(resetZoom));
    return true;
}

bool ImageBase::SetImage(ScriptTarget* view, const cv::Mat& image) const
{
    if (!view || image.empty())
    {
        wxLogWarning("SetImage: Invalid mat provided");
        return false;
    }
    // A small picture comes as one file, a large one in levels.
    auto levels = std::make_shared<const PictureLevels>(PagePictures::Make(image));
    if (levels->Empty())
    {
        wxLogWarning("SetImage: Could not convert mat to data");
        return false;
    }
    return SetImageLevels(view, levels);
}

bool ImageBase::SetImageLevels(ScriptTarget* view, const std::shared_ptr<const PictureLevels>& levels) const
{
    if (!view || !levels || levels->Empty())
        return false;
    // The size of the whole picture, sent even when a smaller level stands in for it below.
    const wxSize size(levels->size.width, levels->size.height);
    if (levels->Single())
        return SetImagePng(view, levels->levels[0].files[0], size);
    const wxString url = view->ServeLevels(id, levels);
    if (url.empty())
    {
        // The largest level that is one file, itself: no page can hold more by a data address.
        for (const PictureLevels::Level& level : levels->levels)
            if (level.tile == 0 && level.files.size() == 1)
            {
                // The first match ends the search, so this is the largest only while the levels
                // are ordered from large to small.
                const std::string dataUrl = PagePng::DataUrl(level.files[0]);
                return SetImageUrl(view, wxString::FromUTF8(dataUrl.data(), dataUrl.size()), size, false);
            }
        return false;
    }
    // The text must be UTF-8, which nlohmann::json requires of its strings when it writes them
    // out.
    nlohmann::json described{{"url", url.utf8_string()}, {"levels", nlohmann::json::array()}};
    for (const PictureLevels::Level& level : levels->levels)
        described["levels"].push_back(
            {{"width", level.size.width}, {"height", level.size.height}, {"tile", level.tile}});
    view->RunScriptAsync(ScriptUtils::ScriptCall("setImageLevels")
                             .Text(id)
                             .JsonString(described)
                             .Json(size.GetWidth())
                             .Json(size.GetHeight())
                             .JsonString(options)
                             .Bool(false));
    return true;
}

bool ImageBase::SetImagePng(ScriptTarget* view, const std::vector<unsigned char>& png, const wxSize& size) const
{
    if (!view || png.empty())
        return false;
    // By address where the page can fetch it: a data address of a large picture costs seconds
    // to build and to parse.
    wxString url = view->ServeImage(id, png);
    // An empty address means the picture is not served, so its bytes travel within the URL itself.
    if (url.empty())
    {
        const std::string dataUrl = PagePng::DataUrl(png);
        url = wxString::FromUTF8(dataUrl.data(), dataUrl.size());
    }
    return SetImageUrl(view, url, size, false);
}

void ImageBase::Clear(ScriptTarget* view)
{
    // Only the release needs this check, because SetImageUrl returns false by itself for a null
    // view.
    if (view)
        view->ReleaseImage(id);
    SetImageUrl(view, wxString(), kDefaultSize, true);
}
