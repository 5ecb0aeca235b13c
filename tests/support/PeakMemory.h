#pragma once

// The resident memory of this process, and its peak since the last reset, from /proc: what a
// piece of work makes the process hold, measured without timing it.

#include <cstdint>
#include <fstream>
#include <string>

namespace PeakMemory
{
// "VmRSS" or "VmHWM" of /proc/self/status, in bytes; 0 when it cannot be read.
inline std::uint64_t StatusBytes(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::stoull(line.substr(key.size() + 1)) * 1024;  // "VmRSS:   123456 kB"
    return 0;
}

inline std::uint64_t Resident()
{
    return StatusBytes("VmRSS");
}

inline std::uint64_t Peak()
{
    return StatusBytes("VmHWM");
}

// Starts a new peak from what the process holds now; false where the system does not allow it.
inline bool Reset()
{
    {
        std::ofstream clear("/proc/self/clear_refs");
        if (!(clear << "5" << std::flush))
            return false;
    }
    return Peak() != 0 && Peak() <= Resident() + (std::uint64_t(16) << 20);
}
}  // namespace PeakMemory
