#pragma once

#include <wx/string.h>

// Where host-to-page scripts go: a result page hands its web view to the core through this, so
// that the core never includes a window header. Scripts run asynchronously; no result is read.
class ScriptTarget
{
public:
    virtual ~ScriptTarget() = default;
    virtual void RunScriptAsync(const wxString& script) = 0;
};
