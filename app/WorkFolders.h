#pragma once
// Where a process keeps its working files, and how it recognises what a
// process that is gone left behind: working folders and unfinished books.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The folder under tempDir that holds this user's working folders, without a
// trailing "/": tempDir/"quillmint" when it is a real folder (no link) of the
// effective user that nobody else may write to, made with mode 0700 when
// missing; else tempDir/"quillmint-<uid>" under the same rules; else a
// tempDir/"quillmint-XXXXXX" of this user under the same rules, one an
// earlier run made or else a fresh one. Empty when none of them can be had.
std::string PrivateWorkRoot(const std::string& tempDir);

// The name of a process's own folder inside the root: "run-<pid>".
std::string RunFolderName(pid_t pid);
// The process a run folder's name belongs to.
std::optional<pid_t> RunFolderOwner(std::string_view name);
// root/"run-<this process>", made with mode 0700; empty when it can not be made.
std::string MakeRunFolder(const std::string& root);

// The name an archive is written under before it takes finalName; the
// archive library may add "." and six characters of its own to it. Called on
// another thread of this process than its first, it adds that thread's id.
std::string TemporaryArchiveName(std::string_view finalName, pid_t pid);
// Bytes the temporary names add to a final name, the library's part included;
// the calling thread's, as above.
std::size_t TemporaryArchiveExtraLength(pid_t pid);
// The process a temporary archive's name belongs to; nothing for other names.
// The archive's lock file (TemporaryArchiveLockName) counts as one of them.
std::optional<pid_t> TemporaryArchiveOwner(std::string_view name);
// The file whose lock the packer holds while the archive name is in use.
std::string TemporaryArchiveLockName(std::string_view archiveName);

// An advisory lock on a run folder or an archive's lock file, released with
// the object. A process id says nothing across PID namespaces or machines that
// share a folder: a leftover is removed only when nobody holds its lock.
class TLeftoverLock {
public:
    TLeftoverLock() = default;
    ~TLeftoverLock();
    TLeftoverLock(TLeftoverLock&& other) noexcept;
    TLeftoverLock& operator=(TLeftoverLock&& other) noexcept;
    TLeftoverLock(const TLeftoverLock&) = delete;
    TLeftoverLock& operator=(const TLeftoverLock&) = delete;

    // A shared hold on a folder that exists; not held when it is gone or was
    // replaced while waiting.
    static TLeftoverLock ShareFolder(const std::string& path);
    // The sole hold on a lock file, made when missing; waits while another
    // process holds it.
    static TLeftoverLock OwnFile(const std::string& path);
    bool Held() const { return Fd >= 0; }
    // Removes the locked file by its name, then lets go.
    void RemoveAndRelease(const std::string& path);

private:
    explicit TLeftoverLock(int fd) : Fd(fd) {}
    int Fd = -1;
};

// True unless the process is known to be gone.
bool ProcessIsAlive(pid_t pid);
// Removes run folders under root and temporary archives in outputDir whose
// process is gone and whose lock nobody holds; the others stay. Either
// folder may be empty.
void RemoveStaleLeftovers(const std::string& root, const std::string& outputDir);

// For a process stopping on a signal while its other threads are held:
// they may hold the allocator's lock, so these use no memory but the stack.
// Removes a folder tree without following links; true when it is gone. With
// a time limit it gives up once that has passed (checked after each block of
// entries), leaving the rest.
bool RemoveTreeWithoutAllocating(const char* path, int milliseconds = -1);
// Removes the temporary archives of pid in folder.
void RemoveArchivesWithoutAllocating(const char* folder, pid_t pid);

} // namespace qm
