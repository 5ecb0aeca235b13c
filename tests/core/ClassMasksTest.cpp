/*
 * Checks the export of class masks from the colour text in the settings to the files on disk. A
 * four-colour panel of twelve pixels and short class lists go through the mask maker, the file
 * namer and the writer, and the tests compare pixels, paths and counts. The namer is the common
 * thread: the paths it gives are the ones the writer is expected to fill, to list as failed, or to
 * report as already existing, in the order of the classes. Tests that touch the disk work in a
 * scratch folder that lives as long as its object, so whatever reads the files has to run before
 * that object goes out of scope.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <wx/filename.h>

#include "ClassMasks.h"
#include "OpenCv2WxUtils.h"

using namespace ClassMasks;

namespace
{
// Pixels are held as blue, green, red, alpha, so red has its 255 in the third place, and the text
// "#102030" is expected below as 0x30, 0x20, 0x10.
const cv::Vec4b kRed(0, 0, 255, 255);
const cv::Vec4b kGreen(0, 255, 0, 255);
const cv::Vec4b kClear(0, 0, 0, 0);
// The alpha of 128 is 0x80, which lets the class colour "#0000FF80" match these pixels exactly.
const cv::Vec4b kHalfBlue(255, 0, 0, 128);
const cv::Vec4b kWhite(255, 255, 255, 255);

// Four columns of three rows: red, green, transparent background, half-transparent blue.
cv::Mat Panel()
{
    cv::Mat image(3, 4, CV_8UC4);
    for (int y = 0; y < image.rows; ++y)
    {
        image.at<cv::Vec4b>(y, 0) = kRed;
        image.at<cv::Vec4b>(y, 1) = kGreen;
        image.at<cv::Vec4b>(y, 2) = kClear;
        image.at<cv::Vec4b>(y, 3) = kHalfBlue;
    }
    // One red pixel in the blue column keeps the classes from being plain columns. The counts
    // become red 4, green 3, transparent 3 and blue 2, and the table of the mask test relies on
    // them.
    image.at<cv::Vec4b>(2, 3) = kRed;
    return image;
}

// The default colour serves tests that look only at names. Both flags are fixed to true.
Class Named(const wxString& name, const wxString& colour = "#FF0000")
{
    return Class(true, colour, name, true);
}

// A scratch folder removed with its files.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp overwrites the six X in place, so this has to be a writable array and not a
        // pointer to a literal. The result points into the array, and the assignment to path
        // copies it before the array dies.
        char pattern[] = "/tmp/tavro-masks-XXXXXX";
        path = mkdtemp(pattern);
    }
    // The removal is recursive because a folder that still holds masks could not be removed
    // otherwise.
    ~TempDir() { wxFileName::Rmdir(path, wxPATH_RMDIR_RECURSIVE); }

    wxString path;
};
}  // namespace

TEST(ClassMasks, MaskColourTextMustBeHashAndSixHexDigits)
{
    struct Case
    {
        const char* text;
        // No value stands for a text that has to be refused.
        std::optional<cv::Vec4b> parsed;
    };
    // Digits count in either case, but their number is strict: five are refused and so are eight,
    // although a class's own colour may carry an alpha as "#0000FF80" does further down.
    const Case cases[] = {
        {"#102030", cv::Vec4b(0x30, 0x20, 0x10, 255)},
        {"#aBcDeF", cv::Vec4b(0xEF, 0xCD, 0xAB, 255)},
        {"#10203", std::nullopt},
        {"102030", std::nullopt},
        {"#1020zz", std::nullopt},
        {"#10203040", std::nullopt},
        {"red", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseMaskColour(c.text), c.parsed) << c.text;

    ExportClassesSettings settings;
    settings.maskColour = "#102030";
    // The colour text is valid here, yet without the switch for a single colour there is none, and
    // masks fall back on the colours of their classes.
    EXPECT_EQ(MaskColour(settings), std::nullopt);
    settings.useSingleColour = true;
    EXPECT_EQ(MaskColour(settings), cv::Vec4b(0x30, 0x20, 0x10, 255));
    // Once the switch is on, text that cannot be read gives opaque white instead of no colour, so
    // the choice of a single colour still holds.
    settings.maskColour = "white-ish";
    EXPECT_EQ(MaskColour(settings), kWhite);
}

// Each mask has the panel's size and is transparent except at its class's pixels, which are
// opaque in the colour of the rule.
TEST(ClassMasks, MaskMarksOnlyTheClassPixelsInTheRuleColour)
{
    const cv::Mat panel = Panel();
    const cv::Vec4b chosen(0x30, 0x20, 0x10, 255);
    struct Case
    {
        const char* name;
        Class cls;
        std::optional<cv::Vec4b> single;
        cv::Vec4b pixel;  // the source pixels of the class
        // Zero also tells the loop below to expect no painted pixel, whatever the pixel field
        // says.
        int pixels;
        cv::Vec4b paint;
    };
    // The rule, row by row: a single colour wins if there is one, else the class's own colour made
    // opaque, else white for a fully transparent class, whose own colour would leave no mark. The
    // last row has kClear as its pixel but a count of 0, so the three transparent pixels must stay
    // unmarked for a colour that cannot be parsed.
    const Case cases[] = {
        {"class colour", Named("Sand", "#FF0000"), std::nullopt, kRed, 4, kRed},
        {"another class colour", Named("Shale", "#00ff00"), std::nullopt, kGreen, 3, kGreen},
        {"transparent background in white", Named("Background", "#00000000"), std::nullopt, kClear, 3, kWhite},
        {"background in the single colour", Named("Background", "#00000000"), chosen, kClear, 3, chosen},
        {"single colour", Named("Sand", "#FF0000"), chosen, kRed, 4, chosen},
        {"half-transparent class made opaque", Named("Mud", "#0000FF80"), std::nullopt, kHalfBlue, 2,
         cv::Vec4b(255, 0, 0, 255)},
        {"class without pixels", Named("Coal", "#123456"), chosen, cv::Vec4b(0x56, 0x34, 0x12, 255), 0, chosen},
        {"invalid class colour", Named("Broken", "not a colour"), chosen, kClear, 0, chosen},
    };
    for (const Case& c : cases)
    {
        const cv::Mat mask = MakeClassMask(panel, c.cls, c.single);
        ASSERT_EQ(mask.size(), panel.size()) << c.name;
        ASSERT_EQ(mask.type(), CV_8UC4) << c.name;
        int marked = 0;
        for (int y = 0; y < panel.rows; ++y)
            for (int x = 0; x < panel.cols; ++x)
            {
                const cv::Vec4b out = mask.at<cv::Vec4b>(y, x);
                EXPECT_TRUE(out[3] == 0 || out[3] == 255) << c.name;
                const bool ofClass = c.pixels > 0 && panel.at<cv::Vec4b>(y, x) == c.pixel;
                EXPECT_EQ(out, ofClass ? c.paint : kClear) << c.name << " at " << x << "," << y;
                // Counting what was painted guards the table as well: a row whose pixel value
                // matched nothing in the panel would pass the comparison above but miss its count.
                marked += out != kClear;
            }
        EXPECT_EQ(marked, c.pixels) << c.name;
    }
    // An image that is empty or lacks the alpha channel gives an empty mask.
    EXPECT_TRUE(MakeClassMask(cv::Mat(), Named("Sand"), std::nullopt).empty());
    EXPECT_TRUE(MakeClassMask(cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(0)), Named("Sand"), std::nullopt).empty());
}

TEST(ClassMasks, FileNamesAreCleanUniqueAndInsideTheFolder)
{
    // The names hold a slash, a control character, nothing at all, a backslash, and four that
    // compete for "Sand". The escape \x01 ends before the y because y is not a hexadecimal digit.
    const std::vector<Class> classes = {Named("a/b"),  Named("x\x01y"),  Named(""),         Named("Sand"),
                                        Named("Sand"), Named("Sand_2"), Named("back\\slash"), Named("sand")};
    // The unnamed class takes its position, 3. The second "Sand" cannot become Sand_2, since a
    // later class owns that name, and gets _3. The lower-case "sand" counts as the same name, as
    // it would on a file system that ignores case, and with _2 and _3 gone it gets _4.
    const std::vector<wxString> expected = {"Core_ab.png",   "Core_xy.png",     "Core_Class3.png",
                                            "Core_Sand.png", "Core_Sand_3.png", "Core_Sand_2.png",
                                            "Core_backslash.png", "Core_sand_4.png"};
    EXPECT_EQ(MaskFileNames(classes, "Core_", "png"), expected);
    // Nothing but dots would name a folder; separators in the base name go too.
    EXPECT_EQ(MaskFileNames({Named("..")}, "", ""), std::vector<wxString>{"Class1"});
    // Only the two slashes are dropped from "../up/". The dots that stay are harmless to the path,
    // as "..upSand.tif" is one plain file name.
    EXPECT_EQ(MaskFileNames({Named("Sand")}, "../up/", "tif"), std::vector<wxString>{"..upSand.tif"});

    TempDir dir;
    ExportClassesSettings settings{"Core_", FileTypeTif, dir.path, "#ffffff", false};
    const std::vector<wxString> paths = MaskFilePaths(classes, settings);
    ASSERT_EQ(paths.size(), classes.size());
    // A set merges equal paths, so an unchanged size means that no mask overwrites another.
    EXPECT_EQ(std::set<wxString>(paths.begin(), paths.end()).size(), paths.size());
    for (const wxString& path : paths)
    {
        EXPECT_TRUE(LiesInsideDirectory(path, dir.path)) << path;
        EXPECT_TRUE(path.EndsWith(".tif")) << path;
    }
    EXPECT_EQ(MaskFileExtension(FileType()), "png");
}

TEST(ClassMasks, InsideTheDirectoryMeansDirectlyInsideIt)
{
    struct Case
    {
        const char* path;
        const char* directory;
        bool inside;
    };
    // Dots are resolved before the comparison: "/tmp/x/../a.png" is really /tmp/a.png and lies
    // outside, while "/tmp/x/./a.png" lies inside. A file in a subfolder does not count, and an
    // empty directory holds nothing.
    const Case cases[] = {
        {"/tmp/x/a.png", "/tmp/x", true},
        {"/tmp/x/a.png", "/tmp/x/", true},
        {"/tmp/x/./a.png", "/tmp/x", true},
        {"/tmp/x/../a.png", "/tmp/x", false},
        {"/tmp/x/sub/a.png", "/tmp/x", false},
        {"/tmp/x/..", "/tmp/x", false},
        {"/tmp/y/a.png", "/tmp/x", false},
        {"/tmp/x/a.png", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LiesInsideDirectory(c.path, c.directory), c.inside) << c.path << " in " << c.directory;
}

TEST(ClassMasks, BaseNamesAndDirectoriesThatCannotBeUsedAreRefused)
{
    TempDir dir;
    const wxString file = dir.path + "/plain.txt";
    // The temporary stream closes at the end of this statement, so the file is on disk before it
    // is offered as a folder.
    std::ofstream(file.utf8_string()) << "x";
    struct Case
    {
        const char* baseName;
        bool refused;
    };
    // A refusal is a text, and an empty one means accepted. Two dots in a row are refused even
    // inside a name, a single dot is not.
    const Case names[] = {{"Core_", false}, {"", true}, {"a/b", true}, {"a\\b", true}, {"..", true}, {"x..y", true},
                          {"a.b", false}};
    for (const Case& c : names)
        EXPECT_EQ(!MaskBaseNameRefusal(c.baseName).empty(), c.refused) << c.baseName;
    EXPECT_TRUE(MaskDirectoryRefusal(dir.path).empty());
    for (const wxString& bad : {wxString(), dir.path + "/missing", file})
        EXPECT_FALSE(MaskDirectoryRefusal(bad).empty()) << bad;
}

TEST(ClassMasks, AllMasksAreWrittenIntoTheFolderAndReadBack)
{
    const cv::Mat panel = Panel();
    const std::vector<Class> classes = {Named("Sand", "#FF0000"), Named("Shale", "#00FF00"),
                                        Named("Background", "#00000000")};
    for (const FileType& type : {FileTypePng, FileTypeTif, FileTypeWebP})
    {
        TempDir dir;
        // Only TIF turns the single colour on, so one loop covers both ways of choosing the paint.
        const ExportClassesSettings settings{"Core_", type, dir.path, "#102030", type.description == "TIF"};
        EXPECT_TRUE(ExistingMaskFiles(classes, settings).empty());
        const MaskExportResult result = WriteClassMasks(panel, classes, settings);
        EXPECT_EQ(result.written, 3) << type.description;
        EXPECT_EQ(result.total, 3);
        EXPECT_TRUE(result.failed.empty());
        const std::vector<wxString> paths = MaskFilePaths(classes, settings);
        EXPECT_EQ(ExistingMaskFiles(classes, settings), paths);
        EXPECT_EQ(paths[0], dir.path + "/Core_Sand." + type.extensions.front());
        for (size_t i = 0; i < classes.size(); ++i)
        {
            // Without IMREAD_UNCHANGED the alpha channel would be dropped and the type check below
            // would fail.
            const cv::Mat read = cv::imread(paths[i].utf8_string(), cv::IMREAD_UNCHANGED);
            ASSERT_EQ(read.type(), CV_8UC4) << paths[i];
            const cv::Mat expected = MakeClassMask(panel, classes[i], MaskColour(settings));
            // The infinity norm is the largest difference in any channel, so zero demands a
            // lossless file, from WebP too.
            EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0) << paths[i];
        }
    }
}

TEST(ClassMasks, MasksThatCannotBeWrittenAreCountedAsFailed)
{
    TempDir dir;
    const wxString file = dir.path + "/plain.txt";
    std::ofstream(file.utf8_string()) << "x";
    const std::vector<Class> classes = {Named("Sand", "#FF0000"), Named("Shale", "#00FF00")};
    struct Case
    {
        const char* name;
        wxString directory;
        cv::Mat image;
    };
    // The first three rows have no usable folder, the last has a good folder but no picture. Both
    // kinds count every class in the total and list its path as failed.
    const Case cases[] = {
        {"missing folder", dir.path + "/missing", Panel()},
        {"a file for a folder", file, Panel()},
        {"no folder", wxString(), Panel()},
        {"no image", dir.path, cv::Mat()},
    };
    for (const Case& c : cases)
    {
        const ExportClassesSettings settings{"Core_", FileTypePng, c.directory, "#ffffff", false};
        const MaskExportResult result = WriteClassMasks(c.image, classes, settings);
        EXPECT_EQ(result.written, 0) << c.name;
        EXPECT_EQ(result.total, 2) << c.name;
        EXPECT_EQ(result.failed, MaskFilePaths(classes, settings)) << c.name;
    }
    // A name the file system refuses (longer than 255 bytes) fails alone, after the folder checks.
    const std::vector<Class> oneTooLong = {Named("Sand", "#FF0000"), Named(wxString('x', 300), "#00FF00")};
    const ExportClassesSettings intoFolder{"Core_", FileTypePng, dir.path, "#ffffff", false};
    // With "Core_" and ".png" the long name has 309 characters. The mask before it must still be
    // written.
    const MaskExportResult partly = WriteClassMasks(Panel(), oneTooLong, intoFolder);
    EXPECT_EQ(partly.written, 1);
    EXPECT_EQ(partly.total, 2);
    EXPECT_EQ(partly.failed, std::vector<wxString>{MaskFilePaths(oneTooLong, intoFolder)[1]});
    // The one mask that was written goes first, so that the last check finds a file only if a
    // failed export left one behind.
    wxRemoveFile(dir.path + "/Core_Sand.png");
    EXPECT_FALSE(wxFileName::DirExists(dir.path + "/missing"));
    EXPECT_TRUE(ExistingMaskFiles(classes, {"Core_", FileTypePng, dir.path, "#ffffff", false}).empty());
}

// libpng's writer refuses a picture over a million pixels wide, and wrote no mask of a panel of
// 1048576 x 1 while the export told of no reason: PNG masks go through the program's own writer
// and are written; a format that cannot hold the panel (WebP, 16383 pixels a side) writes none
// and says why.
TEST(ClassMasks, MasksOfAMillionColumnsAreWrittenOrRefusedWithTheFormatsBound)
{
    constexpr int kCols = 1048576;
    cv::Mat panel(1, kCols, CV_8UC4, cv::Scalar(kGreen));
    // The first 349525 columns are red and the other 699051 green, so both masks have something to
    // mark.
    panel.colRange(0, kCols / 3).setTo(cv::Scalar(kRed));
    const std::vector<Class> classes = {Named("Sand", "#FF0000"), Named("Shale", "#00FF00")};
    {
        TempDir dir;
        const ExportClassesSettings settings{"Wide_", FileTypePng, dir.path, "", false};
        const MaskExportResult result = WriteClassMasks(panel, classes, settings);
        EXPECT_EQ(result.written, 2);
        EXPECT_TRUE(result.failed.empty());
        EXPECT_TRUE(result.reason.empty());
        for (const wxString& path : MaskFilePaths(classes, settings))
        {
            std::ifstream file(path.utf8_string(), std::ios::binary);
            // The extra parentheses around the first iterator keep this from being read as the
            // declaration of a function.
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            OpenCv2WxUtils::PngHeader header;
            // The size is taken from the file's header, without decoding the picture.
            ASSERT_TRUE(OpenCv2WxUtils::ReadPngHeader(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                      bytes.size(), header))
                << path;
            EXPECT_EQ(header.width, std::uint32_t(kCols));
            EXPECT_EQ(header.height, 1u);
        }
    }
    {
        TempDir dir;
        const ExportClassesSettings settings{"Wide_", FileTypeWebP, dir.path, "", false};
        const MaskExportResult result = WriteClassMasks(panel, classes, settings);
        EXPECT_EQ(result.written, 0);
        EXPECT_EQ(result.failed.size(), 2u);
        EXPECT_NE(result.reason.Find("16383"), wxNOT_FOUND) << result.reason;
        EXPECT_TRUE(ExistingMaskFiles(classes, settings).empty());
    }
}
