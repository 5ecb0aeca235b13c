#include "PanelStatsNotebookPage.h"

#include <wx/intl.h>

#include "Charts/ClassCountsChart.h"
#include "Charts/PanelTotalsChart.h"

void PanelStatsNotebookPage::BuildPage()
{
    LoadPageDocument(MakePageHtml(useEmbeddedLibraries));
    charts.push_back(std::make_unique<ClassCountsChart>(_("Lateral Variability"), ProfileDirection::Columns, false));
    charts.push_back(std::make_unique<ClassCountsChart>(_("Vertical Variability"), ProfileDirection::Rows, true));
    charts.push_back(std::make_unique<PanelTotalsChart>(_("Class Totals"), ChartType::Pie, ValueMode::Percentages));
}
