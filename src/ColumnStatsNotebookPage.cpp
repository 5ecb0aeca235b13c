/*
 * Loads the column results page and, after each refresh of its charts or tables by the base class,
 * shows or hides the page's hint by script.
 */
#include "ColumnStatsNotebookPage.h"

#include "Corvane.h"
#include "ScriptUtils.h"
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

void ColumnStatsNotebookPage::UpdateCharts(const Corvane& engine)
{
    NotebookWebviewPage::UpdateCharts(engine);
    ShowHint(engine);
}

void ColumnStatsNotebookPage::UpdateTables(const Corvane& engine)
{
    NotebookWebviewPage::UpdateTables(engine);
    ShowHint(engine);
}

void ColumnStatsNotebookPage::ShowHint(const Corvane& engine)
{
    // Valid indices run from 0 to cols - 1: in an image 100 pixels wide, 99 counts as picked,
    // while -1 and 100 bring up the hint.
    const bool picked = engine.IsValid() && engine.lastProfile >= 0 && engine.lastProfile < engine.image.cols;
    RunScript(ScriptUtils::ScriptCall("showColumnHint").Bool(!picked).Statement());
}
