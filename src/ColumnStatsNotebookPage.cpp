#include "ColumnStatsNotebookPage.h"

#include "WebAssets.h"

wxString ColumnStatsNotebookPage::MakePageHtml(bool useEmbeddedLibraries)
{
    const std::string_view html = WebAssets::PageHtml(WebAssets::PageTemplate::Column, useEmbeddedLibraries);
    return wxString::FromUTF8(html.data(), html.size());
}

void ColumnStatsNotebookPage::BuildPage()
{
    LoadPageDocument(MakePageHtml(useEmbeddedLibraries));
    SetElements(MakePageElements(ResultPageKind::Column));
}
