#include "ColumnStatsNotebookPage.h"

#include <wx/intl.h>

#include "Charts/ColumnTotalsChart.h"
#include "Charts/ColumnVerticalClassesChart.h"
#include "Charts/PanelTotalsChart.h"
#include "WebAssets.h"

wxString ColumnStatsNotebookPage::MakePageHtml(bool useEmbeddedLibraries)
{
    const std::string_view html = WebAssets::PageHtml(WebAssets::PageTemplate::Column, useEmbeddedLibraries);
    return wxString::FromUTF8(html.data(), html.size());
}

void ColumnStatsNotebookPage::BuildPage()
{
    LoadPageDocument(MakePageHtml(useEmbeddedLibraries));
    charts.push_back(std::make_unique<ColumnVerticalClassesChart>(_("Vertical Class Profile"), ChartType::Bar));
    charts.push_back(std::make_unique<ColumnTotalsChart>(_("Cumulative Totals"), ChartType::Bar));
    charts.push_back(std::make_unique<ColumnTotalsChart>(_("Class Totals"), ChartType::Pie));
    charts.push_back(
        std::make_unique<PanelTotalsChart>(_("Class Totals (Entire Panel)"), ChartType::Pie, ValueMode::Percentages));
}
