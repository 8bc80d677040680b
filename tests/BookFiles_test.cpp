// The command line's books and working files under hostile conditions:
// runs at once, a stop signal, leftovers of dead runs, a foreign working root.

#include "app/WorkFolders.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace qmtest;
namespace fs = std::filesystem;

namespace {

const std::string CliPath = QM_BIN_DIR "/quillmint-cli";

// Gives each test its own working root and output folder below one scratch folder, so a test may
// demand that either is empty or holds exact names. Scratch must stay declared before Home, whose
// initializer uses its path.
class BookFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Temp());
        fs::create_directories(Out());
        WriteFile(Scratch.Path() / "book.html",
                  "<html><head><title>t</title></head><body><p>Text.</p></body></html>");
    }
    fs::path Temp() const { return Scratch.Path() / "tmp"; }
    fs::path Out() const { return Scratch.Path() / "out"; }
    // The source goes last, after the extra options, so a caller can append further sources to the
    // result.
    std::vector<std::string> Args(const std::string& source,
                                  std::vector<std::string> extra = {}) const {
        std::vector<std::string> argv = {CliPath, "--temp-dir", Temp().string(), "--output",
                                         Out().string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(Scratch.File(source));
        return argv;
    }
    // Sorted because directory_iterator promises no order, while the tests compare whole lists.
    std::vector<std::string> OutFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Out()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void ExpectValidBook(const fs::path& book) const {
        auto check = RunEpubCheck(book);
        EXPECT_TRUE(check.Valid) << book << "\n" << check.Report;
    }

    TScratchDir Scratch;
    TSettingsHome Home{Scratch.Path() / "home"};
};

} // namespace

// Both programs are started before either is waited for, so they compete for the name book.epub.
// Which one wins is left open: the test asks for two different printed paths and for both names in
// the folder.
TEST_F(BookFiles, TwoRunsAtOnceIntoOneFolderGiveTwoBooks) {
    std::vector<std::string> printed;
    {
        TStartedProgram first(Args("book.html"), Scratch.Path() / "first");
        TStartedProgram second(Args("book.html"), Scratch.Path() / "second");
        for (auto* run : {&first, &second}) {
            int status = run->Wait();
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
    for (const char* log : {"first.out", "second.out"}) {
        std::string out = ReadFile(Scratch.Path() / log);
        ASSERT_FALSE(out.empty()) << log;
        // The first line of standard output is taken as the path of the finished book, and it is
        // opened as such below.
        printed.push_back(out.substr(0, out.find('\n')));
    }
    EXPECT_NE(printed[0], printed[1]);
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"book.epub", "book_1.epub"}));
    for (const auto& book : printed)
        ExpectValidBook(book);
    EXPECT_TRUE(fs::is_empty(Temp() / "quillmint"));
}

// Stops runs of one and of three books with either signal and expects the same clean end: an exit
// by the program's own hand, no working files, and an empty output folder. The runs share that
// folder, so a file left by one would also fail those after it.
TEST_F(BookFiles, StopSignalLeavesNothingBehind) {
    // Enough pages that the conversion is still running when the signal comes.
    WriteFile(Scratch.Path() / "pic.png", TinyPng);
    std::string page = "<html><head><title>Long</title></head><body><img src=\"pic.png\">";
    for (int i = 0; i < 40000; ++i)
        page += "<h1>Chapter " + std::to_string(i) + "</h1><p>Some text of the chapter, " +
                std::to_string(i) + ", with <b>bold</b> and <i>italic</i> words.</p>\n";
    page += "</body></html>";
    WriteFile(Scratch.Path() / "long.html", page);
    // Several books at once: every building thread is held, every book's
    // working folder and unfinished archive goes.
    std::vector<std::string> several = Args("long.html", {"--jobs", "3"});
    for (const char* name : {"long2.html", "long3.html"}) {
        WriteFile(Scratch.Path() / name, page);
        several.push_back(Scratch.File(name));
    }
    const std::pair<int, std::vector<std::string>> runs[] = {{SIGTERM, Args("long.html")},
                                                             {SIGINT, Args("long.html")},
                                                             {SIGTERM, several},
                                                             {SIGINT, several}};
    for (const auto& [signal, argv] : runs) {
        SCOPED_TRACE((signal == SIGTERM ? "SIGTERM, " : "SIGINT, ") + std::to_string(argv.size()) +
                     " arguments");
        TStartedProgram run(argv, Scratch.Path() / "long");
        const fs::path runFolder = Temp() / "quillmint" / qm::RunFolderName(run.Id());
        // Polled until every book is under way (a book held in memory has
        // nothing on disk before it is packed); WNOWAIT leaves an early end to Wait.
        const auto books = static_cast<std::size_t>(
            std::count_if(argv.begin(), argv.end(),
                          [](const std::string& arg) { return arg.ends_with(".html"); }));
        // Counts the UTF-8 ellipsis in the program's error output as one mark per book started.
        // With three sources the signal therefore waits for three marks.
        auto atWork = [&] {
            const std::string err = ReadFile(Scratch.Path() / "long.err");
            std::size_t started = 0;
            for (std::size_t at = err.find("\xE2\x80\xA6"); at != std::string::npos;
                 at = err.find("\xE2\x80\xA6", at + 1))
                ++started;
            return started >= books;
        };
        // Must start zeroed: with WNOHANG, waitid also returns 0 while the child is still running,
        // and a si_pid of 0 is what tells that apart from an ended child.
        siginfo_t ended{};
        while (!atWork() && waitid(P_PID, run.Id(), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               ended.si_pid == 0)
            usleep(1000);
        // Reads the log afresh, because the loop also stops when the program ends early; its error
        // output then explains the failure.
        ASSERT_TRUE(atWork()) << ReadFile(Scratch.Path() / "long.err");
        kill(run.Id(), signal);
        int status = run.Wait();
        // A process killed by the signal has no exit status, so this passes just when the program
        // caught the signal and exited. The status follows the shell's convention: 128 + 15 = 143
        // for SIGTERM, 128 + 2 = 130 for SIGINT.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << ReadFile(Scratch.Path() / "long.err");
        EXPECT_FALSE(fs::exists(runFolder)) << "run folder left behind";
        EXPECT_TRUE(fs::is_empty(Temp() / "quillmint"));
        EXPECT_EQ(OutFiles(), std::vector<std::string>{}) << "no half book, no temporary archive";
    }
}

// Plants the same leftovers under two process ids, one dead and one alive, and expects a normal
// run to remove the first set and leave the second, both in the working root and beside the
// finished books.
TEST_F(BookFiles, LeftoversOfDeadRunsGoThoseOfLiveOnesStay) {
    // Yields an id that did belong to a process. The child leaves through _exit so that it runs
    // none of the test program's exit handlers, and waitpid reaps it, since a zombie would still
    // hold the id.
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    // The test program itself plays the live run, as it is sure to outlast the one started below.
    const pid_t alive = getpid();
    const fs::path root = Temp() / "quillmint";
    fs::create_directory(root);
    // Sets the mode outright instead of relying on the umask: a root open to others may be passed
    // over, as the next test shows, and the leftovers would then not be looked at.
    fs::permissions(root, fs::perms::owner_all);
    for (pid_t pid : {gone, alive}) {
        WriteFile(root / qm::RunFolderName(pid) / "old" / "epub" / "page.html", "x");
        WriteFile(Out() / qm::TemporaryArchiveName("old.epub", pid), "partial");
    }
    TStartedProgram run(Args("book.html"), Scratch.Path() / "run");
    int status = run.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(Scratch.Path() / "run.err");
    EXPECT_FALSE(fs::exists(root / qm::RunFolderName(gone)));
    EXPECT_TRUE(fs::exists(root / qm::RunFolderName(alive) / "old" / "epub" / "page.html"));
    EXPECT_EQ(OutFiles(),
              (std::vector<std::string>{"book.epub", qm::TemporaryArchiveName("old.epub", alive)}));
    ExpectValidBook(Out() / "book.epub");
}

// Each case puts something at the usual root's place that the program must not work in. The run
// still has to succeed and give a valid book, leave the foreign folder empty, and use a root named
// after the user id, such as quillmint-1000.
TEST_F(BookFiles, ForeignWorkingRootIsNotUsed) {
    struct Case {
        std::string what;
        std::function<void(const fs::path& foreign)> prepare;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"link",
         [this](const fs::path& foreign) {
             fs::create_directory(foreign);
             fs::create_directory_symlink(foreign, Temp() / "quillmint");
         }},
        {"writable by all",
         [this](const fs::path&) {
             fs::create_directory(Temp() / "quillmint");
             // Set after creation because the umask would strip write permission from a newly made
             // folder.
             fs::permissions(Temp() / "quillmint", fs::perms::all);
         }},
        {"another user's",
         [this](const fs::path&) {
             fs::create_directory(Temp() / "quillmint");
             fs::permissions(Temp() / "quillmint", fs::perms::owner_all);
             // The mode is already owner-only, so the owner is the one thing wrong with this
             // folder. The assertion leaves just this lambda, not the test.
             ASSERT_EQ(chown((Temp() / "quillmint").c_str(), 4242, 4242), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0)
            continue; // only root can give a folder away
        // Starts each case afresh: an earlier book.epub would push the new one to another name.
        // remove_all deletes a link without following it, so the link's target is removed
        // separately below.
        fs::remove_all(Temp());
        fs::remove_all(Out());
        fs::create_directories(Temp());
        fs::create_directories(Out());
        const fs::path foreign = Scratch.Path() / "foreign";
        fs::remove_all(foreign);
        c.prepare(foreign);
        // Keeping the working files lets the last check see which root was used.
        TStartedProgram run(Args("book.html", {"--keep-temp"}), Scratch.Path() / "run");
        int status = run.Wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(Scratch.Path() / "run.err");
        ExpectValidBook(Out() / "book.epub");
        // The foreign folder exists in the link case alone, and there the link's target is what
        // must stay empty; in the others it is the prepared folder itself.
        const fs::path inside = fs::exists(foreign) ? foreign : Temp() / "quillmint";
        EXPECT_TRUE(fs::is_empty(inside)) << "something was written into the foreign folder";
        // The working files went to a private root beside it.
        EXPECT_TRUE(fs::is_directory(Temp() / ("quillmint-" + std::to_string(geteuid())) / "book" /
                                     "epub"));
    }
}
