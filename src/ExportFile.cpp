#include "ExportFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <wx/intl.h>

#include "Serializers/SafeFileWrite.h"

namespace
{
// A stream into the temporary file: every byte given to it reaches the file, or the stream
// reports an error.
class TemporaryFileStream : public wxOutputStream
{
public:
    explicit TemporaryFileStream(SafeFileWrite& file) : m_file(file) {}

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        if (m_file.Write(buffer, size))
            return size;
        m_lasterror = wxSTREAM_WRITE_ERROR;
        return 0;
    }

private:
    SafeFileWrite& m_file;
};

// A seekable stream into one buffer, reserved for the size the picture is expected to take: the
// toolkit's memory stream grows by the size of each write, so a large picture written in small
// pieces (the TIFF writer's strips) is moved again and again as it grows.
class BufferStream : public wxOutputStream
{
public:
    explicit BufferStream(size_t expected) { bytes.reserve(expected); }
    const std::vector<unsigned char>& Bytes() const { return bytes; }
    bool IsSeekable() const override { return true; }
    wxFileOffset GetLength() const override { return static_cast<wxFileOffset>(bytes.size()); }

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        try
        {
            const auto* from = static_cast<const unsigned char*>(buffer);
            // A seek beyond the end leaves a gap of zeros, as a file would.
            if (position > bytes.size())
                bytes.resize(position);
            const size_t over = std::min(size, bytes.size() - position);
            std::memcpy(bytes.data() + position, from, over);
            bytes.insert(bytes.end(), from + over, from + size);
            position += size;
            return size;
        }
        catch (const std::bad_alloc&)
        {
            m_lasterror = wxSTREAM_WRITE_ERROR;
            return 0;
        }
    }
    wxFileOffset OnSysSeek(wxFileOffset offset, wxSeekMode mode) override
    {
        const wxFileOffset base = mode == wxFromStart     ? 0
                                  : mode == wxFromCurrent ? static_cast<wxFileOffset>(position)
                                                          : static_cast<wxFileOffset>(bytes.size());
        if (base + offset < 0)
            return wxInvalidOffset;
        position = static_cast<size_t>(base + offset);
        return base + offset;
    }
    wxFileOffset OnSysTell() const override { return static_cast<wxFileOffset>(position); }

private:
    std::vector<unsigned char> bytes;
    size_t position = 0;
};

bool Failed(const SafeFileWrite& file, wxString* reason)
{
    if (reason)
        *reason = wxString::FromUTF8(file.Error());
    return false;
}
}  // namespace

namespace ExportFile
{
bool WriteStream(const wxString& path, const std::function<bool(wxOutputStream&)>& writer, wxString* reason)
{
    if (reason)
        reason->clear();
    SafeFileWrite file;  // removes the temporary file unless it was committed
    // A name the file system's encoding cannot hold names no file.
    const wxScopedCharBuffer native = path.fn_str();
    if (path.empty() || !native.data() || native.length() == 0)
    {
        if (reason)
            *reason = _("The file name cannot be used");
        return false;
    }
    if (!file.Begin(std::string(native.data(), native.length())))
        return Failed(file, reason);
    bool written = false;
    {
        TemporaryFileStream stream(file);
        written = writer(stream) && stream.IsOk();
    }
    if (!written || !file.Commit())
        return Failed(file, reason);
    return true;
}

bool WriteBytes(const wxString& path, const void* data, size_t size, wxString* reason)
{
    return WriteStream(
        path, [&](wxOutputStream& stream) { return stream.WriteAll(data, size); }, reason);
}

bool WriteBytes(const wxString& path, const std::string& bytes, wxString* reason)
{
    return WriteBytes(path, bytes.data(), bytes.size(), reason);
}

bool WriteImage(const wxString& path, const wxImage& image, wxBitmapType type, wxString* reason)
{
    if (reason)
        reason->clear();
    // Encoded in memory first: some writers (TIFF) seek in what they write. The buffer is
    // reserved for the picture uncompressed, with its alpha, and room for the file's own records.
    const size_t expected =
        image.IsOk() ? static_cast<size_t>(image.GetWidth()) * static_cast<size_t>(image.GetHeight()) * 4 + (64 << 10) : 0;
    std::unique_ptr<BufferStream> encoded;
    try
    {
        encoded = std::make_unique<BufferStream>(expected);
    }
    catch (const std::bad_alloc&)
    {
        // Without room for the whole picture at once, the buffer grows as it is written.
        encoded = std::make_unique<BufferStream>(0);
    }
    if (!image.IsOk() || !image.SaveFile(*encoded, type) || !encoded->IsOk())
    {
        if (reason)
            *reason = _("The image could not be encoded");
        return false;
    }
    return WriteBytes(path, encoded->Bytes().data(), encoded->Bytes().size(), reason);
}
}  // namespace ExportFile
