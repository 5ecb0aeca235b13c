#pragma once

// The JPEG reader's pieces that a JPEG-compressed TIFF's strips and tiles share with JPEG files
// (JpegReader.cpp). Not for use outside the reader.

#include <cstddef>
#include <cstdint>

#include <wx/string.h>

#include "Images/ReaderCore.h"

namespace ImageReader::detail
{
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

// Walks the markers of a JPEG stream from its start; stops counting past scanLimit scans.
JpegWork WalkJpeg(SourceRange& in, int scanLimit);

// Decoding work beyond what a real picture needs: more than MaxJpegPasses times its blocks (and
// more than a small picture's few milliseconds of many scans).
bool TooMuchJpegWork(const JpegWork& work);

// whose: "its" for a JPEG file, "its JPEG data's" for a JPEG-compressed TIFF.
wxString JpegWorkText(const JpegWork& work, const char* whose = "its");

// How a JPEG stream's samples become the rows decoded: a picture's BGRA (CMYK inverted as Adobe
// writes it), a TIFF's YCbCr as RGB, or a TIFF's samples as they are stored.
enum class JpegColour
{
    Bgra,
    YCbCrToRgb,
    AsStored,
};

// What a JPEG stream is decoded into, and what its frame must be.
struct JpegTarget
{
    JpegColour colour = JpegColour::Bgra;
    std::uint32_t width = 0;      // the frame's width
    std::uint32_t minHeight = 0;  // and its height, within these
    std::uint32_t maxHeight = 0;
    int components = 4;           // the samples of a decoded row
    std::uint32_t rows = 0;       // the rows decoded: a TIFF's last strip may end before its frame
    std::uint64_t memoryLimit = 0;
    const char* whose = "its";    // whose scans the work bound's words name
    // Where row y is decoded, and what is done with it once it is there. Called between the
    // decoder's longjmps: neither may throw or hold an object with a destructor.
    unsigned char* (*rowAt)(void* context, std::uint32_t y) = nullptr;
    void (*rowDone)(void* context, std::uint32_t y, unsigned char* row) = nullptr;
    void* context = nullptr;
};

struct JpegOutcome
{
    char text[200];  // the reader's words or the library's (JMSG_LENGTH_MAX)
    bool ours;       // the text is the reader's own words, not the library's
    int code;        // the library's message code
};

// Decodes a JPEG stream (after the abbreviated stream of its tables, when given) into the target,
// its work bounded in the decoder's progress monitor as each scan starts and the stop looked at
// there. False with the outcome set when it could not be decoded whole.
bool DecodeJpegStream(const unsigned char* tables, std::size_t tablesSize, const unsigned char* bytes,
                      std::size_t size, const JpegTarget& target, JpegOutcome* outcome);

// What the user is told of a JPEG stream that was not decoded (the library's words go to the log).
wxString JpegWhy(const JpegOutcome& outcome);
}  // namespace ImageReader::detail
