/*
 * Pins down the string rules for file dialog wildcards, which alternate description and pattern
 * list between bars. Wildcards are widened to match upper case, split back into extensions by
 * filter index, and those extensions complete a typed name. A remembered filter index is also
 * forced into range.
 */
#include <gtest/gtest.h>

#include "FileDialogFilters.h"
#include "FileTypeList.h"

using namespace FileDialogFilters;

TEST(FileDialogFilters, PatternsAlsoMatchUpperCaseExtensions)
{
    EXPECT_EQ(MakeCaseTolerant("PNG (*.png)|*.png|TIF (*.tif;*.tiff)|*.tif;*.tiff"),
              "PNG (*.png)|*.png;*.PNG|TIF (*.tif;*.tiff)|*.tif;*.TIF;*.tiff;*.TIFF");
    EXPECT_EQ(MakeCaseTolerant("All (*.*)|*.*"), "All (*.*)|*.*");
    EXPECT_EQ(MakeCaseTolerant(""), "");
    // The wildcard of a real list keeps its number of filters and its descriptions.
    const wxString wildcard = FileTypeList::AllImageTypes().GetCombinedWildcard("All Image Types");
    const wxString tolerant = MakeCaseTolerant(wildcard);
    EXPECT_EQ(CountFilters(tolerant), CountFilters(wildcard));
    // One combined filter plus five types (png, tif, jpg, bmp, webp), so adding a type to the list
    // changes this number.
    EXPECT_EQ(CountFilters(wildcard), 6);
    EXPECT_NE(tolerant.Find("*.WEBP"), wxNOT_FOUND);
    EXPECT_TRUE(tolerant.StartsWith("All Image Types ("));
}

TEST(FileDialogFilters, ExtensionsOfAFilter)
{
    const wxString wildcard = FileTypeList::AllImageTypes().GetCombinedWildcard("All Image Types");
    EXPECT_EQ(GetExtensions(wildcard, 0), (std::vector<wxString>{"png", "tif", "tiff", "jpg", "jpeg", "bmp", "webp"}));
    // Index 0 is the combined filter, so 2 is TIF; the added upper-case patterns must not come
    // back as extra extensions.
    EXPECT_EQ(GetExtensions(MakeCaseTolerant(wildcard), 2), (std::vector<wxString>{"tif", "tiff"}));
    EXPECT_TRUE(GetExtensions(wildcard, 6).empty());
    EXPECT_TRUE(GetExtensions(wildcard, -1).empty());
    EXPECT_TRUE(GetExtensions("All (*.*)|*.*", 0).empty());
}

TEST(FileDialogFilters, RememberedIndexIsClamped)
{
    struct Case { long stored; int count; int expected; };
    // Past the end gives the last index (6 of 6 becomes 5), negatives give 0, and so does an empty
    // list.
    for (const Case& c : {Case{2, 6, 2}, Case{6, 6, 5}, Case{1000, 3, 2}, Case{-4, 3, 0}, Case{1, 0, 0}})
        EXPECT_EQ(ClampIndex(c.stored, c.count), c.expected) << c.stored << " of " << c.count;
}

TEST(FileDialogFilters, BareNamesGetTheChosenTypesExtension)
{
    const std::vector<wxString> png{"png"};
    EXPECT_EQ(AddMissingExtension("/data/chart", png), "/data/chart.png");
    EXPECT_EQ(AddMissingExtension("/data/chart.tif", png), "/data/chart.tif");
    // The dot in the folder name must not count as an extension.
    EXPECT_EQ(AddMissingExtension("/data.v2/chart", png), "/data.v2/chart.png");
    EXPECT_EQ(AddMissingExtension("/data/chart", {}), "/data/chart");
    EXPECT_EQ(AddMissingExtension("", png), "");
}
