#include "WebAssets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Names(const std::vector<WebAssets::File>& files)
{
    std::vector<std::string> names;
    for (const auto& file : files)
        names.emplace_back(file.name);
    return names;
}

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

} // namespace

TEST(WebAssets, FilesAreRegisteredInOrderWithTheirTypes)
{
    EXPECT_EQ(Names(WebAssets::LibraryFiles()),
              (std::vector<std::string>{"Chartjs.js", "Tabulator.js", "Simple.css", "Midnight.css", "Panzoom.js"}));
    EXPECT_EQ(Names(WebAssets::OwnFiles()),
              (std::vector<std::string>{"MyChart.js", "ChartManager.js", "TableFunctions.js", "ImageFunctions.js",
                                        "Tavro.css"}));
    for (const auto* group : {&WebAssets::LibraryFiles(), &WebAssets::OwnFiles()}) {
        for (const auto& file : *group) {
            const std::string name = file.name;
            const std::string expected = name.substr(name.size() - 4) == ".css" ? "text/css" : "text/javascript";
            EXPECT_EQ(file.mimeType, expected) << name;
            EXPECT_GT(file.size, 1000u) << name;
            EXPECT_EQ(std::char_traits<char>::length(file.data), file.size) << name << " holds a NUL byte";
        }
    }
}

TEST(WebAssets, LibrariesArePinnedWithIntegrityHashes)
{
    const auto& libraries = WebAssets::LibraryFiles();
    ASSERT_EQ(libraries.size(), 5u);
    EXPECT_TRUE(Contains(libraries[0].data, "Chart.js v4.4.4"));
    EXPECT_TRUE(Contains(libraries[0].onlineUrl, "chart.js@4.4.4/"));
    EXPECT_TRUE(Contains(libraries[1].onlineUrl, "tabulator-tables@6.2.5/"));
    EXPECT_TRUE(Contains(libraries[2].onlineUrl, "tabulator_simple.min.css"));
    EXPECT_TRUE(Contains(libraries[3].onlineUrl, "tabulator_midnight.min.css"));
    EXPECT_TRUE(Contains(libraries[4].onlineUrl, "@panzoom/panzoom@4.5.1/"));
    for (const auto& file : libraries) {
        EXPECT_EQ(std::string(file.onlineUrl).rfind("https://", 0), 0u) << file.name;
        EXPECT_EQ(std::string(file.integrity).rfind("sha384-", 0), 0u) << file.name;
        EXPECT_EQ(std::string(file.integrity).size(), 7u + 64u) << file.name;
    }
    for (const auto& file : WebAssets::OwnFiles()) {
        EXPECT_STREQ(file.onlineUrl, "");
        EXPECT_STREQ(file.integrity, "");
    }
}

TEST(WebAssets, PagesReferToEmbeddedOrPinnedLibraries)
{
    using WebAssets::PageTemplate;
    const auto shared = WebAssets::PageHtml(PageTemplate::Shared, true);
    const auto column = WebAssets::PageHtml(PageTemplate::Column, true);
    EXPECT_TRUE(Contains(shared, "<script src=\"Panzoom.js\"></script>"));
    EXPECT_TRUE(Contains(shared, "<script src=\"ImageFunctions.js\"></script>"));
    EXPECT_FALSE(Contains(shared, "Tavro.css")) << "the shared page links its stylesheet in setTheme";
    EXPECT_FALSE(Contains(column, "Panzoom"));
    EXPECT_FALSE(Contains(column, "ImageFunctions.js"));
    EXPECT_TRUE(Contains(column, "id=\"tavro-style\" href=\"Tavro.css\""));
    for (auto page : {shared, column}) {
        EXPECT_FALSE(Contains(page, "https://"));
        EXPECT_FALSE(Contains(page, "TAVRO-LIBRARIES"));
    }

    const auto sharedOnline = WebAssets::PageHtml(PageTemplate::Shared, false);
    for (const char* name : {"Chartjs.js", "Tabulator.js", "Panzoom.js", "Simple.css", "Midnight.css"})
        EXPECT_FALSE(Contains(sharedOnline, name)) << name;
    for (std::size_t i : {0u, 1u, 4u}) {
        const auto& lib = WebAssets::LibraryFiles()[i];
        EXPECT_TRUE(Contains(sharedOnline, std::string("<script src=\"") + lib.onlineUrl + "\" integrity=\"" +
                                               lib.integrity + "\" crossorigin=\"anonymous\"></script>"))
            << lib.name;
    }
    EXPECT_TRUE(Contains(sharedOnline, "<script src=\"MyChart.js\"></script>"));
}
