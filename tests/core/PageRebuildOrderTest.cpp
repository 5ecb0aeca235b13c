#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "PageRebuildOrder.h"

namespace
{
struct RebuildOrderCase
{
    const char* name;
    std::vector<int> pages;
    int shown;
    std::vector<int> expected;
};

// The case's name in test listings, rather than its bytes.
void PrintTo(const RebuildOrderCase& c, std::ostream* out)
{
    *out << c.name;
}
}  // namespace

class PageRebuildOrderTest : public testing::TestWithParam<RebuildOrderCase>
{
};

TEST_P(PageRebuildOrderTest, ShownPageFirstThenTheOthersLastFirst)
{
    EXPECT_EQ(PageRebuildOrder(GetParam().pages, GetParam().shown), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageRebuildOrderTest,
    testing::Values(RebuildOrderCase{"FirstPageShown", {1, 2, 3, 4, 5}, 1, {1, 5, 4, 3, 2}},
                    RebuildOrderCase{"MiddlePageShown", {1, 2, 3, 4, 5}, 3, {3, 5, 4, 2, 1}},
                    RebuildOrderCase{"LastPageShown", {1, 2, 3, 4, 5}, 5, {5, 4, 3, 2, 1}},
                    // No page in view, or one that is not rebuilt: the last first.
                    RebuildOrderCase{"NoPageShown", {1, 2, 3}, -1, {3, 2, 1}},
                    RebuildOrderCase{"OnePage", {2}, 2, {2}}, RebuildOrderCase{"NoPages", {}, 1, {}}),
    [](const testing::TestParamInfo<RebuildOrderCase>& info) { return std::string(info.param.name); });
