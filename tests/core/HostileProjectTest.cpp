#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <wx/mstream.h>
#include <wx/zipstrm.h>

#include "JsonText.h"
#include "OpenCv2WxUtils.h"
#include "OutsideText.h"
#include "Serializers/voProjectLoader.h"
#include "support/ChildBudget.h"
#include "support/HostileImages.h"
#include "support/HostileProjects.h"
#include "support/LogCapture.h"
#include "support/Panels.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace
{
// How a load in a child process ended, as its exit code.
enum Outcome : int
{
    kLoaded = 10,
    kLoadedWithoutAnImage = 11,  // loaded, but a panel has no image
    kRefused = 12,
    kRefusedChangingTheProject = 13,
    kOutOfMemory = 14,  // an allocation failed: the file was stopped by the limit, not by the reader
    kThrew = 15,
    kNoLimit = childbudget::kNoLimit,
};

// Runs in the child of a death test: loads the file within the budget of ChildBudget.h, writes
// the log to stderr and exits with the outcome.
[[noreturn]] void LoadWithinBudget(const std::string& path)
{
    childbudget::HoldToBudget();
    int outcome = kThrew;
    {
        LogCapture log;
        try
        {
            Project project;
            project.Version = "untouched";
            if (voProjectLoader::LoadProject(wxString::FromUTF8(path), project))
                outcome = std::all_of(project.Panels.begin(), project.Panels.end(),
                                      [](const Panel& p) { return !p.engine.image.empty(); })
                              ? kLoaded
                              : kLoadedWithoutAnImage;
            else
                outcome = project.Version == "untouched" && project.Panels.empty() ? kRefused
                                                                                    : kRefusedChangingTheProject;
        }
        catch (...)
        {
            outcome = kThrew;
        }
        for (const std::string& message : log.messages)
        {
            std::fprintf(stderr, "%s\n", message.c_str());
            if (childbudget::TellsOfFailedAllocation(message))
                outcome = kOutOfMemory;
        }
    }
    std::fflush(stderr);
    ::_exit(outcome);
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// A project file of the definition of panel "x" and one image entry for it.
std::string WithImage(const hostile::Content& image, std::optional<std::uint32_t> declaredSize = std::nullopt)
{
    return hostile::MakeZip({{"p.json", {hostile::Definition("x")}, std::nullopt},
                             {"images/x.png", image, declaredSize}});
}

std::string WithDefinition(const hostile::Content& definition, std::optional<std::uint32_t> declaredSize = {})
{
    return hostile::MakeZip({{"p.json", definition, declaredSize}});
}

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

// Zeros after the given first bytes.
hostile::Content ThenZeros(const std::string& first, std::uint64_t mebibytes)
{
    return {first, std::string(kMiB, '\0'), mebibytes, ""};
}

Project SmallProject(int panels, int classes)
{
    Project project;
    project.Version = "0.6";
    project.Panels.reserve(panels);
    for (int i = 0; i < panels; ++i)
    {
        Panel panel;
        panel.name = wxString::Format("Panel %d", i);
        panel.engine.SetImage(MakeImage(3, 2, {kRed, kGreen, kBlue, kBlue, kGreen, kRed}), 0.25, 3.0);
        std::vector<std::shared_ptr<Class>> list;
        for (int c = 0; c < classes; ++c)
            list.push_back(std::make_shared<Class>(true, wxString::Format("#%06X", c * 977),
                                                   wxString::Format("Class %d", c), c % 2 == 0));
        panel.engine.classes = list;
        project.Panels.push_back(std::move(panel));
    }
    project.Active = project.Panels.front().name;
    return project;
}

class HostileProject : public TestFolder
{
protected:
    HostileProject() : TestFolder("tavro-hostile-") {}
};
}  // namespace

// Each file is small, and would make a reader that trusts what it declares allocate gigabytes
// or take seconds. Loaded in a child whose address space is held to 300 MB above what it has,
// each must be refused, or loaded, by the reader's own checks: an allocation that fails, a
// signal, or a half-filled project fails the case.
TEST_F(HostileProject, SmallFilesAreRefusedOrLoadedWithinTheBudget)
{
    using namespace hostile;
    struct Case
    {
        const char* what;
        std::function<std::string()> file;
        Outcome outcome;
        const char* message;  // what the log says (a regular expression)
    };
    const std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16384 +X 16384\n" + std::string(64, '\x02');
    const std::string pfm = "PF\n16384 16384\n-1.0\n" + std::string(64, '\0');
    const std::string pgm = "P5\n16384 16384\n65535\n" + std::string(64, '\0');
    std::string badHeader = PngHeaderOnly(64, 64, 8, 6);
    badHeader[20] ^= 0x01;  // the width, without its checksum following
    const std::vector<Case> cases = {
        {"PNG declaring 4294967295 x 4294967295",
         [] { return WithImage(PngHeaderOnly(4294967295u, 4294967295u, 8, 6)); }, kLoadedWithoutAnImage,
         "Could not decode x: at 4294967295 x 4294967295 pixels"},
        {"PNG declaring 100000 x 100000", [] { return WithImage(PngHeaderOnly(100000, 100000, 8, 6)); },
         kLoadedWithoutAnImage, "Could not decode x: at 100000 x 100000 pixels"},
        {"16-bit RGBA PNG of 12000 x 12000 (1152 MB decoded)",
         [] { return WithImage(PngHeaderOnly(12000, 12000, 16, 6)); }, kLoadedWithoutAnImage,
         "at 12000 x 12000 pixels of 16 bits a sample it would take more than the 1024 MiB"},
        {"8-bit RGB PNG of 13000 x 13000 (507 MB decoded, 676 MB as a panel)",
         [] { return WithImage(PngHeaderOnly(13000, 13000, 8, 2)); }, kLoadedWithoutAnImage,
         "Could not decode x: at 13000 x 13000 pixels"},
        {"8-bit RGBA PNG a row over the budget", [] { return WithImage(PngHeaderOnly(16384, 16385, 8, 6)); },
         kLoadedWithoutAnImage, "Could not decode x: at 16384 x 16385 pixels"},
        {"PNG signature with a damaged header", [&] { return WithImage(badHeader); }, kLoadedWithoutAnImage,
         "Could not decode x: its PNG header is damaged"},
        {"RLE bitmap of 16384 x 16384 named images/x.png", [] { return WithImage(RleBmp(16384, 16384)); },
         kLoadedWithoutAnImage, "Could not decode x: it is not a PNG image"},
        {"Radiance HDR of 16384 x 16384", [&] { return WithImage(hdr); }, kLoadedWithoutAnImage,
         "Could not decode x: it is not a PNG image"},
        {"PFM of 16384 x 16384", [&] { return WithImage(pfm); }, kLoadedWithoutAnImage,
         "Could not decode x: it is not a PNG image"},
        {"16-bit PGM of 16384 x 16384", [&] { return WithImage(pgm); }, kLoadedWithoutAnImage,
         "Could not decode x: it is not a PNG image"},
        {"image entry declaring 1000 bytes that inflates to 256 MiB",
         [] { return WithImage(ThenZeros(PngSignatureAndHeader(64, 64, 8, 6), 256), 1000); }, kRefused,
         "Could not read entry images/x.png: it holds more than the 1000 bytes it declares"},
        {"definition declaring 1000 bytes that inflates to 256 MiB",
         [] { return WithDefinition(ThenZeros(Definition("x"), 256), 1000); }, kRefused,
         "Could not read entry p.json: it holds more than the 1000 bytes it declares"},
        {"1 x 1 PNG in an entry of 200 MiB", [] { return WithImage(ThenZeros(PngHeaderOnly(1, 1, 8, 6), 200), {}); },
         kLoadedWithoutAnImage,
         "Could not decode x: its entry holds [0-9]+ bytes, more than a PNG of 1 x 1 pixels needs"},
        {"definition of 64 million [", [] { return WithDefinition(Repeated("", "[", 64'000'000, "")); }, kRefused,
         "Entry p.json is too large"},
        {"definition of 10 million [", [] { return WithDefinition(Repeated("", "[", 10'000'000, "")); }, kRefused,
         "The project definition in .* is too complex to load: it nests deeper than 64 levels"},
        {"definition of 22 million empty objects",
         [] { return WithDefinition(Repeated("[{}", ",{}", 22'000'000 - 1, "]")); }, kRefused,
         "Entry p.json is too large"},
        {"definition of 5 million empty objects",
         [] { return WithDefinition(Repeated("[{}", ",{}", 5'000'000 - 1, "]")); }, kRefused,
         "too complex to load: it holds more than 1048576 values"},
        {"definition of a million empty panels",
         [] {
             const std::string head = R"({"Version":"0.6","Active":"","Panels":[{})";
             return WithDefinition(Repeated(head, ",{}", 1'000'000 - 1, "]}"));
         },
         kRefused, "has 1000000 panels, more than the 10000 a project may have"},
        {"12000 image entries", [] { return ManyImageEntries(12000, ""); }, kRefused,
         "the project file is damaged: it holds more than the 10016 entries a project may have"},
        {"three entries of one name for one panel of 8192 x 8192",
         [] { return ManyImageEntries(3, ZeroPng(8192, 8192, 8, 6), EntryLayout::SameName); }, kRefused,
         "the project file is damaged: it holds 4 entries, more than its definition and the pictures of its 1 "
         "panels"},
        {"200 entries overlapping the compressed data of an 8192 x 8192 panel",
         [] { return ManyImageEntries(200, ZeroPng(8192, 8192, 8, 6), EntryLayout::Overlapping); }, kRefused,
         "the project file is damaged: its entries overlap"},
        {"a panel whose pixel size is 1.7e308",
         [] {
             std::string definition = Definition("x");
             definition.insert(definition.find("\"Classes\""), "\"PixSize\":1.7e308,");
             return MakeZip({{"p.json", {definition}, std::nullopt}, {"images/x.png", {ZeroPng(2, 2, 8, 6)}, std::nullopt}});
         },
         kRefused, "is damaged: PixSize must be a number from 1e-09 to 1e\\+09"},
        {"1 x 1 panel carrying 250 zTXt chunks of 8 MB", [] { return WithImage(TextChunkPng(250, 8'000'000)); },
         kLoaded, "Extracted image x"},
        {"50-megapixel RGBA panel", [] { return WithImage(ZeroPng(7072, 7072, 8, 6)); }, kLoaded,
         "Extracted image x"},
        {"16-megapixel 16-bit RGBA panel", [] { return WithImage(ZeroPng(4000, 4000, 16, 6)); }, kLoaded,
         "Extracted image x"},
    };
    for (const Case& c : cases)
    {
        const fs::path path = dir / "hostile.vorn";
        const std::string file = c.file();
        ASSERT_LT(file.size(), 2'000'000u) << c.what;
        WriteFile(path, file);
        EXPECT_EXIT(LoadWithinBudget(path.string()), ::testing::ExitedWithCode(c.outcome), c.message) << c.what;
    }

    // A project of the program's own still loads whole in the same budget.
    ASSERT_TRUE(voProjectLoader::SaveProject(Path("valid.vorn"), SmallProject(2, 3)));
    EXPECT_EXIT(LoadWithinBudget((dir / "valid.vorn").string()), ::testing::ExitedWithCode(kLoaded),
                "Extracted image Panel 1");
}

// The images of a project share one budget, taken from their headers before any is decoded: a
// file of many panels each within the budget of one image is refused at once, without its
// images being decoded (which the child's 300 MB would not hold), while a few small ones load.
TEST_F(HostileProject, ManyPanelsOverTheWholeFileBudgetAreRefusedFromTheirHeaders)
{
    const std::string atBudget = hostile::ZeroPng(16384, 16384, 8, 6);  // 1 GiB as a panel
    struct Case
    {
        const char* what;
        int panels;
        const std::string& png;
        Outcome outcome;
        const char* message;
    };
    const std::string medium = hostile::ZeroPng(12000, 12000, 8, 6);  // 549 MiB
    const std::string small = hostile::ZeroPng(2000, 2000, 8, 6);   // 15 MiB
    const Case cases[] = {
        {"16 panels at the budget of one image", 16, atBudget, kRefused,
         "The images of .* would take 16384 MiB to load, more than the 1024 MiB the images of a project may take"},
        {"17 panels at the budget of one image", 17, atBudget, kRefused, "would take 17408 MiB to load"},
        {"2 panels of 144 megapixels", 2, medium, kRefused, "would take 1099 MiB to load, more than the 1024 MiB"},
        {"8 panels of 4 megapixels", 8, small, kLoaded, "Extracted image p7"},
    };
    for (const Case& c : cases)
    {
        const fs::path path = dir / "panels.vorn";
        WriteFile(path, hostile::ManyPanels(c.panels, c.png));
        EXPECT_EXIT(LoadWithinBudget(path.string()), ::testing::ExitedWithCode(c.outcome), c.message) << c.what;
    }
}

// Names and colour texts are read without control characters, a NUL anywhere else is dropped:
// what is read is what a save writes (which ends a text at a NUL), so a project saved and
// opened again is the project that was opened.
TEST_F(HostileProject, ControlCharactersAreCleanedWhenReadSoThatSavesReadBackEqual)
{
    struct Case
    {
        const char* what;
        std::string panel, entry, className, colour, source;  // as stored
        std::string expectPanel, expectClass, expectColour, expectSource;  // as read
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"a NUL inside a class name", "x", "x", "Sand" + nul + "stone", "#FF0000", "", "x", "Sandstone", "#FF0000", ""},
        {"a NUL after a colour", "x", "x", "Clay", "#00FF00" + nul, "", "x", "Clay", "#00FF00", ""},
        {"a NUL inside a colour", "x", "x", "Clay", "#00" + nul + "FF00", "", "x", "Clay", "#00FF00", ""},
        {"line breaks, a tab, DEL and a C1 control in a class name", "x", "x", "Cl\nay\t\x7F\xC2\x85", "#0000FF",
         "", "x", "Clay", "#0000FF", ""},
        {"a NUL inside a panel name", "x" + nul + "y", "xy", "Clay", "#0000FF", "", "xy", "Clay", "#0000FF", ""},
        {"a control character in a panel name and its entry", "x\x01", "x\x01", "Clay", "#0000FF", "", "x", "Clay",
         "#0000FF", ""},
        {"a NUL inside the source", "x", "x", "Clay", "#0000FF", "/data/c" + nul + "ore.png", "x", "Clay", "#0000FF",
         "/data/core.png"},
        {"a line break inside the source, kept", "x", "x", "Clay", "#0000FF", "/data/c\nore.png", "x", "Clay",
         "#0000FF", "/data/c\nore.png"},
    };
    std::vector<unsigned char> png;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(2, 3, CV_8UC4, cv::Scalar(0, 0, 255, 255)), png));
    for (const Case& c : cases)
    {
        const nlohmann::json definition = {
            {"Version", "0.6"},
            {"Active", c.panel},
            {"Panels",
             {{{"Name", c.panel},
               {"Filename", "images/" + c.entry + ".png"},
               {"Metadata", {{"Rotation", 0.0}, {"SourceLink", c.source}}},
               {"Panel",
                {{"Classes", {{{"Colour", c.colour}, {"Name", c.className}, {"Show", true}, {"Use", true}}}},
                 {"PixSize", 0.5},
                 {"ScaleFactor", 1.0}}}}}}};
        WriteFile(dir / "names.vorn",
                  hostile::MakeZip({{"p.json", {definition.dump()}, std::nullopt},
                                    {"images/" + c.entry + ".png", {std::string(png.begin(), png.end())}, std::nullopt}}));
        Project read;
        ASSERT_TRUE(voProjectLoader::LoadProject(Path("names.vorn"), read)) << c.what;
        ASSERT_EQ(read.Panels.size(), 1u) << c.what;
        const Panel& panel = read.Panels.front();
        EXPECT_EQ(panel.name.utf8_string(), c.expectPanel) << c.what;
        EXPECT_EQ(read.Active.utf8_string(), c.expectPanel) << c.what;
        ASSERT_FALSE(panel.engine.image.empty()) << c.what;
        ASSERT_EQ(panel.engine.classes.size(), 1u) << c.what;
        EXPECT_EQ(panel.engine.classes[0]->Name.utf8_string(), c.expectClass) << c.what;
        EXPECT_EQ(panel.engine.classes[0]->Colour.utf8_string(), c.expectColour) << c.what;
        EXPECT_EQ(panel.metadata.SourceLink.utf8_string(), c.expectSource) << c.what;

        ASSERT_TRUE(voProjectLoader::SaveProject(Path("saved.vorn"), read)) << c.what;
        Project again;
        ASSERT_TRUE(voProjectLoader::LoadProject(Path("saved.vorn"), again)) << c.what;
        ASSERT_EQ(again.Panels.size(), 1u) << c.what;
        EXPECT_EQ(again.Active, read.Active) << c.what;
        EXPECT_EQ(again.Panels[0].name, panel.name) << c.what;
        EXPECT_EQ(again.Panels[0].engine.GetClasses(Corvane::All), panel.engine.GetClasses(Corvane::All)) << c.what;
        EXPECT_EQ(again.Panels[0].metadata.SourceLink, panel.metadata.SourceLink) << c.what;
        EXPECT_FALSE(again.Panels[0].engine.image.empty()) << c.what;
    }
}

TEST_F(HostileProject, RealProjectsFitTheLimits)
{
    // Hundreds of panels with dozens of classes each.
    const Project project = SmallProject(300, 60);
    ASSERT_TRUE(voProjectLoader::SaveProject(Path("big.vorn"), project));
    Project loaded;
    LogCapture log;
    ASSERT_TRUE(voProjectLoader::LoadProject(Path("big.vorn"), loaded));
    ASSERT_EQ(loaded.Panels.size(), 300u);
    for (const Panel& panel : loaded.Panels)
    {
        EXPECT_EQ(panel.engine.image.size(), cv::Size(3, 2));
        EXPECT_EQ(panel.engine.classes.size(), 60u);
    }

    // PNGs of every colour type and depth within the budget become eight-bit BGRA panels.
    struct Format
    {
        int bitDepth;
        int colourType;
    };
    for (const Format f : {Format{1, 0}, Format{8, 0}, Format{16, 0}, Format{8, 2}, Format{16, 2}, Format{4, 3},
                           Format{8, 4}, Format{16, 4}, Format{8, 6}, Format{16, 6}})
    {
        std::string png = hostile::ZeroPng(5, 3, f.bitDepth, f.colourType);
        if (f.colourType == 3)  // a palette of one black colour
            png.insert(OpenCv2WxUtils::PngHeaderBytes, hostile::PngChunk("PLTE", std::string(3, '\0')));
        WriteFile(dir / "format.vorn", WithImage(png));
        Project one;
        ASSERT_TRUE(voProjectLoader::LoadProject(Path("format.vorn"), one)) << f.bitDepth << "/" << f.colourType;
        const cv::Mat& image = one.Panels.at(0).engine.image;
        EXPECT_EQ(image.type(), CV_8UC4) << f.bitDepth << "/" << f.colourType;
        EXPECT_EQ(image.size(), cv::Size(5, 3)) << f.bitDepth << "/" << f.colourType;
    }
}

TEST_F(HostileProject, DefinitionLimitsAreWhereTheySay)
{
    struct Case
    {
        const char* what;
        std::string extra;  // added to a definition of one panel
        bool loads;
        const char* message;
    };
    // The definition of one panel holds 17 values and 14 member names; an extra array adds its
    // name, itself and its members.
    const std::size_t ownValues = 17 + 14 + 2;
    const std::size_t members = voProjectLoader::MaxDefinitionValues - ownValues;
    auto numbers = [](std::size_t count) {
        std::string list = R"(,"Extra":[)";
        for (std::size_t i = 0; i < count; ++i)
            list += i == 0 ? "0" : ",0";
        return list + "]";
    };
    // The definition's object is the first level.
    auto nested = [](int levels) { return R"(,"Extra":)" + std::string(levels, '[') + std::string(levels, ']'); };
    const Case cases[] = {
        {"64 levels", nested(voProjectLoader::MaxDefinitionDepth - 1), true, ""},
        {"65 levels", nested(voProjectLoader::MaxDefinitionDepth), false, "it nests deeper than 64 levels"},
        {"as many values as allowed", numbers(members), true, ""},
        {"one value more", numbers(members + 1), false, "it holds more than 1048576 values and member names"},
    };
    for (const Case& c : cases)
    {
        WriteFile(dir / "p.vorn", hostile::MakeZip({{"p.json", {hostile::Definition("x", c.extra)}, std::nullopt}}));
        Project project;
        project.Version = "untouched";
        LogCapture log;
        EXPECT_EQ(voProjectLoader::LoadProject(Path("p.vorn"), project), c.loads) << c.what;
        EXPECT_TRUE(log.Contains(c.message)) << c.what;
        if (c.loads)
            EXPECT_EQ(project.Panels.size(), 1u) << c.what;
        else
            EXPECT_EQ(project.Version, "untouched") << c.what;
    }
}

TEST(HostileFiles, GeneratorsMakeWhatTheySay)
{
    // Repeated chunks inflate to the whole content, with its checksum.
    const hostile::Content content{"head:", "chunk.", 3, ":tail"};
    const std::string zip = hostile::MakeZip({{"a.txt", content, std::nullopt}});
    wxMemoryInputStream in(zip.data(), zip.size());
    wxZipInputStream reader(in);
    std::unique_ptr<wxZipEntry> entry(reader.GetNextEntry());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetSize(), 28);
    char text[64] = {};
    reader.Read(text, sizeof(text));
    EXPECT_EQ(std::string(text, reader.LastRead()), "head:chunk.chunk.chunk.:tail");
    EXPECT_NE(reader.GetLastError(), wxSTREAM_READ_ERROR);  // length and checksum agree

    const std::string png = hostile::ZeroPng(300, 200, 16, 2);
    const cv::Mat decoded = cv::imdecode(Bytes(png), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.type(), CV_16UC3);
    EXPECT_EQ(decoded.size(), cv::Size(300, 200));
    EXPECT_EQ(cv::countNonZero(decoded.reshape(1)), 0);
    EXPECT_FALSE(cv::imdecode(Bytes(hostile::RleBmp(4, 4)), cv::IMREAD_UNCHANGED).empty());
}

// The plain decoder (the project images' own, behind their header checks) keeps its pixel limit
// for every format, and the sizes headers declare are multiplied without wrapping around. The
// roads into the program read through ImageReader (ImageReaderTest.cpp).
TEST(DeclaredImageSizes, ImportRefusesVastHeadersWithoutWrapping)
{
    std::string jpeg("\xFF\xD8\xFF\xC0\x00\x11\x08\xFF\xFF\xFF\xFF\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 21);
    jpeg += std::string(16, '\0');
    const std::string cases[] = {
        hostile::PngHeaderOnly(4294967295u, 4294967295u, 8, 6),  // a signed product wraps to below 0
        hostile::PngHeaderOnly(4294967295u, 2, 8, 6),
        hostile::PngHeaderOnly(65536, 65536, 8, 6),
        jpeg,  // 65535 x 65535
    };
    for (const std::string& bytes : cases)
    {
        LogCapture log;
        EXPECT_TRUE(OpenCv2WxUtils::DecodeImage(Bytes(bytes)).empty());
        EXPECT_TRUE(log.Contains("Image is too large")) << (log.messages.empty() ? "" : log.messages.front());
    }
    LogCapture log;
    EXPECT_TRUE(OpenCv2WxUtils::DecodeImage(Bytes(hostile::PngHeaderOnly(4294967295u, 4294967295u, 8, 6)))
                    .empty());
    EXPECT_TRUE(log.Contains("18446744065119617025 pixels"));
}

TEST(DeclaredImageSizes, ImportStillTakesOtherFormats)
{
    cv::Mat image(3, 5, CV_8UC3, cv::Scalar(10, 200, 30));
    for (const char* ext : {".bmp", ".tiff", ".jpg", ".webp", ".png", ".pgm"})
    {
        std::vector<unsigned char> bytes;
        const cv::Mat source = std::string(ext) == ".pgm" ? cv::Mat(3, 5, CV_8UC1, cv::Scalar(7)) : image;
        ASSERT_TRUE(cv::imencode(ext, source, bytes)) << ext;
        const cv::Mat decoded = OpenCv2WxUtils::DecodeImage(bytes);
        EXPECT_EQ(decoded.size(), cv::Size(5, 3)) << ext;
    }
}

// Names of 65 000 characters, of the panels and of their entries, reach the log cut to what a
// message carries: the log pane and the message box of a failed load lay out a few hundred
// characters, not megabytes.
TEST_F(HostileProject, LongNamesAreCutInWhatIsLogged)
{
    nlohmann::json panels = nlohmann::json::array();
    std::vector<hostile::ZipItem> items{{"p.json", {}, std::nullopt}};
    for (int i = 0; i < 7; ++i)
    {
        const std::string name = std::string(65000, 'a') + std::to_string(i);
        panels.push_back({{"Name", name},
                          {"Filename", "images/" + name + ".png"},
                          {"Metadata", {{"Rotation", 0.0}, {"SourceLink", ""}}},
                          {"Panel", {{"Classes", nlohmann::json::array()}}}});
        // Some pictures are named for no panel, some are no PNG, so that names are in warnings.
        items.push_back({"images/" + name + (i % 3 == 1 ? "x" : "") + ".png",
                         {i % 3 == 2 ? std::string("not a picture") : hostile::ZeroPng(1, 1, 8, 6)}, std::nullopt});
    }
    items.front().content = nlohmann::json{{"Version", "0.6"}, {"Active", "x"}, {"Panels", panels}}.dump();
    WriteFile(dir / "names.vorn", hostile::MakeZip(items));
    LogCapture log;
    Project project;
    ASSERT_TRUE(voProjectLoader::LoadProject(Path("names.vorn"), project));
    EXPECT_TRUE(log.Contains("No matching panel found for image aaaa"));
    EXPECT_TRUE(log.Contains("Could not decode aaaa"));
    std::size_t longest = 0;
    for (const std::string& message : log.messages)
        longest = std::max(longest, message.size() - std::min(message.size(), Path("names.vorn").utf8_string().size()));
    EXPECT_LT(longest, 3 * OutsideText::MaxChars);
}
