#include "OutsideText.h"

namespace OutsideText
{
namespace
{
// UTF-8, or Latin-1 where the bytes are no UTF-8.
wxString Converted(const char* bytes, std::size_t size)
{
    const wxString text = wxString::FromUTF8(bytes, size);
    return text.empty() && size > 0 ? wxString(bytes, wxConvISO8859_1, size) : text;
}

wxString Cutting(const wxString& start, unsigned long long length)
{
    return start + wxString::Format("... (%llu characters)", length);
}
}  // namespace

wxString Cut(const wxString& text, std::size_t maxChars)
{
    if (text.length() <= maxChars)
        return text;
    return Cutting(text.Left(maxChars), text.length());
}

wxString CutUtf8(const char* bytes, std::size_t size, std::size_t maxChars)
{
    // No more bytes than maxChars are no more characters either.
    if (size <= maxChars)
        return Converted(bytes, size);
    std::size_t end = 0, characters = 0;
    while (end < size && characters < maxChars)
    {
        const auto lead = static_cast<unsigned char>(bytes[end]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        if (end + length > size)
            length = size - end;
        end += length;
        ++characters;
    }
    if (end >= size)
        return Converted(bytes, size);
    // The characters of the rest are counted by their lead bytes.
    unsigned long long total = characters;
    for (std::size_t i = end; i < size; ++i)
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80)
            ++total;
    return Cutting(Converted(bytes, end), total);
}
}  // namespace OutsideText
