/*
 * Gives a process a private folder for its working files, and finds and deletes what processes
 * that are gone left behind. A name tells the owner: run folders and unfinished archives carry a
 * process id that the parsers here read back. An advisory flock lock then has the last word, since
 * a sweep passes over a leftover when it cannot get the sole hold. The root comes first, then the
 * run folder inside it, then the shared lock on that folder, which must exist by then. The
 * removers at the end work with system calls and stack buffers.
 */
#include "app/WorkFolders.h"

#include "app/CommonProc.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace qm {

namespace {

constexpr std::string_view RunPrefix = "run-";
constexpr std::string_view ArchiveMark = ".qmpart-";
// libzip writes to "<name>.XXXXXX" and renames that onto the name it was given.
constexpr std::size_t LibraryTempLength = 7;
constexpr std::string_view LockSuffix = ".lock";

// Accepts just the form std::to_string gives a positive id, so a name maps back to one process:
// "1200" passes, while "", "012", "-5" and "12a" give nothing.
std::optional<pid_t> ParsePid(std::string_view digits) {
    if (digits.empty() || digits.size() > 10 || digits.front() == '0')
        return std::nullopt;
    long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The upper bound is the largest pid_t, 2147483647. Without it a ten-digit text such as
    // 4294967297 would be cut down to 1 by the cast and name a foreign process.
    if (ec != std::errc() || end != digits.data() + digits.size() || value <= 0 ||
        value > static_cast<long>(static_cast<pid_t>(~0u >> 1)))
        return std::nullopt;
    return static_cast<pid_t>(value);
}

// A folder only this user can write into: no link, no one else's, no group
// or other write permission. It is made when missing.
bool IsPrivateFolder(const std::string& path) {
    // An existing entry is no failure here; the checks below decide whether it may be used.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // The checks run on the opened descriptor, not on the path, so that what is judged cannot be
    // swapped in between. O_NOFOLLOW makes the open fail on a link.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
              (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    close(fd);
    return ok;
}

bool IsAlphaNumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool PastDeadline(const timespec* deadline) {
    if (deadline == nullptr)
        return false;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline->tv_sec ||
           (now.tv_sec == deadline->tv_sec && now.tv_nsec >= deadline->tv_nsec);
}

// Empties and removes name inside the folder parent; a folder that gains
// entries while it is emptied is gone over again, a few times at most. Past
// the deadline (when there is one) it gives up and leaves the rest.
bool RemoveTreeAt(int parent, const char* name, int depth, const timespec* deadline) {
    // Files and links go at once, a link itself and not its target. For a folder the call fails
    // with EISDIR or EPERM, and just these two lead on to emptying it.
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    // Each level keeps a descriptor open and 4096 bytes of buffer on the stack, about 1 MB at 256
    // levels, so deeper trees are given up.
    if (depth > 256)
        return false;
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    // Listing and deleting entries needs the owner's full permissions, so a folder with mode 0500,
    // for instance, gets them back first.
    struct stat st {};
    if (fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        fchmod(fd, st.st_mode | S_IRWXU);
    for (int pass = 0; pass < 4; ++pass) {
        // Each pass reads the folder from its start again, since the previous one left the
        // position at the end.
        lseek(fd, 0, SEEK_SET);
        alignas(8) char buffer[4096];
        for (;;) {
            ssize_t got = getdents64(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                // Records differ in length, so the step is taken before the entry can be skipped;
                // otherwise "." would be read forever.
                at += entry->d_reclen;
                const char* entryName = entry->d_name;
                if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0)
                    continue;
                // The result is not needed: an entry that stays makes the removal of this folder
                // fail below, which starts the next pass.
                RemoveTreeAt(fd, entryName, depth + 1, deadline);
            }
            if (PastDeadline(deadline)) {
                close(fd);
                return false;
            }
        }
        if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
            break;
    }
    close(fd);
    // The answer comes from looking for the name again, whichever way the loop ended. An error
    // other than ENOENT counts as not removed.
    return faccessat(parent, name, F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

} // namespace

std::string PrivateWorkRoot(const std::string& tempDir) {
    std::string base = tempDir.empty() ? SystemTempFolder() : tempDir;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    for (const std::string& candidate :
         {base + "/quillmint", base + "/quillmint-" + std::to_string(geteuid())})
        if (IsPrivateFolder(candidate))
            return candidate;
    // A fallback folder an earlier run made is taken again, so that they do
    // not pile up; what it holds is judged by its locks like any leftover.
    const std::string_view prefix = "quillmint-";
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length must be 16, so "quillmint-1000" does not match. A user id of six digits has
        // the same shape, and the ownership check then decides.
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
            std::all_of(name.begin() + prefix.size(), name.end(), IsAlphaNumeric) &&
            IsPrivateFolder(it->path().string()))
            return it->path().string();
    }
    std::string fresh = base + "/quillmint-XXXXXX";
    // mkdtemp replaces the X characters inside the string, so fresh holds the real name
    // afterwards.
    if (mkdtemp(fresh.data()) != nullptr && IsPrivateFolder(fresh))
        return fresh;
    return {};
}

std::string RunFolderName(pid_t pid) {
    return std::string(RunPrefix) + std::to_string(pid);
}

std::optional<pid_t> RunFolderOwner(std::string_view name) {
    if (name.substr(0, RunPrefix.size()) != RunPrefix)
        return std::nullopt;
    return ParsePid(name.substr(RunPrefix.size()));
}

std::string MakeRunFolder(const std::string& root) {
    if (root.empty())
        return {};
    // A folder left by an earlier process with the same id is taken over with its contents;
    // RemoveStaleLeftovers skips this process's own id.
    std::string folder = root + "/" + RunFolderName(getpid());
    return IsPrivateFolder(folder) ? folder : std::string();
}

namespace {

// Threads of one process that pack books of one name at the same time need
// names apart: another thread than the first adds its own id.
std::string ThreadPart(pid_t pid) {
    // On Linux the first thread's id equals the process id, so that thread adds nothing. For
    // process 1200, thread 1207 gives "-1207". The names therefore have to be made and measured on
    // the same thread.
    const pid_t thread = gettid();
    return pid != getpid() || thread == pid ? std::string() : "-" + std::to_string(thread);
}

} // namespace

std::string TemporaryArchiveName(std::string_view finalName, pid_t pid) {
    return std::string(finalName) + std::string(ArchiveMark) + std::to_string(pid) +
           ThreadPart(pid);
}

std::size_t TemporaryArchiveExtraLength(pid_t pid) {
    // For process 1200 on its first thread this is 8 + 4 + 7 = 19 bytes. The lock suffix takes 5
    // bytes, less than the library's 7, so the lock's name fits too.
    return ArchiveMark.size() + std::to_string(pid).size() + ThreadPart(pid).size() +
           LibraryTempLength;
}

std::optional<pid_t> TemporaryArchiveOwner(std::string_view name) {
    // The last mark counts, so a final name that contains the mark itself is still read correctly.
    // A mark at the very start would leave no final name.
    std::size_t mark = name.rfind(ArchiveMark);
    if (mark == std::string_view::npos || mark == 0)
        return std::nullopt;
    std::string_view rest = name.substr(mark + ArchiveMark.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    std::string_view tail = rest.substr(digits);
    // Takes off the thread's part, which must be a valid id. "book.epub.qmpart-1200-1207.aB3x9Z"
    // leaves ".aB3x9Z" here and yields 1200 at the end.
    if (tail.starts_with('-')) {
        std::size_t threadDigits = 1;
        while (threadDigits < tail.size() && tail[threadDigits] >= '0' && tail[threadDigits] <= '9')
            ++threadDigits;
        if (!ParsePid(tail.substr(1, threadDigits - 1)))
            return std::nullopt;
        tail.remove_prefix(threadDigits);
    }
    if (!tail.empty() && tail != LockSuffix) {
        if (tail.size() != LibraryTempLength || tail.front() != '.')
            return std::nullopt;
        for (char c : tail.substr(1))
            if (!IsAlphaNumeric(c))
                return std::nullopt;
    }
    return ParsePid(rest.substr(0, digits));
}

std::string TemporaryArchiveLockName(std::string_view archiveName) {
    return std::string(archiveName) + std::string(LockSuffix);
}

TLeftoverLock::~TLeftoverLock() {
    if (Fd >= 0)
        close(Fd);
}

// The source is left with -1, so that one object alone closes the descriptor and thereby drops the
// lock.
TLeftoverLock::TLeftoverLock(TLeftoverLock&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}

TLeftoverLock& TLeftoverLock::operator=(TLeftoverLock&& other) noexcept {
    if (this != &other) {
        if (Fd >= 0)
            close(Fd);
        Fd = std::exchange(other.Fd, -1);
    }
    return *this;
}

namespace {

// True when path still names the file open at fd: a remover that got there
// first leaves the lock on a file nobody can find.
bool StillNamed(int fd, const std::string& path) {
    // Device and inode together identify a file; lstat keeps a link put at the path from passing
    // for its target.
    struct stat held {
    }, named{};
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

} // namespace

TLeftoverLock TLeftoverLock::ShareFolder(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    // The object takes the descriptor before the wait, so the early returns close it too. A wait
    // broken by a signal is resumed.
    TLeftoverLock lock(fd);
    while (flock(fd, LOCK_SH) != 0)
        if (errno != EINTR)
            return {};
    return StillNamed(fd, path) ? std::move(lock) : TLeftoverLock();
}

TLeftoverLock TLeftoverLock::OwnFile(const std::string& path) {
    // The previous holder may unlink the file while this call waits. The lock then sits on a
    // nameless file, and another process could create and lock a new one, giving two holders. So
    // the file is opened afresh, up to eight times, before an object without a lock is returned.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return {};
        TLeftoverLock lock(fd);
        while (flock(fd, LOCK_EX) != 0)
            if (errno != EINTR)
                return {};
        if (StillNamed(fd, path))
            return lock;
    }
    return {};
}

void TLeftoverLock::RemoveAndRelease(const std::string& path) {
    // The name goes while the lock is still held, so whoever waits for it finds the file unnamed
    // and tries again. A file that has since taken the name is left alone.
    if (Fd >= 0 && StillNamed(Fd, path))
        unlink(path.c_str());
    *this = TLeftoverLock();
}

bool ProcessIsAlive(pid_t pid) {
    // Signal 0 delivers nothing and just tests for the process. A refusal for lack of permission
    // still means it exists. Zero and negative ids address groups and are ruled out.
    return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH);
}

namespace {

// The sole hold on a lock, or nothing when someone holds it; -1 when there is
// no such file. The descriptor is the caller's to close.
int TryExclusive(const std::string& path, int flags) {
    // LOCK_NB keeps a sweep from waiting on a running process. Open errors other than a missing
    // file give -2 as well, and callers then leave the leftover in place.
    int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? -1 : -2;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -2;
    }
    return fd;
}

// The archive name a temporary file, its library copy or its lock belong to.
std::string_view ArchiveBase(std::string_view name) {
    // An archive, its library copy and its lock file share one lock, so
    // "book.epub.qmpart-1200.aB3x9Z" and "book.epub.qmpart-1200.lock" both become
    // "book.epub.qmpart-1200".
    if (name.ends_with(LockSuffix))
        return name.substr(0, name.size() - LockSuffix.size());
    if (name.size() > LibraryTempLength && name[name.size() - LibraryTempLength] == '.' &&
        TemporaryArchiveOwner(name.substr(0, name.size() - LibraryTempLength)))
        return name.substr(0, name.size() - LibraryTempLength);
    return name;
}

} // namespace

void RemoveStaleLeftovers(const std::string& root, const std::string& outputDir) {
    std::error_code ec;
    if (!root.empty()) {
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            auto owner = RunFolderOwner(it->path().filename().string());
            if (!owner || *owner == getpid() || ProcessIsAlive(*owner))
                continue;
            // The sole hold cannot be had while another holds the folder shared through
            // ShareFolder. It is kept until the tree has been removed.
            int fd = TryExclusive(it->path().string(), O_RDONLY | O_DIRECTORY);
            if (fd == -2)
                continue;
            RemoveTreeWithoutAllocating(it->path().c_str());
            if (fd >= 0)
                close(fd);
        }
    }
    ec.clear();
    if (!outputDir.empty()) {
        for (fs::directory_iterator it(outputDir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            auto owner = TemporaryArchiveOwner(name);
            std::error_code typeEc;
            // Links and folders that happen to bear such a name are left, as just regular files
            // are removed.
            if (!owner || *owner == getpid() || ProcessIsAlive(*owner) ||
                it->symlink_status(typeEc).type() != fs::file_type::regular)
                continue;
            const std::string lockPath =
                (fs::path(outputDir) / TemporaryArchiveLockName(ArchiveBase(name))).string();
            // The lock file is not created here. When it is missing (-1), the dead process id is
            // enough and the file goes.
            int fd = TryExclusive(lockPath, O_RDWR);
            if (fd == -2)
                continue;
            fs::remove(it->path(), typeEc);
            if (fd >= 0)
                close(fd);
        }
    }
}

bool RemoveTreeWithoutAllocating(const char* path, int milliseconds) {
    timespec deadline{};
    if (milliseconds >= 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        // The carry keeps nanoseconds below one second: 1500 ms added to 10 s and 900,000,000 ns
        // gives 11 s and 1,400,000,000 ns, which becomes 12 s and 400,000,000 ns.
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000L;
        if (deadline.tv_nsec >= 1'000'000'000L) {
            ++deadline.tv_sec;
            deadline.tv_nsec -= 1'000'000'000L;
        }
    }
    // An empty path is refused first, because unlinkat answers ENOENT for it and that would pass
    // for a finished removal.
    return path != nullptr && *path != '\0' &&
           RemoveTreeAt(AT_FDCWD, path, 0, milliseconds >= 0 ? &deadline : nullptr);
}

void RemoveArchivesWithoutAllocating(const char* folder, pid_t pid) {
    if (folder == nullptr || *folder == '\0')
        return;
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    alignas(8) char buffer[4096];
    for (;;) {
        ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            // Matches the library copies and lock files of pid as well, from whichever of its
            // threads. No lock is tried, so the caller must be sure that pid has finished with
            // them.
            auto owner = TemporaryArchiveOwner(entry->d_name);
            if (owner && *owner == pid)
                unlinkat(fd, entry->d_name, 0);
        }
    }
    close(fd);
}

} // namespace qm
