#pragma once

#include "NotebookWebviewPage.h"

// The panel page: the class counts across and down the panel, the class totals and the
// distribution of the classes' proportions over the columns.
class PanelStatsNotebookPage : public NotebookWebviewPage
{
public:
    using NotebookWebviewPage::NotebookWebviewPage;
    void BuildPage() override;
};
