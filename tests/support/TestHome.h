#pragma once

#include <cstdlib>
#include <string>

#include <unistd.h>

// Makes a fresh folder from the mkdtemp pattern and points HOME and the XDG folders at it, so
// that the program's settings, log and caches never touch the user's own; empty on failure.
inline std::string MakeTestHome(std::string pattern)
{
    if (!mkdtemp(pattern.data()))
        return std::string();
    setenv("HOME", pattern.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (pattern + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (pattern + "/.cache").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 0);
    return pattern;
}
