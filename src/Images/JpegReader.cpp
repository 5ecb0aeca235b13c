#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "Images/JpegStream.h"
#include "Images/ReaderCore.h"

namespace ImageReader::detail
{
namespace
{
// What a scan costs at most beside the picture's blocks: a small picture's few milliseconds of
// many scans.
constexpr std::uint64_t kSmallPictureWork = std::uint64_t(1) << 22;

bool TooMuchWork(std::uint64_t blockScans, std::uint64_t blocks)
{
    return blockScans > std::max(kSmallPictureWork, SaturatingProduct(blocks, MaxJpegPasses));
}

// The markers libjpeg skips by their length (a comment, an application segment, a DNL): one whose
// length is below the two bytes of the length itself is read as empty, and libjpeg goes on after
// those two bytes. Any other marker of such a length is refused by it as damaged.
bool SkippedByItsLength(unsigned marker)
{
    return marker == 0xFE || marker == 0xDC || (marker >= 0xE0 && marker <= 0xEF);
}
}  // namespace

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
        if (length < 2 && !SkippedByItsLength(static_cast<unsigned>(marker)))
            break;  // the decoder refuses it here
        int body = std::max(0, length - 2);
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
            // Each component the scan names is counted once: the decoder refuses a scan that
            // names one twice, or more than four.
            const int count = in.Next();
            body -= 1;
            std::vector<int> named;
            for (int i = 0; i < count && body >= 2; ++i, body -= 2)
            {
                const int id = in.Next();
                in.Next();
                if (std::find(named.begin(), named.end(), id) != named.end())
                    continue;
                named.push_back(id);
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
    return TooMuchWork(work.blockScans, work.blocks);
}

// whose: "its" for a JPEG file, "its JPEG data's" for a JPEG-compressed TIFF.
wxString JpegWorkText(const JpegWork& work, const char* whose)
{
    return wxString::Format("%s %d scans would make the decoder go over the picture %llu times, more than the %d "
                            "times a JPEG picture may take",
                            whose, work.scans, static_cast<unsigned long long>(CeilDiv(work.blockScans, work.blocks)),
                            MaxJpegPasses);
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
        std::uint32_t length = Be16(lengthBytes);
        if (length < 2 && !SkippedByItsLength(marker))
            return Damaged(scan, "JPEG");
        length = std::max<std::uint32_t>(length, 2);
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

namespace
{
// A JPEG stream through libjpeg, its coefficient buffers held to the memory given and its work
// to MaxJpegScans scans and MaxJpegPasses times its blocks, counted in the decoder's progress
// monitor as each scan starts, before its data is decoded: the decoder stops when a bound is
// reached, when the data ends before the last row (libjpeg would fill the rest in) and when the
// reading is stopped. Its errors come back through longjmp, so no object with a destructor lives
// in these frames.
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    JpegOutcome* outcome;
};

// The progress monitor's count: the scans it has seen, and the blocks they go over.
struct JpegProgress
{
    jpeg_progress_mgr manager;
    int scansSeen;
    std::uint64_t blocks;      // the picture's, of every component
    std::uint64_t blockScans;  // the scans', of the components each holds
    const char* whose;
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

// Called before every step of the decoding: each row of the picture, each row of blocks of a
// scan while a multi-scan picture's scans are taken in, and once a new scan's header is read,
// before its data.
void JpegProgressMonitor(j_common_ptr common)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(common);
    auto* progress = reinterpret_cast<JpegProgress*>(common->progress);
    if (decompress->input_scan_number > MaxJpegScans)
    {
        char text[96];
        std::snprintf(text, sizeof(text), "it has more than the %d scans a JPEG picture may have", MaxJpegScans);
        JpegStop(common, text);
    }
    if (decompress->input_scan_number > progress->scansSeen)
    {
        progress->scansSeen = decompress->input_scan_number;
        if (progress->blocks == 0)
            for (int c = 0; c < decompress->num_components; ++c)
                progress->blocks += std::uint64_t(decompress->comp_info[c].width_in_blocks) *
                                    decompress->comp_info[c].height_in_blocks;
        for (int c = 0; c < decompress->comps_in_scan; ++c)
            progress->blockScans = SaturatingSum(progress->blockScans,
                                                 std::uint64_t(decompress->cur_comp_info[c]->width_in_blocks) *
                                                     decompress->cur_comp_info[c]->height_in_blocks);
        if (TooMuchWork(progress->blockScans, progress->blocks))
        {
            char text[160];
            std::snprintf(text, sizeof(text),
                          "%s scans would make the decoder go over the picture more than the %d times a JPEG picture "
                          "may take",
                          progress->whose, MaxJpegPasses);
            JpegStop(common, text);
        }
    }
    if (ReadingStopped())
        JpegStop(common, kStopped);
}

// Inverted CMYK, as Adobe writes it, made BGRA in place.
void CmykToBgra(unsigned char* row, std::uint32_t width)
{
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

// A picture's rows, straight into its BGRA pixels.
struct PictureRows
{
    unsigned char* out;
    std::size_t stride;
};

unsigned char* PictureRowAt(void* context, std::uint32_t y)
{
    auto* rows = static_cast<PictureRows*>(context);
    return rows->out + std::size_t(y) * rows->stride;
}
}  // namespace

static_assert(sizeof(JpegOutcome::text) >= JMSG_LENGTH_MAX, "libjpeg's messages fit the outcome");

bool DecodeJpegStream(const unsigned char* tables, std::size_t tablesSize, const unsigned char* bytes,
                      std::size_t size, const JpegTarget& target, JpegOutcome* outcome)
{
    jpeg_decompress_struct decompress;
    JpegErrors errors;
    JpegProgress progress{{}, 0, 0, 0, target.whose};
    errors.outcome = outcome;
    decompress.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegErrorExit;
    errors.manager.emit_message = JpegEmitMessage;
    progress.manager.progress_monitor = JpegProgressMonitor;
    if (setjmp(errors.jump))
    {
        jpeg_destroy_decompress(&decompress);
        return false;
    }
    jpeg_create_decompress(&decompress);
    decompress.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(target.memoryLimit, LONG_MAX));
    decompress.progress = &progress.manager;
    if (tables && tablesSize > 0)
    {
        // The tables a TIFF keeps once for all its strips, an abbreviated stream of their own.
        jpeg_mem_src(&decompress, tables, static_cast<unsigned long>(tablesSize));
        jpeg_read_header(&decompress, FALSE);
    }
    jpeg_mem_src(&decompress, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&decompress, TRUE);
    bool cmyk = false;
    switch (target.colour)
    {
        case JpegColour::Bgra:
            cmyk = decompress.jpeg_color_space == JCS_CMYK || decompress.jpeg_color_space == JCS_YCCK;
            decompress.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
            break;
        case JpegColour::YCbCrToRgb:
            decompress.jpeg_color_space = JCS_YCbCr;
            decompress.out_color_space = JCS_RGB;
            break;
        case JpegColour::AsStored:
            decompress.jpeg_color_space = JCS_UNKNOWN;
            decompress.out_color_space = JCS_UNKNOWN;
            break;
    }
    if (decompress.image_width != target.width || decompress.image_height < target.minHeight ||
        decompress.image_height > target.maxHeight)
        JpegStop(reinterpret_cast<j_common_ptr>(&decompress), kOtherSize);
    jpeg_start_decompress(&decompress);
    if (decompress.output_width != target.width || decompress.output_height < target.rows ||
        decompress.output_components != target.components)
        JpegStop(reinterpret_cast<j_common_ptr>(&decompress), kOtherSize);
    while (decompress.output_scanline < target.rows)
    {
        const std::uint32_t y = decompress.output_scanline;
        unsigned char* row = target.rowAt(target.context, y);
        if (jpeg_read_scanlines(&decompress, &row, 1) != 1)
            break;
        if (cmyk)
            CmykToBgra(row, target.width);
        if (target.rowDone)
            target.rowDone(target.context, y, row);
    }
    const bool whole = decompress.output_scanline >= target.rows;
    if (!whole)
        std::snprintf(outcome->text, sizeof(outcome->text), "%s", kCutShort);
    outcome->ours = !whole;
    jpeg_destroy_decompress(&decompress);
    return whole;
}

wxString JpegWhy(const JpegOutcome& outcome)
{
    if (outcome.ours)
        return wxString::FromUTF8(outcome.text);
    LogLibraryWords("libjpeg", outcome.text);
    if (outcome.code == JERR_OUT_OF_MEMORY || outcome.code == JERR_NO_BACKING_STORE)
        return "decoding it would take more memory than a picture may";
    return kDamagedData;
}

cv::Mat DecodeJpeg(Source& source, HeaderScan& scan, wxString& error)
{
    const Header& header = scan.header;
    const std::size_t size = static_cast<std::size_t>(scan.decodeEnd);
    // Every scan the markers show, counted before any is decoded, refuses early what the
    // decoder's own count would stop later: more than one scan makes the decoder hold the
    // coefficients, however the first scan looked, and each goes over its blocks.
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
    cv::Mat bgra = NewPicture(header);
    PictureRows rows{bgra.data, bgra.step};
    JpegTarget target;
    target.width = static_cast<std::uint32_t>(header.width);
    target.minHeight = target.maxHeight = target.rows = static_cast<std::uint32_t>(header.height);
    target.memoryLimit = MaxDecodeBytes - std::min(MaxDecodeBytes, BgraBytes(header.width, header.height));
    target.rowAt = PictureRowAt;
    target.context = &rows;
    JpegOutcome outcome{{}, false, 0};
    if (!DecodeJpegStream(nullptr, 0, source.Data(), size, target, &outcome))
    {
        error = NotDecoded(header, JpegWhy(outcome));
        return cv::Mat();
    }
    return bgra;
}
}  // namespace ImageReader::detail
