#pragma once

#include <string>

// Numbers for exchange files, always with a decimal point: the toolkit may set a locale whose
// decimal separator is a comma, and the C library's printf would follow it.
namespace NumberText
{
// As printf "%.<decimals>f" in the "C" locale.
std::string Fixed(double value, int decimals);
// As printf "%g" in the "C" locale.
std::string General(double value);
}  // namespace NumberText
