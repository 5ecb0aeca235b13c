/*
 * Limits which characters a text field takes and parses its content as a double.
 */
#include "NumberField.h"

#include <wx/textctrl.h>

#include "NumberText.h"

namespace NumberField
{
std::optional<double> Read(const wxTextCtrl* field)
{
    return NumberText::ParseNumber(field->GetValue().utf8_string());
}

wxTextValidator CharsValidator()
{
    wxTextValidator validator(wxFILTER_INCLUDE_CHAR_LIST);
    // Order goes unchecked: "1e+-" passes here, yet Read returns nullopt.
    validator.SetCharIncludes("0123456789.eE+-");
    return validator;
}
}  // namespace NumberField
