#pragma once

#include <vector>

// The order in which the result pages are rebuilt after a change of the panel: the page in view
// first, so that what the user looks at follows at once, then the others from the last page to
// the first (the objects page, whose scatter takes its web process the longest to draw, is
// started early). pageIds are in the notebook's order; a shown id that is not among them
// changes nothing.
std::vector<int> PageRebuildOrder(const std::vector<int>& pageIds, int shownPageId);
