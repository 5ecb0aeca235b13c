#pragma once

#include "NotebookWebviewPage.h"

// The objects page: the classes' objects as a scatter chart, a histogram, an annotated image
// and a table of summary statistics.
class ObjectStatsNotebookPage : public NotebookWebviewPage
{
public:
    using NotebookWebviewPage::NotebookWebviewPage;
    void BuildPage() override;
    // Its scatter takes longest to draw on a layered panel: the page has a web process of its own.
    int WebProcessGroup() const override { return 2; }
};
