// The files every export writes: each replaces its target whole or not at all, with the mode a
// new file gets under the umask or the mode of the file it replaces, through symbolic links to
// their target; failed writes and places that cannot be written leave the old file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include <wx/image.h>

#include "ClassMasks.h"
#include "Corvane.h"
#include "ExportFile.h"
#include "FileHandlers/PetrelPointSetHandler.h"
#include "FileType.h"
#include "OpenCv2WxUtils.h"
#include "PanelDataExporter.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

namespace fs = std::filesystem;

namespace
{
const std::string kOld = "the file the user agreed to replace\n";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Files(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

wxString WxPath(const fs::path& path)
{
    return wxString::FromUTF8(path.string());
}

// A 3 x 2 panel of two classes with a chosen column: every export has something to write.
Corvane SmallPanel()
{
    Corvane engine;
    engine.SetImage(MakeImage(3, 2, {kRed, kGreen, kRed, kGreen, kGreen, kRed}), 0.5, 2.0);
    engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}});
    engine.Analyse(false);
    engine.lastProfile = 1;
    return engine;
}

// One export's writer: writes the file at the path, true when it says it did.
struct Writer
{
    const char* file;
    std::function<bool(const fs::path& path)> write;
};

std::vector<Writer> Writers(const Corvane& engine)
{
    const auto image = [&engine](const fs::path& path) {
        return PanelDataExporter::ExportImage(engine, WxPath(path)).code == 0;
    };
    return {
        {"objects.csv", [&engine](const fs::path& path) {
             return PanelDataExporter::ExportObjectStats(engine, WxPath(path)).code == 0;
         }},
        {"well.txt", [&engine](const fs::path& path) {
             return PanelDataExporter::ExportVerticalProfileZones(engine, WxPath(path));
         }},
        {"profile.png", [&engine](const fs::path& path) {
             return PanelDataExporter::ExportVerticalProfileAsImage(engine, WxPath(path), 3);
         }},
        {"panel.png", image},
        {"panel.tif", image},
        {"panel.webp", image},
        {"points.asc", [&engine](const fs::path& path) {
             return PanelDataExporter::ExportPointSet(engine, WxPath(path), AxisPlane::XZ).code == 0;
         }},
        // A single class mask, and the masks of all classes, whose file names follow the classes.
        {"mask.tif", [&engine](const fs::path& path) {
             return OpenCv2WxUtils::WriteImage(WxPath(path),
                                               ClassMasks::MakeClassMask(engine.image, *engine.classes[0], {}));
         }},
        {"A.png", [&engine](const fs::path& path) {
             ExportClassesSettings settings;
             settings.directory = WxPath(path.parent_path());
             settings.fileType = FileTypePng;
             return ClassMasks::WriteClassMasks(engine.image, {*engine.classes[0]}, settings).written == 1;
         }},
        // Tables and charts as the window writes them.
        {"table.csv", [](const fs::path& path) {
             return ExportFile::WriteBytes(WxPath(path), "\"Class\",\"# Pixels\"\r\n\"A\",\"3\"\r\n");
         }},
        {"chart.png", [](const fs::path& path) {
             return ExportFile::WriteImage(WxPath(path), wxImage(8, 6), wxBITMAP_TYPE_PNG);
         }},
    };
}

class ExportFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxInitAllImageHandlers();
        dir = fs::temp_directory_path() /
              ("tavro-export-files-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms(0755));
    }
    void TearDown() override
    {
        std::error_code error;
        for (const auto& item : fs::recursive_directory_iterator(dir, error))
            if (item.symlink_status(error).type() == fs::file_type::directory)
                fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(dir, error);
    }

    // A fresh folder of the case's own.
    fs::path Folder(const std::string& name)
    {
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(0755));
        return folder;
    }

    fs::path dir;
    const Corvane engine = SmallPanel();
};
}  // namespace

// A new file gets 0666 less the umask; a replaced one keeps its mode whatever the umask; a
// symbolic link stays and its target gets the new content with its own mode. No temporary file
// stays behind.
TEST_F(ExportFiles, ModesOfNewAndReplacedFilesAndLinks)
{
    for (const Writer& writer : Writers(engine))
    {
        SCOPED_TRACE(writer.file);
        const fs::path folder = Folder(std::string("modes-") + writer.file);
        const fs::path target = folder / writer.file;
        for (const auto& [mask, expected] : {std::pair{mode_t(027), "0640"}, std::pair{mode_t(002), "0664"}})
        {
            fs::remove(target);
            const ScopedUmask umask(mask);
            ASSERT_TRUE(writer.write(target));
            EXPECT_EQ(ModeOf(target), expected) << "umask " << Octal(mask);
        }
        const std::string fresh = ReadFile(target);
        EXPECT_FALSE(fresh.empty());

        WriteFile(target, kOld);
        ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
        {
            const ScopedUmask umask(077);
            ASSERT_TRUE(writer.write(target));
        }
        EXPECT_EQ(ModeOf(target), "0604");
        EXPECT_EQ(ReadFile(target), fresh);

        // The link is in another folder and names its target relative to itself.
        const fs::path links = Folder(std::string("links-") + writer.file);
        const fs::path link = links / writer.file;
        WriteFile(target, kOld);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        fs::create_symlink(fs::path("..") / folder.filename() / writer.file, link);
        ASSERT_TRUE(writer.write(link));
        ASSERT_TRUE(fs::is_symlink(link)) << "the link was replaced";
        EXPECT_EQ(ReadFile(target), fresh);
        EXPECT_EQ(ModeOf(target), "0640");
        EXPECT_EQ(Files(folder), std::vector<std::string>{writer.file});
        EXPECT_EQ(Files(links), std::vector<std::string>{writer.file});
    }
}

// A write that fails midway (the file may not grow past 16 bytes), a folder that cannot be
// written and a target that is no file: the export reports a failure, the old file or the device
// is as it was and no temporary file stays.
TEST_F(ExportFiles, FailuresLeaveTheOldFileAsItWas)
{
    enum Failure
    {
        ShortWrite,
        ReadOnlyFolder,
        Fifo,
    };
    for (const Writer& writer : Writers(engine))
        for (const Failure failure : {ShortWrite, ReadOnlyFolder, Fifo})
        {
            SCOPED_TRACE(::testing::Message() << writer.file << ", failure " << failure);
            const fs::path folder = Folder(std::string("fail-") + writer.file + "-" + std::to_string(failure));
            const fs::path target = folder / writer.file;
            if (failure == Fifo)
                ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
            else
                WriteFile(target, kOld);
            if (failure == ReadOnlyFolder)
                fs::permissions(folder, fs::perms(0555));

            const pid_t child = Spawn([&] {
                if (failure == ShortWrite)
                {
                    // Writes past the limit fail with EFBIG instead of ending the process.
                    std::signal(SIGXFSZ, SIG_IGN);
                    const rlimit small{16, 16};
                    if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
                        return 3;
                }
                if (failure == ReadOnlyFolder && !BecomeUnprivileged())
                    return 3;
                LogCapture log;
                return writer.write(target) ? 1 : 0;
            });
            const int status = Reap(child);
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as written, 3: could not set up the failure";

            fs::permissions(folder, fs::perms(0755));
            if (failure == Fifo)
                EXPECT_TRUE(fs::is_fifo(target)) << "the pipe was replaced";
            else
                EXPECT_EQ(ReadFile(target), kOld);
            EXPECT_EQ(Files(folder), std::vector<std::string>{writer.file});
        }
}

// A writer that stops with a failure after some bytes: nothing of them reaches the file.
TEST_F(ExportFiles, AWriterThatFailsMidwayChangesNothing)
{
    const fs::path target = dir / "table.html";
    WriteFile(target, kOld);
    wxString reason = "stale";
    EXPECT_FALSE(ExportFile::WriteStream(
        WxPath(target),
        [](wxOutputStream& stream) {
            stream.Write("<!DOCTYPE html>", 15);
            return false;
        },
        &reason));
    EXPECT_TRUE(reason.empty()) << reason;
    EXPECT_EQ(ReadFile(target), kOld);
    EXPECT_EQ(Files(dir), std::vector<std::string>{"table.html"});

    // The point set stops when its progress answers that the user cancelled.
    const fs::path points = dir / "points.txt";
    WriteFile(points, kOld);
    std::vector<int> steps;
    EXPECT_EQ(PetrelPointSetHandler::Write(WxPath(points), engine, AxisPlane::XZ,
                                           [&](int done) {
                                               steps.push_back(done);
                                               return false;
                                           }),
              (ExportResult{1, "Cancelled by user"}));
    EXPECT_EQ(steps, std::vector<int>{1});
    EXPECT_EQ(ReadFile(points), kOld);
    EXPECT_EQ(Files(dir), (std::vector<std::string>{"points.txt", "table.html"}));
}
