#pragma once

// What tests of files need beyond the test process: a child process to run a body in (with
// limits or another user), the umask for a while, and file modes in the octal form that failures
// should show.

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs body in a child process, which ends with body's result as its exit code (or by a signal).
inline pid_t Spawn(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    EXPECT_GT(pid, 0) << "fork failed";
    return pid;
}

inline int Reap(pid_t pid)
{
    int status = 0;
    if (pid <= 0)
        return status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}

// Root writes everywhere: a child that must meet a folder it may not write to runs as nobody.
// False when it could not become nobody.
inline bool BecomeUnprivileged()
{
    return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0);
}

class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

// Modes as octal texts, which is how failures should show them.
inline std::string Octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode));
    return text;
}

inline std::string ModeOf(const std::filesystem::path& file)
{
    struct stat st{};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return Octal(st.st_mode & 07777);
}
