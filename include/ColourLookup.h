#pragma once

#include <cstdint>
#include <vector>

// The first class of a packed 32-bit colour, or the number of classes when none has it. The last
// answer is kept: the next run of pixels often has the colour seen just before. The colours
// must outlive the lookup.
class ColourLookup
{
public:
    explicit ColourLookup(const std::vector<std::uint32_t>& colours)
        : colours_(colours.data()), count_(static_cast<int>(colours.size()))
    {
    }

    int Find(std::uint32_t value)
    {
        if (cached_ && value == lastValue_)
            return lastIndex_;
        int k = 0;
        while (k < count_ && colours_[k] != value)
            ++k;
        cached_ = true;
        lastValue_ = value;
        lastIndex_ = k;
        return k;
    }

private:
    const std::uint32_t* colours_;
    int count_;
    bool cached_ = false;
    std::uint32_t lastValue_ = 0;
    int lastIndex_ = 0;
};
