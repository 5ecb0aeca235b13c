/*
 * Builds the variogram results page from its HTML and matching elements.
 */
#include "VariogramNotebookPage.h"

void VariogramNotebookPage::BuildPage()
{
    LoadPageDocument(MakePageHtml(useEmbeddedLibraries));
    SetElements(MakePageElements(ResultPageKind::Variogram));
}
