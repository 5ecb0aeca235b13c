#pragma once

#include <cstddef>

#include <wx/stream.h>

// Counts the bytes written and keeps none, so that a benchmark of a writer measures its
// formatting, not memory or the disk.
class CountingStream : public wxOutputStream
{
public:
    std::size_t bytes = 0;

protected:
    std::size_t OnSysWrite(const void*, std::size_t size) override
    {
        bytes += size;
        return size;
    }
};
