#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <opencv2/core.hpp>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include "Images/PictureLevels.h"
#include "ScriptTarget.h"

// The options of one page image element.
struct ImageOptions
{
    wxString Title;         // text of the title bar; empty: no title
    wxString SettingsIcon;  // content of the settings button; empty: no button
    bool UseChessboard = false;
    bool UsePanZoom = false;  // also makes the page report left clicks
};

void to_json(nlohmann::json& j, const ImageOptions& options);

// An image element of a result page: its id and options, and the scripts that create it, put a
// picture into it and empty it.
class ImageBase
{
public:
    explicit ImageBase(const ImageOptions& options);
    ImageBase(const ImageBase&) = default;
    ImageBase(ImageBase&&) = default;
    ImageBase& operator=(const ImageBase&) = default;
    ImageBase& operator=(ImageBase&&) = default;
    virtual ~ImageBase() = default;

    // Adds the element inside the container (a CSS selector); false with a message for no view,
    // a default (-1) width or height, or an empty container.
    bool Create(ScriptTarget* view, const wxSize& size, const wxString& container) const;
    // Shows the picture at url (empty: none) with its size in pixels; resetZoom sets the zoom
    // back to 1, otherwise the user's zoom is kept.
    bool SetImageUrl(ScriptTarget* view, const wxString& url, const wxSize& size, bool resetZoom) const;
    // Shows the matrix as a PNG picture at its own size, keeping the zoom: by the address the
    // view serves it under, or as a data address when the view serves no files. A picture larger
    // than a view goes in levels (SetImageLevels), made here.
    bool SetImage(ScriptTarget* view, const cv::Mat& image) const;
    // The same for a picture already encoded as PNG, of the given size: pages that show one
    // picture share its encoding.
    bool SetImagePng(ScriptTarget* view, const std::vector<unsigned char>& png, const wxSize& size) const;
    // The same for a picture already made in levels, which pages that show it share: the page
    // fetches the level its view can show, and the larger ones only where it is zoomed in. Clicks
    // come in the whole picture's pixels. A view that serves no files gets the largest level
    // that is one file, as a data address.
    bool SetImageLevels(ScriptTarget* view, const std::shared_ptr<const PictureLevels>& levels) const;
    // Releases the served picture and shows none.
    virtual void Clear(ScriptTarget* view);

    const wxString& GetId() const { return id; }
    const ImageOptions& GetOptions() const { return options; }

protected:
    wxString id;  // "image%d" from a process-wide counter; copies keep it
    ImageOptions options;
};
