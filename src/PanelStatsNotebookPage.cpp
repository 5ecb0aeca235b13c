/*
 * Loads the page's HTML, then sets its elements for panel results.
 */
#include "PanelStatsNotebookPage.h"

void PanelStatsNotebookPage::BuildPage()
{
    LoadPageDocument(MakePageHtml(useEmbeddedLibraries));
    SetElements(MakePageElements(ResultPageKind::Panel));
}
