/*
 * Lists the pages last to first with the shown one moved up front: 1 2 3 4 showing 2 gives 2 4 3
 * 1.
 */
#include "PageRebuildOrder.h"

#include <algorithm>

std::vector<int> PageRebuildOrder(const std::vector<int>& pageIds, int shownPageId)
{
    std::vector<int> order(pageIds.rbegin(), pageIds.rend());
    const auto shown = std::find(order.begin(), order.end(), shownPageId);
    if (shown != order.end())
        std::rotate(order.begin(), shown, shown + 1);
    return order;
}
