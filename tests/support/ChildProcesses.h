#pragma once

// The processes that this test process started, directly or through its children, as the
// kernel lists them.

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The names (the kernel's command names, at most 15 characters) of every process descended from
// this one.
inline std::vector<std::string> DescendantProcessNames()
{
    std::multimap<long, std::pair<long, std::string>> children;  // parent -> (pid, name)
    if (DIR* proc = opendir("/proc"))
    {
        while (dirent* entry = readdir(proc))
        {
            const std::string pid = entry->d_name;
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat("/proc/" + pid + "/stat");
            const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const size_t open = text.find('(');
            const size_t close = text.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open)
                continue;
            std::istringstream rest(text.substr(close + 2));
            std::string state;
            long parent = 0;
            rest >> state >> parent;
            children.emplace(parent, std::make_pair(std::stol(pid), text.substr(open + 1, close - open - 1)));
        }
        closedir(proc);
    }
    std::vector<std::string> names;
    std::vector<long> open{static_cast<long>(getpid())};
    while (!open.empty())
    {
        const long parent = open.back();
        open.pop_back();
        const auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it)
        {
            open.push_back(it->second.first);
            names.push_back(it->second.second);
        }
    }
    return names;
}

// How many WebKit web processes this process has started and are still running.
inline int RunningWebProcesses()
{
    int count = 0;
    for (const std::string& name : DescendantProcessNames())
        count += name.rfind("WebKitWebProc", 0) == 0 ? 1 : 0;
    return count;
}
