#pragma once

// The JPEG reader's pieces that a JPEG-compressed TIFF's strips and tiles share with JPEG files
// (JpegReader.cpp). Not for use outside the reader.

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
}  // namespace ImageReader::detail
