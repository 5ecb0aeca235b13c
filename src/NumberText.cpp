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

namespace
{
constexpr int kDoubleDigits = std::numeric_limits<double>::digits10;

// The significant digits of a number's text: from its mantissa's first digit that is not 0 to its
// last (a whole number's trailing zeros apart; the formats drop a fraction's).
long SignificantDigits(const char* begin, const char* end)
{
    end = std::find(begin, end, 'e');
    const char* first = std::find_if(begin, end, [](char c) { return c >= '1' && c <= '9'; });
    const char* last = end;
    if (std::find(first, end, '.') == end)
        while (last > first && last[-1] == '0')
            --last;
    return std::count_if(first, last, [](char c) { return c >= '0' && c <= '9'; });
}

// The decimal a double stands for: its 15 significant digits, which every double holds (the last
// bits of arithmetic noise dropped), as "%.15g" writes them. Returns the text's end.
char* DoubleDecimal(char* buffer, char* end, double value)
{
    return std::to_chars(buffer, end, value, std::chars_format::general, kDoubleDigits).ptr;
}

// The fixed text at that many decimals where the value's decimal (first to last) has no more
// decimals than that, the decimal itself otherwise. Below `exact` the decimal is the fixed text
// already, short of its trailing zeros (the value lies closer to it than half the last decimal),
// so that only larger values are converted again.
template <typename Number>
void AppendWholeNumber(std::string& text, Number value, int decimals, double exact, const char* first,
                       const char* last)
{
    const char* point = std::find(first, last, '.');
    if (!std::isfinite(value) || std::find(first, last, 'e') != last || (point != last && last - point - 1 > decimals))
    {
        text.append(first, last);
        return;
    }
    if (std::fabs(double(value)) < exact)
    {
        text.append(first, last);
        const long have = point == last ? -1 : long(last - point - 1);
        if (have < 0 && decimals > 0)
            text += '.';
        text.append(size_t(decimals - std::max(have, 0L)), '0');
        return;
    }
    char buffer[400];
    const auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    text.append(buffer, fixed.ptr);
}
}  // namespace

void AppendWhole(std::string& text, double value, int decimals)
{
    char buffer[64];
    const char* end = DoubleDecimal(buffer, buffer + sizeof buffer, value);
    // 15 significant digits reach 10^-decimals below 10^(14 - decimals).
    AppendWholeNumber(text, value, decimals, std::pow(10.0, 14 - decimals), buffer, end);
}

void AppendWholeSingle(std::string& text, float value, int decimals)
{
    // The shortest digits in fixed form where "%g" would write them so (a round 100000 is
    // 100000, not 1e+05), as they are elsewhere.
    char buffer[64];
    const float magnitude = std::fabs(value);
    const bool fixedForm = magnitude >= 1e-4f && magnitude < 1e15f;
    const auto result = fixedForm ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                                  : std::to_chars(buffer, buffer + sizeof buffer, value);
    // Half a float's step stays under half of 10^-decimals below 2^(24 - decimals log2 10).
    const double exact = std::ldexp(1.0, int(std::floor(24.0 - decimals * std::log2(10.0))));
    AppendWholeNumber(text, value, decimals, exact, buffer, result.ptr);
}

void AppendWholeGeneral(std::string& text, double value)
{
    char buffer[64];
    const char* begin = buffer;
    // The shortest text that reads back as the value is quick to make and tells its digits; only a
    // value of more than six needs the slower 15 significant digits.
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    if (SignificantDigits(begin, end) > 6)
        end = DoubleDecimal(buffer, buffer + sizeof buffer, value);
    if (!std::isfinite(value) || SignificantDigits(begin, end) > 6)
    {
        text.append(begin, end);
        return;
    }
    const auto general = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    text.append(buffer, general.ptr);
}

std::string WholeGeneral(double value)
{
    std::string text;
    AppendWholeGeneral(text, value);
    return text;
}

std::string Whole(double value, int decimals)
{
    std::string text;
    AppendWhole(text, value, decimals);
    return text;
}

std::string WholeSingle(float value, int decimals)
{
    std::string text;
    AppendWholeSingle(text, value, decimals);
    return text;
}

namespace
{
// A value at that many decimals is an exact tie when its last set bit is the one of 2^-(decimals
// + 1): the value times 10^decimals is then an odd multiple of a half.
bool IsTie(double magnitude, int decimals)
{
    return std::fmod(std::ldexp(magnitude, decimals + 1), 2.0) == 1.0;
}

// Adds one to the last digit of a decimal text, carrying over the point.
void IncrementLastDigit(std::string& text)
{
    for (size_t i = text.size(); i-- > 0;)
    {
        if (text[i] == '.')
            continue;
        if (text[i] != '9')
        {
            ++text[i];
            return;
        }
        text[i] = '0';
    }
    text.insert(text.begin(), '1');
}
}  // namespace

std::string Shown(double value, int decimals)
{
    if (std::isnan(value))
        return "NaN";
    const std::string sign = value < 0 ? "-" : "";
    const double magnitude = std::fabs(value);
    if (std::isinf(magnitude))
        return sign + "Infinity";
    if (magnitude >= 1e21)
    {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
        return sign + std::string(buffer, result.ptr);
    }
    decimals = std::clamp(decimals, 0, 100);
    if (!IsTie(magnitude, decimals))
        return sign + Fixed(magnitude, decimals);
    // A tie has exactly one decimal more, a 5: it goes, and the digit before it goes up.
    std::string text = Fixed(magnitude, decimals + 1);
    text.pop_back();
    if (decimals == 0)
        text.pop_back();
    IncrementLastDigit(text);
    return sign + text;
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
