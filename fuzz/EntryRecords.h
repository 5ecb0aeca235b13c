#pragma once

// The input of tavro_fuzz_project_entries: the entries of a project archive as plain records,
// so that the fuzzer changes what is inside the archive rather than breaking its checksums and
// compressed data. Records are separated by kRecordSeparator; each is the entry's name (UTF-8),
// a line feed and the entry's bytes. A name ending in "/" is a folder entry.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace fuzz
{
inline const std::string kRecordSeparator("\0\0entry\0\0", 9);

using Record = std::pair<std::string, std::string>;  // name, bytes

inline std::vector<Record> SplitRecords(const std::string& input)
{
    std::vector<Record> records;
    std::size_t at = 0;
    while (at <= input.size())
    {
        std::size_t end = input.find(kRecordSeparator, at);
        if (end == std::string::npos)
            end = input.size();
        const std::string record = input.substr(at, end - at);
        const std::size_t newline = record.find('\n');
        if (newline == std::string::npos)
            records.emplace_back(record, std::string());
        else
            records.emplace_back(record.substr(0, newline), record.substr(newline + 1));
        at = end + kRecordSeparator.size();
    }
    return records;
}

inline std::string JoinRecords(const std::vector<Record>& records)
{
    std::string input;
    for (std::size_t i = 0; i < records.size(); ++i)
        input += (i ? kRecordSeparator : std::string()) + records[i].first + "\n" + records[i].second;
    return input;
}

// Whether the text is UTF-8 that the archive writer can take back out of a wxString: no overlong
// forms, surrogates or code points past U+10FFFF (the writer asserts on those).
inline bool IsStrictUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t c = 0, least = 0;
        if (lead < 0x80)
            length = 1, c = lead;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2, c = lead & 0x1F, least = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, c = lead & 0x0F, least = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, c = lead & 0x07, least = 0x10000;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
        {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Gives every whole chunk of a PNG its right checksum, so that changes to the header and the
// other chunks reach the decoder instead of its checksum test.
inline void FixPngChecksums(std::string& png)
{
    static const std::string signature("\x89PNG\r\n\x1a\n", 8);
    if (png.compare(0, signature.size(), signature) != 0)
        return;
    auto u8 = [&png](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])); };
    std::size_t at = signature.size();
    while (at + 12 <= png.size())
    {
        const std::uint32_t length = (u8(at) << 24) | (u8(at + 1) << 16) | (u8(at + 2) << 8) | u8(at + 3);
        if (length > png.size() - at - 12)
            break;
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
        for (int k = 0; k < 4; ++k)
            png[at + 8 + length + k] = static_cast<char>((crc >> (24 - 8 * k)) & 0xFF);
        at += 12 + length;
    }
}
}  // namespace fuzz
