#pragma once

// What the fuzz targets share: the toolkit's base set up without a display, its log silenced,
// its assertions turned into aborts that libFuzzer reports as crashes, and a private folder for
// the files the readers open (they read files, not memory).
//
// TAVRO_FUZZ_LOG=1 sends the log to the standard error stream, for reading what a saved input
// does: `TAVRO_FUZZ_LOG=1 build-fuzz/fuzz/tavro_fuzz_project_loader crash-...`.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <signal.h>
#include <unistd.h>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

namespace fuzz
{
// Formats every record, verbose ones included, so that the messages' arguments are exercised
// too, and drops them.
class QuietLog : public wxLog
{
protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (toStderr)
            std::fprintf(stderr, "log: %s\n", msg.utf8_string().c_str());
    }

public:
    bool toStderr = false;
};

inline void RemoveWorkDir();

// A failed toolkit assertion is a fault of the caller: reported, then the process aborts.
inline void AbortOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg)
{
    std::fprintf(stderr, "==TAVRO== toolkit assertion failed: %s:%d in %s(): \"%s\" %s\n",
                 file.utf8_string().c_str(), line, func.utf8_string().c_str(), cond.utf8_string().c_str(),
                 msg.utf8_string().c_str());
    std::fflush(stderr);
    RemoveWorkDir();
    std::abort();
}

// Aborts with the broken property named, so that the input is kept as a crash.
[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "==TAVRO== property broken: %s\n", what);
    std::fflush(stderr);
    RemoveWorkDir();
    std::abort();
}

inline std::filesystem::path& WorkDir()
{
    static std::filesystem::path dir;
    return dir;
}

inline void RemoveWorkDir()
{
    std::error_code error;
    if (!WorkDir().empty())
        std::filesystem::remove_all(WorkDir(), error);
}

// The folders that processes gone before left behind: a crash ends a process without its
// clean-up. Each folder is named after its process.
inline void RemoveStaleWorkDirs(const std::filesystem::path& base)
{
    const std::string prefix = "tavro-fuzz-";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error))
    {
        const std::string name = entry.path().filename().string();
        const std::string digits = name.substr(0, prefix.size()) == prefix ? name.substr(prefix.size()) : "";
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM))
            continue;  // its process is still running
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

// Once per process, from LLVMFuzzerInitialize.
inline void Setup()
{
    if (!wxInitialize())
    {
        std::fprintf(stderr, "The toolkit's base could not be initialised\n");
        std::exit(1);
    }
    wxSetAssertHandler(AbortOnAssert);
    auto* log = new QuietLog;
    const char* logEnv = std::getenv("TAVRO_FUZZ_LOG");
    log->toStderr = logEnv && *logEnv && std::string(logEnv) != "0";
    delete wxLog::SetActiveTarget(log);
    wxLog::SetVerbose(true);

    // $TMPDIR when set, else a folder in memory where there is one: the project writer flushes
    // each file to the disk, which on a disk would take most of the time of an input.
    std::filesystem::path base = "/dev/shm";
    const char* tmpdir = std::getenv("TMPDIR");
    if ((tmpdir && *tmpdir) || ::access(base.c_str(), W_OK) != 0)
        base = std::filesystem::temp_directory_path();
    RemoveStaleWorkDirs(base);
    WorkDir() = base / ("tavro-fuzz-" + std::to_string(::getpid()));
    std::error_code error;
    std::filesystem::create_directory(WorkDir(), error);
    if (error)
    {
        std::fprintf(stderr, "Could not create %s: %s\n", WorkDir().c_str(), error.message().c_str());
        std::exit(1);
    }
    std::atexit(RemoveWorkDir);
}

// Writes the input to a file of the private folder and returns its name for the reader.
inline wxString WriteInput(const char* name, const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path path = WorkDir() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out)
        Fail("the input could not be written to the work folder");
    return wxString::FromUTF8(path.string());
}

inline wxString WorkPath(const char* name)
{
    return wxString::FromUTF8((WorkDir() / name).string());
}
}  // namespace fuzz
