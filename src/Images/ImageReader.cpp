#include "Images/ImageReader.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <wx/file.h>
#include <wx/log.h>

#include "OutsideText.h"

namespace ImageReader
{
namespace
{
// The stop of the reading on this thread (StopScope), and how often a decoder looks at it.
thread_local const std::atomic<bool>* readingStop = nullptr;
thread_local const std::function<bool()>* readingAsk = nullptr;
constexpr std::uint32_t kRowsPerStopCheck = 64;

bool ReadingStopped()
{
    if (readingStop && readingStop->load(std::memory_order_relaxed))
        return true;
    if (readingAsk)
    {
        try
        {
            return (*readingAsk)();
        }
        catch (...)
        {
            return true;
        }
    }
    return false;
}

// What the user is told of a picture that could not be decoded, in the program's words: the
// decoders' libraries' own words go to the verbose log.
const char* const kStopped = "its reading was stopped";
const char* const kCutShort = "its data ends before its last row";
const char* const kDamagedData = "its data is damaged";
const char* const kOtherSize = "its size is not the size its header declares";

using OpenCv2WxUtils::SaturatingProduct;

constexpr const char* kReadFormats = "PNG, JPEG, TIFF, BMP, GIF and WebP";

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b)
{
    return b == 0 ? 0 : a / b + (a % b != 0 ? 1 : 0);
}

// The program's picture of a header's size: eight-bit BGRA.
std::uint64_t BgraBytes(std::uint64_t width, std::uint64_t height)
{
    return SaturatingProduct(SaturatingProduct(width, height), 4);
}

// A library's message, cut: it may quote the file.
wxString LibraryMessage(const char* text)
{
    return OutsideText::Cut(wxString::FromUTF8(text).empty() ? wxString(text, wxConvISO8859_1) : wxString::FromUTF8(text));
}

// The library's own words on a picture it could not decode, for the verbose log.
void LogLibraryWords(const char* library, const char* text)
{
    if (text && text[0] != '\0')
        wxLogVerbose("%s: %s", library, LibraryMessage(text));
}

// Whether a library's message tells that the data ends before the picture does.
bool TellsOfCutShortData(const char* text)
{
    for (const char* words : {"Not enough data", "Not enough image data", "Not enough compressed data", "Read error",
                              "Premature end", "premature end", "Unexpected end", "Truncated", "truncated"})
        if (std::strstr(text, words))
            return true;
    return false;
}

// Bytes at offsets of an encoded picture, in memory or in a file. Headers are read through this,
// so that a file's header is checked before the rest of the file is read.
class Source
{
public:
    virtual ~Source() = default;
    std::uint64_t Size() const { return size; }
    // Copies count bytes at offset into out; false when the source does not hold them all.
    virtual bool Read(std::uint64_t offset, void* out, std::size_t count) = 0;
    // The bytes themselves, for a source in memory.
    virtual const unsigned char* Data() const { return nullptr; }

    bool Byte(std::uint64_t offset, unsigned& value)
    {
        unsigned char b = 0;
        if (!Read(offset, &b, 1))
            return false;
        value = b;
        return true;
    }

protected:
    std::uint64_t size = 0;
};

class MemorySource : public Source
{
public:
    MemorySource(const unsigned char* bytes, std::size_t count) : bytes(bytes) { size = count; }
    bool Read(std::uint64_t offset, void* out, std::size_t count) override
    {
        if (offset > size || count > size - offset)
            return false;
        if (count > 0)
            std::memcpy(out, bytes + offset, count);
        return true;
    }
    const unsigned char* Data() const override { return bytes; }

private:
    const unsigned char* bytes;
};
// A file read through a window of its bytes, since headers are walked in small steps.
class FileSource : public Source
{
public:
    explicit FileSource(wxFile& file) : file(file)
    {
        wxLogNull quiet;
        const wxFileOffset length = file.Length();
        size = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    }
    bool Read(std::uint64_t offset, void* out, std::size_t count) override
    {
        if (offset > size || count > size - offset)
            return false;
        if (count > kWindow)
            return ReadDirect(offset, out, count);
        if (offset < windowStart || offset + count > windowStart + window.size())
        {
            windowStart = offset;
            window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size - offset)));
            if (!ReadDirect(offset, window.data(), window.size()))
            {
                window.clear();
                return false;
            }
        }
        std::memcpy(out, window.data() + (offset - windowStart), count);
        return true;
    }

private:
    static constexpr std::size_t kWindow = 64 * 1024;

    // A read error is the caller's to report: the toolkit's file class would log it.
    bool ReadDirect(std::uint64_t offset, void* out, std::size_t count)
    {
        wxLogNull quiet;
        return file.Seek(static_cast<wxFileOffset>(offset)) != wxInvalidOffset &&
               file.Read(out, count) == static_cast<ssize_t>(count);
    }

    wxFile& file;
    std::vector<unsigned char> window;
    std::uint64_t windowStart = 0;
};

std::uint32_t Le16(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
}
std::uint32_t Le24(const unsigned char* p)
{
    return Le16(p) | (std::uint32_t(p[2]) << 16);
}
std::uint32_t Le32(const unsigned char* p)
{
    return Le24(p) | (std::uint32_t(p[3]) << 24);
}
std::uint32_t Be16(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 8) | std::uint32_t(p[1]);
}

// How reading a header ended.
enum class Scan
{
    Read,     // the header is whole
    Refused,  // the bytes are no picture the program reads, or a damaged one: the reason is set
    Short,    // the source ends within the header
};

// The bytes of a range of a source, taken in pieces of a file or seen in place in memory.
class SourceRange
{
public:
    SourceRange(Source& source, std::uint64_t begin, std::uint64_t end)
        : source(source), pos(begin), end(std::min(end, source.Size()))
    {
    }
    // The next byte, or -1 at the end.
    int Next()
    {
        if (!Fill())
            return -1;
        return window[pos++ - windowStart];
    }
    void Skip(std::uint64_t count) { pos = count > end - std::min(pos, end) ? end : pos + count; }
    // Moves to the next 0xFF byte; false when there is none.
    bool ToNextFF()
    {
        while (Fill())
        {
            const unsigned char* at = window + (pos - windowStart);
            const std::size_t left = static_cast<std::size_t>(windowStart + windowSize - pos);
            if (const void* found = std::memchr(at, 0xFF, left))
            {
                pos += static_cast<std::uint64_t>(static_cast<const unsigned char*>(found) - at);
                return true;
            }
            pos += left;
        }
        return false;
    }

private:
    static constexpr std::size_t kPiece = 256 * 1024;

    bool Fill()
    {
        if (pos >= end)
            return false;
        if (pos >= windowStart && pos < windowStart + windowSize)
            return true;
        if (const unsigned char* data = source.Data())
        {
            window = data + pos;
            windowSize = static_cast<std::size_t>(end - pos);
        }
        else
        {
            windowSize = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - pos));
            buffer.resize(windowSize);
            if (!source.Read(pos, buffer.data(), windowSize))
            {
                end = pos;
                windowSize = 0;
                return false;
            }
            window = buffer.data();
        }
        windowStart = pos;
        return true;
    }

    Source& source;
    std::uint64_t pos;
    std::uint64_t end;
    std::vector<unsigned char> buffer;
    const unsigned char* window = nullptr;
    std::uint64_t windowStart = 0;
    std::size_t windowSize = 0;
};

// What decoding a JPEG stream costs, told by its markers: its scans, and the blocks of eight by
// eight samples that each of them goes over (every block of the components it holds), against
// the blocks of the picture's components. A baseline picture goes over each block once; every
// scan of a progressive one goes over the blocks of its components again.
struct JpegWork
{
    int scans = 0;
    std::uint64_t blocks = 0;
    std::uint64_t blockScans = 0;
};

// Walks the markers of a JPEG stream from its start; stops counting past scanLimit scans. The
// entropy-coded data between markers holds a 0xFF only before a zero byte, a restart marker or
// fill bytes.
JpegWork WalkJpeg(SourceRange& in, int scanLimit)
{
    JpegWork work;
    struct Component
    {
        int id;
        std::uint64_t blocks;
    };
    std::vector<Component> components;
    if (in.Next() != 0xFF || in.Next() != 0xD8)
        return work;
    while (in.ToNextFF())
    {
        in.Next();
        int marker = in.Next();
        while (marker == 0xFF)  // fill bytes
            marker = in.Next();
        if (marker < 0 || marker == 0xD9)
            break;
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0xD8)
            continue;
        const int high = in.Next(), low = in.Next();
        if (low < 0)
            break;
        const int length = (high << 8) | low;
        if (length < 2)
            break;
        int body = length - 2;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && components.empty() && body >= 6)
        {
            in.Next();  // the precision
            const std::uint64_t height = std::uint64_t(in.Next() << 8) | std::uint64_t(in.Next());
            const std::uint64_t width = std::uint64_t(in.Next() << 8) | std::uint64_t(in.Next());
            const int count = in.Next();
            body -= 6;
            std::vector<int> ids, h, v;
            int hMax = 1, vMax = 1;
            for (int i = 0; i < count && body >= 3; ++i, body -= 3)
            {
                ids.push_back(in.Next());
                const int sampling = in.Next();
                in.Next();
                h.push_back(std::max(1, sampling >> 4));
                v.push_back(std::max(1, sampling & 0x0F));
                hMax = std::max(hMax, h.back());
                vMax = std::max(vMax, v.back());
            }
            for (std::size_t i = 0; i < ids.size(); ++i)
            {
                const std::uint64_t columns = CeilDiv(CeilDiv(width * h[i], hMax), 8);
                const std::uint64_t rows = CeilDiv(CeilDiv(height * v[i], vMax), 8);
                components.push_back({ids[i], columns * rows});
                work.blocks += columns * rows;
            }
        }
        else if (marker == 0xDA && body >= 1)
        {
            const int count = in.Next();
            body -= 1;
            for (int i = 0; i < count && body >= 2; ++i, body -= 2)
            {
                const int id = in.Next();
                in.Next();
                for (const Component& c : components)
                    if (c.id == id)
                        work.blockScans = SaturatingSum(work.blockScans, c.blocks);
            }
            if (++work.scans > scanLimit)
                return work;
        }
        in.Skip(static_cast<std::uint64_t>(body));
    }
    return work;
}

// Decoding work beyond what a real picture needs: more than MaxJpegPasses times its blocks (and
// more than a small picture's few milliseconds of many scans).
bool TooMuchJpegWork(const JpegWork& work)
{
    constexpr std::uint64_t kSmallPictureWork = std::uint64_t(1) << 22;
    return work.blockScans > std::max(kSmallPictureWork, SaturatingProduct(work.blocks, MaxJpegPasses));
}

// whose: "its" for a JPEG file, "its JPEG data's" for a JPEG-compressed TIFF.
wxString JpegWorkText(const JpegWork& work, const char* whose = "its")
{
    return wxString::Format("%s %d scans would make the decoder go over the picture %llu times, more than the %d "
                            "times a JPEG picture may take",
                            whose, work.scans, static_cast<unsigned long long>(CeilDiv(work.blockScans, work.blocks)),
                            MaxJpegPasses);
}

// libtiff's client functions over a source, and its messages: the first error is kept for the
// refusal and the log, nothing goes to the library's process-wide handlers (where the toolkit's
// TIFF handler logs). The library is shown the first directory as the reader filtered it
// (FilterTiffDirectory): the entries it needs, laid over the file's own.
struct TiffClient
{
    Source* source = nullptr;
    std::uint64_t pos = 0;
    std::vector<unsigned char> directory;
    std::uint64_t directoryAt = 0;
    char error[256] = {};
    // libjpeg told through libtiff that a strip's or tile's data ends early (libtiff goes on).
    bool cutShort = false;
};

tmsize_t TiffRead(thandle_t handle, void* out, tmsize_t count)
{
    auto* client = static_cast<TiffClient*>(handle);
    const std::uint64_t size = client->source->Size();
    if (count <= 0 || client->pos >= size)
        return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), size - client->pos));
    if (!client->source->Read(client->pos, out, n))
        return 0;
    const std::uint64_t from = std::max(client->pos, client->directoryAt);
    const std::uint64_t to = std::min(client->pos + n, client->directoryAt + client->directory.size());
    if (from < to)
        std::memcpy(static_cast<unsigned char*>(out) + (from - client->pos),
                    client->directory.data() + (from - client->directoryAt), static_cast<std::size_t>(to - from));
    client->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* client = static_cast<TiffClient*>(handle);
    const std::uint64_t base = whence == SEEK_CUR ? client->pos : whence == SEEK_END ? client->source->Size() : 0;
    client->pos = base + offset;
    return client->pos;
}

int TiffClose(thandle_t)
{
    return 0;
}

toff_t TiffSize(thandle_t handle)
{
    return static_cast<TiffClient*>(handle)->source->Size();
}

// The library reads every source through the calls above, never a mapping of it: bytes and the
// same bytes in a file then take one road through its directory reading and give one answer.
int TiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void TiffUnmap(thandle_t, void*, toff_t)
{
}

int TiffError(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
    auto* client = static_cast<TiffClient*>(user);
    if (client->error[0] == '\0')
        std::vsnprintf(client->error, sizeof(client->error), format, arguments);
    return 1;
}

int TiffWarning(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    // libjpeg's warnings through libtiff's JPEG codec: one of data that ends early (which libjpeg
    // fills in) stops the picture.
    if (module && std::strcmp(module, "JPEGLib") == 0)
    {
        auto* client = static_cast<TiffClient*>(user);
        char text[256];
        std::vsnprintf(text, sizeof(text), format, arguments);
        if (TellsOfCutShortData(text))
        {
            client->cutShort = true;
            if (client->error[0] == '\0')
                std::snprintf(client->error, sizeof(client->error), "%s", text);
        }
    }
    return 1;
}

// The tags of a first directory whose data the decoding uses; the library is shown no other.
bool TiffTagDecoded(unsigned tag)
{
    switch (tag)
    {
        case 254: case 255:                      // subfile type
        case 256: case 257: case 258: case 259:  // size, bits, compression
        case 262: case 266:                      // photometric interpretation, fill order
        case 273: case 274: case 277: case 278: case 279: case 280: case 281: case 284:
        case 292: case 293:                      // fax options
        case 317: case 318: case 319: case 320:  // predictor, white point, chromaticities, colour map
        case 322: case 323: case 324: case 325:  // tiles
        case 332: case 334: case 338: case 339: case 340: case 341:
        case 347:                                // JPEG tables
        case 512: case 513: case 514: case 515: case 517: case 518: case 519: case 520: case 521:  // old JPEG
        case 529: case 530: case 531: case 532:  // YCbCr
        case 32995: case 32996: case 32997: case 32998:
        case 50674:                              // LERC parameters
            return true;
        default: return false;
    }
}

bool TiffStripOrTileTag(unsigned tag)
{
    return tag == 273 || tag == 279 || tag == 324 || tag == 325;
}

unsigned TiffTypeBytes(unsigned type)
{
    switch (type)
    {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;
        default: return 0;
    }
}

// The most bytes of tag data (beyond the strips' and tiles' places) that the library is let read,
// and the most strips or tiles: a colour map and a transfer function of sixteen-bit samples take
// 768 kB, a picture of a million rows in strips of one row a million strips a plane.
constexpr std::uint64_t kMaxTiffTagBytes = std::uint64_t(2) << 20;
constexpr std::uint64_t kMaxTiffPieces = std::uint64_t(1) << 22;

// The first directory of a TIFF as the decoder is to read it, from the bytes before libtiff reads
// them: the entries of tags the decoding uses (the first of each), their data bounded; the
// others, which libtiff would read and keep whatever their size (and many may point at one
// blob), are left out. Read when the directory is in the bytes: the library then reads it as
// laid over them; refused with the reason when its tag data is beyond the bounds. A directory
// that cannot be read here is left to the library, which refuses it.
struct HeaderScan;
Scan FilterTiffDirectory(Source& source, HeaderScan& scan, TiffClient& client);

// A TIFF opened on a source with its first directory read, closed with itself.
class OpenTiff
{
public:
    explicit OpenTiff(Source& source, std::vector<unsigned char> directory = {}, std::uint64_t directoryAt = 0)
    {
        client.source = &source;
        client.directory = std::move(directory);
        client.directoryAt = directoryAt;
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options)
            return;
        // No single buffer of the library's beyond what a picture may take.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(MaxDecodeBytes));
        TIFFOpenOptionsSetErrorHandlerExtR(options, TiffError, &client);
        TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarning, &client);
        tiff = TIFFClientOpenExt("picture", "rm", &client, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                                 TiffUnmap, options);
        TIFFOpenOptionsFree(options);
    }
    ~OpenTiff()
    {
        if (tiff)
            TIFFClose(tiff);
    }
    OpenTiff(const OpenTiff&) = delete;
    OpenTiff& operator=(const OpenTiff&) = delete;

    TIFF* tiff = nullptr;
    TiffClient client;
};

struct HeaderScan
{
    Header header;
    wxString error;
    // The bytes the decoder needs from the start: all of them, or a GIF up to the end of its
    // first picture.
    std::uint64_t decodeEnd = 0;
    // A JPEG's coefficients, which its decoder holds when the picture comes in more than one
    // scan; the header counts them when its frame or first scan says so.
    std::uint64_t jpegCoefficientBytes = 0;
    bool jpegCoefficientsCounted = false;
    // A TIFF, opened once: its header is read from it, and its picture decoded.
    std::unique_ptr<OpenTiff> tiff;
    // A BMP's layout.
    struct Bmp
    {
        bool topDown = false;
        unsigned bits = 0;
        unsigned compression = 0;
        std::uint64_t dataOffset = 0;
        std::uint64_t dataBytes = 0;  // the pixel data's bytes that are in the file
        std::uint32_t masks[4] = {};  // red, green, blue, alpha
        std::uint64_t paletteOffset = 0;
        unsigned paletteEntries = 0;
        unsigned paletteEntryBytes = 4;
    } bmp;
};

Scan Refuse(HeaderScan& scan, const wxString& error)
{
    scan.error = error;
    return Scan::Refused;
}

Scan Damaged(HeaderScan& scan, const char* format)
{
    return Refuse(scan, wxString::Format("its %s header is damaged", format));
}

Scan FilterTiffDirectory(Source& source, HeaderScan& scan, TiffClient& client)
{
    unsigned char h[16];
    if (!source.Read(0, h, 8))
        return Scan::Read;
    const bool bigEndian = h[0] == 'M';
    auto number = [bigEndian](const unsigned char* p, int bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= std::uint64_t(p[bigEndian ? bytes - 1 - i : i]) << (8 * i);
        return value;
    };
    const bool big = number(h + 2, 2) == 43;
    std::uint64_t at = number(h + 4, 4);
    if (big)
    {
        if (!source.Read(0, h, 16))
            return Scan::Read;
        at = number(h + 8, 8);
    }
    const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, fieldBytes = big ? 8 : 4;
    unsigned char c[8];
    if (!source.Read(at, c, static_cast<std::size_t>(countBytes)))
        return Scan::Read;
    const std::uint64_t count = number(c, countBytes);
    if (count == 0 || count > 65535)
        return Scan::Read;
    std::vector<unsigned char> entries(static_cast<std::size_t>(count) * static_cast<std::size_t>(entryBytes));
    if (!source.Read(at + static_cast<std::uint64_t>(countBytes), entries.data(), entries.size()))
        return Scan::Read;
    std::vector<unsigned char> kept;
    std::vector<bool> seen(65536, false);
    std::uint64_t tagBytes = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
    {
        const unsigned char* e = entries.data() + i * static_cast<std::size_t>(entryBytes);
        const auto tag = static_cast<unsigned>(number(e, 2));
        const unsigned typeBytes = TiffTypeBytes(static_cast<unsigned>(number(e + 2, 2)));
        const std::uint64_t values = number(e + 4, fieldBytes);
        if (!TiffTagDecoded(tag) || typeBytes == 0 || seen[tag])
            continue;
        seen[tag] = true;
        const std::uint64_t bytes = SaturatingProduct(values, typeBytes);
        if (TiffStripOrTileTag(tag))
        {
            if (values > kMaxTiffPieces)
                return Refuse(scan, wxString::Format("its TIFF header declares %llu strips or tiles, more than the "
                                                     "%llu a picture may have",
                                                     static_cast<unsigned long long>(values),
                                                     static_cast<unsigned long long>(kMaxTiffPieces)));
        }
        else if (bytes > static_cast<std::uint64_t>(fieldBytes))
            tagBytes = SaturatingSum(tagBytes, bytes);
        kept.insert(kept.end(), e, e + entryBytes);
    }
    if (tagBytes > kMaxTiffTagBytes)
        return Refuse(scan, wxString::Format("its TIFF header declares %llu kB of tag data for its picture, more "
                                             "than the %llu kB a picture needs",
                                             static_cast<unsigned long long>(CeilDiv(tagBytes, 1000)),
                                             static_cast<unsigned long long>(kMaxTiffTagBytes / 1000)));
    auto put = [bigEndian](std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<unsigned char>(value >> (8 * (bigEndian ? bytes - 1 - i : i))));
    };
    std::vector<unsigned char> directory;
    put(directory, kept.size() / static_cast<std::size_t>(entryBytes), countBytes);
    directory.insert(directory.end(), kept.begin(), kept.end());
    put(directory, 0, fieldBytes);  // no further directory: the reader reads the first picture alone
    client.directory = std::move(directory);
    client.directoryAt = at;
    return Scan::Read;
}

wxString Decoded(const Header& header)
{
    return wxString::Format("the %llu x %llu %s picture", static_cast<unsigned long long>(header.width),
                            static_cast<unsigned long long>(header.height), FormatName(header.format));
}

wxString NotDecoded(const Header& header, const wxString& why = wxString())
{
    return Decoded(header) + " could not be decoded: " +
           (why.empty() ? wxString("it is damaged, or of a kind the program does not read") : why);
}

// The header as the decoder reads it: by the decoder's own library, which reads each entry by
// its type and count, inside the entry or at the offset it holds, classic or BigTIFF alike. The
// library is shown the directory filtered (FilterTiffDirectory), and the TIFF stays open for its
// decoding.
Scan ScanTiff(Source& source, HeaderScan& scan)
{
    TiffClient filtered;
    if (FilterTiffDirectory(source, scan, filtered) == Scan::Refused)
        return Scan::Refused;
    auto open = std::make_unique<OpenTiff>(source, std::move(filtered.directory), filtered.directoryAt);
    if (!open->tiff)
    {
        LogLibraryWords("libtiff", open->client.error);
        return Damaged(scan, "TIFF");
    }
    TIFF* tiff = open->tiff;
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0)
        return Damaged(scan, "TIFF");
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (format == SAMPLEFORMAT_IEEEFP)
        return Refuse(scan, "its samples are floating-point numbers, which the program does not read");
    if (bits > 16)
        return Refuse(scan, "its samples are of a size the program does not read");
    scan.header.width = width;
    scan.header.height = height;
    // The picture, one strip or tile of the stored samples (of every plane, when they are stored
    // apart), and the offsets and sizes of the strips or tiles.
    const std::uint64_t piece = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    const std::uint64_t pieces = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    const std::uint64_t buffers =
        SaturatingProduct(piece, planar == PLANARCONFIG_SEPARATE ? std::max<std::uint64_t>(samples, 1) : 1);
    scan.header.decodeBytes =
        SaturatingSum(SaturatingSum(BgraBytes(width, height), buffers), SaturatingProduct(pieces, 16));
    scan.tiff = std::move(open);
    return Scan::Read;
}

// A BMP's headers: its size, its bits a pixel and compression (which must go together), its
// palette and masks, and where its pixel data lies. A picture whose data the file does not hold
// (for runs, the data size its header declares) is refused as cut short before a pixel is
// decoded.
Scan ScanBmp(Source& source, HeaderScan& scan)
{
    unsigned char b[14 + 124];
    if (!source.Read(0, b, 18))
        return Scan::Short;
    const std::uint32_t infoSize = Le32(b + 14);
    HeaderScan::Bmp& bmp = scan.bmp;
    bmp.dataOffset = Le32(b + 10);
    std::int64_t width = 0, height = 0;
    std::uint32_t dataSize = 0, coloursUsed = 0;
    if (infoSize == 12)
    {
        if (!source.Read(0, b, 26))
            return Scan::Short;
        width = Le16(b + 18);
        height = Le16(b + 20);
        bmp.bits = Le16(b + 24);
        bmp.paletteEntryBytes = 3;
    }
    else if (infoSize >= 40 && infoSize <= 124)
    {
        if (!source.Read(0, b, 14 + infoSize))
            return Scan::Short;
        width = static_cast<std::int32_t>(Le32(b + 18));
        height = static_cast<std::int32_t>(Le32(b + 22));
        bmp.bits = Le16(b + 28);
        bmp.compression = Le32(b + 30);
        dataSize = Le32(b + 34);
        coloursUsed = Le32(b + 46);
        if (infoSize >= 52)
            for (int i = 0; i < (infoSize >= 56 ? 4 : 3); ++i)
                bmp.masks[i] = Le32(b + 54 + 4 * i);
    }
    else
        return Damaged(scan, "BMP");
    if (height < 0)
    {
        height = -height;
        bmp.topDown = true;
    }
    if (width <= 0 || height == 0)
        return Damaged(scan, "BMP");
    scan.header.width = static_cast<std::uint64_t>(width);
    scan.header.height = static_cast<std::uint64_t>(height);

    const unsigned bits = bmp.bits;
    bool fits = false;
    switch (bmp.compression)
    {
        case 0: fits = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; break;
        case 1: fits = bits == 8; break;
        case 2: fits = bits == 4; break;
        case 3:
        case 6: fits = bits == 16 || bits == 32; break;
        case 4:
        case 5: return Refuse(scan, "its pixels are a JPEG or PNG picture inside the BMP file, which the program does not read");
        default:
            return Refuse(scan, wxString::Format("its BMP compression (%u) is not one the program reads", bmp.compression));
    }
    if (!fits)
        return Refuse(scan, wxString::Format("its BMP header is damaged: its compression does not go with its %u bits a "
                                             "pixel",
                                             bits));
    // Bit fields after a header of 40 bytes; in a larger header, in the header itself.
    std::uint64_t afterHeader = 14 + std::uint64_t(infoSize);
    if ((bmp.compression == 3 || bmp.compression == 6) && infoSize == 40)
    {
        unsigned char m[16];
        const int count = bmp.compression == 6 ? 4 : 3;
        if (!source.Read(afterHeader, m, 4 * static_cast<std::size_t>(count)))
            return Scan::Short;
        for (int i = 0; i < count; ++i)
            bmp.masks[i] = Le32(m + 4 * i);
        afterHeader += 4 * static_cast<std::uint64_t>(count);
    }
    if (bmp.compression == 0)
    {
        // The fixed layouts: five bits a colour, and eight bits a colour with the fourth byte unused.
        const std::uint32_t fixed[2][4] = {{0x7C00, 0x03E0, 0x001F, 0}, {0xFF0000, 0xFF00, 0xFF, 0}};
        std::copy(fixed[bits == 32], fixed[bits == 32] + 4, bmp.masks);
    }
    if ((bmp.compression == 3 || bmp.compression == 6) && (bmp.masks[0] | bmp.masks[1] | bmp.masks[2]) == 0)
        return Damaged(scan, "BMP");
    if (bits <= 8)
    {
        // The entries its header counts (all of them when it counts none), and no more than lie
        // before the pixel data.
        bmp.paletteOffset = afterHeader;
        bmp.paletteEntries = coloursUsed == 0 || coloursUsed > (1u << bits) ? 1u << bits : coloursUsed;
        if (bmp.dataOffset > bmp.paletteOffset)
            bmp.paletteEntries = static_cast<unsigned>(
                std::min<std::uint64_t>(bmp.paletteEntries, (bmp.dataOffset - bmp.paletteOffset) / bmp.paletteEntryBytes));
    }

    const std::uint64_t size = source.Size();
    const std::uint64_t inFile = bmp.dataOffset < size ? size - bmp.dataOffset : 0;
    if (bmp.compression == 1 || bmp.compression == 2)
    {
        bmp.dataBytes = dataSize != 0 ? dataSize : inFile;
        if (bmp.dataBytes > inFile)
            return Refuse(scan, NotDecoded(scan.header, kCutShort));
    }
    else
    {
        const std::uint64_t rowBits = SaturatingProduct(scan.header.width, bits);
        const std::uint64_t stride = CeilDiv(rowBits, 32) * 4;
        bmp.dataBytes = SaturatingSum(SaturatingProduct(stride, scan.header.height - 1), CeilDiv(rowBits, 8));
        if (bmp.dataBytes > inFile)
            return Refuse(scan, NotDecoded(scan.header, kCutShort));
    }
    // The picture, decoded straight into its BGRA pixels.
    scan.header.decodeBytes = BgraBytes(scan.header.width, scan.header.height);
    return Scan::Read;
}

// Formats the program does not read, told by their first bytes so that the refusal can name them.
wxString OtherFormatName(const unsigned char* b, std::size_t n)
{
    auto starts = [&](const char* magic, std::size_t length, std::size_t at = 0) {
        return n >= at + length && std::memcmp(b + at, magic, length) == 0;
    };
    if (starts("#?RADIANCE", 10) || starts("#?RGBE", 6))
        return "a Radiance HDR image";
    if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' &&
        (b[2] == ' ' || b[2] == '\t' || b[2] == '\n' || b[2] == '\r'))
        return "a PNM image (PBM, PGM, PPM or PAM)";
    if (n >= 3 && b[0] == 'P' && (b[1] == 'F' || b[1] == 'f') && (b[2] == '\n' || b[2] == '\r' || b[2] == ' '))
        return "a PFM image";
    if (starts("\x59\xA6\x6A\x95", 4))
        return "a Sun raster image";
    if (starts("\x00\x00\x00\x0CjP  \r\n\x87\n", 12) || starts("\xFF\x4F\xFF\x51", 4))
        return "a JPEG 2000 image";
    if (starts("\xFF\x0A", 2) || starts("\x00\x00\x00\x0CJXL \r\n\x87\n", 12))
        return "a JPEG XL image";
    if (starts("\x76\x2F\x31\x01", 4))
        return "an OpenEXR image";
    if (starts("8BPS", 4))
        return "a Photoshop image";
    if (starts("RIFF", 4) && starts("ACON", 4, 8))
        return "an animated cursor";
    if (starts("\x00\x00\x01\x00", 4))
        return "an icon (ICO)";
    if (starts("\x00\x00\x02\x00", 4))
        return "a cursor (CUR)";
    if (starts("/* XPM */", 9))
        return "an XPM image";
    if (starts("ftyp", 4, 4) && (starts("avif", 4, 8) || starts("avis", 4, 8)))
        return "an AVIF image";
    if (starts("ftyp", 4, 4) && (starts("heic", 4, 8) || starts("heix", 4, 8) || starts("mif1", 4, 8)))
        return "a HEIF image";
    if (starts("qoif", 4))
        return "a QOI image";
    if (starts("DDS ", 4))
        return "a DirectDraw surface";
    if (starts("%PDF", 4))
        return "a PDF document";
    if (starts("PK\x03\x04", 4))
        return "a zip archive";
    if (starts("<svg", 4) || starts("<?xml", 5))
        return "an XML or SVG document";
    if (starts("<!DOCTYPE", 9) || starts("<!doctype", 9) || starts("<html", 5) || starts("<HTML", 5))
        return "an HTML document";
    return wxString();
}


Scan ScanPng(Source& source, HeaderScan& scan)
{
    unsigned char b[OpenCv2WxUtils::PngHeaderBytes];
    if (!source.Read(0, b, sizeof(b)))
        return Scan::Short;
    OpenCv2WxUtils::PngHeader png;
    if (!OpenCv2WxUtils::ReadPngHeader(b, sizeof(b), png))
        return Damaged(scan, "PNG");
    scan.header.width = png.width;
    scan.header.height = png.height;
    // The picture, and the decoder's two rows of the stored samples.
    const std::uint64_t rowBytes = CeilDiv(SaturatingProduct(SaturatingProduct(png.width, 4), png.bitDepth * 2), 8) + 1;
    scan.header.decodeBytes = SaturatingSum(BgraBytes(png.width, png.height), SaturatingProduct(rowBytes, 2));
    return Scan::Read;
}

// The markers up to the frame and the first scan: the frame gives the size and the components;
// a progressive frame, or a first scan of fewer components than the frame (more scans follow),
// makes the decoder hold every coefficient of the picture. Later scans are counted before the
// picture is decoded (WalkJpeg), which needs the whole file.
Scan ScanJpeg(Source& source, HeaderScan& scan)
{
    std::uint64_t pos = 2;
    bool haveFrame = false;
    bool progressive = false;
    unsigned components = 0;
    std::uint64_t width = 0, height = 0;
    std::uint64_t coefficientBytes = 0;
    for (;;)
    {
        unsigned prefix = 0;
        if (!source.Byte(pos, prefix))
            return Scan::Short;
        if (prefix != 0xFF)
            return Damaged(scan, "JPEG");
        unsigned marker = 0xFF;
        while (marker == 0xFF)  // fill bytes
        {
            ++pos;
            if (!source.Byte(pos, marker))
                return Scan::Short;
        }
        ++pos;  // past the marker
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;  // no length
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x00)
            return Damaged(scan, "JPEG");
        unsigned char lengthBytes[2];
        if (!source.Read(pos, lengthBytes, 2))
            return Scan::Short;
        const std::uint32_t length = Be16(lengthBytes);
        if (length < 2)
            return Damaged(scan, "JPEG");
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
        {
            if (haveFrame)
                return Damaged(scan, "JPEG");
            unsigned char f[6];
            if (length < 8 || !source.Read(pos + 2, f, sizeof(f)))
                return length < 8 ? Damaged(scan, "JPEG") : Scan::Short;
            height = Be16(f + 1);
            width = Be16(f + 3);
            components = f[5];
            if (width == 0 || height == 0 || components == 0 || length < 8 + 3 * components)
                return Damaged(scan, "JPEG");
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            std::vector<unsigned char> c(3 * components);
            if (!source.Read(pos + 8, c.data(), c.size()))
                return Scan::Short;
            unsigned hMax = 1, vMax = 1;
            for (unsigned i = 0; i < components; ++i)
            {
                hMax = std::max(hMax, unsigned(c[3 * i + 1] >> 4));
                vMax = std::max(vMax, unsigned(c[3 * i + 1] & 0x0F));
            }
            // Blocks of 64 two-byte coefficients per component, rounded up to whole units.
            for (unsigned i = 0; i < components; ++i)
            {
                const std::uint64_t h = std::max(1u, unsigned(c[3 * i + 1] >> 4));
                const std::uint64_t v = std::max(1u, unsigned(c[3 * i + 1] & 0x0F));
                const std::uint64_t columns = CeilDiv(CeilDiv(width * h, hMax), 8) + h;
                const std::uint64_t rows = CeilDiv(CeilDiv(height * v, vMax), 8) + v;
                coefficientBytes = SaturatingSum(coefficientBytes, SaturatingProduct(columns * rows, 128));
            }
            haveFrame = true;
        }
        else if (marker == 0xDA)
        {
            if (!haveFrame)
                return Damaged(scan, "JPEG");
            unsigned scanComponents = 0;
            if (!source.Byte(pos + 2, scanComponents))
                return Scan::Short;
            const bool allCoefficients = progressive || scanComponents < components;
            scan.header.width = width;
            scan.header.height = height;
            // The picture as BGRA, a few rows of the decoder's, and the coefficients.
            scan.jpegCoefficientBytes = coefficientBytes;
            scan.jpegCoefficientsCounted = allCoefficients;
            scan.header.decodeBytes = SaturatingSum(SaturatingSum(BgraBytes(width, height), SaturatingProduct(width, 64)),
                                                    allCoefficients ? coefficientBytes : 0);
            return Scan::Read;
        }
        pos += length;
    }
}

// Skips the data sub-blocks that start at pos; pos ends past their terminator.
Scan SkipGifSubBlocks(Source& source, std::uint64_t& pos)
{
    for (;;)
    {
        unsigned length = 0;
        if (!source.Byte(pos, length))
            return Scan::Short;
        ++pos;
        if (length == 0)
            return Scan::Read;
        pos += length;
    }
}

// The blocks up to the end of the first picture, which alone is decoded: the toolkit's decoder
// would hold every picture of an animation.
Scan ScanGif(Source& source, HeaderScan& scan)
{
    unsigned char screen[13];
    if (!source.Read(0, screen, sizeof(screen)))
        return Scan::Short;
    std::uint64_t pos = sizeof(screen);
    if (screen[10] & 0x80)
        pos += 3u << ((screen[10] & 0x07) + 1);  // the global colour table
    for (;;)
    {
        unsigned block = 0;
        if (!source.Byte(pos, block))
            return Scan::Short;
        if (block == 0x21)
        {
            pos += 2;  // the introducer and the label
            const Scan skipped = SkipGifSubBlocks(source, pos);
            if (skipped != Scan::Read)
                return skipped;
        }
        else if (block == 0x2C)
        {
            unsigned char d[10];
            if (!source.Read(pos, d, sizeof(d)))
                return Scan::Short;
            const std::uint64_t width = Le16(d + 5);
            const std::uint64_t height = Le16(d + 7);
            if (width == 0 || height == 0)
                return Damaged(scan, "GIF");
            pos += sizeof(d);
            if (d[9] & 0x80)
                pos += 3u << ((d[9] & 0x07) + 1);  // the local colour table
            pos += 1;                               // the code size
            const Scan skipped = SkipGifSubBlocks(source, pos);
            if (skipped != Scan::Read)
                return skipped;
            scan.header.width = width;
            scan.header.height = height;
            // The picture, decoded straight into its BGRA pixels.
            scan.header.decodeBytes = BgraBytes(width, height);
            scan.decodeEnd = pos;
            return Scan::Read;
        }
        else
            return block == 0x3B ? Refuse(scan, "it is a GIF file without a picture") : Damaged(scan, "GIF");
    }
}

Scan ScanWebP(Source& source, HeaderScan& scan)
{
    unsigned char b[30];
    if (!source.Read(0, b, 21))
        return Scan::Short;
    std::uint64_t width = 0, height = 0;
    // The picture as BGRA and, for lossless data, the decoder's own ARGB picture: eight bytes a
    // pixel, and one more for an alpha plane of an extended file.
    std::uint64_t pixelBytes = 8;
    if (std::memcmp(b + 12, "VP8 ", 4) == 0)
    {
        pixelBytes = 4;  // lossy without alpha: decoded into the picture, a few rows at a time
        if (!source.Read(0, b, 30))
            return Scan::Short;
        if ((b[20] & 0x01) != 0 || std::memcmp(b + 23, "\x9D\x01\x2A", 3) != 0)
            return Damaged(scan, "WebP");
        width = Le16(b + 26) & 0x3FFF;
        height = Le16(b + 28) & 0x3FFF;
    }
    else if (std::memcmp(b + 12, "VP8L", 4) == 0)
    {
        if (!source.Read(0, b, 25))
            return Scan::Short;
        if (b[20] != 0x2F)
            return Damaged(scan, "WebP");
        const std::uint32_t bits = Le32(b + 21);
        width = (bits & 0x3FFF) + 1;
        height = ((bits >> 14) & 0x3FFF) + 1;
    }
    else if (std::memcmp(b + 12, "VP8X", 4) == 0)
    {
        if (!source.Read(0, b, 30))
            return Scan::Short;
        if (b[20] & 0x02)
            return Refuse(scan, "it is an animated WebP image; the program reads still pictures only");
        pixelBytes = 9;
        width = std::uint64_t(Le24(b + 24)) + 1;
        height = std::uint64_t(Le24(b + 27)) + 1;
    }
    else
        return Damaged(scan, "WebP");
    if (width == 0 || height == 0)
        return Damaged(scan, "WebP");
    scan.header.width = width;
    scan.header.height = height;
    scan.header.decodeBytes = SaturatingSum(SaturatingProduct(SaturatingProduct(width, height), pixelBytes),
                                            SaturatingProduct(width, 64));
    return Scan::Read;
}

Format TellFormat(const unsigned char* b, std::size_t n)
{
    if (OpenCv2WxUtils::HasPngSignature(b, n))
        return Format::Png;
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return Format::Jpeg;
    if (n >= 4 && ((std::memcmp(b, "II", 2) == 0 && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                   (std::memcmp(b, "MM", 2) == 0 && b[2] == 0 && (b[3] == 42 || b[3] == 43))))
        return Format::Tiff;
    if (n >= 2 && b[0] == 'B' && b[1] == 'M')
        return Format::Bmp;
    if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0))
        return Format::Gif;
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0)
        return Format::WebP;
    return Format::Unknown;
}


// Tells the format and reads its header. Short means the source ends within the header, which
// for a file read in part says only that more of it must be read.
Scan ScanHeader(Source& source, HeaderScan& scan)
{
    if (source.Size() == 0)
        return Refuse(scan, "it is empty");
    unsigned char start[16] = {};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(start), source.Size()));
    if (!source.Read(0, start, n))
        return Scan::Short;
    scan = HeaderScan();
    scan.header.format = TellFormat(start, n);
    scan.decodeEnd = source.Size();
    switch (scan.header.format)
    {
        case Format::Png: return ScanPng(source, scan);
        case Format::Jpeg: return ScanJpeg(source, scan);
        case Format::Tiff: return ScanTiff(source, scan);
        case Format::Bmp: return ScanBmp(source, scan);
        case Format::Gif: return ScanGif(source, scan);
        case Format::WebP: return ScanWebP(source, scan);
        case Format::Unknown: break;
    }
    const wxString other = OtherFormatName(start, n);
    if (!other.empty())
        return Refuse(scan, wxString::Format("it is %s, which the program does not read (it reads %s)", other,
                                             kReadFormats));
    return Refuse(scan, wxString::Format("it is not a picture the program reads (%s)", kReadFormats));
}

wxString DecodeBytesText(const Header& header)
{
    return wxString::Format("at %llu x %llu pixels it would take %llu MiB to decode, more than the %llu MiB a "
                            "picture may take",
                            static_cast<unsigned long long>(header.width),
                            static_cast<unsigned long long>(header.height),
                            static_cast<unsigned long long>(CeilDiv(header.decodeBytes, 1 << 20)),
                            static_cast<unsigned long long>(MaxDecodeBytes >> 20));
}

// Refuses a header whose picture has more pixels, or whose decoding holds more bytes, than a
// picture may. True when it may be decoded.
bool WithinLimits(const Header& header, wxString& error)
{
    const std::uint64_t pixels = SaturatingProduct(header.width, header.height);
    if (pixels > MaxPixels)
    {
        error = wxString::Format("it declares %llu x %llu pixels, more than the %llu pixels a picture may have",
                                 static_cast<unsigned long long>(header.width),
                                 static_cast<unsigned long long>(header.height),
                                 static_cast<unsigned long long>(MaxPixels));
        return false;
    }
    if (header.width > MaxSide || header.height > MaxSide)
    {
        error = wxString::Format("it declares %llu x %llu pixels; a side may have at most %llu",
                                 static_cast<unsigned long long>(header.width),
                                 static_cast<unsigned long long>(header.height),
                                 static_cast<unsigned long long>(MaxSide));
        return false;
    }
    if (header.decodeBytes > MaxDecodeBytes)
    {
        error = DecodeBytesText(header);
        return false;
    }
    return true;
}

// The first picture of a GIF, which ScanGif has walked: its colour table (the picture's own or the
// file's), its transparent colour (from a graphic control block before it) and its LZW data,
// decoded straight into the BGRA picture of the size ScanGif found. The image library reads no
// GIF, and the toolkit's decoder holds every picture of an animation and leaks what it allocated
// for a damaged one.
bool DecodeGifInto(const unsigned char* bytes, std::size_t size, cv::Mat& bgra, wxString& error)
{
    auto damaged = [&](const char* what) {
        error = wxString::Format("its GIF picture is damaged: %s", what);
        return false;
    };
    std::size_t pos = 13;
    const unsigned char* palette = nullptr;
    unsigned colours = 0;
    if (bytes[10] & 0x80)
    {
        palette = bytes + pos;
        colours = 2u << (bytes[10] & 0x07);
        pos += 3 * colours;
    }
    int transparent = -1;
    // The blocks before the picture; ScanGif has seen that they are whole, and the reads below
    // stay within the bytes all the same.
    while (pos < size && bytes[pos] == 0x21)
    {
        const unsigned label = pos + 1 < size ? bytes[pos + 1] : 0;
        pos += 2;
        if (label == 0xF9 && pos + 4 < size && bytes[pos] >= 4)
            transparent = (bytes[pos + 1] & 0x01) ? bytes[pos + 4] : -1;
        while (pos < size && bytes[pos] != 0)
            pos += 1 + bytes[pos];
        ++pos;
    }
    if (pos + 11 > size)
        return damaged("it ends within its descriptor");
    const unsigned char* d = bytes + pos;  // the image descriptor
    const int width = static_cast<int>(Le16(d + 5));
    const int height = static_cast<int>(Le16(d + 7));
    const bool interlaced = (d[9] & 0x40) != 0;
    pos += 10;
    if (d[9] & 0x80)
    {
        palette = bytes + pos;
        colours = 2u << (d[9] & 0x07);
        pos += 3 * colours;
    }
    if (palette == nullptr)
        return damaged("it has no colour table");
    if (pos >= size)
        return damaged("it ends within its descriptor");
    const unsigned minimumCodeSize = bytes[pos++];
    if (minimumCodeSize < 1 || minimumCodeSize > 11)
        return damaged("its code size is out of range");

    if (width != bgra.cols || height != bgra.rows)
        return damaged("its picture is not the size of its descriptor");
    unsigned char* pixels = bgra.data;
    const std::size_t stride = bgra.step;

    // The rows in the order the data gives them: interlaced pictures in four passes.
    const std::uint64_t total = std::uint64_t(width) * std::uint64_t(height);
    std::uint64_t written = 0;
    int row = 0, column = 0, pass = 0;
    // Every few rows, in the order the data gives them, the stop is looked at.
    std::uint32_t rowsDone = 0;
    bool stopped = false;
    const int passStart[4] = {0, 4, 2, 1};
    const int passStep[4] = {8, 8, 4, 2};
    auto put = [&](unsigned index) {
        unsigned char* p = pixels + std::size_t(row) * stride + 4 * std::size_t(column);
        if (index < colours)
        {
            p[0] = palette[3 * index + 2];
            p[1] = palette[3 * index + 1];
            p[2] = palette[3 * index];
        }
        else
            p[0] = p[1] = p[2] = 0;
        p[3] = static_cast<int>(index) == transparent ? 0 : 255;
        ++written;
        if (++column == width)
        {
            column = 0;
            if (!stopped && ++rowsDone % kRowsPerStopCheck == 0)
                stopped = ReadingStopped();
            row += interlaced ? passStep[pass] : 1;
            while (interlaced && row >= height && pass < 3)
                row = passStart[++pass];
        }
    };

    // LZW codes, least significant bit first, across the data sub-blocks.
    const unsigned clear = 1u << minimumCodeSize;
    const unsigned end = clear + 1;
    unsigned codeSize = minimumCodeSize + 1;
    unsigned next = clear + 2;
    int previous = -1;
    std::vector<std::uint16_t> prefix(4096);
    std::vector<unsigned char> suffix(4096), first(4096), stack(4097);
    for (unsigned i = 0; i < clear; ++i)
    {
        suffix[i] = static_cast<unsigned char>(i);
        first[i] = static_cast<unsigned char>(i);
    }
    std::uint32_t bits = 0;
    unsigned count = 0;
    std::size_t blockLeft = 0;
    while (written < total)
    {
        if (stopped)
        {
            error = kStopped;
            return false;
        }
        while (count < codeSize)
        {
            if (pos >= size)
                return damaged("its data ends before its last pixel");
            if (blockLeft == 0)
            {
                blockLeft = bytes[pos++];
                if (blockLeft == 0 || pos >= size)
                    return damaged("its data ends before its last pixel");
            }
            bits |= std::uint32_t(bytes[pos++]) << count;
            --blockLeft;
            count += 8;
        }
        const unsigned code = bits & ((1u << codeSize) - 1);
        bits >>= codeSize;
        count -= codeSize;
        if (code == clear)
        {
            codeSize = minimumCodeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end)
            return damaged("its data ends before its last pixel");
        if (previous < 0)
        {
            if (code >= clear)
                return damaged("its data starts with a code it has not defined");
            put(code);
            previous = static_cast<int>(code);
            continue;
        }
        if (code > next || (code == next && next >= 4096))
            return damaged("its data holds a code it has not defined");
        // The string of the code, last character first; a code just being defined is the
        // previous string and its own first character.
        std::size_t depth = 0;
        unsigned walk = code;
        if (code == next)
        {
            stack[depth++] = first[previous];
            walk = static_cast<unsigned>(previous);
        }
        while (walk >= clear)
        {
            stack[depth++] = suffix[walk];
            walk = prefix[walk];
        }
        stack[depth++] = static_cast<unsigned char>(walk);
        if (next < 4096)
        {
            prefix[next] = static_cast<std::uint16_t>(previous);
            suffix[next] = stack[depth - 1];
            first[next] = first[previous];
            ++next;
            if (next == (1u << codeSize) && codeSize < 12)
                ++codeSize;
        }
        while (depth > 0 && written < total)
            put(stack[--depth]);
        previous = static_cast<int>(code);
    }
    return true;
}

// PNG through libpng's progressive reader straight into the BGRA picture: the bytes are handed
// over in pieces, the stop looked at between them and every few rows, and the rows expanded to
// eight-bit BGRA as they are decoded. Its ancillary chunks (text, colour profiles and the rest,
// which may inflate to gigabytes) are skipped unread, and the decoding ends with the last row:
// image data beyond it, which may inflate to gigabytes too, is never inflated. Its errors come
// back through longjmp, so no object with a destructor lives in its frames.
struct PngState
{
    const unsigned char* bytes;
    std::size_t size;
    unsigned char* out;
    std::size_t stride;
    std::uint32_t width;
    std::uint32_t height;
    bool interlaced;
    int lastPass;        // the pass of the last row, once the header is read
    std::uint32_t rows;  // the rows since the stop was looked at
    char error[256];
};

// What the decoding jumps back with once its last row is in.
constexpr int kPngWhole = 2;
constexpr std::size_t kPngPiece = 64 * 1024;

void PngError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->error, sizeof(state->error), "%s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp)
{
}

void PngInfo(png_structp png, png_infop info)
{
    auto* state = static_cast<PngState*>(png_get_progressive_ptr(png));
    if (png_get_image_width(png, info) != state->width || png_get_image_height(png, info) != state->height)
        png_error(png, kOtherSize);
    const int colourType = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16)
        png_set_scale_16(png);  // v / 257 rounded
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparency)
        png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    state->interlaced = passes > 1;
    state->lastPass = passes - 1;
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(state->width) * 4)
        png_error(png, "its samples do not become eight-bit BGRA");
}

// A row of a pass: interlaced pictures come in passes over the same rows, each given every row
// (without data where the pass has none).
void PngRow(png_structp png, png_bytep row, png_uint_32 y, int pass)
{
    auto* state = static_cast<PngState*>(png_get_progressive_ptr(png));
    if (++state->rows >= kRowsPerStopCheck)
    {
        state->rows = 0;
        if (ReadingStopped())
            png_error(png, kStopped);
    }
    if (y >= state->height)
        return;
    if (row)
    {
        unsigned char* target = state->out + std::size_t(y) * state->stride;
        if (state->interlaced)
            png_progressive_combine_row(png, target, row);
        else
            std::memcpy(target, row, std::size_t(state->width) * 4);
    }
    if (pass == state->lastPass && y + 1 == state->height)
        png_longjmp(png, kPngWhole);
}

// True when every row was read; false with state->error set otherwise.
bool DecodePngInto(PngState* state)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, PngError, PngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    const int jumped = setjmp(png_jmpbuf(png));
    if (jumped != 0)
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return jumped == kPngWhole;
    }
    png_set_progressive_read_fn(png, state, PngInfo, PngRow, nullptr);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_user_limits(png, static_cast<png_uint_32>(MaxSide), static_cast<png_uint_32>(MaxSide));
    png_set_chunk_malloc_max(png, 1 << 20);
    for (std::size_t at = 0; at < state->size; at += kPngPiece)
    {
        if (ReadingStopped())
            png_error(png, kStopped);
        png_process_data(png, info, const_cast<png_bytep>(state->bytes + at), std::min(kPngPiece, state->size - at));
    }
    // The bytes ended before the last row.
    std::snprintf(state->error, sizeof(state->error), "%s", kCutShort);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
}

// JPEG through libjpeg straight into the BGRA picture, its coefficient buffers held to what the
// budget leaves beside the picture and its scans to MaxJpegScans: the decoder stops when either
// is reached, when the data ends before the last row (libjpeg would fill the rest in) and when
// the reading is stopped. As for PNG, no object with a destructor lives in this frame.
struct JpegOutcome
{
    char text[JMSG_LENGTH_MAX];
    bool ours;  // the text is the reader's own words, not the library's
    int code;   // the library's message code
};

struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    JpegOutcome* outcome;
};

[[noreturn]] void JpegStop(j_common_ptr common, const char* words)
{
    auto* errors = reinterpret_cast<JpegErrors*>(common->err);
    std::snprintf(errors->outcome->text, sizeof(errors->outcome->text), "%s", words);
    errors->outcome->ours = true;
    std::longjmp(errors->jump, 1);
}

void JpegErrorExit(j_common_ptr common)
{
    auto* errors = reinterpret_cast<JpegErrors*>(common->err);
    (*common->err->format_message)(common, errors->outcome->text);
    errors->outcome->code = common->err->msg_code;
    std::longjmp(errors->jump, 1);
}

void JpegEmitMessage(j_common_ptr common, int level)
{
    if (level >= 0)
        return;  // not a warning
    const int code = common->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)
    {
        char text[JMSG_LENGTH_MAX];
        (*common->err->format_message)(common, text);
        LogLibraryWords("libjpeg", text);
        JpegStop(common, kCutShort);
    }
}

void JpegProgress(j_common_ptr common)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(common);
    if (decompress->input_scan_number > MaxJpegScans)
    {
        char text[96];
        std::snprintf(text, sizeof(text), "it has more than the %d scans a JPEG picture may have", MaxJpegScans);
        JpegStop(common, text);
    }
    // Called every few rows of a scan, also while a progressive picture's scans are taken in.
    if (ReadingStopped())
        JpegStop(common, kStopped);
}

bool DecodeJpegInto(const unsigned char* bytes, std::size_t size, unsigned char* out, std::size_t stride,
                    std::uint32_t width, std::uint32_t height, std::uint64_t memoryLimit, JpegOutcome* outcome)
{
    jpeg_decompress_struct decompress;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    errors.outcome = outcome;
    decompress.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegErrorExit;
    errors.manager.emit_message = JpegEmitMessage;
    progress.progress_monitor = JpegProgress;
    if (setjmp(errors.jump))
    {
        jpeg_destroy_decompress(&decompress);
        return false;
    }
    jpeg_create_decompress(&decompress);
    decompress.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(memoryLimit, LONG_MAX));
    decompress.progress = &progress;
    jpeg_mem_src(&decompress, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&decompress, TRUE);
    const bool cmyk = decompress.jpeg_color_space == JCS_CMYK || decompress.jpeg_color_space == JCS_YCCK;
    decompress.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    if (decompress.image_width != width || decompress.image_height != height)
        JpegStop(reinterpret_cast<j_common_ptr>(&decompress), kOtherSize);
    jpeg_start_decompress(&decompress);
    if (decompress.output_width != width || decompress.output_height != height || decompress.output_components != 4)
        JpegStop(reinterpret_cast<j_common_ptr>(&decompress), kOtherSize);
    while (decompress.output_scanline < height)
    {
        unsigned char* row = out + std::size_t(decompress.output_scanline) * stride;
        if (jpeg_read_scanlines(&decompress, &row, 1) != 1)
            break;
        if (cmyk)
        {
            // Inverted CMYK, as Adobe writes it, made BGRA in place.
            for (std::uint32_t x = 0; x < width; ++x)
            {
                unsigned char* p = row + 4 * x;
                const int c = p[0], m = p[1], y = p[2], k = p[3];
                p[0] = static_cast<unsigned char>(k - ((255 - y) * k >> 8));
                p[1] = static_cast<unsigned char>(k - ((255 - m) * k >> 8));
                p[2] = static_cast<unsigned char>(k - ((255 - c) * k >> 8));
                p[3] = 255;
            }
        }
    }
    const bool whole = decompress.output_scanline == height;
    if (!whole)
        std::snprintf(outcome->text, sizeof(outcome->text), "%s", kCutShort);
    outcome->ours = !whole;
    jpeg_destroy_decompress(&decompress);
    return whole;
}

// What the user is told of a JPEG the library refused.
wxString JpegWhy(const JpegOutcome& outcome)
{
    if (outcome.ours)
        return wxString::FromUTF8(outcome.text);
    LogLibraryWords("libjpeg", outcome.text);
    if (outcome.code == JERR_OUT_OF_MEMORY || outcome.code == JERR_NO_BACKING_STORE)
        return "decoding it would take more memory than a picture may";
    return kDamagedData;
}

// How the decoded samples of a TIFF become BGRA pixels: grey (1 to 16 bits), palette (1 to 8
// bits), RGB (8 and 16 bits) and CMYK (8 bits), contiguous or in planes, with an alpha sample
// kept as stored. Sixteen-bit samples (and colour maps) become eight bits as v / 257 rounded, as
// a PNG's do.
struct TiffPixels
{
    enum class Colour
    {
        Grey,
        Palette,
        Rgb,
        Cmyk,
    };
    Colour colour = Colour::Grey;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned samples = 1;  // a pixel's samples
    unsigned bits = 8;
    bool separate = false;  // each sample in a plane of its own
    unsigned planes = 1;    // the planes read: those of the colours and the alpha
    bool minIsWhite = false;
    int alpha = -1;                      // the sample that is alpha, if one is
    unsigned char palette[256][3] = {};  // blue, green, red
    bool flipX = false;
    bool flipY = false;
};

unsigned TiffSample(const unsigned char* row, std::uint64_t index, unsigned bits)
{
    switch (bits)
    {
        case 8: return row[index];
        case 16:
        {
            std::uint16_t value;
            std::memcpy(&value, row + 2 * index, 2);
            return value;
        }
        default:
        {
            const std::uint64_t bit = index * bits;
            return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
        }
    }
}

unsigned char TiffSample8(unsigned value, unsigned bits)
{
    switch (bits)
    {
        case 8: return static_cast<unsigned char>(value);
        case 16: return static_cast<unsigned char>((value + 128) / 257);
        default: return static_cast<unsigned char>(value * 255 / ((1u << bits) - 1));
    }
}

// count pixels of a row of decoded samples (rows[0] the row of every sample, or rows[s] the
// row of plane s) as BGRA at out, each next pixel step bytes on (-4 when the picture is mirrored).
void TiffRowToBgra(const TiffPixels& p, const unsigned char* const* rows, std::uint32_t count, unsigned char* out,
                   std::ptrdiff_t step)
{
    using Colour = TiffPixels::Colour;
    if (p.bits == 8 && !p.separate && (p.colour == Colour::Rgb || p.colour == Colour::Grey))
    {
        const unsigned char* s = rows[0];
        const unsigned n = p.samples;
        const int a = p.alpha;
        if (p.colour == Colour::Rgb)
            for (std::uint32_t x = 0; x < count; ++x, s += n, out += step)
            {
                out[0] = s[2];
                out[1] = s[1];
                out[2] = s[0];
                out[3] = a >= 0 ? s[a] : 255;
            }
        else
            for (std::uint32_t x = 0; x < count; ++x, s += n, out += step)
            {
                out[0] = out[1] = out[2] = p.minIsWhite ? static_cast<unsigned char>(255 - s[0]) : s[0];
                out[3] = a >= 0 ? s[a] : 255;
            }
        return;
    }
    for (std::uint32_t x = 0; x < count; ++x, out += step)
    {
        auto sample = [&](unsigned s) {
            return p.separate ? TiffSample(rows[s], x, p.bits) : TiffSample(rows[0], std::uint64_t(x) * p.samples + s, p.bits);
        };
        switch (p.colour)
        {
            case Colour::Grey:
            {
                const unsigned char g = TiffSample8(sample(0), p.bits);
                out[0] = out[1] = out[2] = p.minIsWhite ? static_cast<unsigned char>(255 - g) : g;
                break;
            }
            case Colour::Palette:
                std::memcpy(out, p.palette[sample(0) & 0xFF], 3);
                break;
            case Colour::Rgb:
                out[0] = TiffSample8(sample(2), p.bits);
                out[1] = TiffSample8(sample(1), p.bits);
                out[2] = TiffSample8(sample(0), p.bits);
                break;
            case Colour::Cmyk:
            {
                // As libtiff makes RGB of CMYK.
                const unsigned k = 255 - TiffSample8(sample(3), p.bits);
                out[0] = static_cast<unsigned char>(k * (255 - TiffSample8(sample(2), p.bits)) / 255);
                out[1] = static_cast<unsigned char>(k * (255 - TiffSample8(sample(1), p.bits)) / 255);
                out[2] = static_cast<unsigned char>(k * (255 - TiffSample8(sample(0), p.bits)) / 255);
                break;
            }
        }
        out[3] = p.alpha >= 0 ? TiffSample8(sample(static_cast<unsigned>(p.alpha)), p.bits) : 255;
    }
}

// The BGRA pixel of a stored row and column: the picture is shown upright as libtiff's RGBA
// reading shows it (flipped for the orientations that start at another corner).
unsigned char* TiffOut(cv::Mat& bgra, const TiffPixels& p, std::uint32_t row, std::uint32_t column)
{
    const std::uint32_t y = p.flipY ? p.height - 1 - row : row;
    const std::uint32_t x = p.flipX ? p.width - 1 - column : column;
    return bgra.ptr<unsigned char>(static_cast<int>(y)) + std::size_t(x) * 4;
}

// Why libtiff stopped (its words go to the log).
wxString TiffWhy(const TiffClient& client)
{
    LogLibraryWords("libtiff", client.error);
    if (client.cutShort || TellsOfCutShortData(client.error))
        return kCutShort;
    if (std::strstr(client.error, "exceeds maximum scans"))
        return "its JPEG data has more scans than the program reads";
    return kDamagedData;
}

// A JPEG-compressed strip or tile whose decoding would go over its picture more often than a
// JPEG picture may, told from its markers before libtiff decodes it.
bool TiffJpegWithinWork(const OpenTiff& open, Source& source, std::uint32_t piece, wxString& why)
{
    const std::uint64_t offset = TIFFGetStrileOffset(open.tiff, piece);
    SourceRange range(source, offset, SaturatingSum(offset, TIFFGetStrileByteCount(open.tiff, piece)));
    const JpegWork work = WalkJpeg(range, MaxJpegScans);
    if (!TooMuchJpegWork(work))
        return true;
    why = JpegWorkText(work, "its JPEG data's");
    return false;
}

// Strips of contiguous samples, a row at a time: libtiff reads each strip in pieces, so that
// neither a strip nor a row is held twice, and the stop is looked at every few rows.
bool ReadTiffRows(OpenTiff& open, Source& source, const TiffPixels& p, bool jpeg, cv::Mat& bgra, wxString& why)
{
    TIFF* tiff = open.tiff;
    std::uint32_t rowsPerStrip = p.height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::max<std::uint32_t>(1, std::min(rowsPerStrip, p.height));
    const std::uint64_t rowBytes = TIFFScanlineSize64(tiff);
    if (rowBytes < CeilDiv(std::uint64_t(p.width) * p.samples * p.bits, 8))
    {
        why = kDamagedData;
        return false;
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(rowBytes));
    const unsigned char* rows[1] = {row.data()};
    for (std::uint32_t y = 0; y < p.height; ++y)
    {
        if (y % kRowsPerStopCheck == 0 && ReadingStopped())
        {
            why = kStopped;
            return false;
        }
        if (jpeg && y % rowsPerStrip == 0 && !TiffJpegWithinWork(open, source, TIFFComputeStrip(tiff, y, 0), why))
            return false;
        if (TIFFReadScanline(tiff, row.data(), y, 0) < 0 || open.client.cutShort)
        {
            why = TiffWhy(open.client);
            return false;
        }
        TiffRowToBgra(p, rows, p.width, TiffOut(bgra, p, y, 0), p.flipX ? -4 : 4);
    }
    return true;
}

// Strips of samples in planes: the strip of each plane, then their rows.
bool ReadTiffPlanarStrips(OpenTiff& open, Source& source, const TiffPixels& p, bool jpeg, cv::Mat& bgra,
                          wxString& why)
{
    TIFF* tiff = open.tiff;
    std::uint32_t rowsPerStrip = p.height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::max<std::uint32_t>(1, std::min(rowsPerStrip, p.height));
    const std::uint64_t rowBytes = TIFFScanlineSize64(tiff);
    if (rowBytes < CeilDiv(std::uint64_t(p.width) * p.bits, 8))
    {
        why = kDamagedData;
        return false;
    }
    std::vector<std::vector<unsigned char>> planes(p.planes,
                                                   std::vector<unsigned char>(static_cast<std::size_t>(rowBytes * rowsPerStrip)));
    const unsigned char* rows[4] = {};
    for (std::uint32_t first = 0; first < p.height; first += rowsPerStrip)
    {
        const std::uint32_t count = std::min(rowsPerStrip, p.height - first);
        const tmsize_t bytes = static_cast<tmsize_t>(rowBytes * count);
        for (unsigned q = 0; q < p.planes; ++q)
        {
            if (ReadingStopped())
            {
                why = kStopped;
                return false;
            }
            const std::uint32_t strip = TIFFComputeStrip(tiff, first, static_cast<std::uint16_t>(q));
            if (jpeg && !TiffJpegWithinWork(open, source, strip, why))
                return false;
            if (TIFFReadEncodedStrip(tiff, strip, planes[q].data(), bytes) < bytes || open.client.cutShort)
            {
                why = TiffWhy(open.client);
                return false;
            }
        }
        for (std::uint32_t r = 0; r < count; ++r)
        {
            for (unsigned q = 0; q < p.planes; ++q)
                rows[q] = planes[q].data() + rowBytes * r;
            TiffRowToBgra(p, rows, p.width, TiffOut(bgra, p, first + r, 0), p.flipX ? -4 : 4);
        }
    }
    return true;
}

// Tiles, of contiguous samples or in planes: each tile (of each plane), then its rows.
bool ReadTiffTiles(OpenTiff& open, Source& source, const TiffPixels& p, bool jpeg, cv::Mat& bgra, wxString& why)
{
    TIFF* tiff = open.tiff;
    std::uint32_t tileWidth = 0, tileLength = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
    const std::uint64_t rowBytes = TIFFTileRowSize64(tiff);
    const std::uint64_t tileBytes = TIFFTileSize64(tiff);
    if (tileWidth == 0 || tileLength == 0 ||
        rowBytes < CeilDiv(std::uint64_t(tileWidth) * (p.separate ? 1 : p.samples) * p.bits, 8) ||
        tileBytes < rowBytes * tileLength)
    {
        why = kDamagedData;
        return false;
    }
    const unsigned buffers = p.separate ? p.planes : 1;
    std::vector<std::vector<unsigned char>> tiles(buffers, std::vector<unsigned char>(static_cast<std::size_t>(tileBytes)));
    const unsigned char* rows[4] = {};
    for (std::uint32_t top = 0; top < p.height; top += tileLength)
        for (std::uint32_t left = 0; left < p.width; left += tileWidth)
        {
            if (ReadingStopped())
            {
                why = kStopped;
                return false;
            }
            for (unsigned q = 0; q < buffers; ++q)
            {
                const std::uint32_t tile = TIFFComputeTile(tiff, left, top, 0, static_cast<std::uint16_t>(q));
                if (jpeg && !TiffJpegWithinWork(open, source, tile, why))
                    return false;
                if (TIFFReadEncodedTile(tiff, tile, tiles[q].data(), static_cast<tmsize_t>(tileBytes)) < 0 ||
                    open.client.cutShort)
                {
                    why = TiffWhy(open.client);
                    return false;
                }
            }
            const std::uint32_t columns = std::min(tileWidth, p.width - left);
            const std::uint32_t count = std::min(tileLength, p.height - top);
            for (std::uint32_t r = 0; r < count; ++r)
            {
                for (unsigned q = 0; q < buffers; ++q)
                    rows[q] = tiles[q].data() + rowBytes * r;
                TiffRowToBgra(p, rows, columns, TiffOut(bgra, p, top + r, left), p.flipX ? -4 : 4);
            }
        }
    return true;
}

// The kinds of TIFF the reader does not convert itself (YCbCr stored as such, CIE L*a*b*, LogLuv,
// old-style JPEG and the like) through libtiff's RGBA reading, in bands of whole strips or tiles
// written straight into the picture, the stop looked at between them.
bool ReadTiffThroughRgba(OpenTiff& open, const TiffPixels& p, cv::Mat& bgra, wxString& why)
{
    TIFF* tiff = open.tiff;
    char message[1024] = {};
    TIFFRGBAImage picture;
    if (!TIFFRGBAImageOK(tiff, message) || !TIFFRGBAImageBegin(&picture, tiff, 1, message))
    {
        LogLibraryWords("libtiff", message[0] != '\0' ? message : open.client.error);
        why = "it is of a kind the program does not read";
        return false;
    }
    picture.req_orientation = ORIENTATION_TOPLEFT;
    std::uint32_t piece = p.height;
    if (TIFFIsTiled(tiff))
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &piece);
    else
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &piece);
    piece = std::max<std::uint32_t>(1, std::min(piece, p.height));
    const std::uint32_t band = std::min<std::uint64_t>(p.height, std::uint64_t(piece) * CeilDiv(kRowsPerStopCheck, piece));
    bool ok = picture.width == p.width && picture.height == p.height;
    if (!ok)
        why = kOtherSize;
    for (std::uint32_t row = 0; ok && row < p.height; row += band)
    {
        if (ReadingStopped())
        {
            why = kStopped;
            ok = false;
            break;
        }
        const std::uint32_t count = std::min(band, p.height - row);
        picture.row_offset = static_cast<int>(row);
        // The band's rows, flipped within it when the picture is.
        unsigned char* out = bgra.ptr<unsigned char>(static_cast<int>(p.flipY ? p.height - row - count : row));
        ok = TIFFRGBAImageGet(&picture, reinterpret_cast<std::uint32_t*>(out), p.width, count) && !open.client.cutShort;
        if (!ok)
        {
            why = TiffWhy(open.client);
            break;
        }
        // libtiff's RGBA pixels (R, G, B, A bytes in memory) made BGRA.
        for (unsigned char* q = out; q < out + std::size_t(p.width) * count * 4; q += 4)
            std::swap(q[0], q[2]);
    }
    TIFFRGBAImageEnd(&picture);
    return ok;
}

// A TIFF opened by its header's scan, decoded by strips or tiles straight into the BGRA picture
// at libtiff's pace: the bytes of every strip and tile must be in the file, and a JPEG-compressed
// one is held to the decoding work of a JPEG picture.
bool DecodeTiffInto(OpenTiff& open, Source& source, cv::Mat& bgra, wxString& why)
{
    TIFF* tiff = open.tiff;
    TiffPixels p;
    std::uint16_t compression = COMPRESSION_NONE, photometric = 0, samples = 1, bits = 1, planar = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT, inkSet = INKSET_CMYK, extras = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFIsCODECConfigured(compression))
    {
        why = "it is compressed in a way the program does not read";
        return false;
    }
    const bool havePhotometric = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extras, &extraKinds);
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &p.height);
    if (p.width != static_cast<std::uint32_t>(bgra.cols) || p.height != static_cast<std::uint32_t>(bgra.rows))
    {
        why = kOtherSize;
        return false;
    }
    const std::uint32_t pieces = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (std::uint32_t i = 0; i < pieces; ++i)
    {
        const std::uint64_t offset = TIFFGetStrileOffset(tiff, i), bytes = TIFFGetStrileByteCount(tiff, i);
        if (bytes > 0 && (offset > source.Size() || bytes > source.Size() - offset))
        {
            why = kCutShort;
            return false;
        }
    }
    switch (orientation)
    {
        case ORIENTATION_TOPRIGHT:
        case ORIENTATION_RIGHTTOP: p.flipX = true; break;
        case ORIENTATION_BOTRIGHT:
        case ORIENTATION_RIGHTBOT: p.flipX = p.flipY = true; break;
        case ORIENTATION_BOTLEFT:
        case ORIENTATION_LEFTBOT: p.flipY = true; break;
        default: break;
    }

    // libjpeg makes RGB of a JPEG-compressed picture's YCbCr, as libtiff's RGBA reading has it do.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR && planar == PLANARCONFIG_CONTIG &&
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
        photometric = PHOTOMETRIC_RGB;
    p.samples = samples;
    p.bits = bits;
    p.separate = planar == PLANARCONFIG_SEPARATE;
    unsigned colours = 1;
    bool converted = havePhotometric && (planar == PLANARCONFIG_CONTIG || p.separate);
    switch (photometric)
    {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            p.colour = TiffPixels::Colour::Grey;
            p.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
            converted = converted && (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16);
            break;
        case PHOTOMETRIC_PALETTE:
        {
            p.colour = TiffPixels::Colour::Palette;
            std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            converted = converted && (bits == 1 || bits == 2 || bits == 4 || bits == 8) &&
                        TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue);
            if (converted)
            {
                // A map of eight-bit values, as old writers wrote them, is taken as it is.
                const unsigned entries = 1u << bits;
                bool wide = false;
                for (unsigned i = 0; i < entries; ++i)
                    wide = wide || red[i] > 255 || green[i] > 255 || blue[i] > 255;
                for (unsigned i = 0; i < entries; ++i)
                {
                    p.palette[i][0] = wide ? TiffSample8(blue[i], 16) : static_cast<unsigned char>(blue[i]);
                    p.palette[i][1] = wide ? TiffSample8(green[i], 16) : static_cast<unsigned char>(green[i]);
                    p.palette[i][2] = wide ? TiffSample8(red[i], 16) : static_cast<unsigned char>(red[i]);
                }
            }
            break;
        }
        case PHOTOMETRIC_RGB:
            p.colour = TiffPixels::Colour::Rgb;
            colours = 3;
            converted = converted && (bits == 8 || bits == 16);
            break;
        case PHOTOMETRIC_SEPARATED:
            p.colour = TiffPixels::Colour::Cmyk;
            colours = 4;
            converted = converted && inkSet == INKSET_CMYK && bits == 8;
            break;
        default: converted = false; break;
    }
    converted = converted && samples >= colours && samples <= 64;
    // Alpha, as libtiff's RGBA reading tells it: the first extra sample when it says it is alpha
    // (associated or not: either is kept as stored), one of unspecified meaning after three or more
    // samples, or a fourth sample of RGB without extra samples. CMYK and palette pictures are opaque.
    if (p.colour == TiffPixels::Colour::Grey || p.colour == TiffPixels::Colour::Rgb)
    {
        const bool alpha =
            extras >= 1 ? extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA ||
                              (extraKinds[0] == EXTRASAMPLE_UNSPECIFIED && samples > 3)
                        : p.colour == TiffPixels::Colour::Rgb && samples == 4;
        if (alpha && samples > colours)
            p.alpha = static_cast<int>(colours);
    }
    p.planes = p.alpha >= 0 ? colours + 1 : colours;
    if (!converted)
        return ReadTiffThroughRgba(open, p, bgra, why);
    const bool jpeg = compression == COMPRESSION_JPEG;
    if (TIFFIsTiled(tiff))
        return ReadTiffTiles(open, source, p, jpeg, bgra, why);
    if (p.separate)
        return ReadTiffPlanarStrips(open, source, p, jpeg, bgra, why);
    return ReadTiffRows(open, source, p, jpeg, bgra, why);
}

// WebP through libwebp's incremental decoder straight into the BGRA picture: the bytes are given
// to it in pieces, sized as it goes so that each gives the decoder about a megapixel of rows
// (tens of milliseconds), and the stop is looked at between them.
bool DecodeWebPInto(const unsigned char* bytes, std::size_t size, cv::Mat& bgra, wxString& why)
{
    WebPIDecoder* decoder = WebPINewRGB(MODE_BGRA, bgra.data, bgra.step * std::size_t(bgra.rows), static_cast<int>(bgra.step));
    if (!decoder)
        throw std::bad_alloc();
    const std::size_t rowsAPiece = std::max<std::size_t>(16, (std::size_t(1) << 20) / std::size_t(bgra.cols));
    constexpr std::size_t kFewest = 1024, kMost = std::size_t(4) << 20;
    std::size_t given = 0;
    std::size_t piece = 4 * 1024;
    int rowsBefore = 0;
    bool stopped = false;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    while (status == VP8_STATUS_SUSPENDED && given < size)
    {
        if (ReadingStopped())
        {
            stopped = true;
            break;
        }
        given += std::min(piece, size - given);
        status = WebPIUpdate(decoder, bytes, given);
        int rows = 0;
        WebPIDecGetRGB(decoder, &rows, nullptr, nullptr, nullptr);
        // The next piece as large as the rows the last one gave make likely. While the header
        // comes, which gives no rows, the pieces stay small: the first piece after it may give
        // thousands of rows of a picture that compresses well.
        const int step = rows - rowsBefore;
        rowsBefore = rows;
        if (step > 0)
            piece = std::clamp(piece * rowsAPiece / std::size_t(step), kFewest, kMost);
        else if (rows > 0)
            piece = std::min(2 * piece, kMost);
    }
    WebPIDelete(decoder);
    switch (status)
    {
        case VP8_STATUS_OK: return true;
        case VP8_STATUS_SUSPENDED: why = stopped ? kStopped : kCutShort; return false;
        case VP8_STATUS_OUT_OF_MEMORY: throw std::bad_alloc();
        case VP8_STATUS_UNSUPPORTED_FEATURE: why = "it is of a kind the program does not read"; return false;
        default: why = kDamagedData; return false;
    }
}

// A field of a BMP's pixels, scaled to eight bits rounded.
class BmpField
{
public:
    explicit BmpField(std::uint32_t mask) : mask(mask)
    {
        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }
        most = mask;
    }
    bool Present() const { return mask != 0; }
    unsigned char Of(std::uint32_t pixel) const
    {
        return most == 0 ? 0 : static_cast<unsigned char>((std::uint64_t((pixel & mask) >> shift) * 255 + most / 2) / most);
    }

private:
    std::uint32_t mask;
    unsigned shift = 0;
    std::uint32_t most = 0;
};

// A BMP straight into the BGRA picture, a row at a time, the stop looked at every few rows:
// palette pixels, bit fields of sixteen and thirty-two bits (each field scaled to eight bits,
// rounded; alpha where a field is given for it) and three bytes a pixel as they are stored; and
// runs of eight and four bits, whose pixels the runs skip keep the palette's first colour. Runs
// that end before their last row without the end of the bitmap are refused as cut short.
bool DecodeBmpInto(const unsigned char* bytes, std::size_t size, const HeaderScan& scan, cv::Mat& bgra, wxString& why)
{
    const HeaderScan::Bmp& bmp = scan.bmp;
    const auto width = static_cast<std::uint32_t>(bgra.cols);
    const auto height = static_cast<std::uint32_t>(bgra.rows);
    // The palette, black beyond the entries the file holds.
    unsigned char palette[256][4] = {};
    for (unsigned i = 0; i < 256; ++i)
        palette[i][3] = 255;
    for (unsigned i = 0; i < bmp.paletteEntries && i < 256; ++i)
    {
        const std::uint64_t at = bmp.paletteOffset + std::uint64_t(i) * bmp.paletteEntryBytes;
        if (at + 3 <= size)
            std::memcpy(palette[i], bytes + at, 3);
    }
    auto out = [&](std::uint32_t storedRow) {
        return bgra.ptr<unsigned char>(static_cast<int>(bmp.topDown ? storedRow : height - 1 - storedRow));
    };
    const unsigned char* data = bytes + bmp.dataOffset;

    if (bmp.compression == 1 || bmp.compression == 2)
    {
        const bool four = bmp.compression == 2;
        const std::size_t end = static_cast<std::size_t>(bmp.dataBytes);
        // Every pixel before (doneRow, doneColumn), in the order they are stored, is written.
        std::uint32_t doneRow = 0, doneColumn = 0;
        bool stopped = false;
        auto fillTo = [&](std::uint32_t row, std::uint32_t column) {
            for (; doneRow < row && doneRow < height; ++doneRow, doneColumn = 0)
            {
                unsigned char* p = out(doneRow);
                for (std::uint32_t x = doneColumn; x < width; ++x)
                    std::memcpy(p + 4 * std::size_t(x), palette[0], 4);
                if (doneRow % kRowsPerStopCheck == 0)
                    stopped = stopped || ReadingStopped();
            }
            if (doneRow == row && doneRow < height)
            {
                unsigned char* p = out(doneRow);
                for (; doneColumn < column; ++doneColumn)
                    std::memcpy(p + 4 * std::size_t(doneColumn), palette[0], 4);
            }
        };
        auto put = [&](std::uint32_t row, std::uint32_t column, unsigned index) {
            fillTo(row, column);
            std::memcpy(out(row) + 4 * std::size_t(column), palette[index], 4);
            doneColumn = column + 1;
        };
        std::size_t pos = 0;
        std::uint32_t x = 0, y = 0;
        bool ended = false;
        for (std::uint64_t commands = 0; y < height && !stopped; ++commands)
        {
            if (commands % (1u << 20) == 0 && ReadingStopped())
                stopped = true;
            if (end - pos < 2)
                break;
            const unsigned count = data[pos], value = data[pos + 1];
            pos += 2;
            if (count > 0)
            {
                // A run of one index, or of two alternating ones.
                for (unsigned i = 0; i < count && x < width; ++i, ++x)
                    put(y, x, four ? (i & 1 ? value & 0x0F : value >> 4) : value);
            }
            else if (value == 0)  // the end of a row
            {
                ++y;
                x = 0;
            }
            else if (value == 1)  // the end of the bitmap
            {
                ended = true;
                break;
            }
            else if (value == 2)  // a move right and up
            {
                if (end - pos < 2)
                    break;
                x = std::min(width, x + data[pos]);
                y += data[pos + 1];
                pos += 2;
            }
            else
            {
                // Indices as they are, padded to an even number of bytes.
                const std::size_t stored = four ? (value + 1) / 2 : value;
                if (end - pos < stored)
                    break;
                for (unsigned i = 0; i < value && x < width; ++i, ++x)
                    put(y, x, four ? (i & 1 ? data[pos + i / 2] & 0x0F : data[pos + i / 2] >> 4) : data[pos + i]);
                pos += std::min(end - pos, stored + (stored & 1));
            }
        }
        if (stopped)
        {
            why = kStopped;
            return false;
        }
        if (!ended && y < height && !(y + 1 == height && x >= width))
        {
            why = kCutShort;
            return false;
        }
        fillTo(height, 0);
        if (stopped)
        {
            why = kStopped;
            return false;
        }
        return true;
    }

    const unsigned bits = bmp.bits;
    const std::size_t stride = static_cast<std::size_t>(CeilDiv(std::uint64_t(width) * bits, 32) * 4);
    const BmpField red(bmp.masks[0]), green(bmp.masks[1]), blue(bmp.masks[2]), alpha(bmp.masks[3]);
    const bool plain32 = bits == 32 && bmp.masks[0] == 0xFF0000 && bmp.masks[1] == 0xFF00 && bmp.masks[2] == 0xFF &&
                         (bmp.masks[3] == 0 || bmp.masks[3] == 0xFF000000u);
    for (std::uint32_t row = 0; row < height; ++row)
    {
        if (row % kRowsPerStopCheck == 0 && ReadingStopped())
        {
            why = kStopped;
            return false;
        }
        const unsigned char* s = data + stride * row;
        unsigned char* p = out(row);
        switch (bits)
        {
            case 1:
            case 4:
            case 8:
                for (std::uint32_t x = 0; x < width; ++x, p += 4)
                {
                    const std::size_t bit = std::size_t(x) * bits;
                    std::memcpy(p, palette[(s[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1)], 4);
                }
                break;
            case 24:
                for (std::uint32_t x = 0; x < width; ++x, p += 4, s += 3)
                {
                    p[0] = s[0];
                    p[1] = s[1];
                    p[2] = s[2];
                    p[3] = 255;
                }
                break;
            case 32:
                if (plain32)
                {
                    const bool withAlpha = bmp.masks[3] != 0;
                    for (std::uint32_t x = 0; x < width; ++x, p += 4, s += 4)
                    {
                        p[0] = s[0];
                        p[1] = s[1];
                        p[2] = s[2];
                        p[3] = withAlpha ? s[3] : 255;
                    }
                    break;
                }
                [[fallthrough]];
            default:
                for (std::uint32_t x = 0; x < width; ++x, p += 4)
                {
                    const std::uint32_t pixel = bits == 16 ? Le16(s + 2 * std::size_t(x)) : Le32(s + 4 * std::size_t(x));
                    p[0] = blue.Of(pixel);
                    p[1] = green.Of(pixel);
                    p[2] = red.Of(pixel);
                    p[3] = alpha.Present() ? alpha.Of(pixel) : 255;
                }
                break;
        }
    }
    return true;
}

// Decodes the picture whose header has been read and found within the limits into a BGRA
// picture of the size checked, from the source's bytes (a TIFF, opened by its header's scan,
// from the source itself, a file's too). The error is set when it could not be.
cv::Mat DecodeChecked(Source& source, HeaderScan& scan, wxString& error)
{
    const Header& header = scan.header;
    const unsigned char* bytes = source.Data();
    const std::size_t size = static_cast<std::size_t>(scan.decodeEnd);
    if (header.format == Format::Jpeg)
    {
        // Every scan of the file, counted before any is decoded: more than one makes the decoder
        // hold the coefficients, however the first scan looked, and each goes over its blocks.
        SourceRange range(source, 0, size);
        const JpegWork work = WalkJpeg(range, MaxJpegScans);
        if (work.scans > MaxJpegScans)
        {
            error = wxString::Format("it has more than the %d scans a JPEG picture may have", MaxJpegScans);
            return cv::Mat();
        }
        if (work.scans > 1 && !scan.jpegCoefficientsCounted)
        {
            scan.header.decodeBytes = SaturatingSum(scan.header.decodeBytes, scan.jpegCoefficientBytes);
            scan.jpegCoefficientsCounted = true;
            if (!WithinLimits(scan.header, error))
                return cv::Mat();
        }
        if (TooMuchJpegWork(work))
        {
            error = JpegWorkText(work);
            return cv::Mat();
        }
    }
    if (header.format != Format::Tiff && !bytes)
    {
        error = NotDecoded(header);
        return cv::Mat();
    }
    const int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
    cv::Mat bgra(height, width, CV_8UC4);
    const std::size_t stride = bgra.step;
    wxString why;
    bool decoded = false;
    switch (header.format)
    {
        case Format::Png:
        {
            PngState state{bytes, size, bgra.data, stride, static_cast<std::uint32_t>(width),
                           static_cast<std::uint32_t>(height), false, 0, 0, {}};
            decoded = DecodePngInto(&state);
            if (!decoded)
            {
                const bool ours = std::strcmp(state.error, kStopped) == 0 || std::strcmp(state.error, kCutShort) == 0 ||
                                  std::strcmp(state.error, kOtherSize) == 0;
                if (!ours)
                    LogLibraryWords("libpng", state.error);
                why = ours ? wxString(state.error) : TellsOfCutShortData(state.error) ? wxString(kCutShort) : wxString(kDamagedData);
            }
            break;
        }
        case Format::Jpeg:
        {
            JpegOutcome outcome{{}, false, 0};
            const std::uint64_t left = MaxDecodeBytes - std::min(MaxDecodeBytes, BgraBytes(header.width, header.height));
            decoded = DecodeJpegInto(bytes, size, bgra.data, stride, static_cast<std::uint32_t>(width),
                                     static_cast<std::uint32_t>(height), left, &outcome);
            if (!decoded)
                why = JpegWhy(outcome);
            break;
        }
        case Format::Tiff:
            decoded = scan.tiff && DecodeTiffInto(*scan.tiff, source, bgra, why);
            break;
        case Format::WebP:
        {
            WebPBitstreamFeatures features;
            if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK)
                why = kDamagedData;
            else if (std::uint64_t(features.width) != header.width || std::uint64_t(features.height) != header.height)
                why = kOtherSize;
            else
                decoded = DecodeWebPInto(bytes, size, bgra, why);
            break;
        }
        case Format::Bmp: decoded = DecodeBmpInto(bytes, size, scan, bgra, why); break;
        case Format::Gif:
            if (!DecodeGifInto(bytes, size, bgra, error))
                return cv::Mat();
            return bgra;
        case Format::Unknown: break;
    }
    if (!decoded)
    {
        error = NotDecoded(header, why);
        return cv::Mat();
    }
    return bgra;
}

Result Decode(Source& source, HeaderScan& scan)
{
    Result result;
    result.format = scan.header.format;
    try
    {
        result.image = DecodeChecked(source, scan, result.error);
    }
    catch (const std::bad_alloc&)
    {
        result.image.release();
        result.error = "there was not enough memory to decode " + Decoded(scan.header);
    }
    catch (const cv::Exception&)
    {
        result.image.release();
        result.error = NotDecoded(scan.header);
    }
    catch (const std::exception&)
    {
        result.image.release();
        result.error = Decoded(scan.header) + " could not be decoded";
    }
    if (!result.error.empty())
        result.image.release();
    else if (result.image.empty())
        result.error = NotDecoded(scan.header);
    return result;
}

// Why bytes that end within their header are refused.
wxString EndsWithinHeader(Format format)
{
    return format == Format::Unknown ? wxString("it is not a picture the program reads")
                                     : wxString::Format("it ends within its %s header", FormatName(format));
}

Result Refused(Format format, const wxString& error)
{
    Result result;
    result.format = format;
    result.error = error;
    return result;
}
}  // namespace

wxString FormatName(Format format)
{
    switch (format)
    {
        case Format::Png: return "PNG";
        case Format::Jpeg: return "JPEG";
        case Format::Tiff: return "TIFF";
        case Format::Bmp: return "BMP";
        case Format::Gif: return "GIF";
        case Format::WebP: return "WebP";
        case Format::Unknown: break;
    }
    return wxString();
}

bool ReadHeader(const unsigned char* bytes, std::size_t size, Header& header, wxString& error)
{
    MemorySource source(bytes, size);
    HeaderScan scan;
    switch (ScanHeader(source, scan))
    {
        case Scan::Read:
            header = scan.header;
            return true;
        case Scan::Short:
            error = EndsWithinHeader(scan.header.format);
            return false;
        case Scan::Refused: break;
    }
    error = scan.error;
    return false;
}

namespace
{
// The refusal of a picture for its encoded size, its header or what its header declares, before
// any of its pixels is decoded; nothing when it may be decoded as the scan describes.
std::optional<Result> RefusedBeforeDecoding(Source& source, HeaderScan& scan)
{
    if (source.Size() > MaxEncodedBytes)
        return Refused(Format::Unknown, wxString::Format("it is larger than the %llu MiB a picture may be",
                                                         static_cast<unsigned long long>(MaxEncodedBytes >> 20)));
    switch (ScanHeader(source, scan))
    {
        case Scan::Read: break;
        case Scan::Short:
            return Refused(scan.header.format, EndsWithinHeader(scan.header.format));
        case Scan::Refused: return Refused(scan.header.format, scan.error);
    }
    wxString error;
    if (!WithinLimits(scan.header, error))
        return Refused(scan.header.format, error);
    return std::nullopt;
}

Result ReadBytesUnguarded(const unsigned char* bytes, std::size_t size)
{
    MemorySource source(bytes, size);
    HeaderScan scan;
    if (std::optional<Result> refused = RefusedBeforeDecoding(source, scan))
        return std::move(*refused);
    return Decode(source, scan);
}
}  // namespace

Result ReadBytes(const unsigned char* bytes, std::size_t size)
{
    try
    {
        return ReadBytesUnguarded(bytes, size);
    }
    catch (const std::bad_alloc&)
    {
        return Refused(Format::Unknown, "there was not enough memory to read it");
    }
    catch (const std::exception&)
    {
        return Refused(Format::Unknown, "it could not be read");
    }
}

Result ReadFile(const wxString& path)
{
    try
    {
        wxFile file;
        {
            wxLogNull quiet;  // a file that cannot be opened is reported below
            if (!file.Open(path))
                return Refused(Format::Unknown, "it cannot be opened");
        }
        FileSource source(file);
        // The header first, from the file itself: a file refused by its header is not read whole.
        HeaderScan scan;
        if (std::optional<Result> refused = RefusedBeforeDecoding(source, scan))
            return std::move(*refused);
        // A TIFF is decoded from the file as libtiff opened it for its header, a strip or tile at
        // a time.
        if (scan.header.format == Format::Tiff)
            return Decode(source, scan);
        // Then the bytes the decoder needs, checked again as they are decoded: read in pieces into
        // a buffer that nothing fills before, the stop looked at between them (the first touch of
        // the memory of a large file takes seconds, a piece of it tens of milliseconds).
        const auto size = static_cast<std::size_t>(scan.decodeEnd);
        const std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
        for (std::size_t at = 0; at < size; at += FileReadPiece)
        {
            if (ReadingStopped())
                return Refused(scan.header.format, NotDecoded(scan.header, kStopped));
            if (!source.Read(at, bytes.get() + at, std::min(FileReadPiece, size - at)))
                return Refused(scan.header.format, "it could not be read");
        }
        return ReadBytes(bytes.get(), size);
    }
    catch (const std::bad_alloc&)
    {
        return Refused(Format::Unknown, "there was not enough memory to read it");
    }
    catch (const std::exception&)
    {
        return Refused(Format::Unknown, "it could not be read");
    }
}

StopScope::StopScope(const std::atomic<bool>& stop) : previousFlag(readingStop), previousAsk(readingAsk)
{
    readingStop = &stop;
    readingAsk = nullptr;
}

StopScope::StopScope(std::function<bool()> stopped)
    : previousFlag(readingStop), previousAsk(readingAsk), ask(std::move(stopped))
{
    readingStop = nullptr;
    readingAsk = &ask;
}

StopScope::~StopScope()
{
    readingStop = previousFlag;
    readingAsk = previousAsk;
}
}  // namespace ImageReader
