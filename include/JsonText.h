#pragma once

// The JSON library, with the one JSON form of a text (wxString) that the program writes and
// reads. Every file of the program, its tests and tools takes the library through this header, so
// that every place that turns a wxString into JSON sees this form: one that did not would get the
// library's own conversion of a string-like type (through the C library's locale, which writes a
// non-ASCII text as an empty string) under the same name, and the linker would keep one of the
// two for all.

#include <nlohmann/json.hpp>
#include <wx/string.h>

// wxString: UTF-8 text (up to the first NUL); null reads as empty, other types are type errors.
// A NUL read is dropped, so that a text read is the text a save writes.
void to_json(nlohmann::json& j, const wxString& text);
void from_json(const nlohmann::json& j, wxString& text);
