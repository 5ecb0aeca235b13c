/*
 * Exercises saving and loading of project archives through voProjectLoader, on real files in the
 * test folder. A saved project is a zip with one JSON definition, named after the file, and a PNG
 * for each panel under images/. Some tests save a project and load it back; others build archives
 * with WriteZip, or alter their bytes, to reach states that a save would not produce. A refused
 * save must leave the old file and no leftovers, and a refused load must leave the caller's
 * Project as it was, which a Version of "untouched" makes visible. LogCapture objects check the
 * messages logged on the way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "JsonForms.h"
#include "Serializers/voProjectLoader.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/Panels.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace
{
struct ZipItem
{
    std::string name;   // UTF-8; a trailing "/" makes a directory entry
    std::string bytes;
};

// Writes entry names as UTF-8 without the UTF-8 flag, as many zip tools do.
class UnflaggedUtf8 : public wxMBConvUTF8
{
public:
    // The zip writer asks the converter this question before it sets the UTF-8 flag on a non-ASCII
    // name. The conversion itself is inherited, so the name bytes are still UTF-8.
    bool IsUTF8() const override { return false; }
    // Streams keep a clone of the converter they are given. Without this override the clone would
    // be a plain wxMBConvUTF8, and the flag would be set again.
    wxMBConv* Clone() const override { return new UnflaggedUtf8(); }
};

// Writes the items in the order given, which matters to tests about first, later and duplicate
// entries. Names are not checked, so the same name may appear twice.
void WriteZip(const fs::path& path, const std::vector<ZipItem>& items, wxMBConv& conv = wxConvUTF8)
{
    wxFileOutputStream out(path.string());
    wxZipOutputStream zip(out, -1, conv);
    for (const auto& item : items)
    {
        const wxString name = wxString::FromUTF8(item.name);
        // The empty check comes first because back() on an empty string is undefined.
        if (!item.name.empty() && item.name.back() == '/')
            zip.PutNextDirEntry(name);
        else
        {
            zip.PutNextEntry(name);
            zip.Write(item.bytes.data(), item.bytes.size());
        }
    }
    // Close writes the central directory, so this must come before anything reads the file. A
    // failed ASSERT returns from WriteZip only: the test is marked as failed, but its caller runs
    // on.
    ASSERT_TRUE(zip.Close());
}

struct ReadItem
{
    std::string name;
    std::string bytes;
    int flags = 0;
};

// Returns the entries in archive order with their content unpacked. A null entry ends the loop
// both at the end of the archive and on an error, so a damaged archive gives fewer items; callers
// check the count or use at() where it matters.
std::vector<ReadItem> ReadZip(const fs::path& path)
{
    std::vector<ReadItem> items;
    wxFileInputStream in(path.string());
    wxZipInputStream zip(in);
    // GetNextEntry hands over ownership of the entry, hence the unique_ptr.
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry()))
    {
        ReadItem item{entry->GetName(wxPATH_UNIX).utf8_string(), {}, entry->GetFlags()};
        char buffer[4096];
        // A read gives at most one buffer, so an entry of 5000 bytes takes two reads with data.
        // The read that gives 0 ends this entry, not the archive.
        while (zip.Read(buffer, sizeof(buffer)).LastRead() > 0)
            item.bytes.append(buffer, zip.LastRead());
        items.push_back(item);
    }
    return items;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The empty braces make the end iterator. A file that cannot be opened gives an empty string
    // rather than an error.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file when the function returns. Existing content is truncated first.
    std::ofstream(path, std::ios::binary) << bytes;
}

// PNG is lossless, so tests may compare decoded pixels with the source exactly.
std::string Png(const cv::Mat& image)
{
    std::vector<unsigned char> bytes;
    cv::imencode(".png", image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Builds a panel whose pixel size, scale factor and profile differ from what the reader assumes
// when those keys are absent (1.0, 1.0 and -1), so a value lost on the way shows up. The non-ASCII
// class name and link test the text encoding.
Panel MakePanel(const std::string& utf8Name, const cv::Mat& image)
{
    Panel panel;
    panel.name = wxString::FromUTF8(utf8Name);
    panel.filename = "images/" + panel.name + ".png";
    panel.engine.SetImage(image, 0.25, 3.0);
    panel.engine.classes = MakeClasses({Class(true, "#FF0000", wxString::FromUTF8("Tonstein-Ü"), true),
                                        Class(true, "#00FF00", "Sand", false)});
    panel.engine.lastProfile = 1;
    panel.metadata.SourceLink = wxString::FromUTF8("C:\\Daten\\Aufschlüsse\\Kliff.png");
    panel.metadata.Rotation = -12.5;
    return panel;
}

Project MakeProject()
{
    Project project;
    project.Version = "0.6";
    project.Panels.reserve(2);
    project.Panels.push_back(MakePanel("Kliff Süd", MakeImage(3, 2, {kRed, kGreen, kBlue, kBlue, kGreen, kRed})));
    project.Panels.push_back(MakePanel("Profil Ω", MakeImage(2, 2, {kGreen, kGreen, kRed, kRed})));
    // The second panel is the active one, so a loader that simply took the first would be noticed.
    project.Active = project.Panels[1].name;
    return project;
}

// A definition naming one panel "a" without images.
std::string Definition(const std::string& panelName = "a")
{
    // The name is pasted into the JSON without escaping, so it must not hold quotes or
    // backslashes. Active stays "a" whatever the panel is called.
    return R"({"Active":"a","Panels":[{"Filename":"images/a.png","Metadata":{"Rotation":0.0,"SourceLink":""},"Name":")" +
           panelName + R"(","Panel":{"Classes":[{"Colour":"#FF0000","Name":"r","Show":true,"Use":true}]}}],"Version":"0.6"})";
}

bool SameImage(const cv::Mat& a, const cv::Mat& b)
{
    // The order matters: cv::norm throws on images of different size or type, so those are
    // compared first. The largest difference over all channels is 0 only when every value is
    // equal, alpha included.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

void PutLE32(std::string& bytes, size_t at, std::uint32_t value)
{
    // Stores the low byte first, as zip headers do: 10 becomes 0A 00 00 00. The four bytes are
    // overwritten in place, so the string must already reach at + 4.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The archive with the uncompressed size of its first entry changed in the local and the central
// header.
std::string WithDeclaredSize(std::string zip, std::uint32_t size)
{
    // The uncompressed size sits 22 bytes into a local header and 24 bytes into a central one.
    // Both are changed alike, so the two headers still agree with each other and only the data
    // contradicts them. The archive must contain both signatures.
    PutLE32(zip, zip.find("PK\x03\x04") + 22, size);
    PutLE32(zip, zip.find("PK\x01\x02") + 24, size);
    return zip;
}

class ProjectFile : public TestFolder
{
protected:
    ProjectFile() : TestFolder("tavro-project-") {}

    // Saves a project of the one panel and opens it again: its pixels come back as they were.
    void ExpectOpensAgain(const std::string& name, const cv::Mat& image)
    {
        // The panel's name also serves as file name and image entry name, so it must hold no path
        // separator. An ASSERT that fails here ends only this helper, not the calling test.
        Project project;
        project.Version = "0.6";
        project.Panels.push_back(MakePanel(name, image));
        project.Active = name;
        const std::string file = name + ".vorn";
        ASSERT_TRUE(voProjectLoader::SaveProject(Path(file), project));

        Project loaded;
        ASSERT_TRUE(voProjectLoader::LoadProject(Path(file), loaded));
        ASSERT_EQ(loaded.Panels.size(), 1u);
        EXPECT_TRUE(SameImage(loaded.Panels[0].engine.image, image));
    }
};
}  // namespace

TEST_F(ProjectFile, TwoPanelRoundTripWithNonAsciiNames)
{
    Project project = MakeProject();
    project.Panels[0].filename = "x.json";  // a stale entry name must not reach the file
    ASSERT_TRUE(voProjectLoader::SaveProject(Path("Cliff A.vorn"), project));
    // The complete listing is compared, so a temporary file left by the save would fail here too.
    EXPECT_EQ(Files(), std::vector<std::string>{"Cliff A.vorn"});

    const auto items = ReadZip(dir / "Cliff A.vorn");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "Cliff A.json");
    EXPECT_EQ(items[1].name, "images/Kliff Süd.png");
    EXPECT_EQ(items[2].name, "images/Profil Ω.png");
    // The flag is expected only where a name needs it: "Cliff A.json" is pure ASCII, while "Kliff
    // Süd.png" is not.
    EXPECT_EQ(items[0].flags & wxZIP_LANG_ENC_UTF8, 0);
    EXPECT_NE(items[1].flags & wxZIP_LANG_ENC_UTF8, 0);
    // The expected text comes from the project in memory, with only the stale "x.json" replaced by
    // the name derived from the panel. Saving must therefore write that name and change nothing
    // else.
    json expected = project;
    expected["Panels"][0]["Filename"] = "images/Kliff Süd.png";
    EXPECT_EQ(items[0].bytes, expected.dump());

    Project loaded;
    ASSERT_TRUE(voProjectLoader::LoadProject(Path("Cliff A.vorn"), loaded));
    EXPECT_EQ(loaded.Version, "0.6");
    EXPECT_EQ(loaded.Active, project.Active);
    ASSERT_EQ(loaded.Panels.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        const Panel& a = project.Panels[i];
        const Panel& b = loaded.Panels[i];
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.filename, "images/" + a.name + ".png");
        EXPECT_TRUE(SameImage(b.engine.image, a.engine.image)) << i;
        EXPECT_EQ(b.engine.GetClasses(Corvane::All), a.engine.GetClasses(Corvane::All));
        EXPECT_EQ(b.engine.pixelSize, 0.25);
        EXPECT_EQ(b.engine.scaleFactor, 3.0);
        EXPECT_EQ(b.engine.lastProfile, 1);
        EXPECT_EQ(b.metadata.SourceLink, a.metadata.SourceLink);
        EXPECT_EQ(b.metadata.Rotation, -12.5);
        // The counts are not part of the archive, so a loaded engine starts without them.
        EXPECT_TRUE(b.engine.counts.empty());
    }
}

// A panel above what smaller budgets hold (72 megapixels, 288 MB as BGRA) opens again once
// saved: the reader takes every panel that an import accepts.
TEST_F(ProjectFile, LargePanelsSavedOpenAgain)
{
    // Two flat colour bands keep the PNG small although the decoded picture is huge, and their
    // border at row 4000 would reveal rows that were lost or displaced.
    cv::Mat image(8000, 9000, CV_8UC4, cv::Scalar(kRed[0], kRed[1], kRed[2], 255));
    image(cv::Rect(0, 0, 9000, 4000)).setTo(cv::Scalar(kBlue[0], kBlue[1], kBlue[2], 255));
    ExpectOpensAgain("Large", image);
}

// A panel's picture is decoded with the reading's progress asked again every few rows: a stop
// said there ends the reading at once, as a stop between entries does (false, the project
// unchanged, nothing but verbose records), and a reading not stopped reads the picture whole.
TEST_F(ProjectFile, AStopIsHeardInsideAPanelsDecoding)
{
    cv::Mat image(3000, 500, CV_8UC4, cv::Scalar(kRed[0], kRed[1], kRed[2], 255));
    image.rowRange(1000, 2000).setTo(cv::Scalar(kBlue[0], kBlue[1], kBlue[2], 255));
    Project project;
    project.Version = "0.6";
    project.Panels.push_back(MakePanel("Tall", image));
    project.Active = "Tall";
    ASSERT_TRUE(voProjectLoader::SaveProject(Path("tall.vorn"), project));

    // The run without a stop shows that decoding asks more than twice. Without that proof the
    // second run, which stops at the second repeat, could pass for the wrong reason.
    for (const bool stop : {false, true})
    {
        SCOPED_TRACE(stop ? "stopped inside the decoding" : "not stopped");
        // Asks with the count of the entry before repeat while the entry's picture is decoded.
        int last = -1, repeats = 0, afterStop = 0;
        bool stopped = false;
        Project loaded;
        // A marker that no saved file here contains, so any write to the caller's project is seen.
        loaded.Version = "untouched";
        LogCapture log;
        const bool read = voProjectLoader::LoadProject(Path("tall.vorn"), loaded, [&](int done, int) {
            if (stopped)
                ++afterStop;
            // A call counts as a repeat when its count equals that of the call before. For counts
            // 1, 1, 1 the repeats go 0, 1, 2, and the third call is the one that answers stop. The
            // start value -1 keeps the first call from counting.
            repeats += done == last ? 1 : 0;
            last = done;
            // Once set, the stop stays set, so any call after it lands in afterStop.
            stopped = stopped || (stop && repeats == 2);
            return !stopped;
        });
        // Less severe wxLog levels have higher numbers, so this refuses errors, warnings and plain
        // messages but lets verbose records through.
        for (size_t i = 0; i < log.levels.size(); ++i)
            EXPECT_GE(log.levels[i], wxLOG_Info) << log.messages[i];
        if (stop)
        {
            EXPECT_FALSE(read);
            EXPECT_EQ(repeats, 2);
            EXPECT_EQ(afterStop, 0);
            EXPECT_EQ(loaded.Version, "untouched");
        }
        else
        {
            ASSERT_TRUE(read);
            EXPECT_GT(repeats, 2) << "the decoding asked nothing";
            ASSERT_EQ(loaded.Panels.size(), 1u);
            EXPECT_TRUE(SameImage(loaded.Panels[0].engine.image, image));
        }
    }
}

TEST_F(ProjectFile, SavingOverAFileReplacesItAndKeepsPermissions)
{
    const fs::path target = dir / "p.vorn";
    WriteFile(target, "old");
    // Mode 0640 differs from the 0644 that a new file gets under the common umask 022, so
    // permissions taken from a fresh temporary file would be noticed.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(voProjectLoader::SaveProject(Path("p.vorn"), MakeProject()));
    EXPECT_EQ(Files(), std::vector<std::string>{"p.vorn"});
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The definition is named after the target, whatever name the data was first written under.
    EXPECT_EQ(ReadZip(target).at(0).name, "p.json");

    // A new file gets the permissions of any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_TRUE(voProjectLoader::SaveProject(Path("new.vorn"), MakeProject()));
    // The umask can only be read by setting it, hence the two calls above. With a mask of 022 the
    // expected mode is 0644.
    EXPECT_EQ(static_cast<mode_t>(fs::status(dir / "new.vorn").permissions() & fs::perms::all), 0666 & ~mask);
}

TEST_F(ProjectFile, RefusedProjectsLeaveTheOldFile)
{
    struct Case
    {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers. Each breaks one
        // thing in an otherwise valid project.
        void (*change)(Project&);
        const char* message;
    };
    const Case cases[] = {
        {"no panels", [](Project& p) { p.Panels.clear(); }, "Save project: Invalid data provided"},
        {"no image", [](Project& p) { p.Panels[1].engine.image.release(); }, "Save project: Invalid data provided"},
        {"no version", [](Project& p) { p.Version.clear(); }, "Save project: Invalid data provided"},
        {"zero scale", [](Project& p) { p.Panels[0].engine.scaleFactor = 0.0; }, "Save project: Invalid data provided"},
        {"empty name", [](Project& p) { p.Panels[0].name.clear(); }, "has no name"},
        {"same names", [](Project& p) { p.Panels[1].name = p.Panels[0].name; }, "Two panels are named"},
        {"slash", [](Project& p) { p.Panels[0].name = "a/b"; }, "contains a path separator"},
        {"backslash", [](Project& p) { p.Panels[0].name = "a\\b"; }, "contains a path separator"},
        {"unencodable image", [](Project& p) { p.Panels[0].engine.image = cv::Mat(2, 2, CV_8UC2, cv::Scalar(1, 2)); },
         "Error encoding image"},
    };
    WriteFile(dir / "p.vorn", "old project");
    for (const Case& c : cases)
    {
        // A fresh project for each case keeps one change from leaking into the next.
        Project project = MakeProject();
        c.change(project);
        LogCapture log;
        EXPECT_FALSE(voProjectLoader::SaveProject(Path("p.vorn"), project)) << c.what;
        EXPECT_TRUE(log.Contains(c.message)) << c.what;
        // The old content is compared after every case, since a save that opened the target before
        // checking would already have truncated it.
        EXPECT_EQ(ReadFile(dir / "p.vorn"), "old project") << c.what;
        EXPECT_EQ(Files(), std::vector<std::string>{"p.vorn"}) << c.what;
    }
    LogCapture log;
    EXPECT_FALSE(voProjectLoader::SaveProject("", MakeProject()));
    EXPECT_TRUE(log.Contains("Save project: No filename provided"));
}

TEST_F(ProjectFile, WriteFailureLeavesTheOldFile)
{
    // A file-size limit makes the writes fail as a full disk would, even for root.
    const fs::path target = dir / "p.vorn";
    ASSERT_TRUE(voProjectLoader::SaveProject(Path("p.vorn"), MakeProject()));
    const std::string old = ReadFile(target);

    Project big = MakeProject();
    // Random pixels hardly compress, so the 160000 bytes of this image stay well above the limit
    // of 65536 once encoded. A flat image would fit and the save would succeed.
    cv::Mat noise(200, 200, CV_8UC4);
    cv::randu(noise, 0, 256);
    big.Panels[0].engine.image = noise;

    // The result is carried out of the block so that the checks run, and may write their own
    // output, after the limit object and the log capture have gone out of scope.
    bool saveResult = true;
    {
        const FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.ok);
        LogCapture log;
        saveResult = voProjectLoader::SaveProject(Path("p.vorn"), big);
    }

    EXPECT_FALSE(saveResult);
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(Files(), std::vector<std::string>{"p.vorn"});
}

TEST_F(ProjectFile, UnwritablePlacesFailCleanly)
{
    // One parent is a regular file and the other does not exist, so in neither case is there a
    // folder to hold the temporary file.
    WriteFile(dir / "file", "not a folder");
    fs::create_directory(dir / "folder.vorn");
    {
        LogCapture log;
        EXPECT_FALSE(voProjectLoader::SaveProject(Path("file/p.vorn"), MakeProject()));
        EXPECT_FALSE(voProjectLoader::SaveProject(Path("missing/p.vorn"), MakeProject()));
        EXPECT_TRUE(log.Contains("Could not create temporary filename while saving project. Project not saved"));
    }
    {
        // The rename over a folder fails after the whole archive was written.
        LogCapture log;
        EXPECT_FALSE(voProjectLoader::SaveProject(Path("folder.vorn"), MakeProject()));
        EXPECT_TRUE(log.Contains("Could not replace"));
    }
    EXPECT_EQ(ReadFile(dir / "file"), "not a folder");
    EXPECT_TRUE(fs::is_directory(dir / "folder.vorn"));
    // Nothing may be left over, even from the save that had finished its archive before the rename
    // failed.
    EXPECT_EQ(Files(), (std::vector<std::string>{"file", "folder.vorn"}));
}

TEST_F(ProjectFile, DamagedFilesLoadAsFalse)
{
    ASSERT_TRUE(voProjectLoader::SaveProject(Path("good.vorn"), MakeProject()));
    const std::string good = ReadFile(dir / "good.vorn");
    const std::string image = Png(MakeImage(1, 1, {kRed}));

    struct Case
    {
        const char* what;
        std::string bytes;     // the file, when not made from items
        std::vector<ZipItem> items;
        const char* message;
    };
    // Cutting the file in half loses the central directory at its end. Cutting it at 60 bytes
    // leaves the 30-byte local header, the 9-byte name "good.json" and at most 21 bytes of data.
    // The cases built from items are intact zips whose content is wrong.
    std::vector<Case> cases = {
        {"truncated", good.substr(0, good.size() / 2), {}, "damaged"},
        {"cut in the first entry", good.substr(0, 60), {}, ""},
        {"not a zip", "Version 0.6, two panels", {}, "is not a zip archive"},
        {"empty file", "", {}, ""},
        {"no definition", "", {{"images/a.png", image}}, "No project definition found"},
        {"malformed JSON", "", {{"p.json", "{\"Version\":"}}, "is damaged: its text is cut short or garbled"},
        {"wrong types", "", {{"p.json", R"({"Version":1,"Panels":[],"Active":""})"}},
         "is damaged: a value it needs is missing or of the wrong kind"},
        {"missing key", "", {{"p.json", R"({"Version":"1","Panels":[{"Name":"a"}],"Active":""})"}}, "key 'Filename'"},
        {"zero scale", "", {{"p.json", R"({"Version":"1","Panels":[{"Filename":"","Name":"a","Metadata":{"Rotation":0,"SourceLink":""},"Panel":{"Classes":[],"PixSize":0}}],"Active":""})"}}, "PixSize must be"},
        {"invalid UTF-8", "", {{"p.json", "{\"Version\":\"\xff\"}"}}, "is damaged: its text is cut short or garbled"},
        {"two definitions", "", {{"a.json", Definition()}, {"b.json", Definition()}},
         "Multiple json project definitions found in this file"},
    };
    WriteZip(dir / "plain.zip", {{"p.json", Definition()}, {"images/a.png", image}});
    const std::string plain = ReadFile(dir / "plain.zip");
    // The first entry is p.json, so both size cases damage the definition: one declares nearly 4
    // GiB, the other 10 bytes for a much longer text.
    cases.push_back({"huge declared size", WithDeclaredSize(plain, 0xF0000000u), {}, "too large"});
    cases.push_back({"declared size too small", WithDeclaredSize(plain, 10), {}, ""});
    std::string badCrc = plain;
    // The CRC-32 sits at offset 14 of a local header and 16 of a central one. The same XOR in both
    // keeps the headers in agreement, so only the check against the data can fail.
    badCrc[badCrc.find("PK\x03\x04") + 14] ^= 0x5A;
    badCrc[badCrc.find("PK\x01\x02") + 16] ^= 0x5A;
    cases.push_back({"bad checksum", badCrc, {}, ""});

    for (const Case& c : cases)
    {
        const fs::path path = dir / "damaged.vorn";
        // A case without items supplies the raw bytes of the file, which may be empty. Each round
        // overwrites the same file.
        if (c.items.empty())
            WriteFile(path, c.bytes);
        else
            WriteZip(path, c.items);
        Project project;
        project.Version = "untouched";
        LogCapture log;
        EXPECT_FALSE(voProjectLoader::LoadProject(wxString::FromUTF8(path.string()), project)) << c.what;
        EXPECT_EQ(project.Version, "untouched") << c.what;
        EXPECT_TRUE(project.Panels.empty()) << c.what;
        EXPECT_TRUE(log.Contains(c.message)) << c.what;
    }

    LogCapture log;
    Project project;
    EXPECT_FALSE(voProjectLoader::LoadProject(Path("absent.vorn"), project));
    EXPECT_TRUE(log.Contains("Unable to open project file: "));
    EXPECT_FALSE(voProjectLoader::LoadProject("", project));
    EXPECT_TRUE(log.Contains("Load project: No filename provided"));
}

TEST_F(ProjectFile, EntriesAreClassifiedByName)
{
    const std::string red = Png(MakeImage(1, 1, {kRed}));
    const std::string blue = Png(MakeImage(1, 1, {kBlue}));
    // A definition of five panels, so that the archive's six entries are not more than it names.
    nlohmann::json five = nlohmann::json::parse(Definition());
    for (const char* other : {"p2", "p3", "p4", "p5"})
    {
        nlohmann::json panel = five["Panels"][0];
        panel["Name"] = other;
        five["Panels"].push_back(panel);
    }
    // The two red entries for "a" surround the blue one. "images/sub/a.png" is matched by its base
    // name and replaces the first; "Images/a.png" is refused because the folder's case counts, or
    // red would win again. The extension in PROJECT.JSON is accepted in capitals.
    WriteZip(dir / "p.vorn", {{"images/", ""},
                              {"PROJECT.JSON", five.dump()},
                              {"images/a.png", red},
                              {"images/sub/a.png", blue},
                              {"Images/a.png", red},
                              {"images/b.png", red},
                              {"images/c.png", "not a png"}});
    Project project;
    LogCapture log;
    // Unknown, unmatched and undecodable entries are logged but do not make the load fail.
    ASSERT_TRUE(voProjectLoader::LoadProject(Path("p.vorn"), project));
    ASSERT_EQ(project.Panels.size(), 5u);
    EXPECT_TRUE(SameImage(project.Panels[0].engine.image, MakeImage(1, 1, {kBlue})));  // the later one
    EXPECT_TRUE(log.Contains("Unknown data in project archive"));
    EXPECT_TRUE(log.Contains("No matching panel found for image b"));
    EXPECT_TRUE(log.Contains("Could not decode c"));
    EXPECT_TRUE(log.Contains("Extracted image a"));

    WriteZip(dir / "two.vorn", {{"a.json", Definition("first")}, {"b.json", Definition("second")}});
    // A separate capture, so that messages from the first load cannot satisfy the check below.
    LogCapture twoLog;
    EXPECT_FALSE(voProjectLoader::LoadProject(Path("two.vorn"), project));
    EXPECT_TRUE(twoLog.Contains("Multiple datasets found in project file - only the first will be handled"));
}

TEST_F(ProjectFile, ImagesBecomeEightBitBgra)
{
    cv::Mat deep(1, 2, CV_16UC3);
    // 65535 is 257 * 255, so 257 * 100 scales to exactly 100 in eight bits. The channels are in
    // BGR order: full blue, no green, some red.
    deep.at<cv::Vec3w>(0, 0) = {65535, 0, 257 * 100};
    deep.at<cv::Vec3w>(0, 1) = {0, 65535, 0};
    cv::Mat grey(1, 1, CV_8UC1, cv::Scalar(77));
    // The Filename fields are empty, so the pictures must find their panels by name.
    const std::string definition =
        R"({"Active":"deep","Panels":[)"
        R"({"Filename":"","Metadata":{"Rotation":0.0,"SourceLink":""},"Name":"deep","Panel":{"Classes":[]}},)"
        R"({"Filename":"","Metadata":{"Rotation":0.0,"SourceLink":""},"Name":"grey","Panel":{"Classes":[]}}],"Version":"0.6"})";
    WriteZip(dir / "p.vorn", {{"p.json", definition}, {"images/deep.png", Png(deep)}, {"images/grey.png", Png(grey)}});
    Project project;
    ASSERT_TRUE(voProjectLoader::LoadProject(Path("p.vorn"), project));
    const cv::Mat& a = project.Panels[0].engine.image;
    // The type is asserted first because at<cv::Vec4b> on any other type would misread the pixels.
    ASSERT_EQ(a.type(), CV_8UC4);
    EXPECT_EQ(a.at<cv::Vec4b>(0, 0), cv::Vec4b(255, 0, 100, 255));
    EXPECT_EQ(a.at<cv::Vec4b>(0, 1), cv::Vec4b(0, 255, 0, 255));
    const cv::Mat& b = project.Panels[1].engine.image;
    ASSERT_EQ(b.type(), CV_8UC4);
    // Grey is copied to all three colour channels, and a picture without alpha becomes opaque.
    EXPECT_EQ(b.at<cv::Vec4b>(0, 0), cv::Vec4b(77, 77, 77, 255));
}

TEST_F(ProjectFile, UnflaggedNamesReadAsUtf8OrCp437)
{
    const std::string red = Png(MakeImage(1, 1, {kRed}));
    UnflaggedUtf8 unflagged;
    WriteZip(dir / "utf8.vorn", {{"p.json", Definition("Kliff Süd")}, {"images/Kliff Süd.png", red}}, unflagged);
    // Guards the test itself: with the flag set, the reader would not have to guess the encoding.
    ASSERT_EQ(ReadZip(dir / "utf8.vorn")[1].flags & wxZIP_LANG_ENC_UTF8, 0);
    Project project;
    ASSERT_TRUE(voProjectLoader::LoadProject(Path("utf8.vorn"), project));
    // An image is present only if the decoded entry name equals the panel name from the
    // definition.
    EXPECT_FALSE(project.Panels.at(0).engine.image.empty());

    // CP437 0x81 is "ü"; as a lone byte it is no UTF-8. (U+0081 is written as that byte.)
    WriteZip(dir / "cp437.vorn", {{"p.json", Definition("Kliff Süd")}, {"images/Kliff S\xC2\x81" "d.png", red}},
             wxConvISO8859_1);
    // The lone 0x81 cannot be UTF-8, so it is read as CP437 and the name again matches "Kliff
    // Süd". The name literal above is split after \x81 because the following d is a hex digit and
    // would be taken into the escape.
    ASSERT_TRUE(voProjectLoader::LoadProject(Path("cp437.vorn"), project));
    EXPECT_FALSE(project.Panels.at(0).engine.image.empty());
}

// Panels of the widest shape the import takes open again once saved, their pixels as they were:
// a million columns in layers of two classes, at a few rows and at 256.
TEST_F(ProjectFile, WidePanelsSavedOpenAgain)
{
    for (const int rows : {4, 256})
    {
        SCOPED_TRACE(rows);
        // The decoded image takes 16 MiB at 4 rows and 1 GiB at 256 rows.
        cv::Mat image(rows, 1048576, CV_8UC4, cv::Scalar(kRed[0], kRed[1], kRed[2], 255));
        image(cv::Rect(0, 0, 1048576, rows / 2)).setTo(cv::Scalar(kBlue[0], kBlue[1], kBlue[2], 255));
        // One differing column far to the right makes a sideways shift of even one pixel visible,
        // which flat rows would hide.
        image.col(777777).setTo(cv::Scalar(kGreen[0], kGreen[1], kGreen[2], 255));
        ExpectOpensAgain("Wide", image);
    }
}
