/*
 * Builds the transition results page from its HTML and matching elements.
 */
#include "TransitionStatsNotebookPage.h"

void TransitionStatsNotebookPage::BuildPage()
{
    LoadPageDocument(MakePageHtml(useEmbeddedLibraries));
    SetElements(MakePageElements(ResultPageKind::Transitions));
}
