#pragma once

#include "NotebookWebviewPage.h"

// The panel page: the class counts across and down the panel and the class totals.
class PanelStatsNotebookPage : public NotebookWebviewPage
{
public:
    using NotebookWebviewPage::NotebookWebviewPage;
    void BuildPage() override;
};
