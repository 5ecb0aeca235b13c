#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <tiffio.h>

#include "DetachedCall.h"
#include "Images/JpegStream.h"
#include "Images/ReaderCore.h"

namespace ImageReader::detail
{
namespace
{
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
    // While the picture is decoded, a read looks at the stop: libtiff's old-style JPEG codec reads
    // a strip's compressed data in buffers of 2 kB through it, inside one call of the library's
    // for the whole strip, and a read that gives nothing makes it unwind at once.
    bool hearStop = false;
    bool stopped = false;
};

tmsize_t TiffRead(thandle_t handle, void* out, tmsize_t count)
{
    auto* client = static_cast<TiffClient*>(handle);
    const std::uint64_t size = client->source->Size();
    if (count <= 0 || client->pos >= size)
        return 0;
    if (client->hearStop && (client->stopped || ReadingStopped()))
    {
        client->stopped = true;
        return 0;
    }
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
    // libjpeg's warnings through libtiff's JPEG codecs (the new-style one's and the old-style
    // one's): one of data that ends early (which libjpeg fills in) stops the picture.
    if (module && (std::strcmp(module, "JPEGLib") == 0 || std::strcmp(module, "LibJpeg") == 0))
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
// The pixels that a picture's tiles may cover beyond twice the picture: a picture of a few pixels
// in one tile of 4096 x 4096 is decoded in milliseconds.
constexpr std::uint64_t kTiffTileSlackPixels = std::uint64_t(1) << 24;
}  // namespace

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

namespace
{
// The first directory of a TIFF as the decoder is to read it, from the bytes before libtiff reads
// them: the entries of tags the decoding uses (the first of each), their data bounded; the
// others, which libtiff would read and keep whatever their size (and many may point at one
// blob), are left out. Read when the directory is in the bytes: the library then reads it as
// laid over them; refused with the reason when its tag data is beyond the bounds. A directory
// that cannot be read here is left to the library, which refuses it.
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
}  // namespace

// The header as the decoder reads it: by the decoder's own library, which reads each entry by
// its type and count, inside the entry or at the offset it holds, classic or BigTIFF alike. The
// library is shown the directory filtered (FilterTiffDirectory), and the TIFF stays open for its
// decoding.
Scan ScanTiff(Source& source, HeaderScan& scan)
{
    TiffClient filtered;
    if (FilterTiffDirectory(source, scan, filtered) == Scan::Refused)
        return Scan::Refused;
    std::unique_ptr<OpenTiff, OpenTiffCloser> open(new OpenTiff(source, std::move(filtered.directory), filtered.directoryAt));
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
    // Each tile is decoded whole: tiles that cover far more than the picture (a 16 x 16 picture
    // in one tile of 16384 x 16384) would have it decoded at their size.
    std::uint32_t tileWidth = 0, tileLength = 0;
    if (TIFFIsTiled(tiff) && TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) &&
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength) && tileWidth > 0 && tileLength > 0)
    {
        const std::uint64_t pixels = std::uint64_t(width) * height;
        const std::uint64_t covered = SaturatingProduct(CeilDiv(width, tileWidth) * tileWidth,
                                                        CeilDiv(height, tileLength) * tileLength);
        if (covered > std::max(SaturatingProduct(pixels, 2), SaturatingSum(pixels, kTiffTileSlackPixels)))
            return Refuse(scan, wxString::Format("its TIFF tiles of %u x %u pixels are far larger than its picture: "
                                                 "decoding them would go over %llu pixels for its %llu",
                                                 tileWidth, tileLength, static_cast<unsigned long long>(covered),
                                                 static_cast<unsigned long long>(pixels)));
    }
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

namespace
{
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

// The rows of a piece (a tile, or the part of a strip in planes) held in one buffer a plane,
// converted into the picture at the piece's place.
void TiffPieceToBgra(const TiffPixels& p, const std::vector<std::vector<unsigned char>>& buffers, std::uint64_t rowBytes,
                     std::uint32_t count, std::uint32_t columns, cv::Mat& bgra, std::uint32_t top, std::uint32_t left)
{
    const unsigned char* rows[4] = {};
    for (std::uint32_t r = 0; r < count; ++r)
    {
        for (std::size_t q = 0; q < buffers.size(); ++q)
            rows[q] = buffers[q].data() + rowBytes * r;
        TiffRowToBgra(p, rows, columns, TiffOut(bgra, p, top + r, left), p.flipX ? -4 : 4);
    }
}

// Why libtiff stopped (its words go to the log).
wxString TiffWhy(const TiffClient& client)
{
    if (client.stopped)
        return kStopped;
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

// libtiff's JPEG codec refuses a strip or tile of more than its limit of scans, 100 unless the
// environment raises it (LIBTIFF_JPEG_MAX_ALLOWED_SCAN_NUMBER), and says so in its words. Such a
// piece, whose scans the markers show and whose work they have bounded (TiffJpegWithinWork), is
// shown to libtiff, which refuses it after at most those scans; one it reads is decoded as any.
bool WithinLibtiffScans(const OpenTiff& open, Source& source, std::uint32_t piece, wxString& why)
{
    constexpr int kLibtiffJpegScans = 100;
    const std::uint64_t offset = TIFFGetStrileOffset(open.tiff, piece);
    SourceRange range(source, offset, SaturatingSum(offset, TIFFGetStrileByteCount(open.tiff, piece)));
    if (WalkJpeg(range, kLibtiffJpegScans).scans <= kLibtiffJpegScans)
        return true;
    const bool tiled = TIFFIsTiled(open.tiff) != 0;
    std::vector<unsigned char> decoded(static_cast<std::size_t>(tiled ? TIFFTileSize64(open.tiff)
                                                                      : TIFFStripSize64(open.tiff)));
    const tmsize_t read = tiled ? TIFFReadEncodedTile(open.tiff, piece, decoded.data(), static_cast<tmsize_t>(decoded.size()))
                                : TIFFReadEncodedStrip(open.tiff, piece, decoded.data(), static_cast<tmsize_t>(decoded.size()));
    if (read >= 0 && !open.client.cutShort)
        return true;
    why = TiffWhy(open.client);
    return false;
}

// Where the rows of a JPEG-compressed strip or tile go: a row of contiguous samples straight into
// the picture, a plane's row into the plane's buffer until every plane of the piece is in.
struct TiffJpegRows
{
    const TiffPixels* p;
    cv::Mat* bgra;
    std::uint32_t top, left, columns;
    unsigned char* row;    // contiguous samples: the row decoded
    unsigned char* plane;  // samples in planes: the piece of the plane decoded
    std::size_t planeRowBytes;
};

unsigned char* TiffJpegRowAt(void* context, std::uint32_t y)
{
    auto* rows = static_cast<TiffJpegRows*>(context);
    return rows->plane ? rows->plane + rows->planeRowBytes * y : rows->row;
}

void TiffJpegRowDone(void* context, std::uint32_t y, unsigned char* row)
{
    auto* rows = static_cast<TiffJpegRows*>(context);
    if (rows->plane)
        return;
    const unsigned char* samples[1] = {row};
    TiffRowToBgra(*rows->p, samples, rows->columns, TiffOut(*rows->bgra, *rows->p, rows->top + y, rows->left),
                  rows->p->flipX ? -4 : 4);
}

// A JPEG-compressed picture, every strip or tile (of every plane) decoded from its bytes by the
// reader's JPEG decoder after the tables the TIFF keeps for all of them, as libtiff's JPEG codec
// would decode it, but with the decoder's work bounded as each scan starts and the stop heard
// inside it. A piece's frame must be the piece's width and no higher than the piece: a frame
// larger than the picture it covers is not decoded.
bool ReadTiffJpeg(OpenTiff& open, Source& source, const TiffPixels& p, JpegColour colour, cv::Mat& bgra,
                  wxString& why)
{
    TIFF* tiff = open.tiff;
    const bool tiled = TIFFIsTiled(tiff) != 0;
    std::uint32_t pieceWidth = p.width, pieceLength = p.height;
    if (tiled)
    {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &pieceWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &pieceLength);
    }
    else
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &pieceLength);
    pieceLength = std::max<std::uint32_t>(1, std::min(pieceLength, tiled ? pieceLength : p.height));
    if (pieceWidth == 0 || pieceLength == 0)
    {
        why = kDamagedData;
        return false;
    }
    std::uint32_t tablesSize = 0;
    const unsigned char* tables = nullptr;
    void* tableData = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &tablesSize, &tableData) && tableData)
        tables = static_cast<const unsigned char*>(tableData);
    const unsigned planes = p.separate ? p.planes : 1;
    const int components = p.separate ? 1 : colour == JpegColour::YCbCrToRgb ? 3 : static_cast<int>(p.samples);
    const std::size_t rowBytes = std::size_t(pieceWidth) * static_cast<std::size_t>(components);
    std::vector<unsigned char> row(p.separate ? 0 : rowBytes);
    std::vector<std::vector<unsigned char>> planeBuffers;
    if (p.separate)
        planeBuffers.assign(planes, std::vector<unsigned char>(rowBytes * pieceLength));
    std::uint64_t buffers = row.size();
    for (const std::vector<unsigned char>& plane : planeBuffers)
        buffers += plane.size();
    std::vector<unsigned char> raw;
    JpegTarget target;
    target.colour = colour;
    target.width = pieceWidth;
    target.maxHeight = pieceLength;
    target.components = components;
    target.memoryLimit = MaxDecodeBytes - std::min(MaxDecodeBytes, BgraBytes(p.width, p.height) + buffers);
    target.whose = "its JPEG data's";
    target.rowAt = TiffJpegRowAt;
    target.rowDone = TiffJpegRowDone;
    for (std::uint32_t top = 0; top < p.height; top += pieceLength)
        for (std::uint32_t left = 0; left < p.width; left += pieceWidth)
        {
            if (ReadingStopped())
            {
                why = kStopped;
                return false;
            }
            const std::uint32_t count = std::min(pieceLength, p.height - top);
            const std::uint32_t columns = std::min(pieceWidth, p.width - left);
            for (unsigned q = 0; q < planes; ++q)
            {
                const std::uint32_t piece = tiled ? TIFFComputeTile(tiff, left, top, 0, static_cast<std::uint16_t>(q))
                                                  : TIFFComputeStrip(tiff, top, static_cast<std::uint16_t>(q));
                if (!TiffJpegWithinWork(open, source, piece, why))
                    return false;
                if (!WithinLibtiffScans(open, source, piece, why))
                    return false;
                const std::uint64_t offset = TIFFGetStrileOffset(tiff, piece);
                const std::uint64_t size = TIFFGetStrileByteCount(tiff, piece);
                if (size == 0)
                {
                    why = kCutShort;
                    return false;
                }
                const unsigned char* bytes = source.Data() ? source.Data() + offset : nullptr;
                if (!bytes)
                {
                    raw.resize(static_cast<std::size_t>(size));
                    if (!source.Read(offset, raw.data(), raw.size()))
                    {
                        why = kCutShort;
                        return false;
                    }
                    bytes = raw.data();
                }
                TiffJpegRows into{&p, &bgra, top, left, columns, row.data(),
                                  p.separate ? planeBuffers[q].data() : nullptr, rowBytes};
                target.minHeight = target.rows = count;
                target.context = &into;
                JpegOutcome outcome{{}, false, 0};
                if (!DecodeJpegStream(tables, tablesSize, bytes, static_cast<std::size_t>(size), target, &outcome))
                {
                    why = JpegWhy(outcome);
                    return false;
                }
            }
            if (p.separate)
                TiffPieceToBgra(p, planeBuffers, rowBytes, count, columns, bgra, top, left);
        }
    return true;
}

// The bytes of a row of a strip as libtiff reads it; false, with why, when they are fewer than
// the picture's width of samples (those of a pixel a row) take at its bits: a damaged file.
bool StripRowBytes(TIFF* tiff, const TiffPixels& p, std::uint32_t samples, std::uint64_t& rowBytes, wxString& why)
{
    rowBytes = TIFFScanlineSize64(tiff);
    if (rowBytes >= CeilDiv(std::uint64_t(p.width) * samples * p.bits, 8))
        return true;
    why = kDamagedData;
    return false;
}

// Strips of contiguous samples, a row at a time: libtiff reads each strip in pieces, so that
// neither a strip nor a row is held twice, and the stop is looked at every few rows.
bool ReadTiffRows(OpenTiff& open, const TiffPixels& p, cv::Mat& bgra, wxString& why)
{
    TIFF* tiff = open.tiff;
    std::uint64_t rowBytes = 0;
    if (!StripRowBytes(tiff, p, p.samples, rowBytes, why))
        return false;
    std::vector<unsigned char> row(static_cast<std::size_t>(rowBytes));
    const unsigned char* rows[1] = {row.data()};
    for (std::uint32_t y = 0; y < p.height; ++y)
    {
        if (y % kRowsPerStopCheck == 0 && ReadingStopped())
        {
            why = kStopped;
            return false;
        }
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
bool ReadTiffPlanarStrips(OpenTiff& open, const TiffPixels& p, cv::Mat& bgra, wxString& why)
{
    TIFF* tiff = open.tiff;
    std::uint32_t rowsPerStrip = p.height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::max<std::uint32_t>(1, std::min(rowsPerStrip, p.height));
    std::uint64_t rowBytes = 0;
    if (!StripRowBytes(tiff, p, 1, rowBytes, why))
        return false;
    std::vector<std::vector<unsigned char>> planes(p.planes,
                                                   std::vector<unsigned char>(static_cast<std::size_t>(rowBytes * rowsPerStrip)));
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
            if (TIFFReadEncodedStrip(tiff, strip, planes[q].data(), bytes) < bytes || open.client.cutShort)
            {
                why = TiffWhy(open.client);
                return false;
            }
        }
        TiffPieceToBgra(p, planes, rowBytes, count, p.width, bgra, first, 0);
    }
    return true;
}

// Tiles, of contiguous samples or in planes: each tile (of each plane), then its rows.
bool ReadTiffTiles(OpenTiff& open, const TiffPixels& p, cv::Mat& bgra, wxString& why)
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
                if (TIFFReadEncodedTile(tiff, tile, tiles[q].data(), static_cast<tmsize_t>(tileBytes)) < 0 ||
                    open.client.cutShort)
                {
                    why = TiffWhy(open.client);
                    return false;
                }
            }
            const std::uint32_t columns = std::min(tileWidth, p.width - left);
            const std::uint32_t count = std::min(tileLength, p.height - top);
            TiffPieceToBgra(p, tiles, rowBytes, count, columns, bgra, top, left);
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
        // A band may take seconds, the last one too: a stop during it is not a picture read.
        if (ReadingStopped())
        {
            why = kStopped;
            ok = false;
        }
    }
    TIFFRGBAImageEnd(&picture);
    return ok;
}

// The old-style JPEG decodings a stop left to end that have not ended yet.
std::atomic<int> abandonedOldJpegDecodings{0};

// An old-style JPEG picture. libtiff's codec decodes each strip whole inside one call and its RGBA
// reading then converts the strip whole: the stop is heard where the codec reads its data, but
// not in the conversion, nor where libjpeg fills in data that ends early (to the strip's end,
// without another read): seconds for a large strip. So the picture is read on a thread of its
// own, from its own copy of the bytes and a TIFF of its own opened on them, the stop looked at
// here every 50 ms: a stop returns at once, and the reading left behind hears it at its next read
// or ends its conversion, giving its memory back there.
bool ReadOldJpegTiff(const OpenTiff& open, Source& source, const TiffPixels& p, cv::Mat& bgra, wxString& why)
{
    // A JPEG-compressed file larger than its picture uncompressed is not copied whole.
    const std::uint64_t size = source.Size();
    if (size > BgraBytes(p.width, p.height) + (std::uint64_t(1) << 20))
    {
        why = "its old-style JPEG file is larger than its picture would be without compression";
        return false;
    }
    // One reading left behind at a time: a read after a stop waits for the one before to give its
    // memory back (a picture of up to a gigabyte), the stop looked at while it waits.
    while (abandonedOldJpegDecodings > 0)
    {
        if (ReadingStopped())
        {
            why = kStopped;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    struct Reading
    {
        std::vector<unsigned char> bytes;
        std::unique_ptr<MemorySource> source;
        std::unique_ptr<OpenTiff> tiff;
        TiffPixels p;
        cv::Mat bgra;
        wxString why;
        bool read = false;
    };
    const auto reading = std::make_shared<Reading>();
    reading->bytes.resize(static_cast<std::size_t>(size));
    if (const unsigned char* data = source.Data())
        std::memcpy(reading->bytes.data(), data, reading->bytes.size());
    else
        for (std::size_t at = 0; at < reading->bytes.size(); at += FileReadPiece)
        {
            if (ReadingStopped())
            {
                why = kStopped;
                return false;
            }
            if (!source.Read(at, reading->bytes.data() + at, std::min(FileReadPiece, reading->bytes.size() - at)))
            {
                why = kCutShort;
                return false;
            }
        }
    reading->source = std::make_unique<MemorySource>(reading->bytes.data(), reading->bytes.size());
    reading->tiff = std::make_unique<OpenTiff>(*reading->source, open.client.directory, open.client.directoryAt);
    if (!reading->tiff->tiff)
    {
        why = TiffWhy(reading->tiff->client);
        return false;
    }
    reading->tiff->client.hearStop = true;
    reading->p = p;
    reading->bgra = bgra;  // the picture's pixels, held by the reading while it runs
    const bool ended = DetachedCall::Run(
        [reading](DetachedCall& call) {
            const StopScope stop(call.AbandonedFlag());
            reading->read = ReadTiffThroughRgba(*reading->tiff, reading->p, reading->bgra, reading->why);
        },
        [] { return !ReadingStopped(); }, std::chrono::milliseconds(50), abandonedOldJpegDecodings);
    if (!ended)
    {
        why = kStopped;
        return false;
    }
    why = reading->why;
    return reading->read;
}

// A TIFF opened by its header's scan, decoded by strips or tiles straight into the BGRA picture
// at libtiff's pace: the bytes of every strip and tile must be in the file, and a JPEG-compressed
// one is held to the decoding work of a JPEG picture.
bool DecodeTiffInto(OpenTiff& open, Source& source, cv::Mat& bgra, wxString& why)
{
    TIFF* tiff = open.tiff;
    open.client.hearStop = true;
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

    // A picture without its PhotometricInterpretation is taken as libtiff's RGBA reading takes it:
    // grey of one colour sample, RGB of three.
    const bool jpeg = compression == COMPRESSION_JPEG;
    const bool photometricKnown =
        havePhotometric || (samples >= extras && (samples - extras == 1 || samples - extras == 3));
    if (!havePhotometric && photometricKnown)
        photometric = samples - extras == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    // libjpeg makes RGB of a JPEG-compressed picture's YCbCr, as libtiff's RGBA reading has it do.
    JpegColour jpegColour = JpegColour::AsStored;
    if (jpeg && photometric == PHOTOMETRIC_YCBCR && planar == PLANARCONFIG_CONTIG)
    {
        jpegColour = JpegColour::YCbCrToRgb;
        photometric = PHOTOMETRIC_RGB;
    }
    p.samples = samples;
    p.bits = bits;
    p.separate = planar == PLANARCONFIG_SEPARATE;
    unsigned colours = 1;
    bool converted = photometricKnown && (planar == PLANARCONFIG_CONTIG || p.separate);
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
    // Every JPEG-compressed picture is decoded by the reader's JPEG decoder, whose work is bounded;
    // libtiff's RGBA reading, which would decode it unbounded, reads none.
    if (jpeg)
    {
        if (!converted || bits != 8)
        {
            why = "it is of a kind the program does not read";
            return false;
        }
        return ReadTiffJpeg(open, source, p, jpegColour, bgra, why);
    }
    // libtiff's old-style JPEG codec decodes whole strips only (a strip read a row at a time ends
    // its session after the first row): its pictures take the RGBA reading, a band of strips a call.
    if (compression == COMPRESSION_OJPEG)
        return ReadOldJpegTiff(open, source, p, bgra, why);
    if (!converted)
        return ReadTiffThroughRgba(open, p, bgra, why);
    if (TIFFIsTiled(tiff))
        return ReadTiffTiles(open, p, bgra, why);
    if (p.separate)
        return ReadTiffPlanarStrips(open, p, bgra, why);
    return ReadTiffRows(open, p, bgra, why);
}
}  // namespace

int AbandonedOldJpegDecodingsRunning()
{
    return abandonedOldJpegDecodings;
}

void OpenTiffCloser::operator()(OpenTiff* tiff) const
{
    delete tiff;
}

cv::Mat DecodeTiff(Source& source, HeaderScan& scan, wxString& error)
{
    cv::Mat bgra = NewPicture(scan.header);
    wxString why;
    if (scan.tiff && DecodeTiffInto(*scan.tiff, source, bgra, why))
        return bgra;
    error = NotDecoded(scan.header, why);
    return cv::Mat();
}
}  // namespace ImageReader::detail
