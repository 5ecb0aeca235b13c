// Fuzz target of the settings store: the input is the settings file (Tavro.conf), opened as the
// program opens it (AppSettingsStore::OpenSettingsFile) and read into a settings record. Beyond
// not crashing or asserting:
// - nothing is lost: the file is left as it was, or its bytes are kept in the ".damaged" copy;
// - a mended file needs no mending when it is opened again (or every start would add a copy);
// - the record read survives being saved and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include <wx/config.h>

#include "AppSettings.h"
#include "AppSettingsStore.h"
#include "FuzzSupport.h"

namespace fs = std::filesystem;

namespace
{
std::unique_ptr<wxConfigBase> OpenStore(const fs::path& path)
{
    return std::unique_ptr<wxConfigBase>(
        AppSettingsStore::OpenSettingsFile(wxString::FromUTF8(path.string()), "Tavro", "Quelmar"));
}

bool ReadFile(const fs::path& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// A fresh, empty folder for each input, so that the copies of mended files do not pile up.
fs::path FreshFolder(const char* name)
{
    const fs::path dir = fuzz::WorkDir() / name;
    std::error_code error;
    fs::remove_all(dir, error);
    fs::create_directory(dir, error);
    if (error)
        fuzz::Fail("the work folder could not be made afresh");
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const fs::path dir = FreshFolder("store");
    const fs::path path = dir / "Tavro.conf";
    {
        std::ofstream out(path, std::ios::binary);
        out << input;
        if (!out)
            fuzz::Fail("the input could not be written to the work folder");
    }

    AppSettings loaded;
    {
        auto store = OpenStore(path);
        if (!store)
            fuzz::Fail("the store could not be opened");
        loaded.LoadSettings(store.get());
        (void)AppSettings::GetExportClassesImageFileType(store.get());
    }
    (void)loaded.GetSummary();

    std::string now, kept;
    const bool same = ReadFile(path, now) && now == input;
    const bool copied = ReadFile(fs::path(path.string() + ".damaged"), kept) && kept == input;
    if (!same && !copied)
        fuzz::Fail("the settings file changed and its bytes were not kept in a .damaged copy");
    if (!same && !AppSettingsStore::CleanSettingsText(now).repairs.empty())
        fuzz::Fail("a mended settings file needs mending again");

    // The record goes to a fresh file and comes back from it.
    const fs::path copy = FreshFolder("copy") / "Tavro.conf";
    {
        auto store = OpenStore(copy);
        loaded.SaveSettings(store.get());
    }  // written when the store goes away
    AppSettings reread;
    {
        auto store = OpenStore(copy);
        reread.LoadSettings(store.get());
    }
    if (reread != loaded)
        fuzz::Fail("a settings record saved and read again differs from the record saved");
    return 0;
}
