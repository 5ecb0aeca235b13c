#pragma once

#include <optional>

#include <wx/valtext.h>

class wxTextCtrl;

// Number entry fields that read and accept numbers as the program writes them, with a decimal
// point, whatever the locale's decimal separator (the toolkit's float validator follows the
// locale).
namespace NumberField
{
// The number the field's whole text spells; nothing for empty or malformed text.
std::optional<double> Read(const wxTextCtrl* field);
// Lets through digits, the decimal point, signs and exponents only.
wxTextValidator CharsValidator();
}  // namespace NumberField
