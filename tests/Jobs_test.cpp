// Many books at once: quillmint-cli building several books in one process,
// and several of its processes run side by side by GNU parallel.

#include "markup/Base64Unit.h"
#include "tests/TestSupport.h"
#include "wordimport/Sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace qmtest;
namespace fs = std::filesystem;

namespace {

// The build supplies QM_BIN_DIR as a string literal, which the compiler joins with the program's
// name.
const std::string CliPath = QM_BIN_DIR "/quillmint-cli";


// A book of two titled sections. The same flag adds both the image reference and the binary it
// points to, so the link always has its target. Title and text go in unescaped, so callers must
// pass text without markup characters.
std::string FictionBook(const std::string& title, const std::string& text, bool picture) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
           "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
           "<author><first-name>Ann</first-name><last-name>Lee</last-name></author>"
           "<book-title>" +
           title +
           "</book-title><lang>en</lang></title-info></description><body>"
           "<section><title><p>One</p></title><p>" +
           text + "</p>" + (picture ? "<image l:href=\"#pic.png\"/>" : "") +
           "</section><section><title><p>Two</p></title><p>More of " + title +
           ".</p></section></body>" +
           (picture ? "<binary id=\"pic.png\" content-type=\"image/png\">" + qm::EncodeBase64(TinyPng) +
                          "</binary>"
                    : "") +
           "</FictionBook>\n";
}

// The title serves both as the page's title and as its first heading. The body is taken as markup,
// so callers can add headings and images.
std::string Page(const std::string& title, const std::string& body) {
    return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>" + body +
           "</body></html>";
}

// Identifiers and dates differ from build to build by design.
std::string Masked(std::string text) {
    // Static, so the patterns are compiled once although the function runs for each entry of each
    // book.
    static const std::regex varying[] = {
        std::regex("<dc:identifier[^>]*>[^<]*</dc:identifier>"),
        std::regex("<dc:date[^>]*>[^<]*</dc:date>"),
        std::regex("<meta name=\"dtb:uid\" content=\"[^\"]*\""),
        std::regex("<meta property=\"dcterms:modified\">[^<]*</meta>")};
    // A match is replaced and not removed, so a date or identifier present in only one of two
    // books still shows as a difference.
    for (const auto& pattern : varying)
        text = std::regex_replace(text, pattern, "(masked)");
    return text;
}

// Runs the command-line program on sources in a scratch folder, with settings and temporary files
// kept in there too.
class Jobs : public ::testing::Test {
protected:
    void SetUp() override {
        // GNU parallel keeps its own files in PARALLEL_HOME; this points it into the scratch
        // folder instead of the user's home.
        Env.Set("PARALLEL_HOME", Scratch.File("parallel"));
        fs::create_directories(Scratch.Path() / "tmp");
    }

    // Creates the folder on the first call and just returns its path later, so it serves both for
    // sources and for output.
    fs::path Folder(const std::string& name) const {
        fs::create_directories(Scratch.Path() / name);
        return Scratch.Path() / name;
    }
    // Runs in the scratch folder, so sources can be given by relative names. Every run shares one
    // temporary folder, while the output folder is chosen by the caller.
    TRunResult Cli(const std::string& out, const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {CliPath, "--temp-dir", Scratch.File("tmp"), "-o",
                                         Folder(out).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, Scratch.Path().string());
    }
    static void ExpectValid(const std::vector<std::string>& books) {
        for (const auto& book : books) {
            auto check = RunEpubCheck(book);
            EXPECT_TRUE(check.Valid) << book << "\n" << check.Report;
        }
    }

    // Must come first: Home is built from its path. Members are destroyed in reverse order, so the
    // folder also outlasts the other two.
    TScratchDir Scratch;
    TSettingsHome Home{Scratch.Path() / "home"};
    TEnvGuard Env;
};

} // namespace

// Builds the same eight sources with one job and with four, then compares the books entry by
// entry.
TEST_F(Jobs, BooksBuiltAtOnceEqualThoseBuiltOneByOne) {
    WriteFile(Scratch.Path() / "plain.fb2", FictionBook("Plain", "Plain text.", false));
    WriteFile(Scratch.Path() / "pictured.fb2", FictionBook("Pictured", "With a picture.", true));
    WriteFile(Scratch.Path() / "page.html", Page("Page", "<p>A page.</p>"));
    WriteFile(Scratch.Path() / "shown.html", Page("Shown", "<p>See:</p><img src=\"dot.png\"/>"));
    WriteFile(Scratch.Path() / "dot.png", TinyPng);
    // One word of 20000 letters, with no place to break it.
    WriteFile(Scratch.Path() / "long.fb2", FictionBook("Long", std::string(20000, 'w'), false));
    WriteFile(Scratch.Path() / "split.html",
              Page("Split", "<p>First.</p><h1>Second</h1><p>Next.</p><h2>Third</h2><p>Last.</p>"));
    // Two books of one name from different folders, built at the same moment.
    WriteFile(Folder("x") / "same.fb2", FictionBook("Same X", "From x.", false));
    WriteFile(Folder("y") / "same.fb2", FictionBook("Same Y", "From y.", true));
    const std::vector<std::string> sources = {"plain.fb2",  "pictured.fb2", "page.html",
                                              "x/same.fb2", "shown.html",   "long.fb2",
                                              "y/same.fb2", "split.html"};

    // The number of jobs sits at index 1, so the second run can change it alone and keep the other
    // arguments.
    std::vector<std::string> args = {"--jobs", "1"};
    args.insert(args.end(), sources.begin(), sources.end());
    // Each run writes to a folder of its own; in a shared one the second run would meet the books
    // of the first.
    const TRunResult single = Cli("one", args);
    args[1] = "4";
    const TRunResult parallel = Cli("four", args);
    ASSERT_EQ(single.ExitCode, 0) << single.Err;
    ASSERT_EQ(parallel.ExitCode, 0) << parallel.Err;

    // Progress lines stay whole; the books start in the order of their sources.
    const std::regex start("\\[\\d/8\\] \\S+ \xE2\x80\xA6");
    // The escapes are UTF-8 for the ellipsis that ends a start line and the arrow in a finish
    // line. One digit is enough for the counter, as there are eight books.
    const std::regex end("\\[\\d/8\\] \\S+ \xE2\x86\x92 \\S+\\.epub, \\d+\\.\\d s");
    // Both collect the digit after the opening bracket, so "[3/8]" gives "3". Starts are joined in
    // the order seen, which is checked; finishes go into a multiset, because books may end in any
    // order but each just once.
    std::string started;
    std::multiset<std::string> ended;
    for (const auto& line : Lines(parallel.Err)) {
        if (std::regex_match(line, start))
            started += line.substr(1, 1);
        else if (std::regex_match(line, end))
            ended.insert(line.substr(1, 1));
        else
            ADD_FAILURE() << "not a whole progress line: " << line;
    }
    EXPECT_EQ(started, "12345678") << parallel.Err;
    EXPECT_EQ(ended, (std::multiset<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}))
        << parallel.Err;
    // Standard output carries one path for each book, while the progress lines went to standard
    // error.
    const auto oneByOne = Lines(single.Out), atOnce = Lines(parallel.Out);
    // These must hold before the loop below indexes both lists.
    ASSERT_EQ(oneByOne.size(), sources.size()) << single.Out;
    ASSERT_EQ(atOnce.size(), sources.size()) << parallel.Out;

    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        // In the order of the sources: each book is named after its own.
        const std::string stem = fs::path(sources[i]).stem().string();
        EXPECT_EQ(fs::path(atOnce[i]).parent_path(), Scratch.Path() / "four");
        // Only the start of the name is compared: both sources named same.fb2 end up in one
        // folder, so one of the books needs a different name.
        EXPECT_EQ(fs::path(atOnce[i]).filename().string().rfind(stem, 0), 0u) << atOnce[i];
        const auto expected = ReadZip(oneByOne[i]), got = ReadZip(atOnce[i]);
        ASSERT_EQ(got.size(), expected.size());
        // Entries are compared position by position, so their order in the archive has to match as
        // well as names, compression and masked contents.
        for (std::size_t e = 0; e < got.size(); ++e) {
            EXPECT_EQ(got[e].Name, expected[e].Name);
            EXPECT_EQ(got[e].Method, expected[e].Method) << got[e].Name;
            EXPECT_EQ(Masked(got[e].Data), Masked(expected[e].Data)) << got[e].Name;
        }
    }
    // Putting the paths into a set drops duplicates, so equal sizes mean that no two sources were
    // given the same book.
    EXPECT_EQ(std::set<std::string>(atOnce.begin(), atOnce.end()).size(), sources.size());
    ExpectValid(atOnce);
    // Neither run asked to keep its temporary files, so nothing may be left here.
    EXPECT_TRUE(fs::is_empty(Scratch.Path() / "tmp" / "quillmint"));
}

// Here each book is built by a separate process, so the processes have to settle on distinct
// output names through the shared folder.
TEST_F(Jobs, TasksOfGnuParallelEachGetTheirOwnBook) {
    const std::string parallel = qm::FindProgramOnPath("parallel");
    if (parallel.empty())
        GTEST_SKIP() << "GNU parallel is not installed";
    WriteFile(Scratch.Path() / "a.fb2", FictionBook("A", "Text of a.", true));
    WriteFile(Scratch.Path() / "b.fb2", FictionBook("B", "Text of b.", false));
    WriteFile(Scratch.Path() / "c.html", Page("C", "<p>Text of c.</p>"));
    WriteFile(Scratch.Path() / "d.fb2", FictionBook("D", "Text of d.", false));
    WriteFile(Scratch.Path() / "twice.html", Page("Twice", "<p>One source, two tasks.</p>"));
    // twice.html is listed twice on purpose: two tasks then want the same output name.
    const std::vector<std::string> tasks = {"a.fb2", "b.fb2",      "c.html",
                                            "d.fb2", "twice.html", "twice.html"};
    // There are as many slots as tasks, so all six can run at once. GNU parallel appends one
    // argument from after ":::" to the command for each task.
    std::vector<std::string> argv = {
        parallel,     "--will-cite",       "-j", std::to_string(tasks.size()), CliPath, "-q",
        "--temp-dir", Scratch.File("tmp"), "-o", Folder("out").string(),       ":::"};
    argv.insert(argv.end(), tasks.begin(), tasks.end());
    const TRunResult run = RunProgram(argv, Scratch.Path().string());
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    auto books = Lines(run.Out);
    // Tasks print their paths as they finish, so the order is sorted out before comparing.
    // "twice.epub" sorts before "twice_1.epub", as in the expected list.
    std::sort(books.begin(), books.end());
    std::vector<std::string> expected;
    // One of the two tasks for twice.html gets the plain name, the other the name with a suffix.
    for (const char* name : {"a", "b", "c", "d", "twice", "twice_1"})
        expected.push_back((Scratch.Path() / "out" / (std::string(name) + ".epub")).string());
    EXPECT_EQ(books, expected) << run.Err;
    ExpectValid(books);
}

TEST_F(Jobs, WordDocumentsGoToProcessesOfTheirOwn) {
    if (qm::FindProgramOnPath("soffice").empty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    // Small RTF files, each with a sentence of its own, so that a mix-up of the two documents
    // would show in the text.
    for (const char* name : {"first", "second"})
        WriteFile(Scratch.Path() / (std::string(name) + ".rtf"),
                  "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}}\\f0 The " + std::string(name) +
                      " letter.\\par}");
    // Kept working files show the word processors the run started.
    const TRunResult run =
        Cli("out", {"-q", "--jobs", "2", "--keep-temp", "first.rtf", "second.rtf"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    // Even with two jobs the paths are printed in the order of the sources, which the next checks
    // rely on.
    const auto books = Lines(run.Out);
    ASSERT_EQ(books.size(), 2u) << run.Out;
    EXPECT_EQ(fs::path(books[0]).filename(), "first.epub");
    EXPECT_EQ(fs::path(books[1]).filename(), "second.epub");
    for (std::size_t i = 0; i < books.size(); ++i) {
        // Joins the book's pages, so the sentence is found whichever page holds it.
        std::string pages;
        for (const auto& entry : ReadZip(books[i]))
            if (entry.Name.ends_with(".html"))
                pages += entry.Data;
        EXPECT_NE(pages.find(i == 0 ? "The first letter." : "The second letter."),
                  std::string::npos)
            << books[i];
    }
    ExpectValid(books);
    // Each folder named "profile" left below the temporary folder is counted; two of them mean
    // that the documents did not share one.
    std::set<fs::path> profiles;
    for (const auto& entry : fs::recursive_directory_iterator(Scratch.Path() / "tmp"))
        if (entry.path().filename() == "profile" && entry.is_directory())
            profiles.insert(entry.path());
    EXPECT_EQ(profiles.size(), 2u);
}
