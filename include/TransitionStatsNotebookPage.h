#pragma once

#include "NotebookWebviewPage.h"

// The transitions page: the neighbour transitions as a chart and a table, and the pixel
// direction filter image.
class TransitionStatsNotebookPage : public NotebookWebviewPage
{
public:
    using NotebookWebviewPage::NotebookWebviewPage;
    void BuildPage() override;
};
