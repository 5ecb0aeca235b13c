#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Class.h"

// Bit set of neighbour directions, seen from the source pixel.
enum class Direction : std::uint8_t
{
    Left = 0x01,
    Right = 0x02,
    Above = 0x04,
    Below = 0x08,
    AboveLeft = 0x10,
    AboveRight = 0x20,
    BelowLeft = 0x40,
    BelowRight = 0x80,
    LeftRight = 0x03,
    AboveBelow = 0x0C,
    Cardinal = 0x0F,
    All = 0xFF,
};

// The JSON form of a direction set is its name ("Left", ..., "Cardinal", "All"); a set without
// a name is written as "Left", and an unknown name reads as Left.
void to_json(nlohmann::json& j, const Direction& direction);
void from_json(const nlohmann::json& j, Direction& direction);

// Per single direction bit, one neighbour count per target class.
using TransitionCounts = std::map<std::uint8_t, std::vector<int>>;
// Per single direction bit, one percentage per target class.
using TransitionPercentages = std::map<std::uint8_t, std::vector<double>>;

// The transition filter: the pixels of SelClass that neighbour SrcClass in the given directions.
struct FilterConditions
{
    std::weak_ptr<Class> SelClass;
    std::weak_ptr<Class> SrcClass;
    std::uint8_t Direction = 0;

    FilterConditions() = default;
    FilterConditions(const std::shared_ptr<Class>& selClass, const std::shared_ptr<Class>& srcClass,
                     std::uint8_t direction)
        : SelClass(selClass), SrcClass(srcClass), Direction(direction)
    {
    }
};
