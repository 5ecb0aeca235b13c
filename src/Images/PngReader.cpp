#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "Images/ReaderCore.h"

namespace ImageReader::detail
{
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

namespace
{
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
}  // namespace

cv::Mat DecodePng(Source& source, HeaderScan& scan, wxString& error)
{
    const Header& header = scan.header;
    cv::Mat bgra = NewPicture(header);
    PngState state{source.Data(), static_cast<std::size_t>(scan.decodeEnd), bgra.data, bgra.step,
                   static_cast<std::uint32_t>(header.width), static_cast<std::uint32_t>(header.height), false, 0, 0, {}};
    if (DecodePngInto(&state))
        return bgra;
    const bool ours = std::strcmp(state.error, kStopped) == 0 || std::strcmp(state.error, kCutShort) == 0 ||
                      std::strcmp(state.error, kOtherSize) == 0;
    if (!ours)
        LogLibraryWords("libpng", state.error);
    error = NotDecoded(header, ours                                 ? wxString(state.error)
                               : TellsOfCutShortData(state.error) ? wxString(kCutShort)
                                                                  : wxString(kDamagedData));
    return cv::Mat();
}
}  // namespace ImageReader::detail
