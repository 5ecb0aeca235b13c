#pragma once

// Small files that would make a careless project reader allocate gigabytes: zip archives whose
// entries inflate to far more than they declare, PNG headers declaring vast images, other image
// formats under PNG names, and definitions of deeply nested or countless JSON values. Entries
// are written as a prefix, a chunk repeated many times and a suffix, so that hundreds of
// megabytes of content are compressed once per chunk and never held.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "JsonText.h"

namespace hostile
{
struct Content
{
    Content() = default;
    Content(std::string bytes) : prefix(std::move(bytes)) {}  // the whole content, as it is
    Content(std::string prefix, std::string chunk, std::uint64_t repeats, std::string suffix)
        : prefix(std::move(prefix)), chunk(std::move(chunk)), repeats(repeats), suffix(std::move(suffix))
    {
    }

    std::string prefix;
    std::string chunk;  // repeated `repeats` times after the prefix
    std::uint64_t repeats = 0;
    std::string suffix;

    std::uint64_t Size() const { return prefix.size() + chunk.size() * repeats + suffix.size(); }
};

struct ZipItem
{
    std::string name;
    Content content;
    // The uncompressed size the local and central headers give, when it is not the true one.
    std::optional<std::uint32_t> declaredSize;
};

inline void PutLE(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void PutBE32(std::string& out, std::uint32_t value)
{
    for (int i = 3; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::uint32_t Crc(const std::string& bytes, std::uint32_t crc = 0)
{
    return static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Raw deflate blocks of bytes ending in a full flush: they refer to nothing before them and end
// on a byte boundary, so copies of them can follow each other in one stream.
inline std::string DeflateBlocks(const std::string& bytes)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    unsigned char buffer[1 << 16];
    do
    {
        z.next_out = buffer;
        z.avail_out = sizeof(buffer);
        deflate(&z, Z_FULL_FLUSH);
        out.append(reinterpret_cast<char*>(buffer), sizeof(buffer) - z.avail_out);
    } while (z.avail_out == 0);
    deflateEnd(&z);
    return out;
}

struct Deflated
{
    std::string data;  // a raw deflate stream
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

inline Deflated Deflate(const Content& content)
{
    Deflated result;
    result.data = DeflateBlocks(content.prefix);
    const std::string chunk = DeflateBlocks(content.chunk);
    result.crc = Crc(content.prefix);
    const std::uint32_t chunkCrc = Crc(content.chunk);
    for (std::uint64_t i = 0; i < content.repeats; ++i)
    {
        result.data += chunk;
        result.crc = static_cast<std::uint32_t>(
            crc32_combine(result.crc, chunkCrc, static_cast<z_off_t>(content.chunk.size())));
    }
    result.data += DeflateBlocks(content.suffix);
    result.data += std::string("\x03\x00", 2);  // an empty last block
    result.crc = Crc(content.suffix, result.crc);
    result.size = content.Size();
    return result;
}

// The content as a gzip stream (as an HTTP body with a gzip encoding is sent).
inline std::string Gzip(const Content& content)
{
    const Deflated deflated = Deflate(content);
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
    out += deflated.data;
    PutLE(out, deflated.crc, 4);
    PutLE(out, deflated.size, 4);  // the size modulo 2^32
    return out;
}

// A zip archive of deflated entries, its headers declaring each entry's size as asked.
inline std::string MakeZip(const std::vector<ZipItem>& items)
{
    std::string file;
    std::string central;
    for (const ZipItem& item : items)
    {
        const Deflated deflated = Deflate(item.content);
        const std::uint32_t size = item.declaredSize ? *item.declaredSize : static_cast<std::uint32_t>(deflated.size);
        const auto offset = static_cast<std::uint32_t>(file.size());
        auto common = [&](std::string& out) {
            PutLE(out, 20, 2);      // version needed
            PutLE(out, 0, 2);       // flags
            PutLE(out, 8, 2);       // deflated
            PutLE(out, 0, 2);       // time
            PutLE(out, 0x21, 2);    // 1 January 1980
            PutLE(out, deflated.crc, 4);
            PutLE(out, deflated.data.size(), 4);
            PutLE(out, size, 4);
            PutLE(out, item.name.size(), 2);
            PutLE(out, 0, 2);       // extra field
        };
        PutLE(file, 0x04034b50, 4);
        common(file);
        file += item.name;
        file += deflated.data;

        PutLE(central, 0x02014b50, 4);
        PutLE(central, 20, 2);      // made by
        common(central);
        PutLE(central, 0, 2);       // comment
        PutLE(central, 0, 2);       // disk
        PutLE(central, 0, 2);       // internal attributes
        PutLE(central, 0, 4);       // external attributes
        PutLE(central, offset, 4);
        central += item.name;
    }
    const auto centralOffset = static_cast<std::uint32_t>(file.size());
    file += central;
    PutLE(file, 0x06054b50, 4);
    PutLE(file, 0, 2);
    PutLE(file, 0, 2);
    PutLE(file, items.size(), 2);
    PutLE(file, items.size(), 2);
    PutLE(file, central.size(), 4);
    PutLE(file, centralOffset, 4);
    PutLE(file, 0, 2);
    return file;
}

// A project file of count panels "p0", "p1", ..., each with the image entry given.
inline std::string ManyPanels(int count, const std::string& png)
{
    nlohmann::json panels = nlohmann::json::array();
    std::vector<ZipItem> items;
    items.push_back({"p.json", {}, std::nullopt});
    for (int i = 0; i < count; ++i)
    {
        const std::string name = "p" + std::to_string(i);
        panels.push_back({{"Name", name},
                          {"Filename", "images/" + name + ".png"},
                          {"Metadata", {{"Rotation", 0.0}, {"SourceLink", ""}}},
                          {"Panel", {{"Classes", nlohmann::json::array()}}}});
        items.push_back({"images/" + name + ".png", {png}, std::nullopt});
    }
    items.front().content = nlohmann::json{{"Version", "0.6"}, {"Active", "p0"}, {"Panels", panels}}.dump();
    return MakeZip(items);
}

// How ManyImageEntries lays out its image entries: named "images/p0.png", "images/p1.png", ...;
// all named "images/p0.png"; or that one entry, held once, which the central directory names
// count times, every record pointing at the same compressed data.
enum class EntryLayout
{
    Distinct,
    SameName,
    Overlapping,
};

// A project file whose definition names one panel, "p0", followed by count image entries of the
// same PNG, deflated once.
inline std::string ManyImageEntries(int count, const std::string& png, EntryLayout layout = EntryLayout::Distinct)
{
    const bool overlapping = layout == EntryLayout::Overlapping;
    const Deflated definition = Deflate(Content(nlohmann::json{
        {"Version", "0.6"},
        {"Active", "p0"},
        {"Panels",
         {{{"Name", "p0"},
           {"Filename", "images/p0.png"},
           {"Metadata", {{"Rotation", 0.0}, {"SourceLink", ""}}},
           {"Panel", {{"Classes", nlohmann::json::array()}}}}}}}.dump()));
    const Deflated image = Deflate(Content(png));
    std::string file;
    std::string central;
    auto entry = [&](const std::string& name, const Deflated& data, std::uint32_t offset, bool writeLocal) {
        auto common = [&](std::string& out) {
            PutLE(out, 20, 2);
            PutLE(out, 0, 2);
            PutLE(out, 8, 2);
            PutLE(out, 0, 2);
            PutLE(out, 0x21, 2);
            PutLE(out, data.crc, 4);
            PutLE(out, data.data.size(), 4);
            PutLE(out, data.size, 4);
            PutLE(out, name.size(), 2);
            PutLE(out, 0, 2);
        };
        if (writeLocal)
        {
            PutLE(file, 0x04034b50, 4);
            common(file);
            file += name;
            file += data.data;
        }
        PutLE(central, 0x02014b50, 4);
        PutLE(central, 20, 2);
        common(central);
        PutLE(central, 0, 2);
        PutLE(central, 0, 2);
        PutLE(central, 0, 2);
        PutLE(central, 0, 4);
        PutLE(central, offset, 4);
        central += name;
    };
    entry("p.json", definition, 0, true);
    const auto shared = static_cast<std::uint32_t>(file.size());
    for (int i = 0; i < count; ++i)
    {
        const std::string name =
            layout == EntryLayout::Distinct ? "images/p" + std::to_string(i) + ".png" : std::string("images/p0.png");
        entry(name, image, overlapping ? shared : static_cast<std::uint32_t>(file.size()), !overlapping || i == 0);
    }
    const auto centralOffset = static_cast<std::uint32_t>(file.size());
    file += central;
    PutLE(file, 0x06054b50, 4);
    PutLE(file, 0, 2);
    PutLE(file, 0, 2);
    PutLE(file, (count + 1) & 0xFFFF, 2);  // the count of a zip without its 64-bit records wraps
    PutLE(file, (count + 1) & 0xFFFF, 2);
    PutLE(file, central.size(), 4);
    PutLE(file, centralOffset, 4);
    PutLE(file, 0, 2);
    return file;
}

inline std::string PngChunk(const char* type, const std::string& data)
{
    std::string chunk;
    PutBE32(chunk, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    chunk += body;
    PutBE32(chunk, Crc(body));
    return chunk;
}

inline std::string PngSignatureAndHeader(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType)
{
    std::string ihdr;
    PutBE32(ihdr, width);
    PutBE32(ihdr, height);
    ihdr += static_cast<char>(bitDepth);
    ihdr += static_cast<char>(colourType);
    ihdr += std::string(3, '\0');  // deflate, adaptive filters, not interlaced
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr);
}

// A PNG of nothing but its header: enough for a reader that trusts the declared size.
inline std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType)
{
    return PngSignatureAndHeader(width, height, bitDepth, colourType) + PngChunk("IEND", "");
}

// A real PNG whose samples are all 0 (transparent black for RGBA), a few hundred kilobytes even
// for tens of megapixels: its image data is one zlib stream of zeros.
inline std::string ZeroPng(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType)
{
    const int samples = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const std::uint64_t rowBytes = 1 + (std::uint64_t(width) * samples * bitDepth + 7) / 8;
    const std::uint64_t total = rowBytes * height;
    const std::uint64_t chunkBytes = std::uint64_t(1) << 20;
    Content zeros{"", std::string(chunkBytes, '\0'), total / chunkBytes, std::string(total % chunkBytes, '\0')};
    std::string zlib("\x78\x01", 2);
    zlib += Deflate(zeros).data;
    uLong adler = adler32(0L, Z_NULL, 0);
    const uLong chunkAdler = adler32(adler, reinterpret_cast<const Bytef*>(zeros.chunk.data()),
                                     static_cast<uInt>(zeros.chunk.size()));
    for (std::uint64_t i = 0; i < zeros.repeats; ++i)
        adler = adler32_combine(adler, chunkAdler, static_cast<z_off_t>(chunkBytes));
    adler = adler32(adler, reinterpret_cast<const Bytef*>(zeros.suffix.data()), static_cast<uInt>(zeros.suffix.size()));
    PutBE32(zlib, static_cast<std::uint32_t>(adler));
    return PngSignatureAndHeader(width, height, bitDepth, colourType) + PngChunk("IDAT", zlib) +
           PngChunk("IEND", "");
}

// A four-bit (or eight-bit) RLE bitmap declaring width x height whose pixel data ends at once
// (the decoder reads a little ahead, hence the padding).
inline std::string RleBmp(std::uint32_t width, std::uint32_t height, int bitsPerPixel = 4)
{
    const std::string pixels = std::string("\x00\x01", 2) + std::string(62, '\0');  // end of bitmap
    const std::uint32_t colours = bitsPerPixel == 8 ? 256 : 16;
    const std::uint32_t offset = 14 + 40 + colours * 4;
    std::string bmp = "BM";
    PutLE(bmp, offset + pixels.size(), 4);
    PutLE(bmp, 0, 4);
    PutLE(bmp, offset, 4);
    PutLE(bmp, 40, 4);
    PutLE(bmp, width, 4);
    PutLE(bmp, height, 4);
    PutLE(bmp, 1, 2);  // planes
    PutLE(bmp, bitsPerPixel == 8 ? 8 : 4, 2);
    PutLE(bmp, bitsPerPixel == 8 ? 1 : 2, 4);  // BI_RLE8 or BI_RLE4
    PutLE(bmp, pixels.size(), 4);
    PutLE(bmp, 2835, 4);
    PutLE(bmp, 2835, 4);
    PutLE(bmp, colours, 4);
    PutLE(bmp, 0, 4);
    for (std::uint32_t i = 0; i < colours; ++i)
        PutLE(bmp, 0x00010101u * (i * (256 / colours)), 4);
    return bmp + pixels;
}

// A definition naming one panel, whose image is "images/<name>.png".
inline std::string Definition(const std::string& panelName, const std::string& extra = "")
{
    return R"({"Active":")" + panelName + R"(","Panels":[{"Filename":"images/)" + panelName +
           R"(.png","Metadata":{"Rotation":0.0,"SourceLink":""},"Name":")" + panelName +
           R"(","Panel":{"Classes":[{"Colour":"#FF0000","Name":"r","Show":true,"Use":true}]}}],"Version":"0.6")" +
           extra + "}";
}

// A definition that is count copies of unit between a prefix and a suffix.
inline Content Repeated(const std::string& prefix, const std::string& unit, std::uint64_t count,
                        const std::string& suffix)
{
    // Chunks of about a megabyte keep both the compression and the repetition cheap.
    const std::uint64_t perChunk = std::max<std::uint64_t>(1, (std::uint64_t(1) << 20) / unit.size());
    Content content;
    content.prefix = prefix;
    std::string chunk;
    for (std::uint64_t i = 0; i < perChunk; ++i)
        chunk += unit;
    content.chunk = chunk;
    content.repeats = count / perChunk;
    for (std::uint64_t i = 0; i < count % perChunk; ++i)
        content.suffix += unit;
    content.suffix += suffix;
    return content;
}
}  // namespace hostile
