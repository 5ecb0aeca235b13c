/*
 * Holds what the picture decoders share: a per-thread stop, bounded reading of a file, a search
 * through its bytes, the limits on a picture and the wording of refusals. A StopScope installs a
 * flag or a callable for its thread, and decoding loops poll it through ReadingStopped. FileSource
 * serves small reads from a window it keeps of the file, and SourceRange walks a stretch of a
 * source piece by piece. Failures travel as return values with a text, not as exceptions.
 */
#include "Images/ReaderCore.h"

#include <cstring>
#include <functional>

#include "OutsideText.h"

namespace ImageReader
{
namespace detail
{
namespace
{
// The stop of the reading on this thread (StopScope).
thread_local const std::atomic<bool>* readingStop = nullptr;
// Thread-local like the flag: a worker thread starts with both null and is not stopped by a scope
// opened on another thread.
thread_local const std::function<bool()>* readingAsk = nullptr;
}  // namespace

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
            // An ask that throws counts as a stop. PngRow gets here from inside libpng's C frames,
            // which an exception must not cross.
            return true;
        }
    }
    return false;
}

// A library's message, cut: it may quote the file.
wxString LibraryMessage(const char* text)
{
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8; those are read as
    // Latin-1, where every byte is a character.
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
    // strstr minds case, hence the two spellings of some words.
    for (const char* words : {"Not enough data", "Not enough image data", "Not enough compressed data", "Read error",
                              "Premature end", "premature end", "Unexpected end", "Truncated", "truncated"})
        if (std::strstr(text, words))
            return true;
    return false;
}

FileSource::FileSource(wxFile& file) : file(file)
{
    wxLogNull quiet;
    const wxFileOffset length = file.Length();
    // A failed length is negative and becomes 0, so Read then refuses every request for a byte.
    size = length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

bool FileSource::Read(std::uint64_t offset, void* out, std::size_t count)
{
    // The offset is tested first so that the subtraction cannot wrap. With size 100 and offset 90,
    // a count of 20 is refused because only 10 bytes are left.
    if (offset > size || count > size - offset)
        return false;
    if (count > kWindow)
        return ReadDirect(offset, out, count);
    if (offset < windowStart || offset + count > windowStart + window.size())
    {
        windowStart = offset;
        // The window shrinks near the file's end but still covers the request, as count exceeds
        // neither kWindow nor size - offset.
        window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size - offset)));
        if (!ReadDirect(offset, window.data(), window.size()))
        {
            // A failed read may leave the window partly filled; emptied, it cannot serve those
            // bytes later.
            window.clear();
            return false;
        }
    }
    std::memcpy(out, window.data() + (offset - windowStart), count);
    return true;
}

bool FileSource::ReadDirect(std::uint64_t offset, void* out, std::size_t count)
{
    wxLogNull quiet;
    return file.Seek(static_cast<wxFileOffset>(offset)) != wxInvalidOffset &&
           file.Read(out, count) == static_cast<ssize_t>(count);
}

// On success pos rests on the 0xFF itself, not after it, so a caller must step on before searching
// again. With 10 bytes windowed from 1000 and pos at 1004, 6 are searched; a find 3 bytes in moves
// pos to 1007.
bool SourceRange::ToNextFF()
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

bool SourceRange::Fill()
{
    if (pos >= end)
        return false;
    if (pos >= windowStart && pos < windowStart + windowSize)
        return true;
    if (const unsigned char* data = source.Data())
    {
        // A source held in memory is not copied: one window spans all that remains, so end must
        // lie within its data.
        window = data + pos;
        windowSize = static_cast<std::size_t>(end - pos);
    }
    else
    {
        windowSize = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - pos));
        buffer.resize(windowSize);
        if (!source.Read(pos, buffer.data(), windowSize))
        {
            // Pulling end back to pos makes a failed read final: later calls return false at the
            // first test.
            end = pos;
            windowSize = 0;
            return false;
        }
        window = buffer.data();
    }
    windowStart = pos;
    return true;
}

Scan Refuse(HeaderScan& scan, const wxString& error)
{
    scan.error = error;
    return Scan::Refused;
}

Scan Damaged(HeaderScan& scan, const char* format)
{
    return Refuse(scan, wxString::Format("its %s header is damaged", format));
}

wxString Decoded(const Header& header)
{
    return wxString::Format("the %llu x %llu %s picture", static_cast<unsigned long long>(header.width),
                            static_cast<unsigned long long>(header.height), FormatName(header.format));
}

wxString NotDecoded(const Header& header, const wxString& why)
{
    return Decoded(header) + " could not be decoded: " +
           (why.empty() ? wxString("it is damaged, or of a kind the program does not read") : why);
}

wxString DecodeBytesText(const Header& header)
{
    // The need is rounded up and the limit down, so a picture one byte over a limit of 100 MiB
    // reads as 101 against 100.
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
    // The product must saturate: 2^32 by 2^32 would wrap to 0 in 64 bits and pass.
    const std::uint64_t pixels = SaturatingProduct(header.width, header.height);
    if (pixels > MaxPixels)
    {
        error = wxString::Format("it declares %llu x %llu pixels, more than the %llu pixels a picture may have",
                                 static_cast<unsigned long long>(header.width),
                                 static_cast<unsigned long long>(header.height),
                                 static_cast<unsigned long long>(MaxPixels));
        return false;
    }
    // A strip one pixel high can pass the pixel count and still have too long a side.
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
}  // namespace detail

// The scope keeps only the flag's address, so the flag must outlive it. An inner scope replaces
// the outer one's stop until it ends.
StopScope::StopScope(const std::atomic<bool>& stop) : previousFlag(detail::readingStop), previousAsk(detail::readingAsk)
{
    detail::readingStop = &stop;
    detail::readingAsk = nullptr;
}

StopScope::StopScope(std::function<bool()> stopped)
    : previousFlag(detail::readingStop), previousAsk(detail::readingAsk), ask(std::move(stopped))
{
    detail::readingStop = nullptr;
    // The pointer leads into this object, which must stay in place while the scope lasts.
    detail::readingAsk = &ask;
}

// Restores what the constructor found, so scopes must end on their own thread, in reverse order of
// opening.
StopScope::~StopScope()
{
    detail::readingStop = previousFlag;
    detail::readingAsk = previousAsk;
}
}  // namespace ImageReader
