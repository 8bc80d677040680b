// End-to-end: quillmint-cli run as a user would, its books unpacked and checked.

#include "app/CommonProc.h"
#include "app/ForeignFiles.h"
#include "app/PictureHeader.h"
#include "app/TextEncoding.h"
#include "markup/Base64Unit.h"
#include "tests/PictureFixtures.h"
#include "tests/TestSupport.h"
#include "tests/VipsStart.h"
#include "wordimport/UMSWordObj.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace qmtest;
namespace fs = std::filesystem;

namespace {

// Holds a slash, so the program is started from this path and not searched for on PATH, which one
// test empties.
const std::string CliPath = QM_BIN_DIR "/quillmint-cli";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The fonts the default style sheet uses.
const std::vector<std::string> DefaultFonts = {
    "fonts/LiberationSans-Bold.ttf",    "fonts/LiberationSans-BoldItalic.ttf",
    "fonts/LiberationSans-Italic.ttf",  "fonts/LiberationSans-Regular.ttf",
    "fonts/LiberationSerif-Bold.ttf",   "fonts/LiberationSerif-BoldItalic.ttf",
    "fonts/LiberationSerif-Italic.ttf", "fonts/LiberationSerif-Regular.ttf"};

// Reads one attribute written with double quotes. The blank required before the name keeps a
// search for id from stopping at the end of a longer name such as xml:id. A missing attribute and
// an empty one both give an empty string.
std::string Attribute(const std::string& element, const std::string& name) {
    std::smatch m;
    std::regex pattern("\\s" + name + "=\"([^\"]*)\"");
    return std::regex_search(element, m, pattern) ? m[1].str() : std::string();
}

// What a book's archive holds, unpacked far enough for the checks.
struct TBook {
    std::vector<TZipEntry> Entries;
    std::vector<std::string> Manifest; // hrefs in order
    std::vector<std::string> Spine;    // hrefs in order
    std::string Opf;

    // Entries is filled before the body runs, so the package can be looked up in it. The manifest
    // pass has to come first: it records which href each id stands for, and the spine pass turns
    // idrefs into those hrefs. The item pattern asks for a blank after the name, so it passes over
    // itemref. An idref without an item becomes (unknown id) and keeps its place, so a comparison
    // fails visibly.
    explicit TBook(const fs::path& path) : Entries(ReadZip(path)) {
        Opf = Entry("OEBPS/content.opf");
        std::map<std::string, std::string> hrefOf;
        const std::regex item("<item\\s[^>]*>"), itemref("<itemref\\s[^>]*>");
        for (std::sregex_iterator it(Opf.begin(), Opf.end(), item), end; it != end; ++it) {
            Manifest.push_back(Attribute(it->str(), "href"));
            hrefOf[Attribute(it->str(), "id")] = Manifest.back();
        }
        for (std::sregex_iterator it(Opf.begin(), Opf.end(), itemref), end; it != end; ++it)
            Spine.push_back(hrefOf.count(Attribute(it->str(), "idref"))
                                ? hrefOf[Attribute(it->str(), "idref")]
                                : "(unknown id)");
    }
    // An absent entry and an empty one look the same here; Holds tells them apart.
    std::string Entry(const std::string& name) const {
        for (const auto& e : Entries)
            if (e.Name == name)
                return e.Data;
        return {};
    }
    bool Holds(const std::string& name) const {
        return std::any_of(Entries.begin(), Entries.end(),
                           [&](const TZipEntry& e) { return e.Name == name; });
    }
    bool InManifest(const std::string& href) const {
        return std::find(Manifest.begin(), Manifest.end(), href) != Manifest.end();
    }
};

// Every run gets its own settings and templates folder (QUILLMINT_HOME, which
// the child inherits), working folder and output folder.
class Cli : public ::testing::Test {
protected:
    // Creates the folders that Run and ExpectBooks count on, and one small page, book.html, that
    // serves as the sound source in tests about something else.
    void SetUp() override {
        fs::create_directories(Scratch.Path() / "tmp");
        fs::create_directories(Out());
        WriteFile(Scratch.Path() / "book.html",
                  "<html><head><title>t</title></head><body><p>Text.</p></body></html>");
    }
    std::string Home() const { return (Scratch.Path() / "home").string(); }
    fs::path Out() const { return Scratch.Path() / "out"; }

    // Runs in the scratch folder, so relative paths name files there.
    TRunResult Run(const std::vector<std::string>& args) const {
        // The temporary folder goes in front of the test's own arguments, so a test can pass
        // another --temp-dir after it; the case with a folder that does not exist expects that
        // later one to count.
        std::vector<std::string> argv = {CliPath, "--temp-dir", Scratch.File("tmp")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, Scratch.Path().string());
    }

    // The books a run names on standard output: each in the output folder and
    // valid. The exit code is 1 exactly when a source was reported as lost.
    std::vector<fs::path> ExpectBooks(const TRunResult& run, const std::string& source) const {
        std::vector<fs::path> books;
        for (const auto& line : Lines(run.Out)) {
            fs::path book(line);
            EXPECT_EQ(book.parent_path(), Out());
            EXPECT_TRUE(fs::is_regular_file(book)) << line;
            auto check = RunEpubCheck(book);
            EXPECT_TRUE(check.Valid) << line << "\n" << check.Report;
            books.push_back(book);
        }
        // A lost source is reported as its full path directly followed by a colon, and this is
        // searched for. Warnings about a page put a blank before the colon, so a book that merely
        // lacks a picture still has to end with 0. In a run of several sources, source has to be
        // the one that may be lost.
        EXPECT_EQ(run.ExitCode, Contains(run.Err, Scratch.File(source) + ":") ? 1 : 0) << run.Err;
        return books;
    }

    std::vector<std::string> OutFiles() const {
        std::vector<std::string> names;
        // With the error code a missing folder counts as empty instead of throwing. The names are
        // sorted because a folder is listed in no fixed order, and tests compare whole lists.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(Out(), ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Has to stay ahead of SettingsHome: members are built in this order, and Home() reads Scratch
    // to work out the path.
    TScratchDir Scratch;
    TSettingsHome SettingsHome{Home()};
};

} // namespace

TEST_F(Cli, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-o", "out"},
        {"--bogus", "book.html"},
        {"-x", "book.html"},
        {"book.html", "-o"},
        {"--title=", "book.html"},
        {"--max-width", "wide", "book.html"},
        {"--max-height=12px", "book.html"},
        {"--max-width=0", "book.html"},
        {"--replace=yes", "book.html"},
        {"--lang", "english", "book.html"},
        {"--jobs", "0", "book.html"},
        {"-j", "many", "book.html"},
        {"book.html", "--jobs"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        // A valid output folder goes in front, so that the fault under test is the one left. The
        // empty case then has a folder and no source, and the second case repeats the folder,
        // still without a source.
        std::vector<std::string> withOutput = {"-o", "out"};
        withOutput.insert(withOutput.end(), args.begin(), args.end());
        auto run = Run(withOutput);
        // Code 2 stands for a fault in the arguments, as against 1 for a source or folder that
        // turned out bad. Nothing may have been converted by then, hence the silent standard
        // output and the empty folder.
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_TRUE(Contains(run.Err, "quillmint-cli --help")) << run.Err;
        EXPECT_EQ(run.Out, "");
        EXPECT_TRUE(OutFiles().empty());
    }
}

TEST_F(Cli, HelpAndVersion) {
    auto help = Run({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_EQ(help.Out.rfind("Usage: quillmint-cli [options] SOURCE...", 0), 0u) << help.Out;
    for (const char* option :
         {"--unify", "--max-width", "--css", "--replace", "--temp-dir", "--jobs"})
        EXPECT_TRUE(Contains(help.Out, option)) << option;
    // The version wins over a source given beside it: the output is the version line alone, with
    // no book path.
    auto version = Run({"book.html", "--version"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, "quillmint-cli " QM_VERSION "\n");
}

TEST_F(Cli, BadInputIsNamedAndLeavesNothing) {
    WriteFile(Scratch.Path() / "notes.txt", "plain text");
    WriteFile(Scratch.Path() / "fake.jpg", "not a picture");
    // Two sheets share a name and differ in content. A sheet given with --css is copied into the
    // templates folder, so taking the second one would overwrite the first; the run must refuse
    // it, and the last check reads the first one back.
    WriteFile(Scratch.Path() / "home/templates/mine.css", "p { color: red; }");
    WriteFile(Scratch.Path() / "elsewhere/mine.css", "p { color: blue; }");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // In the --unify case both sources are missing and the message about the second is looked for,
    // so reporting may not stop at the first. The case out/missing also shows that an output
    // folder is not created on demand, which the loop checks after each run.
    const Case cases[] = {
        {{"-o", "out", "missing.html"}, "cannot convert missing.html: no such file"},
        {{"-o", "out", "--unify", "missing.html", "gone.fb2"}, "cannot convert gone.fb2"},
        {{"-o", "out", "notes.txt"}, "cannot convert notes.txt: not a supported source type"},
        {{"-o", "out", "elsewhere"}, "cannot convert elsewhere: not a file"},
        {{"-o", "out/missing", "book.html"}, "output folder " + Scratch.Dir() + "out/missing/"},
        {{"-o", "book.html", "book.html"}, "not a folder"},
        // Nobody can create files there, whoever runs the test.
        {{"-o", "/proc/sys", "book.html"}, "output folder /proc/sys/: cannot create a file there"},
        {{"-o", "out", "--cover", "nocover.jpg", "book.html"}, "nocover.jpg: no such file"},
        {{"-o", "out", "--cover", "fake.jpg", "book.html"}, "fake.jpg: not a JPEG, PNG or GIF"},
        {{"-o", "out", "--css", "nostyle.css", "book.html"}, "nostyle.css: no such file"},
        {{"-o", "out", "--css", "notes.txt", "book.html"}, "notes.txt: not a .css file"},
        {{"-o", "out", "--css", "elsewhere/mine.css", "book.html"},
         "already holds a different mine.css"},
        {{"-o", "out", "--temp-dir", "notmp", "book.html"}, "temporary folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto run = Run(c.args);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_TRUE(Contains(run.Err, c.message)) << run.Err;
        EXPECT_EQ(run.Out, "");
        EXPECT_TRUE(OutFiles().empty());
        EXPECT_FALSE(fs::exists(Out() / "missing"));
    }
    // The sheet of the same name in the templates folder was not touched.
    EXPECT_EQ(ReadFile(Scratch.Path() / "home/templates/mine.css"), "p { color: red; }");
}

TEST_F(Cli, UnreadableTemplateStops) {
    std::string unreadable = "/proc/self/mem"; // opens, but reading it fails
    // Permission bits do not hold back root, so a file without permissions would still be read
    // there, and another kind of file is needed. For other users a page stripped of its
    // permissions does the job.
    if (geteuid() != 0) {
        unreadable = Scratch.File("page.html");
        WriteFile(unreadable, "#body#");
        fs::permissions(unreadable, fs::perms::none);
    }
    // The template is named in the settings file of the run's own home folder, and the expected
    // message gives both its key and its path, so the user can find the entry to change.
    WriteFile(Scratch.Path() / "home/quillmint.ini", "[AdvSett]\nSimplePage=" + unreadable + "\n");
    auto run = Run({"-o", "out", "book.html"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(Contains(run.Err, "template SimplePage (" + unreadable + "): cannot be read"))
        << run.Err;
    EXPECT_TRUE(OutFiles().empty());
}

TEST_F(Cli, BookArchiveLayout) {
    auto run = Run({"-o", "out", "book.html"});
    auto books = ExpectBooks(run, "book.html");
    ASSERT_EQ(books, std::vector<fs::path>{Out() / "book.epub"}) << run.Err;
    TBook book(books[0]);
    ASSERT_GE(book.Entries.size(), 4u);
    // The container format wants mimetype first and stored, not compressed (method 0), so that the
    // type can be read at a fixed place at the start of the archive.
    EXPECT_EQ(book.Entries[0].Name, "mimetype");
    EXPECT_EQ(book.Entries[0].Method, 0);
    EXPECT_EQ(book.Entries[0].Data, "application/epub+zip");
    EXPECT_EQ(book.Entries[1].Name, "META-INF/container.xml");
    EXPECT_EQ(book.Entries[2].Name, "OEBPS/content.opf");
    EXPECT_EQ(book.Entries[3].Name, "OEBPS/toc.ncx");

    ASSERT_GE(book.Manifest.size(), 2u);
    EXPECT_EQ(book.Manifest[0], "toc.ncx");
    EXPECT_EQ(book.Manifest[1], "title.html");
    ASSERT_FALSE(book.Spine.empty());
    EXPECT_EQ(book.Spine[0], "title.html");
    EXPECT_FALSE(book.InManifest("cover.html"));
    EXPECT_TRUE(book.InManifest("style.css"));
    // Entry names start with OEBPS/, six characters, while hrefs and DefaultFonts count from that
    // folder; substr(6) turns OEBPS/fonts/x.ttf into fonts/x.ttf. The comparison with the manifest
    // below uses the same step.
    std::vector<std::string> fonts;
    for (const auto& entry : book.Entries)
        if (entry.Name.rfind("OEBPS/fonts/", 0) == 0)
            fonts.push_back(entry.Name.substr(6));
    std::sort(fonts.begin(), fonts.end());
    EXPECT_EQ(fonts, DefaultFonts);
    // Manifest and archive agree.
    for (const auto& href : book.Manifest)
        EXPECT_TRUE(book.Holds("OEBPS/" + href)) << href;
    // The other direction: nothing in the content folder may be left undeclared. The package
    // document is excepted, since it does not list itself.
    for (const auto& entry : book.Entries) {
        if (entry.Name.rfind("OEBPS/", 0) == 0 && entry.Name != "OEBPS/content.opf") {
            EXPECT_TRUE(book.InManifest(entry.Name.substr(6))) << entry.Name;
        }
    }
    EXPECT_TRUE(Contains(book.Entry("OEBPS/title.html"), "href=\"style.css\""));
    // The working folder is gone.
    EXPECT_TRUE(fs::is_empty(Scratch.Path() / "tmp/quillmint"));
}

TEST_F(Cli, OptionsShapeTheBook) {
    WriteFile(Scratch.Path() / "cover.png", TinyPng);
    WriteFile(Scratch.Path() / "extra.css", "p { text-indent: 1em; }\n");
    WriteFile(Scratch.Path() / "Война и мир.html", "<html><body><p>Текст.</p></body></html>");
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string source;
        // Gets the path for the cases about names and the unpacked book for the rest. An ASSERT
        // inside such a function leaves only that function, so the loop still removes the book and
        // goes on.
        std::function<void(const fs::path& path, const TBook& book)> check;
    };
    const Case cases[] = {
        {"cover",
         {"--cover", "cover.png"},
         "book.html",
         [](const fs::path&, const TBook& book) {
             EXPECT_EQ(book.Entry("OEBPS/cover.png"), TinyPng);
             EXPECT_TRUE(book.InManifest("cover.png"));
             EXPECT_TRUE(book.InManifest("cover.html"));
             ASSERT_GE(book.Spine.size(), 2u);
             EXPECT_EQ(book.Spine[0], "cover.html");
             EXPECT_EQ(book.Spine[1], "title.html");
             EXPECT_TRUE(Contains(book.Opf, "<meta name=\"cover\" content=\"cover\"/>"));
         }},
        {"cover without cover page",
         {"--cover", "cover.png", "--no-cover-page"},
         "book.html",
         [](const fs::path&, const TBook& book) {
             EXPECT_TRUE(book.InManifest("cover.png"));
             EXPECT_FALSE(book.Holds("OEBPS/cover.html"));
             EXPECT_FALSE(book.InManifest("cover.html"));
         }},
        {"two style sheets",
         {"--css", "extra.css", "--css=" + Home() + "/templates/style.css"},
         "book.html",
         [this](const fs::path&, const TBook& book) {
             EXPECT_TRUE(book.InManifest("extra.css"));
             EXPECT_TRUE(book.InManifest("style.css"));
             auto title = book.Entry("OEBPS/title.html");
             auto extra = title.find("href=\"extra.css\"");
             auto style = title.find("href=\"style.css\"");
             EXPECT_NE(extra, std::string::npos) << title;
             EXPECT_NE(style, std::string::npos) << title;
             // The order of the --css options must be the order of the links, because a later
             // sheet wins over an earlier one. The two checks before this one rule out npos, which
             // would make the comparison meaningless.
             EXPECT_LT(extra, style) << title;
             // Copied into the templates folder, where books take sheets from.
             EXPECT_EQ(ReadFile(Home() + "/templates/extra.css"), "p { text-indent: 1em; }\n");
         }},
        {"working files kept",
         {"--keep-temp"},
         "book.html",
         [this](const fs::path&, const TBook& book) {
             // The working folder is named after the source, book.html giving book. Comparing its
             // package document with the one in the archive shows that the kept files are the ones
             // this book was made from.
             auto epub = Scratch.Path() / "tmp/quillmint/book/epub";
             EXPECT_EQ(ReadFile(epub / "OEBPS/content.opf"), book.Opf);
             EXPECT_TRUE(fs::is_directory(Scratch.Path() / "tmp/quillmint/book/source"));
         }},
        {"file name kept",
         {},
         "Война и мир.html",
         [](const fs::path& path, const TBook&) {
             EXPECT_EQ(path.filename(), "Война и мир.epub");
         }},
        {"file name transliterated",
         {"--translit"},
         "Война и мир.html",
         [](const fs::path& path, const TBook&) {
             // Three Russian words must become three runs of Latin letters joined by underscores.
             // The pattern fixes the first letter and the shape, not the exact transliteration.
             EXPECT_TRUE(std::regex_match(path.filename().string(),
                                          std::regex("V[A-Za-z]+_[A-Za-z]+_[A-Za-z]+\\.epub")))
                 << path;
         }},
        {"book information",
         {"--title", "War & Peace", "--author=Leo;Sofia", "--lang", "ru", "--description",
          "A <long> book", "--file-name", "My Book"},
         "book.html",
         [](const fs::path& path, const TBook& book) {
             // --file-name names the file and leaves the title to --title. The authors are split
             // at the semicolon into two creators, and markup characters in the values have to
             // arrive escaped.
             EXPECT_EQ(path.filename(), "My Book.epub");
             for (const char* part : {"<dc:title>War &amp; Peace</dc:title>", ">Leo</dc:creator>",
                                      ">Sofia</dc:creator>", "<dc:language>ru</dc:language>",
                                      "<dc:description>A &lt;long&gt; book</dc:description>"})
                 EXPECT_TRUE(Contains(book.Opf, part)) << part << "\n" << book.Opf;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-o", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(c.source);
        auto run = Run(args);
        auto books = ExpectBooks(run, c.source);
        ASSERT_EQ(books.size(), 1u) << run.Err;
        c.check(books[0], TBook(books[0]));
        // Several cases use book.html; with the old book left in place the next one would be
        // called book_1.epub.
        fs::remove(books[0]);
    }
}

TEST_F(Cli, ExistingBookIsReplacedOnlyWhenAsked) {
    // Whatever has the name counts as existing, not just a real book: without --replace its text
    // must survive and the new book moves on to book_1.epub. With --replace the plain name is used
    // although book_1.epub is still there.
    WriteFile(Out() / "book.epub", "old book");
    auto kept = Run({"-o", "out", "book.html"});
    EXPECT_EQ(ExpectBooks(kept, "book.html"), std::vector<fs::path>{Out() / "book_1.epub"});
    EXPECT_EQ(ReadFile(Out() / "book.epub"), "old book");

    auto replaced = Run({"-o", "out", "--replace", "book.html"});
    EXPECT_EQ(ExpectBooks(replaced, "book.html"), std::vector<fs::path>{Out() / "book.epub"});
    EXPECT_EQ(TBook(Out() / "book.epub").Entry("mimetype"), "application/epub+zip");
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"book.epub", "book_1.epub"}));
}

TEST_F(Cli, OneBookPerSourceOrOneForAll) {
    WriteFile(Scratch.Path() / "second.html", "<html><body><p>Two.</p></body></html>");
    auto each = Run({"-o", "out", "book.html", "second.html"});
    EXPECT_EQ(Lines(each.Out), (std::vector<std::string>{(Out() / "book.epub").string(),
                                                         (Out() / "second.epub").string()}));
    EXPECT_EQ(each.ExitCode, Contains(each.Err, "can not be converted") ? 1 : 0) << each.Err;
    // Progress goes to standard error, wherever that leads.
    EXPECT_TRUE(Contains(each.Err, "[1/2] book.html")) << each.Err;

    // Starts over with an empty folder, so the unified book can take the plain name. It is called
    // after the first source, and no second.epub may appear beside it.
    fs::remove_all(Out());
    fs::create_directory(Out());
    auto unified = Run({"-o", "out", "--unify", "book.html", "second.html"});
    EXPECT_EQ(ExpectBooks(unified, "book.html"), std::vector<fs::path>{Out() / "book.epub"});
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"book.epub"});
}

TEST_F(Cli, LostSourceIsNamedAndFails) {
    // Not an archive at all: no FictionBook can ever be read from it.
    WriteFile(Scratch.Path() / "broken.zip", "this is no archive");
    const std::vector<std::vector<std::string>> cases = {
        {"-o", "out", "broken.zip"},
        {"-o", "out", "--unify", "book.html", "missing.html"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        auto run = Run(args);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_TRUE(Contains(run.Err, args.back())) << run.Err;
        fs::remove_all(Out());
        fs::create_directory(Out());
    }
}

namespace {

// The text in UTF-16 (width 2) or UTF-32 (width 4) with its byte-order mark.
std::string Encoded(std::u32string_view text, int width, bool bigEndian) {
    // The mark goes through the same loop as the text, so its bytes come out in the chosen order:
    // FF FE for little-endian UTF-16, FE FF for big-endian.
    std::vector<std::uint32_t> units = {0xFEFF};
    for (const char32_t c : text) {
        if (width == 2 && c > 0xFFFF) {
            // Characters above U+FFFF need two units in UTF-16. For U+1F600 the rest after
            // subtracting 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower
            // ten, 0x200, give 0xDE00.
            units.push_back(0xD800 + ((c - 0x10000) >> 10));
            units.push_back(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units.push_back(c);
        }
    }
    std::string bytes;
    for (const std::uint32_t unit : units)
        for (int i = 0; i < width; ++i) {
            // Picks which byte of the unit comes next: for width 2 the shifts are 8, 0 in
            // big-endian order and 0, 8 in little-endian order.
            const int shift = 8 * (bigEndian ? width - 1 - i : i);
            bytes += static_cast<char>((unit >> shift) & 0xFF);
        }
    return bytes;
}

// Every page of a book but its title page, as one text.
std::string PagesText(const fs::path& book) {
    std::string text;
    for (const auto& entry : ReadZip(book))
        if (entry.Name.ends_with(".html") && entry.Name != "OEBPS/title.html")
            text += entry.Data;
    return text;
}

// Stops after the description, with no body and no closing tag. As a file of its own it is
// recognised as a FictionBook, yet holds nothing to convert.
const std::string FictionBookHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><description>"
    "<title-info><book-title>Cut</book-title><lang>en</lang></title-info></description>";

} // namespace

TEST_F(Cli, SourceThatIsNotWhatItsNameSaysMakesNoBook) {
    const fs::path dir = Scratch.Path();
    WriteFile(dir / "noise.fb2", RandomBytes(4096));
    WriteFile(dir / "words.fb2", "Chapter one.\nIt was a dark and stormy night.\n");
    WriteFile(dir / "page.fb2", "<html><body><p>A page, not a book.</p></body></html>");
    WriteFile(dir / "cut.fb2", FictionBookHead);
    WriteFile(dir / "empty.docx", "");
    WriteFile(dir / "noise.docx", RandomBytes(4096));
    // A sound archive that lacks word/document.xml, the part with the text; the noise, by
    // contrast, is no archive at all. The messages must tell the two apart.
    ASSERT_TRUE(WriteZip(dir / "nomain.docx", {{"[Content_Types].xml", "<Types/>"},
                                               {"word/styles.xml", "<w:styles/>"}}));
    WriteFile(dir / "noise.html", RandomBytes(4096));
    // The reason follows the full path of the source, so the message says what was found in it and
    // not just that it failed. The order of checks shows too: cut.fb2 passes as a FictionBook and
    // fails later, for having no content.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"noise.fb2", "not a FictionBook book"},
        {"words.fb2", "not a FictionBook book"},
        {"page.fb2", "not a FictionBook book"},
        {"cut.fb2", "no text and no picture"},
        {"empty.docx", "the file is empty"},
        {"noise.docx", "not a word-processor document"},
        {"nomain.docx", "a zip archive without a word-processor document"},
        {"noise.html", "binary data, not a text page"},
    };
    for (const auto& [source, why] : cases) {
        SCOPED_TRACE(source);
        auto run = Run({"-o", "out", source});
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_TRUE(OutFiles().empty());
        EXPECT_TRUE(Contains(run.Err, Scratch.File(source) + ": " + why)) << run.Err;
    }
}

TEST_F(Cli, BadSourceAmongGoodOnesIsLeftOutOfTheBook) {
    WriteFile(Scratch.Path() / "noise.fb2", RandomBytes(4096));
    WriteFile(Scratch.Path() / "second.html", "<html><body><p>Two.</p></body></html>");
    auto run = Run({"-o", "out", "--unify", "book.html", "noise.fb2", "second.html"});
    // The bad source is passed so that its report goes with exit code 1. That check alone would
    // also accept silence with 0, so the code and the message are asserted again below.
    const auto books = ExpectBooks(run, "noise.fb2");
    ASSERT_EQ(books, std::vector<fs::path>{Out() / "book.epub"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(Contains(run.Err, Scratch.File("noise.fb2") + ": not a FictionBook")) << run.Err;
    const std::string pages = PagesText(books.front());
    // The good sources stand on either side of the bad one, so finding both texts shows that the
    // run went on after it.
    EXPECT_TRUE(Contains(pages, "Text.") && Contains(pages, "Two.")) << pages;
}

TEST_F(Cli, UnicodePagesKeepTheirText) {
    // Holds two-byte UTF-8 letters and one character beyond U+FFFF, which takes a surrogate pair
    // in UTF-16. The string below spells the same text in UTF-8, which is how it must stand in the
    // book.
    const std::u32string text = U"\u041f\u0440\u0438\u0432\u0435\u0442 \u00e9t\u00e9 \U0001F600";
    const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xC3\xA9t\xC3\xA9 "
                             "\xF0\x9F\x98\x80";
    const std::u32string page = U"<html><body><p>" + text + U"</p></body></html>";
    // The page declares no encoding, so the byte-order mark is the sign to go by. In little-endian
    // UTF-32 it begins FF FE like the UTF-16 one, followed by two zero bytes, so the longer mark
    // has to be told from the shorter.
    const std::vector<std::tuple<std::string, int, bool>> cases = {
        {"utf16le.html", 2, false},
        {"utf16be.html", 2, true},
        {"utf32le.html", 4, false},
        {"utf32be.html", 4, true},
    };
    for (const auto& [name, width, bigEndian] : cases) {
        SCOPED_TRACE(name);
        WriteFile(Scratch.Path() / name, Encoded(page, width, bigEndian));
        auto run = Run({"-o", "out", name});
        const auto books = ExpectBooks(run, name);
        ASSERT_EQ(books.size(), 1u) << run.Err;
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_TRUE(Contains(PagesText(books.front()), "<p>" + utf8 + "</p>"))
            << PagesText(books.front());
    }
}

TEST_F(Cli, RtfNamedDocConverts) {
    if (qm::FindProgramOnPath("soffice").empty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    WriteFile(Scratch.Path() / "letter.doc", "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}}"
                                             "\\f0 Dear reader, hello.\\par}");
    auto run = Run({"-o", "out", "letter.doc"});
    const auto books = ExpectBooks(run, "letter.doc");
    ASSERT_EQ(books, std::vector<fs::path>{Out() / "letter.epub"}) << run.Err;
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(Contains(PagesText(books.front()), "Dear reader, hello.")) << run.Err;
}

TEST_F(Cli, PicturesClaimingTooManyPixelsAreLeftOutUndecoded) {
    // The headers claim 65535 x 65535, about 4.29 thousand million pixels, and 60000 x 60000, 3.6
    // thousand million, both far over the limit of 50000000 that the message quotes.
    WriteFile(Scratch.Path() / "pics/bomb.gif", GifOf(65535, 65535, GifFrame(0, 0, 65535, 65535)));
    WriteFile(Scratch.Path() / "pics/wide.png", PngClaiming(60000, 60000));
    WriteFile(Scratch.Path() / "page.html",
              "<html><body><p>Before the pictures.</p><img src=\"pics/bomb.gif\" alt=\"a "
              "bomb\"><p>Between them.</p><p><img src=\"pics/wide.png\"></p><p>After "
              "them.</p></body></html>");
    WriteFile(Scratch.Path() / "second.html", "<html><body><p>The next one.</p></body></html>");

    // Each picture alone would take gigabytes to decode: that the run ends is the proof.
    auto run = Run({"-o", "out", "page.html", "second.html"});
    EXPECT_EQ(ExpectBooks(run, "page.html"),
              (std::vector<fs::path>{Out() / "page.epub", Out() / "second.epub"}));
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    for (const char* claim : {"bomb.gif in \\S*page.html : left out, 65535 x 65535 pixels",
                              "wide.png in \\S*page.html : left out, 60000 x 60000 pixels"}) {
        // Anchored at a line start and closed by the line's end, so the whole message is matched
        // and not a part of another one. The iterators count the matches: one line for each
        // picture, naming it and its page.
        const std::regex line(std::string("(^|\n)image \\S*") + claim +
                              " is more than the limit of 50000000\n");
        EXPECT_EQ(std::distance(std::sregex_iterator(run.Err.begin(), run.Err.end(), line),
                                std::sregex_iterator()),
                  1)
            << claim << "\n"
            << run.Err;
    }
    const TBook page(Out() / "page.epub");
    std::string text;
    for (const auto& entry : page.Entries) {
        // Neither picture may be in the book under whatever name, so the ending is checked. The
        // page with the text is picked out by a word that stands between the pictures.
        EXPECT_FALSE(entry.Name.ends_with(".gif") || entry.Name.ends_with(".png")) << entry.Name;
        if (entry.Name.ends_with(".html") && Contains(entry.Data, "Between"))
            text = entry.Data;
    }
    // The words a bomb are the first picture's alt text, which must take the place of the picture;
    // the text around both stays.
    for (const char* kept : {"Before the pictures.", "a bomb", "Between them.", "After them."})
        EXPECT_TRUE(Contains(text, kept)) << kept << "\n" << text;
    EXPECT_FALSE(Contains(text, "<img")) << text;
    const TBook second(Out() / "second.epub");
    EXPECT_TRUE(std::any_of(second.Entries.begin(), second.Entries.end(),
                            [](const TZipEntry& e) { return Contains(e.Data, "The next one."); }));

    // A cover is held to the same limit.
    fs::remove_all(Out());
    fs::create_directory(Out());
    auto covered = Run({"-o", "out", "--cover", "pics/bomb.gif", "second.html"});
    EXPECT_EQ(ExpectBooks(covered, "second.html"), std::vector<fs::path>{Out() / "second.epub"});
    EXPECT_TRUE(Contains(covered.Err, "bomb.gif : left out, 65535 x 65535 pixels is more than the "
                                      "limit of 50000000"))
        << covered.Err;
    EXPECT_FALSE(TBook(Out() / "second.epub").Holds("OEBPS/bomb.gif"));
}

namespace {

// Text an XML 1.0 file may hold: UTF-8 (no surrogates), no C0 control other
// than tab and line breaks, no U+FFFE or U+FFFF.
bool HoldsOnlyXmlChars(const std::string& text) {
    // The cast matters: where char is signed, bytes of multi-byte characters are negative and
    // would count as below 0x20.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    // Both byte strings are valid UTF-8, for U+FFFE and U+FFFF, so the validity check does not
    // find them and they need a search of their own.
    return qm::IsValidUtf8(text) && !Contains(text, "\xEF\xBF\xBE") &&
           !Contains(text, "\xEF\xBF\xBF");
}

// A name that a book container allows and that a link holds without escaping.
bool IsPlainBookName(const std::string& href) {
    // Bytes from 0x80 up pass, so names in other scripts are allowed, and so is the slash between
    // folders. A blank, a control or a listed character fails, and so does an empty name or one
    // that ends in a dot.
    for (const char c : href)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F ||
            Contains("\"*:<>?\\|[]{}^`#%&'", std::string(1, c)))
            return false;
    return !href.empty() && href.back() != '.';
}

} // namespace

TEST_F(Cli, ForbiddenCharactersNeverReachTheBook) {
    // 1x1 pictures named as hostile as a file system allows.
    WriteFile(Scratch.Path() / "p[i]c {1}^`#%.png", TinyPng);
    // Holds a control character and two brackets; the check further down expects co_ver_1_.png,
    // one underscore for each of the three.
    WriteFile(Scratch.Path() / "co\x01ver[1].png", TinyPng);
    // The reference in the page is the picture's name with its special characters percent-encoded:
    // %5B is [, %7B is {, %23 is # and %25 is the percent sign itself. It has to be decoded before
    // the file is looked up, and the name in the book is a third one again.
    WriteFile(
        Scratch.Path() / "we[ir]d{na}me^`#%\x01.html",
        "<html><body><p>Odd name.</p>"
        "<p><img src=\"p%5Bi%5Dc%20%7B1%7D%5E%60%23%25.png\" alt=\"pic\"/></p></body></html>");
    WriteFile(Scratch.Path() / "a[1].html", "<html><body><p>First source.</p></body></html>");
    // With brackets and braces both replaced by underscores, this name and the one before become
    // the same, so one page would overwrite the other unless the names are kept apart.
    WriteFile(Scratch.Path() / "a{1}.html", "<html><body><p>Second source.</p></body></html>");
    WriteFile(
        Scratch.Path() / "controls.html",
        "<html><head><title>Ti\x01tle</title></head><body><h1>Head\x02ing \xEF\xBF\xBEone</h1>"
        "<p class=\"c\x1F\">Te\x03xt\x0B here.</p><h1>Two\x7F</h1><p>More.</p></body></html>");
    WriteFile(Scratch.Path() / "sea.fb2",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\">"
              "<description><title-info><author><first-name>Ann\x04</first-name>"
              "<last-name>Lee</last-name></author><book-title>Sea\x05 Tale</book-title>"
              "<lang>en</lang></title-info></description>"
              "<body><section><title><p>First\x06 Wave</p></title><p>Water\x0E text.</p>"
              "</section></body></FictionBook>");
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::function<void(const TBook& book)> check;
    };
    const auto pages = [](const TBook& book) {
        std::string text;
        for (const auto& entry : book.Entries)
            if (entry.Name.ends_with(".html"))
                text += entry.Data;
        return text;
    };
    const Case cases[] = {
        {"source and picture names",
         {"we[ir]d{na}me^`#%\x01.html"},
         [&](const TBook& book) {
             EXPECT_TRUE(Contains(pages(book), "Odd name.")) << pages(book);
             // The book's name for the picture is not fixed here. What counts is that manifest,
             // archive and page agree on it: the entry holds the picture's bytes and the page's
             // src uses the same name.
             const auto png = std::find_if(book.Manifest.begin(), book.Manifest.end(),
                                           [](const auto& h) { return h.ends_with(".png"); });
             ASSERT_NE(png, book.Manifest.end()) << book.Opf;
             EXPECT_EQ(book.Entry("OEBPS/" + *png), TinyPng);
             EXPECT_TRUE(Contains(pages(book), "src=\"" + *png + "\"")) << pages(book);
         }},
        {"names differing only in a replaced character",
         {"--unify", "a[1].html", "a{1}.html"},
         [&](const TBook& book) {
             EXPECT_TRUE(Contains(pages(book), "First source.")) << pages(book);
             EXPECT_TRUE(Contains(pages(book), "Second source.")) << pages(book);
             EXPECT_GE(book.Spine.size(), 3u) << book.Opf;
         }},
        {"page title, headings and text",
         {"controls.html"},
         [&](const TBook& book) {
             const std::string toc = book.Entry("OEBPS/toc.ncx");
             // Forbidden characters are dropped without leaving a gap, U+FFFE included, so the
             // pieces join to Heading one. DEL stays in the second heading, as XML 1.0 permits it.
             EXPECT_TRUE(Contains(toc, "<text>Heading one</text>")) << toc;
             EXPECT_TRUE(Contains(toc, "<text>Two\x7F</text>")) << toc;
             EXPECT_TRUE(Contains(pages(book), "Text here.")) << pages(book);
             EXPECT_TRUE(Contains(pages(book), "<title>Heading one</title>")) << pages(book);
         }},
        {"FictionBook title and section title",
         {"sea.fb2"},
         [&](const TBook& book) {
             EXPECT_TRUE(Contains(book.Opf, "<dc:title>Sea Tale</dc:title>")) << book.Opf;
             EXPECT_TRUE(Contains(book.Opf, ">Lee Ann</dc:creator>")) << book.Opf;
             EXPECT_TRUE(Contains(book.Entry("OEBPS/toc.ncx"), "<text>First Wave</text>"))
                 << book.Entry("OEBPS/toc.ncx");
             EXPECT_TRUE(Contains(pages(book), "Water text.")) << pages(book);
         }},
        {"book information and cover",
         {"--title", "War\x01 & Peace\xC0", "--author", "Leo\x02;Sofia\x1F", "--description",
          "Long\x0B book\xEF\xBF\xBF \xED\xA0\x80"
          "end.",
          "--cover", "co\x01ver[1].png", "book.html"},
         [&](const TBook& book) {
             // A stray byte that is not UTF-8 (C0) turns into U+FFFD, written EF BF BD, while
             // control characters, U+FFFF and the encoded surrogate ED A0 80 vanish. The argument
             // above is split before the word end because its first letter would otherwise be read
             // as part of the escape.
             for (const char* part :
                  {"<dc:title>War &amp; Peace\xEF\xBF\xBD</dc:title>", ">Leo</dc:creator>",
                   ">Sofia</dc:creator>", "<dc:description>Long book end.</dc:description>"})
                 EXPECT_TRUE(Contains(book.Opf, part)) << part << "\n" << book.Opf;
             EXPECT_TRUE(Contains(book.Entry("OEBPS/title.html"), "War &amp; Peace"));
             EXPECT_TRUE(book.InManifest("co_ver_1_.png")) << book.Opf;
             EXPECT_EQ(book.Entry("OEBPS/co_ver_1_.png"), TinyPng);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-o", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = Run(args);
        // The last argument is a source in each case, which is what ExpectBooks wants for the exit
        // code. The loops after it apply to all cases alike; pictures and fonts are binary and
        // therefore excepted from the character check.
        auto books = ExpectBooks(run, c.args.back());
        ASSERT_EQ(books.size(), 1u) << run.Err;
        const TBook book(books[0]);
        for (const auto& entry : book.Entries) {
            if (!entry.Name.ends_with(".png") && !entry.Name.ends_with(".ttf")) {
                EXPECT_TRUE(HoldsOnlyXmlChars(entry.Data)) << entry.Name;
            }
        }
        for (const auto& href : book.Manifest)
            EXPECT_TRUE(IsPlainBookName(href)) << href;
        c.check(book);
        fs::remove(books[0]);
    }
}

namespace {

// Moves on by one character after a match, so overlapping matches count too: aa occurs twice in
// aaa.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Does the same as PagesText for a book already read, so the archive is not unpacked again.
// Leaving out the title page keeps a title from satisfying a search meant for the text.
std::string BookPages(const TBook& book) {
    std::string text;
    for (const auto& entry : book.Entries)
        if (entry.Name.ends_with(".html") && entry.Name != "OEBPS/title.html")
            text += entry.Data;
    return text;
}

} // namespace

TEST_F(Cli, FictionBookReferencesAreDecodedOnce) {
    // The source escapes its ampersands, so a reader of the book should see the characters
    // &oacute; and not the letter they stand for. Decoding once gives that text, and writing it
    // escapes the ampersand again; a second decoding would yield the letter, or real b tags in the
    // third example.
    WriteFile(Scratch.Path() / "refs.fb2",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><body><section>"
              "<p>one &amp;oacute; two &amp;amp; three &amp;lt;b&amp;gt;bold&amp;lt;/b&amp;gt;</p>"
              "<p>four &lt;b&gt; five &#x41;&#66;</p>"
              "</section></body></FictionBook>");
    auto run = Run({"-o", "out", "refs.fb2"});
    const auto books = ExpectBooks(run, "refs.fb2");
    ASSERT_EQ(books.size(), 1u) << run.Err;
    const std::string pages = BookPages(TBook(books[0]));
    // Written as text in the book, each shows as the characters the source wrote.
    for (const char* kept : {"one &amp;oacute; two", "two &amp;amp; three",
                             "three &amp;lt;b&amp;gt;bold&amp;lt;/b&amp;gt;"})
        EXPECT_TRUE(Contains(pages, kept)) << kept << "\n" << pages;
    EXPECT_FALSE(Contains(pages, "\xC3\xB3")) << pages; // no "ó"
    EXPECT_FALSE(Contains(pages, "<b>")) << pages;
    // Real references still mean their character.
    EXPECT_TRUE(Contains(pages, "four &lt;b&gt; five")) << pages;
    // Hexadecimal 41 and decimal 66 are A and B. Either form may stand in the page, as both show
    // the same letter.
    EXPECT_TRUE(std::regex_search(pages, std::regex("five (A|&#x41;)(B|&#66;)"))) << pages;
}

TEST_F(Cli, ProgressLinesOnStandardErrorAndBookPathsOnStandardOutput) {
    // A picture whose sound header hides broken data fails each try to scale
    // it; its chunks are whole, so that only the decoder finds the fault.
    std::string noise;
    std::mt19937 random(3);
    for (int i = 0; i < 2048; ++i)
        noise += static_cast<char>(random() & 0xFF);
    // The first 33 bytes are the PNG signature (8) and the header chunk (4 length, 4 type, 13
    // data, 4 checksum). The header thus still claims 1200 x 1400, and the picture is taken for
    // one to be scaled until its data is decoded.
    WriteFile(Scratch.Path() / "bad.png", PngClaiming(1200, 1400).substr(0, 33) +
                                              PngChunk("ZZZZ", noise) + PngChunk("IDAT", noise) +
                                              PngChunk("IEND", ""));
    WriteFile(Scratch.Path() / "tales.html",
              "<html><body><p>Tales.</p><img src=\"bad.png\" alt=\"x\"></body></html>");
    // Has nothing to convert, so each run below ends with 1 although the two other books come out.
    WriteFile(Scratch.Path() / "empty.fb2", "");
    const std::string start = "\\[(\\d)/3\\] (\\S+) \xE2\x80\xA6";
    // The last bytes of start are an ellipsis, those here before the book's name an arrow. A
    // source begins with the one line and ends with the other, which adds the book and the seconds
    // it took.
    const std::regex end("\\[(\\d)/3\\] (\\S+) \xE2\x86\x92 (\\S+), \\d+\\.\\d s");

    struct Case {
        std::vector<std::string> options;
        bool progress, warnings, details;
    };
    const Case cases[] = {
        {{}, true, true, false},
        {{"-q"}, false, false, false},
        {{"--quiet"}, false, false, false},
        {{"-v"}, true, true, true},
        {{"--verbose"}, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? std::string("default") : c.options[0]);
        // One book at a time: the end lines come as the books finish.
        std::vector<std::string> args = {"-o", "out", "--replace", "--jobs", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (const char* source : {"book.html", "empty.fb2", "tales.html"})
            args.push_back(source);
        const auto run = Run(args);
        EXPECT_EQ(run.ExitCode, 1) << run.Err;
        EXPECT_EQ(run.Out,
                  (Out() / "book.epub").string() + "\n" + (Out() / "tales.epub").string() + "\n");

        std::vector<std::string> starts, ends;
        for (const auto& line : Lines(run.Err)) {
            std::smatch m;
            if (std::regex_match(line, m, std::regex(start)))
                starts.push_back(m[1].str() + " " + m[2].str());
            else if (std::regex_match(line, m, end))
                ends.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
        }
        if (c.progress) {
            EXPECT_EQ(starts,
                      (std::vector<std::string>{"1 book.html", "2 empty.fb2", "3 tales.html"}))
                << run.Err;
            // There is no end line for 2: the failed source gets a start line and then the failure
            // message checked below.
            EXPECT_EQ(ends, (std::vector<std::string>{"1 book.html book.epub",
                                                      "3 tales.html tales.epub"}))
                << run.Err;
        } else {
            EXPECT_TRUE(starts.empty() && ends.empty()) << run.Err;
        }
        // The book that failed says so at every verbosity.
        EXPECT_TRUE(Contains(run.Err, "[2/3] empty.fb2 failed: ")) << run.Err;
        // The lost picture is a warning, named once by its reference in the page;
        // the attempts at it are details of the full log.
        const std::string lost = Scratch.File("tales.html") + " : ";
        EXPECT_EQ(Count(run.Err, "picture not in the book"), c.warnings ? 1u : 0u) << run.Err;
        EXPECT_EQ(Contains(run.Err, lost), c.warnings) << run.Err;
        EXPECT_EQ(Count(run.Err, "try again "), c.details ? 3u : 0u) << run.Err;
        // What libvips says about the picture is a detail naming it and its page.
        for (const auto& line : Lines(run.Err)) {
            // The message must name the picture with its page in the user's folder, and no such
            // line may come twice, although each attempt meets the same broken data.
            if (Contains(line, "libvips")) {
                EXPECT_TRUE(c.details) << line;
                EXPECT_TRUE(
                    line.starts_with("image ") &&
                    Contains(line, "bad.png in " + Scratch.File("tales.html") + " : libvips : "))
                    << line;
                EXPECT_EQ(Count(run.Err, line), 1u) << line;
            }
        }
        // libvips never writes onto the terminal on its own.
        EXPECT_FALSE(Contains(run.Err, "VIPS-WARNING")) << run.Err;
        EXPECT_FALSE(Contains(run.Err, "(quillmint-cli:")) << run.Err;
    }
}

// The picture library and the many libraries behind it start only once a
// picture must be scaled; without its module a picture fails like one that
// would not decode, and the book is made all the same.
TEST_F(Cli, PictureLibraryLoadsOnlyForAPictureToScale) {
    // Wider than a page picture may be: it comes out as 500 x 150, half of each side, so the
    // library has to be called on.
    WriteFile(Scratch.Path() / "pics/wide.png", GreyPng(1000, 300));
    WriteFile(Scratch.Path() / "page.html",
              "<html><body><p>Over the picture.</p><p><img src=\"pics/wide.png\" "
              "alt=\"wide\"></p><p>Under it.</p></body></html>");
    const std::string nowhere = Scratch.File("nowhere");
    const struct {
        const char* source;
        std::optional<std::string> moduleDir; // QUILLMINT_PICTURE_MODULE_DIR
        bool loads;
        bool scaled;
    } cases[] = {
        {"book.html", std::nullopt, false, false},
        {"page.html", std::nullopt, true, true},
        {"page.html", nowhere, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.moduleDir.value_or("(any folder)"));
        fs::remove_all(Out());
        fs::create_directory(Out());
        // The dynamic loader names every library it maps.
        setenv("LD_DEBUG", "libs", 1);
        if (c.moduleDir)
            setenv("QUILLMINT_PICTURE_MODULE_DIR", c.moduleDir->c_str(), 1);
        const auto run = Run({"-o", "out", "-v", c.source});
        // Cleared right after the run, so that nothing started later inherits them, the book check
        // included.
        unsetenv("LD_DEBUG");
        unsetenv("QUILLMINT_PICTURE_MODULE_DIR");
        // Guards the checks that follow. With no trace at all, the absence of libvips would prove
        // nothing.
        ASSERT_TRUE(Contains(run.Err, "find library=libc.so.6")) << "LD_DEBUG was ignored";
        EXPECT_EQ(Contains(run.Err, "find library=libvips"), c.loads);
        // The module is named in both runs with a picture: in the loader's trace or, with the
        // wrong folder, in the error as well. The page without a picture does not ask for it.
        EXPECT_EQ(Contains(run.Err, "libquillmint_pictures.so"),
                  std::string(c.source) != "book.html");

        const std::string stem = fs::path(c.source).stem().string();
        ASSERT_EQ(ExpectBooks(run, c.source), std::vector<fs::path>{Out() / (stem + ".epub")});
        EXPECT_EQ(run.ExitCode, 0);
        const TBook book(Out() / (stem + ".epub"));
        if (stem == "book")
            continue;
        std::string page;
        for (const auto& entry : book.Entries)
            if (entry.Name.ends_with(".html") && Contains(entry.Data, "Over the picture."))
                page = entry.Data;
        EXPECT_TRUE(Contains(page, "Under it.")) << page;
        const auto picture =
            std::find_if(book.Entries.begin(), book.Entries.end(),
                         [](const TZipEntry& e) { return e.Name.ends_with("wide.png"); });
        EXPECT_EQ(picture != book.Entries.end(), c.scaled);
        EXPECT_EQ(Contains(page, "<img"), c.scaled) << page;
        if (c.scaled && picture != book.Entries.end()) {
            const auto header = qm::ReadPictureHeader(picture->Data);
            ASSERT_TRUE(header);
            EXPECT_EQ(std::make_pair(header->Width, header->Height), std::make_pair(500, 150));
            EXPECT_FALSE(Contains(run.Err, "picture not in the book")) << run.Err;
        }
        if (!c.scaled) {
            // Said to the user once, then as a detail of each further attempt.
            const std::string missing =
                "the picture module libquillmint_pictures.so could not be loaded: " + nowhere +
                "/libquillmint_pictures.so: cannot open shared object file";
            // Four is the first attempt plus the three repeated ones, each giving the reason; the
            // line saying that the picture is not in the book comes once.
            EXPECT_EQ(Count(run.Err, missing), 4u) << run.Err;
            EXPECT_EQ(Count(run.Err, "try again "), 3u) << run.Err;
            EXPECT_EQ(Count(run.Err, "picture not in the book"), 1u) << run.Err;
        }
    }
}

TEST_F(Cli, FictionBookLogSaysEachThingOnceAndNamesTheSource) {
    // No declared encoding and not UTF-8, one broken picture and one without data.
    WriteFile(Scratch.Path() / "tale.fb2",
              "<FictionBook><description><title-info><book-title>Tale</book-title>"
              "</title-info></description><body><section><p>Caf\xE9 text.</p>"
              "<image l:href=\"#pic.png\"/></section></body>"
              "<binary id=\"pic.png\" content-type=\"image/png\">TWFu!!</binary>"
              "<binary id=\"none.png\" content-type=\"image/png\"> </binary></FictionBook>");
    const auto run = Run({"-o", "out", "-v", "tale.fb2"});
    ASSERT_EQ(ExpectBooks(run, "tale.fb2").size(), 1u) << run.Err;
    const std::string source = Scratch.File("tale.fb2");
    // E9 followed by a blank is not UTF-8, and exclamation marks are outside the Base64 alphabet.
    // Each fault gives one message that starts with the source's full path.
    const std::vector<std::string> messages = {source +
                                                   " : declares no encoding and is not valid UTF-8",
                                               source + " : picture pic.png : damaged Base64 text"};
    for (const auto& message : messages) {
        EXPECT_EQ(Count(run.Err, message), 1u) << message << "\n" << run.Err;
    }
    // Searches by the core words, so the same fault told in another sentence or for another path
    // would be counted too.
    EXPECT_EQ(Count(run.Err, "not valid UTF-8"), 1u) << run.Err;
    EXPECT_EQ(Count(run.Err, "damaged Base64"), 1u) << run.Err;
    // No line names only a working copy.
    for (const auto& line : Lines(run.Err)) {
        // Lines may mention a path in the temporary folder as long as they also name the file the
        // user gave.
        if (Contains(line, Scratch.File("tmp"))) {
            EXPECT_TRUE(Contains(line, source)) << line;
        }
    }
}

TEST_F(Cli, ClearWordsForCommonMistakes) {
    WriteFile(Scratch.Path() / "letter.rtf", "{\\rtf1\\ansi A letter.\\par}");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> said;
    };
    // Exit code 2 marks faults in the arguments themselves: a book name given as the folder, its
    // ending in small or capital letters, a malformed language tag, or two options that exclude
    // each other. The letter fails with 1, as its arguments are sound and the converting program
    // is what is absent.
    const Case cases[] = {
        {{"-o", "Tales.epub", "book.html"},
         2,
         {"-o takes the folder for the books", "--file-name"}},
        {{"-o", "out/Tales.EPUB", "book.html"}, 2, {"--file-name"}},
        {{"-o", "out", "--lang", "pt_BR", "book.html"}, 2, {"language tag", "pt-BR"}},
        {{"-o", "out", "--lang", "p-BR", "book.html"}, 2, {"language tag"}},
        {{"-o", "out", "--lang", "pt-", "book.html"}, 2, {"language tag"}},
        {{"-o", "out", "--no-fonts", "--css", "x.css", "book.html"}, 2, {"--css"}},
        // LibreOffice missing: whatever runs it finds no soffice on this PATH.
        {{"-o", "out", "letter.rtf"},
         1,
         {"LibreOffice", "soffice", "libreoffice-writer", Scratch.File("letter.rtf")}},
    };
    // Copied into a string first, since setenv may invalidate what getenv returned.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    TScratchDir emptyPath;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        // PATH is bare only while the program runs and is put back at once, so nothing else in the
        // test has to work without it.
        setenv("PATH", emptyPath.Path().c_str(), 1);
        const auto run = Run(c.args);
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Err;
        EXPECT_EQ(run.Out, "");
        for (const auto& words : c.said)
            EXPECT_TRUE(Contains(run.Err, words)) << words << "\n" << run.Err;
        EXPECT_TRUE(OutFiles().empty());
    }
    EXPECT_FALSE(fs::exists(Scratch.Path() / "Tales.epub"));

    // Language tags, and the codes taken before, reach the book.
    for (const std::string lang : {"pt-BR", "ru", "rus", "zh-Hant-TW"}) {
        SCOPED_TRACE(lang);
        const auto run = Run({"-o", "out", "--replace", "--lang", lang, "book.html"});
        const auto books = ExpectBooks(run, "book.html");
        ASSERT_EQ(books.size(), 1u) << run.Err;
        EXPECT_TRUE(Contains(TBook(books[0]).Opf, ">" + lang + "</dc:language>"))
            << TBook(books[0]).Opf;
    }
    // Short options are the long ones.
    const auto help = Run({"-h"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_EQ(help.Out, Run({"--help"}).Out);
    for (const char* option : {"--quiet", "--verbose", "--no-fonts", "--lang"})
        EXPECT_TRUE(Contains(help.Out, option)) << option;
    const auto version = Run({"-V"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, "quillmint-cli " QM_VERSION "\n");
}

TEST_F(Cli, NoFontsBookHoldsNoFontFile) {
    WriteFile(Scratch.Path() / "styled.html",
              "<html><body><h1>Head</h1><p>Some <b>bold</b> and <i>italic</i> text.</p>"
              "</body></html>");
    const auto run = Run({"-o", "out", "--no-fonts", "styled.html"});
    const auto books = ExpectBooks(run, "styled.html");
    ASSERT_EQ(books.size(), 1u) << run.Err;
    const TBook book(books[0]);
    for (const auto& entry : book.Entries) {
        EXPECT_FALSE(entry.Name.ends_with(".ttf") || entry.Name.ends_with(".otf")) << entry.Name;
        if (entry.Name.ends_with(".css")) {
            EXPECT_FALSE(Contains(entry.Data, "@font-face")) << entry.Name;
            EXPECT_TRUE(Contains(entry.Data, "font-family: serif")) << entry.Name;
        }
    }
    // The sheet has a name of its own, so it does not take the place of the default style.css, as
    // the second run confirms.
    EXPECT_TRUE(book.InManifest("style-nofonts.css")) << book.Opf;
    EXPECT_FALSE(Contains(book.Opf, ".ttf")) << book.Opf;

    // Without the option the default sheet and its fonts are as before.
    const auto plain = Run({"-o", "out", "--replace", "styled.html"});
    const auto withFonts = ExpectBooks(plain, "styled.html");
    ASSERT_EQ(withFonts.size(), 1u) << plain.Err;
    const TBook fonted(withFonts[0]);
    for (const auto& font : DefaultFonts)
        EXPECT_TRUE(fonted.InManifest(font)) << font;
    EXPECT_FALSE(fonted.InManifest("style-nofonts.css")) << fonted.Opf;
}

TEST_F(Cli, SameNameSourcesOfOneRunGiveTwoBooksEvenWithReplace) {
    // The first source takes longer, and still gets the plain name.
    std::string slow = "<html><body><p>Alpha words.</p>\n";
    for (int i = 0; i < 20'000; ++i)
        slow += "<p>More words of the first page, number " + std::to_string(i) + ".</p>\n";
    WriteFile(Scratch.Path() / "a" / "page.html", slow + "</body></html>");
    WriteFile(Scratch.Path() / "b" / "page.html", "<html><body><p>Beta words.</p></body></html>");
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(Out());
        // Stands for a book from an earlier run: --replace may overwrite this one, but not the
        // book that the same run has just written from a/page.html.
        WriteFile(Out() / "page.epub", "an older book");
        auto run = Run({"-o", "out", "--replace", "--jobs", jobs, "a/page.html", "b/page.html"});
        const auto books = ExpectBooks(run, "a/page.html");
        ASSERT_EQ(books.size(), 2u) << run.Out;
        EXPECT_NE(books[0], books[1]);
        EXPECT_EQ(OutFiles(), (std::vector<std::string>{"page.epub", "page_1.epub"}));
        std::string text;
        for (const auto& book : books)
            for (const auto& entry : TBook(book).Entries)
                text += entry.Data;
        EXPECT_TRUE(Contains(text, "Alpha words.")) << run.Err;
        EXPECT_TRUE(Contains(text, "Beta words.")) << run.Err;
        // The plain name goes by the order of the sources and not by which book is finished first,
        // with one job or two.
        EXPECT_TRUE(Contains(BookPages(TBook(Out() / "page.epub")), "Alpha words."));
    }
}

TEST_F(Cli, RunsInOtherPidNamespacesSharingFoldersKeepEachOthersBooks) {
    // Making a namespace needs rights that a machine may not grant; the trial command finds out
    // beforehand.
    if (RunProgram({"unshare", "--pid", "--fork", "true"}).ExitCode != 0)
        GTEST_SKIP() << "no PID namespaces here; the lock test of the work folders stands alone";
    // A page long enough that its book takes a while to pack.
    std::mt19937 random(27);
    std::string page = "<html><head><title>big</title></head><body>\n";
    // Random words compress badly, so four million characters keep the packing busy long enough to
    // be caught in the middle.
    while (page.size() < 4'000'000) {
        page += "<p>";
        for (int word = 0; word < 40; ++word) {
            for (int letter = 3 + static_cast<int>(random() % 6); letter > 0; --letter)
                page += static_cast<char>('a' + random() % 26);
            page += ' ';
        }
        page += "</p>\n";
    }
    WriteFile(Scratch.Path() / "big.html", page + "<p>Last words.</p></body></html>");
    WriteFile(Scratch.Path() / "small.html", "<html><body><p>Small words.</p></body></html>");
    // Each run is process 2 or 3 of its own namespace, so that either sees
    // the other's id as one whose process is gone.
    auto inNamespace = [this](const std::string& before, const std::string& source) {
        // The shell is process 1 of the new namespace. It takes the first word after the script as
        // $0, the program, and the rest as $@. With exit as the last command it has to start the
        // program as a child, which becomes process 2; a /bin/true run before it uses up 2 and
        // makes the program 3.
        return std::vector<std::string>{"unshare", "--pid",      "--fork",
                                        "sh",      "-c",         before + "\"$0\" \"$@\"; exit $?",
                                        CliPath,   "--temp-dir", Scratch.File("tmp"),
                                        "-o",      "out",        source};
    };
    TStartedProgram big(inNamespace("", "big.html"), Scratch.Path() / "big",
                        {Scratch.Path().string(), true});
    auto bigOutput = [&] {
        return ReadFile(Scratch.Path() / "big.out") + ReadFile(Scratch.Path() / "big.err");
    };
    bool packing = false;
    // Tries 120,000 times, half a millisecond apart. A name with .qmpart- in the output folder is
    // a book still being written, which shows that packing has begun.
    for (int wait = 0; wait < 120'000 && !packing; ++wait) {
        for (const auto& name : OutFiles())
            packing = packing || Contains(name, ".qmpart-");
        if (!packing)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(packing) << bigOutput();
    // Held in the middle of packing while the other run starts and ends.
    kill(-big.Id(), SIGSTOP);
    auto small = RunProgram(inNamespace("/bin/true; ", "small.html"), Scratch.Path().string());
    // The negative id addresses a whole process group, so unshare, the shell and the program go on
    // together, as they were stopped.
    kill(-big.Id(), SIGCONT);
    const int status = big.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << bigOutput();
    EXPECT_EQ(small.ExitCode, 0) << small.Err;
    // Just the two books: no part file stays behind and neither run removed the other's. The
    // search for the last words then shows that the long book was packed to its end.
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"big.epub", "small.epub"})) << bigOutput();
    for (const char* name : {"big.epub", "small.epub"}) {
        auto check = RunEpubCheck(Out() / name);
        EXPECT_TRUE(check.Valid) << name << "\n" << check.Report;
    }
    std::string bigText;
    for (const auto& entry : TBook(Out() / "big.epub").Entries)
        bigText += entry.Data;
    EXPECT_TRUE(Contains(bigText, "Last words."));
}

TEST_F(Cli, NoteIdsThatDifferOnlyInPunctuationEachKeepTheirOwnLink) {
    // Some of these become equal once punctuation is replaced, as a b and a_b do. An XML id may
    // not start with a digit, so 1 needs a repaired form, and id_1 must not be mistaken for it.
    const std::vector<std::string> ids = {"1", "id_1", "a b", "a_b", "a%00b"};
    std::string text, notes;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // A reference is percent-decoded, so the percent sign of the id is itself written as %25;
        // a%2500b then means a%00b and not a zero byte.
        const std::string href = ids[i] == "a%00b" ? "a%2500b" : ids[i];
        text += "<p>Mark" + std::to_string(i) + " <a xlink:href=\"#" + href + "\" type=\"note\">[" +
                std::to_string(i) + "]</a></p>";
        notes +=
            "<section id=\"" + ids[i] + "\"><p>Note" + std::to_string(i) + " text.</p></section>";
    }
    WriteFile(Scratch.Path() / "notes.fb2",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
              "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><body><section>" +
                  text + "</section></body><body name=\"notes\">" + notes +
                  "</body></FictionBook>");
    auto run = Run({"-o", "out", "notes.fb2"});
    const auto books = ExpectBooks(run, "notes.fb2");
    ASSERT_EQ(books.size(), 1u) << run.Err;
    const TBook book(books[0]);
    const std::string pages = BookPages(book);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        const std::string n = std::to_string(i);
        std::smatch link;
        // Finds the link by its visible text, such as [3], and takes the page and the id apart. An
        // empty page part means the note lies in the same page, so the search then covers all
        // pages.
        ASSERT_TRUE(std::regex_search(
            pages, link, std::regex("<a [^>]*href=\"([^\"#]*)#([^\"]+)\"[^>]*>\\[" + n + "\\]")))
            << pages;
        // The page the link names holds the id, and the note follows it.
        std::string target = link[1].str().empty() ? pages : book.Entry("OEBPS/" + link[1].str());
        const std::size_t at = target.find("id=\"" + link[2].str() + "\"");
        ASSERT_NE(at, std::string::npos) << link[0] << "\n" << pages;
        // The first Note after the id must carry the link's own number; had two ids been merged,
        // it would be another's. Five characters suffice, as the numbers have one digit.
        const std::size_t note = target.find("Note", at);
        ASSERT_NE(note, std::string::npos);
        EXPECT_EQ(target.substr(note, 5), "Note" + n) << link[0];
    }
}

TEST_F(Cli, TextDeclaredUtf8ThatIsCp1251KeepsItsWords) {
    // "Привет мир, всё хорошо" in windows-1251.
    const std::string cp1251 =
        "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0, \xE2\xF1\xB8 \xF5\xEE\xF0\xEE\xF8\xEE";
    const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8"
                             "\xD1\x80, \xD0\xB2\xD1\x81\xD1\x91 \xD1\x85\xD0\xBE\xD1\x80\xD0\xBE"
                             "\xD1\x88\xD0\xBE";
    // The declaration is wrong: the words are windows-1251. They begin CF F0, and in UTF-8 CF
    // would need a byte from 80 to BF after it, so the bytes themselves disprove the claim.
    WriteFile(Scratch.Path() / "page.html",
              "<html><head><meta charset=\"utf-8\"><title>t</title></head><body><p>" + cp1251 +
                  "</p></body></html>");
    WriteFile(
        Scratch.Path() / "tale.fb2",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><body><section><p>" +
            cp1251 + "</p></section></body></FictionBook>");
    for (const char* source : {"page.html", "tale.fb2"}) {
        SCOPED_TRACE(source);
        auto run = Run({"-o", "out", "-v", source});
        const auto books = ExpectBooks(run, source);
        ASSERT_EQ(books.size(), 1u) << run.Err;
        EXPECT_TRUE(Contains(BookPages(TBook(books[0])), utf8)) << run.Err;
        EXPECT_TRUE(Contains(run.Err, "says it is UTF-8 but is not; read as windows-1251"))
            << run.Err;
    }
}

TEST_F(Cli, AuthorsWithReferencesAndLegacyReferencesInText) {
    WriteFile(Scratch.Path() / "page.html",
              "<html><head><title>t</title><meta name=\"author\" content=\"Smith &amp; Jones; "
              "Jos&#233; Garc&#237;a\"></head><body><p>A&nbspB &copy 2024 &#65C</p></body></html>");
    auto run = Run({"-o", "out", "page.html"});
    const auto books = ExpectBooks(run, "page.html");
    ASSERT_EQ(books.size(), 1u) << run.Err;
    const TBook book(books[0]);
    std::vector<std::string> creators;
    const std::regex creator("<dc:creator[^>]*>([^<]*)</dc:creator>");
    for (std::sregex_iterator it(book.Opf.begin(), book.Opf.end(), creator), end; it != end; ++it)
        creators.push_back((*it)[1]);
    // Authors are split at semicolons, but one that ends a reference does not count: the four
    // semicolons in the source give two names. The numeric references stay as the page wrote them.
    EXPECT_EQ(creators, (std::vector<std::string>{"Smith &amp; Jones", "Jos&#233; Garc&#237;a"}))
        << book.Opf;
    const std::string pages = BookPages(book);
    // References without a semicolon: &nbsp ends before the B, giving C2 A0, and &copy before the
    // blank, giving C2 A9. The literal is split after A0 because the B would be read as another
    // digit of the escape.
    EXPECT_TRUE(Contains(pages, "A\xC2\xA0"
                                "B \xC2\xA9 2024 "))
        << pages;
    // The number ends at the first character that is no digit, so this is the letter A followed by
    // C, decoded or still written as a reference.
    EXPECT_TRUE(std::regex_search(pages, std::regex("(A|&#65;)C"))) << pages;
}

TEST_F(Cli, BrokenPicturesThatNeedNoScalingAreLeftOutOfAValidBook) {
    qmtest::StartVips();
    // A plain colour picture of 40 x 30, small enough to need no scaling, so its damage has to be
    // found without the scaler.
    const vips::VImage picture =
        (vips::VImage::black(40, 30, vips::VImage::option()->set("bands", 3)) +
         std::vector<double>{90, 160, 30})
            .cast(VIPS_FORMAT_UCHAR);
    void* data = nullptr;
    std::size_t size = 0;
    picture.write_to_buffer(".jpg", &data, &size);
    const std::string jpeg(static_cast<const char*>(data), size);
    // The library allocated the buffer, so it is copied into the string first and then freed with
    // the matching call.
    g_free(data);
    WriteFile(Scratch.Path() / "cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3));
    WriteFile(Scratch.Path() / "whole.jpg", jpeg);
    WriteFile(Scratch.Path() / "pictures.html",
              "<html><body><p>Pictures <img src=\"cut.jpg\" alt=\"c\"/> and "
              "<img src=\"whole.jpg\" alt=\"w\"/>.</p></body></html>");
    // A frame header and no scan at all.
    const std::string tinyCover("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00"
                                "\x00\xFF\xC0\x00\x11\x08\x00\x10\x00\x10\x03\x01\x22\x00\x02\x11"
                                "\x01\x03\x11\x01\xFF\xD9",
                                41);
    // The bytes include zeros, so the string was given its length, 41; otherwise it would have
    // ended at the first zero.
    WriteFile(Scratch.Path() / "tiny.jpg", tinyCover);
    // The Base64 of a picture with a few letters changed still decodes.
    std::string base64 = qm::EncodeBase64(GreyPng(16, 16));
    // Each of the four letters is replaced by another from the Base64 alphabet: A becomes B,
    // anything else becomes A. The text thus still decodes, but to other bytes.
    for (std::size_t at = base64.size() / 2; at < base64.size() / 2 + 4; ++at)
        base64[at] = base64[at] == 'A' ? 'B' : 'A';
    WriteFile(Scratch.Path() / "damaged.fb2",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
              "xmlns:l=\"http://www.w3.org/1999/xlink\"><body><section><p>Damaged picture.</p>"
              "<image l:href=\"#pic.png\"/></section></body>"
              "<binary id=\"pic.png\" content-type=\"image/png\">" +
                  base64 + "</binary></FictionBook>");
    struct TCase {
        std::vector<std::string> Args;
        const char* Source;
        std::vector<std::string> LeftOut; // book entries that must be missing
        const char* Logged;
    };
    // In the first case --no-resize keeps scaling out of play. For the FictionBook no entry name
    // is listed: the loop below finds a picture by its ending and wants it undamaged, whatever it
    // is called.
    const TCase cases[] = {
        {{"--no-resize", "pictures.html"}, "pictures.html", {"OEBPS/cut.jpg"}, "cut.jpg"},
        {{"--cover", "tiny.jpg", "book.html"},
         "book.html",
         {"OEBPS/tiny.jpg", "OEBPS/cover.jpg"},
         "tiny.jpg"},
        {{"damaged.fb2"}, "damaged.fb2", {}, "pic.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Source);
        fs::remove_all(Out());
        fs::create_directory(Out());
        std::vector<std::string> args = {"-o", "out"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        auto run = Run(args);
        const auto books = ExpectBooks(run, c.Source);
        ASSERT_EQ(books.size(), 1u) << run.Err;
        const TBook book(books[0]);
        for (const auto& name : c.LeftOut)
            EXPECT_FALSE(book.Holds(name)) << name;
        for (const auto& entry : book.Entries) {
            if (entry.Name.ends_with(".png") || entry.Name.ends_with(".jpg")) {
                EXPECT_EQ(qm::PictureDamage(entry.Data), "") << entry.Name;
            }
        }
        EXPECT_TRUE(Contains(run.Err, c.Logged) && Contains(run.Err, "left out")) << run.Err;
        if (c.Source == std::string("pictures.html")) {
            EXPECT_TRUE(
                std::any_of(book.Entries.begin(), book.Entries.end(),
                            [](const TZipEntry& e) { return e.Name.ends_with("whole.jpg"); }));
        }
    }
}

TEST_F(Cli, ScriptLinksLoseTheirTargetAndKeepTheirText) {
    WriteFile(Scratch.Path() / "links.html",
              "<html><body><p><a href=\"javascript:alert(1)\">First</a> "
              "<a href=\"vbscript:msgbox\">Second</a> <a href=\"data:text/html,x\">Third</a> "
              "<a href=\"https://example.org/\">Fourth</a></p></body></html>");
    // One reference starts with a blank, which a browser skips, so the scheme has to be recognised
    // after trimming.
    WriteFile(Scratch.Path() / "links.fb2",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
              "xmlns:l=\"http://www.w3.org/1999/xlink\"><body><section><p>"
              "<a l:href=\"javascript:alert(1)\">First</a> <a l:href=\" vbscript:x\">Second</a> "
              "<a l:href=\"data:text/html;base64,PGI+\">Third</a> "
              "<a l:href=\"https://example.org/\">Fourth</a></p></section></body></FictionBook>");
    for (const char* source : {"links.html", "links.fb2"}) {
        SCOPED_TRACE(source);
        fs::remove_all(Out());
        fs::create_directory(Out());
        auto run = Run({"-o", "out", source});
        const auto books = ExpectBooks(run, source);
        ASSERT_EQ(books.size(), 1u) << run.Err;
        const std::string pages = BookPages(TBook(books[0]));
        for (const char* word : {"First", "Second", "Third", "Fourth"})
            EXPECT_TRUE(Contains(pages, word)) << word;
        // Compared in lower case, so that capitals make no difference. The ordinary https link is
        // the counterpart: it has to keep its target.
        for (const char* scheme : {"javascript:", "vbscript:", "data:"})
            EXPECT_FALSE(Contains(qm::LowerAscii(pages), scheme)) << scheme << "\n" << pages;
        EXPECT_TRUE(Contains(pages, "href=\"https://example.org/\"")) << pages;
    }
}

TEST_F(Cli, TemplatesThatAreSystemFilesOrNoPagesGiveWayToTheBuiltInOnes) {
    WriteFile(Scratch.Path() / "cover.png", TinyPng);
    // Has the placeholder for the text but leaves its div open, so a page built from it would not
    // be well-formed.
    WriteFile(Scratch.Path() / "unbalanced.html", "<html><body><div>#pagearticle#</body></html>");
    struct TCase {
        const char* Key;
        std::string Path;
    };
    const TCase cases[] = {
        {"SimplePage", "/etc/passwd"},
        {"ImgSrc", "/proc/self/environ"},
        {"SimplePage", Scratch.File("unbalanced.html")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        if (!fs::is_regular_file(c.Path))
            continue;
        fs::remove_all(Out());
        fs::create_directory(Out());
        WriteFile(Scratch.Path() / "home/quillmint.ini",
                  std::string("[AdvSett]\n") + c.Key + "=" + c.Path + "\n");
        auto run = Run({"-o", "out", "--cover", "cover.png", "book.html"});
        const auto books = ExpectBooks(run, "book.html");
        ASSERT_EQ(books.size(), 1u) << run.Err;
        const TBook book(books[0]);
        std::string all;
        for (const auto& entry : book.Entries)
            all += entry.Data;
        EXPECT_TRUE(Contains(BookPages(book), "Text.")) << run.Err;
        // These words would come from the two system files: an account line for root, and the
        // variable that the child inherits. All entries are searched, not just the pages, because
        // a template may serve other parts of the book.
        EXPECT_FALSE(Contains(all, "root:")) << "a line of /etc/passwd";
        EXPECT_FALSE(Contains(all, "QUILLMINT_HOME=")) << "the environment";
        EXPECT_TRUE(Contains(book.Entry("OEBPS/cover.html"), "<img"))
            << book.Entry("OEBPS/cover.html");
        EXPECT_TRUE(
            Contains(run.Err, "template " + std::string(c.Key) + " (" + c.Path + ") : not used"))
            << run.Err;
    }
}

TEST_F(Cli, ZippedFictionBookHoldingSeveralBooksNamesThoseLeftOut) {
    auto book = [](const std::string& words) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<FictionBook "
               "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><body><section><p>" +
               words + "</p></section></body></FictionBook>";
    };
    // The first FictionBook in archive order is the one converted. The others are named in the
    // same order, the ending in capitals included, while notes.txt is no book and goes
    // unmentioned.
    ASSERT_TRUE(WriteZip(Scratch.Path() / "two.fb2.zip", {{"first.fb2", book("First book.")},
                                                          {"notes.txt", "not a book"},
                                                          {"second.fb2", book("Second book.")},
                                                          {"third.FB2", book("Third book.")}}));
    auto run = Run({"-o", "out", "two.fb2.zip"});
    const auto books = ExpectBooks(run, "two.fb2.zip");
    ASSERT_EQ(books.size(), 1u) << run.Err;
    EXPECT_TRUE(Contains(BookPages(TBook(books[0])), "First book.")) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "first.fb2 : converted; the archive's other books are left out: "
                                  "second.fb2, third.FB2"))
        << run.Err;
    EXPECT_FALSE(Contains(run.Err, "notes.txt")) << run.Err;
}

// A sheet given with --css brings what its relative urls name from beside it;
// urls hidden behind escapes are judged as a browser reads them.
TEST_F(Cli, StyleSheetFromElsewhereKeepsItsOwnFilesAndNoEscapedOutsideUrl) {
    // The escapes are hexadecimal character codes: 72 is r, 75 is u, 74 is t and 2e is a dot, and
    // a blank after one merely ends it. Read that way, p.a and p.b point to a web address and p.c
    // to ../../secret.png. In p.d, image-set takes an address without the word url at all.
    WriteFile(Scratch.Path() / "sheets/mine.css",
              "@import \"more.css\";\n"
              "body { background: url(bg.png); color: black }\n"
              "p.a { background: u\\72l(http://example.org/a.png); color: red }\n"
              "p.b { background: \\75 rl(\"ht\\74p://example.org/b.png\"); color: green }\n"
              "p.c { background: url(\\2e\\2e/\\2e\\2e/secret.png); color: blue }\n"
              "p.d { background: image-set(\"https://example.org/d.png\" 1x) }\n");
    WriteFile(Scratch.Path() / "sheets/more.css", "h1 { background: url('pics/h.png') }\n");
    WriteFile(Scratch.Path() / "sheets/bg.png", TinyPng);
    WriteFile(Scratch.Path() / "sheets/pics/h.png", TinyPng);
    // Two folders up from home/templates is the scratch folder, so this is the file that
    // ../../secret.png names for a sheet read from there.
    WriteFile(Scratch.Path() / "secret.png", TinyPng);
    auto run = Run({"-o", "out", "--css", "sheets/mine.css", "book.html"});
    const auto books = ExpectBooks(run, "book.html");
    ASSERT_EQ(books.size(), 1u) << run.Err;
    const TBook book(books[0]);
    const std::string sheet = book.Entry("OEBPS/mine.css");
    // The sheet is written anew rather than copied: the quotes go and the import takes the url
    // form.
    EXPECT_TRUE(Contains(sheet, "@import url(more.css);")) << sheet;
    EXPECT_TRUE(Contains(sheet, "url(bg.png)")) << sheet;
    EXPECT_TRUE(Contains(book.Entry("OEBPS/more.css"), "url(pics/h.png)"))
        << book.Entry("OEBPS/more.css");
    EXPECT_EQ(book.Entry("OEBPS/bg.png"), TinyPng);
    EXPECT_EQ(book.Entry("OEBPS/pics/h.png"), TinyPng);
    for (const char* gone : {"example.org", "secret", "image-set"})
        EXPECT_FALSE(Contains(sheet, gone)) << gone << "\n" << sheet;
    // Only the declarations of the urls went.
    for (const char* kept : {"color: black", "color: red", "color: green", "color: blue"})
        EXPECT_TRUE(Contains(sheet, kept)) << kept << "\n" << sheet;
    for (const auto& entry : book.Entries)
        EXPECT_FALSE(Contains(entry.Name, "secret")) << entry.Name;
}

namespace {

// Encodes a picture of one colour in memory. The buffer belongs to the caller after the call, so
// its bytes are copied before g_free releases it.
std::string SmallJpeg(int w, int h) {
    qmtest::StartVips();
    const vips::VImage picture =
        (vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) +
         std::vector<double>{200, 60, 90})
            .cast(VIPS_FORMAT_UCHAR);
    void* data = nullptr;
    std::size_t size = 0;
    picture.write_to_buffer(".jpg", &data, &size);
    std::string jpeg(static_cast<const char*>(data), size);
    g_free(data);
    return jpeg;
}

// Goes by the content, not the ending, so a picture stored under an unexpected name is counted as
// well. The names are full archive paths and can be passed to Entry.
std::vector<std::string> PictureEntries(const TBook& book) {
    std::vector<std::string> names;
    for (const auto& entry : book.Entries)
        if (qm::PictureKindOf(entry.Data))
            names.push_back(entry.Name);
    return names;
}

} // namespace

// However often a page names a picture, and under whatever name, the book
// holds it once, and a picture that needs scaling is scaled once.
TEST_F(Cli, PictureNamedManyTimesEntersTheBookOnce) {
    // Larger than the 500 x 700 of a page picture, while the two small files need no scaling and
    // hold the same bytes.
    const std::string big = GreyPng(900, 1000);
    WriteFile(Scratch.Path() / "pics/dot.png", TinyPng);
    WriteFile(Scratch.Path() / "pics/same-bytes.png", TinyPng);
    WriteFile(Scratch.Path() / "pics/big.png", big);
    std::string page = "<html><body><p>Many pictures.</p>\n";
    for (int i = 0; i < 1000; ++i) {
        // Three spellings take turns: the plain path, the same path with a leading dot folder, and
        // another file with equal bytes. Every fiftieth paragraph adds the big picture and a style
        // attribute, twenty times in all.
        const char* src = i % 3 == 0   ? "pics/dot.png"
                          : i % 3 == 1 ? "./pics/dot.png"
                                       : "pics/same-bytes.png";
        page += std::string("<p><img src=\"") + src + "\" alt=\"d\"/>";
        if (i % 50 == 0)
            page += "<img src=\"pics/big.png\" alt=\"b\"/></p><div style=\"background: "
                    "url(pics/dot.png)\">s</div><p>";
        page += "</p>\n";
    }
    WriteFile(Scratch.Path() / "many.html", page + "</body></html>");
    const auto started = std::chrono::steady_clock::now();
    auto run = Run({"-o", "out", "many.html"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto books = ExpectBooks(run, "many.html");
    ASSERT_EQ(books.size(), 1u) << run.Err;
    const TBook book(books[0]);
    const auto pictures = PictureEntries(book);
    ASSERT_EQ(pictures.size(), 2u) << ::testing::PrintToString(pictures);
    const std::string pages = BookPages(book);
    // A set, so a thousand references shrink to the names in use. Two must remain, from src
    // attributes and url values alike, and each must exist in the archive.
    std::set<std::string> named;
    const std::regex reference("(?:src=\"|url\\()([^\")]+)");
    for (std::sregex_iterator it(pages.begin(), pages.end(), reference), end; it != end; ++it)
        named.insert((*it)[1].str());
    EXPECT_EQ(named.size(), 2u) << ::testing::PrintToString(named);
    EXPECT_TRUE(Contains(pages, "url(")) << "the style attribute's picture";
    for (const auto& name : named)
        EXPECT_TRUE(book.Holds("OEBPS/" + name)) << name;
    // The big picture, scaled into 500 x 700.
    const auto bigOne =
        std::find_if(pictures.begin(), pictures.end(),
                     [&](const std::string& name) { return book.Entry(name) != TinyPng; });
    ASSERT_NE(bigOne, pictures.end());
    const auto scaled = qm::ReadPictureHeader(book.Entry(*bigOne));
    ASSERT_TRUE(scaled);
    // The width decides: 500/900 is smaller than 700/1000, so the height becomes 1000 x 500/900 =
    // 555.6, rounded to 556.
    EXPECT_EQ(scaled->Width, 500u);
    EXPECT_EQ(scaled->Height, 556u);
    std::cerr << "1000 references to three picture files: " << seconds << " s\n";
}

// data: pictures are kept like picture files; other data: URIs go with one
// short log line each, however long they are.
TEST_F(Cli, DataPicturesAreKeptAndLongReferencesAreLoggedShort) {
    const std::string jpeg = SmallJpeg(30, 20);
    const std::string gif = GifOf(2, 2, GifFrame(0, 0, 2, 2));
    const std::string png = GreyPng(12, 8);
    const std::string huge(300'000, 'A');
    std::string page = "<html><body>\n";
    page +=
        "<p>Png <img src=\"data:image/png;base64," + qm::EncodeBase64(png) + "\" alt=\"p\"/></p>\n";
    // A leading blank and capital letters must not keep the scheme from being recognised.
    page += "<p>Jpeg <img src=\" DATA:image/jpeg;base64," + qm::EncodeBase64(jpeg) +
            "\" alt=\"j\"/></p>\n";
    page += "<p>Gif <img src=\"data:;base64," + qm::EncodeBase64(gif) + "\" alt=\"g\"/></p>\n";
    page += "<div style=\"background: url('data:image/png;base64," + qm::EncodeBase64(png) +
            "')\">Styled</div>\n";
    page += "<p>Svg <img src=\"data:image/svg+xml;base64," + qm::EncodeBase64("<svg/>") +
            "\" alt=\"svg gone\"/></p>\n";
    page += "<p>Long <img src=\"data:text/plain;base64," + huge + "\" alt=\"long gone\"/></p>\n";
    // Cutting 20 bytes takes the closing chunk, which is 12 long, and the end of the one before,
    // so the Base64 decodes but gives no whole picture.
    page += "<p>Broken <img src=\"data:image/png;base64," +
            qm::EncodeBase64(png.substr(0, png.size() - 20)) + "\" alt=\"cut gone\"/></p>\n";
    // Far longer than common file systems allow for a name; this must end in a missing picture and
    // not in a failed run.
    page += "<p>Far <img src=\"" + std::string(5000, 'x') + ".png\" alt=\"far gone\"/></p>\n";
    WriteFile(Scratch.Path() / "data.html", page + "</body></html>");
    auto run = Run({"-o", "out", "-v", "data.html"});
    const auto books = ExpectBooks(run, "data.html");
    ASSERT_EQ(books.size(), 1u) << run.Err.substr(0, 4000);
    const TBook book(books[0]);
    std::multiset<std::string> kept;
    for (const auto& name : PictureEntries(book))
        kept.insert(book.Entry(name));
    // The styled PNG is the same picture as the first.
    EXPECT_EQ(kept, (std::multiset<std::string>{png, jpeg, gif}));
    const std::string pages = BookPages(book);
    EXPECT_FALSE(Contains(pages, "data:")) << pages.substr(0, 4000);
    EXPECT_TRUE(Contains(pages, "url(")) << pages.substr(0, 4000);
    for (const char* alt : {"svg gone", "long gone", "cut gone", "far gone"})
        EXPECT_TRUE(Contains(pages, alt)) << alt;
    EXPECT_TRUE(Contains(run.Err, "data:image/svg+xml")) << run.Err.substr(0, 4000);
    EXPECT_TRUE(Contains(run.Err, "data:text/plain;base64,AAAA")) << run.Err.substr(0, 4000);
    // No line may reach 400 characters, though one reference is over 300,000 long and a file name
    // has 5,000. Failure messages in this test are cut short for the same reason.
    for (const auto& line : Lines(run.Err))
        EXPECT_LT(line.size(), 400u) << line.substr(0, 400);
}

// A FictionBook picture over the cap of page pictures stays out of the book.
TEST_F(Cli, FictionBookPictureOverTheCapIsLeftOut) {
    std::string png = GreyPng(4, 4);
    // A text chunk makes it large and keeps it a whole picture.
    const std::string filler = "Comment" + std::string(1, '\0') + std::string(51u << 20, 'z');
    // The last 12 bytes are the closing chunk: 4 length, 4 type, no data, 4 checksum. Inserting
    // before them keeps it last, as the format requires. The filler of 51 x 1,048,576 = 53,477,376
    // bytes takes the picture over the cap.
    png.insert(png.size() - 12, PngChunk("tEXt", filler));
    WriteFile(Scratch.Path() / "heavy.fb2",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
              "xmlns:l=\"http://www.w3.org/1999/xlink\"><body><section><p>Heavy picture.</p>"
              "<image l:href=\"#heavy.png\"/></section></body>"
              "<binary id=\"heavy.png\" content-type=\"image/png\">" +
                  qm::EncodeBase64(png) + "</binary></FictionBook>");
    auto run = Run({"-o", "out", "heavy.fb2"});
    const auto books = ExpectBooks(run, "heavy.fb2");
    ASSERT_EQ(books.size(), 1u) << run.Err;
    const TBook book(books[0]);
    EXPECT_TRUE(PictureEntries(book).empty());
    EXPECT_TRUE(Contains(BookPages(book), "Heavy picture.")) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "heavy.png : over 50 MB")) << run.Err;
}

// A file name from the command line never breaks the one-path-a-line output
// nor makes a hidden file.
TEST_F(Cli, FileNamesWithLineBreaksOrLeadingDotsAreCleaned) {
    // A line break, tab or carriage return turns into an underscore, and leading dots go. Where
    // nothing is left, as with one dot or two, the source's name is used, and an ending .epub is
    // not added twice.
    const std::pair<std::string, std::string> cases[] = {
        {"two\nlines", "two_lines.epub"},
        {"tab\there\r", "tab_here_.epub"},
        {"..", "book.epub"},
        {".", "book.epub"},
        {".hidden", "hidden.epub"},
        {"...dots.epub", "dots.epub"},
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given);
        fs::remove_all(Out());
        fs::create_directory(Out());
        auto run = Run({"-o", "out", "--file-name", given, "book.html"});
        const auto books = ExpectBooks(run, "book.html");
        EXPECT_EQ(Lines(run.Out).size(), 1u) << run.Out;
        EXPECT_EQ(OutFiles(), std::vector<std::string>{expected});
    }
}

// What a run that is gone left behind is removed after this run's book, and
// a signal during that removal ends the run at once; a later run takes the rest.
TEST_F(Cli, SignalDuringALargeFolderRemovalEndsTheRunAtOnce) {
    // Yields the id of a process that has surely ended: the child leaves at once through _exit,
    // without running the test program's own exit handlers, and waitpid collects it so that it
    // does not linger as a zombie.
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    // Has the form of name a run gives its own folder, so the next run finds it, sees that its
    // process is gone and clears it away.
    const fs::path stale = Scratch.Path() / "tmp/quillmint" / ("run-" + std::to_string(gone));
    // 100 folders with 2,000 files each make 200,000 files, so that the removal lasts long enough
    // to be interrupted.
    constexpr int Folders = 100;
    for (int folder = 0; folder < Folders; ++folder) {
        const fs::path sub = stale / ("book-" + std::to_string(folder));
        fs::create_directories(sub);
        for (int i = 0; i < 2000; ++i) {
            const int fd = open((sub / ("page-" + std::to_string(i) + ".html")).c_str(),
                                O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
        }
    }
    // Counts the folders at the top alone, which is quick enough to repeat while the removal runs.
    // The error codes are for the moment when the folder itself disappears during the count.
    const auto entriesLeft = [&] {
        std::size_t count = 0;
        std::error_code ec;
        for (fs::directory_iterator it(stale, ec), end; !ec && it != end; it.increment(ec))
            ++count;
        return count;
    };
    TStartedProgram cli({CliPath, "--temp-dir", Scratch.File("tmp"), "-o", "out", "book.html"},
                        Scratch.Path() / "cli", {Scratch.Path().string(), false});
    const auto said = [&] { return ReadFile(Scratch.Path() / "cli.out"); };
    for (int wait = 0; wait < 60'000 && !Contains(said(), "book.epub"); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(Contains(said(), "book.epub")) << ReadFile(Scratch.Path() / "cli.err");
    EXPECT_EQ(entriesLeft(), static_cast<std::size_t>(Folders)) << "removed before the book";
    // Once the removal is under way.
    for (int wait = 0; wait < 60'000 && entriesLeft() == Folders; ++wait)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Read before the signal, so that the check for more than 0 shows the removal was really cut
    // short and had not already ended.
    const std::size_t left = entriesLeft();
    const auto signalled = std::chrono::steady_clock::now();
    kill(cli.Id(), SIGTERM);
    const int status = cli.Wait();
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_LT(took, std::chrono::seconds(1))
        << std::chrono::duration<double>(took).count() << " s; " << left << " folders were left";
    // The program exits by itself with 128 + 15 = 143, the shell's convention for an end by
    // SIGTERM. WIFEXITED tells this from being killed outright, which would leave no chance to
    // remove its own folder.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    EXPECT_GT(left, 0u) << "the removal ended before the signal";
    auto check = RunEpubCheck(Out() / "book.epub");
    EXPECT_TRUE(check.Valid) << check.Report;
    // Nothing of that run stays behind.
    EXPECT_FALSE(
        fs::exists(Scratch.Path() / "tmp/quillmint" / ("run-" + std::to_string(cli.Id()))));

    // Running once more is enough to finish the work: this run takes away what the interrupted one
    // left of the stale folder.
    auto again = Run({"-o", "out", "--replace", "book.html"});
    EXPECT_EQ(again.ExitCode, 0) << again.Err;
    EXPECT_FALSE(fs::exists(stale));
}
