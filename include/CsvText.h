#pragma once

#include <string>

#include <wx/string.h>

// Text for comma-separated files and lines, as every program that reads them expects it.
namespace CsvText
{
// A field as UTF-8, quoted where it holds a comma, a quote or a line break (RFC 4180).
std::string Field(const wxString& text);
}  // namespace CsvText
