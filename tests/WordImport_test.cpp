// Word-processor documents through the real LibreOffice: the fixtures are
// made at test time by LibreOffice itself from an HTML text.

#include "app/CommonProc.h"
#include "core/UePubObject.h"
#include "jobs/LogLines.h"
#include "markup/Base64Unit.h"
#include "tests/BuildFixture.h"
#include "tests/TestSupport.h"
#include "wordimport/UMSWordObj.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using namespace qm;
using namespace qmtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string CliPath = QM_BIN_DIR "/quillmint-cli";

// A 4x4 red PNG.
constexpr const char* TinyPngBase64 = "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGP4"
                                      "z8AARwzEcQCukw/x0F8jngAAAABJRU5ErkJggg==";

std::string SampleHtml() {
    return std::string(
               "<html><head><meta charset=\"utf-8\"><title>Sample</title>"
               "<meta name=\"author\" content=\"Ann Example\"></head><body>"
               "<h1>Chapter One</h1>"
               "<ol><li>first item</li><li>second item</li></ol><p>Between the lists.</p>"
               "<ol start=\"3\"><li>third item</li></ol>"
               "<p>Plain text with <b>bold words</b> and <i>italic words</i> in caf\xC3\xA9.</p>"
               "<table border=\"1\"><tr><td>cell A1</td><td>cell B1</td></tr></table>"
               "<p><img src=\"data:image/png;base64,") +
           TinyPngBase64 +
           "\" width=\"40\" height=\"40\"></p>"
           "<h2>Section Two</h2><p>Second part text.</p></body></html>";
}

// A document whose default language is Russian, as a word processor set to
// Russian writes it: WordprocessingML parts written by hand.
std::vector<std::pair<std::string, std::string>> RussianDocxParts() {
    const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    return {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/"
         "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
         "<Override PartName=\"/word/styles.xml\" "
         "ContentType=\"application/"
         "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
         "</Types>"},
        {"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" "
                        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/officeDocument\" "
                        "Target=\"word/document.xml\"/></Relationships>"},
        {"word/_rels/document.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
         "Target=\"styles.xml\"/></Relationships>"},
        {"word/styles.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:styles xmlns:w=\"" + w +
                                "\"><w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val=\"ru-RU\"/>"
                                "</w:rPr></w:rPrDefault></w:docDefaults></w:styles>"},
        {"word/document.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"" + w +
             "\"><w:body><w:p><w:r><w:t>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
             "\xD0\xBC\xD0\xB8\xD1\x80</w:t></w:r></w:p></w:body></w:document>"},
    };
}

// Stores a document with the password "secret": the binary format takes the
// password itself, the XML format its encryption data (LibreOffice writes
// only the "Standard" kind). Errors end the program instead of a dialog that
// would wait forever.
constexpr const char* EncryptMacro = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE script:module PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "module.dtd">
<script:module xmlns:script="http://openoffice.org/2000/script" script:name="Module1" script:language="StarBasic">
Sub Encrypt(source As String, target As String, filter As String)
  On Error GoTo Done
  Dim load(0) As New com.sun.star.beans.PropertyValue
  load(0).Name = &quot;Hidden&quot;
  load(0).Value = True
  doc = StarDesktop.loadComponentFromURL(ConvertToURL(source), &quot;_blank&quot;, 0, load())
  Dim store(1) As New com.sun.star.beans.PropertyValue
  store(0).Name = &quot;FilterName&quot;
  store(0).Value = filter
  If filter = &quot;MS Word 2007 XML&quot; Then
    Dim key(1) As New com.sun.star.beans.NamedValue
    key(0).Name = &quot;OOXPassword&quot;
    key(0).Value = &quot;secret&quot;
    key(1).Name = &quot;CryptoType&quot;
    key(1).Value = &quot;Standard&quot;
    store(1).Name = &quot;EncryptionData&quot;
    store(1).Value = key()
  Else
    store(1).Name = &quot;Password&quot;
    store(1).Value = &quot;secret&quot;
  End If
  doc.storeToURL(ConvertToURL(target), store())
  doc.close(True)
Done:
  StarDesktop.terminate()
End Sub
</script:module>
)";

// An encrypted container: a compound file, never the zip of a plain .docx,
// in which the sample's text cannot be read.
bool IsEncryptedSample(const fs::path& path) {
    const std::string data = ReadFile(path);
    const std::string text = "Second part text";
    std::string wide;
    for (char c : text)
        wide += {c, '\0'};
    return data.rfind("\xD0\xCF\x11\xE0", 0) == 0 && data.find(text) == std::string::npos &&
           data.find(wide) == std::string::npos;
}

// Counts the runs of the word processor and hands them to the real one.
struct TCountingLauncher {
    std::shared_ptr<int> Runs = std::make_shared<int>(0);
    TProcessLauncher Launcher() const {
        TProcessLauncher launcher = DefaultProcessLauncher();
        auto runs = Runs;
        auto run = launcher.Run;
        launcher.Run = [runs, run](const std::vector<std::string>& argv,
                                   const TConfinement& confinement, std::chrono::seconds limit) {
            ++*runs;
            return run(argv, confinement, limit);
        };
        return launcher;
    }
};

bool LogHas(std::size_t from, const std::string& text) {
    for (const auto& line : LogLines().LinesFrom(from))
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// The pages made from the sources' text: no title, cover or source
// information pages.
std::vector<std::string> ContentPages(const std::vector<TZipEntry>& entries) {
    std::vector<std::string> pages;
    for (const auto& e : entries)
        if (e.Name.rfind("OEBPS/", 0) == 0 && e.Name.ends_with(".html") &&
            e.Name != "OEBPS/title.html" && e.Name != "OEBPS/cover.html" &&
            e.Data.find("<div class=\"sourceinfo\"") == std::string::npos)
            pages.push_back(e.Data);
    return pages;
}

class WordImport : public TBuildFixture {
protected:
    static void SetUpTestSuite() {
        if (FindProgramOnPath("soffice").empty())
            return;
        // ctest runs each test in a process of its own: LibreOffice makes the
        // fixtures once for the build tree (again when they or LibreOffice's
        // version change); the other processes wait for them and take them.
        const std::string soffice = FindProgramOnPath("soffice");
        const std::string key = std::to_string(std::hash<std::string>{}(
            SampleHtml() + EncryptMacro + TinyPngBase64 + RussianDocxParts().back().second +
            InstalledWordProcessorVersion(soffice)));
        const fs::path cache = fs::path(QM_TEST_CACHE_DIR) / ("word-" + key);
        fs::create_directories(cache.parent_path());
        const int lock =
            open((cache.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0) << cache;
        flock(lock, LOCK_EX);
        if (!fs::exists(cache / "made")) {
            fs::remove_all(cache);
            MakeFixtures(cache, soffice);
            WriteFile(cache / "made", "");
        }
        close(lock);
        Fixtures = cache;
    }

    static void MakeFixtures(const fs::path& dir, const std::string& soffice) {
        WriteFile(dir / "sample.html", SampleHtml());
        const std::string profile = (dir / "profile").string();
        WriteFile(dir / "profile" / "user" / "registrymodifications.xcu",
                  PrivateProfileSettings(InstalledWordProcessorVersion(soffice)));
        auto convert = [&](const std::string& filter, const std::string& input) {
            RunWithTimeLimit({soffice, "--headless", "--norestore", "--nologo", "--nolockcheck",
                              "-env:UserInstallation=file://" + profile, "--convert-to", filter,
                              "--outdir", dir.string(), input},
                             std::chrono::seconds(180));
        };
        convert("docx:MS Word 2007 XML", (dir / "sample.html").string());
        convert("doc:MS Word 97", (dir / "sample.docx").string());
        convert("rtf:Rich Text Format", (dir / "sample.docx").string());
        WriteZip(dir / "russian-source.docx", RussianDocxParts());
        convert("doc:MS Word 97", (dir / "russian-source.docx").string());
        // The command line cannot store with a password; a macro in the
        // private profile's own library can.
        const fs::path module = dir / "profile" / "user" / "basic" / "Standard" / "Module1.xba";
        if (fs::is_regular_file(module)) {
            WriteFile(module, EncryptMacro);
            auto encrypt = [&](const std::string& target, const std::string& filter) {
                RunWithTimeLimit({soffice, "--headless", "--norestore", "--nologo", "--nolockcheck",
                                  "-env:UserInstallation=file://" + profile,
                                  "macro:///Standard.Module1.Encrypt(\"" +
                                      (dir / "sample.docx").string() + "\",\"" +
                                      (dir / target).string() + "\",\"" + filter + "\")"},
                                 std::chrono::seconds(120));
            };
            encrypt("locked.docx", "MS Word 2007 XML");
            encrypt("locked.doc", "MS Word 97");
        }
    }

    void SetUp() override {
        if (Fixtures.empty())
            GTEST_SKIP() << "LibreOffice (soffice) is not installed";
        TBuildFixture::SetUp();
    }

    // A fixture copied into the sources folder under the given name.
    std::string Document(const std::string& fixture, const std::string& name) {
        const fs::path from = Fixtures / fixture;
        if (!fs::is_regular_file(from))
            ADD_FAILURE() << "LibreOffice did not make " << fixture;
        const fs::path to = Out.Path() / "src" / name;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to.string();
    }

    static inline fs::path Fixtures;
};

TEST_F(WordImport, DocxDocAndRtfBecomeOneValidBookWithOneStart) {
    TCountingLauncher counter;
    // Two sources of the same name from different folders must not collide.
    fs::create_directories(Out.Path() / "src" / "other");
    const std::vector<std::string> sources = {Document("sample.docx", "a.docx"),
                                              Document("sample.doc", "a.doc"),
                                              Document("sample.rtf", "other/a.rtf")};
    TEPubObject builder(Job(sources), Host);
    builder.SetWordProcessor(counter.Launcher(), std::chrono::seconds(120));
    builder.Build();

    EXPECT_EQ(*counter.Runs, 1);
    EXPECT_TRUE(builder.SkippedSources().empty()) << builder.SkippedSources().front();
    ASSERT_EQ(Host.Books.size(), 1u);
    auto check = RunEpubCheck(Host.Books[0]);
    EXPECT_TRUE(check.Valid) << check.Report;

    const auto entries = ReadZip(Host.Books[0]);
    const auto pages = ContentPages(entries);
    // Each source splits at its two headings.
    EXPECT_EQ(pages.size(), 6u);
    int chapters = 0, sections = 0;
    const std::regex bold("<(b|strong)\\b[^>]*>bold\\s+words</"),
        italic("<(i|em)\\b[^>]*>italic\\s+words</");
    const std::regex picture("<img\\b[^>]*src=\"([^\"]+)\"");
    for (const auto& page : pages) {
        const bool chapter = page.find("Chapter One") != std::string::npos;
        const bool section = page.find("Section Two") != std::string::npos;
        EXPECT_FALSE(chapter && section) << page;
        chapters += chapter;
        sections += section;
        if (!chapter)
            continue;
        EXPECT_TRUE(std::regex_search(page, bold)) << page;
        EXPECT_TRUE(std::regex_search(page, italic)) << page;
        EXPECT_THAT(page, HasSubstr("caf\xC3\xA9"));
        EXPECT_THAT(page, HasSubstr("<table"));
        EXPECT_THAT(page, HasSubstr("cell B1"));
        std::smatch img;
        ASSERT_TRUE(std::regex_search(page, img, picture)) << page;
        // The picture is in the book, next to nothing outside it.
        const std::string src = img[1];
        EXPECT_EQ(src.find(".."), std::string::npos) << src;
        bool found = false;
        for (const auto& e : entries)
            found = found || (e.Name.ends_with("/" + src.substr(src.rfind('/') + 1)) &&
                              e.Name.find("OEBPS/") == 0);
        EXPECT_TRUE(found) << src;
    }
    EXPECT_EQ(chapters, 3);
    EXPECT_EQ(sections, 3);
}

// A .doc or .rtf book is what the document says it is: its title, author
// and language, and a numbered list that goes on after a paragraph keeps
// counting.
TEST_F(WordImport, DocAndRtfBooksTakeWhatTheDocumentSaysOfItself) {
    const struct {
        const char* Fixture;
        const char* Name;
        const char* Title;
        const char* Author;
        const char* Language;
    } cases[] = {
        {"sample.doc", "report.doc", "Sample", "Ann Example", nullptr},
        {"sample.rtf", "report.rtf", "Sample", "Ann Example", nullptr},
        {"russian-source.doc", "russian.doc", nullptr, nullptr, "ru"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fixture);
        Host.Books.clear();
        TEPubObject builder(Job({Document(c.Fixture, c.Name)}), Host);
        builder.Build();
        ASSERT_EQ(Host.Books.size(), 1u);
        const auto check = RunEpubCheck(Host.Books[0]);
        EXPECT_TRUE(check.Valid) << check.Report;
        const auto entries = ReadZip(Host.Books[0]);
        const std::string opf = EntryText(entries, "OEBPS/content.opf");
        if (c.Title) {
            EXPECT_THAT(opf, HasSubstr(std::string("<dc:title>") + c.Title + "</dc:title>"));
            EXPECT_THAT(opf, HasSubstr(std::string(">") + c.Author + "</dc:creator>"));
            std::string text;
            for (const auto& page : ContentPages(entries))
                text += page;
            EXPECT_THAT(text, HasSubstr("3. third item"));
            EXPECT_THAT(text, Not(HasSubstr("start=")));
        }
        if (c.Language) {
            EXPECT_THAT(opf, HasSubstr(std::string("<dc:language>") + c.Language));
        }
    }
}

// The private profile records the installed version as seen, so that the
// word processor skips its first-start graphics test; the page it writes is
// the same as from a profile without it.
TEST_F(WordImport, ProfileWithTheVersionSeenGivesTheSamePage) {
    const std::string soffice = FindProgramOnPath("soffice");
    const std::string version = InstalledWordProcessorVersion(soffice);
    ASSERT_FALSE(version.empty()) << soffice;
    const std::string source = Document("sample.rtf", "letter.rtf");
    std::vector<std::string> pages;
    for (const bool seen : {true, false}) {
        const fs::path work = Out.Path() / (seen ? "seen" : "unseen");
        if (!seen)
            WriteFile(work / "profile" / "user" / "registrymodifications.xcu",
                      PrivateProfileSettings(""));
        TMSWordObj word(work.string());
        word.Prepare({source});
        ASSERT_TRUE(word.StartWord()) << word.StartProblem();
        const std::string settings =
            ReadFile(work / "profile" / "user" / "registrymodifications.xcu");
        EXPECT_EQ(settings.find("<prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\"><value>" +
                                version + "</value>") != std::string::npos,
                  seen)
            << settings;
        const fs::path html = work / "page" / "letter.html";
        fs::create_directories(html.parent_path());
        const TResult converted = word.ConvertToHtml(source, html.string());
        ASSERT_TRUE(converted.IsOk()) << converted.Error();
        pages.push_back(ReadFile(html));
    }
    EXPECT_THAT(pages[0], HasSubstr("Second part text."));
    EXPECT_EQ(pages[0], pages[1]);
}

TEST_F(WordImport, BookWithoutWordSourcesNeverRunsIt) {
    TCountingLauncher counter;
    TEPubObject builder(Job({Source("page.html")}), Host);
    builder.SetWordProcessor(counter.Launcher(), std::chrono::seconds(120));
    builder.Build();
    EXPECT_EQ(*counter.Runs, 0);
    EXPECT_EQ(Host.Books.size(), 1u);
}

TEST_F(WordImport, CorruptDocumentIsSkippedAndTheOtherConverts) {
    const std::string broken = Out.Path() / "src" / "broken.docx";
    // A zip signature followed by noise: the word processor cannot load it.
    std::string noise = "PK\x03\x04";
    for (unsigned x = 7, i = 0; i < 300; ++i, x = x * 1103515245u + 12345u)
        noise.push_back(static_cast<char>(x >> 16));
    WriteFile(broken, noise);
    const std::size_t logStart = LogLines().Count();
    TEPubObject builder(Job({broken, Document("sample.rtf", "good.rtf")}), Host);
    builder.Build();

    ASSERT_EQ(builder.SkippedSources().size(), 1u);
    EXPECT_THAT(builder.SkippedSources()[0], HasSubstr(broken + ": "));
    EXPECT_TRUE(LogHas(logStart, broken + ": "));
    ASSERT_EQ(Host.Books.size(), 1u);
    const auto pages = ContentPages(ReadZip(Host.Books[0]));
    EXPECT_EQ(pages.size(), 2u);
}

// LibreOffice without an interaction handler cannot ask for the password:
// the documents are refused, neither a hang nor an empty page. The .docx is
// refused before the word processor sees it, saying why.
TEST_F(WordImport, PasswordProtectedDocumentsAreSkippedAndTheOtherConverts) {
    const std::string lockedDocx = Document("locked.docx", "locked.docx");
    const std::string lockedDoc = Document("locked.doc", "locked.doc");
    for (const auto& locked : {lockedDocx, lockedDoc})
        ASSERT_TRUE(IsEncryptedSample(locked)) << locked << " is not encrypted";
    TCountingLauncher counter;
    const std::size_t logStart = LogLines().Count();
    TEPubObject builder(Job({lockedDocx, Document("sample.rtf", "good.rtf"), lockedDoc}), Host);
    builder.SetWordProcessor(counter.Launcher(), std::chrono::seconds(120));
    builder.Build();

    // The shared run ended by itself: no document stopped it.
    EXPECT_EQ(*counter.Runs, 1);
    const std::string reason = ": the word processor could not convert it";
    const std::string protectedReason =
        ": the document is protected by a password; save it without one and convert it again";
    EXPECT_THAT(builder.SkippedSources(),
                ElementsAre(lockedDocx + protectedReason, lockedDoc + reason));
    EXPECT_TRUE(LogHas(logStart, lockedDocx + protectedReason));
    EXPECT_TRUE(LogHas(logStart, lockedDoc + reason));
    ASSERT_EQ(Host.Books.size(), 1u);
    auto check = RunEpubCheck(Host.Books[0]);
    EXPECT_TRUE(check.Valid) << check.Report;
    const auto pages = ContentPages(ReadZip(Host.Books[0]));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_THAT(pages[0], HasSubstr("Chapter One"));
    EXPECT_THAT(pages[1], HasSubstr("Second part text"));
}

// A run of several books shares one word processor: it starts once for all.
TEST_F(WordImport, BooksSharingTheWordProcessorStartItOnce) {
    TCountingLauncher counter;
    TScratchDir shared;
    TMSWordObj word(shared.File("word"), counter.Launcher());
    const std::string docx = Document("sample.docx", "first.docx");
    const std::string rtf = Document("sample.rtf", "second.rtf");
    word.Prepare({docx, rtf});
    for (const auto& source : {docx, rtf}) {
        TEPubObject builder(Job({source}), Host);
        builder.ShareWordProcessor(word);
        builder.Build();
        EXPECT_TRUE(builder.SkippedSources().empty()) << source;
    }
    EXPECT_EQ(*counter.Runs, 1);
    ASSERT_EQ(Host.Books.size(), 2u);
    for (const auto& book : Host.Books) {
        std::string text;
        for (const auto& page : ContentPages(ReadZip(book)))
            text += page;
        EXPECT_THAT(text, HasSubstr("<b>bold words</b>")) << book;
        EXPECT_THAT(text, HasSubstr("Second part text")) << book;
    }

    // The command line does the same for books given one by one, built one
    // at a time (several at once deal them out over several). A run is
    // noted by bubblewrap when it makes the sandbox, as the word processor
    // inside cannot reach the note.
    const fs::path bin = shared.Path() / "bin";
    fs::create_directories(bin);
    const std::string note = "echo run >> '" + shared.File("runs") + "' 2>/dev/null\n";
    const std::string wrapper = (bin / "soffice").string();
    WriteFile(wrapper,
              "#!/bin/sh\n" + note + "exec '" + FindProgramOnPath("soffice") + "' \"$@\"\n");
    std::vector<std::string> wrappers = {wrapper};
    if (const std::string bwrap = FindProgramOnPath("bwrap"); !bwrap.empty()) {
        WriteFile(bin / "bwrap", "#!/bin/sh\ncase \" $* \" in *\" --convert-to \"*) " + note +
                                     ";; esac\nexec '" + bwrap + "' \"$@\"\n");
        wrappers.push_back((bin / "bwrap").string());
    }
    for (const auto& program : wrappers)
        fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    fs::create_directories(Out.Path() / "cli");
    auto run =
        RunProgram({CliPath, "--temp-dir", (Out.Path() / "tmp").string(), "--jobs", "1", "--output",
                    (Out.Path() / "cli").string(), docx, Source("page.html"), rtf});
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_EQ(ReadFile(shared.File("runs")), "run\n");
    for (const char* book : {"first.epub", "page.epub", "second.epub"})
        EXPECT_TRUE(fs::is_regular_file(Out.Path() / "cli" / book)) << book << run.Err;
    // Nothing of the shared word processor stays behind.
    for (const auto& left : fs::recursive_directory_iterator(Out.Path() / "tmp" / "quillmint"))
        ADD_FAILURE() << "left behind: " << left.path();
}

TEST_F(WordImport, MissingWordProcessorSkipsItsSourcesWithALogLine) {
    TProcessLauncher absent = DefaultProcessLauncher();
    absent.FindProgram = [] { return std::string(); };
    const std::string doc = Source("letter.docx", "{\\rtf1\\ansi A letter.\\par}");
    const std::size_t logStart = LogLines().Count();
    TEPubObject builder(Job({doc, Source("page.html")}), Host);
    builder.SetWordProcessor(absent, std::chrono::seconds(120));
    builder.Build();

    ASSERT_EQ(builder.SkippedSources().size(), 1u);
    const std::string missing = doc + ": LibreOffice is needed for word-processor documents, but "
                                      "its soffice program was not found on PATH; install it "
                                      "(on Debian and Ubuntu: apt install libreoffice-writer)";
    EXPECT_EQ(builder.SkippedSources()[0], missing);
    EXPECT_TRUE(LogHas(logStart, missing));

    // The command line without LibreOffice on PATH: the line and exit code 1.
    TScratchDir empty;
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", empty.Path().c_str(), 1);
    auto run = RunProgram({CliPath, "--temp-dir", (Out.Path() / "tmp").string(), "--output",
                           (Out.Path() / "out").string(), doc});
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
    EXPECT_THAT(run.Err, HasSubstr(missing));
}

// Starts of a word processor kept running, counted, each process's id kept;
// confined by the given mechanism, or not at all for a stand-in of the test's own.
struct TCountingStarter {
    std::shared_ptr<std::vector<pid_t>> Started = std::make_shared<std::vector<pid_t>>();
    TProcessStarter Starter(std::optional<TConfinementKind> kind) const {
        auto started = Started;
        return
            [started, kind](const std::vector<std::string>& argv, const TConfinement& confinement) {
                TRunningProcess process =
                    kind ? StartConfined(argv, confinement, *kind) : StartUnconfined(argv);
                if (process.Status == TRunStatus::Exited)
                    started->push_back(process.Id());
                return process;
            };
    }
};

TMSWordObj KeptRunning(const std::string& workDir, const TCountingStarter& counter,
                       std::chrono::seconds limit = std::chrono::seconds(120),
                       std::optional<TConfinementKind> kind = AvailableConfinement()) {
    TProcessLauncher launcher = DefaultProcessLauncher();
    launcher.Start = counter.Starter(kind);
    return TMSWordObj(workDir, launcher, limit, TWordMode::KeptRunning);
}

// A file the documents below link to from outside their folder.
const std::string SecretSentence = "The walrus keeps seventeen purple umbrellas.";

// An .rtf that links the secret picture and text by absolute paths.
std::string LinkingRtf(const fs::path& secretDir) {
    return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}\n"
           "\\pard Own text before.\\par\n"
           "\\pard {\\field{\\*\\fldinst INCLUDEPICTURE \"" +
           (secretDir / "secret.png").string() +
           "\" \\\\d}{\\fldrslt }}\\par\n"
           "\\pard {\\field{\\*\\fldinst INCLUDETEXT \"" +
           (secretDir / "secret.txt").string() +
           "\"}{\\fldrslt }}\\par\n"
           "\\pard Own text after.\\par\n}\n";
}

// A .docx whose picture is a relationship to the secret picture with
// TargetMode="External", shown both as a drawing and as a VML shape, and
// which includes the secret picture and text through fields.
void WriteLinkingDocx(const fs::path& path, const fs::path& secretDir) {
    const std::string png = (secretDir / "secret.png").string();
    const std::string txt = (secretDir / "secret.txt").string();
    auto field = [](const std::string& instruction) {
        return "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
               "xml:space=\"preserve\"> " +
               instruction +
               " </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"
               "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
    };
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
        {"word/_rels/document.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/image\" Target=\"file://" +
             png + "\" TargetMode=\"External\"/></Relationships>"},
        {"word/document.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
         "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
         "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>"
         "<w:p><w:r><w:t>Own text before.</w:t></w:r></w:p>"
         "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"254000\" cy=\"254000\"/>"
         "<wp:docPr id=\"1\" name=\"Picture 1\"/><a:graphic><a:graphicData "
         "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
         "<pic:nvPicPr><pic:cNvPr id=\"1\" name=\"secret.png\"/><pic:cNvPicPr/></pic:nvPicPr>"
         "<pic:blipFill><a:blip r:link=\"rId9\"/><a:stretch><a:fillRect/></a:stretch>"
         "</pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"254000\" "
         "cy=\"254000\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>"
         "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>"
         "<w:p><w:r><w:pict><v:shape style=\"width:20pt;height:20pt\"><v:imagedata "
         "r:id=\"rId9\"/></v:shape></w:pict></w:r></w:p>" +
             field("INCLUDEPICTURE \"" + png + "\" \\d") + field("INCLUDETEXT \"" + txt + "\"") +
             "<w:p><w:r><w:t>Own text after.</w:t></w:r></w:p></w:body></w:document>"}};
    int error = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
        zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error), &zip_discard);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, data] : entries) {
        zip_source_t* source = zip_source_buffer(archive.get(), data.data(), data.size(), 0);
        ASSERT_GE(zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive.get()), 0);
    archive.release();
}

// A document naming files outside its folder: without confinement the word
// processor copies the linked picture (the .rtf) or links it from the page
// (the .docx); through the command line neither the picture nor the included
// text reaches the book, whichever confinement the machine offers.
TEST_F(WordImport, FilesLinkedFromOutsideStayOutOfTheBook) {
    TScratchDir secret;
    const std::string secretPng = DecodeBase64(TinyPngBase64);
    WriteFile(secret.Path() / "secret.png", secretPng);
    WriteFile(secret.Path() / "secret.txt", SecretSentence + "\n");
    const std::string rtf = Source("linking.rtf", LinkingRtf(secret.Path()));
    const std::string docx = (Out.Path() / "src" / "linking.docx").string();
    WriteLinkingDocx(docx, secret.Path());

    // The fixtures do reach out when nothing stops them.
    {
        TScratchDir open;
        const TProcessLauncher unconfined = {
            [] { return FindProgramOnPath("soffice"); },
            [](const std::vector<std::string>& argv, const TConfinement&,
               std::chrono::seconds limit) { return RunWithTimeLimit(argv, limit); }};
        TMSWordObj word(open.File("work"), unconfined);
        word.Prepare({rtf, docx});
        ASSERT_TRUE(word.StartWord());
        ASSERT_TRUE(word.ConvertToHtml(rtf, open.File("rtf.htm")));
        bool copied = false;
        for (const auto& entry : fs::directory_iterator(open.Path()))
            copied = copied ||
                     (entry.path().extension() == ".png" && ReadFile(entry.path()) == secretPng);
        EXPECT_TRUE(copied) << "the word processor no longer copies linked pictures";
        ASSERT_TRUE(word.ConvertToHtml(docx, open.File("docx.htm")));
        EXPECT_TRUE(std::regex_search(ReadFile(open.File("docx.htm")),
                                      std::regex("<img\\b[^>]*src=\"[^\"]*secret\\.png\"")));
    }

    // The second run finds a bubblewrap that cannot make a sandbox, as on a
    // machine without user namespaces.
    const fs::path noSandbox = Out.Path() / "nosandbox";
    fs::create_directories(noSandbox);
    WriteFile(noSandbox / "bwrap", "#!/bin/sh\nexit 1\n");
    fs::permissions(noSandbox / "bwrap", fs::perms::owner_exec, fs::perm_options::add);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const struct {
        const char* Name;
        std::string Path;
    } machines[] = {{"as found", path}, {"no namespaces", noSandbox.string() + ":" + path}};
    for (const auto& machine : machines) {
        for (const auto& source : {rtf, docx}) {
            SCOPED_TRACE(std::string(machine.Name) + ", " + source);
            const fs::path out = Out.Path() / "cli" / machine.Name;
            fs::create_directories(out);
            setenv("PATH", machine.Path.c_str(), 1);
            auto run = RunProgram({CliPath, "--temp-dir", (Out.Path() / "tmp").string(), "--output",
                                   out.string(), source});
            setenv("PATH", path.c_str(), 1);
            const fs::path book = out / (fs::path(source).stem().string() + ".epub");
            if (!fs::exists(book)) {
                // Only a machine that cannot confine the word processor at all
                // may refuse, and must say so.
                EXPECT_THAT(run.Out + run.Err, HasSubstr("cannot be shut off from other files"));
                continue;
            }
            EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
            auto check = RunEpubCheck(book);
            EXPECT_TRUE(check.Valid) << check.Report;
            std::string text;
            for (const auto& e : ReadZip(book)) {
                EXPECT_EQ(e.Data.find(secretPng), std::string::npos) << e.Name;
                EXPECT_EQ(e.Data.find("walrus"), std::string::npos) << e.Name;
                const std::string ext = LowerAscii(fs::path(e.Name).extension().string());
                EXPECT_TRUE(ext != ".png" && ext != ".jpg" && ext != ".gif") << e.Name;
                if (e.Name.ends_with(".html"))
                    text += e.Data;
            }
            EXPECT_TRUE(std::regex_search(text, std::regex("Own\\s+text\\s+before\\."))) << text;
            EXPECT_TRUE(std::regex_search(text, std::regex("Own\\s+text\\s+after\\."))) << text;
        }
    }

    // A word processor kept running: it reaches out when nothing stops it,
    // and in every confinement this machine offers it does not.
    if (FindUnoPython().empty())
        return;
    const struct {
        const char* Name;
        std::optional<TConfinementKind> Kind; // none: unconfined
    } ways[] = {{"kept running, unconfined", std::nullopt},
                {"kept running, as found", AvailableConfinement()},
                {"kept running, Landlock", TConfinementKind::Landlock}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.Name);
        TScratchDir work;
        TCountingStarter counter;
        TMSWordObj word =
            KeptRunning(work.File("word"), counter, std::chrono::seconds(120), way.Kind);
        ASSERT_TRUE(word.StartWord());
        const TResult fromRtf = word.ConvertToHtml(rtf, work.File("rtf.htm"));
        if (way.Kind && !fromRtf) {
            // Only a mechanism this machine lacks may refuse, and must say so.
            EXPECT_THAT(fromRtf.Error(), HasSubstr("cannot be shut off from other files"));
            continue;
        }
        ASSERT_TRUE(fromRtf) << fromRtf.Error();
        const TResult fromDocx = word.ConvertToHtml(docx, work.File("docx.htm"));
        ASSERT_TRUE(fromDocx) << fromDocx.Error();
        bool copied = false;
        for (const auto& entry : fs::directory_iterator(work.Path()))
            copied = copied ||
                     (entry.path().extension() == ".png" && ReadFile(entry.path()) == secretPng);
        const std::string pages = ReadFile(work.File("rtf.htm")) + ReadFile(work.File("docx.htm"));
        EXPECT_THAT(pages, HasSubstr("Own text after."));
        if (!way.Kind) {
            EXPECT_TRUE(copied)
                << "the kept-running word processor no longer copies linked pictures";
            continue;
        }
        EXPECT_FALSE(copied);
        EXPECT_THAT(pages, Not(HasSubstr("walrus")));
        EXPECT_EQ(counter.Started->size(), 1u);
    }
}

// Whether a process whose command line holds these arguments, in order, is alive.
bool ProcessWithArguments(const std::string& args) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (ReadFile(entry.path() / "cmdline").find(args) != std::string::npos)
            return true;
    }
    return false;
}

// Polls, up to a generous bound, until the condition holds.
bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1200; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// The command line killed outright while the word processor works: the word
// processor goes too, in a sandbox and under Landlock alike.
// The version comes from the installation the program belongs to, through a
// link as /usr/bin/soffice is one; anything but a plain version is ignored.
TEST(WordProcessorProfile, RecordsTheVersionOfTheInstalledProgram) {
    const struct {
        const char* Registry; // nullptr: no registry at all
        std::string Expected;
    } cases[] = {
        {"<prop oor:name=\"ooSetupName\">\n <value>X</value>\n</prop>\n"
         "<prop oor:name=\"ooSetupVersion\">\n  <value>9.3</value>\n</prop>",
         "9.3"},
        {"<prop oor:name=\"ooSetupVersion\"><value>9.3\"/><x a=\"</value></prop>", ""},
        {"<prop oor:name=\"ooSetupVersionAboutBox\"><value>9.3.1</value></prop>", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        TScratchDir scratch;
        WriteFile(scratch.Path() / "install/program/soffice", "#!/bin/sh\n");
        if (c.Registry)
            WriteFile(scratch.Path() / "install/share/registry/main.xcd", c.Registry);
        fs::create_directories(scratch.Path() / "bin");
        fs::create_symlink("../install/program/soffice", scratch.Path() / "bin/soffice");
        const std::string program = (scratch.Path() / "bin/soffice").string();
        EXPECT_EQ(InstalledWordProcessorVersion(program), c.Expected) << program;

        TProcessLauncher launcher;
        launcher.FindProgram = [program] { return program; };
        launcher.Run = [](const std::vector<std::string>&, const TConfinement&,
                          std::chrono::seconds) { return TRunOutcome{}; };
        TMSWordObj word(scratch.File("work"), launcher);
        ASSERT_TRUE(word.StartWord()) << word.StartProblem();
        const std::string settings =
            ReadFile(scratch.Path() / "work/profile/user/registrymodifications.xcu");
        EXPECT_EQ(settings, PrivateProfileSettings(c.Expected));
        EXPECT_EQ(settings.find("ooSetupLastVersion") != std::string::npos, !c.Expected.empty());
        EXPECT_THAT(settings, HasSubstr("BlockUntrustedRefererLinks"));
    }
}

TEST(WordProcessorRun, DiesWithTheProgramThatStartedIt) {
    TScratchDir dir;
    const TSettingsHome home(dir.Path() / "home");
    const fs::path bin = dir.Path() / "bin", noSandbox = dir.Path() / "nosandbox";
    fs::create_directories(bin);
    fs::create_directories(noSandbox);
    // A duration no other process uses marks the stand-in among all processes.
    const std::string marker = "7" + std::to_string(::getpid()) + ".5";
    WriteFile(bin / "soffice", "#!/bin/sh\nexec sleep " + marker + "\n");
    WriteFile(noSandbox / "bwrap", "#!/bin/sh\nexit 1\n");
    for (const auto& program : {bin / "soffice", noSandbox / "bwrap"})
        fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    const std::string rtf = dir.File("letter.rtf");
    WriteFile(rtf, "{\\rtf1\\ansi Letter.\\par}\n");
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const struct {
        const char* Name;
        std::string Path;
    } machines[] = {{"as found", bin.string() + ":" + path},
                    {"no namespaces", noSandbox.string() + ":" + bin.string() + ":" + path}};
    for (const auto& machine : machines) {
        SCOPED_TRACE(machine.Name);
        const std::string pathEntry = "PATH=" + machine.Path;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("PATH=", 0) != 0)
                env.emplace_back(*e);
        env.push_back(pathEntry);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // Folders of its own: the killed run leaves its work behind.
        const fs::path tmp = dir.Path() / machine.Name / "tmp";
        const fs::path out = dir.Path() / machine.Name / "out";
        fs::create_directories(tmp);
        fs::create_directories(out);
        std::vector<std::string> argv = {CliPath,    "--temp-dir", tmp.string(),
                                         "--output", out.string(), rtf};
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        pid_t cli = -1;
        const int rc = posix_spawn(&cli, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
        const std::string sleeper = std::string("sleep") + '\0' + marker;
        const bool started = Eventually([&] { return ProcessWithArguments(sleeper); });
        ::kill(cli, SIGKILL);
        int status = 0;
        ::waitpid(cli, &status, 0);
        ASSERT_TRUE(started);
        EXPECT_TRUE(Eventually([&] { return !ProcessWithArguments(sleeper); }));
    }
}

// A shell script standing in for the word processor, its runs counted; it
// runs unconfined, as it lives in the test's own folder.
TProcessLauncher FakeWordProcessor(const std::string& program, const std::string& script,
                                   int& runs) {
    WriteFile(program, script);
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    return {[program] { return program; },
            [&runs](const std::vector<std::string>& argv, const TConfinement&,
                    std::chrono::seconds limit) {
                ++runs;
                return RunWithTimeLimit(argv, limit);
            }};
}

// Announces a.docx and b.rtf together, then converts each into a.htm and
// b.htm; both must succeed.
void ConvertBothDocuments(TScratchDir& dir, const TProcessLauncher& launcher) {
    TMSWordObj word(dir.File("work"), launcher, std::chrono::seconds(30));
    const std::string a = dir.File("a.docx"), b = dir.File("b.rtf");
    WriteFile(a, "x");
    WriteFile(b, "y");
    word.Prepare({a, b});
    ASSERT_TRUE(word.StartWord());
    const TResult first = word.ConvertToHtml(a, dir.File("a.htm"));
    EXPECT_TRUE(first) << first.Error();
    const TResult second = word.ConvertToHtml(b, dir.File("b.htm"));
    EXPECT_TRUE(second) << second.Error();
}

// A document that crashes the shared run: the others still convert one by
// one, as does the one that crashed only in company.
TEST_F(WordImport, CrashedRunFallsBackToOneRunPerDocument) {
    TScratchDir dir;
    // Converts one document per run; a run of several dies by a signal.
    int runs = 0;
    const TProcessLauncher crashing = FakeWordProcessor(
        dir.File("crash.sh"),
        "#!/bin/sh\n"
        "prev=; out=; last=\n"
        "for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; last=$a; done\n"
        "[ $# -gt 10 ] && kill -9 $$\n"
        "stem=$(basename \"$last\"); stem=${stem%.*}\n"
        "printf '<html><body><p>%s</p></body></html>' \"$stem\" > \"$out/$stem.html\"\n",
        runs);
    ConvertBothDocuments(dir, crashing);
    EXPECT_EQ(runs, 3);
    EXPECT_THAT(ReadFile(dir.File("b.htm")), HasSubstr("<p>w1</p>"));
}

// A program that never finishes: the time limit ends it, and a shared run
// that hung falls back to one run per document.
TEST_F(WordImport, HangingWordProcessorIsStoppedAtTheTimeLimit) {
    TScratchDir dir;
    int runs = 0;
    const TProcessLauncher hanging =
        FakeWordProcessor(dir.File("hang.sh"), "#!/bin/sh\nsleep 60 &\nsleep 60\n", runs);
    TMSWordObj word(dir.File("work"), hanging, std::chrono::seconds(1));
    const std::string a = dir.File("a.docx"), b = dir.File("b.rtf");
    WriteFile(a, "x");
    WriteFile(b, "y");
    word.Prepare({a, b});
    ASSERT_TRUE(word.StartWord());
    const TResult first = word.ConvertToHtml(a, dir.File("a.htm"));
    EXPECT_FALSE(first);
    EXPECT_EQ(first.Error(), "the word processor took too long and was stopped");
    EXPECT_FALSE(word.ConvertToHtml(b, dir.File("b.htm")));
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(fs::exists(dir.File("a.htm")));
}

// A shared run that hangs or dies while writing its second document, or dies
// right after: the first page, finished before the run went on, is kept; the
// second, which may be cut short, is never used and that document runs again
// on its own.
TEST_F(WordImport, LastPageOfAStoppedRunIsConvertedAgain) {
    const std::string half = "printf '<html><body><p>Unsure w1.' > \"$out/w1.html\"\n";
    const std::string whole = "printf '<html><body><p>Unsure w1.</p></body></html>\\n' > "
                              "\"$out/w1.html\"\n";
    const struct {
        const char* Name;
        std::string Second;
        const char* Stop;
    } cases[] = {{"hang-half", half, "sleep 60\n"},
                 {"crash-half", half, "kill -9 $$\n"},
                 {"crash-whole", whole, "kill -9 $$\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TScratchDir dir;
        int runs = 0;
        const TProcessLauncher stopping = FakeWordProcessor(
            dir.File("stop.sh"),
            "#!/bin/sh\n"
            "prev=; out=; last=\n"
            "for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; last=$a; done\n"
            "if [ $# -gt 10 ]; then\n"
            "printf '<html><body><p>Whole w0 from the shared run.</p></body></html>\\n'"
            " > \"$out/w0.html\"\n" +
                c.Second + c.Stop +
                "fi\n"
                "stem=$(basename \"$last\"); stem=${stem%.*}\n"
                "printf '<html><body><p>Whole %s on its own.</p></body></html>\\n' \"$stem\""
                " > \"$out/$stem.html\"\n",
            runs);
        const std::string first = Source(std::string(c.Name) + "-first.docx", "{\\rtf1 x}");
        const std::string second = Source(std::string(c.Name) + "-second.rtf", "{\\rtf1 y}");
        const std::size_t books = Host.Books.size();
        TEPubObject builder(Job({first, second}), Host);
        builder.SetWordProcessor(stopping, std::chrono::seconds(1));
        builder.Build();

        EXPECT_EQ(runs, 2);
        EXPECT_TRUE(builder.SkippedSources().empty()) << builder.SkippedSources().front();
        ASSERT_EQ(Host.Books.size(), books + 1);
        // Pages this small carry their source information themselves.
        std::string text;
        for (const auto& e : ReadZip(Host.Books.back()))
            if (e.Name.rfind("OEBPS/", 0) == 0 && e.Name.ends_with(".html"))
                text += e.Data;
        EXPECT_THAT(text, HasSubstr("Whole w0 from the shared run."));
        EXPECT_THAT(text, HasSubstr("Whole w1 on its own."));
        EXPECT_THAT(text, Not(HasSubstr("Unsure w1")));
    }
}

// The pictures of a page cut short go with it: the page made again does not
// find them beside it.
TEST_F(WordImport, PicturesOfAPageCutShortAreDropped) {
    TScratchDir dir;
    int runs = 0;
    const TProcessLauncher crashing = FakeWordProcessor(
        dir.File("crash.sh"),
        std::string("#!/bin/sh\n"
                    "prev=; out=; last=\n"
                    "for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; last=$a; "
                    "done\n"
                    "stem=$(basename \"$last\"); stem=${stem%.*}\n"
                    "if [ $# -gt 10 ]; then\n"
                    "echo ") +
            TinyPngBase64 +
            " | base64 -d > \"$out/${stem}_html_cut.png\"\n"
            "printf '<html><body><p><img src=\"%s_html_cut.png\">' \"$stem\" > "
            "\"$out/$stem.html\"\n"
            "kill -9 $$\n"
            "fi\n"
            "printf '<html><body><p>Whole %s.</p></body></html>\\n' \"$stem\" > "
            "\"$out/$stem.html\"\n",
        runs);
    ConvertBothDocuments(dir, crashing);
    EXPECT_EQ(runs, 3);
    EXPECT_THAT(ReadFile(dir.File("b.htm")), HasSubstr("<p>Whole w1.</p>"));
    EXPECT_FALSE(fs::exists(dir.File("b_html_cut.png")));
}

// A document run on its own has no second chance: when the run dies, a whole
// page is kept and a page cut short is refused; when it hangs, even a page
// that looks whole may not be.
TEST_F(WordImport, LoneRunThatStopsKeepsOnlyAPageItSurelyFinished) {
    const std::string whole = "<html><body><p>Alone.</p></body></html>\\n";
    const std::string half = "<html><body><p>Alone.";
    const std::string notConverted = "the word processor could not convert it";
    const std::string timedOut = "the word processor took too long and was stopped";
    const struct {
        const char* Name;
        std::string Page;
        const char* Stop;
        std::string Error; // empty when the page is kept
    } cases[] = {{"whole, died", whole, "kill -9 $$\n", ""},
                 {"half, died", half, "kill -9 $$\n", notConverted},
                 {"whole, hung", whole, "sleep 60\n", timedOut}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TScratchDir dir;
        int runs = 0;
        const TProcessLauncher stopping = FakeWordProcessor(
            dir.File("stop.sh"),
            "#!/bin/sh\n"
            "prev=; out=\n"
            "for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; done\n"
            "printf '" +
                c.Page + "' > \"$out/w0.html\"\n" + c.Stop,
            runs);
        TMSWordObj word(dir.File("work"), stopping, std::chrono::seconds(1));
        const std::string a = dir.File("a.docx");
        WriteFile(a, "x");
        word.Prepare({a});
        ASSERT_TRUE(word.StartWord());
        const TResult result = word.ConvertToHtml(a, dir.File("a.htm"));
        EXPECT_EQ(result.IsOk(), c.Error.empty());
        EXPECT_EQ(result.Error(), c.Error);
        EXPECT_EQ(runs, 1);
        if (c.Error.empty())
            EXPECT_THAT(ReadFile(dir.File("a.htm")), HasSubstr("<p>Alone.</p>"));
        else
            EXPECT_FALSE(fs::exists(dir.File("a.htm")));
    }
}

// One word processor serves one document after another, books built around
// them included, and starts once; the pages are those of a conversion run.
TEST_F(WordImport, KeptRunningWordProcessorConvertsDocumentAfterDocumentWithOneStart) {
    if (FindUnoPython().empty())
        GTEST_SKIP() << "python3-uno is not installed";
    TCountingStarter counter;
    TScratchDir shared;
    TProcessLauncher launcher = DefaultProcessLauncher();
    launcher.Start = counter.Starter(AvailableConfinement());
    std::optional<TMSWordObj> word;
    word.emplace(shared.File("word"), launcher, std::chrono::seconds(120), TWordMode::KeptRunning);
    const std::string doc = Document("sample.doc", "first.doc");
    const std::string rtf = Document("sample.rtf", "second.rtf");
    const std::string russian = Document("russian-source.doc", "third.doc");
    ASSERT_TRUE(word->StartWord()) << word->StartProblem();
    EXPECT_TRUE(counter.Started->empty()) << "started before a document needed it";

    for (const auto& source : {doc, rtf}) {
        TEPubObject builder(Job({source}), Host);
        builder.ShareWordProcessor(*word);
        builder.Build();
        EXPECT_TRUE(builder.SkippedSources().empty()) << builder.SkippedSources().front();
    }
    ASSERT_EQ(Host.Books.size(), 2u);
    for (const auto& book : Host.Books) {
        auto check = RunEpubCheck(book);
        EXPECT_TRUE(check.Valid) << check.Report;
        std::string text;
        bool picture = false;
        for (const auto& e : ReadZip(book)) {
            if (e.Name.rfind("OEBPS/", 0) == 0 && e.Name.ends_with(".html"))
                text += e.Data;
            picture = picture || e.Data.rfind("\x89PNG", 0) == 0;
        }
        EXPECT_THAT(text, HasSubstr("<b>bold words</b>")) << book;
        EXPECT_THAT(text, HasSubstr("caf\xC3\xA9")) << book;
        EXPECT_THAT(text, HasSubstr("cell B1")) << book;
        EXPECT_THAT(text, HasSubstr("Second part text")) << book;
        EXPECT_TRUE(picture) << book;
    }

    // Straight through the object, against a conversion run of the same
    // document: the same page, its picture beside it under a lower-case name.
    const TResult converted = word->ConvertToHtml(russian, Out.File("kept.htm"));
    ASSERT_TRUE(converted) << converted.Error();
    EXPECT_THAT(ReadFile(Out.File("kept.htm")),
                HasSubstr("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"));
    const TResult again = word->ConvertToHtml(doc, Out.File("Kept Again.htm"));
    ASSERT_TRUE(again) << again.Error();
    {
        TMSWordObj batch(shared.File("batch"));
        ASSERT_TRUE(batch.StartWord());
        fs::create_directories(Out.Path() / "batch");
        ASSERT_TRUE(batch.ConvertToHtml(doc, Out.File("batch/Kept Again.htm")));
    }
    EXPECT_EQ(ReadFile(Out.File("Kept Again.htm")), ReadFile(Out.File("batch/Kept Again.htm")));
    const std::regex picture("src=\"(kept again_[^\"]+\\.png)\"");
    std::smatch img;
    const std::string page = ReadFile(Out.File("Kept Again.htm"));
    ASSERT_TRUE(std::regex_search(page, img, picture)) << page;
    EXPECT_TRUE(fs::is_regular_file(Out.Path() / img[1].str()));

    EXPECT_EQ(counter.Started->size(), 1u);
    EXPECT_EQ(word->KeptRunningStarts(), 1);
    // It ends with its object, helpers and all.
    const pid_t pid = counter.Started->front();
    ASSERT_EQ(::kill(pid, 0), 0);
    word.reset();
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_TRUE(Eventually([] {
        return !ProcessWithArguments("--accept=pipe,name=quillmint-" + std::to_string(::getpid()) +
                                     "-");
    }));
}

// A word processor that was killed is noticed and replaced: the next
// document converts.
TEST_F(WordImport, KilledKeptRunningWordProcessorIsReplaced) {
    if (FindUnoPython().empty())
        GTEST_SKIP() << "python3-uno is not installed";
    TCountingStarter counter;
    TScratchDir dir;
    TMSWordObj word = KeptRunning(dir.File("word"), counter);
    const std::string rtf = Document("sample.rtf", "a.rtf");
    const std::string doc = Document("sample.doc", "b.doc");
    ASSERT_TRUE(word.StartWord());
    ASSERT_TRUE(word.ConvertToHtml(rtf, dir.File("a.htm")));
    ASSERT_EQ(counter.Started->size(), 1u);
    ASSERT_EQ(::kill(counter.Started->back(), SIGKILL), 0);
    const TResult next = word.ConvertToHtml(doc, dir.File("b.htm"));
    ASSERT_TRUE(next) << next.Error();
    EXPECT_THAT(ReadFile(dir.File("b.htm")), HasSubstr("<b>bold words</b>"));
    EXPECT_EQ(counter.Started->size(), 2u);
}

// A stand-in for the driver script, run unconfined: it says it is ready,
// then hangs on a document that says "stall", refuses one that says
// "refuse", dies on one that says "crash", converts one that says "freeze"
// but answers no later ping, and otherwise writes the document's text as the page.
std::string StandInBridge(const std::string& path) {
    WriteFile(path, "#!/bin/sh\n"
                    "echo ready\n"
                    "tab=$(printf '\\t')\n"
                    "frozen=\n"
                    "while IFS=\"$tab\" read -r src page; do\n"
                    "  if [ \"$src\" = ping ]; then\n"
                    "    [ -n \"$frozen\" ] && sleep 60\n"
                    "    echo pong; continue\n"
                    "  fi\n"
                    "  text=$(cat \"$src\")\n"
                    "  case \"$text\" in\n"
                    "    stall) sleep 60 ;;\n"
                    "    refuse) echo 'failed IOException'; continue ;;\n"
                    "    crash) kill -9 $$ ;;\n"
                    "    freeze) frozen=1 ;;\n"
                    "  esac\n"
                    "  printf '<html><body><p>%s</p></body></html>\\n' \"$text\" > \"$page\"\n"
                    "  echo ok\n"
                    "done\n");
    fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
    return path;
}

// What each document comes to through a stand-in, and how many processes it
// took: one that hangs is stopped at the limit, one that kills the process is
// tried once more, one that is refused leaves the process running, a process
// that hangs between documents is replaced; the next document converts every time.
TEST_F(WordImport, KeptRunningWordProcessorOutlivesWhatADocumentDoesToIt) {
    TScratchDir dir;
    const std::string bridge = StandInBridge(dir.File("bridge.sh"));
    TCountingStarter counter;
    TProcessLauncher launcher = DefaultProcessLauncher();
    launcher.FindProgram = [] { return std::string("/bin/true"); };
    launcher.FindInterpreter = [bridge] { return bridge; };
    launcher.Start = counter.Starter(std::nullopt);
    TMSWordObj word(dir.File("word"), launcher, std::chrono::seconds(1), TWordMode::KeptRunning);
    ASSERT_TRUE(word.StartWord());
    const struct {
        const char* Text;
        std::string Error;  // empty: converted
        std::size_t Starts; // so far
    } cases[] = {
        {"first", "", 1},  {"stall", "the word processor took too long and was stopped", 1},
        {"second", "", 2}, {"refuse", "the word processor could not convert it", 2},
        {"third", "", 2},  {"crash", "the word processor could not convert it", 3},
        {"fourth", "", 4}, {"freeze", "", 4},
        {"fifth", "", 5}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::string source = dir.File("d" + std::to_string(n) + ".rtf");
        const std::string page = dir.File("d" + std::to_string(n++) + ".htm");
        WriteFile(source, c.Text);
        const TResult result = word.ConvertToHtml(source, page);
        EXPECT_EQ(result.Error(), c.Error);
        if (c.Error.empty())
            EXPECT_THAT(ReadFile(page), HasSubstr(std::string("<p>") + c.Text + "</p>"));
        else
            EXPECT_FALSE(fs::exists(page));
        EXPECT_EQ(counter.Started->size(), c.Starts);
    }
    // Nothing of the documents stays in the process's folders.
    for (const char* folder : {"in", "out"})
        EXPECT_TRUE(fs::is_empty(dir.Path() / "word" / folder)) << folder;
}

// When no process can be had, the document fails in the words of a run that
// could not start; without the bridge, each document gets a run of its own.
TEST_F(WordImport, KeptRunningWordProcessorThatCannotStart) {
    TScratchDir dir;
    const std::string quitting = dir.File("quit.sh");
    WriteFile(quitting, "#!/bin/sh\nexit 2\n");
    fs::permissions(quitting, fs::perms::owner_exec, fs::perm_options::add);
    const struct {
        const char* Name;
        std::optional<TConfinementKind> Kind;
        std::string Error;
    } cases[] = {{"exits at once", std::nullopt, "the word processor could not be started"},
                 {"cannot be confined", TConfinementKind::None,
                  "the word processor cannot be shut off from other files on this machine"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCountingStarter counter;
        TProcessLauncher launcher = DefaultProcessLauncher();
        launcher.FindInterpreter = [quitting] { return quitting; };
        launcher.Start = counter.Starter(c.Kind);
        TMSWordObj word(dir.File(c.Name), launcher, std::chrono::seconds(5),
                        TWordMode::KeptRunning);
        const std::string rtf = dir.File("a.rtf");
        WriteFile(rtf, "{\\rtf1 a}");
        ASSERT_TRUE(word.StartWord());
        EXPECT_EQ(word.ConvertToHtml(rtf, dir.File("a.htm")).Error(), c.Error);
    }

    int runs = 0;
    TProcessLauncher perDocument = FakeWordProcessor(
        dir.File("convert.sh"),
        "#!/bin/sh\n"
        "prev=; out=; last=\n"
        "for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; last=$a; done\n"
        "stem=$(basename \"$last\"); stem=${stem%.*}\n"
        "printf '<html><body><p>%s</p></body></html>\\n' \"$stem\" > \"$out/$stem.html\"\n",
        runs);
    perDocument.FindInterpreter = [] { return std::string(); };
    TMSWordObj word(dir.File("plain"), perDocument, std::chrono::seconds(5),
                    TWordMode::KeptRunning);
    ASSERT_TRUE(word.StartWord());
    for (const char* name : {"x.rtf", "y.doc"}) {
        WriteFile(dir.File(name), "text");
        EXPECT_TRUE(word.ConvertToHtml(dir.File(name), dir.File(std::string(name) + ".htm")));
    }
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(word.KeptRunningStarts(), 0);
}

} // namespace
