#include "NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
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

// A decimal as its significant digits (no trailing zeros; "0" for zero), the power of ten of the
// first digit and its sign.
struct Digits
{
    char digits[32];
    int count = 0;
    int exponent = 0;
    bool negative = false;
};

// Reads to_chars' scientific text: "-d.ddde+XX".
void ReadScientific(const char* first, const char* last, Digits& d)
{
    d.negative = *first == '-';
    if (d.negative)
        ++first;
    d.count = 0;
    for (; first != last && *first != 'e'; ++first)
        if (*first != '.' && d.count < int(sizeof d.digits))
            d.digits[d.count++] = *first;
    while (d.count > 1 && d.digits[d.count - 1] == '0')
        --d.count;
    int exponent = 0;
    bool below = false;
    if (first != last)
        ++first;
    if (first != last && (*first == '-' || *first == '+'))
        below = *first++ == '-';
    for (; first != last; ++first)
        exponent = exponent * 10 + (*first - '0');
    d.exponent = below ? -exponent : exponent;
}

// The decimal of a finite double at 15 significant digits, which every double holds, as "%.15g"
// finds it. The shortest decimal that reads back as the value is quick to make, and one of at
// most 15 digits already is that decimal (it lies within half a step of the double, closer than
// any other decimal of 15 digits); a longer one is rounded at its 15th digit, which gives the
// value's own rounding unless its dropped digit is a lone 5: the value may lie on either side of
// that tie, and only its exact digits tell. A subnormal double has fewer significant bits than
// 15 digits, and its exact digits are taken too.
void DoubleDecimal(double value, Digits& d)
{
    char buffer[64];
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    ReadScientific(buffer, end, d);
    const bool subnormal = value != 0.0 && std::fabs(value) < std::numeric_limits<double>::min();
    if (d.count <= kDoubleDigits && !subnormal)
        return;
    if (subnormal || (d.count == kDoubleDigits + 1 && d.digits[kDoubleDigits] == '5'))
    {
        end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, kDoubleDigits - 1)
                  .ptr;
        ReadScientific(buffer, end, d);
        return;
    }
    const bool up = d.digits[kDoubleDigits] >= '5';
    d.count = kDoubleDigits;
    if (up)
    {
        int i = d.count - 1;
        while (i >= 0 && d.digits[i] == '9')
            --i;
        if (i < 0)
        {
            d.digits[0] = '1';
            d.count = 1;
            ++d.exponent;
            return;
        }
        ++d.digits[i];
        d.count = i + 1;
    }
    while (d.count > 1 && d.digits[d.count - 1] == '0')
        --d.count;
}

// The decimal's count of decimals when written without an exponent.
int DecimalsOf(const Digits& d)
{
    return std::max(0, d.count - 1 - d.exponent);
}

// The decimal without an exponent, with at least that many decimals (zeros added).
void AppendPositional(std::string& text, const Digits& d, int decimals)
{
    if (d.negative)
        text += '-';
    if (d.exponent >= 0)
    {
        const int whole = d.exponent + 1;
        text.append(d.digits, size_t(std::min(whole, d.count)));
        if (whole > d.count)
            text.append(size_t(whole - d.count), '0');
    }
    else
        text += '0';
    const int have = DecimalsOf(d);
    const int shown = std::max(have, decimals);
    if (shown == 0)
        return;
    text += '.';
    if (d.exponent < 0)
    {
        text.append(size_t(-d.exponent - 1), '0');
        text.append(d.digits, size_t(d.count));
    }
    else if (d.count > d.exponent + 1)
        text.append(d.digits + d.exponent + 1, size_t(d.count - d.exponent - 1));
    text.append(size_t(shown - have), '0');
}

// The decimal as "%.<precision>g" writes it: without an exponent from 10^-4 to below
// 10^precision, otherwise as d.ddde±XX.
void AppendGeneral(std::string& text, const Digits& d, int precision)
{
    if (d.exponent >= -4 && d.exponent < precision)
    {
        AppendPositional(text, d, 0);
        return;
    }
    if (d.negative)
        text += '-';
    text += d.digits[0];
    if (d.count > 1)
    {
        text += '.';
        text.append(d.digits + 1, size_t(d.count - 1));
    }
    text += 'e';
    text += d.exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(d.exponent);
    if (magnitude < 10)
        text += '0';
    char buffer[8];
    text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, magnitude).ptr);
}

// 10^exponent for the few exponents the exports use, without a call to pow for each number.
double PowerOfTen(int exponent)
{
    static const double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    return exponent >= 0 && exponent < int(std::size(powers)) ? powers[exponent] : std::pow(10.0, exponent);
}

// Below this a float's shortest decimal at no more than that many decimals is its fixed text at
// them already: half a float's step stays under half of 10^-decimals below 2^(24 - decimals
// log2 10).
double SingleExact(int decimals)
{
    static const double exact[] = {0x1p24, 0x1p20, 0x1p17, 0x1p14, 0x1p10, 0x1p7, 0x1p4, 0x1p0};
    return decimals >= 0 && decimals < int(std::size(exact))
               ? exact[decimals]
               : std::ldexp(1.0, int(std::floor(24.0 - decimals * std::log2(10.0))));
}

// The common case made quickly: a value whose decimal has no more than that many decimals is
// written from the whole number m of its 10^-decimals steps, found by m / 10^decimals giving the
// value back (that decimal is then the value's shortest and 15-digit decimal). False when it is
// not such a value.
template <typename Number>
bool AppendSteps(std::string& text, Number value, int decimals, double below)
{
    if (decimals < 0 || decimals > 9)
        return false;
    const double scale = PowerOfTen(decimals);
    const double steps = std::nearbyint(double(value) * scale);
    if (!(std::fabs(double(value)) < below) || static_cast<Number>(steps / scale) != value)
        return false;
    char buffer[48];
    char* digits = buffer + 24;
    char* end = std::to_chars(digits, buffer + sizeof buffer, static_cast<std::int64_t>(std::fabs(steps))).ptr;
    // At least one digit before the point.
    while (end - digits <= decimals)
        *--digits = '0';
    if (std::signbit(double(value)))
        text += '-';
    text.append(digits, size_t(end - digits - decimals));
    if (decimals > 0)
    {
        text += '.';
        text.append(end - decimals, size_t(decimals));
    }
    return true;
}

void AppendNotFinite(std::string& text, double value)
{
    char buffer[16];
    text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}
}  // namespace

void AppendWhole(std::string& text, double value, int decimals)
{
    if (!std::isfinite(value))
    {
        AppendNotFinite(text, value);
        return;
    }
    if (AppendSteps(text, value, decimals, PowerOfTen(kDoubleDigits - 1 - decimals)))
        return;
    Digits d;
    DoubleDecimal(value, d);
    if (d.exponent < -4 || d.exponent >= kDoubleDigits || DecimalsOf(d) > decimals)
    {
        AppendGeneral(text, d, kDoubleDigits);
        return;
    }
    // 15 significant digits reach 10^-decimals below 10^(14 - decimals): the decimal is the fixed
    // text there, short of its trailing zeros. Above, the fixed text has digits beyond the 15th.
    if (std::fabs(value) < PowerOfTen(kDoubleDigits - 1 - decimals))
    {
        AppendPositional(text, d, decimals);
        return;
    }
    char buffer[400];
    text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr);
}

void AppendWholeSingle(std::string& text, float value, int decimals)
{
    if (!std::isfinite(value))
    {
        AppendNotFinite(text, value);
        return;
    }
    if (AppendSteps(text, value, decimals, SingleExact(decimals)))
        return;
    // The shortest digits in fixed form where "%g" would write them so (a round 100000 is
    // 100000, not 1e+05), as they are elsewhere.
    char buffer[64];
    Digits d;
    ReadScientific(buffer, std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr, d);
    const float magnitude = std::fabs(value);
    if (!(magnitude == 0.0f || (magnitude >= 1e-4f && magnitude < 1e15f)))
    {
        AppendGeneral(text, d, 0);
        return;
    }
    if (DecimalsOf(d) > decimals || magnitude < SingleExact(decimals))
    {
        AppendPositional(text, d, DecimalsOf(d) > decimals ? 0 : decimals);
        return;
    }
    text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr);
}

void AppendWholeGeneral(std::string& text, double value)
{
    if (!std::isfinite(value))
    {
        AppendNotFinite(text, value);
        return;
    }
    // "%g" writes six significant digits; a value that needs more is written with its 15.
    Digits d;
    DoubleDecimal(value, d);
    AppendGeneral(text, d, d.count > 6 ? kDoubleDigits : 6);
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

std::string Readable(double value, int decimals)
{
    std::string text = Shown(value, decimals);
    if (value == 0.0 || !std::isfinite(value) || text.find_first_of("123456789") != std::string::npos)
        return text;
    // As many significant digits as there were decimals, as "%g" writes them (from 1e-05 on with
    // an exponent), so that a thin section's width reads 6e-06, not 0.000.
    const int digits = std::clamp(decimals, 1, 17);
    char buffer[64];
    Digits d;
    ReadScientific(
        buffer, std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, digits - 1).ptr, d);
    text.clear();
    AppendGeneral(text, d, digits);
    return text;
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
