// Fuzz target of the project reader with the archive built by the target: the input is the
// archive's entries as records (EntryRecords.h), the definition and the panel images among them,
// which are written into a well-formed project file, with the right checksums in the images'
// chunks, and read as the program reads it (ProjectChecks.h says what is checked).

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "EntryRecords.h"
#include "FuzzSupport.h"
#include "ProjectChecks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const wxString path = fuzz::WorkPath("entries.vorn");
    {
        wxFileOutputStream out(path);
        wxZipOutputStream zip(out, -1, wxConvUTF8);
        for (auto& [name, bytes] : fuzz::SplitRecords(std::string(reinterpret_cast<const char*>(data), size)))
        {
            const wxString entry = wxString::FromUTF8(name);
            if (entry.empty() || !fuzz::IsStrictUtf8(name) || name.find('\0') != std::string::npos)
                continue;  // not a name that the archive writer can hold
            if (entry.EndsWith("/"))
            {
                zip.PutNextDirEntry(entry);
                continue;
            }
            fuzz::FixPngChecksums(bytes);
            zip.PutNextEntry(entry);
            zip.Write(bytes.data(), bytes.size());
        }
        if (!zip.Close() || !out.Close())
            fuzz::Fail("the archive could not be written to the work folder");
    }
    fuzz::CheckProjectFile(path);
    return 0;
}
