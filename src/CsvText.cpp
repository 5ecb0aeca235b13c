/*
 * Encodes text as one UTF-8 CSV field, quoted only when a comma, quote or line break requires it:
 * a"b becomes "a""b".
 */
#include "CsvText.h"

namespace CsvText
{
std::string Field(const wxString& text)
{
    const std::string value = text.utf8_string();
    if (value.find_first_of(",\"\r\n") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (char c : value)
    {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}
}  // namespace CsvText
