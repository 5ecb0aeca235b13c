#pragma once

#include "NotebookWebviewPage.h"

// The semivariogram page: the classes' horizontal semivariograms and their key parameters.
class VariogramNotebookPage : public NotebookWebviewPage
{
public:
    using NotebookWebviewPage::NotebookWebviewPage;
    void BuildPage() override;
};
