/*
 * Drives the work-folder functions against real scratch directories, real permission bits and real
 * process ids, then looks at what is left on disk. The functions build on one another: a private
 * root is chosen inside a temp directory, a run folder named after the process goes inside it, and
 * archives in an output folder carry a process id in their names. Cleanup reads the id back from
 * those names and removes what belongs to processes that are gone, unless a lock is still held.
 * Expectations therefore come in pairs: what has to disappear, and which neighbours have to
 * survive.
 */
#include "app/WorkFolders.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace qm;
using namespace qmtest;
namespace fs = std::filesystem;

namespace {

// The id of a process that has ended and been reaped.
pid_t GonePid() {
    // An ended child keeps its process id as a zombie until its parent waits for it, so waitpid is
    // what makes the id count as gone. Tests assert ProcessIsAlive is false before relying on it.
    pid_t child = fork();
    // _exit skips the exit handlers and stream flushing that the child inherited from the test
    // process.
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission, setuid, setgid and sticky bits, so a comparison with 0700 also fails
// on a stray special bit.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

// Each case gets its own scratch directory, is prepared by its lambda, and then goes through one
// shared set of checks. The order of preference it pins down is the plain name, then the name with
// the user id, then a fresh name.
TEST(WorkFolders, RootIsPrivateOrAnotherIsTaken) {
    const std::string own = "quillmint-" + std::to_string(geteuid());
    struct Case {
        std::string what;
        std::function<void(const fs::path& temp)> prepare;
        std::string expected; // the root's name; empty for a fresh quillmint-XXXXXX
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, "quillmint"},
        {"own private folder", [](const fs::path& t) { fs::create_directory(t / "quillmint"); },
         "quillmint"},
        {"link to a folder",
         [](const fs::path& t) {
             // The link leads to a real, usable folder, so following it would succeed. The check
             // on "elsewhere" further down then shows whether anything was made through the link.
             fs::create_directory(t / "elsewhere");
             fs::create_directory_symlink(t / "elsewhere", t / "quillmint");
         },
         own},
        {"writable by all",
         [](const fs::path& t) {
             fs::create_directory(t / "quillmint");
             // Set after creation because the mode of a new directory is cut down by the umask,
             // while this call sets the exact bits.
             fs::permissions(t / "quillmint", fs::perms::all);
         },
         own},
        {"writable by the group",
         [](const fs::path& t) {
             fs::create_directory(t / "quillmint");
             fs::permissions(t / "quillmint", fs::perms::owner_all | fs::perms::group_all);
         },
         own},
        {"another user's",
         [](const fs::path& t) {
             fs::create_directory(t / "quillmint");
             ASSERT_EQ(chown((t / "quillmint").c_str(), 4242, 4242), 0);
             fs::permissions(t / "quillmint", fs::perms::owner_all);
         },
         own, true},
        {"both names taken by others",
         [&own](const fs::path& t) {
             // Spoils the two usual names in different ways, one as a link and one as a folder
             // open to others, so a third name has to be made.
             fs::create_directory(t / "elsewhere");
             fs::create_directory_symlink(t / "elsewhere", t / "quillmint");
             fs::create_directory(t / own);
             fs::permissions(t / own, fs::perms::all);
         },
         ""},
        {"a file of that name", [](const fs::path& t) { WriteFile(t / "quillmint", "x"); }, own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0)
            continue; // only root can give a folder away
        TScratchDir temp;
        c.prepare(temp.Path());
        const std::string root = PrivateWorkRoot(temp.Dir());
        ASSERT_FALSE(root.empty());
        const fs::path path(root);
        EXPECT_EQ(path.parent_path(), temp.Path());
        // Calling rfind with position 0 can match only at the start, so the result is 0 for a name
        // with the prefix and npos otherwise. The random ending can't be predicted and isn't
        // compared.
        if (c.expected.empty())
            EXPECT_EQ(path.filename().string().rfind("quillmint-", 0), 0u) << root;
        else
            EXPECT_EQ(path.filename(), c.expected);
        // Needed beside the next check, since is_directory follows links and would accept a link
        // to a folder.
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_TRUE(fs::is_directory(path));
        // 022 holds the write bits of group and others: 0755 & 022 is 0, while 0775 & 022 is 020
        // and fails.
        EXPECT_EQ(ModeOf(path) & 022, 0u) << std::oct << ModeOf(path);
        // In that case the test itself made the folder, so its mode comes from the umask, for
        // example 0755 under umask 022, and only the check above applies.
        if (c.what != "own private folder") {
            EXPECT_EQ(ModeOf(path), 0700u) << "made for this user alone";
        }
        if (fs::exists(temp.Path() / "elsewhere")) {
            EXPECT_TRUE(fs::is_empty(temp.Path() / "elsewhere"));
        }
        // The run folder lands inside the chosen root.
        const std::string run = MakeRunFolder(root);
        EXPECT_EQ(run, root + "/run-" + std::to_string(getpid()));
        EXPECT_TRUE(fs::is_directory(run));
    }
}

// When both usual names are unusable the fallback folder of an earlier run
// is taken again, not one more made per run; one of another user's making
// or open to others is passed over.
TEST(WorkFolders, FallbackRootIsReusedByLaterRuns) {
    TScratchDir temp;
    const std::string own = "quillmint-" + std::to_string(geteuid());
    // Plain files at both usual names make them unusable, which forces the fallback.
    WriteFile(temp.Path() / "quillmint", "x");
    WriteFile(temp.Path() / own, "x");
    // Has the shape of a fallback name, the prefix and six more characters, but is writable by
    // everyone, so the search has to pass over it.
    fs::create_directory(temp.Path() / "quillmint-Open42");
    fs::permissions(temp.Path() / "quillmint-Open42", fs::perms::all);
    const std::string first = PrivateWorkRoot(temp.Dir());
    ASSERT_FALSE(first.empty());
    EXPECT_NE(fs::path(first).filename(), "quillmint-Open42");
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(PrivateWorkRoot(temp.Dir()), first);
    // Each real directory adds 1. The two plain files add nothing, and links are left out because
    // is_directory on an entry follows them.
    std::size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(temp.Path()))
        folders += entry.is_directory() && !entry.is_symlink();
    EXPECT_EQ(folders, 2u) << "the open folder and one fallback";
}

// A removal with a time limit stops when it is reached and leaves the rest.
TEST(WorkFolders, RemovalWithATimeLimitStopsInTime) {
    TScratchDir scratch;
    const fs::path tree = scratch.Path() / "tree";
    // Makes 40 folders of 1000 files, so 40,000 entries, too many for a removal that ignored its
    // limit to go unnoticed.
    for (int folder = 0; folder < 40; ++folder) {
        fs::create_directories(tree / std::to_string(folder));
        for (int i = 0; i < 1000; ++i)
            WriteFile(tree / std::to_string(folder) / std::to_string(i), "");
    }
    const auto started = std::chrono::steady_clock::now();
    // With a limit of 0 the result is false because the tree is still there. The next call gets
    // ample time and finishes from whatever state this one left.
    EXPECT_FALSE(RemoveTreeWithoutAllocating(tree.c_str(), 0));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_TRUE(fs::exists(tree));
    EXPECT_TRUE(RemoveTreeWithoutAllocating(tree.c_str(), 60'000));
    EXPECT_FALSE(fs::exists(tree));
}

TEST(WorkFolders, NoRootWhereNoneCanBeMade) {
    TScratchDir temp;
    // Failure is reported as an empty string, and MakeRunFolder hands an empty root on as an empty
    // result instead of making a folder somewhere else.
    EXPECT_EQ(PrivateWorkRoot((temp.Path() / "missing" / "deeper").string()), "");
    EXPECT_EQ(MakeRunFolder(""), "");
}

TEST(WorkFolders, NamesTellTheirProcess) {
    EXPECT_EQ(TemporaryArchiveOwner(TemporaryArchiveName("Book.epub", 4321)), 4321);
    EXPECT_EQ(TemporaryArchiveOwner(TemporaryArchiveName("Book.epub", 4321) + ".Ab3xZ9"), 4321);
    EXPECT_EQ(RunFolderOwner(RunFolderName(77)), 77);
    // The extra length covers all that can follow the book's name, including the 7 characters of a
    // copy's ending, a dot and six more as in ".Ab3xZ9". Hence 7 is added to the bare name's size
    // before comparing.
    const std::size_t extra = TemporaryArchiveExtraLength(4321);
    EXPECT_EQ(TemporaryArchiveName("B.epub", 4321).size() + 7,
              std::string("B.epub").size() + extra);
    EXPECT_EQ(TemporaryArchiveOwner("Book.epub.qmpart-12-345"), 12);
    EXPECT_EQ(TemporaryArchiveOwner("Book.epub.qmpart-12-345.Ab3xZ9"), 12);
    // Another thread of this process packs under a name of its own, which
    // still tells the process and fits the length set aside for it.
    std::string own, others;
    std::size_t othersExtra = 0;
    // Name and length are asked for in the same thread, because the length has to fit that
    // thread's own name. The join makes both variables ready to read here.
    std::thread([&] {
        others = TemporaryArchiveName("B.epub", getpid());
        othersExtra = TemporaryArchiveExtraLength(getpid());
    }).join();
    own = TemporaryArchiveName("B.epub", getpid());
    EXPECT_NE(own, others);
    EXPECT_EQ(TemporaryArchiveOwner(others), getpid()) << others;
    EXPECT_EQ(others.size() + 7, std::string("B.epub").size() + othersExtra);
    // Each name breaks one rule of the pattern: a number missing, zero, with a leading zero, with
    // letters behind it or too large for a process id, an ending that isn't six letters or digits,
    // or no book name in front.
    const char* notArchives[] = {"Book.epub",
                                 "Book.epub.qmpart-12-",
                                 "Book.epub.qmpart-12-0",
                                 "Book.epub.qmpart-12-3x",
                                 "Book.epub.qmpart-",
                                 "Book.epub.qmpart-12x",
                                 "Book.epub.qmpart-0",
                                 "Book.epub.qmpart-012",
                                 "Book.epub.qmpart-12.abc",
                                 "Book.epub.qmpart-12.abc!ef",
                                 ".qmpart-12",
                                 "Book.epub.qmpart-99999999999"};
    for (const char* name : notArchives)
        EXPECT_EQ(TemporaryArchiveOwner(name), std::nullopt) << name;
    for (const char* name : {"run-", "run-x", "run-0", "rung-12", "run-12 "})
        EXPECT_EQ(RunFolderOwner(name), std::nullopt) << name;
}

TEST(WorkFolders, LeftoversOfGoneProcessesAreRemovedOthersStay) {
    TScratchDir scratch;
    const fs::path root = scratch.Path() / "root";
    const fs::path out = scratch.Path() / "out";
    const pid_t gone = GonePid();
    ASSERT_FALSE(ProcessIsAlive(gone));
    // Process 1 runs as long as the system does, and an ordinary user may not signal it, so a
    // refused signal must still count as alive.
    const pid_t alive = 1;
    ASSERT_TRUE(ProcessIsAlive(alive));
    const std::string goneRun = RunFolderName(gone), aliveRun = RunFolderName(alive),
                      ownRun = RunFolderName(getpid());
    for (const auto& name : {goneRun, aliveRun, ownRun})
        WriteFile(root / name / "book" / "epub" / "page.html", "x");
    // Without write permission on "book" an ordinary user can't remove its entries, so the cleanup
    // has to restore the permission first.
    fs::permissions(root / goneRun / "book", fs::perms::owner_read | fs::perms::owner_exec);
    WriteFile(root / "kept book" / "page.html", "x");
    const std::string goneArchive = TemporaryArchiveName("Book.epub", gone);
    const std::string goneLibraryArchive = goneArchive + ".aB3dE9";
    const std::string aliveArchive = TemporaryArchiveName("Book.epub", alive);
    const std::string ownArchive = TemporaryArchiveName("Book.epub", getpid());
    for (const auto& name : {goneArchive, goneLibraryArchive, aliveArchive, ownArchive})
        WriteFile(out / name, "partial");
    // A link in the output folder is not this program's file, whatever its name.
    WriteFile(scratch.Path() / "target.epub", "someone's");
    fs::create_symlink(scratch.Path() / "target.epub",
                       out / TemporaryArchiveName("Link.epub", gone));
    WriteFile(out / "Book.epub", "book");

    // The output folder is passed with a trailing slash here and without one in the lock test;
    // both forms have to work.
    RemoveStaleLeftovers(root.string(), out.string() + "/");

    EXPECT_FALSE(fs::exists(root / goneRun));
    for (const auto& name : {aliveRun, ownRun, std::string("kept book")})
        EXPECT_TRUE(fs::exists(root / name)) << name;
    EXPECT_FALSE(fs::exists(out / goneArchive));
    EXPECT_FALSE(fs::exists(out / goneLibraryArchive));
    // symlink_status looks at the link itself, so the link has to be there still, not merely its
    // target.
    for (const auto& name : {aliveArchive, ownArchive, std::string("Book.epub"),
                             TemporaryArchiveName("Link.epub", gone)})
        EXPECT_TRUE(fs::exists(fs::symlink_status(out / name))) << name;
    EXPECT_EQ(ReadFile(scratch.Path() / "target.epub"), "someone's");
}

TEST(WorkFolders, RemovalWithoutAllocatingTakesTheTreeButNotWhatLinksPointTo) {
    TScratchDir scratch;
    const fs::path tree = scratch.Path() / "tree";
    const fs::path outside = scratch.Path() / "outside";
    WriteFile(outside / "keep.txt", "keep");
    // These names alone come to more than 8 KB, so a smaller fixed buffer has to be refilled in
    // the middle of the folder.
    for (int i = 0; i < 300; ++i)
        WriteFile(tree / "many" / ("file-with-a-longish-name-" + std::to_string(i)), "x");
    WriteFile(tree / "a" / "b" / "c" / "deep.txt", "x");
    fs::permissions(tree / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
    // The link must be removed as an entry of the tree, without going down into "outside".
    fs::create_directory_symlink(outside, tree / "link");
    const fs::path out = scratch.Path() / "out";
    WriteFile(out / TemporaryArchiveName("Book.epub", 55), "x");
    WriteFile(out / (TemporaryArchiveName("Book.epub", 55) + ".Zz0000"), "x");
    WriteFile(out / TemporaryArchiveName("Book.epub", 56), "x");
    WriteFile(out / "Book.epub", "x");

    EXPECT_TRUE(RemoveTreeWithoutAllocating(tree.c_str()));
    RemoveArchivesWithoutAllocating(out.c_str(), 55);

    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(ReadFile(outside / "keep.txt"), "keep");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out))
        left.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before comparing.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Book.epub", TemporaryArchiveName("Book.epub", 56)}));
    // A tree that isn't there counts as removed.
    EXPECT_TRUE(RemoveTreeWithoutAllocating((scratch.Path() / "never there").c_str()));
}

TEST(WorkFolders, LeftoversWhoseLockIsHeldStayWhateverTheirProcessId) {
    // Another PID namespace or machine sharing the folders: its process ids
    // look gone from here, its locks do not.
    TScratchDir scratch;
    const fs::path root = scratch.Path() / "root";
    const fs::path out = scratch.Path() / "out";
    const pid_t gone = GonePid();
    ASSERT_FALSE(ProcessIsAlive(gone));
    const fs::path run = root / RunFolderName(gone);
    WriteFile(run / "book" / "epub" / "page.html", "x");
    const std::string archive = TemporaryArchiveName("Book.epub", gone);
    const std::string libraryCopy = archive + ".Xy12Z9";
    WriteFile(out / archive, "being written");
    WriteFile(out / libraryCopy, "being written");
    // The lock file's name leads back to the same process, so cleanup can recognise it as a
    // leftover too.
    EXPECT_EQ(TemporaryArchiveOwner(TemporaryArchiveLockName(archive)), gone);

    // The run folder is locked itself, while the archive is guarded by a separate lock file beside
    // it. That one lock also has to protect the library copy, whose name starts with the
    // archive's.
    auto runLock = TLeftoverLock::ShareFolder(run.string());
    auto archiveLock = TLeftoverLock::OwnFile((out / TemporaryArchiveLockName(archive)).string());
    ASSERT_TRUE(runLock.Held());
    ASSERT_TRUE(archiveLock.Held());
    RemoveStaleLeftovers(root.string(), out.string());
    EXPECT_TRUE(fs::exists(run / "book" / "epub" / "page.html"));
    for (const auto& name : {archive, libraryCopy, TemporaryArchiveLockName(archive)})
        EXPECT_TRUE(fs::exists(out / name)) << name;

    // Once let go, they are leftovers like any other.
    runLock = TLeftoverLock();
    archiveLock = TLeftoverLock();
    RemoveStaleLeftovers(root.string(), out.string());
    EXPECT_FALSE(fs::exists(run));
    EXPECT_TRUE(fs::is_empty(out));
}

TEST(WorkFolders, LocksOfMissingFoldersAreNotHeldAndLockFilesGoWithTheirHolder) {
    TScratchDir scratch;
    EXPECT_FALSE(TLeftoverLock::ShareFolder((scratch.Path() / "missing").string()).Held());
    const fs::path lockFile = scratch.Path() / "a.lock";
    {
        // OwnFile creates the file it locks, unlike ShareFolder, which needs an existing folder.
        // RemoveAndRelease deletes the file and gives up the lock in one call.
        auto lock = TLeftoverLock::OwnFile(lockFile.string());
        ASSERT_TRUE(lock.Held());
        EXPECT_TRUE(fs::exists(lockFile));
        lock.RemoveAndRelease(lockFile.string());
        EXPECT_FALSE(lock.Held());
    }
    EXPECT_FALSE(fs::exists(lockFile));
}
