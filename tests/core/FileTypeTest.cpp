/*
 * Pins how a file type matches an extension and how lists of types become the wildcard text of
 * file dialogs. That text follows the order of the types in a list, and the expected strings are
 * written out whole, so a changed order, separator or extension shows up here.
 */
#include <gtest/gtest.h>

#include "FileTypeList.h"

TEST(FileTypes, ExtensionsMatchWholeAndIgnoreCase)
{
    EXPECT_TRUE(FileTypeTif.HasExtension("TIFF"));
    EXPECT_TRUE(FileTypeTif.HasExtension("tif"));
    // The extension is passed bare: with its dot it does not match, and neither does a mere
    // beginning such as "ti".
    EXPECT_FALSE(FileTypeTif.HasExtension(".tif"));
    EXPECT_FALSE(FileTypeTif.HasExtension("ti"));
    EXPECT_FALSE(FileTypeTif.HasExtension(""));
    EXPECT_TRUE(FileTypeList::AllImageTypes().IsSupported("JPEG"));
    EXPECT_FALSE(FileTypeList::ImageTypes().IsSupported("jpg"));
    EXPECT_EQ(FileTypeList::ImageTypes().GetFileType("WEBP").description, "WebP");
    // An extension outside the list gives a type with empty fields, which a caller can test for.
    const FileType none = FileTypeList::ImageTypes().GetFileType("bmp");
    EXPECT_TRUE(none.description.empty());
    EXPECT_TRUE(none.extensions.empty());
}

TEST(FileTypes, WildcardTexts)
{
    EXPECT_EQ(FileTypeTif.GetWildcard(), "TIF (*.tif;*.tiff)|*.tif;*.tiff");
    const FileTypeList images = FileTypeList::ImageTypes();
    EXPECT_EQ(images.title, "Image Types");
    // The first entry pools the patterns of all three types under the given title; the text of
    // GetWildcards follows it.
    EXPECT_EQ(images.GetCombinedWildcard(images.title),
              "Image Types (*.png;*.tif;*.tiff;*.webp)|*.png;*.tif;*.tiff;*.webp|PNG (*.png)|*.png|"
              "TIF (*.tif;*.tiff)|*.tif;*.tiff|WebP (*.webp)|*.webp");
    EXPECT_EQ(images.GetWildcards(), "PNG (*.png)|*.png|TIF (*.tif;*.tiff)|*.tif;*.tiff|WebP (*.webp)|*.webp");
    EXPECT_EQ(FileTypeList({FileTypeProject}).GetWildcards(), "Corvane Projects (*.vorn)|*.vorn");

    // Both types carry txt and asc, so the pooled entry names each twice: repeats are not dropped.
    const FileTypeList wells("All", {FileTypeIrapRmsWell}, {FileTypePetrelPointSet});
    EXPECT_EQ(wells.GetCombinedWildcard("All"),
              "All (*.txt;*.asc;*.txt;*.asc)|*.txt;*.asc;*.txt;*.asc|IRAP RMS Well (ASCII) (*.txt;*.asc)|*.txt;*.asc|"
              "Petrel Point Set (*.txt;*.asc)|*.txt;*.asc");
    EXPECT_EQ(FileTypeList().GetWildcards(), "");
    EXPECT_EQ(FileTypeList().GetCombinedWildcard("x"), "");
}

TEST(FileTypes, JoinedListsKeepOrderAndRepeats)
{
    const FileTypeList joined("T", {FileTypePng, FileTypeTif}, {FileTypePng});
    ASSERT_EQ(joined.types.size(), 3u);
    EXPECT_EQ(joined.types[0].description, "PNG");
    EXPECT_EQ(joined.types[1].description, "TIF");
    EXPECT_EQ(joined.types[2].description, "PNG");
    EXPECT_EQ(joined.title, "T");
    EXPECT_EQ(FileTypeList::AllImageTypes().types.size(), 5u);
}

TEST(FileTypes, PanelExportOffersOnlyWrittenFormats)
{
    const FileTypeList list = FileTypeList::PanelExportTypes();
    EXPECT_EQ(list.title, "All Supported Formats");
    for (const char* ext : {"png", "tif", "tiff", "webp", "txt", "asc"})
        EXPECT_TRUE(list.IsSupported(ext)) << ext;
    // JPEG belongs to AllImageTypes, yet must not be offered here.
    for (const char* ext : {"jpg", "jpeg", "bmp"})
        EXPECT_FALSE(list.IsSupported(ext)) << ext;
    EXPECT_EQ(list.types.back().description, "Petrel Point Set");
}
