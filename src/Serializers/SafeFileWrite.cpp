#include "Serializers/SafeFileWrite.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const std::string kTag = ".tavro-save-";
const std::string kSuffix = ".tmp";
// Longest decimal texts of a pid and of the counter in a temporary file's name.
constexpr std::size_t kMaxPidDigits = 10;
constexpr std::size_t kMaxCounterDigits = 10;
// Links followed before a chain counts as a loop, as the kernel does.
constexpr int kMaxLinks = 40;

std::string DirName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The kernel's rule for links in shared folders (fs.protected_symlinks), which following links
// by hand would bypass: a link in a sticky, world-writable folder is followed only by its owner
// or when the folder's owner owns it. Else anyone could make a root save replace any file.
bool MayFollow(const std::string& link, const struct stat& linkStat)
{
    struct stat folder;
    if (::stat(DirName(link).c_str(), &folder) != 0)
        return false;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || linkStat.st_uid == ::geteuid() || linkStat.st_uid == folder.st_uid;
}

// The file a path names once its links are followed: a relative link is taken from the link's
// folder. A path that does not exist, or has a missing folder, is returned as it is and the
// creation of the temporary file reports it.
bool FollowLinks(std::string& path, int& error)
{
    for (int hops = 0;; ++hops)
    {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        if (hops == kMaxLinks)
        {
            error = ELOOP;
            return false;
        }
        if (!MayFollow(path, st))
        {
            error = EACCES;
            return false;
        }
        std::vector<char> buffer(std::size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t length = 0;
        while ((length = ::readlink(path.c_str(), buffer.data(), buffer.size())) >= 0 &&
               std::size_t(length) == buffer.size())
            buffer.resize(buffer.size() * 2);  // the link changed since lstat
        if (length <= 0)
        {
            error = length < 0 ? errno : ENOENT;
            return false;
        }
        const std::string link(buffer.data(), std::size_t(length));
        path = link.front() == '/' ? link : DirName(path) + "/" + link;
    }
}

// The pid a temporary file name of the given prefix carries: "<prefix><pid>-<n>.tmp" with both
// numbers in plain decimal digits. -1 for any other name.
long long TempNamePid(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return -1;
    std::size_t at = prefix.size();
    auto digits = [&](std::size_t most, long long& value) {
        const std::size_t start = at;
        value = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - start < most)
            value = value * 10 + (name[at++] - '0');
        return at > start && (at == name.size() || name[at] < '0' || name[at] > '9');
    };
    long long pid = 0;
    long long counter = 0;
    if (!digits(kMaxPidDigits, pid) || at >= name.size() || name[at++] != '-' || !digits(kMaxCounterDigits, counter))
        return -1;
    if (name.compare(at, std::string::npos, kSuffix) != 0)
        return -1;
    return pid > 0 && pid <= INT_MAX ? pid : -1;
}

// True when no process of that id exists here. Zombies still count as existing.
bool ProcessIsGone(long long pid)
{
    if (pid == ::getpid())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the temporary files that writers of the same target left when they were killed. The
// pid in the name must be gone, and the file must not be locked: the lock covers writers the pid
// cannot be checked for (another pid namespace, another machine on a shared folder). The pid
// covers the moment between a writer's open and its lock.
void RemoveStaleTemps(const std::string& dir, const std::string& prefix)
{
    DIR* folder = ::opendir(dir.c_str());
    if (folder == nullptr)
        return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(folder))
    {
        const long long pid = TempNamePid(entry->d_name, prefix);
        if (pid > 0 && ProcessIsGone(pid))
            stale.emplace_back(entry->d_name);
    }
    const int dirFd = ::dirfd(folder);
    for (const std::string& name : stale)
    {
        struct stat before;
        if (::fstatat(dirFd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode))
            continue;
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
        {
            // A file this user may not read (saved with a mode without the owner's read bit):
            // the pid alone decides.
            if (errno == EACCES)
                ::unlinkat(dirFd, name.c_str(), 0);
            continue;
        }
        struct stat opened;
        struct stat now;
        // The lock is taken on the file that was opened; the name must still be that file.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
            now.st_ino == opened.st_ino)
            ::unlinkat(dirFd, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(folder);
}

std::uint64_t Fnv1a(const std::string& text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}
}  // namespace

std::string SafeFileWrite::TempNamePrefix(const std::string& targetName)
{
    // A name must fit in NAME_MAX bytes with the longest pid and counter. A longer target name is
    // cut at a character start and marked with a hash of the whole name, so that each target
    // keeps a prefix of its own.
    const std::size_t room = NAME_MAX - 1 - kTag.size() - kMaxPidDigits - 1 - kMaxCounterDigits - kSuffix.size();
    if (targetName.size() <= room)
        return "." + targetName + kTag;
    char hash[17];
    std::snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(Fnv1a(targetName)));
    std::size_t keep = room - 1 - 16;
    while (keep > 0 && (static_cast<unsigned char>(targetName[keep]) & 0xC0) == 0x80)
        --keep;
    return "." + targetName.substr(0, keep) + "~" + hash + kTag;
}

SafeFileWrite::~SafeFileWrite()
{
    Discard();
}

bool SafeFileWrite::Fail(Step step, int error)
{
    m_failedStep = step;
    m_error = std::error_code(error, std::generic_category()).message();
    Discard();
    return false;
}

bool SafeFileWrite::Begin(const std::string& target)
{
    Discard();
    m_failedStep = Step::None;
    m_error.clear();
    m_target = target;
    int error = 0;
    if (!FollowLinks(m_target, error))
        return Fail(Step::FollowLink, error);
    const std::string name = BaseName(m_target);
    if (name.empty())
        return Fail(Step::Create, EISDIR);

    // A new file gets the permissions of any new file; a replaced one keeps its own. The file is
    // created with them, less the umask, so it is never more open than the target, and no byte
    // is written before it has them exactly.
    struct stat old;
    const bool replaces = ::stat(m_target.c_str(), &old) == 0;
    // A rename would put a file in the place of a device, a pipe or a socket (/dev/null, say):
    // those are refused. (The rename over a folder fails by itself.)
    if (replaces && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode))
    {
        Fail(Step::Create, EINVAL);
        m_error = "Not a regular file";
        return false;
    }
    const mode_t mode = replaces ? (old.st_mode & 0777) : 0666;

    const std::string dir = DirName(m_target);
    const std::string prefix = TempNamePrefix(name);
    RemoveStaleTemps(dir, prefix);

    static std::atomic<unsigned> counter{0};
    const std::string start = dir + "/" + prefix + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt)
    {
        const std::string path = start + std::to_string(counter++) + kSuffix;
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (m_fd >= 0)
            m_temp = path;
        else if (errno != EEXIST)
            return Fail(Step::Create, errno);
    }
    if (m_fd < 0)
        return Fail(Step::Create, EEXIST);
    // Marks the file as in use for stale-file removal by other writers. A folder without locks
    // leaves the pid to decide.
    ::flock(m_fd, LOCK_EX | LOCK_NB);

    if (replaces)
    {
        struct stat made;
        if (::fstat(m_fd, &made) != 0)
            return Fail(Step::Permissions, errno);
        // The owner and group stay those of the old file where this user may set them (root may
        // set both, an owner a group of its own); otherwise the new file is this user's.
        if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
            ::fchown(m_fd, old.st_uid, old.st_gid) != 0 && made.st_gid != old.st_gid &&
            ::fchown(m_fd, static_cast<uid_t>(-1), old.st_gid) != 0)
        {
        }
        // Folders that keep no modes (FAT) already give the file the mode they give every file.
        if ((made.st_mode & 07777) != mode && ::fchmod(m_fd, mode) != 0)
            return Fail(Step::Permissions, errno);
    }
    return true;
}

int SafeFileWrite::DuplicateDescriptor() const
{
    return m_fd < 0 ? -1 : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
}

bool SafeFileWrite::Write(const void* data, size_t size)
{
    if (m_fd < 0)
    {
        // A failed write has already said why; a file never begun has not.
        if (m_failedStep == Step::None)
            Fail(Step::Write, EBADF);
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t written = ::write(m_fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A write that takes nothing without an error would never end: the disk is full.
        if (written <= 0)
            return Fail(Step::Write, written < 0 ? errno : ENOSPC);
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool SafeFileWrite::Commit()
{
    // After a failure the file is gone and the failure keeps its own description.
    if (m_fd < 0)
        return m_failedStep != Step::None ? false : Fail(Step::Sync, EBADF);
    // The data must be on the disk before the rename makes it the target.
    if (::fsync(m_fd) != 0)
        return Fail(Step::Sync, errno);
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0)
        return Fail(Step::Replace, errno);
    m_temp.clear();
    // The data is on the disk: a late error of close changes nothing.
    ::close(m_fd);
    m_fd = -1;
    // The rename itself is on the disk once the folder is; where a folder cannot be synced the
    // file system orders it by itself.
    const int dirFd = ::open(DirName(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0)
    {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

void SafeFileWrite::Discard()
{
    // Removed while still locked, so no other writer takes it for a stale one meanwhile.
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_temp.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
