#pragma once

#include "NotebookWebviewPage.h"

// The column page: the vertical profile and totals of the picked column beside the panel's
// class totals and the column's class table, laid out as cards in the page's chart holder.
class ColumnStatsNotebookPage : public NotebookWebviewPage
{
public:
    using NotebookWebviewPage::NotebookWebviewPage;
    void BuildPage() override;
    static wxString MakePageHtml(bool useEmbeddedLibraries);
    // Both also show the page's hint to click a column while the engine has no column picked,
    // and hide it above a picked column's charts.
    void UpdateCharts(const Corvane& engine) override;
    void UpdateTables(const Corvane& engine) override;

protected:
    wxString ElementContainer() const override { return ".chart-holder"; }

private:
    void ShowHint(const Corvane& engine);
};
