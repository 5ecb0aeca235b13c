#include "NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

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

namespace
{
// The double that the text of to_chars spells.
double ReadBack(const char* first, const char* last, double fallback)
{
    double value = fallback;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    return result.ec == std::errc() ? value : fallback;
}
}  // namespace

double SingleDecimal(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
        return value;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value));
    return result.ec == std::errc() ? ReadBack(buffer, result.ptr, value) : value;
}

double Decimal(double value)
{
    if (!std::isfinite(value))
        return value;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general,
                                      std::numeric_limits<double>::digits10);
    return result.ec == std::errc() ? ReadBack(buffer, result.ptr, value) : value;
}

double Rounded(double value, int decimals)
{
    // From 2^53 on every double is a whole number: there are no decimals to round.
    if (!std::isfinite(value) || std::fabs(value) >= 9007199254740992.0 || decimals < 0)
        return value;
    decimals = std::min(decimals, 100);
    std::string text = Fixed(value, decimals);
    // The page's toFixed takes an exact tie away from zero, printf to the even digit: a tie is
    // a 5 and nothing but zeros after it, which twenty more digits show of any double below 2^53.
    const std::string finer = Fixed(value, decimals + 20);
    const size_t first = finer.find('.') + 1 + static_cast<size_t>(decimals);
    if (finer[first] == '5' && finer.find_first_not_of('0', first + 1) == std::string::npos)
        text = Fixed(std::nextafter(value, value < 0 ? -HUGE_VAL : HUGE_VAL), decimals);
    const double rounded = ReadBack(text.data(), text.data() + text.size(), value);
    return rounded == 0.0 ? 0.0 : rounded;
}

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

std::optional<double> ParseNumber(const std::string& text)
{
    const char* first = text.data();
    const char* last = first + text.size();
    while (first != last && IsBlank(*first))
        ++first;
    while (last != first && IsBlank(last[-1]))
        --last;
    // from_chars takes no sign of its own for "+1.5", which a user may type.
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return std::nullopt;
    double value = 0.0;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> ParseLeadingInt(const std::string& text)
{
    const char* first = text.data();
    const char* last = first + text.size();
    while (first != last && IsBlank(*first))
        ++first;
    if (first != last && *first == '+')
        ++first;
    int value = 0;
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc())
        return std::nullopt;
    return value;
}
}  // namespace NumberText
