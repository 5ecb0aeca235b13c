#include "NumberText.h"

#include <charconv>

namespace NumberText
{
// std::to_chars with a precision is defined to give printf's result in the "C" locale, and it
// reads no locale at all.
std::string Fixed(double value, int decimals)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::string General(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}
}  // namespace NumberText
