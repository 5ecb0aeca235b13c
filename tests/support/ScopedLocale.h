#pragma once

#include <clocale>
#include <string>

// Sets a category of the C library's locale while it lives, and restores what it was afterwards.
// Where the locale is not installed nothing changes and active is false.
class ScopedLocale
{
public:
    ScopedLocale(int category, const char* name) : category(category), previous(std::setlocale(category, nullptr))
    {
        active = std::setlocale(category, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(category, previous.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool active = false;

private:
    int category;
    std::string previous;
};
