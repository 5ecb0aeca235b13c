#pragma once

#include <optional>
#include <string>

// Numbers for exchange files, always with a decimal point: the toolkit may set a locale whose
// decimal separator is a comma, and the C library's printf would follow it.
namespace NumberText
{
// As printf "%.<decimals>f" in the "C" locale.
std::string Fixed(double value, int decimals);
// As printf "%g" in the "C" locale.
std::string General(double value);
// For exchange files, which carry every digit of the value: the value's decimal (a double's 15
// significant digits, which drop its arithmetic noise; a float's shortest decimal that reads back
// as the same float), written as "%.<decimals>f" when it has no more decimals than that, and as it
// is otherwise (a thin section's area of 1.23e-10 in place of "0.000"). Values that are not
// finite are written as "inf", "-inf" and "nan".
std::string Whole(double value, int decimals);
std::string WholeSingle(float value, int decimals);
// The same for "%g": the value's 15 significant digits, written as "%g" writes it when they are
// no more than its six (a Petrel point's coordinates of a panel tens of thousands of pixels wide).
std::string WholeGeneral(double value);
// Appends the same to text, without a string of its own: exports write millions of them.
void AppendWholeGeneral(std::string& text, double value);
void AppendWhole(std::string& text, double value, int decimals);
void AppendWholeSingle(std::string& text, float value, int decimals);
// A value computed in single precision as the decimal it stands for: the double of the shortest
// decimal that reads back as the same float (21.55f widened is 21.549999237060547; this gives
// 21.55). Values that are not finite or beyond the float range stay as they are.
double SingleDecimal(double value);
// The value rounded to 15 significant digits, which every double holds: the last bits of
// arithmetic noise go (0.1 * 3 gives 0.3, not 0.30000000000000004).
double Decimal(double value);
// The value at that many decimals (0 to 100) as the result pages show it, by JavaScript's
// toFixed: the exact binary value rounded to the nearest, an exact tie away from zero (printf
// takes it to the even digit: 0.125 at 2 decimals is 0.13 here, 0.12 there), a minus sign kept on
// a negative value that rounds to zero ("-0.00"), and values from 1e21 on and values that are not
// finite written as JavaScript writes the number ("1e+21", "Infinity", "NaN").
std::string Shown(double value, int decimals);
// For the program's own screens: Shown, unless that shows a non-zero value as nothing but zeros;
// such a value is written with as many significant digits as there were decimals, as "%g" writes
// them (0.000123 at 3 decimals, 6e-06 where 0.000 would show).
std::string Readable(double value, int decimals);
// The number that the whole text spells (blanks around it allowed), read with a decimal point
// whatever the locale; nothing for empty text, trailing characters, or a value that is not finite.
std::optional<double> ParseNumber(const std::string& text);
// The whole number that the text begins with (after leading blanks); nothing when it begins with
// no digit or the number does not fit an int.
std::optional<int> ParseLeadingInt(const std::string& text);
}  // namespace NumberText
