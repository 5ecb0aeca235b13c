#pragma once

#include <functional>
#include <string>

#include <wx/image.h>
#include <wx/stream.h>
#include <wx/string.h>

// The files that exports write. Each replaces its target whole or not at all, as the project
// file does (SafeFileWrite): the content goes to a temporary file beside the target, which is
// renamed over it once every byte is on the disk. A new file gets the mode of any new file under
// the user's umask, a replaced file keeps its mode, and a symbolic link is written through to
// its target. A failed or short write leaves the target as it was and removes the temporary file.
namespace ExportFile
{
// Writes the bytes as the whole file. False on failure, with the system's reason in reason
// (when given; empty when there is none).
bool WriteBytes(const wxString& path, const void* data, size_t size, wxString* reason = nullptr);
bool WriteBytes(const wxString& path, const std::string& bytes, wxString* reason = nullptr);

// Runs the writer on a stream into the temporary file. The file replaces the target only when
// the writer returns true and the stream took every byte given to it.
bool WriteStream(const wxString& path, const std::function<bool(wxOutputStream&)>& writer,
                 wxString* reason = nullptr);

// A toolkit image written by the toolkit's image writer for the type.
bool WriteImage(const wxString& path, const wxImage& image, wxBitmapType type, wxString* reason = nullptr);
}  // namespace ExportFile
