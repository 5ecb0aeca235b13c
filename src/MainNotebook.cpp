/*
 * A notebook whose page lookup gives null for an index past the end or a page of another type.
 */
#include "MainNotebook.h"

#include "NotebookWebviewPage.h"

MainNotebook::MainNotebook(wxWindow* parent)
    : wxNotebook(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook")
{
}

NotebookWebviewPage* MainNotebook::GetWebviewPage(size_t index) const
{
    if (index >= GetPageCount())
        return nullptr;
    return dynamic_cast<NotebookWebviewPage*>(GetPage(index));
}
