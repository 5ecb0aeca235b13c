#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "AppSettings.h"
#include "Corvane.h"
#include "ImageUtils.h"
#include "SettingsProvider.h"
#include "support/LogCapture.h"
#include "support/Panels.h"
#include "support/RandomPanels.h"

// Every thread count follows the processors the process may run on (its affinity), not the
// machine's count.

namespace
{
int AllowedProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
}

// Runs the semivariogram of a panel with that thread-count setting; the threads it says it used.
int SemivariogramThreads(std::uint32_t setting)
{
    AppSettings settings;
    settings.numThreads = setting;
    InstallAppSettings(&settings);
    Corvane engine;
    engine.SetImage(RandomPanel(160, 120, 2, 4, 7), 1.0, 1.0);
    engine.classes = MakeClasses({PaletteClass(0), PaletteClass(1)});
    int used = -1;
    if (engine.Analyse(false) && engine.CalcSemivariogram(1.0, {}) == 2 && !engine.variograms.empty())
        used = engine.variograms.front().threadsUsed;
    InstallAppSettings(nullptr);
    return used;
}
}  // namespace

// Also run by the next test in a process allowed one processor only.
TEST(ThreadCounts, FollowTheProcessorsTheProcessMayRunOn)
{
    const int allowed = AllowedProcessors();
    ASSERT_GE(allowed, 1);
    EXPECT_EQ(AppSettings::LogicalProcessorCount(), static_cast<std::uint32_t>(allowed));
    EXPECT_EQ(cv::getNumThreads(), allowed);
    // A setting above them (stored on a larger machine) or 0, the default (all processors, as the
    // settings dialog's maximum button sets it), gets no more; 0 gets them all.
    for (std::uint32_t setting : {static_cast<std::uint32_t>(allowed) + 7u, 0u})
    {
        LogCapture log;
        const int used = SemivariogramThreads(setting);
        EXPECT_GE(used, 1) << setting;
        EXPECT_LE(used, allowed) << setting;
        EXPECT_TRUE(log.Contains("Semivariogram calculated, used " + std::to_string(used) + " threads")) << setting;
        AppSettings settings;
        settings.numThreads = setting;
        InstallAppSettings(&settings);
        EXPECT_EQ(AnalysisThreadCount(), allowed) << setting;
        InstallAppSettings(nullptr);
    }
}

TEST(ThreadCounts, FollowAnAffinityOfOneProcessorInAChild)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int first = 0;
    while (!CPU_ISSET(first, &set))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);

    // This test program again, on one processor from its start, running the test above.
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(length, 0);
    exe[length] = '\0';
    char folder[] = "/tmp/tavro-threads-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string report = std::string(folder) + "/report.xml";
    std::string filter = "--gtest_filter=ThreadCounts.FollowTheProcessorsTheProcessMayRunOn";
    std::string output = "--gtest_output=xml:" + report;
    std::vector<char*> args{exe, filter.data(), output.data(), nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0 && dup2(quiet, STDOUT_FILENO) >= 0 && sched_setaffinity(0, sizeof one, &one) == 0)
            execv(exe, args.data());
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::stringstream text;
    text << std::ifstream(report).rdbuf();
    EXPECT_NE(text.str().find("tests=\"1\" failures=\"0\""), std::string::npos) << text.str();
    std::remove(report.c_str());
    rmdir(folder);
}
