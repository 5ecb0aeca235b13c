// Saves that are killed, private projects, saves through links and places a save cannot write:
// the project file is always a whole old or new project, and no temporary file stays behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Serializers/SafeFileWrite.h"
#include "Serializers/voProjectLoader.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

namespace fs = std::filesystem;

namespace
{
// Two panels of colour noise, which the archive cannot shrink much: seeds make different projects.
Project NoiseProject(unsigned seed, int side)
{
    Project project;
    project.Version = "0.6";
    cv::RNG rng(seed);
    for (const char* name : {"North", "South"})
    {
        cv::Mat colour(side, side, CV_8UC3);
        rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
        cv::Mat image;
        cv::cvtColor(colour, image, cv::COLOR_BGR2BGRA);
        Panel panel;
        panel.name = name;
        panel.engine.SetImage(image, 0.5, 2.0);
        panel.engine.classes = MakeClasses({Class(true, "#FF0000", "Sand", true)});
        project.Panels.push_back(panel);
    }
    project.Active = project.Panels[seed % 2].name;
    return project;
}

bool SameImage(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// True when the file loads and holds exactly the project's panels and images.
bool HoldsProject(const fs::path& file, const Project& project)
{
    Project loaded;
    if (!voProjectLoader::LoadProject(wxString::FromUTF8(file.string()), loaded) || loaded.Active != project.Active ||
        loaded.Panels.size() != project.Panels.size())
        return false;
    for (size_t i = 0; i < project.Panels.size(); ++i)
        if (loaded.Panels[i].name != project.Panels[i].name ||
            !SameImage(loaded.Panels[i].engine.image, project.Panels[i].engine.image))
            return false;
    return true;
}

bool Save(const fs::path& file, const Project& project)
{
    return voProjectLoader::SaveProject(wxString::FromUTF8(file.string()), project);
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The id of a process that has ended and been reaped.
pid_t DeadPid()
{
    const pid_t pid = Spawn([] { return 0; });
    Reap(pid);
    return pid;
}

// A save killed midway at a known moment: the child's file-size limit makes the kernel end it
// with SIGXFSZ at the first write past limit bytes. The child's status is returned.
int SaveKilledMidway(const fs::path& target, const Project& project, rlim_t limit = 16 * 1024)
{
    const pid_t child = Spawn([&] {
        const rlimit noCore{0, 0};
        const rlimit small{limit, limit};
        std::signal(SIGXFSZ, SIG_DFL);
        if (::setrlimit(RLIMIT_CORE, &noCore) != 0 || ::setrlimit(RLIMIT_FSIZE, &small) != 0)
            return 3;
        return Save(target, project) ? 1 : 2;
    });
    return Reap(child);
}

bool KilledBySizeLimit(int status)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

class ProjectSaveSafety : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("tavro-save-safety-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code error;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
        for (const auto& item : fs::recursive_directory_iterator(dir, error))
            if (item.symlink_status(error).type() == fs::file_type::directory)
                fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(dir, error);
    }

    static std::vector<std::string> Files(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder))
            names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};
}  // namespace

// A child saves a large project over and over and is killed at random moments of a save. After
// each kill the project is the old one or the new one and loads whole, a temporary file left
// behind has the private project's mode, and the next save leaves none.
TEST_F(ProjectSaveSafety, KilledSavesLeaveAWholeProjectAndNoStrays)
{
    const fs::path target = dir / "Kliff Süd.vorn";
    const Project oldProject = NoiseProject(1, 500);
    const Project newProject = NoiseProject(2, 500);

    // One save's length, to spread the kills over a save.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Save(target, oldProject));
    const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);

    std::mt19937 random(20240611);
    std::uniform_int_distribution<long long> delay(0, std::max<long long>(1000, saveTime.count() * 3 / 2));
    int strays = 0;
    for (int round = 0; round < 8; ++round)
    {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = Spawn([&] {
            ::close(ready[0]);
            const char go = 'g';
            if (::write(ready[1], &go, 1) != 1)
                return 2;
            while (Save(target, newProject))
            {
            }
            return 1;
        });
        ASSERT_GT(child, 0);
        ::close(ready[1]);
        char go = 0;
        EXPECT_EQ(::read(ready[0], &go, 1), 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        const int status = Reap(child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself with " << WEXITSTATUS(status);

        for (const std::string& name : Files(dir))
        {
            if (name == target.filename().string())
                continue;
            ++strays;
            EXPECT_EQ(name.rfind(".Kliff Süd.vorn.tavro-save-", 0), 0u) << name;
            EXPECT_EQ(ModeOf(dir / name), "0600") << name;
        }
        EXPECT_EQ(ModeOf(target), "0600") << round;
        EXPECT_TRUE(HoldsProject(target, oldProject) || HoldsProject(target, newProject)) << round;
    }
    // Nearly all of a save's time is spent writing its temporary file.
    EXPECT_GT(strays, 0) << "no kill landed while a temporary file existed";

    ASSERT_TRUE(Save(target, oldProject));
    EXPECT_EQ(Files(dir), std::vector<std::string>{target.filename().string()});
    EXPECT_EQ(ModeOf(target), "0600");
    EXPECT_TRUE(HoldsProject(target, oldProject));
}

// A save killed while writing its temporary file, for names of all kinds, including one of the
// longest a folder allows: the project stays whole, and the next save removes the file left.
TEST_F(ProjectSaveSafety, TheNextSaveRemovesTheFileOfAKilledSave)
{
    // The longest name a folder takes, and a long one whose shortened form would end inside a
    // character.
    const std::string longName = std::string(255 - 5, 'k') + ".vorn";
    const std::string longUtf8 = std::string(197, 'x') + "ΩΩΩΩ" + std::string(10, 'y') + ".vorn";
    const Project first = NoiseProject(3, 8);
    const Project second = NoiseProject(4, 8);
    const Project large = NoiseProject(16, 100);
    for (const std::string& name : {std::string("p.vorn"), std::string("Kliff [Süd] *.vorn"), longName, longUtf8})
    {
        SCOPED_TRACE(name.size() > 40 ? "a name of " + std::to_string(name.size()) + " bytes" : name);
        const fs::path target = dir / name;
        ASSERT_TRUE(Save(target, first));
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);

        const int status = SaveKilledMidway(target, large);
        ASSERT_TRUE(KilledBySizeLimit(status)) << "exit code " << WEXITSTATUS(status);
        std::vector<std::string> names = Files(dir);
        ASSERT_EQ(names.size(), 2u) << "the killed save left no file";
        const std::string stray = names[0] == name ? names[1] : names[0];
        EXPECT_LE(stray.size(), 255u);
        EXPECT_FALSE(wxString::FromUTF8(stray).empty()) << "the name is no UTF-8";
        EXPECT_EQ(ModeOf(dir / stray), "0600");
        EXPECT_TRUE(HoldsProject(target, first));

        ASSERT_TRUE(Save(target, second));
        EXPECT_EQ(Files(dir), std::vector<std::string>{name});
        EXPECT_TRUE(HoldsProject(target, second));
        EXPECT_EQ(ModeOf(target), "0600");
        fs::remove(target);
    }
}

// Only temporary files of the same project whose writer is gone are removed: not those of a
// live process, not one that someone holds locked (a writer whose pid cannot be seen from here),
// not those of other projects, not names that merely look alike, not folders or links.
TEST_F(ProjectSaveSafety, OnlyStaleTemporaryFilesOfTheSameProjectAreRemoved)
{
    const std::string project = "Kliff Süd.vorn";
    const std::string dead = std::to_string(DeadPid());
    int live[2];
    ASSERT_EQ(::pipe(live), 0);
    const pid_t liveChild = Spawn([&] {
        char c;
        ::close(live[1]);
        return static_cast<int>(::read(live[0], &c, 1));  // until the test closes its end
    });
    ::close(live[0]);
    const std::string alive = std::to_string(liveChild);
    const std::string self = std::to_string(::getpid());
    const std::string prefix = "." + project + ".tavro-save-";

    enum Kind
    {
        File,
        LockedFile,
        UnreadableFile,
        Folder,
        Link,
    };
    struct Case
    {
        std::string name;
        Kind kind;
        bool removed;
    };
    const Case cases[] = {
        {prefix + dead + "-0.tmp", File, true},
        {prefix + dead + "-4294967295.tmp", File, true},
        {prefix + dead + "-5.tmp", UnreadableFile, true},
        {prefix + alive + "-0.tmp", File, false},
        {prefix + self + "-999.tmp", File, false},
        {prefix + dead + "-1.tmp", LockedFile, false},
        {prefix + dead + "-2.tmp", Folder, false},
        {prefix + dead + "-3.tmp", Link, false},
        {".Kliff Süd.vorn.bak.tavro-save-" + dead + "-0.tmp", File, false},
        {".other.vorn.tavro-save-" + dead + "-0.tmp", File, false},
        {project + ".tavro-save-" + dead + "-0.tmp", File, false},
        {prefix + dead + "-0.tmp.bak", File, false},
        {prefix + dead + "-0.tmpx", File, false},
        {prefix + dead + ".tmp", File, false},
        {prefix + dead + "-.tmp", File, false},
        {prefix + "-0.tmp", File, false},
        {prefix + "0-0.tmp", File, false},
        {prefix + "+" + dead + "-0.tmp", File, false},
        {prefix + "x" + dead + "-0.tmp", File, false},
        {prefix + "12345678901234-0.tmp", File, false},
    };
    WriteFile(dir / "precious", "precious");
    std::vector<int> locks;
    for (const Case& c : cases)
    {
        const fs::path path = dir / c.name;
        switch (c.kind)
        {
            case Folder: fs::create_directory(path); break;
            case Link: fs::create_symlink("precious", path); break;
            default: WriteFile(path, "stale"); break;
        }
        if (c.kind == UnreadableFile)
            fs::permissions(path, fs::perms::none);
        if (c.kind == LockedFile)
        {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            locks.push_back(fd);
        }
    }

    ASSERT_TRUE(Save(dir / project, NoiseProject(5, 4)));

    std::vector<std::string> expected{project, "precious"};
    for (const Case& c : cases)
        if (!c.removed)
            expected.push_back(c.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(dir), expected);
    EXPECT_EQ(ReadFile(dir / "precious"), "precious");

    for (const int fd : locks)
        ::close(fd);
    ::close(live[1]);
    Reap(liveChild);
}

// The temporary file has the target's mode from its creation, whatever the umask, before any
// byte is written, and still has it when the save is killed midway; the saved project has it
// too. A new project gets 0666 less the umask.
TEST_F(ProjectSaveSafety, TheTemporaryFileHasTheTargetsModeFromTheStart)
{
    struct Case
    {
        int targetMode;  // -1: no file yet
        mode_t mask;
        mode_t expected;
    };
    const Case cases[] = {
        {0600, 022, 0600}, {0640, 077, 0640}, {0604, 027, 0604}, {0444, 022, 0444},
        {0666, 0, 0666},   {0000, 022, 0000}, {-1, 022, 0644},   {-1, 077, 0600},
    };
    const Project project = NoiseProject(6, 4);
    const Project large = NoiseProject(17, 100);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "mode " << std::oct << c.targetMode << ", umask " << c.mask);
        const fs::path target = dir / "p.vorn";
        fs::remove(target);
        if (c.targetMode >= 0)
        {
            ASSERT_TRUE(Save(target, project));
            ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.targetMode)), 0);
        }
        const ScopedUmask mask(c.mask);
        {
            SafeFileWrite write;
            ASSERT_TRUE(write.Begin(target.string())) << write.Error();
            struct stat st{};
            ASSERT_EQ(::fstat(write.Descriptor(), &st), 0);
            EXPECT_EQ(st.st_size, 0);
            EXPECT_EQ(Octal(st.st_mode & 07777), Octal(c.expected));
            EXPECT_EQ(fs::path(write.TempPath()).parent_path(), dir);
        }
        EXPECT_EQ(Files(dir).size(), c.targetMode >= 0 ? 1u : 0u) << "a discarded file stayed";

        const int status = SaveKilledMidway(target, large);
        ASSERT_TRUE(KilledBySizeLimit(status)) << "exit code " << WEXITSTATUS(status);
        for (const std::string& name : Files(dir))
        {
            if (name != "p.vorn")
            {
                EXPECT_EQ(ModeOf(dir / name), Octal(c.expected)) << "the file of the killed save";
            }
        }

        ASSERT_TRUE(Save(target, project));
        EXPECT_EQ(ModeOf(target), Octal(c.expected));
        EXPECT_EQ(Files(dir), std::vector<std::string>{"p.vorn"});
    }
}

// A replaced project keeps its owner and group where this user may give them: root keeps both,
// others the group when they belong to it.
TEST_F(ProjectSaveSafety, AReplacedProjectKeepsItsOwnerAndGroup)
{
    uid_t owner = ::geteuid();
    gid_t group = ::getegid();
    if (::geteuid() == 0)
        owner = group = 65534;
    else
    {
        std::vector<gid_t> groups(::getgroups(0, nullptr) + 1);
        groups.resize(std::max(0, ::getgroups(static_cast<int>(groups.size()), groups.data())));
        const auto other = std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != ::getegid(); });
        if (other == groups.end())
            GTEST_SKIP() << "this user has no second group to give the project";
        group = *other;
    }
    const fs::path target = dir / "p.vorn";
    ASSERT_TRUE(Save(target, NoiseProject(7, 4)));
    ASSERT_EQ(::chown(target.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    ASSERT_TRUE(Save(target, NoiseProject(8, 4)));
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(Octal(st.st_mode & 07777), "0640");
    EXPECT_TRUE(HoldsProject(target, NoiseProject(8, 4)));
}

// Saving through a link writes the file at the end of the link chain, beside which the temporary
// file is made, and keeps every link as it was.
TEST_F(ProjectSaveSafety, SavingThroughALinkReplacesItsTarget)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link, its text; "@" is the test folder
        std::string target;  // the file the links end at
        bool exists;
    };
    const std::vector<Case> cases = {
        {"absolute link", {{"links/p.vorn", "@/real/p.vorn"}}, "real/p.vorn", true},
        {"relative link", {{"links/p.vorn", "../real/p.vorn"}}, "real/p.vorn", true},
        {"chain of links", {{"links/p.vorn", "q.vorn"}, {"links/q.vorn", "@/real/r.vorn"}, {"real/r.vorn", "p.vorn"}},
         "real/p.vorn", true},
        {"relative to the link's folder", {{"links/p.vorn", "../real/q.vorn"}, {"real/q.vorn", "./deep/../p.vorn"}},
         "real/p.vorn", true},
        {"link to a new file", {{"links/p.vorn", "../real/new.vorn"}}, "real/new.vorn", false},
    };
    const Project oldProject = NoiseProject(9, 4);
    const Project newProject = NoiseProject(10, 4);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "links");
        fs::remove_all(dir / "real");
        fs::create_directories(dir / "links");
        fs::create_directories(dir / "real" / "deep");
        const fs::path target = dir / c.target;
        if (c.exists)
        {
            ASSERT_TRUE(Save(target, oldProject));
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        }
        std::set<std::string> expectedLinks, expectedReal{"deep", target.filename().string()};
        std::vector<std::string> texts;
        for (const auto& [link, text] : c.links)
        {
            texts.push_back(text[0] == '@' ? dir.string() + text.substr(1) : text);
            fs::create_symlink(texts.back(), dir / link);
            const fs::path name = fs::path(link).filename();
            (fs::path(link).parent_path() == "links" ? expectedLinks : expectedReal).insert(name.string());
        }

        ASSERT_TRUE(Save(dir / c.links.front().first, newProject));
        for (size_t i = 0; i < c.links.size(); ++i)
        {
            const fs::path link = dir / c.links[i].first;
            ASSERT_TRUE(fs::is_symlink(link)) << link << " was replaced";
            EXPECT_EQ(fs::read_symlink(link).string(), texts[i]);
        }
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_TRUE(HoldsProject(target, newProject));
        EXPECT_TRUE(HoldsProject(dir / c.links.front().first, newProject));
        EXPECT_EQ(ModeOf(target), Octal(c.exists ? 0640 : 0666 & ~mask));
        const auto linksNow = Files(dir / "links");
        const auto realNow = Files(dir / "real");
        EXPECT_EQ(std::set<std::string>(linksNow.begin(), linksNow.end()), expectedLinks);
        EXPECT_EQ(std::set<std::string>(realNow.begin(), realNow.end()), expectedReal);
    }
}

// A link loop and a write that fails through a link change nothing: the links, the target and
// both folders stay as they were, with a warning.
TEST_F(ProjectSaveSafety, FailedSavesThroughLinksChangeNothing)
{
    fs::create_directories(dir / "links");
    fs::create_directories(dir / "real");
    fs::create_symlink("b.vorn", dir / "links" / "a.vorn");
    fs::create_symlink("a.vorn", dir / "links" / "b.vorn");
    {
        LogCapture log;
        EXPECT_FALSE(Save(dir / "links" / "a.vorn", NoiseProject(11, 4)));
        EXPECT_TRUE(log.Contains("Save project: Could not follow the link")) << "no warning";
    }
    EXPECT_EQ(Files(dir / "links"), (std::vector<std::string>{"a.vorn", "b.vorn"}));
    ASSERT_TRUE(fs::is_symlink(dir / "links" / "a.vorn"));
    EXPECT_EQ(fs::read_symlink(dir / "links" / "a.vorn"), "b.vorn");
    EXPECT_TRUE(Files(dir / "real").empty());

    // A file-size limit makes the writes fail as a full disk would, even for root.
    const fs::path target = dir / "real" / "p.vorn";
    ASSERT_TRUE(Save(target, NoiseProject(12, 4)));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    fs::create_symlink(target, dir / "links" / "p.vorn");
    const std::string old = ReadFile(target);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool result = true;
    bool warned = false;
    {
        LogCapture log;
        result = Save(dir / "links" / "p.vorn", NoiseProject(13, 300));
        warned = log.Contains("Project not saved");
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(result);
    EXPECT_TRUE(warned);
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(ModeOf(target), "0600");
    EXPECT_TRUE(fs::is_symlink(dir / "links" / "p.vorn"));
    EXPECT_EQ(Files(dir / "real"), std::vector<std::string>{"p.vorn"});
    EXPECT_EQ(Files(dir / "links"), (std::vector<std::string>{"a.vorn", "b.vorn", "p.vorn"}));
}

// A link that someone else put in a shared folder (sticky and world-writable, like /tmp) is not
// followed, as the kernel would not follow it: a save as root must not replace the file it points
// to. The folder owner's own links are followed.
TEST_F(ProjectSaveSafety, ALinkPlantedInASharedFolderIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a link another owner";
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    WriteFile(dir / "victim", "victim");
    const fs::path link = shared / "p.vorn";
    fs::create_symlink(dir / "victim", link);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    {
        LogCapture log;
        EXPECT_FALSE(Save(link, NoiseProject(18, 4)));
        EXPECT_TRUE(log.Contains("Save project: Could not follow the link")) << "no warning";
    }
    EXPECT_EQ(ReadFile(dir / "victim"), "victim");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Files(shared), std::vector<std::string>{"p.vorn"});

    ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
    ASSERT_TRUE(Save(link, NoiseProject(18, 4)));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(HoldsProject(dir / "victim", NoiseProject(18, 4)));
}

// A folder this user may not write to: the save fails with a warning, the project is untouched
// and no temporary file is made. Root writes everywhere, so the save runs in a child as nobody.
TEST_F(ProjectSaveSafety, ASaveToAReadOnlyFolderFailsCleanly)
{
    const fs::path folder = dir / "read-only";
    fs::create_directories(folder);
    const fs::path target = folder / "p.vorn";
    ASSERT_TRUE(Save(target, NoiseProject(14, 4)));
    const std::string old = ReadFile(target);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

    const pid_t child = Spawn([&] {
        if (!BecomeUnprivileged())
            return 3;
        LogCapture log;
        if (Save(target, NoiseProject(15, 4)))
            return 1;
        return log.Contains("Could not create temporary filename while saving project. Project not saved") ? 0 : 2;
    });
    const int status = Reap(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: saved anyway, 2: no warning, 3: could not become nobody";
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(Files(folder), std::vector<std::string>{"p.vorn"});
}
