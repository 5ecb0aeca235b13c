/*
 * Encodes a picture as an uncompressed four-channel TIFF held wholly in a byte vector. Encode
 * opens libtiff on a MemoryFile, sets the tags, then copies the picture strip by strip with its
 * channels reordered, and finishes with the directory. The callbacks share the MemoryFile's
 * position, and Error leaves its message there for Encode to log. Unless the result is Written,
 * the caller gets an empty vector.
 */
#include "Images/TiffWriter.h"

#include <algorithm>
#include <cstring>

#include <tiffio.h>
#include <wx/log.h>

#include "Images/PagePng.h"

namespace TiffWriter
{
namespace
{
// The file in memory, for libtiff's client procedures: it writes the header, the strips and the
// directory, and seeks back to the header to point at the directory.
struct MemoryFile
{
    std::vector<unsigned char>* bytes = nullptr;
    std::uint64_t at = 0;
    wxString error;
};

// Gives what is left when less than size remains, and 0 at or past the end.
tmsize_t Read(thandle_t handle, void* data, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0 || file->at >= file->bytes->size())
        return 0;
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(size), file->bytes->size() - file->at);
    std::memcpy(data, file->bytes->data() + file->at, size_t(n));
    file->at += n;
    return tmsize_t(n);
}

tmsize_t Write(thandle_t handle, void* data, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0)
        return 0;
    const std::uint64_t end = file->at + std::uint64_t(size);
    // Grows only when the write passes the end, so that rewriting the header after a seek back
    // keeps the rest. A gap left by a seek past the end is filled with zeros.
    if (end > file->bytes->size())
        file->bytes->resize(size_t(end));
    std::memcpy(file->bytes->data() + file->at, data, size_t(size));
    file->at = end;
    return size;
}

toff_t Seek(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = file->at;
    else if (whence == SEEK_END)
        base = file->bytes->size();
    // The offset is unsigned, so a step back arrives as a huge number and the sum wraps to the
    // right place: base 100 with offset -8 gives 92.
    file->at = base + offset;
    return file->at;
}

int Close(thandle_t)
{
    return 0;
}

toff_t Size(thandle_t handle)
{
    return static_cast<MemoryFile*>(handle)->bytes->size();
}

int Map(thandle_t, void**, toff_t*)
{
    // Zero tells libtiff that there is no mapping, so it goes through Read instead.
    return 0;
}

void Unmap(thandle_t, void*, toff_t) {}

int Error(TIFF*, void* handle, const char*, const char* format, va_list args)
{
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    // Only the first message is kept, as later ones tend to follow from it. Returning 1 keeps
    // libtiff from calling its global handler too.
    if (auto* file = static_cast<MemoryFile*>(handle); file && file->error.empty())
        file->error = wxString::FromUTF8(text);
    return 1;
}

int Warning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}
}  // namespace

Result Encode(const cv::Mat& input, std::vector<unsigned char>& bytes, const ExportProgress& progress)
{
    bytes.clear();
    const cv::Mat image = PagePng::AsBGRA(input);
    if (image.empty())
        return Result::Failed;
    MemoryFile file;
    file.bytes = &bytes;
    // Four bytes a pixel plus room for the header and directory: 1000 x 500 reserves 2,004,096
    // bytes. Write can still grow past it.
    bytes.reserve(size_t(image.total()) * 4 + 4096);
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, Error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Warning, &file);
    TIFF* tiff = TIFFClientOpenExt("panel", "w", &file, Read, Write, Seek, Close, Size, Map, Unmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
    {
        bytes.clear();
        wxLogVerbose("TIFF export: %s", file.error);
        return Result::Failed;
    }
    const std::uint16_t extra[] = {EXTRASAMPLE_UNSPECIFIED};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(image.cols));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(image.rows));
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The default is worked out from the bytes in a row, so width, samples and bits must be set
    // before this.
    const std::uint32_t stripRows = TIFFDefaultStripSize(tiff, std::uint32_t(-1));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, stripRows);

    Result result = Result::Written;
    const size_t rowBytes = size_t(image.cols) * 4;
    std::vector<unsigned char> strip(rowBytes * std::max<std::uint32_t>(stripRows, 1));
    for (int top = 0, s = 0; top < image.rows && result == Result::Written; top += int(stripRows), ++s)
    {
        // The last strip may be shorter: 5 rows in strips of 2 give 2, 2 and 1.
        const int rows = std::min(int(stripRows), image.rows - top);
        for (int y = 0; y < rows; ++y)
        {
            const unsigned char* pixel = image.ptr<unsigned char>(top + y);
            unsigned char* out = strip.data() + size_t(y) * rowBytes;
            for (int x = 0; x < image.cols; ++x)
            {
                out[4 * x] = pixel[4 * x + 2];
                out[4 * x + 1] = pixel[4 * x + 1];
                out[4 * x + 2] = pixel[4 * x];
                out[4 * x + 3] = pixel[4 * x + 3];
            }
        }
        if (TIFFWriteEncodedStrip(tiff, std::uint32_t(s), strip.data(), tmsize_t(size_t(rows) * rowBytes)) < 0)
            result = Result::Failed;
        else if (progress && !progress(top + rows))
            result = Result::Cancelled;
    }
    if (result == Result::Written && !TIFFWriteDirectory(tiff))
        result = Result::Failed;
    // Closing may still write through the callbacks, so it comes before the bytes are cleared.
    TIFFClose(tiff);
    if (result != Result::Written)
    {
        if (result == Result::Failed && !file.error.empty())
            wxLogVerbose("TIFF export: %s", file.error);
        bytes.clear();
    }
    return result;
}
}  // namespace TiffWriter
