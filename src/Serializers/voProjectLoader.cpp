#include "Serializers/voProjectLoader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "FileType.h"
#include "Images/ImageReader.h"
#include "JsonForms.h"
#include "LimitedJson.h"
#include "OpenCv2WxUtils.h"
#include "OutsideText.h"
#include "Images/PagePng.h"
#include "Platform/ImageCodecs.h"
#include "Serializers/SafeFileWrite.h"


static_assert(voProjectLoader::MaxImageDecodeBytes == std::uint64_t(OpenCv2WxUtils::MaxImagePixels) * 4,
              "a project must hold the largest panel an import accepts");

namespace
{
const char* const kImageFolder = "images/";

// Entry names without the zip format's UTF-8 flag: read as UTF-8, which is what current tools
// write, and as the format's original code page CP437 when they are not valid UTF-8. The
// system's code page would make the same file read differently from machine to machine.
class ZipNameConv : public wxMBConv
{
public:
    size_t ToWChar(wchar_t* dst, size_t dstLen, const char* src, size_t srcLen = wxNO_LEN) const override
    {
        const size_t utf8 = wxConvUTF8.ToWChar(dst, dstLen, src, srcLen);
        if (utf8 != wxCONV_FAILED)
            return utf8;
        if (srcLen == wxNO_LEN)
            srcLen = std::strlen(src) + 1;  // the NUL is converted too
        if (dst != nullptr)
        {
            if (dstLen < srcLen)
                return wxCONV_FAILED;
            for (size_t i = 0; i < srcLen; ++i)
            {
                const auto byte = static_cast<unsigned char>(src[i]);
                dst[i] = byte < 0x80 ? wchar_t(byte) : wchar_t(kCp437High[byte - 0x80]);
            }
        }
        return srcLen;
    }

    size_t FromWChar(char* dst, size_t dstLen, const wchar_t* src, size_t srcLen = wxNO_LEN) const override
    {
        return wxConvUTF8.FromWChar(dst, dstLen, src, srcLen);
    }

    wxMBConv* Clone() const override { return new ZipNameConv(); }

private:
    static constexpr std::uint16_t kCp437High[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
        0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
        0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
        0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
        0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
        0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
        0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
        0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
        0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    };
};

// The entry name of each panel's image, derived from its name, which is what the reader matches
// images by. Names that would not come back as themselves, or would share an entry, are refused.
bool MakeImageEntryNames(const Project& project, std::vector<wxString>& names)
{
    std::set<wxString> seen;
    for (const auto& panel : project.Panels)
    {
        if (panel.name.empty())
        {
            wxLogWarning(_("Save project: A panel has no name. Project not saved"));
            return false;
        }
        if (panel.name.find_first_of("/\\") != wxString::npos)
        {
            wxLogWarning(_("Save project: The panel name \"%s\" contains a path separator. Project not saved"),
                         panel.name);
            return false;
        }
        if (!seen.insert(panel.name).second)
        {
            wxLogWarning(_("Save project: Two panels are named \"%s\". Project not saved"), panel.name);
            return false;
        }
        names.push_back(kImageFolder + panel.name + ".png");
    }
    return true;
}

bool HasValidData(const Project& project)
{
    if (project.Panels.empty() || project.Version.empty())
        return false;
    // A non-finite rotation would be written as null and make the file unreadable.
    return std::all_of(project.Panels.begin(), project.Panels.end(), [](const Panel& panel) {
        return panel.engine.HasValidInput() && std::isfinite(panel.metadata.Rotation);
    });
}

// Starts the temporary file that will replace the target (the end of its links), with the
// target's permissions, and opens file on it for the archive; false after a warning.
bool CreateTempFile(const wxString& target, SafeFileWrite& temp, wxFile& file)
{
    if (!temp.Begin(std::string(target.fn_str())))
    {
        switch (temp.FailedStep())
        {
            case SafeFileWrite::Step::FollowLink:
                wxLogWarning(_("Save project: Could not follow the link %s (%s). Project not saved"), target,
                             wxString(temp.Error()));
                break;
            case SafeFileWrite::Step::Permissions:
                wxLogWarning(_("Save project: Could not give the new file the permissions of %s. Project not saved"),
                             target);
                break;
            default:
                wxLogWarning(_("Could not create temporary filename while saving project. Project not saved"));
                break;
        }
        return false;
    }
    // The archive closes its own descriptor; the temporary file keeps one until the commit.
    const int fd = temp.DuplicateDescriptor();
    if (fd < 0)
    {
        wxLogWarning(_("Could not create temporary filename while saving project. Project not saved"));
        return false;
    }
    file.Attach(fd);
    return true;
}

bool EncodePng(const cv::Mat& image, std::vector<unsigned char>& bytes)
{
    // The program's own PNG writer takes a panel of any width the import does (libpng's writer
    // refuses more than a million pixels a side); a picture of deeper samples goes through the
    // image library.
    if (image.depth() == CV_8U)
    {
        bytes = PagePng::Encode(image);
        return !bytes.empty();
    }
    try
    {
        return Platform::EncodeImage(".png", image, bytes, {cv::IMWRITE_PNG_COMPRESSION, 0}) && !bytes.empty();
    }
    catch (const cv::Exception&)
    {
        return false;
    }
}

bool WriteEntry(wxZipOutputStream& zip, const wxString& name, const void* data, size_t size)
{
    return zip.PutNextEntry(name) && zip.WriteAll(data, size) && zip.CloseEntry() && zip.IsOk();
}

// Writes the whole archive to the open file; false after a warning on the first failure.
bool WriteArchive(wxFile& file, const wxString& definitionName, const std::string& definition,
                  const Project& project, const std::vector<wxString>& imageNames)
{
    wxFileOutputStream out(file);
    if (!out.IsOk())
    {
        wxLogWarning(_("Save project: Error opening output file"));
        return false;
    }
    wxZipOutputStream zip(out, -1, wxConvUTF8);
    if (!zip.IsOk())
    {
        wxLogWarning(_("Save project: Error opening archive"));
        return false;
    }
    if (!WriteEntry(zip, definitionName, definition.data(), definition.size()))
    {
        wxLogWarning(_("Save project: Error writing %s. Project not saved"), definitionName);
        return false;
    }
    wxLogVerbose("Encoded %s", definitionName);

    for (size_t i = 0; i < project.Panels.size(); ++i)
    {
        const Panel& panel = project.Panels[i];
        std::vector<unsigned char> png;
        if (!EncodePng(panel.engine.image, png))
        {
            wxLogWarning(_("Error encoding image %s to project. Project not saved"), panel.name);
            return false;
        }
        if (!WriteEntry(zip, imageNames[i], png.data(), png.size()))
        {
            wxLogWarning(_("Save project: Error writing %s. Project not saved"), imageNames[i]);
            return false;
        }
        wxLogVerbose("Encoded %s", imageNames[i]);
    }
    if (!zip.Close() || !out.IsOk())
    {
        wxLogWarning(_("Save project: Error writing the archive. Project not saved"));
        return false;
    }
    return true;
}

// An exception's text, which may quote bytes of the damaged input that are no UTF-8.
wxString ErrorText(const std::exception& e)
{
    return OutsideText::CutUtf8(e.what(), std::strlen(e.what()));
}

// How the reader takes an entry, by its name with "/" as separator.
enum class EntryKind
{
    Definition,
    Image,
    Other,
};

EntryKind ClassifyEntry(const wxString& name, wxString& key)
{
    const wxString fileName = name.AfterLast('/');
    const bool hasExt = fileName.find('.') != wxString::npos;
    if (hasExt && FileTypeJson.HasExtension(fileName.AfterLast('.')))
        return EntryKind::Definition;
    if (name.StartsWith(kImageFolder))
    {
        // Cleaned as the panel names are, so that each still finds its panel.
        key = WithoutControlCharacters(hasExt ? fileName.BeforeLast('.') : fileName);
        return EntryKind::Image;
    }
    return EntryKind::Other;
}

// Reads up to count more bytes of the current entry onto the end of bytes, making room for
// them first. False on a read error: a damaged archive, or a checksum or length that does not
// match once the end of the entry is reached.
bool ReadMore(wxZipInputStream& zip, size_t count, std::vector<unsigned char>& bytes)
{
    bytes.reserve(bytes.size() + count);
    unsigned char chunk[64 * 1024];
    while (count > 0)
    {
        zip.Read(chunk, std::min(count, sizeof(chunk)));
        const size_t got = zip.LastRead();
        if (got == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + got);
        count -= got;
    }
    return zip.GetLastError() != wxSTREAM_READ_ERROR;
}

// Reads the rest of the current entry onto the end of bytes, which holds what was read of it so
// far: the size it declares, which must not be above cap, or up to cap when it declares none.
// Reading stops there, one byte more being asked for only to see that the entry ends, so an
// entry that inflates to far more than it declares costs no more than it declares. False, after
// a warning, when the entry is larger than cap or than it declares, shorter, or damaged.
bool ReadEntry(wxZipInputStream& zip, const wxZipEntry& entry, size_t cap, std::vector<unsigned char>& bytes)
{
    const wxString name = OutsideText::Cut(entry.GetName(wxPATH_UNIX));
    const wxFileOffset declared = entry.GetSize();
    const bool known = declared != wxInvalidOffset;
    if (known && static_cast<std::uint64_t>(declared) > cap)
    {
        wxLogWarning("Entry %s is too large (%lld bytes, the limit is %llu)", name, static_cast<long long>(declared),
                     static_cast<unsigned long long>(cap));
        return false;
    }
    const size_t expected = known ? static_cast<size_t>(declared) : cap;
    bool ok = bytes.size() <= expected && ReadMore(zip, expected - bytes.size(), bytes);
    unsigned char probe = 0;
    const bool more = ok && zip.Read(&probe, 1).LastRead() != 0;
    ok = ok && zip.GetLastError() != wxSTREAM_READ_ERROR;
    if (ok && more && !known)
    {
        wxLogWarning("Entry %s is larger than the limit of %llu bytes", name, static_cast<unsigned long long>(cap));
        return false;
    }
    if (more)
    {
        wxLogWarning("Could not read entry %s: it holds more than the %lld bytes it declares, the project file is "
                     "damaged",
                     name, static_cast<long long>(declared));
        return false;
    }
    if (!ok || (known && bytes.size() != expected))
    {
        wxLogWarning("Could not read entry %s: the project file is damaged", name);
        return false;
    }
    return true;
}

// The definition's tree, refused (JsonTooComplex) deeper than MaxDefinitionDepth or past
// MaxDefinitionValues before the tree grows by it.
json ParseDefinition(const std::vector<unsigned char>& text)
{
    const char* begin = reinterpret_cast<const char*>(text.data());
    return ParseJsonWithin(begin, begin + text.size(),
                           JsonLimits{voProjectLoader::MaxDefinitionDepth, voProjectLoader::MaxDefinitionValues});
}

// The most bytes that turning a PNG with this header into a panel may hold at once, counted as
// for a decoder that gives the stored channels and makes the BGRA panel of them afterwards: no
// less than the image reader, which decodes straight into the BGRA panel, holds. A palette
// picture, as the program writes every panel of up to 256 colours, counts its panel only: its
// rows become BGRA as they are read, and counted as RGB they would refuse the largest panels an
// import takes. Saturates.
std::uint64_t PanelLoadBytes(const OpenCv2WxUtils::PngHeader& header)
{
    using namespace OpenCv2WxUtils;
    const std::uint64_t pixels = SaturatingProduct(header.width, header.height);
    if (header.colourType == 3)
        return SaturatingProduct(pixels, 4);
    const int sampleBytes = PngDecodedSampleBytes(header);
    std::uint64_t most = 0;
    for (const bool transparency : {false, true})
    {
        const int channels = PngDecodedChannels(header, transparency);
        const int panelBytes = channels == 4 && sampleBytes == 1 ? 0 : 4;
        most = std::max(most, SaturatingProduct(pixels, std::uint64_t(channels * sampleBytes + panelBytes)));
    }
    return most;
}

// The most bytes a PNG entry with this header can legitimately hold: its filtered rows stored
// without compression, the overheads of chunks and blocks, and room for ancillary chunks.
std::uint64_t MaxPngEntryBytes(const OpenCv2WxUtils::PngHeader& header)
{
    const std::uint64_t filtered = OpenCv2WxUtils::PngFilteredBytes(header);
    const std::uint64_t extra = filtered / 16 + (std::uint64_t(16) << 20);
    return filtered > UINT64_MAX - extra ? UINT64_MAX : filtered + extra;
}

// Whether an image entry with this PNG header is read, by the checks of ReadImageEntry on its
// header and its declared size; what reading it holds when it is.
bool IsReadableImage(const OpenCv2WxUtils::PngHeader& header, wxFileOffset declared, std::uint64_t& loadBytes)
{
    loadBytes = PanelLoadBytes(header);
    if (loadBytes > voProjectLoader::MaxImageDecodeBytes)
        return false;
    const std::uint64_t entryLimit =
        std::min<std::uint64_t>(MaxPngEntryBytes(header), voProjectLoader::MaxImageEntryBytes);
    return declared == wxInvalidOffset || static_cast<std::uint64_t>(declared) <= entryLimit;
}

// What turning the project file's image entries into panels holds, summed from their headers
// before any is decoded: the last entry of a panel counts, as for the reading, and an entry that
// the reading skips (no PNG, a damaged header, too large alone) counts nothing. Only the first
// bytes of each entry are inflated. A damaged archive is left to the reading to report.
std::uint64_t ImageLoadBytes(const wxString& filename)
{
    wxLogNull quiet;  // the reading reports what is wrong with the archive
    wxFileInputStream in(filename);
    if (!in.IsOk())
        return 0;
    ZipNameConv names;
    wxZipInputStream zip(in, names);
    std::map<wxString, std::uint64_t> byPanel;
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry()))
    {
        wxString key;
        if (ClassifyEntry(entry->GetName(wxPATH_UNIX), key) != EntryKind::Image || entry->IsDir() ||
            entry->GetSize() == 0)
            continue;
        const wxFileOffset declared = entry->GetSize();
        const size_t headBytes = declared != wxInvalidOffset
                                     ? std::min<size_t>(static_cast<size_t>(declared), OpenCv2WxUtils::PngHeaderBytes)
                                     : OpenCv2WxUtils::PngHeaderBytes;
        std::vector<unsigned char> head;
        if (!ReadMore(zip, headBytes, head))
            break;
        OpenCv2WxUtils::PngHeader header;
        std::uint64_t loadBytes = 0;
        const bool readable = OpenCv2WxUtils::ReadPngHeader(head.data(), head.size(), header) &&
                              IsReadableImage(header, declared, loadBytes);
        byPanel[key] = readable ? loadBytes : 0;
    }
    std::uint64_t total = 0;
    for (const auto& entry : byPanel)
        total = total > UINT64_MAX - entry.second ? UINT64_MAX : total + entry.second;
    return total;
}

// The archive's entries as its central directory names them, read before any entry is: no more
// than MaxArchiveEntries, each lying apart from the others in the file (its local header, name,
// extra field and compressed data before the next one's header). False, after a warning, when the
// archive breaks either rule; entries is then left as it is. An archive the toolkit cannot read
// (no zip file, a damaged directory) is left to the reading to report.
bool ReadArchiveLayout(const wxString& filename, wxZipInputStream& zip, std::vector<std::unique_ptr<wxZipEntry>>& entries)
{
    std::vector<std::unique_ptr<wxZipEntry>> found;
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry()))
    {
        if (found.size() >= voProjectLoader::MaxArchiveEntries)
        {
            wxLogWarning("Could not read %s: the project file is damaged: it holds more than the %llu entries a "
                         "project may have",
                         filename, static_cast<unsigned long long>(voProjectLoader::MaxArchiveEntries));
            return false;
        }
        found.push_back(std::move(entry));
    }
    // Each entry's bytes, from its local header to the end of its compressed data.
    struct Span
    {
        std::uint64_t start, end;
    };
    std::vector<Span> spans;
    {
        wxLogNull quiet;  // what cannot be read here is reported by the reading
        wxFile file;
        if (!file.Open(filename))
        {
            entries = std::move(found);
            return true;
        }
        for (const auto& entry : found)
        {
            const wxFileOffset offset = entry->GetOffset();
            const wxFileOffset compressed = entry->GetCompressedSize();
            unsigned char local[30];
            if (offset < 0 || compressed < 0 || file.Seek(offset) != offset ||
                file.Read(local, sizeof(local)) != static_cast<ssize_t>(sizeof(local)) ||
                std::memcmp(local, "PK\x03\x04", 4) != 0)
                continue;  // the reading reports a damaged entry
            const std::uint64_t header = 30 + (std::uint64_t(local[26]) | (std::uint64_t(local[27]) << 8)) +
                                         (std::uint64_t(local[28]) | (std::uint64_t(local[29]) << 8));
            spans.push_back({static_cast<std::uint64_t>(offset),
                             static_cast<std::uint64_t>(offset) + header + static_cast<std::uint64_t>(compressed)});
        }
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].start < spans[i - 1].end)
        {
            wxLogWarning("Could not read %s: the project file is damaged: its entries overlap", filename);
            return false;
        }
    entries = std::move(found);
    return true;
}

enum class ImageEntry
{
    Loaded,
    Skipped,  // after a warning; the project loads without it
    Refused,  // after a warning; the project is not loaded
    Stopped,  // the decoding was stopped by the caller: nothing said, the project not loaded
};

// Reads the current image entry and decodes it into a panel image. Its first bytes must be the
// header of a PNG that fits MaxImageDecodeBytes, and the entry must be no larger than such a PNG
// can be: otherwise it is skipped before the rest of it is inflated. A damaged entry, or one that
// would take the project's images (heldBytes so far) above MaxTotalImageBytes, is refused.
ImageEntry ReadImageEntry(wxZipInputStream& zip, const wxZipEntry& entry, const wxString& fullKey,
                          const wxString& filename, std::uint64_t heldBytes, cv::Mat& image,
                          const std::function<bool()>& stopped)
{
    const wxString key = OutsideText::Cut(fullKey);  // for the warnings
    using namespace OpenCv2WxUtils;
    const wxFileOffset declared = entry.GetSize();
    const bool known = declared != wxInvalidOffset;
    if (known && static_cast<std::uint64_t>(declared) > voProjectLoader::MaxImageEntryBytes)
    {
        wxLogWarning("Entry %s is too large (%lld bytes, the limit is %llu)", OutsideText::Cut(entry.GetName(wxPATH_UNIX)),
                     static_cast<long long>(declared),
                     static_cast<unsigned long long>(voProjectLoader::MaxImageEntryBytes));
        return ImageEntry::Refused;
    }
    std::vector<unsigned char> bytes;
    const size_t headBytes = known ? std::min<size_t>(static_cast<size_t>(declared), PngHeaderBytes) : PngHeaderBytes;
    if (!ReadMore(zip, headBytes, bytes))
    {
        wxLogWarning("Could not read entry %s: the project file is damaged", OutsideText::Cut(entry.GetName(wxPATH_UNIX)));
        return ImageEntry::Refused;
    }
    PngHeader header;
    if (!ReadPngHeader(bytes.data(), bytes.size(), header))
    {
        if (HasPngSignature(bytes.data(), bytes.size()))
            wxLogWarning("Could not decode %s: its PNG header is damaged", key);
        else
            wxLogWarning("Could not decode %s: it is not a PNG image", key);
        return ImageEntry::Skipped;
    }
    if (PanelLoadBytes(header) > voProjectLoader::MaxImageDecodeBytes)
    {
        wxLogWarning("Could not decode %s: at %u x %u pixels of %d bits a sample it would take more than the "
                     "%llu MiB an image may take to load",
                     key, header.width, header.height, header.bitDepth,
                     static_cast<unsigned long long>(voProjectLoader::MaxImageDecodeBytes >> 20));
        return ImageEntry::Skipped;
    }
    const std::uint64_t entryLimit =
        std::min<std::uint64_t>(MaxPngEntryBytes(header), voProjectLoader::MaxImageEntryBytes);
    if (known && static_cast<std::uint64_t>(declared) > entryLimit)
    {
        wxLogWarning("Could not decode %s: its entry holds %lld bytes, more than a PNG of %u x %u pixels needs", key,
                     static_cast<long long>(declared), header.width, header.height);
        return ImageEntry::Skipped;
    }
    const std::uint64_t panelBytes = SaturatingProduct(SaturatingProduct(header.width, header.height), 4);
    if (panelBytes > voProjectLoader::MaxTotalImageBytes - heldBytes)
    {
        wxLogWarning("The images of %s are larger than the limit of %llu bytes", filename,
                     static_cast<unsigned long long>(voProjectLoader::MaxTotalImageBytes));
        return ImageEntry::Refused;
    }
    if (!ReadEntry(zip, entry, static_cast<size_t>(entryLimit), bytes))
        return ImageEntry::Refused;

    // The image reader decodes it straight into the BGRA panel image, its ancillary chunks unread,
    // and asks whether to stop every few rows: a Cancel is heard inside a large panel's decoding.
    bool stop = false;
    ImageReader::Result read;
    {
        const ImageReader::StopScope stopReading([&] { return stop = stop || stopped(); });
        read = ImageReader::ReadBytes(bytes);
    }
    std::vector<unsigned char>().swap(bytes);
    if (stop)
        return ImageEntry::Stopped;
    if (!read.IsOk())
    {
        wxLogWarning("Could not decode %s: %s", key, read.error);
        return ImageEntry::Skipped;
    }
    image = std::move(read.image);
    return ImageEntry::Loaded;
}
}  // namespace

bool voProjectLoader::SaveProject(const wxString& filename, const Project& project)
{
    if (filename.empty())
    {
        wxLogWarning(_("Save project: No filename provided"));
        return false;
    }
    if (!HasValidData(project))
    {
        wxLogWarning(_("Save project: Invalid data provided"));
        return false;
    }
    std::vector<wxString> imageNames;
    if (!MakeImageEntryNames(project, imageNames))
        return false;

    std::string definition;
    try
    {
        json j = project;
        // The entries are named after the panels; the definition says so too.
        for (size_t i = 0; i < imageNames.size(); ++i)
            j["Panels"][i]["Filename"] = imageNames[i];
        definition = j.dump();
    }
    catch (const json::exception&)
    {
        wxLogWarning(_("Save project: Invalid data provided"));
        return false;
    }

    const wxFileName target(filename);
    const wxString definitionName = target.GetName() + "." + FileTypeJson.extensions.front();
    const wxString targetPath = target.GetFullPath();

    SafeFileWrite temp;  // removes the temporary file unless it was committed
    wxFile file;
    if (!CreateTempFile(targetPath, temp, file))
        return false;

    bool ok = false;
    try
    {
        ok = WriteArchive(file, definitionName, definition, project, imageNames);
    }
    catch (const std::exception& e)
    {
        wxLogWarning(_("Save project: %s. Project not saved"), e.what());
    }
    if (ok && !file.Close())
    {
        wxLogWarning(_("Save project: Error writing the archive. Project not saved"));
        ok = false;
    }
    file.Close();
    // The data is synced, then one rename replaces the old project: at every moment there is a
    // whole project file.
    if (ok && !temp.Commit())
    {
        if (temp.FailedStep() == SafeFileWrite::Step::Replace)
            wxLogWarning(_("Save project: Could not replace %s (%s). Project not saved"), targetPath,
                         wxString(temp.Error()));
        else
            wxLogWarning(_("Save project: Error writing the archive. Project not saved"));
        ok = false;
    }
    return ok;
}

bool voProjectLoader::LoadProject(const wxString& filename, Project& project)
{
    return LoadProject(filename, project, {});
}

bool voProjectLoader::LoadProject(const wxString& filename, Project& project,
                                  const std::function<bool(int read, int entries)>& progress)
{
    if (filename.empty())
    {
        wxLogWarning("Load project: No filename provided");
        return false;
    }
    wxFileInputStream in(filename);
    if (!in.IsOk())
    {
        wxLogWarning("Unable to open project file: %s", filename);
        return false;
    }
    ZipNameConv names;
    wxZipInputStream zip(in, names);
    if (!zip.IsOk())
    {
        wxLogWarning("Unable to open archive: %s", filename);
        return false;
    }

    // The entries the archive names, bounded and apart, before any is read.
    std::vector<std::unique_ptr<wxZipEntry>> archive;
    if (!ReadArchiveLayout(filename, zip, archive))
        return false;

    // The budget of the whole file, from the headers of its images, before any is decoded.
    try
    {
        const std::uint64_t imageLoadBytes = ImageLoadBytes(filename);
        if (imageLoadBytes > MaxTotalImageBytes)
        {
            wxLogWarning("The images of %s would take %llu MiB to load, more than the %llu MiB the images of a "
                         "project may take",
                         filename, static_cast<unsigned long long>((imageLoadBytes + (1 << 20) - 1) >> 20),
                         static_cast<unsigned long long>(MaxTotalImageBytes >> 20));
            return false;
        }
    }
    catch (const std::exception&)
    {
        // A damaged archive: the reading below says why.
    }

    Project loaded;
    int definitions = 0;
    std::map<wxString, cv::Mat> images;  // by panel name, as panel images
    std::uint64_t imageBytes = 0;
    try
    {
        // The definition first, from where the directory names it: the entries that are no
        // folders may be no more than its panels and itself, before any picture is decoded.
        std::optional<json> tree;
        std::size_t files = 0;
        for (const auto& entry : archive)
        {
            if (entry->IsDir())
                continue;
            ++files;
            wxString key;
            if (tree || ClassifyEntry(entry->GetName(wxPATH_UNIX), key) != EntryKind::Definition)
                continue;
            if (!zip.OpenEntry(*entry))
            {
                wxLogWarning("Could not read %s: the project file is damaged", filename);
                return false;
            }
            std::vector<unsigned char> text;
            if (!ReadEntry(zip, *entry, MaxDefinitionBytes, text))
                return false;
            tree = ParseDefinition(text);
        }
        if (!tree && !archive.empty())
        {
            wxLogWarning("No project definition found in %s", filename);
            return false;
        }
        if (tree)
        {
            const auto panels = tree->find("Panels");
            const std::size_t named = panels != tree->end() && panels->is_array() ? panels->size() : 0;
            if (named > MaxDefinitionPanels)
            {
                wxLogWarning("The project definition in %s has %llu panels, more than the %llu a project may have",
                             filename, static_cast<unsigned long long>(named),
                             static_cast<unsigned long long>(MaxDefinitionPanels));
                return false;
            }
            if (files > named + 1)
            {
                wxLogWarning("Could not read %s: the project file is damaged: it holds %llu entries, more than its "
                             "definition and the pictures of its %llu panels",
                             filename, static_cast<unsigned long long>(files), static_cast<unsigned long long>(named));
                return false;
            }
        }

        int entriesRead = 0;
        for (const auto& entry : archive)
        {
            if (progress && !progress(entriesRead++, static_cast<int>(archive.size())))
                return false;
            const wxString name = entry->GetName(wxPATH_UNIX);
            wxLogVerbose("Extracting: %s", OutsideText::Cut(name));
            wxString key;
            switch (ClassifyEntry(name, key))
            {
                case EntryKind::Definition:
                {
                    if (entry->IsDir())
                        break;
                    if (++definitions > 1)
                    {
                        wxLogWarning("Multiple datasets found in project file - only the first will be handled");
                        break;
                    }
                    from_json(*tree, loaded);
                    tree.reset();
                    wxLogVerbose("Extracted project data");
                    break;
                }
                case EntryKind::Image:
                {
                    if (entry->IsDir() || entry->GetSize() == 0)
                        break;
                    // A later entry for the same panel replaces an earlier one, even when it
                    // cannot be used; the earlier image goes before the later one is read.
                    if (const auto earlier = images.find(key); earlier != images.end())
                    {
                        imageBytes -= earlier->second.total() * earlier->second.elemSize();
                        images.erase(earlier);
                    }
                    if (!zip.OpenEntry(*entry))
                        break;  // reported below
                    cv::Mat image;
                    const ImageEntry read =
                        ReadImageEntry(zip, *entry, key, filename, imageBytes, image, [&] {
                            return progress && !progress(entriesRead, static_cast<int>(archive.size()));
                        });
                    if (read == ImageEntry::Refused || read == ImageEntry::Stopped)
                        return false;
                    if (read == ImageEntry::Loaded)
                    {
                        imageBytes += image.total() * image.elemSize();
                        images.emplace(key, std::move(image));
                    }
                    break;
                }
                case EntryKind::Other: wxLogWarning("Unknown data in project archive"); break;
            }
            if (zip.GetLastError() == wxSTREAM_READ_ERROR)
                break;
        }
        if (zip.GetLastError() == wxSTREAM_READ_ERROR)
        {
            if (archive.empty())
                wxLogWarning("Could not read %s: it is not a zip archive, or it is damaged", filename);
            else
                wxLogWarning("Could not read %s: the project file is damaged", filename);
            return false;
        }
        if (definitions > 1)
        {
            wxLogWarning("Multiple json project definitions found in this file");
            return false;
        }
        if (definitions == 0)
        {
            wxLogWarning("No project definition found in %s", filename);
            return false;
        }

        for (auto& [key, image] : images)
        {
            auto panel = std::find_if(loaded.Panels.begin(), loaded.Panels.end(),
                                      [&key = key](const Panel& p) { return p.name == key; });
            if (panel == loaded.Panels.end())
            {
                wxLogWarning("No matching panel found for image %s", OutsideText::Cut(key));
                continue;
            }
            panel->engine.image = std::move(image);  // the engine alone holds the decoded image
            wxLogVerbose("Extracted image %s", OutsideText::Cut(panel->name));
        }
    }
    catch (const std::bad_alloc&)
    {
        wxLogWarning("Not enough memory to load project %s", filename);
        return false;
    }
    catch (const cv::Exception& e)
    {
        wxLogWarning("Could not read the images of %s: %s", filename, ErrorText(e));
        return false;
    }
    catch (const JsonTooComplex& e)
    {
        wxLogWarning("The project definition in %s is too complex to load: %s", filename, ErrorText(e));
        return false;
    }
    catch (const json::exception& e)
    {
        // The user is told in words; the library's own text, which names the place and the
        // rule broken, is for the log.
        if (dynamic_cast<const json::parse_error*>(&e))
            wxLogWarning(_("The project definition in %s is damaged: its text is cut short or garbled"), filename);
        else
            wxLogWarning(_("The project definition in %s is damaged: a value it needs is missing or of the wrong kind"),
                         filename);
        wxLogMessage("Project definition of %s: %s", filename, ErrorText(e));
        return false;
    }
    catch (const std::exception& e)
    {
        // The records' refusals of unusable values, which say what is wrong.
        wxLogWarning(_("The project definition in %s is damaged: %s"), filename, ErrorText(e));
        return false;
    }
    project = std::move(loaded);
    return true;
}
