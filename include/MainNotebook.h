#pragma once

#include <wx/notebook.h>

class NotebookWebviewPage;

// The notebook of result pages in the main window.
class MainNotebook : public wxNotebook
{
public:
    explicit MainNotebook(wxWindow* parent);
    // The result page at the index; null past the last page or for a page of another kind.
    NotebookWebviewPage* GetWebviewPage(size_t index) const;
};
