#pragma once

#include <csignal>

#include <sys/resource.h>

// While it lives, no file of this process may grow past the limit: a write past it fails (with
// EFBIG) as on a full disk, even for root, instead of ending the process. ok is false when the
// limit could not be set.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ok = ::getrlimit(RLIMIT_FSIZE, &saved) == 0;
        previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = bytes;
        ok = ok && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool ok = false;

private:
    rlimit saved{};
    void (*previous)(int) = SIG_DFL;
};
