#pragma once

#include <cstddef>

// A file of resources/ compiled into the program (icons, the splash picture).
struct AppResource
{
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

// The resource with that file name, or nullptr.
const AppResource* FindAppResource(const char* name);
