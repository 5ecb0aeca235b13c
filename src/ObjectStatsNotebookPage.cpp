/*
 * Loads the page's HTML, then sets its Objects-kind elements.
 */
#include "ObjectStatsNotebookPage.h"

void ObjectStatsNotebookPage::BuildPage()
{
    LoadPageDocument(MakePageHtml(useEmbeddedLibraries));
    SetElements(MakePageElements(ResultPageKind::Objects));
}
