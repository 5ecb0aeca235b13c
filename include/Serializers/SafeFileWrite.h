#pragma once

#include <string>

// Replaces a file as a whole. The new content goes to a temporary file in the target's folder,
// created with the target's permissions (a new file: those of any new file under the umask)
// before any byte is written; Commit() puts it on the disk and renames it over the target, so at
// every moment the target is the old file or the new one. Saving through a symbolic link
// replaces the file at the end of the link chain and keeps the link. The project file and every
// export file are written this way.
//
// Temporary files are named ".<target name>.tavro-save-<pid>-<n>.tmp" and hold an flock while
// their writer lives. One left behind by a writer that was killed is removed by the next
// Begin() for the same target: only names of exactly that form, only regular files, only when
// the process the name gives no longer exists and no one holds the lock.
class SafeFileWrite
{
public:
    enum class Step
    {
        None,
        FollowLink,   // the link chain could not be read, or loops
        Create,       // no temporary file could be made beside the target, or the target is a device
        Permissions,  // the temporary file could not be given the target's permissions
        Write,        // the temporary file did not take every byte
        Sync,         // the data could not be put on the disk
        Replace,      // the rename over the target failed
    };

    SafeFileWrite() = default;
    ~SafeFileWrite();  // discards an uncommitted file
    SafeFileWrite(const SafeFileWrite&) = delete;
    SafeFileWrite& operator=(const SafeFileWrite&) = delete;

    // Follows the target's links, removes stale temporary files of the target and creates a new,
    // empty temporary file. False after a failure, described by FailedStep() and Error(); a
    // target that is a device, a pipe or a socket is refused.
    bool Begin(const std::string& target);
    // The open temporary file, or -1. It stays owned by this object.
    int Descriptor() const { return m_fd; }
    // A new descriptor of the temporary file for a writer that closes what it writes to; the
    // caller owns it. -1 on failure.
    int DuplicateDescriptor() const;
    // Appends the bytes to the temporary file, all of them or fail: a short write is continued,
    // an error discards the file (Step::Write), and Commit() then fails too.
    bool Write(const void* data, size_t size);
    // Syncs and closes the temporary file, renames it over the target and syncs the folder.
    // On failure the temporary file is removed and the target left as it was.
    bool Commit();
    // Closes and removes the temporary file, if any.
    void Discard();

    const std::string& TargetPath() const { return m_target; }  // the end of the link chain
    const std::string& TempPath() const { return m_temp; }
    Step FailedStep() const { return m_failedStep; }
    const std::string& Error() const { return m_error; }  // the system's text for the failure

    // The start of the target's temporary file names, from its file name (no folder).
    static std::string TempNamePrefix(const std::string& targetName);

private:
    bool Fail(Step step, int error);

    std::string m_target;
    std::string m_temp;
    int m_fd = -1;
    Step m_failedStep = Step::None;
    std::string m_error;
};
