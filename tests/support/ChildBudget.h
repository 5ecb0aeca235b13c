#pragma once

// Hostile inputs are read in the child process of a death test whose address space and
// processor time are held to a budget: an input that makes the reader allocate gigabytes, or
// spin, ends the child by a failed allocation or a signal instead of slowing the run, and the
// test fails on the child's exit code.

#include <cstdint>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace childbudget
{
// What a hostile input may make the reader take, beyond what the process already has.
constexpr std::uint64_t kAddressSpaceBytes = 300'000'000;
// Far more than any refusal needs; only a reader that spins reaches it.
constexpr rlim_t kCpuSeconds = 60;

// The exit code of a child that could not set its limits.
constexpr int kNoLimit = 16;

inline std::uint64_t AddressSpaceBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;  // "VmSize:   123456 kB"
    return 0;
}

// Holds the calling process to what it has now plus the budget; exits with kNoLimit when the
// limits cannot be set.
inline void HoldToBudget(std::uint64_t budget = kAddressSpaceBytes)
{
    const std::uint64_t baseline = AddressSpaceBytes();
    rlimit memory{};
    memory.rlim_cur = memory.rlim_max = baseline + budget;
    rlimit cpu{};
    cpu.rlim_cur = cpu.rlim_max = kCpuSeconds;
    if (baseline == 0 || ::setrlimit(RLIMIT_AS, &memory) != 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0)
        ::_exit(kNoLimit);
}

// Whether a log record tells of an allocation that failed: the input was stopped by the limit,
// not by the reader.
inline bool TellsOfFailedAllocation(const std::string& message)
{
    for (const char* text : {"Not enough memory", "Insufficient memory", "Failed to allocate", "Out of memory",
                             "out of memory", "bad_alloc", "bad allocation"})
        if (message.find(text) != std::string::npos)
            return true;
    return false;
}
}  // namespace childbudget
