#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// The files of the result pages, compiled into the program from web/ and the npm libraries.
namespace WebAssets {

struct File {
    const char* name;      // name in the in-memory file system
    const char* mimeType;  // every file is registered with its type
    const char* data;
    std::size_t size;
    const char* onlineUrl; // libraries only: public address of the same version, else empty
    const char* integrity; // libraries only: subresource-integrity hash of that file, else empty
};

enum class PageTemplate {
    Shared, // panel, semivariogram, transition and object pages
    Column  // column profile page
};

// Chart.js, Tabulator, its "simple" and "midnight" themes and Panzoom, in registration order;
// registered only when the pages use the embedded libraries.
const std::vector<File>& LibraryFiles();

// The program's own scripts and stylesheet, always registered.
const std::vector<File>& OwnFiles();

// The page document of a template (UTF-8). Its references are relative, so the page must be
// loaded from a hierarchical address such as "memory:///panelPage.html". Without embedded
// libraries it refers to the public addresses, pinned and integrity-checked.
std::string_view PageHtml(PageTemplate page, bool useEmbeddedLibraries);

} // namespace WebAssets
