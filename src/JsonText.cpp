#include "JsonText.h"

#include <algorithm>
#include <cstring>
#include <string>

using json = nlohmann::json;

void to_json(json& j, const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    // The text ends at its first NUL character, as a C string would.
    j = std::string(utf8.data(), strnlen(utf8.data(), utf8.length()));
}

void from_json(const json& j, wxString& text)
{
    if (j.is_null())
    {
        text.clear();
        return;
    }
    const std::string& bytes = j.get_ref<const std::string&>();  // type error for non-strings
    if (bytes.find('\0') == std::string::npos)
    {
        text = wxString::FromUTF8(bytes.data(), bytes.size());  // empty for invalid UTF-8
        return;
    }
    std::string kept = bytes;
    kept.erase(std::remove(kept.begin(), kept.end(), '\0'), kept.end());
    text = wxString::FromUTF8(kept.data(), kept.size());
}
