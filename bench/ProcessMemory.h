#pragma once
// The benchmarks' view of their own process's memory, from /proc/self.

#include <cstdlib>
#include <fstream>
#include <string>

// A field of /proc/self/status in kB (VmRSS, VmHWM, ...), or -1.
inline long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// Resets the peak resident memory (VmHWM) to the present one (Linux 4.0 and later); false when
// the kernel refused.
inline bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}
