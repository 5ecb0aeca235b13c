#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

struct PictureLevels;

// Where host-to-page scripts go: a result page hands its web view to the core through this, so
// that the core never includes a window header. Scripts run asynchronously; no result is read.
// Pictures are large: a target that can serve files hands them to the page by address.
class ScriptTarget
{
public:
    virtual ~ScriptTarget() = default;
    virtual void RunScriptAsync(const wxString& script) = 0;
    // The same for a script built as UTF-8 bytes, as large ones are (chart data, table rows): a
    // target that can hands the bytes on without making them text first.
    virtual void RunScriptUtf8(const std::string& script) { RunScriptAsync(wxString::FromUTF8(script.data(), script.size())); }

    // Serves an element's picture (PNG bytes) under an address of its own, fresh for every
    // picture, and releases the element's previous one. Empty when the target serves no files:
    // the caller then sends the picture itself, as a data address.
    virtual wxString ServeImage(const wxString& /*elementId*/, const std::vector<unsigned char>& /*png*/)
    {
        return wxString();
    }
    // The same for a picture in levels (Images/PictureLevels.h): every file of it under a name of
    // its own, the names the address returned followed by "level-column-row.png". Empty when the
    // target serves no files.
    virtual wxString ServeLevels(const wxString& /*elementId*/, const std::shared_ptr<const PictureLevels>& /*levels*/)
    {
        return wxString();
    }
    // Releases the element's served picture, if it has one.
    virtual void ReleaseImage(const wxString& /*elementId*/) {}
};
