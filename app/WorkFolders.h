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
// missing; else tempDir/"quillmint-<uid>" under the same rules; else a fresh
// tempDir/"quillmint-XXXXXX". Empty when none of them can be had.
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
std::optional<pid_t> TemporaryArchiveOwner(std::string_view name);

// True unless the process is known to be gone.
bool ProcessIsAlive(pid_t pid);
// Removes run folders under root and temporary archives in outputDir whose
// process is gone; those of live processes stay. Either folder may be empty.
void RemoveStaleLeftovers(const std::string& root, const std::string& outputDir);

// For a process stopping on a signal while its other threads are held:
// they may hold the allocator's lock, so these use no memory but the stack.
// Removes a folder tree without following links; true when it is gone.
bool RemoveTreeWithoutAllocating(const char* path);
// Removes the temporary archives of pid in folder.
void RemoveArchivesWithoutAllocating(const char* folder, pid_t pid);

} // namespace qm
