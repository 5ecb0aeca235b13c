#include "ExportFile.h"

#include <wx/intl.h>
#include <wx/mstream.h>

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
    // Encoded in memory first: some writers (TIFF) seek in what they write.
    wxMemoryOutputStream encoded;
    if (!image.IsOk() || !image.SaveFile(encoded, type))
    {
        if (reason)
            *reason = _("The image could not be encoded");
        return false;
    }
    const wxStreamBuffer* buffer = encoded.GetOutputStreamBuffer();
    return WriteBytes(path, buffer->GetBufferStart(), static_cast<size_t>(encoded.GetLength()), reason);
}
}  // namespace ExportFile
