#pragma once

#include "NotebookWebviewPage.h"

// The objects page: the classes' objects as a scatter chart, a histogram, an annotated image
// and a table of summary statistics.
class ObjectStatsNotebookPage : public NotebookWebviewPage
{
public:
    using NotebookWebviewPage::NotebookWebviewPage;
    void BuildPage() override;
};
