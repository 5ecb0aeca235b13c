#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <opencv2/imgcodecs.hpp>

#include "GuiTestSupport.h"
#include "Platform/PageWebView.h"

extern char** environ;

// The program as a user starts it, in a process of its own: the name it runs under and the
// environment that the processes it starts inherit.

namespace
{
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A process's environment as it was when it started running its program (/proc/PID/environ).
std::map<std::string, std::string> StartEnvironment(pid_t pid)
{
    std::map<std::string, std::string> variables;
    std::stringstream text(ReadFile("/proc/" + std::to_string(pid) + "/environ"));
    std::string entry;
    while (std::getline(text, entry, '\0'))
        if (const size_t equals = entry.find('='); equals != std::string::npos)
            variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    return variables;
}

std::string Comm(pid_t pid)
{
    std::string name = ReadFile("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// A child of the process whose name begins so, if one runs.
std::optional<pid_t> ChildOf(pid_t parent, const std::string& name)
{
    wxDir proc("/proc");
    wxString entry;
    for (bool more = proc.GetFirst(&entry, wxEmptyString, wxDIR_DIRS); more; more = proc.GetNext(&entry))
    {
        long pid = 0;
        if (!entry.ToLong(&pid))
            continue;
        // The parent is the fourth field of stat, after the name in parentheses.
        const std::string stat = ReadFile("/proc/" + entry.ToStdString() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        long ppid = 0;
        if (fields >> state >> ppid && ppid == parent && stat.find("(" + name) != std::string::npos)
            return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

bool HugePagesOffered()
{
    const std::string modes = ReadFile("/sys/kernel/mm/transparent_hugepage/enabled");
    return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

// The program started from a fresh HOME through a link of its own name, with the C library's
// tunables given (or none); stopped when it goes.
class StartedProgram
{
public:
    StartedProgram(const std::string& linkName, const std::optional<std::string>& tunables,
                   const std::vector<std::string>& arguments = {}, const std::string& display = {},
                   const std::string& inHome = {}, const std::string& program = TAVRO_PROGRAM)
    {
        char folder[] = "/tmp/tavro-process-XXXXXX";
        if (inHome.empty() && !mkdtemp(folder))
            return;
        home = inHome.empty() ? std::string(folder) : inHome;
        ownHome = inHome.empty();
        link = home + "/" + linkName;
        if (symlink(program.c_str(), link.c_str()) != 0 && errno != EEXIST)
            return;
        std::vector<std::string> variables;
        for (char** each = environ; *each; ++each)
        {
            const std::string entry = *each;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "HOME" && name.rfind("XDG_", 0) != 0 && name != "GLIBC_TUNABLES" &&
                (display.empty() || name != "DISPLAY"))
                variables.push_back(entry);
        }
        if (!display.empty())
            variables.push_back("DISPLAY=" + display);
        variables.push_back("HOME=" + home);
        variables.push_back("XDG_CONFIG_HOME=" + home + "/.config");
        variables.push_back("XDG_CACHE_HOME=" + home + "/.cache");
        variables.push_back("XDG_DATA_HOME=" + home + "/.local/share");
        if (tunables)
            variables.push_back("GLIBC_TUNABLES=" + *tunables);
        std::vector<char*> envp;
        for (std::string& entry : variables)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> words = arguments;
        std::vector<char*> argv{link.data()};
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t output;
        posix_spawn_file_actions_init(&output);
        log = home + "/output.txt";
        posix_spawn_file_actions_addopen(&output, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&output, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid, link.c_str(), &output, nullptr, argv.data(), envp.data()) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&output);
    }

    ~StartedProgram()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            int status = 0;
            for (int waited = 0; waited < 20000 && waitpid(pid, &status, WNOHANG) == 0; waited += 100)
                PumpEvents(100);
            if (waitpid(pid, &status, WNOHANG) == 0)
            {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        if (ownHome && !home.empty() && !getenv("TAVRO_KEEP_TEST_HOME"))
            wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
    }

    // Waits, at most the time, for the program to end by itself; true when it has.
    bool Ended(int milliseconds)
    {
        int status = 0;
        for (int waited = 0; pid > 0 && waited < milliseconds; waited += 100)
        {
            if (waitpid(pid, &status, WNOHANG) == pid)
            {
                pid = 0;
                return true;
            }
            PumpEvents(100);
        }
        return pid == 0;
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    // One of its web processes, which it starts as its main window is built.
    std::optional<pid_t> WebProcess() const
    {
        std::optional<pid_t> child;
        for (int waited = 0; pid > 0 && waited < 60000 && !child; waited += 100)
        {
            PumpEvents(100);
            child = ChildOf(pid, "WebKitWebProces");
        }
        return child;
    }

    std::string home, link, log;
    pid_t pid = 0;
    bool ownHome = true;
};

// A virtual display of its own (a server of the given size), with openbox managing its windows,
// for as long as it lives; name is empty when either did not start.
class DisplayWithWindowManager
{
public:
    explicit DisplayWithWindowManager(const std::string& screen)
    {
        int numberPipe[2];
        if (pipe(numberPipe) != 0)
            return;
        const std::string fd = std::to_string(numberPipe[1]);
        std::vector<std::string> serverWords{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
        server = Spawn(serverWords, environ);
        close(numberPipe[1]);
        std::string number;
        char digit = 0;
        // The server writes its display's number and a line feed once it takes clients.
        for (int waited = 0; server > 0 && waited < 20000;)
        {
            pollfd wait{numberPipe[0], POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0)
            {
                waited += 100;
                continue;
            }
            if (read(numberPipe[0], &digit, 1) != 1 || digit == '\n')
                break;
            number += digit;
        }
        close(numberPipe[0]);
        if (number.empty())
            return;
        const std::string display = ":" + number;
        std::vector<std::string> variables;
        for (char** each = environ; *each; ++each)
            if (std::string(*each).rfind("DISPLAY=", 0) != 0)
                variables.emplace_back(*each);
        variables.push_back("DISPLAY=" + display);
        std::vector<char*> envp;
        for (std::string& entry : variables)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> managerWords{"openbox", "--sm-disable"};
        manager = Spawn(managerWords, envp.data());
        for (int waited = 0; manager > 0 && waited < 20000 && !WindowManagerRuns(display); waited += 100)
            PumpEvents(100);
        if (manager > 0 && WindowManagerRuns(display))
            name = display;
    }
    ~DisplayWithWindowManager()
    {
        for (pid_t each : {manager, server})
            if (each > 0)
            {
                kill(each, SIGTERM);
                int status = 0;
                waitpid(each, &status, 0);
            }
    }
    DisplayWithWindowManager(const DisplayWithWindowManager&) = delete;
    DisplayWithWindowManager& operator=(const DisplayWithWindowManager&) = delete;

    std::string name;

private:
    static pid_t Spawn(std::vector<std::string>& words, char* const* envp)
    {
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), envp) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&quiet);
        return pid;
    }

    pid_t server = 0;
    pid_t manager = 0;
};
}  // namespace

// The program restarts for huge pages and still runs under the name it was started by (here a
// link's); the processes it starts get the environment it was started with.
TEST(ProgramProcess, KeepsItsNameAndGivesItsChildrenTheStartEnvironment)
{
    if (!HugePagesOffered())
        GTEST_SKIP() << "no transparent huge pages here: the program does not restart";
    struct Case
    {
        const char* name;
        std::optional<std::string> tunables;
    };
    const Case cases[] = {{"geo-panels", std::nullopt}, {"facies", "glibc.malloc.perturb=0"}};
    for (const Case& c : cases)
    {
        StartedProgram program(c.name, c.tunables);
        ASSERT_GT(program.pid, 0) << c.name;
        const std::optional<pid_t> child = program.WebProcess();
        ASSERT_TRUE(child) << c.name << ": " << ReadFile(program.log);

        EXPECT_EQ(Comm(program.pid), c.name);
        EXPECT_EQ(ReadFile("/proc/" + std::to_string(program.pid) + "/cmdline"), program.link + std::string(1, '\0'));
        // The program runs with the tunable: it restarted with it. (The C library cuts the
        // variable's text into its settings in place, so the raw text is searched.)
        EXPECT_NE(ReadFile("/proc/" + std::to_string(program.pid) + "/environ").find("glibc.malloc.hugetlb=1"),
                  std::string::npos)
            << c.name;
        // Its children get the environment it was started with.
        const auto inherited = StartEnvironment(*child);
        ASSERT_TRUE(inherited.count("HOME")) << c.name;
        EXPECT_EQ(inherited.at("HOME"), program.home);
        EXPECT_EQ(inherited.count("GLIBC_TUNABLES") ? std::optional<std::string>(inherited.at("GLIBC_TUNABLES"))
                                                    : std::nullopt,
                  c.tunables)
            << c.name;
        for (const auto& [name, value] : inherited)
            EXPECT_NE(name.rfind("TAVRO_", 0), 0u) << name << "=" << value;
    }
}

// OpenCV's image codecs, and the many libraries they bring, are loaded when the program first
// writes a picture through them, not at start-up, and the image reader decodes every format
// without them: a program that started and shows its window has not loaded them, nor has one
// that read the BMP on its command line (here one cut short, whose refusal the log tells).
TEST(ProgramProcess, ReadsPicturesWithoutLoadingTheImageCodecs)
{
    const auto codecsLoaded = [](pid_t pid) {
        return ReadFile("/proc/" + std::to_string(pid) + "/maps").find("libopencv_imgcodecs") != std::string::npos;
    };
    const auto waitFor = [](const std::function<bool()>& condition) {
        for (int waited = 0; waited < 60000 && !condition(); waited += 100)
            PumpEvents(100);
        return condition();
    };
    {
        StartedProgram program("tavro", std::nullopt, {"-v"});
        ASSERT_GT(program.pid, 0);
        ASSERT_TRUE(waitFor([&] { return ReadFile(program.log).find("Completed application initialisation") !=
                                          std::string::npos; }))
            << ReadFile(program.log);
        EXPECT_FALSE(codecsLoaded(program.pid));
    }
    {
        char folder[] = "/tmp/tavro-codecs-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string image = std::string(folder) + "/core.bmp";
        std::vector<unsigned char> bmp;
        ASSERT_TRUE(cv::imencode(".bmp", cv::Mat(30, 40, CV_8UC3, cv::Scalar(40, 200, 230)), bmp));
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()),
                                                     static_cast<std::streamsize>(bmp.size() - 100));
        StartedProgram program("tavro", std::nullopt, {"-v", image});
        ASSERT_GT(program.pid, 0);
        ASSERT_TRUE(waitFor([&] { return ReadFile(program.log).find("its data ends before its last row") !=
                                          std::string::npos; }))
            << ReadFile(program.log);
        EXPECT_FALSE(codecsLoaded(program.pid));
        wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    }
}

// The pages' module is found from the program's own path: as installed, in the library folder's
// tavro/ beside the program's folder; as built, in web-extensions/ beside the program.
TEST(ProgramProcess, FindsThePagesModuleBesideItself)
{
    char folder[] = "/tmp/tavro-module-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    const auto put = [&](const std::string& path) {
        ASSERT_TRUE(wxFileName::Mkdir(wxFileName(root + "/" + path).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        std::ofstream(root + "/" + path) << "x";
    };
    put(std::string("usr/" TAVRO_INSTALL_BINDIR "/tavro"));
    put(std::string("usr/" TAVRO_INSTALL_EXTENSION_DIR "/") + TAVRO_WEB_EXTENSION_FILE);
    put("build/tavro");
    put(std::string("build/web-extensions/") + TAVRO_WEB_EXTENSION_FILE);
    put("moved/tavro");
    ASSERT_TRUE(wxFileName::Mkdir(root + "/folder/web-extensions/" + TAVRO_WEB_EXTENSION_FILE, wxS_DIR_DEFAULT,
                                  wxPATH_MKDIR_FULL));
    struct Case
    {
        std::string program, folder;
    };
    const Case cases[] = {
        {"usr/" TAVRO_INSTALL_BINDIR "/tavro", "usr/" TAVRO_INSTALL_EXTENSION_DIR},
        {"build/tavro", "build/web-extensions"},
        {"moved/tavro", ""},
        {"folder/tavro", ""},  // a folder of the module's name is no module
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::PageExtensionFolder(root + "/" + c.program), c.folder.empty() ? "" : root + "/" + c.folder)
            << c.program;
    wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
}

// A copy installed into a folder of its own (cmake --install --prefix) and started through a link,
// as a packaged program is, finds its pages' module beside it: its web processes load the
// installed module, not the build's, and report that their script heaps are collected in full
// collections only. The install also holds the program's icon in the icon theme's sizes and a
// desktop entry.
TEST(ProgramProcess, AnInstalledCopyLoadsItsPagesModuleFromBesideIt)
{
    char folder[] = "/tmp/tavro-install-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string prefix = folder;
    const std::string install = std::string("'") + TAVRO_CMAKE_COMMAND + "' --install '" + TAVRO_BUILD_FOLDER +
                                "' --prefix '" + prefix + "' > '" + prefix + "/install.txt' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << ReadFile(prefix + "/install.txt");
    const std::string moduleFolder = prefix + "/" TAVRO_INSTALL_EXTENSION_DIR;
    ASSERT_TRUE(wxFileName::FileExists(moduleFolder + "/" + TAVRO_WEB_EXTENSION_FILE));
    for (const int side : {16, 24, 32, 48, 64, 96, 128, 256})
    {
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        const cv::Mat icon = cv::imread(prefix + "/" TAVRO_INSTALL_DATADIR "/icons/hicolor/" + size + "/apps/tavro.png",
                                        cv::IMREAD_UNCHANGED);
        EXPECT_EQ(icon.size(), cv::Size(side, side)) << size;
    }
    const std::string entry = ReadFile(prefix + "/" TAVRO_INSTALL_DATADIR "/applications/tavro.desktop");
    for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Tavro\n", "\nExec=tavro %f\n",
                             "\nIcon=tavro\n"})
        EXPECT_NE(entry.find(line), std::string::npos) << line << entry;

    {
        StartedProgram program("tavro", std::nullopt, {"-v"}, {}, {}, prefix + "/" TAVRO_INSTALL_BINDIR "/tavro");
        ASSERT_GT(program.pid, 0);
        const std::optional<pid_t> web = program.WebProcess();
        ASSERT_TRUE(web) << ReadFile(program.log);
        const std::string reported = "A page's web process collects its script heap in full collections only";
        for (int waited = 0; waited < 30000 && ReadFile(program.log).find(reported) == std::string::npos; waited += 100)
            PumpEvents(100);
        const std::string log = ReadFile(program.log);
        EXPECT_NE(log.find(reported), std::string::npos) << log;
        EXPECT_NE(log.find("Pages' module folder: " + moduleFolder + "\n"), std::string::npos) << log;
        const std::string maps = ReadFile("/proc/" + std::to_string(*web) + "/maps");
        EXPECT_NE(maps.find(" " + moduleFolder + "/" + TAVRO_WEB_EXTENSION_FILE + "\n"), std::string::npos) << maps;
        EXPECT_EQ(maps.find(TAVRO_BUILD_FOLDER), std::string::npos) << maps;
    }
    wxFileName::Rmdir(prefix, wxPATH_RMDIR_RECURSIVE);
}

// Under a window manager that honours the place a program asks for (openbox), the main window
// opens centred on the screen: at the first start, in a fresh home, at 60 % by 80 % of the
// screen, and at the next start, as large as it was left.
TEST(ProgramProcess, TheMainWindowOpensCentredUnderAWindowManager)
{
    DisplayWithWindowManager display("1280x1024x24");
    ASSERT_FALSE(display.name.empty()) << "Xvfb with openbox did not start (scripts/install-deps.sh --test)";
    char folder[] = "/tmp/tavro-placed-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string home = folder;
    for (const char* start : {"first start", "next start"})
    {
        SCOPED_TRACE(start);
        StartedProgram program("tavro", std::nullopt, {}, display.name, home);
        ASSERT_GT(program.pid, 0);
        std::optional<ManagedPlace> place;
        for (int waited = 0; waited < 60000 && !place; waited += 100)
        {
            PumpEvents(100);
            place = FindManagedWindow(display.name, "Tavro 0.6");
        }
        ASSERT_TRUE(place) << ReadFile(program.log);
        // Where it stays once shown.
        PumpEvents(1000);
        place = FindManagedWindow(display.name, "Tavro 0.6");
        ASSERT_TRUE(place);
        const wxRect& frame = place->frame;
        EXPECT_NEAR(frame.x, (place->screen.x - frame.width) / 2, 2) << frame.x << "," << frame.y;
        EXPECT_NEAR(frame.y, (place->screen.y - frame.height) / 2, 2) << frame.x << "," << frame.y;
        EXPECT_NEAR(frame.width, place->screen.x * 0.6, 4);
        EXPECT_NEAR(frame.height, place->screen.y * 0.8, 4);
        // Closed as a user closes it, so that it keeps its size for the next start.
        ASSERT_TRUE(AskManagedWindowToClose(display.name, "Tavro 0.6"));
        EXPECT_TRUE(program.Ended(20000)) << ReadFile(program.log);
    }
    if (!getenv("TAVRO_KEEP_TEST_HOME"))
        wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
}
