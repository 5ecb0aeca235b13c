#include <gtest/gtest.h>

#include "PageRebuildOrder.h"

struct RebuildOrderCase
{
    std::vector<int> pages;
    int shown;
    std::vector<int> expected;
};

class PageRebuildOrderTest : public testing::TestWithParam<RebuildOrderCase>
{
};

TEST_P(PageRebuildOrderTest, ShownPageFirstThenTheOthersLastFirst)
{
    EXPECT_EQ(PageRebuildOrder(GetParam().pages, GetParam().shown), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageRebuildOrderTest,
                         testing::Values(RebuildOrderCase{{1, 2, 3, 4, 5}, 1, {1, 5, 4, 3, 2}},
                                         RebuildOrderCase{{1, 2, 3, 4, 5}, 3, {3, 5, 4, 2, 1}},
                                         RebuildOrderCase{{1, 2, 3, 4, 5}, 5, {5, 4, 3, 2, 1}},
                                         // No page in view (or one not rebuilt): last first.
                                         RebuildOrderCase{{1, 2, 3}, -1, {3, 2, 1}},
                                         RebuildOrderCase{{2}, 2, {2}}, RebuildOrderCase{{}, 1, {}}));
