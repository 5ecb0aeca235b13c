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
#include <utility>
#include <vector>

// The ids and names (the kernel's command names, at most 15 characters) of every process
// descended from this one.
inline std::vector<std::pair<long, std::string>> DescendantProcesses()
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
    std::vector<std::pair<long, std::string>> found;
    std::vector<long> open{static_cast<long>(getpid())};
    while (!open.empty())
    {
        const long parent = open.back();
        open.pop_back();
        const auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it)
        {
            open.push_back(it->second.first);
            found.push_back(it->second);
        }
    }
    return found;
}

inline std::vector<std::string> DescendantProcessNames()
{
    std::vector<std::string> names;
    for (const auto& [pid, name] : DescendantProcesses())
        names.push_back(name);
    return names;
}

// The ids of the WebKit web processes this process has started that are still running.
inline std::vector<long> RunningWebProcessIds()
{
    std::vector<long> ids;
    for (const auto& [pid, name] : DescendantProcesses())
        if (name.rfind("WebKitWebProc", 0) == 0)
            ids.push_back(pid);
    return ids;
}

inline int RunningWebProcesses()
{
    return static_cast<int>(RunningWebProcessIds().size());
}

// Whether a process has a file of that name mapped (a library it loaded).
inline bool MapsFile(long pid, const std::string& name)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(file, line))
        if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0 &&
            (line.size() == name.size() || line[line.size() - name.size() - 1] == '/'))
            return true;
    return false;
}

// A process's environment, one "NAME=value" an entry; empty when it cannot be read.
inline std::vector<std::string> ProcessEnvironment(long pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    std::string entry;
    while (std::getline(file, entry, '\0'))
        entries.push_back(entry);
    return entries;
}
