#pragma once

#include "NotebookWebviewPage.h"

// The semivariogram page: the classes' horizontal semivariograms and their key parameters.
class VariogramNotebookPage : public NotebookWebviewPage
{
public:
    using NotebookWebviewPage::NotebookWebviewPage;
    void BuildPage() override;
    // Its charts take longest to draw on a speckled panel: the page has a web process of its own.
    int WebProcessGroup() const override { return 1; }
};
